// Monitors from XRandR, screen copies through MIT-SHM, windows from the
// window manager's stacking list. One connection of our own, independent of
// GDK, used from one thread at a time (its lock), with X errors trapped so a
// window that vanishes mid-query fails a getter instead of the program.
#include "platform/linux/x11_headers.hpp"
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/linux/services.hpp"
#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_monitors.hpp"
#include "platform/monitor_geometry.hpp"

namespace vellumin {
namespace {

// Converts rows of 32-bit BGRX (little-endian 0x00RRGGBB) to RGBA with alpha 255.
void bgrx_to_rgba(const uint8_t* src, size_t src_stride, uint8_t* dst, uint32_t width,
                  uint32_t height) {
  for (uint32_t row = 0; row < height; ++row) {
    const auto* in = reinterpret_cast<const uint32_t*>(src + row * src_stride);
    auto* out = reinterpret_cast<uint32_t*>(dst + size_t(row) * width * 4);
    uint32_t x = 0;
#if defined(__SSE2__)
    const __m128i green = _mm_set1_epi32(0x0000FF00);
    const __m128i low = _mm_set1_epi32(0x000000FF);
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    for (; x + 4 <= width; x += 4) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
      __m128i r = _mm_and_si128(_mm_srli_epi32(v, 16), low);
      __m128i b = _mm_slli_epi32(_mm_and_si128(v, low), 16);
      __m128i g = _mm_and_si128(v, green);
      __m128i rgba = _mm_or_si128(_mm_or_si128(r, g), _mm_or_si128(b, alpha));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), rgba);
    }
#endif
    for (; x < width; ++x) {
      uint32_t v = in[x];
      out[x] = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16) | 0xFF000000u;
    }
  }
}

int mask_shift(unsigned long mask) { return mask ? __builtin_ctzl(mask) : 0; }
uint8_t scale_channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  unsigned long value = (pixel & mask) >> mask_shift(mask);
  unsigned long max = mask >> mask_shift(mask);
  return uint8_t(value * 255 / max);
}

// Any other visual, pixel by pixel.
void generic_to_rgba(XImage* image, uint8_t* dst) {
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      uint8_t* o = dst + (size_t(y) * image->width + x) * 4;
      o[0] = scale_channel(p, image->red_mask);
      o[1] = scale_channel(p, image->green_mask);
      o[2] = scale_channel(p, image->blue_mask);
      o[3] = 255;
    }
}

