#!/usr/bin/env python3
"""Screenshots through the real program: global hotkey, overlay page, clipboard.

Run by tests/with_desktop.sh with the program's path as the only argument. The
desktop shows a pattern whose every pixel is known, so a copied image can be
compared with the very place of the screen it came from.
"""
import os
import subprocess
import sys
import tempfile
import time
import unittest

import test_shell as shell
from test_shell import Instance, run, wait_for, window_info


def pattern_pixel(x, y):
    return (x % 256, y % 256, ((x // 256) * 32 + (y // 256) * 4) % 256)


def write_pattern(path, width, height):
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(pattern_pixel(x, y))
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        f.write(rows)


def clipboard_targets():
    result = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], capture_output=True,
                            text=True, timeout=10)
    return result.stdout.split() if result.returncode == 0 else []


def clipboard_image(folder):
    """(width, height, rgb bytes) of the clipboard's image/png."""
    png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                         timeout=10, check=True).stdout
    path = os.path.join(folder, "clip.png")
    with open(path, "wb") as f:
        f.write(png)
    self_check = png[:8] == b"\x89PNG\r\n\x1a\n"
    size = run("identify", "-format", "%w %h", path).split()
    rgb = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, timeout=10,
                         check=True).stdout
    return self_check, int(size[0]), int(size[1]), rgb


class CaptureTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="capture-", dir=os.environ.get("TMPDIR"))
        cls.width, cls.height = shell.screen_size()
        pattern = os.path.join(cls.folder, "pattern.ppm")
        write_pattern(pattern, cls.width, cls.height)
        # The pattern becomes the root window's background (display answers 1 even then).
        run("display", "-window", "root", pattern, timeout=60, check=False)
        if shell.Picture({"x": 300, "y": 200, "width": 1, "height": 1}).at(0, 0) != pattern_pixel(300, 200):
            raise AssertionError("the desktop does not show the pattern")

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="app-", dir=self.folder)
        self.app = Instance(self.home)
        self.app.wait_painted()
        # Nothing of the program may stand between the pointer and the pattern.
        # Closing main (rather than minimizing it, which the window manager animates) keeps
        # the program running with its hotkeys.
        main = self.app.windows()["main"]
        shell.X11().close_window(main)
        wait_for(lambda: window_info(main) is None, what="main closed")
        run("xdotool", "mousemove", str(self.width // 2), str(self.height // 2))
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], timeout=10)

    def tearDown(self):
        self.app.end()

    def overlay_shown(self):
        info = window_info(self.app.windows()["overlay"])
        return info if info and info["viewable"] else None

    def wait_clipboard_image(self):
        wait_for(lambda: "image/png" in clipboard_targets(), timeout=15, what="an image on the clipboard")
        return clipboard_image(self.home)

    def assert_pattern(self, rgb, left, top, width, height):
        mismatches = []
        for y in range(0, height, 7):
            for x in range(0, width, 5):
                i = (y * width + x) * 3
                if tuple(rgb[i:i + 3]) != pattern_pixel(left + x, top + y):
                    mismatches.append((x, y, tuple(rgb[i:i + 3])))
        self.assertEqual(mismatches[:5], [], f"{len(mismatches)} pixels differ from the screen they came from")

    def test_region_hotkey_drag_and_copy_put_that_part_of_the_screen_on_the_clipboard(self):
        self.app.press("ctrl+shift+s")
        info = wait_for(self.overlay_shown, what="the overlay on screen")
        self.assertEqual((info["x"], info["y"], info["width"], info["height"]), (0, 0, self.width, self.height))
        # The frozen screenshot is shown dimmed once it has arrived.
        wait_for(lambda: shell.Picture(info).at(10, 10) != pattern_pixel(10, 10), timeout=15,
                 what="the dimmed screenshot")
        left, top, right, bottom = 300, 200, 700, 500
        run("xdotool", "mousemove", str(left), str(top), "mousedown", "1")
        for step in range(1, 11):
            run("xdotool", "mousemove", str(left + (right - left) * step // 10),
                str(top + (bottom - top) * step // 10))
        run("xdotool", "mouseup", "1")
        time.sleep(0.5)
        self.app.press("ctrl+c")
        is_png, width, height, rgb = self.wait_clipboard_image()
        self.assertTrue(is_png)
        self.assertEqual((width, height), (right - left, bottom - top))
        self.assert_pattern(rgb, left, top, width, height)
        wait_for(lambda: not self.overlay_shown(), what="the overlay hidden after the copy")

    def test_full_screen_hotkey_copies_the_whole_monitor(self):
        self.app.press("ctrl+shift+f")
        is_png, width, height, rgb = self.wait_clipboard_image()
        self.assertTrue(is_png)
        self.assertEqual((width, height), (self.width, self.height))
        self.assert_pattern(rgb, 0, 0, width, height)
        wait_for(lambda: not self.overlay_shown(), what="the overlay hidden after the copy")

    def test_escape_ends_a_region_capture_without_touching_the_clipboard(self):
        self.app.press("ctrl+shift+s")
        info = wait_for(self.overlay_shown, what="the overlay on screen")
        wait_for(lambda: shell.Picture(info).at(10, 10) != pattern_pixel(10, 10), timeout=15,
                 what="the dimmed screenshot")
        self.app.press("Escape")
        wait_for(lambda: not self.overlay_shown(), what="the overlay hidden")
        self.assertNotIn("image/png", clipboard_targets())
        self.assertTrue(self.app.alive())


if __name__ == "__main__":
    shell.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
