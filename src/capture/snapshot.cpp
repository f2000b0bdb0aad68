#include "capture/snapshot.hpp"

#include <algorithm>
#include <span>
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

uint32_t strip_count(uint32_t height, uint32_t most) {
  return std::clamp<uint32_t>(height / kStripRows, 1, std::max<uint32_t>(most, 1));
}

Result<std::string> encode_rows(const RgbaImage& image, uint32_t top, uint32_t rows) {
  const size_t row_bytes = size_t(image.width) * 4;
  if (top > image.height || rows > image.height - top || image.pixels.size() != row_bytes * image.height)
    return fail("the rows lie outside the picture");
  std::span<const uint8_t> part(image.pixels.data() + row_bytes * top, row_bytes * rows);
  auto png = ImageCodec::encode_png(image.width, rows, part);
  if (!png) return fail(std::move(png.error()));
  return data_url_of(*png);
}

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

void Snapshot::encode_strips(const std::shared_ptr<Snapshot>& self, TaskRuntime& tasks, uint32_t most) {
  const RgbaImage& image = *self->image_;
  const uint32_t count = strip_count(image.height, most);
  {
    std::lock_guard guard(self->lock_);
    if (self->strips_started_) return;
    self->strips_started_ = true;
    self->strip_urls_.assign(count, fail("not encoded"));
    self->strips_left_ = count;
  }
  for (uint32_t k = 0; k < count; ++k) {
    // Rows split as evenly as whole rows allow, the first strips the taller.
    const uint32_t top = uint32_t(uint64_t(image.height) * k / count);
    const uint32_t rows = uint32_t(uint64_t(image.height) * (k + 1) / count) - top;
    tasks.spawn([](std::shared_ptr<Snapshot> shot, uint32_t k, uint32_t top, uint32_t rows) -> asio::awaitable<void> {
      Result<std::string> url = encode_rows(*shot->image_, top, rows);
      std::optional<StripsResult> finished;
      std::vector<std::function<void(const StripsResult&)>> waiting;
      {
        std::lock_guard guard(shot->lock_);
        shot->strip_urls_[k] = std::move(url);
        if (--shot->strips_left_ > 0) co_return;
        auto strips = std::make_shared<EncodedStrips>();
        strips->width = shot->image_->width;
        strips->height = shot->image_->height;
        StripsResult result = strips;
        for (auto& part : shot->strip_urls_) {
          if (!part) {
            result = fail(part.error());
            break;
          }
          strips->data_urls.push_back(std::move(*part));
        }
        shot->strip_urls_.clear();
        shot->strips_ = result;
        finished = std::move(result);
        waiting.swap(shot->strips_waiting_);
      }
      for (auto& done : waiting) done(*finished);
    }(self, k, top, rows));
  }
}

void Snapshot::when_strips(std::function<void(const StripsResult&)> done) {
  when_ready(lock_, strips_, strips_waiting_, std::move(done));
}

}  // namespace vellumin
