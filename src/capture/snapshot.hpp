#pragma once
// A copy of one monitor and, once encoded, its PNG file and data URL: the
// overlay's frozen backdrop, the capture_fullscreen answer and what copy_image
// and save_png reuse when the page hands that very data URL back; or its
// strips, which the overlay page decodes in parallel to show it sooner.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "platform/task_runtime.hpp"
#include "platform/types.hpp"

namespace vellumin {

struct EncodedCapture {
  std::vector<uint8_t> png;
  std::string data_url;  // "data:image/png;base64," and the PNG's base64
};

using EncodedResult = Result<std::shared_ptr<const EncodedCapture>>;

// The picture as horizontal strips of whole rows, top to bottom, each its own
// PNG data URL: a web view decodes separate images on threads of their own.
struct EncodedStrips {
  uint32_t width = 0, height = 0;
  std::vector<std::string> data_urls;
};

using StripsResult = Result<std::shared_ptr<const EncodedStrips>>;

// The PNG and data URL of `image`, built at their final size.
EncodedResult encode_capture(const RgbaImage& image);

// How many strips `height` rows make: up to `most`, none under kStripRows
// rows but the one a short picture is.
inline constexpr uint32_t kStripRows = 64;
uint32_t strip_count(uint32_t height, uint32_t most);
// The PNG data URL of rows [top, top + rows) of `image`.
Result<std::string> encode_rows(const RgbaImage& image, uint32_t top, uint32_t rows);

// Any thread; the encoding runs once, on the task runtime.
class Snapshot {
 public:
  // `monitor`: the captured rectangle, physical pixels of the virtual desktop.
  Snapshot(std::shared_ptr<const RgbaImage> image, MonitorInfo monitor)
      : image_(std::move(image)), monitor_(std::move(monitor)) {}

  const std::shared_ptr<const RgbaImage>& image() const { return image_; }
  const MonitorInfo& monitor() const { return monitor_; }

  // Starts the encoding on `tasks` (once; later calls do nothing).
  static void encode(const std::shared_ptr<Snapshot>& self, TaskRuntime& tasks);
  // `done` gets the encoding: at once when it is there, else on the worker
  // that finishes it.
  void when_encoded(std::function<void(const EncodedResult&)> done);
  // The encoding if it is finished and succeeded, else null.
  std::shared_ptr<const EncodedCapture> encoded() const;

  // Starts encoding the strips on `tasks`, one task a strip (once).
  static void encode_strips(const std::shared_ptr<Snapshot>& self, TaskRuntime& tasks, uint32_t most);
  // `done` gets the strips: at once when they are there, else on the worker
  // that finishes the last one.
  void when_strips(std::function<void(const StripsResult&)> done);

 private:
  std::shared_ptr<const RgbaImage> image_;
  MonitorInfo monitor_;
  mutable std::mutex lock_;  // guards what follows
  bool started_ = false;
  std::optional<EncodedResult> result_;
  std::vector<std::function<void(const EncodedResult&)>> waiting_;
  bool strips_started_ = false;
  std::vector<Result<std::string>> strip_urls_;  // by strip, filled as they finish
  size_t strips_left_ = 0;
  std::optional<StripsResult> strips_;
  std::vector<std::function<void(const StripsResult&)>> strips_waiting_;
};

}  // namespace vellumin
