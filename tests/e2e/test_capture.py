#!/usr/bin/env python3
"""Screenshots through the real program: global hotkeys, the overlay page,
the clipboard and the save dialog.

Run by tests/with_desktop.sh with the program's path as the only argument;
VELLUMIN_COMPOSITOR=1 runs it under a compositing manager. The desktop shows a
pattern whose every pixel is known, so a copied image can be compared with the
very place of the screen it came from, and the screen probe watches what a
person would see while a capture begins.
"""
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness
from desktop import KnownDesktop, Probe, close_to, dimmed, live_or_frozen, pattern_pixel, shows_window
from harness import Instance, run, wait_for, window_info

# Points of the pattern that no control of the overlay covers.
PLAIN_POINTS = [(10, 10), (301, 203), (1500, 900)]


def clipboard_targets():
    result = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], capture_output=True,
                            text=True, timeout=10)
    return result.stdout.split() if result.returncode == 0 else []


def png_pixels(path):
    """(width, height, rgb bytes) of a PNG file."""
    size = run("identify", "-format", "%w %h", path).split()
    rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, timeout=10,
                         check=True).stdout
    return int(size[0]), int(size[1]), rgb


def clipboard_image(folder):
    """(is a PNG, width, height, rgb bytes) of the clipboard's image/png."""
    png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                         timeout=10, check=True).stdout
    path = os.path.join(folder, "clip.png")
    with open(path, "wb") as f:
        f.write(png)
    return (png[:8] == b"\x89PNG\r\n\x1a\n",) + png_pixels(path)