bool is_bgrx(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
         image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) out.push_back(char(c));
    else {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The connection, its atoms and the reusable shared-memory segment.
class Connection {
 public:
  static Result<std::shared_ptr<Connection>> open() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open the X display");
    return std::shared_ptr<Connection>(new Connection(display));
  }
  ~Connection() {
    release_shm();
    x11::unwatch_errors(display_);
    XCloseDisplay(display_);
  }

  std::mutex lock;
  Display* display() const { return display_; }
  Window root() const { return root_; }
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  // A property as bytes of its format (8, 16 or 32 bits, 32-bit items as long).
  struct Property {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::vector<unsigned char> bytes;
    long item(size_t i) const { return reinterpret_cast<const long*>(bytes.data())[i]; }
  };
  // None when the property is missing; an error text when the window is gone.
  Result<std::optional<Property>> property(Window window, Atom name, Atom type = AnyPropertyType) {
    x11::ErrorTrap trap(display_);
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display_, window, name, 0, 1 << 24, False, type, &actual,
                                    &format, &items, &after, &data);
    if (status != Success || trap.code()) {
      if (data) XFree(data);
      return fail(trap.code() ? trap.text() : "cannot read a window property");
    }
    if (actual == None) {
      if (data) XFree(data);
      return std::optional<Property>();
    }
    Property p;
    p.type = actual;
    p.format = format;
    p.items = items;
    size_t unit = format == 32 ? sizeof(long) : size_t(format / 8);
    if (data) p.bytes.assign(data, data + items * unit);
    if (data) XFree(data);
    return std::optional<Property>(std::move(p));
  }

  // Makes the memory of a capture of this size ahead of time: a copy at a
  // hotkey's press must reach the server before the focused program redraws.
  void prepare(uint32_t width, uint32_t height) {
    if (use_shm_ && (!shm_image_ || uint32_t(shm_image_->width) != width || uint32_t(shm_image_->height) != height))
      (void)make_shm_image(width, height);
    std::lock_guard guard(pool_->lock);
    if (pool_->spare.size() != size_t(width) * height * 4) pool_->spare.resize(size_t(width) * height * 4);
  }

  // Copies the area into the shared segment in bands of rows, at no raised
  // priority and with no server grab, so that the server serves other
  // programs between the bands; nothing is converted. Answers the segment's
  // generation, which `converted_segment` asks for, or none where shared
  // memory is unavailable or a band failed.
  std::optional<uint64_t> copy_to_segment(int32_t x, int32_t y, uint32_t width, uint32_t height) {
    if (!use_shm_ || width == 0 || height == 0) return std::nullopt;
    if (!shm_image_ || uint32_t(shm_image_->width) != width || uint32_t(shm_image_->height) != height) {
      if (!make_shm_image(width, height) || !use_shm_) return std::nullopt;
    }
    ++generation_;
    const int screen = DefaultScreen(display_);
    const size_t stride = size_t(shm_image_->bytes_per_line);
    const uint32_t band = std::max<uint32_t>(1, uint32_t(kBandBytes / stride));
    set_priority(0);
    bool copied = true;
    for (uint32_t row = 0; copied && row < height; row += band) {
      if (row) std::this_thread::sleep_for(kBandPause);
      const uint32_t rows = std::min(band, height - row);
      XImage* part = XShmCreateImage(display_, DefaultVisual(display_, screen), unsigned(DefaultDepth(display_, screen)),
                                     ZPixmap, nullptr, &shm_, width, rows);
      if (!part) {
        copied = false;
        break;
      }
      // The request names the segment's offset, which the band's data gives.
      part->data = shm_.shmaddr + size_t(row) * stride;
      x11::ErrorTrap trap(display_);
      copied = size_t(part->bytes_per_line) == stride &&
               XShmGetImage(display_, root_, part, x, int(y + int64_t(row)), AllPlanes) && !trap.code();
      part->data = nullptr;
      XDestroyImage(part);
    }
    set_priority(kServerPriority);
    if (!copied) {
      ++generation_;
      return std::nullopt;
    }
    return generation_;
  }

  // The segment's pixels as an image, if nothing has been copied into it
  // since the copy of `generation`.
  std::optional<std::shared_ptr<const RgbaImage>> converted_segment(uint64_t generation) {
    if (!use_shm_ || !shm_image_ || generation != generation_) return std::nullopt;
    auto out = image_for(uint32_t(shm_image_->width), uint32_t(shm_image_->height));
    convert(shm_image_, out->pixels.data());
    return finish(std::move(out));
  }

  // `read` runs once the server has handed the pixels over, before they are converted.
  Result<std::shared_ptr<const RgbaImage>> capture(int32_t x, int32_t y, uint32_t width, uint32_t height,
                                                   const std::function<void()>& read = nullptr) {
    if (width == 0 || height == 0) return std::make_shared<const RgbaImage>(RgbaImage{width, height, {}});
    if (use_shm_) {
      auto shot = capture_shm(x, y, width, height, read);
      if (shot) {
        auto out = image_for(width, height);
        convert(shm_image_, out->pixels.data());
        return finish(std::move(out));
      }
      if (use_shm_) return fail(shot.error());  // a failed attach turns SHM off: try the plain way
    }
    x11::ErrorTrap trap(display_);
    XImage* image = XGetImage(display_, root_, x, y, width, height, AllPlanes, ZPixmap);
    if (read) read();
    if (!image) return fail("cannot copy the screen: " + (trap.code() ? trap.text() : "no image"));
    auto out = image_for(width, height);
    convert(image, out->pixels.data());
    XDestroyImage(image);
    return finish(std::move(out));
  }

 private:
  explicit Connection(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
    x11::watch_errors(display_);
    use_shm_ = XShmQueryExtension(display_);
    // Served before other programs when requests wait at the server: a copy
    // at a hotkey's press then comes before the redraws the press sets off.
    int sync_event = 0, sync_error = 0, sync_major = 0, sync_minor = 0;
    sync_ = XSyncQueryExtension(display_, &sync_event, &sync_error) &&
            XSyncInitialize(display_, &sync_major, &sync_minor);
    set_priority(kServerPriority);
  }

  static constexpr int kServerPriority = 100;
  // A band of a copy ahead: under a millisecond of the server's time, and
  // few enough round trips that their cost to us stays small. The server
  // keeps serving a client whose next request is already there, so a pause
  // between bands is what lets others in.
  static constexpr size_t kBandBytes = size_t{4} << 20;
  static constexpr std::chrono::microseconds kBandPause{500};

  void set_priority(int priority) {
    if (sync_) XSyncSetPriority(display_, 0L, priority);
  }

  void convert(XImage* image, uint8_t* dst) {
    if (is_bgrx(image))
      bgrx_to_rgba(reinterpret_cast<const uint8_t*>(image->data), size_t(image->bytes_per_line), dst,
                   uint32_t(image->width), uint32_t(image->height));
    else
      generic_to_rgba(image, dst);
  }

  // The pixels into the shared segment.
  Status capture_shm(int32_t x, int32_t y, uint32_t width, uint32_t height, const std::function<void()>& read) {
    if (!shm_image_ || uint32_t(shm_image_->width) != width || uint32_t(shm_image_->height) != height) {
      if (auto made = make_shm_image(width, height); !made) return fail(made.error());
      if (!use_shm_) return fail("shared memory unavailable");
    }
    ++generation_;
    x11::ErrorTrap trap(display_);
    bool copied = XShmGetImage(display_, root_, shm_image_, x, y, AllPlanes) && !trap.code();
    if (read) read();
    if (!copied) return fail("cannot copy the screen: " + (trap.code() ? trap.text() : "request refused"));
    return {};
  }

  // A capture's pixels, in the memory of the last image let go when it has the
  // same size: a fresh 33 MB buffer per 4K capture cost more in page faults
  // (22 ms) than the copy itself.
  std::unique_ptr<RgbaImage> image_for(uint32_t width, uint32_t height) {
    auto image = std::make_unique<RgbaImage>(RgbaImage{width, height, {}});
    size_t bytes = size_t(width) * height * 4;
    {
      std::lock_guard guard(pool_->lock);
      if (pool_->spare.size() == bytes) image->pixels = std::move(pool_->spare);
      pool_->spare = {};
    }
    if (image->pixels.size() != bytes) image->pixels.resize(bytes);
    return image;
  }

  // The image's memory comes back to the pool when its last owner lets go,
  // on whatever thread that is.
  std::shared_ptr<const RgbaImage> finish(std::unique_ptr<RgbaImage> image) {
    std::weak_ptr<Pool> pool = pool_;
    return std::shared_ptr<const RgbaImage>(image.release(), [pool](const RgbaImage* done) {
      std::unique_ptr<RgbaImage> owned(const_cast<RgbaImage*>(done));
      if (auto p = pool.lock()) {
        std::lock_guard guard(p->lock);
        p->spare = std::move(owned->pixels);
      }
    });
  }

  struct Pool {
    std::mutex lock;
    std::vector<uint8_t> spare;
  };
  std::shared_ptr<Pool> pool_ = std::make_shared<Pool>();

  // Reuses the segment while it is large enough; only the image header is remade.
  Status make_shm_image(uint32_t width, uint32_t height) {
    ++generation_;
    if (shm_image_) {
      shm_image_->data = nullptr;
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
    }
    int screen = DefaultScreen(display_);
    XImage* image = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                    unsigned(DefaultDepth(display_, screen)), ZPixmap, nullptr,
                                    &shm_, width, height);
    if (!image) {
      use_shm_ = false;
      return fail("shared memory unavailable");
    }
    size_t need = size_t(image->bytes_per_line) * height;
    if (need > shm_size_) {
      release_shm();
      int id = shmget(IPC_PRIVATE, need, IPC_CREAT | 0600);
      if (id < 0) {
        XDestroyImage(image);
        use_shm_ = false;
        return {};
      }
      void* address = shmat(id, nullptr, 0);
      shm_.shmid = id;
      shm_.shmaddr = static_cast<char*>(address);
      shm_.readOnly = False;
      bool attached = false;
      if (address != reinterpret_cast<void*>(-1)) {
        x11::ErrorTrap trap(display_);
        attached = XShmAttach(display_, &shm_) && trap.check() == 0;
      }
      // Marked for removal now: the segment goes with the last detach, even after a crash.
      shmctl(id, IPC_RMID, nullptr);
      if (!attached) {
        if (address != reinterpret_cast<void*>(-1)) shmdt(address);
        shm_.shmaddr = nullptr;
        XDestroyImage(image);
        use_shm_ = false;  // a remote server cannot see our memory
        return {};
      }
      shm_size_ = need;
    }
    image->data = shm_.shmaddr;
    shm_image_ = image;
    return {};
  }

  void release_shm() {
    if (shm_image_) {
      shm_image_->data = nullptr;
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
    }
    if (shm_size_) {
      XShmDetach(display_, &shm_);
      XSync(display_, False);
      shmdt(shm_.shmaddr);
      shm_size_ = 0;
    }
  }

  Display* display_;
  Window root_;
  bool use_shm_ = false;
  bool sync_ = false;
  uint64_t generation_ = 0;  // of what the segment holds: every copy into it, every remake
  XShmSegmentInfo shm_{};
  size_t shm_size_ = 0;
  XImage* shm_image_ = nullptr;
};

