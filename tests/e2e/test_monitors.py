#!/usr/bin/env python3
"""Monitor layouts, scaled screens and the overlay's hold of the keyboard,
through the real program.

Run by tests/with_desktop.sh on a wide screen (VELLUMIN_SCREEN=3840x1200x24)
with the program's path as the only argument. Each test names the layout it
sets: the whole screen as one monitor, or the screen split in two with
`xrandr --setmonitor` as people split an ultrawide, the right monitor lower
and less high than the left. The desktop shows the known pattern, with a
patch of single-pixel checks that a copy at half the resolution cannot show.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from desktop import close_to, dimmed, pattern_pixel
from harness import Instance, Picture, run, wait_for, window_info
from test_capture import ScrollWindow, clipboard_image, clipboard_targets, content_pixel, drag, png_pixels

# The split: A keeps the screen's output, B owns none (the toolkit's own
# monitor list leaves B out).
A = (0, 0, 1920, 1200)
B = (1920, 60, 1920, 1080)
CHECKS = (1000, 600, 256, 256)  # the patch of single-pixel checks


def desktop_pixel(x, y):
    cx, cy, cw, ch = CHECKS
    if cx <= x < cx + cw and cy <= y < cy + ch:
        return (255, 255, 255) if (x + y) % 2 else (0, 0, 0)
    return pattern_pixel(x, y)


def set_desktop(folder, width, height):
    """The pattern with its patch as the desktop's picture (desktop.py's, with the patch)."""
    path = os.path.join(folder, "desktop.ppm")
    red = bytes(range(256)) * (width // 256 + 1)
    blue = {band: bytes(((x // 256) * 32 + band * 4) % 256 for x in range(width)) for band in range(height // 256 + 1)}
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        for y in range(height):
            row = bytearray(width * 3)
            row[0::3] = red[:width]
            row[1::3] = bytes([y % 256]) * width
            row[2::3] = blue[y // 256]
            cx, cy, cw, ch = CHECKS
            if cy <= y < cy + ch:
                row[cx * 3:(cx + cw) * 3] = b"".join(bytes(desktop_pixel(x, y)) for x in range(cx, cx + cw))
            f.write(row)
    run(os.environ["VELLUMIN_SCREEN_PROBE"], "--root-picture", path, timeout=60)
    wait_for(lambda: Picture({"x": 1001, "y": 600, "width": 1, "height": 1}).at(0, 0) == (255, 255, 255),
             timeout=20, what="the desktop showing its picture")


def pixel(x, y):
    return Picture({"x": x, "y": y, "width": 1, "height": 1}).at(0, 0)


def output_name():
    return next(line.split()[0] for line in run("xrandr", "-q").splitlines() if " connected" in line)


class Split:
    """The screen split into monitors A and B for as long as it lives."""

    def __init__(self):
        (ax, ay, aw, ah), (bx, by, bw, bh) = A, B
        run("xrandr", "--setmonitor", "A", f"{aw}/508x{ah}/318+{ax}+{ay}", output_name())
        run("xrandr", "--setmonitor", "B", f"{bw}/508x{bh}/286+{bx}+{by}", "none")
        wait_for(lambda: run("xrandr", "--listmonitors").startswith("Monitors: 2"), what="the split")

    def close(self):
        run("xrandr", "--delmonitor", "A", check=False)
        run("xrandr", "--delmonitor", "B", check=False)


def rect(info):
    return (info["x"], info["y"], info["width"], info["height"])


def children_named(pid, name):
    return [p for p in harness.descendants(pid) if p != pid and harness.process_name(p) == name]


class MonitorsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="monitors-", dir=os.environ.get("TMPDIR"))
        cls.width, cls.height = harness.screen_size()
        assert (cls.width, cls.height) == (3840, 1200), "these tests need VELLUMIN_SCREEN=3840x1200x24"
        set_desktop(cls.folder, cls.width, cls.height)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="app-", dir=self.folder)
        self.cleanups = []
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], timeout=10)

    def tearDown(self):
        for cleanup in reversed(self.cleanups):
            cleanup()

    def start(self, env=None, close_main=True):
        app = Instance(self.home, env=env)
        self.cleanups.append(app.end)
        info = app.wait_painted()
        if close_main:
            # Nothing of the program stays between the pointer and the desktop;
            # the program keeps running with its hotkeys.
            main = app.windows()["main"]
            harness.X11().close_window(main)
            wait_for(lambda: not (window_info(main) or {}).get("viewable"), what="main closed")
        return app, info

    def split(self):
        layout = Split()
        self.cleanups.append(layout.close)

    def overlay_shown(self, app):
        info = window_info(app.windows()["overlay"])
        return info if info and info["viewable"] else None

    def wait_frozen(self, app, where):
        """The overlay over monitor `where` with that monitor's screenshot, dimmed once."""
        info = wait_for(lambda: (lambda i: i if i and rect(i) == where else None)(self.overlay_shown(app)),
                        timeout=15, what=f"the overlay over {where}")
        x, y = where[0] + 10, where[1] + 10
        wait_for(lambda: close_to(pixel(x, y), dimmed(desktop_pixel(x, y))), timeout=15,
                 what="the monitor's own screenshot, dimmed once")
        return info

    def copy_region(self, app, left, top, right, bottom, seen=None):
        """Drags a region and copies it: the clipboard's image must be the desktop there, or
        what `seen` (a Picture of the region before the capture) showed."""
        # The editor's action bar comes below the selection's left edge, where
        # nothing else is drawn: Ctrl+C copies once it is there.
        bar = {"x": left, "y": bottom + 20, "width": 60, "height": 20}
        before = Picture(bar).rgb
        drag(left, top, right, bottom)
        wait_for(lambda: Picture(bar).rgb != before, timeout=15, what="the editor on screen")
        time.sleep(0.3)
        app.press("ctrl+c")
        wait_for(lambda: "image/png" in clipboard_targets(), timeout=15, what="an image on the clipboard")
        is_png, width, height, rgb = clipboard_image(self.home)
        self.assertTrue(is_png)
        self.assertEqual((width, height), (right - left, bottom - top))
        if seen:
            self.assertEqual(rgb, seen.rgb, "the copy is not what the screen showed")
        else:
            self.assert_desktop(rgb, left, top, width, height)
        wait_for(lambda: not self.overlay_shown(app), what="the overlay hidden after the copy")
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], timeout=10)

    def assert_desktop(self, rgb, left, top, width, height, step=(5, 7)):
        wrong = [(x, y) for y in range(0, height, step[1]) for x in range(0, width, step[0])
                 if tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]) != desktop_pixel(left + x, top + y)]
        self.assertEqual(wrong[:5], [], f"{len(wrong)} pixels differ from the desktop they came from")

    def test_split_A_1920x1200_B_1920x1080_at_1920_60_scale_1_overlay_region_and_timed_on_each_monitor(self):
        self.split()
        app, _ = self.start()
        # On B: the overlay covers B and shows B's own pixels; a region is copied from there.
        run("xdotool", "mousemove", "2500", "600")
        app.press("ctrl+shift+s")
        self.wait_frozen(app, B)
        self.copy_region(app, 2200, 300, 2600, 700)
        # Then on A: A's pixels, dimmed once, not a picture of B.
        run("xdotool", "mousemove", "500", "500")
        app.press("ctrl+shift+s")
        self.wait_frozen(app, A)
        for x, y in [(1900, 1190), (1010, 610), (1011, 610)]:
            self.assertTrue(close_to(pixel(x, y), dimmed(desktop_pixel(x, y))), (x, y, pixel(x, y)))
        app.press("Escape")
        wait_for(lambda: not self.overlay_shown(app), what="the overlay hidden")
        # A timed capture on B counts down there and takes B.
        run("xdotool", "mousemove", "3000", "800")
        app.press("ctrl+shift+t")
        self.wait_frozen(app, B)
        self.copy_region(app, 3300, 700, 3700, 950)

    def test_split_A_1920x1200_B_1920x1080_at_1920_60_scale_1_recorder_opened_on_B_records_B(self):
        self.split()
        app, main = self.start(close_main=False)
        # The main panel on B: the recorder opens from there over B.
        window = app.windows()["main"]
        run("xdotool", "windowmove", str(window), "2400", "300")
        main = wait_for(lambda: (lambda i: i if i["x"] >= 2400 else None)(window_info(window)), what="main on B")
        app.wait_painted()
        app.click_in(main, app.panel_targets(main)["record"])
        recorder = app.windows()["recorder"]
        info = wait_for(lambda: (lambda i: i if i and i["viewable"] and rect(i) == B else None)(window_info(recorder)),
                        timeout=15, what="the recorder over B")
        # In the control bar, centred below the frame (80 % of the window, centred),
        # whose inside shows the live desktop and its red.
        below = info["y"] + info["height"] * 9 // 10 + 4
        bar = {"x": info["x"] + info["width"] // 2 - 300, "y": below, "width": 600,
               "height": info["y"] + info["height"] - below}
        # The page lays itself out again once the window has B's size: the button where it stays.
        def button():
            first = Picture(bar).box(harness.is_red)
            time.sleep(0.3)
            return first if first and first[3] - first[1] < 40 and Picture(bar).box(harness.is_red) == first else None
        start = wait_for(button, timeout=15, what="the recorder's start button")
        # The frame is 80 % of B, centred: so is the region recorded, in B's pixels.
        app.click_in(bar, harness.centre(start))
        def recording():
            for pid in children_named(app.process.pid, "ffmpeg"):
                try:
                    with open(f"/proc/{pid}/cmdline") as f:
                        args = f.read().split("\0")
                except OSError:
                    continue
                if "x11grab" in args:
                    return pid, args
            return None
        encoder, args = wait_for(recording, timeout=15, what="the encoder recording the screen")
        self.cleanups.append(lambda: subprocess.run(["kill", "-9", str(encoder)], capture_output=True))
        self.assertEqual(args[args.index("-video_size") + 1], "1536x864")
        grab = args[args.index("x11grab"):]
        self.assertTrue(grab[grab.index("-i") + 1].endswith("+2112,168"), grab)

    def test_one_monitor_3840x1200_scale_2_countdown_bubble_centred_and_the_frozen_screen_at_full_resolution(self):
        app, _ = self.start(env={"GDK_SCALE": "2"})
        run("xdotool", "mousemove", "1920", "900")
        app.press("ctrl+shift+t")
        bubble_colour = (0x26, 0x26, 0x26)
        band = {"x": 1500, "y": 0, "width": 840, "height": 300}

        def bubble():
            picture = Picture(band)
            box = picture.box(lambda c: close_to(c, bubble_colour, 3))
            return (picture, box) if box and box[2] - box[0] > 120 else None
        # The overlay first: a busy machine may take seconds to show it, and the
        # three seconds of the countdown begin there.
        wait_for(lambda: self.overlay_shown(app), timeout=20, what="the overlay on screen")
        # All from one picture: the countdown goes on meanwhile.
        picture, box = wait_for(bubble, timeout=10, interval=0.01, what="the countdown bubble")
        left, right = box[0] + band["x"], box[2] + band["x"]
        self.assertLessEqual(abs((left + right) / 2 - 1920), 6, box)
        self.assertGreater(box[3] - box[1], 120, box)
        number = [x for y in range(box[1], box[3]) for x in range(box[0], box[2]) if min(picture.at(x, y)) > 200]
        self.assertTrue(number, "the bubble shows no number")
        self.assertLessEqual(abs((min(number) + max(number)) / 2 - (box[0] + box[2]) / 2), 10, (box, number))
        # Around the bubble the live screen shows.
        for x, y in [(0, 0), (band["width"] - 1, band["height"] - 1), (box[0] - 10, box[1] + 10)]:
            self.assertEqual(picture.at(x, y), desktop_pixel(band["x"] + x, band["y"] + y), (x, y))
        # The screenshot under the overlay, pixel for pixel: checks one pixel wide stay so.
        self.wait_frozen(app, (0, 0, 3840, 1200))
        cx, cy, cw, ch = CHECKS
        shown = Picture({"x": cx, "y": cy, "width": cw, "height": ch})
        wrong = [(x, y) for y in range(ch) for x in range(cw)
                 if not close_to(shown.at(x, y), dimmed(desktop_pixel(cx + x, cy + y)))]
        self.assertEqual(wrong[:5], [], f"{len(wrong)} of {cw * ch} pixels of the checks differ")
        self.copy_region(app, 1100, 700, 1500, 1000)

    def test_one_monitor_3840x1200_scale_2_scrolling_capture_takes_frames_and_saves_them(self):
        window = ScrollWindow()
        self.cleanups.append(lambda: (window.process.terminate(), window.process.wait(timeout=10)))
        cx, cy = window.content
        app, _ = self.start(env={"GDK_SCALE": "2"})
        app.press("ctrl+shift+r")
        self.wait_frozen(app, (0, 0, 3840, 1200))
        # Even physical edges: whole logical pixels at scale 2.
        left, top, right, bottom = (v - v % 2 for v in (cx + 50, cy + 100, cx + 450, cy + 500))
        drag(left, top, right, bottom)
        band = {"x": 1200, "y": 0, "width": 1440, "height": 300}

        def toolbar():
            box = Picture(band).box(lambda c: close_to(c, (0x00, 0x7A, 0xFF), 10))
            return (box[0] + band["x"], box[1], box[2] + band["x"], box[3]) if box else None
        bar = wait_for(toolbar, what="the scroll toolbar")
        # Not busy: "Capture next" rather than the narrow "…".
        ready = lambda: (lambda box: box if box and box[2] - box[0] > 0.8 * (bar[2] - bar[0]) else None)(toolbar())
        capture_next = ((bar[0] + bar[2]) // 2, (bar[1] + bar[3]) // 2)
        inside = ((left + right) // 2, (top + bottom) // 2)
        scrolled = 0
        for frame in range(2):
            before = scrolled
            scrolled = window.scroll_at(inside, before)
            self.assertGreater(scrolled, before, "the wheel over the selection did not reach the window below")
            # The hole is the selection itself: the live window shows at its very place.
            wait_for(lambda: pixel(*inside) == content_pixel(inside[0] - cx, inside[1] - cy + scrolled),
                     what="the scrolled content inside the selection")
            for x, y in [(left + 2, top + 2), (right - 3, bottom - 3)]:
                self.assertEqual(pixel(x, y), content_pixel(x - cx, y - cy + scrolled), (x, y))
            # Clicked and left at once: a tooltip of the busy button would cover the toolbar.
            run("xdotool", "mousemove", *map(str, capture_next), "click", "1", "mousemove", "3000", "1000")
            wait_for(lambda: not self.overlay_shown(app), timeout=10, what="the overlay hidden for the frame")
            wait_for(lambda: self.overlay_shown(app), timeout=15, what="the overlay back after the frame")
            done = wait_for(ready, timeout=15, what="the toolbar ready again")
        run("xdotool", "mousemove", str(done[2] + 100), str((done[1] + done[3]) // 2), "click", "1")
        path = os.path.join(self.home, "scrolled.png")
        harness.save_in_dialog(path)
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout=15, what="the saved file")
        time.sleep(0.3)
        width, height, rgb = png_pixels(path)
        self.assertEqual((width, height), (right - left, bottom - top + scrolled))
        wrong = [(x, y) for y in range(0, height, 3) for x in range(0, width, 7)
                 if tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]) != content_pixel(left - cx + x, top - cy + y)]
        self.assertEqual(wrong[:5], [], f"{len(wrong)} pixels differ from the window's true rows")

    def test_one_monitor_3840x1200_scale_1_openbox_keys_stay_with_the_overlay_over_an_unfocused_tk_window(self):
        log = os.path.join(self.home, "keys.txt")
        script = os.path.join(self.home, "keys.tcl")
        with open(script, "w") as f:
            f.write('wm title . [lindex $argv 0]\n'
                    'wm geometry . 500x400+[lindex $argv 1]+100\n'
                    'bind all <KeyPress> {set f [open %s a]; puts $f "[wm title .] %%K"; close $f}\n' % log)
        for title, x in [("tk focused", 100), ("tk under pointer", 800)]:
            process = subprocess.Popen(["wish", script, title, str(x)])
            self.cleanups.append(lambda p=process: (p.terminate(), p.wait(timeout=10)))
            run("xdotool", "search", "--sync", "--name", f"^{title}$", timeout=20)
        app, _ = self.start()
        focused = int(run("xdotool", "search", "--name", "^tk focused$").split()[0])
        run("xdotool", "mousemove", "300", "300", "click", "1")
        wait_for(lambda: run("xdotool", "getactivewindow", check=False).strip() == str(focused),
                 what="the first Tk window focused")
        def keys():
            if not os.path.exists(log):
                return []
            with open(log) as f:
                return f.read().split("\n")
        app.press("a")
        wait_for(lambda: "tk focused a" in keys(), what="the focused window taking keys")
        # The pointer rests on the other, unfocused, window while the overlay is up.
        run("xdotool", "mousemove", "1000", "300")
        time.sleep(0.3)
        seen = Picture({"x": 850, "y": 150, "width": 400, "height": 300})
        app.press("ctrl+shift+s")
        self.wait_frozen(app, (0, 0, 3840, 1200))
        time.sleep(1.0)
        self.copy_region(app, 850, 150, 1250, 450, seen)
        # A hotkey still works while the overlay holds the keyboard.
        app.press("ctrl+shift+s")
        self.wait_frozen(app, (0, 0, 3840, 1200))
        time.sleep(1.0)
        app.press("ctrl+shift+f")
        wait_for(lambda: "image/png" in clipboard_targets(), timeout=15, what="the full screen on the clipboard")
        self.assertEqual(clipboard_image(self.home)[1:3], (3840, 1200))
        wait_for(lambda: not self.overlay_shown(app), what="the overlay hidden after the full-screen copy")
        # The modifiers of the hotkeys go where the focus is, as before any grab.
        modifier = lambda line: line.endswith(("_L", "_R"))
        self.assertEqual([line for line in keys() if line and line != "tk focused a" and not modifier(line)], [],
                         "keys meant for the overlay reached another window")
        # Hidden, it holds nothing: the keyboard goes where the focus is.
        run("xdotool", "mousemove", "300", "300", "click", "1")
        app.press("b")
        wait_for(lambda: "tk focused b" in keys(), what="the keyboard given back")


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
