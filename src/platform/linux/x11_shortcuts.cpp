// Global shortcuts as passive key grabs on the root window, on a connection of
// their own that a reader thread watches. Presses and releases are handed to
// the GTK main loop, where the handler runs under the table's lock.
#include "platform/linux/x11_headers.hpp"
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/linux/services.hpp"
#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_keys.hpp"

namespace vellumin {
namespace {

struct Entry {
  Shortcut shortcut;
  KeyCode keycode;
  unsigned mask;
  ShortcutHandler handler;
  ShortcutOptions options;
};

// What the reader thread and the queued main-loop calls share; outlives the
// registry while a call is still queued.
struct Core {
  // Lock order: table_lock, then display_lock.
  std::mutex table_lock;
  std::map<uint32_t, Entry> table;  // by Shortcut::id()
  std::mutex display_lock;
  Display* display = nullptr;
  Window root = None;
  unsigned num_lock = 0, scroll_lock = 0, alt = Mod1Mask, super = Mod4Mask;
  bool detectable_repeat = false;
  ScreenCopier copier;
  int wake[2] = {-1, -1};
  bool stopping = false;
  bool suspended = false;  // guarded by table_lock: no key is grabbed meanwhile

  ~Core() {
    if (display) {
      x11::unwatch_errors(display);
      XCloseDisplay(display);
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  unsigned locks() const { return LockMask | num_lock | scroll_lock; }

  // Every combination of the lock modifiers, so a hotkey works whatever lock is on.
  std::vector<unsigned> lock_combinations() const {
    std::vector<unsigned> bits;
    for (unsigned bit : {unsigned(LockMask), num_lock, scroll_lock})
      if (bit && std::find(bits.begin(), bits.end(), bit) == bits.end()) bits.push_back(bit);
    std::vector<unsigned> out;
    for (unsigned subset = 0; subset < (1u << bits.size()); ++subset) {
      unsigned mask = 0;
      for (size_t i = 0; i < bits.size(); ++i)
        if (subset & (1u << i)) mask |= bits[i];
      out.push_back(mask);
    }
    return out;
  }

  unsigned x_mask(uint8_t modifiers) const {
    unsigned mask = 0;
    if (modifiers & kShift) mask |= ShiftMask;
    if (modifiers & kControl) mask |= ControlMask;
    if (modifiers & kAlt) mask |= alt;
    if (modifiers & kSuper) mask |= super;
    return mask;
  }

  // Which ModN bit carries a keysym in the server's modifier map.
  unsigned modifier_bit(XModifierKeymap* map, KeySym sym) {
    KeyCode code = XKeysymToKeycode(display, sym);
    if (!code) return 0;
    for (int mod = 0; mod < 8; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[mod * map->max_keypermod + k] == code) return 1u << mod;
    return 0;
  }

  void read_modifier_map() {
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return;
    num_lock = modifier_bit(map, XK_Num_Lock);
    scroll_lock = modifier_bit(map, XK_Scroll_Lock);
    if (unsigned bit = modifier_bit(map, XK_Alt_L)) alt = bit;
    if (unsigned bit = modifier_bit(map, XK_Super_L)) super = bit;
    XFreeModifiermap(map);
  }

  void ungrab(KeyCode code, unsigned mask) {
    for (unsigned extra : lock_combinations()) XUngrabKey(display, code, mask | extra, root);
  }

  // Every lock combination of the key, or none of them; with display_lock held.
  int grab(KeyCode code, unsigned mask) {
    x11::ErrorTrap trap(display);
    for (unsigned extra : lock_combinations())
      XGrabKey(display, code, mask | extra, root, False, GrabModeAsync, GrabModeAsync);
    int error = trap.check();
    if (error) {
      // Some combinations may have been granted: take them all back.
      ungrab(code, mask);
      XSync(display, False);
    }
    return error;
  }
};

constexpr int kReaderNice = -10;

struct Delivery {
  std::shared_ptr<Core> core;
  uint32_t id;
  KeyState state;
};

// Queued on the default main context, so the handler always runs on the
// thread that runs the main loop (g_main_context_invoke could run it here).
// Ahead of everything of default priority: a press must not wait behind the
// web views' messages and redraws.
void deliver(std::shared_ptr<Core> core, uint32_t id, KeyState state) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        std::lock_guard guard(d->core->table_lock);
        auto it = d->core->table.find(d->id);
        // Unregistered while queued: the press is dropped.
        if (it != d->core->table.end() && it->second.handler) it->second.handler(it->second.shortcut, d->state);
        return G_SOURCE_REMOVE;
      },
      new Delivery{std::move(core), id, state}, [](gpointer data) { delete static_cast<Delivery*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// The main thread wakes the reader after every request of its own, since its
// XSync may have moved events into Xlib's queue where poll() cannot see them.
void wake(Core& core) {
  char byte = 1;
  (void)!::write(core.wake[1], &byte, 1);
}

void read_events(std::shared_ptr<Core> core) {
  // A press that copies the screen races the focused program, which redraws
  // itself for the focus it loses to the key grab: this thread asks to be run
  // first where the system lets it (a raised priority needs CAP_SYS_NICE or
  // RLIMIT_NICE); refused, it runs as any other.
  (void)::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), kReaderNice);
  std::map<KeyCode, uint32_t> down;  // held keys and the shortcut their press matched
  const int fd = ConnectionNumber(core->display);
  const unsigned modifier_bits = ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
  for (;;) {
    struct Seen {
      KeyCode code;
      unsigned mods;
      KeyState state;
    };
    std::vector<Seen> seen;
    {
      std::lock_guard guard(core->display_lock);
      if (core->stopping) return;
      while (XPending(core->display)) {
        XEvent event;
        XNextEvent(core->display, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        KeyCode code = KeyCode(event.xkey.keycode);
        if (event.type == KeyRelease && !core->detectable_repeat && XPending(core->display)) {
          // Without detectable auto-repeat a repeat is a release and a press at one time.
          XEvent next;
          XPeekEvent(core->display, &next);
          if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode &&
              next.xkey.time == event.xkey.time) {
            XNextEvent(core->display, &next);
            continue;
          }
        }
        unsigned mods = event.xkey.state & ~core->locks() & modifier_bits;
        seen.push_back({code, mods, event.type == KeyPress ? KeyState::Pressed : KeyState::Released});
      }
    }
    if (!seen.empty()) {
      std::lock_guard table(core->table_lock);
      for (auto& s : seen) {
        if (s.state == KeyState::Pressed) {
          if (down.contains(s.code)) continue;  // a repeat while held
          for (auto& [id, entry] : core->table) {
            if (entry.keycode != s.code || entry.mask != s.mods) continue;
            down[s.code] = id;
            if (entry.options.copy_screen && core->copier.copy) core->copier.copy();
            deliver(core, id, KeyState::Pressed);
            break;
          }
        } else if (auto it = down.find(s.code); it != down.end()) {
          // Matched by key alone: the modifiers may have been let go first.
          uint32_t id = it->second;
          down.erase(it);
          deliver(core, id, KeyState::Released);
        }
      }
    }
    pollfd polled[2] = {{fd, POLLIN, 0}, {core->wake[0], POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0 && errno != EINTR) return;
    if (polled[1].revents & POLLIN) {
      char drain[64];
      (void)!::read(core->wake[0], drain, sizeof drain);
    }
    if (polled[0].revents & (POLLHUP | POLLERR)) return;
  }
}

class X11ShortcutRegistry : public GlobalShortcutRegistry {
 public:
  explicit X11ShortcutRegistry(ScreenCopier copier) : copier_(std::move(copier)) {}
  ~X11ShortcutRegistry() override {
    if (!core_) return;
    {
      std::lock_guard guard(core_->display_lock);
      core_->stopping = true;
    }
    wake(*core_);
    if (reader_.joinable()) reader_.join();
    unregister_all();
  }