using MonitorValues = X11MonitorRect;

class X11Monitor : public ScreenMonitor {
 public:
  X11Monitor(std::shared_ptr<Connection> connection, MonitorValues values)
      : connection_(std::move(connection)), values_(std::move(values)) {}
  Result<std::string> name() override { return values_.name; }
  Result<int32_t> x() override { return values_.x; }
  Result<int32_t> y() override { return values_.y; }
  Result<uint32_t> width() override { return values_.width; }
  Result<uint32_t> height() override { return values_.height; }
  Result<bool> is_primary() override { return values_.primary; }
  Result<std::shared_ptr<const RgbaImage>> capture() override {
    std::lock_guard guard(connection_->lock);
    return connection_->capture(values_.x, values_.y, values_.width, values_.height);
  }

 private:
  std::shared_ptr<Connection> connection_;
  MonitorValues values_;
};

struct Frame {
  int32_t x, y;
  uint32_t width, height;
};

class X11Window : public ScreenWindow {
 public:
  X11Window(std::shared_ptr<Connection> connection, Window window)
      : c_(std::move(connection)), window_(window) {}

  uint64_t handle() override { return window_; }

  Result<bool> is_minimized() override {
    std::lock_guard guard(c_->lock);
    auto state = c_->property(window_, c_->atom("_NET_WM_STATE"), XA_ATOM);
    if (!state) return fail(state.error());
    if (*state) {
      Atom hidden = c_->atom("_NET_WM_STATE_HIDDEN");
      for (unsigned long i = 0; i < (*state)->items; ++i)
        if (Atom((*state)->item(i)) == hidden) return true;
    }
    Atom wm_state = c_->atom("WM_STATE");
    auto icccm = c_->property(window_, wm_state, wm_state);
    if (!icccm) return fail(icccm.error());
    return *icccm && (*icccm)->format == 32 && (*icccm)->items >= 1 && (*icccm)->item(0) == IconicState;
  }

