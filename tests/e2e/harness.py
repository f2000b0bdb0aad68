"""What the end-to-end tests share: the program under test, started with
folders of its own, and the screen as a person sees it (xdotool, xwininfo,
ImageMagick's import).

Each test script sets PROGRAM to the program's path before it starts a test.
"""
import ctypes
import ctypes.util
import json
import os
import re
import subprocess
import time

PROGRAM = ""
TITLES = {"main": "Vellumin", "overlay": "Vellumin Overlay", "settings": "Vellumin Settings",
          "recorder": "Vellumin Recorder"}
LIGHT_PANEL = (0xF5, 0xF5, 0xF7)
DARK_PANEL = (0x1E, 0x1E, 0x1E)


# What the program says on a desktop without a tray, as the test desktops are.
NO_TRAY_LINE = ("[tray] no system tray is running, so there is no tray icon: "
                "captures start with the hotkeys and from the main window\n")


def without_no_tray_line(errors):
    return errors.replace(NO_TRAY_LINE, "", 1)


def run(*args, timeout=10, check=True):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout, check=check).stdout


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def wait_for_json(path, timeout=30.0, what="a report"):
    """What the file at `path` holds once it is whole JSON: a page's save
    creates the file before it has written it."""
    def whole():
        try:
            with open(path) as f:
                return (json.load(f),)
        except (OSError, ValueError):
            return None
    return wait_for(whole, timeout=timeout, what=what)[0]


def screen_size():
    width, height = run("xdotool", "getdisplaygeometry").split()
    return int(width), int(height)


def window_info(window):
    """Geometry, depth and map state from xwininfo; None once the window is gone."""
    result = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, timeout=10)
    if result.returncode != 0:
        return None
    text = result.stdout

    def number(label):
        return int(re.search(label + r":\s+(-?\d+)", text).group(1))

    return {"x": number("Absolute upper-left X"), "y": number("Absolute upper-left Y"),
            "width": number("Width"), "height": number("Height"), "depth": number("Depth"),
            "viewable": "IsViewable" in text}


def save_dialog(timeout=15):
    """The program's save dialog once it is on screen: a window of that name
    can exist a moment before it is mapped, when it cannot be activated."""
    def find():
        out = subprocess.run(["xdotool", "search", "--name", "^Save File$"], capture_output=True, text=True,
                             timeout=10).stdout.split()
        viewable = [int(w) for w in out if (window_info(int(w)) or {}).get("viewable")]
        return viewable[0] if viewable else None
    return wait_for(find, timeout=timeout, what="the save dialog")


def save_in_dialog(path):
    """Types `path` into the save dialog, once it has the keyboard, and accepts it."""
    window = save_dialog()

    def active():
        run("xdotool", "windowactivate", "--sync", str(window), check=False, timeout=10)
        return run("xdotool", "getactivewindow", check=False).strip() == str(window)
    wait_for(active, timeout=15, interval=0.2, what="the save dialog active")
    time.sleep(0.3)
    run("xdotool", "key", "ctrl+a")
    run("xdotool", "type", "--delay", "5", path)
    time.sleep(0.2)
    run("xdotool", "key", "Return")
    wait_for(lambda: not (window_info(window) or {}).get("viewable"), what="the save dialog closed")


def close_to(colour, expected, tolerance=2):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def is_red(colour):
    r, g, b = colour
    return r >= 220 and g <= 90 and b <= 80


