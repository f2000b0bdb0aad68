#pragma once
// A copy of one monitor and, once encoded, its PNG file and data URL: the
// overlay's frozen backdrop, the capture_fullscreen answer and what copy_image
// and save_png reuse when the page hands that very data URL back.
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

// The PNG and data URL of `image`, built at their final size.
EncodedResult encode_capture(const RgbaImage& image);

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

 private:
  std::shared_ptr<const RgbaImage> image_;
  MonitorInfo monitor_;
  mutable std::mutex lock_;  // guards what follows
  bool started_ = false;
  std::optional<EncodedResult> result_;
  std::vector<std::function<void(const EncodedResult&)>> waiting_;
};

}  // namespace vellumin