def content_pixel(x, y):
    """The scroll window's picture (tests/e2e/scroll_window.c)."""
    return (y & 0xFF, ((y >> 8) * 20 + (x // 40 % 2) * 100) & 0xFF, ((y * 2654435761) & 0xFFFFFFFF) >> 24)


class ScrollWindow:
    """The scroll window: where its content shows on the screen and how far it is scrolled."""

    def __init__(self):
        self.process = subprocess.Popen([os.environ["VELLUMIN_SCROLL_WINDOW"]], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line.split()) for line in self.process.stdout],
                         daemon=True).start()
        self.content = None
        self.scrolled = 0
        wait_for(lambda: self.settled() is not None and self.content, timeout=20, what="the scroll window on screen")

    def scroll_at(self, point, before):
        """Turns the wheel over `point` until the window says it scrolled past `before`
        (until the overlay is shaped, just after its toolbar shows, the wheel reaches the overlay)."""
        for attempt in range(5):
            run("xdotool", "mousemove", *map(str, point), "click", "--delay", "150", "--repeat", "2", "5")
            scrolled = self.settled()
            if scrolled > before:
                return scrolled
        return self.scrolled

    def settled(self, quiet=0.5):
        """The scroll position once the window has said nothing new for `quiet` seconds."""
        while True:
            try:
                said = self.lines.get(timeout=quiet)
            except queue.Empty:
                return self.scrolled
            if said[0] == "content":
                self.content = (int(said[1]), int(said[2]))
            elif said[0] == "scrolled":
                self.scrolled = int(said[1])


def drag(left, top, right, bottom):
    run("xdotool", "mousemove", str(left), str(top), "mousedown", "1")
    for step in range(1, 11):
        run("xdotool", "mousemove", str(left + (right - left) * step // 10), str(top + (bottom - top) * step // 10))
    run("xdotool", "mouseup", "1")


class CaptureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="capture-", dir=os.environ.get("TMPDIR"))
        cls.width, cls.height = harness.screen_size()
        cls.desktop = KnownDesktop(cls.folder, cls.width, cls.height)

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="app-", dir=self.folder)
        self.helpers = []
        self.app = Instance(self.home)
        self.app.wait_painted()
        # Nothing of the program may stand between the pointer and the pattern.
        # Closing main (rather than minimizing it, which the window manager animates) keeps
        # the program running with its hotkeys.
        main = self.app.windows()["main"]
        at = window_info(main)
        harness.X11().close_window(main)
        wait_for(lambda: not (window_info(main) or {}).get("viewable"), what="main closed")
        # With its shadow and frame, and gone from the screen too.
        self.desktop.wait_shown(at["x"] - 64, at["y"] - 64, at["x"] + at["width"] + 64, at["y"] + at["height"] + 64)
        run("xdotool", "mousemove", str(self.width // 2), str(self.height // 2))
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], timeout=10)

    def tearDown(self):
        self.app.end()
        for helper in self.helpers:
            helper.terminate()
            helper.wait(timeout=10)
            if helper.stdout:
                helper.stdout.close()

    def overlay_shown(self):
        info = window_info(self.app.windows()["overlay"])
        return info if info and info["viewable"] else None

    def wait_frozen(self):
        """The overlay on screen with the frozen screenshot, dimmed."""
        info = wait_for(self.overlay_shown, what="the overlay on screen")
        wait_for(lambda: close_to(harness.Picture(info).at(10, 10), dimmed(pattern_pixel(10, 10))), timeout=15,
                 what="the dimmed screenshot")
        return info

    def wait_clipboard_image(self):
        wait_for(lambda: "image/png" in clipboard_targets(), timeout=15, what="an image on the clipboard")
        return clipboard_image(self.home)

    def scroll_toolbar(self):
        """The box of the scroll toolbar's primary button, "Capture next"; "Done & Save" is right of it."""
        return harness.Picture({"x": 0, "y": 0, "width": self.width, "height": 120}).box(
            lambda c: close_to(c, (0x00, 0x7A, 0xFF), 10))

    def save_through_dialog(self, name):
        path = os.path.join(self.home, name)
        harness.save_in_dialog(path)
        wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout=15, what="the saved file")
        time.sleep(0.3)
        return path

    def assert_pattern(self, rgb, left, top, width, height):
        mismatches = []
        for y in range(0, height, 7):
            for x in range(0, width, 5):
                i = (y * width + x) * 3
                if tuple(rgb[i:i + 3]) != pattern_pixel(left + x, top + y):
                    mismatches.append((x, y, tuple(rgb[i:i + 3])))
        self.assertEqual(mismatches[:5], [], f"{len(mismatches)} pixels differ from the screen they came from")

    def assert_only_screen_seen(self, probe):
        """From the key press on, the screen showed the desktop or its frozen copy, nothing else."""
        self.assertEqual(probe.strays(live_or_frozen)[:5], [])
        self.assertIsNotNone(probe.first(lambda c: close_to(c[0], dimmed(pattern_pixel(*PLAIN_POINTS[0])))),
                             "the frozen screen never showed")

    def test_region_hotkey_drag_and_copy_put_that_part_of_the_screen_on_the_clipboard(self):
        probe = Probe(PLAIN_POINTS, key="ctrl+shift+s", ms=2500)
        self.assert_only_screen_seen(probe)
        info = self.wait_frozen()
        self.assertEqual((info["x"], info["y"], info["width"], info["height"]), (0, 0, self.width, self.height))
        left, top, right, bottom = 300, 200, 700, 500
        drag(left, top, right, bottom)
        time.sleep(0.5)
        self.app.press("ctrl+c")
        is_png, width, height, rgb = self.wait_clipboard_image()
        self.assertTrue(is_png)
        self.assertEqual((width, height), (right - left, bottom - top))
        self.assert_pattern(rgb, left, top, width, height)
        wait_for(lambda: not self.overlay_shown(), what="the overlay hidden after the copy")

    def test_a_capture_never_shows_the_one_before(self):
        self.app.press("ctrl+shift+s")
        self.wait_frozen()
        drag(300, 200, 700, 500)
        # The editor: the frame's left edge, the palette right of it, the action bar below.
        marks = [(300, 350), (730, 230), (330, 530)]
        wait_for(lambda: not close_to(harness.Picture({"x": 330, "y": 530, "width": 1, "height": 1}).at(0, 0),
                                      dimmed(pattern_pixel(330, 530))), what="the editor on screen")
        self.app.press("Escape")
        wait_for(lambda: not self.overlay_shown(), what="the overlay hidden")
        self.assert_only_screen_seen(Probe(PLAIN_POINTS[:1] + marks, key="ctrl+shift+s", ms=2500))

    def test_full_screen_hotkey_copies_the_whole_monitor(self):
        probe = Probe(PLAIN_POINTS, key="ctrl+shift+f", ms=2000)
        self.assertEqual(probe.strays(live_or_frozen)[:5], [])
        is_png, width, height, rgb = self.wait_clipboard_image()
        self.assertTrue(is_png)
        self.assertEqual((width, height), (self.width, self.height))
        self.assert_pattern(rgb, 0, 0, width, height)
        wait_for(lambda: not self.overlay_shown(), what="the overlay hidden after the copy")

    def test_a_timed_capture_counts_down_over_the_live_screen_and_leaves_itself_out(self):
        # Around the bubble at the top, the screen stays live through the countdown.
        around = [(10, 10), (960, 600), (1500, 900)]
        probe = Probe(around, key="ctrl+shift+t", ms=2800)
        self.assertEqual(probe.strays(lambda p, c: close_to(c, pattern_pixel(*p)))[:5], [])
        self.wait_frozen()
        # A region over where the bubble was: the screenshot holds none of it.
        left, top, right, bottom = 800, 0, 1120, 160
        drag(left, top, right, bottom)
        time.sleep(0.5)
        self.app.press("ctrl+c")
        _, width, height, rgb = self.wait_clipboard_image()
        self.assertEqual((width, height), (right - left, bottom - top))
        self.assert_pattern(rgb, left, top, width, height)

    def test_the_first_frame_of_a_scrolling_capture_is_saved(self):
        self.app.press("ctrl+shift+r")
        self.wait_frozen()
        left, top, right, bottom = 400, 300, 800, 620
        drag(left, top, right, bottom)
        bar = wait_for(self.scroll_toolbar, what="the scroll toolbar")
        run("xdotool", "mousemove", str(bar[2] + 50), str((bar[1] + bar[3]) // 2), "click", "1")
        width, height, rgb = png_pixels(self.save_through_dialog("scrolled.png"))
        self.assertEqual((width, height), (right - left, bottom - top))
        self.assert_pattern(rgb, left, top, width, height)
        wait_for(lambda: not self.overlay_shown(), what="the overlay hidden after the save")

    def test_a_scrolling_capture_scrolls_the_window_through_the_selection_and_saves_its_true_rows(self):
        window = ScrollWindow()
        self.helpers.append(window.process)
        cx, cy = window.content
        self.app.press("ctrl+shift+r")
        self.wait_frozen()
        # Each frame scrolls by less than the selection's height minus the
        # matcher's band of 160 rows.
        left, top, right, bottom = cx + 50, cy + 100, cx + 450, cy + 500
        drag(left, top, right, bottom)
        bar = wait_for(self.scroll_toolbar, what="the scroll toolbar")
        capture_next = ((bar[0] + bar[2]) // 2, (bar[1] + bar[3]) // 2)
        inside = ((left + right) // 2, (top + bottom) // 2)
        outside = (10, 10)
        screen = lambda p: harness.Picture({"x": p[0], "y": p[1], "width": 1, "height": 1}).at(0, 0)
        # "Capture next" as wide as at first: not busy. The counter's text
        # before it grows.
        size = lambda box: (box[2] - box[0], box[3] - box[1])
        ready = lambda: (lambda box: box if box and size(box) == size(bar) else None)(self.scroll_toolbar())
        scrolled = 0
        for frame in range(2):
            before = scrolled
            scrolled = window.scroll_at(inside, before)
            self.assertEqual(window.content, (cx, cy))
            self.assertGreater(scrolled, before, "the wheel over the selection did not reach the window below")
            # The live window shows through the selection; the frozen screen stays around it.
            wait_for(lambda: shows_window(screen(inside), content_pixel(inside[0] - cx, inside[1] - cy + scrolled),
                                          pattern_pixel(*inside)),
                     what="the scrolled content inside the selection")
            self.assertTrue(close_to(screen(outside), dimmed(pattern_pixel(*outside), 0.45 + 0.55 * 0.35)) or
                            close_to(screen(outside), dimmed(pattern_pixel(*outside), 0.45)),
                            f"outside the selection: {screen(outside)}")
            # The frame is taken with the overlay hidden: the live screen shows around the selection.
            probe = Probe([outside], run_command="xdotool mousemove %d %d click 1" % capture_next, ms=15000,
                          until=(outside, pattern_pixel(*outside)))
            self.assertIsNotNone(probe.done, "the overlay never hid to take the frame")
            wait_for(self.overlay_shown, timeout=15, what="the overlay back after the frame")
            done = wait_for(ready, timeout=15, what="the toolbar ready again")
        run("xdotool", "mousemove", str(done[2] + 50), str((done[1] + done[3]) // 2), "click", "1")
        width, height, rgb = png_pixels(self.save_through_dialog("scrolled.png"))
        self.assertEqual((width, height), (right - left, bottom - top + scrolled))
        mismatches = [(x, y) for y in range(0, height, 3) for x in range(0, width, 7)
                      if tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]) !=
                      content_pixel(left - cx + x, top - cy + y)]
        self.assertEqual(mismatches[:5], [], f"{len(mismatches)} pixels differ from the window's true rows")

    def test_a_window_that_changes_when_it_loses_the_focus_is_captured_as_it_was(self):
        self.helpers.append(subprocess.Popen([os.environ["VELLUMIN_FOCUS_WINDOW"]]))
        window = run("xdotool", "search", "--sync", "--name", "^focus probe$", timeout=20).split()[0]
        at = window_info(int(window))
        run("xdotool", "mousemove", str(at["x"] + 150), str(at["y"] + 100), "click", "1")
        green, yellow = (0, 0x80, 0), (0xFF, 0xFF, 0)
        tip = (at["x"] + 60, at["y"] + 230)
        middle = (at["x"] + 150, at["y"] + 100)

        def focused():
            pixel = lambda p: harness.Picture({"x": p[0], "y": p[1], "width": 1, "height": 1}).at(0, 0)
            return pixel(middle) == green and pixel(tip) == yellow
        # Settled: the window manager may take the focus away a moment after the click.
        wait_for(lambda: focused() and (time.sleep(0.5) or focused()), what="the focused window and its tooltip")
        # Typed as a person types the chord, the modifiers a moment before the
        # letter: the screen is read while they are held. xdotool sends all
        # three at once, and on a busy machine the letter then comes while the
        # screen is still being read, after what the press has the window draw.
        run("xdotool", "keydown", "ctrl+shift")
        time.sleep(0.3)
        run("xdotool", "key", "f")
        run("xdotool", "keyup", "ctrl+shift")
        _, width, height, rgb = self.wait_clipboard_image()

        def at_point(x, y):
            i = (y * width + x) * 3
            return tuple(rgb[i:i + 3])
        self.assertEqual(at_point(*middle), green)
        self.assertEqual(at_point(*tip), yellow)

    def read_only_folder(self):
        """A folder on a read-only file system: root may write anywhere else."""
        folder = tempfile.mkdtemp(prefix="read-only-", dir=self.home)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", folder], capture_output=True,
                                 text=True, timeout=10)
        if mounted.returncode != 0:
            self.skipTest("cannot mount a read-only file system here: " + mounted.stderr.strip())
        self.addCleanup(lambda: subprocess.run(["umount", folder], timeout=10))
        return folder

    def test_a_save_that_cannot_be_written_says_why_and_keeps_the_editor_with_the_picture(self):
        folder = self.read_only_folder()
        self.app.press("ctrl+shift+s")
        self.wait_frozen()
        left, top, right, bottom = 300, 200, 700, 500
        drag(left, top, right, bottom)
        time.sleep(0.5)
        self.app.press("ctrl+s")
        harness.save_in_dialog(os.path.join(folder, "shot.png"))
        # Back with the editor, and the reason below its action bar (the notice's pale red).
        wait_for(self.overlay_shown, timeout=15, what="the overlay back after the failed save")
        notice = lambda: harness.Picture({"x": left, "y": bottom, "width": 500, "height": 160}).box(
            lambda c: close_to(c, (0xFF, 0xF1, 0xF0), 2))
        wait_for(notice, timeout=15, what="the reason beside the editor")
        self.assertEqual(os.listdir(folder), [])
        # The picture is still there to copy.
        self.app.press("ctrl+c")
        is_png, width, height, rgb = self.wait_clipboard_image()
        self.assertEqual((width, height), (right - left, bottom - top))
        self.assert_pattern(rgb, left, top, width, height)
        wait_for(lambda: not self.overlay_shown(), what="the overlay hidden after the copy")

    def test_one_escape_ends_each_capture(self):
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                self.app.press("ctrl+shift+s")
                self.wait_frozen()
                self.app.press("Escape")
                wait_for(lambda: not self.overlay_shown(), timeout=5, what="the overlay hidden by one Escape")
        self.assertNotIn("image/png", clipboard_targets())
        self.assertTrue(self.app.alive())


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
