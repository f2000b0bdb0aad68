#pragma once
// The program's top-level windows: one GtkWindow per label, each holding its
// web view. Event-loop thread only.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "context/application_context.hpp"
#include "platform/page_windows.hpp"
#include "platform/window_manager.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace vellumin {

class GtkWindows final : public WindowManager, public PageWindows {
 public:
  // `unmanaged`: labels of windows the window manager is to leave alone
  // (override-redirect), drawn above every other window from the moment
  // they are mapped, with no frame around them; they take the focus from
  // set_focus itself.
  // `hold_keys`: labels of windows that hold the keyboard while shown and
  // focused (not while click-through), whatever the window manager does
  // with the focus meanwhile.
  explicit GtkWindows(std::set<std::string> unmanaged = {}, std::set<std::string> hold_keys = {});
  ~GtkWindows() override;

  // Builds the window of `def` around `view` (taking the view over) and shows
  // it when the definition says so. Hidden windows are realized all the same,
  // so each exists on the X server from the start.
  Status create(const WindowDefinition& def, GtkWidget* view, const std::optional<Icon>& icon);
  // Called once the last window has been destroyed.
  void on_all_closed(std::function<void()> callback) { all_closed_ = std::move(callback); }
  // Told of the pictures behind the pages, so that each page can be given its own.
  class BackdropWatcher {
   public:
    virtual ~BackdropWatcher() = default;
    // The picture behind the page of `view` is now `image` (null: none).
    virtual void backdrop_changed(GtkWidget* view, const std::shared_ptr<const RgbaImage>& image) = 0;
    // Pictures of this size are to come behind the page of `view`.
    virtual void backdrop_expected(GtkWidget* view, uint32_t width, uint32_t height) = 0;
  };
  void watch_backdrops(BackdropWatcher* watcher) { backdrops_ = watcher; }

  GtkWindow* gtk_window(std::string_view label) const;
  GtkWidget* view(std::string_view label) const;

  // ---- WindowManager ----------------------------------------------------
  void on_window_event(WindowEventHandler handler) override { events_ = std::move(handler); }
  bool get_by_label(std::string_view label) override;
  Status show(std::string_view label) override;
  Status hide(std::string_view label) override;
  Status set_focus(std::string_view label) override;
  Status unminimize(std::string_view label) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  Status set_position(std::string_view label, int32_t x, int32_t y) override;
  Status set_size(std::string_view label, uint32_t width, uint32_t height) override;
  Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Status set_shape(std::string_view label, const std::optional<std::vector<PixelRect>>& shape) override;
  Status set_backdrop(std::string_view label, std::shared_ptr<const RgbaImage> image, double dim) override;
  Status prepare_backdrop(std::string_view label, uint32_t width, uint32_t height) override;
  std::shared_ptr<const RgbaImage> backdrop(std::string_view label) override;
  Status hold_page(std::string_view label) override;
  Status reveal_page(std::string_view label, std::optional<uint16_t> mark) override;
  Result<bool> is_visible(std::string_view label) override;
  Result<PhysicalSize> inner_size(std::string_view label) override;
  Result<double> scale_factor(std::string_view label) override;
  Result<std::optional<Monitor>> current_monitor(std::string_view label) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<PointerPosition> cursor_position() override;

  // ---- PageWindows ------------------------------------------------------
  std::vector<std::string> labels() const override;
  Status close(std::string_view label) override;
  Status toggle_maximize(std::string_view label) override;
  Status start_dragging(std::string_view label) override;
  Result<PhysicalPosition> inner_position(std::string_view label) override;
  Result<PhysicalPosition> outer_position(std::string_view label) override;
  Result<PhysicalSize> outer_size(std::string_view label) override;
  Result<std::string> title(std::string_view label) override;
  Result<bool> query(std::string_view label, Query what) override;
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) override;
  std::string theme() const override;

 private:
  struct Entry;
  Result<Entry*> find(std::string_view label) const;
  static void on_destroy(GtkWidget* widget, void* data);
  static int on_view_draw(GtkWidget* view, void* cr, void* data);
  static int on_map(GtkWidget* window, void* event, void* data);
  static int on_configure(GtkWidget* window, void* event, void* data);
  static int on_delete(GtkWidget* window, void* event, void* data);
  static void on_unmap(GtkWidget* window, void* data);
  static int on_window_state(GtkWidget* window, void* event, void* data);
  static void present(Entry& entry);
  static void park(Entry& entry);
  static void unpark(Entry& entry);
  static void map_off_screen(Entry& entry);
  static void give_back_focus(Entry& entry);
  static void end_hold(Entry& entry, bool redraw = true);
  static void end_hold_after(Entry& entry, unsigned ms);
  static void hold_keyboard(Entry& entry);
  static void release_keyboard(Entry& entry);

  std::set<std::string> unmanaged_;
  std::set<std::string> hold_keys_;
  std::vector<std::unique_ptr<Entry>> windows_;
  std::function<void()> all_closed_;
  WindowEventHandler events_;
  BackdropWatcher* backdrops_ = nullptr;
};

}  // namespace vellumin