  Result<std::string> title() override {
    std::lock_guard guard(c_->lock);
    auto utf8 = c_->property(window_, c_->atom("_NET_WM_NAME"), c_->atom("UTF8_STRING"));
    if (!utf8) return fail(utf8.error());
    if (*utf8 && (*utf8)->format == 8) {
      auto& bytes = (*utf8)->bytes;
      return std::string(bytes.begin(), bytes.end());
    }
    auto name = c_->property(window_, XA_WM_NAME);
    if (!name) return fail(name.error());
    if (!*name || (*name)->format != 8) return std::string();
    const auto& p = **name;
    std::string raw(p.bytes.begin(), p.bytes.end());
    if (p.type == XA_STRING) return latin1_to_utf8(raw);
    if (p.type == c_->atom("UTF8_STRING")) return raw;
    // COMPOUND_TEXT and other encodings: let Xlib convert.
    XTextProperty text{const_cast<unsigned char*>(p.bytes.data()), p.type, p.format, p.items};
    char** list = nullptr;
    int count = 0;
    std::string out = raw;
    if (Xutf8TextPropertyToTextList(c_->display(), &text, &list, &count) >= Success && list) {
      out = count > 0 && list[0] ? list[0] : "";
      XFreeStringList(list);
    }
    return out;
  }