class Picture:
    """The pixels of a window's inside, as the screen shows them."""

    def __init__(self, info):
        self.width, self.height = info["width"], info["height"]
        crop = f"{self.width}x{self.height}+{info['x']}+{info['y']}"
        self.rgb = subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", "-depth", "8", "rgb:-"],
                                  capture_output=True, timeout=10, check=True).stdout

    def at(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def box(self, test, top=0, bottom=None):
        """(left, top, right, bottom) of the pixels that pass `test`, or None."""
        found = None
        for y in range(top, bottom or self.height):
            for x in range(0, self.width, 2):
                if test(self.at(x, y)):
                    l, t, r, b = found or (x, y, x, y)
                    found = (min(l, x), min(t, y), max(r, x), max(b, y))
        return found


def centre(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


class X11:
    """Just enough Xlib to ask a window to close as its close button would."""

    def __init__(self):
        lib = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib = lib

    def close_window(self, window):
        display = self.lib.XOpenDisplay(None)
        assert display, "cannot open the X display"
        try:
            protocols = self.lib.XInternAtom(display, b"WM_PROTOCOLS", 0)
            delete = self.lib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event = XEvent()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = protocols
            event.xclient.format = 32
            event.xclient.data[0] = delete
            self.lib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            self.lib.XFlush(display)
        finally:
            self.lib.XCloseDisplay(display)


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


class Instance:
    """One running program with folders of its own."""

    def __init__(self, home, env=None, program=None, cwd=None):
        self.home = home
        self.env = dict(os.environ)
        self.env.update({"XDG_CONFIG_HOME": os.path.join(home, "config"),
                         "XDG_RUNTIME_DIR": os.path.join(home, "runtime")})
        os.makedirs(self.env["XDG_CONFIG_HOME"], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.env.update(env or {})
        self.stderr = open(os.path.join(home, "stderr.txt"), "w+")
        self.process = subprocess.Popen([program or PROGRAM], env=self.env, cwd=cwd or home,
                                        stdout=subprocess.DEVNULL, stderr=self.stderr)

    def launch_again(self, timeout=20):
        """A second launch with the same folders: (exit code, standard error)."""
        result = subprocess.run([PROGRAM], env=self.env, cwd=self.home, capture_output=True, text=True,
                                timeout=timeout)
        return result.returncode, result.stderr

    def windows(self):
        """{label: X window id} of the program's four windows that exist now."""
        out = subprocess.run(["xdotool", "search", "--pid", str(self.process.pid)], capture_output=True,
                             text=True, timeout=10).stdout
        found = {}
        for line in out.split():
            name = subprocess.run(["xdotool", "getwindowname", line], capture_output=True, text=True,
                                  timeout=10).stdout.strip()
            for label, title in TITLES.items():
                # The tray icon's own window carries the product name too.
                if name == title and "vellumin-tray" not in subprocess.run(
                        ["xprop", "-id", line, "WM_CLASS"], capture_output=True, text=True, timeout=10).stdout:
                    found[label] = int(line)
        return found

    def wait_windows(self):
        return wait_for(lambda: (lambda w: w if len(w) == 4 else None)(self.windows()), what="the four windows")

    def visible(self):
        return sorted(label for label, w in self.windows().items() if (window_info(w) or {}).get("viewable"))

    def wait_painted(self, colour=LIGHT_PANEL):
        """The main panel drawn inside the main window: its background and its red record button
        (the window's own background, before the page paints, is close to the panel's)."""
        main = self.wait_windows()["main"]
        wait_for(lambda: (lambda i: i if i and i["viewable"] else None)(window_info(main)), what="main on screen")

        # Read where the window is now each time: a window brought back from
        # the task bar can be mapped first and placed by the window manager after.
        def painted():
            info = window_info(main)
            if not info or not info["viewable"]:
                return None
            try:
                picture = Picture(info)
            except subprocess.CalledProcessError:
                return None
            # Read while the window moved partly off the screen: fewer pixels than it has.
            if len(picture.rgb) < info["width"] * info["height"] * 3:
                return None
            return info if close_to(picture.at(4, 4), colour) and picture.box(is_red) is not None else None

        return wait_for(painted, timeout=15, what="the main panel painted")

    def click_in(self, info, point):
        run("xdotool", "mousemove", str(info["x"] + point[0]), str(info["y"] + point[1]), "click", "1")

    def panel_targets(self, info):
        """Where the panel's controls are, found by their colours."""
        picture = Picture(info)
        record = picture.box(is_red)
        link = picture.box(lambda c: close_to(c, (0x00, 0x7A, 0xFF), 40), top=record[3] + 1)
        # The first white card from the top on the left is the Region button.
        column = [picture.at(30, y) for y in range(picture.height)]
        card_top = next(y for y, c in enumerate(column) if c == (255, 255, 255))
        card_bottom = next(y for y in range(card_top, picture.height) if column[y] != (255, 255, 255))
        checkbox_row = (record[3] + link[1]) // 2
        return {"region": (60, (card_top + card_bottom) // 2), "record": centre(record),
                "settings": centre(link), "autostart": (record[0] + 8, checkbox_row)}

    def press(self, *keys):
        for key in keys:
            run("xdotool", "key", key)
            time.sleep(0.05)

    def alive(self):
        return self.process.poll() is None

    def error_text(self):
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read()

    def end(self):
        if self.alive():
            self.process.kill()
        self.process.wait(timeout=10)
        self.stderr.close()
