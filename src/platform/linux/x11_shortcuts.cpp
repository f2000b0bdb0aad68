// Global shortcuts as passive key grabs on the root window, on a connection of
// their own that a reader thread watches. Presses and releases are handed to
// the GTK main loop, where the handler runs under the table's lock.
//
// A grab that activates unfocuses the focused program, which may redraw before
// a copy at the press reaches the server. So while a copying shortcut's
// modifiers are held (seen in raw key events, which move no focus) the screen
// is copied ahead, watched by a damage object made before the copy: what is
// drawn after it is reported on this connection in order with the key events,
// and a report before the press makes the copy stale. What the press sets off
// is drawn after the press; a copy ahead that the press overtook is still no
// later than a copy at the press would be.

// Ahead of x11_headers.hpp, which takes away the Status these declare with.
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xdamage.h>

#include "platform/linux/x11_headers.hpp"
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <bitset>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/linux/keyboard_hold.hpp"
#include "platform/linux/services.hpp"
#include "platform/linux/x11_errors.hpp"
#include "platform/linux/x11_keys.hpp"

namespace vellumin {
namespace {

struct Entry {
  Shortcut shortcut;
  std::vector<KeyCode> keycodes;  // every key that gives the shortcut's keysym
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
  // Both present when the server has XInput 2.1 and DAMAGE, which copies
  // ahead of a press need; -1 else.
  int xi_opcode = -1;
  int damage_event = -1;
  int wake[2] = {-1, -1};
  bool stopping = false;
  bool suspended = false;  // guarded by table_lock: no key is grabbed meanwhile
  GlobalShortcutRegistry::HeldElsewhereHandler held_elsewhere;  // guarded by table_lock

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

  void ungrab(const std::vector<KeyCode>& codes, unsigned mask) {
    for (KeyCode code : codes)
      for (unsigned extra : lock_combinations()) XUngrabKey(display, code, mask | extra, root);
  }

  // Every lock combination of every key, or none of them; with display_lock held.
  int grab(const std::vector<KeyCode>& codes, unsigned mask) {
    x11::ErrorTrap trap(display);
    for (KeyCode code : codes)
      for (unsigned extra : lock_combinations())
        XGrabKey(display, code, mask | extra, root, False, GrabModeAsync, GrabModeAsync);
    int error = trap.check();
    if (error) {
      // Some combinations may have been granted: take them all back.
      ungrab(codes, mask);
      XSync(display, False);
    }
    return error;
  }
};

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

struct HeldDelivery {
  std::shared_ptr<Core> core;
  std::string combination;
};

void deliver_held(std::shared_ptr<Core> core, std::string combination) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<HeldDelivery*>(data);
        GlobalShortcutRegistry::HeldElsewhereHandler handler;
        {
          std::lock_guard guard(d->core->table_lock);
          if (d->core->suspended) handler = d->core->held_elsewhere;
        }
        if (handler) handler(d->combination);
        return G_SOURCE_REMOVE;
      },
      new HeldDelivery{std::move(core), std::move(combination)},
      [](gpointer data) { delete static_cast<HeldDelivery*>(data); });
}

// The main thread wakes the reader after every request of its own, since its
// XSync may have moved events into Xlib's queue where poll() cannot see them.
void wake(Core& core) {
  char byte = 1;
  (void)!::write(core.wake[1], &byte, 1);
}