  // The class part of WM_CLASS names the application; else the process's executable.
  Result<std::string> app_name() override {
    std::lock_guard guard(c_->lock);
    auto wm_class = c_->property(window_, XA_WM_CLASS, XA_STRING);
    if (!wm_class) return fail(wm_class.error());
    if (*wm_class && (*wm_class)->format == 8) {
      auto& bytes = (*wm_class)->bytes;
      std::string both(bytes.begin(), bytes.end());
      size_t nul = both.find('\0');
      if (nul != std::string::npos) {
        std::string klass = both.substr(nul + 1);
        if (size_t end = klass.find('\0'); end != std::string::npos) klass.resize(end);
        if (!klass.empty()) return latin1_to_utf8(klass);
      }
      std::string instance = both.substr(0, nul);
      if (!instance.empty()) return latin1_to_utf8(instance);
    }
    auto pid = window_pid(*c_, window_);
    if (!pid) return fail(pid.error());
    if (!*pid) return fail("the window names no process");
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(**pid) + "/exe", error);
    if (!error && !exe.filename().empty()) return exe.filename().string();
    std::ifstream comm("/proc/" + std::to_string(**pid) + "/comm");
    std::string name;
    if (comm && std::getline(comm, name) && !name.empty()) return name;
    return fail("the window's process is unknown");
  }

  Result<int32_t> x() override {
    auto f = frame();
    if (!f) return fail(f.error());
    return f->x;
  }
  Result<int32_t> y() override {
    auto f = frame();
    if (!f) return fail(f.error());
    return f->y;
  }
  Result<uint32_t> width() override {
    auto f = frame();
    if (!f) return fail(f.error());
    return f->width;
  }
  Result<uint32_t> height() override {
    auto f = frame();
    if (!f) return fail(f.error());
    return f->height;
  }

  static Result<std::optional<pid_t>> window_pid(Connection& c, Window window) {
    auto pid = c.property(window, c.atom("_NET_WM_PID"), XA_CARDINAL);
    if (!pid) return fail(pid.error());
    if (!*pid || (*pid)->format != 32 || (*pid)->items < 1) return std::optional<pid_t>();
    return std::optional<pid_t>(pid_t((*pid)->item(0)));
  }

  // The client's rectangle in root coordinates, grown by the frame the window manager draws.
  static Result<Frame> query_frame(Connection& c, Window window) {
    x11::ErrorTrap trap(c.display());
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(c.display(), window, &attributes) || trap.code())
      return fail(trap.code() ? trap.text() : "cannot read the window's geometry");
    int rx = 0, ry = 0;
    Window child;
    if (!XTranslateCoordinates(c.display(), window, c.root(), 0, 0, &rx, &ry, &child) || trap.code())
      return fail(trap.code() ? trap.text() : "cannot place the window");
    long left = 0, right = 0, top = 0, bottom = 0;
    auto extents = c.property(window, c.atom("_NET_FRAME_EXTENTS"), XA_CARDINAL);
    if (!extents) return fail(extents.error());
    if (*extents && (*extents)->format == 32 && (*extents)->items >= 4) {
      left = (*extents)->item(0);
      right = (*extents)->item(1);
      top = (*extents)->item(2);
      bottom = (*extents)->item(3);
    }
    // The border of the client window itself is part of what is drawn.
    long border = attributes.border_width;
    Frame f;
    f.x = int32_t(rx - border - left);
    f.y = int32_t(ry - border - top);
    f.width = uint32_t(std::max(0L, attributes.width + 2 * border + left + right));
    f.height = uint32_t(std::max(0L, attributes.height + 2 * border + top + bottom));
    return f;
  }

 private:
  Result<Frame> frame() {
    if (frame_) return *frame_;
    std::lock_guard guard(c_->lock);
    auto f = query_frame(*c_, window_);
    if (f) frame_ = *f;
    return f;
  }

  std::shared_ptr<Connection> c_;
  Window window_;
  std::optional<Frame> frame_;
};