  Status on_shortcut(const Shortcut& shortcut, ShortcutHandler handler, ShortcutOptions options) override {
    if (auto opened = open(); !opened) return opened;
    std::lock_guard table(core_->table_lock);
    std::string name = x11::shortcut_text(shortcut);
    if (core_->table.contains(shortcut.id())) return fail("the shortcut " + name + " is already registered");
    KeySym sym = x11::keysym_of(shortcut.key);
    std::lock_guard display(core_->display_lock);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(core_->display, sym);
    if (!code) return fail("the key of " + name + " is not on this keyboard");
    unsigned mask = core_->x_mask(shortcut.modifiers);
    if (int error = core_->suspended ? 0 : core_->grab(code, mask)) {
      wake(*core_);
      if (error == BadAccess) return fail("the shortcut " + name + " is already registered by another program");
      return fail("the shortcut " + name + " cannot be registered: " + x11::error_name(core_->display, error));
    }
    core_->table.emplace(shortcut.id(), Entry{shortcut, code, mask, std::move(handler), options});
    if (options.copy_screen && copier_.prepare) copier_.prepare();
    wake(*core_);
    return {};
  }

  Status unregister_all() override {
    if (!core_) return {};
    std::map<uint32_t, Entry> released;
    {
      std::lock_guard table(core_->table_lock);
      if (!core_->suspended) {
        std::lock_guard display(core_->display_lock);
        for (auto& [id, entry] : core_->table) core_->ungrab(entry.keycode, entry.mask);
        XSync(core_->display, False);
      }
      wake(*core_);
      released.swap(core_->table);
    }
    return {};  // handlers are released here, outside the lock
  }

  Status set_suspended(bool suspended) override {
    if (auto opened = open(); !opened) return opened;
    std::map<uint32_t, Entry> refused;
    {
      std::lock_guard table(core_->table_lock);
      if (core_->suspended == suspended) return {};
      core_->suspended = suspended;
      std::lock_guard display(core_->display_lock);
      for (auto it = core_->table.begin(); it != core_->table.end();) {
        if (suspended) {
          core_->ungrab(it->second.keycode, it->second.mask);
          ++it;
        } else if (core_->grab(it->second.keycode, it->second.mask)) {
          // Taken by another program meanwhile: it has no key any more.
          refused.insert(core_->table.extract(it++));
        } else {
          ++it;
        }
      }
      XSync(core_->display, False);
      wake(*core_);
    }
    return {};  // refused handlers are released here, outside the lock
  }

 private:
  Status open() {
    if (core_) return {};
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open the X display");
    auto core = std::make_shared<Core>();
    core->display = display;
    core->root = DefaultRootWindow(display);
    core->copier = copier_;
    x11::watch_errors(display);
    if (::pipe2(core->wake, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    Bool supported = False;
    // A held key then sends presses only, not release/press pairs.
    if (XkbSetDetectableAutoRepeat(display, True, &supported)) core->detectable_repeat = supported;
    core->read_modifier_map();
    XSync(display, False);
    core_ = core;
    reader_ = std::thread(read_events, core);
    return {};
  }

  ScreenCopier copier_;
  std::shared_ptr<Core> core_;
  std::thread reader_;
};

}  // namespace

std::unique_ptr<GlobalShortcutRegistry> make_x11_shortcut_registry(ScreenCopier copier) {
  return std::make_unique<X11ShortcutRegistry>(std::move(copier));
}

}  // namespace vellumin
