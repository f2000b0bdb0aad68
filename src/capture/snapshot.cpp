#include "capture/snapshot.hpp"

#include <string_view>

#include "codec/base64.hpp"
#include "codec/image_codec.hpp"

namespace vellumin {

namespace {

constexpr std::string_view kPrefix = "data:image/png;base64,";

std::string data_url_of(const std::vector<uint8_t>& png) {
  std::string out;
  // A 1080p screenshot is megabytes of text: build it once, at its final size.
  out.reserve(kPrefix.size() + (png.size() + 2) / 3 * 4);
  out.append(kPrefix);
  Base64Codec::encode_append(png, out);
  return out;
}

// `done` gets `result` at once when it is there, else is kept in `waiting`
// for whoever fills it; called outside the lock either way.
template <class R>
void when_ready(std::mutex& lock, const std::optional<R>& result, std::vector<std::function<void(const R&)>>& waiting,
                std::function<void(const R&)> done) {
  std::optional<R> ready;
  {
    std::lock_guard guard(lock);
    if (!result) {
      waiting.push_back(std::move(done));
      return;
    }
    ready = result;
  }
  done(*ready);
}

}  // namespace

EncodedResult encode_capture(const RgbaImage& image) {
  auto png = ImageCodec::encode_png(image.width, image.height, image.pixels);
  if (!png) return fail(std::move(png.error()));
  auto out = std::make_shared<EncodedCapture>();
  out->png = std::move(*png);
  out->data_url = data_url_of(out->png);
  return std::shared_ptr<const EncodedCapture>(std::move(out));
}

void Snapshot::encode(const std::shared_ptr<Snapshot>& self, TaskRuntime& tasks) {
  {
    std::lock_guard guard(self->lock_);
    if (self->started_) return;
    self->started_ = true;
  }
  tasks.spawn([](std::shared_ptr<Snapshot> shot) -> asio::awaitable<void> {
    EncodedResult result = encode_capture(*shot->image_);
    std::vector<std::function<void(const EncodedResult&)>> waiting;
    {
      std::lock_guard guard(shot->lock_);
      shot->result_ = result;
      waiting.swap(shot->waiting_);
    }
    for (auto& done : waiting) done(result);
    co_return;
  }(self));
}

void Snapshot::when_encoded(std::function<void(const EncodedResult&)> done) {
  when_ready(lock_, result_, waiting_, std::move(done));
}

std::shared_ptr<const EncodedCapture> Snapshot::encoded() const {
  std::lock_guard guard(lock_);
  return result_ && *result_ ? **result_ : nullptr;
}

}  // namespace vellumin