class X11ScreenCapture : public ScreenCapture {
 public:
  Result<std::vector<std::unique_ptr<ScreenMonitor>>> all_monitors() override {
    auto c = connection();
    if (!c) return fail(c.error());
    std::lock_guard guard((*c)->lock);
    std::vector<std::unique_ptr<ScreenMonitor>> out;
    for (auto& values : monitor_values(**c)) out.push_back(std::make_unique<X11Monitor>(*c, std::move(values)));
    return out;
  }

  void prepare_copy_at_press() {
    auto c = connection();
    if (!c) return;
    std::lock_guard guard((*c)->lock);
    for (const auto& m : monitor_values(**c))
      if (m.primary) (*c)->prepare(m.width, m.height);
  }

  std::optional<ScreenCopy> take_copy_at_press() override {
    std::lock_guard guard(press_lock_);
    auto copy = std::exchange(press_copy_, std::nullopt);
    if (!copy || std::chrono::steady_clock::now() - copy->at > std::chrono::seconds(1)) return std::nullopt;
    return std::move(copy->copy);
  }

  // On the shortcut reader's thread, for the step it names.
  void copy_at_press(PressCopyStep step) {
    using clock = std::chrono::steady_clock;
    std::optional<Ahead> ahead;
    std::optional<PressCopy> replaced;
    {
      std::lock_guard press(press_lock_);
      ahead = std::exchange(ahead_, std::nullopt);
      if (step == PressCopyStep::AtPress || step == PressCopyStep::Keep)
        replaced = std::exchange(press_copy_, std::nullopt);
    }
    if (step == PressCopyStep::Drop) return;
    if (step == PressCopyStep::Keep && ahead && clock::now() - ahead->at < kAheadLife &&
        still_under_pointer(ahead->monitor)) {
      if (auto kept = kept_copy(std::move(*ahead))) {
        std::lock_guard press(press_lock_);
        press_copy_ = PressCopy{std::move(*kept), clock::now()};
        return;
      }
    }
    // Let go first, so the new copy can have their memory.
    ahead.reset();
    replaced.reset();
    if (step == PressCopyStep::Ahead) {
      if (auto copied = copy_ahead_under_pointer()) {
        std::lock_guard press(press_lock_);
        ahead_ = std::move(*copied);
      }
      return;
    }
    auto copy = copy_under_pointer();
    if (!copy) return;
    std::lock_guard press(press_lock_);
    press_copy_ = PressCopy{std::move(*copy), clock::now()};
  }