// The reader thread: its state is its own, the table is read under its lock.
class Reader {
 public:
  explicit Reader(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  void run() {
    // A press that copies the screen races the focused program, which redraws
    // itself for the focus it loses to the key grab: this thread asks to be run
    // first where the system lets it (a raised priority needs CAP_SYS_NICE or
    // RLIMIT_NICE); refused, it runs as any other.
    (void)::setpriority(PRIO_PROCESS, pid_t(::syscall(SYS_gettid)), kReaderNice);
    if (core_->xi_opcode >= 0) read_held_keys();
    const int fd = ConnectionNumber(core_->display);
    std::vector<Event> events;
    for (;;) {
      events.clear();
      if (!drain(events)) break;
      if (!events.empty()) {
        std::lock_guard table(core_->table_lock);
        for (const auto& event : events) handle(event);
        continue;  // handling makes requests, which may queue more events
      }
      pollfd polled[2] = {{fd, POLLIN, 0}, {core_->wake[0], POLLIN, 0}};
      if (::poll(polled, 2, -1) < 0 && errno != EINTR) break;
      if (polled[1].revents & POLLIN) {
        char drain[64];
        (void)!::read(core_->wake[0], drain, sizeof drain);
      }
      if (polled[0].revents & (POLLHUP | POLLERR)) break;
    }
    if (ahead_) copy(PressCopyStep::Drop);
  }

 private:
  static constexpr int kReaderNice = -10;
  static constexpr unsigned kModifierBits =
      ShiftMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;

  struct Event {
    enum Kind { Key, RawKey, Drawn, ModifiersRemapped } kind;
    KeyState state = KeyState::Pressed;
    KeyCode code = 0;
    unsigned mods = 0;     // Key: the modifiers held, the lock keys left out
    XID damage = None;     // Drawn
    unsigned long serial = 0;
  };

  // What the server has sent, in its order; false once stopping.
  bool drain(std::vector<Event>& out) {
    std::lock_guard guard(core_->display_lock);
    if (core_->stopping) return false;
    Display* display = core_->display;
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == KeyPress || event.type == KeyRelease) {
        if (event.type == KeyRelease && !core_->detectable_repeat && XPending(display)) {
          // Without detectable auto-repeat a repeat is a release and a press at one time.
          XEvent next;
          XPeekEvent(display, &next);
          if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time) {
            XNextEvent(display, &next);
            continue;
          }
        }
        out.push_back({Event::Key, event.type == KeyPress ? KeyState::Pressed : KeyState::Released,
                       KeyCode(event.xkey.keycode), event.xkey.state & ~core_->locks() & kModifierBits});
      } else if (event.type == GenericEvent && event.xcookie.extension == core_->xi_opcode) {
        if (!XGetEventData(display, &event.xcookie)) continue;
        int type = event.xcookie.evtype;
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
          auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
          out.push_back({Event::RawKey, type == XI_RawKeyPress ? KeyState::Pressed : KeyState::Released,
                         KeyCode(raw->detail)});
        }
        XFreeEventData(display, &event.xcookie);
      } else if (core_->damage_event >= 0 && event.type == core_->damage_event + XDamageNotify) {
        auto& drawn = reinterpret_cast<XDamageNotifyEvent&>(event);
        out.push_back({Event::Drawn, KeyState::Pressed, 0, 0, drawn.damage, drawn.serial});
      } else if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        if (event.xmapping.request == MappingModifier) out.push_back({Event::ModifiersRemapped});
      }
    }
    return true;
  }

  // With table_lock held.
  void handle(const Event& event) {
    switch (event.kind) {
      case Event::Key:
        if (event.state == KeyState::Pressed) pressed(event.code, event.mods);
        else released(event.code);
        // While a grab of ours is active the raw events go to the grab, which
        // selects none: the keys come as these instead.
        held_.set(event.code, event.state == KeyState::Pressed);
        held_changed();
        break;
      case Event::RawKey:
        held_.set(event.code, event.state == KeyState::Pressed);
        held_changed();
        // A window of ours holds the keyboard: no passive grab activates, so
        // the shortcuts are matched here, with the modifiers held now.
        if (keyboard_held_by_window() && !core_->suspended) {
          if (event.state == KeyState::Pressed) pressed(event.code, held_mods_);
          else released(event.code);
        }
        if (event.state == KeyState::Pressed && core_->suspended && core_->held_elsewhere) probe_held(event.code);
        break;
      case Event::Drawn:
        // Reported once (DamageReportNonEmpty): the copy is stale from here on.
        if (ahead_ && event.damage == ahead_->damage && event.serial >= ahead_->since) drop_ahead();
        break;
      case Event::ModifiersRemapped:
        {
          std::lock_guard guard(core_->display_lock);
          read_modifier_keys();
        }
        held_changed();
        break;
    }
  }

  void pressed(KeyCode code, unsigned mods) {
    if (down_.contains(code)) return;  // a repeat while held
    for (auto& [id, entry] : core_->table) {
      if (entry.mask != mods || std::ranges::find(entry.keycodes, code) == entry.keycodes.end()) continue;
      down_[code] = id;
      if (entry.options.copy_screen) {
        // A copy ahead with nothing drawn since is what the screen showed at
        // the press; Keep and AtPress both leave none aside.
        copy(ahead_ && ahead_->mods == mods ? PressCopyStep::Keep : PressCopyStep::AtPress);
        if (ahead_) forget_damage();
      }
      deliver(core_, id, KeyState::Pressed);
      break;
    }
  }

  void released(KeyCode code) {
    // Matched by key alone: the modifiers may have been let go first.
    auto it = down_.find(code);
    if (it == down_.end()) return;
    uint32_t id = it->second;
    down_.erase(it);
    deliver(core_, id, KeyState::Released);
  }

  // Copies ahead only as the held modifiers become a copying shortcut's, so
  // keys typed meanwhile, or with other modifiers, copy nothing.
  void held_changed() {
    unsigned mods = 0;
    for (auto [code, bit] : modifier_keys_)
      if (held_[code]) mods |= bit;
    if (mods == held_mods_) return;
    held_mods_ = mods;
    if (ahead_) drop_ahead();
    if (!mods || core_->suspended || !core_->copier.copy) return;
    for (auto& [id, entry] : core_->table)
      if (entry.options.copy_screen && entry.mask == mods) {
        copy_ahead(mods);
        return;
      }
  }

  // While suspended a field of ours waits for a combination; one that
  // another program holds goes to that program instead. Asking for the same
  // grab tells which: the server refuses a grab that another client has.
  void probe_held(KeyCode code) {
    for (auto [modifier, bit] : modifier_keys_)
      if (modifier == code) return;
    std::string combination;
    {
      std::lock_guard guard(core_->display_lock);
      const std::vector<KeyCode> key{code};
      int error = core_->grab(key, held_mods_);
      if (!error) {
        core_->ungrab(key, held_mods_);
        XSync(core_->display, False);
      }
      if (error != BadAccess) return;
      combination = combination_text(code, held_mods_);
    }
    deliver_held(core_, std::move(combination));
  }

  // "Ctrl+Alt+X", with the display lock held.
  std::string combination_text(KeyCode code, unsigned mods) const {
    std::string text;
    if (mods & ControlMask) text += "Ctrl+";
    if (mods & ShiftMask) text += "Shift+";
    if (mods & core_->alt) text += "Alt+";
    if (mods & core_->super) text += "Super+";
    const char* name = XKeysymToString(XkbKeycodeToKeysym(core_->display, code, 0, 0));
    std::string key = name ? name : "key " + std::to_string(code);
    if (key.size() == 1) key[0] = char(std::toupper(static_cast<unsigned char>(key[0])));
    return text + key;
  }

  void copy_ahead(unsigned mods) {
    Display* display = core_->display;
    XID damage;
    unsigned long since;
    {
      std::lock_guard guard(core_->display_lock);
      // A new object reports the whole window at once: emptied, it reports
      // what is drawn from the emptying on, with the serial of that or later.
      damage = XDamageCreate(display, core_->root, XDamageReportNonEmpty);
      since = NextRequest(display);
      XDamageSubtract(display, damage, None, None);
      // Both done before the copy's grab, which another connection takes.
      XSync(display, False);
    }
    ahead_ = Ahead{mods, damage, since};
    copy(PressCopyStep::Ahead);
  }

  void drop_ahead() {
    forget_damage();
    copy(PressCopyStep::Drop);
  }

  void forget_damage() {
    std::lock_guard guard(core_->display_lock);
    XDamageDestroy(core_->display, ahead_->damage);
    XFlush(core_->display);
    ahead_.reset();
  }

  void copy(PressCopyStep step) {
    if (!core_->copier.copy) return;
    PressCopyStepScope scope(step);
    core_->copier.copy();
  }

  // The modifier keys, without the lock keys; with display_lock held.
  void read_modifier_keys() {
    modifier_keys_.clear();
    XModifierKeymap* map = XGetModifierMapping(core_->display);
    if (!map) return;
    for (int mod = 0; mod < 8; ++mod) {
      unsigned bit = 1u << mod;
      if (!(bit & kModifierBits & ~core_->locks())) continue;
      for (int k = 0; k < map->max_keypermod; ++k)
        if (KeyCode code = map->modifiermap[mod * map->max_keypermod + k]) modifier_keys_.push_back({code, bit});
    }
    XFreeModifiermap(map);
  }

  // Raw events selected already: any that come before the keymap's reply are
  // older than it and, applied after it, leave each key as it last went.
  void read_held_keys() {
    std::lock_guard guard(core_->display_lock);
    read_modifier_keys();
    char keys[32] = {};
    XQueryKeymap(core_->display, keys);
    for (unsigned code = 0; code < 256; ++code) held_[code] = (keys[code / 8] >> (code % 8)) & 1;
    for (auto [code, bit] : modifier_keys_)
      if (held_[code]) held_mods_ |= bit;
  }

  std::shared_ptr<Core> core_;
  std::map<KeyCode, uint32_t> down_;  // held keys and the shortcut their press matched
  std::bitset<256> held_;             // every held key, from the raw events
  std::vector<std::pair<KeyCode, unsigned>> modifier_keys_;
  unsigned held_mods_ = 0;
  struct Ahead {
    unsigned mods;
    XID damage;
    unsigned long since;  // the first serial of a report that counts
  };
  std::optional<Ahead> ahead_;  // a copy aside, with nothing drawn since
};

