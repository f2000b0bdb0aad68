#!/usr/bin/env python3
"""The desktop shell of the real program on a private X desktop.

Run by tests/with_desktop.sh with the program's path as the only argument.
Each test starts its own instance with its own config and runtime folders and
ends it before the next one starts.
"""
import ctypes
import ctypes.util
import os
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = ""
TITLES = {"main": "Vellumin", "overlay": "Vellumin Overlay", "settings": "Vellumin Settings",
          "recorder": "Vellumin Recorder"}
LIGHT_PANEL = (0xF5, 0xF5, 0xF7)
DARK_PANEL = (0x1E, 0x1E, 0x1E)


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
        info = wait_for(lambda: (lambda i: i if i and i["viewable"] else None)(window_info(main)),
                        what="main on screen")

        def painted():
            picture = Picture(info)
            return close_to(picture.at(4, 4), colour) and picture.box(is_red) is not None

        wait_for(painted, timeout=15, what="the main panel painted")
        return info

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


class ShellTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="shell-", dir=os.environ.get("TMPDIR"))
        self.instances = []

    def tearDown(self):
        for instance in self.instances:
            instance.end()
        shutil.rmtree(self.home, ignore_errors=True)

    def start(self, **kwargs):
        instance = Instance(self.home, **kwargs)
        self.instances.append(instance)
        return instance

    def test_start_shows_only_main_centred_and_keeps_the_others_hidden(self):
        # Run from a folder of its own: the page comes from the program, not from files beside it.
        alone = os.path.join(self.home, "alone")
        os.makedirs(alone)
        copy = shutil.copy(PROGRAM, os.path.join(alone, "vellumin"))
        app = self.start(program=copy, cwd=alone)
        info = app.wait_painted()
        windows = app.windows()
        self.assertEqual(app.visible(), ["main"])
        self.assertEqual(set(windows), set(TITLES))
        self.assertEqual((info["width"], info["height"]), (460, 420))
        width, height = screen_size()
        # Centred: the window with its title bar sits in the middle of the screen.
        self.assertLessEqual(abs(info["x"] + info["width"] / 2 - width / 2), 2)
        self.assertLessEqual(abs(info["y"] + info["height"] / 2 - height / 2), 30)
        self.assertEqual(int(run("xdotool", "getactivewindow")), windows["main"])
        # The transparent windows have an alpha channel; the panels do not need one.
        self.assertEqual(window_info(windows["overlay"])["depth"], 32)
        self.assertEqual(window_info(windows["recorder"])["depth"], 32)
        self.assertEqual(window_info(windows["main"])["depth"], 24)
        # main offers neither resizing nor maximizing; the layers have no title bar.
        actions = run("xprop", "-id", str(windows["main"]), "_NET_WM_ALLOWED_ACTIONS")
        self.assertIn("_NET_WM_ACTION_CLOSE", actions)
        self.assertNotIn("_NET_WM_ACTION_MAXIMIZE", actions)
        self.assertNotIn("_NET_WM_ACTION_RESIZE", actions)
        for label in ("overlay", "recorder"):
            hints = run("xprop", "-id", str(windows[label]), "_MOTIF_WM_HINTS").split("=")[1]
            flags, _, decorations = (int(v, 16) for v in hints.split(",")[:3])
            self.assertTrue(flags & 2 and decorations == 0, hints)
        self.assertTrue(app.alive(), app.error_text())
        self.assertEqual(app.error_text(), "")

    def test_second_launch_brings_main_back_and_ends_with_zero(self):
        app = self.start()
        app.wait_painted()
        main = app.windows()["main"]
        run("xdotool", "windowminimize", str(main))
        wait_for(lambda: not window_info(main)["viewable"], what="main minimized")
        started = time.monotonic()
        code, errors = app.launch_again()
        self.assertEqual(code, 0, errors)
        self.assertLess(time.monotonic() - started, 5)
        wait_for(lambda: window_info(main)["viewable"], what="main shown again")
        wait_for(lambda: run("xdotool", "getactivewindow", check=False).strip() == str(main), what="main focused")
        self.assertEqual(app.visible(), ["main"])
        self.assertTrue(app.alive())

    def test_closing_main_keeps_running_and_a_later_launch_still_ends_with_zero(self):
        app = self.start()
        app.wait_painted()
        X11().close_window(app.windows()["main"])
        wait_for(lambda: "main" not in app.windows(), what="main destroyed")
        time.sleep(0.5)
        self.assertTrue(app.alive(), app.error_text())
        code, errors = app.launch_again()
        self.assertEqual(code, 0, errors)
        time.sleep(0.5)
        self.assertTrue(app.alive())
        self.assertEqual(app.visible(), [])

    def test_closing_every_window_ends_the_program_with_zero(self):
        app = self.start()
        app.wait_painted()
        x11 = X11()
        for label, window in app.windows().items():
            x11.close_window(window)
        self.assertEqual(app.process.wait(timeout=15), 0, app.error_text())

    def test_panel_buttons_reach_their_windows(self):
        # (the control clicked, the window that then shows)
        cases = [("region", "overlay"), ("record", "recorder"), ("settings", "settings")]
        for control, label in cases:
            with self.subTest(window=label):
                app = self.start()
                try:
                    info = app.wait_painted()
                    app.click_in(info, app.panel_targets(info)[control])
                    expected = sorted({label, "main"} if label == "settings" else {label})
                    wait_for(lambda: app.visible() == expected, what=f"{label} shown")
                    window = app.windows()[label]
                    geometry = window_info(window)
                    if label == "settings":
                        self.assertEqual((geometry["width"], geometry["height"]), (500, 520))
                    else:
                        # The layers cover the monitor under the pointer and stay off the taskbar.
                        self.assertEqual((geometry["x"], geometry["y"], geometry["width"], geometry["height"]),
                                         (0, 0) + screen_size())
                        state = run("xprop", "-id", str(window), "_NET_WM_STATE")
                        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
                        self.assertIn("_NET_WM_STATE_ABOVE", state)
                    self.assertTrue(app.alive(), app.error_text())
                finally:
                    app.end()
                    self.instances.remove(app)

    def test_launch_at_startup_checkbox_writes_and_removes_the_autostart_entry(self):
        app = self.start()
        info = app.wait_painted()
        entry = os.path.join(app.env["XDG_CONFIG_HOME"], "autostart", "org.vellumin.app.desktop")
        self.assertFalse(os.path.exists(entry))
        checkbox = app.panel_targets(info)["autostart"]
        app.click_in(info, checkbox)
        wait_for(lambda: os.path.exists(entry), what="the autostart entry")
        with open(entry) as f:
            text = f.read()
        self.assertTrue(text.startswith("[Desktop Entry]\n"), text)
        self.assertIn("Type=Application\n", text)
        self.assertIn(f'Exec="{os.path.realpath(PROGRAM)}"\n', text)
        app.click_in(info, checkbox)
        wait_for(lambda: not os.path.exists(entry), what="the autostart entry removed")

    def test_zoom_keys_do_not_zoom_the_page(self):
        app = self.start()
        info = app.wait_painted()
        # Keyboard focus on the page, away from any control.
        app.click_in(info, (info["width"] - 30, 25))
        time.sleep(0.3)
        before = Picture(info).rgb
        self.assertEqual(len(before), info["width"] * info["height"] * 3)
        app.press("ctrl+plus", "ctrl+equal", "ctrl+minus")
        time.sleep(0.5)
        self.assertEqual(before, Picture(info).rgb)

    def test_dark_theme_paints_the_dark_panel(self):
        app = self.start(env={"GTK_THEME": "Adwaita:dark"})
        app.wait_painted(DARK_PANEL)

    def test_a_flood_of_idle_connections_neither_piles_up_nor_spins_nor_keeps_a_launch_out(self):
        app = self.start()
        app.wait_painted()
        pid = app.process.pid
        path = os.path.join(app.env["XDG_RUNTIME_DIR"], "org.vellumin.app.sock")
        descriptors = lambda: len(os.listdir(f"/proc/{pid}/fd"))

        def connections():
            """The connections the program holds open on its socket (the listener left out)."""
            held = {os.readlink(f"/proc/{pid}/fd/{n}") for n in os.listdir(f"/proc/{pid}/fd")}
            with open("/proc/net/unix") as f:
                ours = [line.split() for line in f.readlines()[1:]]
            return len([1 for fields in ours if fields[-1] == path and f"socket:[{fields[6]}]" in held]) - 1
        cpu_seconds = lambda: sum(int(v) for v in open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[11:13]) \
            / os.sysconf("SC_CLK_TCK")
        before = descriptors()
        resource.setrlimit(resource.RLIMIT_NOFILE, (4096, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
        stop = threading.Event()
        held = []

        def flood():
            # Connect as fast as the program lets us and never say a word.
            while not stop.is_set() and len(held) < 3000:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.settimeout(0.05)
                try:
                    s.connect(path)
                    held.append(s)
                except OSError:
                    s.close()

        flooder = threading.Thread(target=flood)
        flooder.start()
        try:
            time.sleep(1.5)
            # Only a few connections are open at a time, and a launch still gets through.
            self.assertLessEqual(connections(), 8)
            main = app.windows()["main"]
            run("xdotool", "windowminimize", str(main))
            wait_for(lambda: not window_info(main)["viewable"], what="main minimized")
            code, errors = app.launch_again()
            self.assertEqual(code, 0, errors)
            wait_for(lambda: window_info(main)["viewable"], what="main shown again")
            self.assertLessEqual(connections(), 8)
            # Out of descriptors, the program waits rather than spins, and recovers.
            soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (min(before, descriptors()) - 2, hard))
            try:
                used = cpu_seconds()
                time.sleep(2)
                self.assertLess(cpu_seconds() - used, 0.5)
            finally:
                resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
        finally:
            stop.set()
            flooder.join()
        self.assertGreater(len(held), 20)
        for s in held:
            s.close()
        run("xdotool", "windowminimize", str(main))
        wait_for(lambda: not window_info(main)["viewable"], what="main minimized")
        code, errors = app.launch_again()
        self.assertEqual(code, 0, errors)
        wait_for(lambda: window_info(main)["viewable"], what="main shown again")
        wait_for(lambda: connections() == 0, what="the connections closed")
        self.assertTrue(app.alive(), app.error_text())

    def test_a_settings_file_too_deep_or_too_large_is_read_as_empty_and_start_up_goes_on(self):
        # (the settings file's text, the line on standard error)
        cases = [('{"recorder":' + "[" * 60000 + "]" * 60000 + ',"hotkeys":{"region":"F9"}}',
                  "[settings] settings.json nests deeper than 128 levels; it is read as empty\n"),
                 ('{"hotkeys":{"region":"F9"},"pad":"' + "x" * (2 << 20) + '"}',
                  "[settings] settings.json is larger than 1 MiB; it is read as empty\n")]
        for text, line in cases:
            with self.subTest(line=line):
                folder = os.path.join(self.home, "config", "org.vellumin.app")
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, "settings.json"), "w") as f:
                    f.write(text)
                app = self.start()
                try:
                    app.wait_painted()
                    wait_for(lambda: line in app.error_text(), what="the settings line")
                    # The default capture hotkeys, not the file's F9, open the overlay.
                    overlay = app.windows()["overlay"]
                    app.press("F9")
                    time.sleep(0.5)
                    self.assertFalse(window_info(overlay)["viewable"])
                    app.press("ctrl+shift+s")
                    wait_for(lambda: window_info(overlay)["viewable"], what="the overlay")
                    self.assertEqual(app.error_text(), line)
                    self.assertTrue(app.alive())
                finally:
                    app.end()
                    self.instances.remove(app)

    def test_without_a_display_it_ends_with_a_message_and_101(self):
        env = dict(os.environ, DISPLAY=":4093")
        result = subprocess.run([PROGRAM], env=env, capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 101)
        self.assertIn("cannot open the X display", result.stderr)


if __name__ == "__main__":
    PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
