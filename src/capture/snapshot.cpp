#include "capture/snapshot.hpp"

#include <string_view>

#include "codec/base64.hpp"
#include "codec/image_codec.hpp"

namespace vellumin {

namespace {
constexpr std::string_view kPrefix = "data:image/png;base64,";
}

EncodedResult encode_capture(const RgbaImage& image) {
  auto png = ImageCodec::encode_png(image.width, image.height, image.pixels);
  if (!png) return fail(std::move(png.error()));
  auto out = std::make_shared<EncodedCapture>();
  out->png = std::move(*png);
  // A 1080p screenshot is megabytes of text: build it once, at its final size.
  out->data_url.reserve(kPrefix.size() + (out->png.size() + 2) / 3 * 4);
  out->data_url.append(kPrefix);
  Base64Codec::encode_append(out->png, out->data_url);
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
  std::optional<EncodedResult> ready;
  {
    std::lock_guard guard(lock_);
    if (!result_) {
      waiting_.push_back(std::move(done));
      return;
    }
    ready = result_;
  }
  done(*ready);
}

std::shared_ptr<const EncodedCapture> Snapshot::encoded() const {
  std::lock_guard guard(lock_);
  return result_ && *result_ ? **result_ : nullptr;
}

}  // namespace vellumin