// Raw key events from 2.1 on reach a client that grabs nothing, also while
// another client's grab is active.
void watch_raw_keys(Core& core) {
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(core.display, "XInputExtension", &opcode, &event, &error)) return;
  if (XIQueryVersion(core.display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1)) return;
  int damage_event = 0, damage_error = 0, damage_major = 1, damage_minor = 1;
  if (!XDamageQueryExtension(core.display, &damage_event, &damage_error) ||
      !XDamageQueryVersion(core.display, &damage_major, &damage_minor))
    return;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
  x11::ErrorTrap trap(core.display);
  XISelectEvents(core.display, core.root, &mask, 1);
  if (trap.check()) return;
  core.xi_opcode = opcode;
  core.damage_event = damage_event;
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
    std::lock_guard display(core_->display_lock);
    auto codes = x11::keycodes_of(x11::unmodified_levels(core_->display, LockMask | core_->num_lock),
                                  x11::keysym_of(shortcut.key));
    if (codes.empty()) return fail("the key of " + name + " is not on this keyboard");
    unsigned mask = core_->x_mask(shortcut.modifiers);
    // Two names of one key ("MediaPlay" and "MediaPlayPause"): only one could ever fire.
    for (const auto& [id, entry] : core_->table)
      if (entry.mask == mask && std::ranges::find_first_of(entry.keycodes, codes) != entry.keycodes.end())
        return fail("the shortcut " + name + " is the same key as " + x11::shortcut_text(entry.shortcut) +
                    ", which is already registered");
    if (int error = core_->suspended ? 0 : core_->grab(codes, mask)) {
      wake(*core_);
      if (error == BadAccess) return fail("the shortcut " + name + " is already registered by another program");
      return fail("the shortcut " + name + " cannot be registered: " + x11::error_name(core_->display, error));
    }
    core_->table.emplace(shortcut.id(), Entry{shortcut, std::move(codes), mask, std::move(handler), options});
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
        for (auto& [id, entry] : core_->table) core_->ungrab(entry.keycodes, entry.mask);
        XSync(core_->display, False);
      }
      wake(*core_);
      released.swap(core_->table);
    }
    return {};  // handlers are released here, outside the lock
  }

  void on_held_elsewhere(HeldElsewhereHandler handler) override {
    if (auto opened = open(); !opened) return;
    std::lock_guard table(core_->table_lock);
    core_->held_elsewhere = std::move(handler);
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
          core_->ungrab(it->second.keycodes, it->second.mask);
          ++it;
        } else if (core_->grab(it->second.keycodes, it->second.mask)) {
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
    watch_raw_keys(*core);
    XSync(display, False);
    core_ = core;
    reader_ = std::thread([core] { Reader(core).run(); });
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