  Result<std::vector<std::unique_ptr<ScreenWindow>>> all_windows() override {
    auto c = connection();
    if (!c) return fail(c.error());
    auto& conn = **c;
    std::lock_guard guard(conn.lock);
    std::vector<Window> stacking;  // bottom to top
    auto list = conn.property(conn.root(), conn.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (!list) return fail(list.error());
    if (*list && (*list)->format == 32) {
      for (unsigned long i = 0; i < (*list)->items; ++i) stacking.push_back(Window((*list)->item(i)));
    } else {
      // No EWMH window manager: the root's children are the top-level windows.
      x11::ErrorTrap trap(conn.display());
      Window root_return, parent;
      Window* children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(conn.display(), conn.root(), &root_return, &parent, &children, &count))
        return fail("cannot list the windows: " + trap.text());
      stacking.assign(children, children + count);
      if (children) XFree(children);
    }

    const pid_t self = ::getpid();
    std::vector<std::unique_ptr<ScreenWindow>> out;
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
      Window window = *it;
      auto pid = X11Window::window_pid(conn, window);
      if (!pid) continue;  // gone already
      if (*pid && **pid == self) continue;
      if (!capturable(conn, window)) continue;
      out.push_back(std::make_unique<X11Window>(*c, window));
    }
    return out;
  }

 private:
  // What damage may miss (an overlay the server does not draw) grows with the
  // time the modifiers are held: past this a press copies anew.
  static constexpr std::chrono::seconds kAheadLife{1};

  struct PressCopy {
    ScreenCopy copy;
    std::chrono::steady_clock::time_point at;
  };
  // A copy ahead: in the connection's shared segment as of `generation`, or,
  // without shared memory, converted already.
  struct Ahead {
    MonitorInfo monitor;
    uint64_t generation = 0;
    std::optional<ScreenCopy> copy;
    std::chrono::steady_clock::time_point at;
  };

  // The monitor holding the pointer, else the primary one.
  static std::optional<MonitorValues> monitor_under_pointer(Connection& conn) {
    Window root_return, child;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    auto monitors = monitor_values(conn);
    if (XQueryPointer(conn.display(), conn.root(), &root_return, &child, &x, &y, &wx, &wy, &mask))
      for (const auto& m : monitors)
        if (monitor_holds(m, x, y)) return m;
    for (const auto& m : monitors)
      if (m.primary) return m;
    return std::nullopt;
  }

  bool still_under_pointer(const MonitorInfo& copied) {
    auto c = connection();
    if (!c) return false;
    std::lock_guard guard((*c)->lock);
    auto m = monitor_under_pointer(**c);
    return m && m->x == copied.x && m->y == copied.y && m->width == copied.width && m->height == copied.height;
  }

  // The server is grabbed for the copy, so that no program draws halfway into it.
  std::optional<ScreenCopy> copy_under_pointer() {
    auto c = connection();
    if (!c) return std::nullopt;
    auto& conn = **c;
    std::lock_guard guard(conn.lock);
    Display* display = conn.display();
    XGrabServer(display);
    struct Ungrab {
      Display* display;
      bool held = true;
      void operator()() {
        if (!held) return;
        held = false;
        XUngrabServer(display);
        XFlush(display);
      }
      ~Ungrab() { (*this)(); }
    } ungrab{display};
    auto chosen = monitor_under_pointer(conn);
    if (!chosen) return std::nullopt;
    // Released as soon as the pixels are read; converting them waits for no one.
    auto image = conn.capture(chosen->x, chosen->y, chosen->width, chosen->height, [&] { ungrab(); });
    if (!image) return std::nullopt;
    return ScreenCopy{std::move(*image), MonitorInfo{"", chosen->x, chosen->y, chosen->width, chosen->height, false}};
  }

  // A copy ahead costs other programs nothing they would notice: no grab
  // (the shortcut reader's damage object, made before it, tells whether
  // anything was drawn meanwhile) and left in the shared segment as the
  // server wrote it, converted only if a press keeps it. Where shared memory
  // is unavailable, it is taken as a press takes it.
  std::optional<Ahead> copy_ahead_under_pointer() {
    const auto at = std::chrono::steady_clock::now();
    {
      auto c = connection();
      if (!c) return std::nullopt;
      auto& conn = **c;
      std::lock_guard guard(conn.lock);
      auto chosen = monitor_under_pointer(conn);
      if (!chosen) return std::nullopt;
      const MonitorInfo monitor{"", chosen->x, chosen->y, chosen->width, chosen->height, false};
      if (auto generation = conn.copy_to_segment(chosen->x, chosen->y, chosen->width, chosen->height))
        return Ahead{monitor, *generation, std::nullopt, at};
    }
    auto copy = copy_under_pointer();
    if (!copy) return std::nullopt;
    MonitorInfo monitor = copy->monitor;
    return Ahead{monitor, 0, std::move(*copy), at};
  }

  // The copy ahead as a press keeps it; none if the segment was written since.
  std::optional<ScreenCopy> kept_copy(Ahead ahead) {
    if (ahead.copy) return std::move(ahead.copy);
    auto c = connection();
    if (!c) return std::nullopt;
    std::lock_guard guard((*c)->lock);
    auto image = (*c)->converted_segment(ahead.generation);
    if (!image) return std::nullopt;
    return ScreenCopy{std::move(*image), ahead.monitor};
  }

  // The monitors in the server's order; the first is primary when the server names none.
  static std::vector<MonitorValues> monitor_values(Connection& conn) {
    return read_x11_monitors(conn.display(), conn.root());
  }

  // Mapped, or minimized (listed so the caller sees it minimized); never empty.
  bool capturable(Connection& conn, Window window) {
    x11::ErrorTrap trap(conn.display());
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(conn.display(), window, &attributes) || trap.code()) return false;
    if (attributes.c_class == InputOnly) return false;
    if (attributes.width <= 0 || attributes.height <= 0) return false;
    if (attributes.map_state == IsViewable) return true;
    Atom wm_state = conn.atom("WM_STATE");
    auto icccm = conn.property(window, wm_state, wm_state);
    if (icccm && *icccm && (*icccm)->format == 32 && (*icccm)->items >= 1 &&
        (*icccm)->item(0) == IconicState)
      return true;
    auto state = conn.property(window, conn.atom("_NET_WM_STATE"), XA_ATOM);
    if (state && *state) {
      Atom hidden = conn.atom("_NET_WM_STATE_HIDDEN");
      for (unsigned long i = 0; i < (*state)->items; ++i)
        if (Atom((*state)->item(i)) == hidden) return true;
    }
    return false;
  }

  // Opened on first use, so a platform without a display can still be built.
  Result<std::shared_ptr<Connection>> connection() {
    std::lock_guard guard(open_lock_);
    if (!connection_) {
      auto opened = Connection::open();
      if (!opened) return fail(opened.error());
      connection_ = *opened;
    }
    return connection_;
  }

  std::mutex open_lock_;
  std::shared_ptr<Connection> connection_;
  std::mutex press_lock_;  // guards the two copies; taken after a connection's lock
  std::optional<PressCopy> press_copy_;
  std::optional<Ahead> ahead_;  // taken while a copying shortcut's modifiers are held
};

}  // namespace

std::unique_ptr<ScreenCapture> make_x11_screen_capture() { return std::make_unique<X11ScreenCapture>(); }

namespace {
thread_local PressCopyStep current_step = PressCopyStep::AtPress;
}  // namespace

PressCopyStep press_copy_step() { return current_step; }
PressCopyStepScope::PressCopyStepScope(PressCopyStep step) : previous_(std::exchange(current_step, step)) {}
PressCopyStepScope::~PressCopyStepScope() { current_step = previous_; }

void copy_screen_at_press(ScreenCapture& screen) {
  if (auto* x11 = dynamic_cast<X11ScreenCapture*>(&screen)) x11->copy_at_press(current_step);
}

void prepare_screen_copies(ScreenCapture& screen) {
  if (auto* x11 = dynamic_cast<X11ScreenCapture*>(&screen)) x11->prepare_copy_at_press();
}

}  // namespace vellumin
