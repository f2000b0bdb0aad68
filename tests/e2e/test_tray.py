#!/usr/bin/env python3
"""The tray icon through the real program, beside the trays a desktop may
have: an XEmbed tray (trayer), a StatusNotifier watcher that no host joined
(tests/e2e/sni_watcher.py), one with a host, or none at all.

Run by tests/with_desktop.sh with the program's path as the only argument.
"""
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import harness
from harness import Instance, run, wait_for, window_info

NO_TRAY = harness.NO_TRAY_LINE
TRAY_AGAIN = "[tray] a system tray shows the icon now\n"
WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni_watcher.py")


class Watcher:
    """The StatusNotifier watcher, with the items that registered with it."""

    def __init__(self, host):
        # Debian's Python, whose GObject bindings it needs.
        self.process = subprocess.Popen(["/usr/bin/python3", WATCHER] + (["--host"] if host else []),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line.strip()) for line in self.process.stdout],
                         daemon=True).start()
        self.said = []
        wait_for(lambda: "ready" in self.heard(), timeout=15, what="the watcher on the bus")

    def heard(self):
        while not self.lines.empty():
            self.said.append(self.lines.get())
        return self.said

    def items(self):
        return [line.split()[1] for line in self.heard() if line.startswith("item ")]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def parent(window):
    text = run("xwininfo", "-tree", "-id", str(window))
    return int(re.search(r"Parent window id: (0x[0-9a-f]+)", text).group(1), 16)


def docked_in_trayer():
    """The program's icon windows that trayer holds and shows."""
    root = int(re.search(r"Window id: (0x[0-9a-f]+)", run("xwininfo", "-root")).group(1), 16)
    found = []
    for line in run("xdotool", "search", "--classname", "^vellumin-tray$", check=False).split():
        window = int(line)
        if not (window_info(window) or {}).get("viewable"):
            continue
        above = parent(window)
        while above not in (0, root):
            if "trayer" in run("xprop", "-id", str(above), "WM_CLASS", check=False):
                found.append(window)
                break
            above = parent(above)
    return found


def says_no_tray(info):
    """The main panel's footer in the notice's orange rather than its grey."""
    picture = harness.Picture(info)
    for y in range(picture.height - 40, picture.height):
        for x in range(0, picture.width, 1):
            r, g, b = picture.at(x, y)
            if r - b > 90 and r - g > 40:
                return True
    return False


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tray-", dir=os.environ.get("TMPDIR"))
        self.ends = []

    def tearDown(self):
        self.end_all()

    def end_all(self):
        while self.ends:
            self.ends.pop()()

    def start_trayer(self):
        trayer = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                                   "--width", "120", "--height", "32", "--SetDockType", "true"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def end():
            trayer.terminate()
            trayer.wait(timeout=10)
        self.ends.append(end)
        wait_for(lambda: run("xdotool", "search", "--classname", "^panel$", check=False).strip(), timeout=15,
                 what="trayer on screen")
        return end

    def start_watcher(self, host):
        watcher = Watcher(host)
        self.ends.append(watcher.close)
        return watcher

    def start_app(self):
        app = Instance(tempfile.mkdtemp(dir=self.home))
        self.ends.append(app.end)
        return app, app.wait_painted()

    def test_the_icon_is_in_the_tray_that_shows_it_and_nothing_is_said(self):
        # (what the desktop runs, whether trayer holds the icon, the watcher's host or no watcher)
        cases = [("trayer alone", True, None),
                 ("trayer beside a watcher with no host", True, False),
                 ("trayer beside a watcher with a host", False, True)]
        for name, docked, host in cases:
            with self.subTest(name):
                try:
                    self.start_trayer()
                    watcher = self.start_watcher(host) if host is not None else None
                    app, info = self.start_app()
                    if docked:
                        wait_for(docked_in_trayer, timeout=15, what="the icon in trayer")
                    if watcher:
                        wait_for(watcher.items, timeout=15, what="the item registered with the watcher")
                    # Long enough for an icon that no tray shows to be said so.
                    time.sleep(3)
                    self.assertEqual(len(docked_in_trayer()), 1 if docked else 0)
                    self.assertNotIn("[tray]", app.error_text())
                    self.assertFalse(says_no_tray(info))
                    self.assertTrue(app.alive(), app.error_text())
                finally:
                    self.end_all()

    def test_with_no_tray_at_all_standard_error_and_the_main_panel_say_so_until_a_tray_comes(self):
        for name, host in [("nothing", None), ("a watcher with no host", False)]:
            with self.subTest(name):
                try:
                    watcher = self.start_watcher(host) if host is not None else None
                    app, info = self.start_app()
                    said = lambda *lines: (lambda text: [l for l in text.splitlines(True) if "[tray]" in l] == list(lines))(
                        app.error_text())
                    wait_for(lambda: said(NO_TRAY), timeout=15, what="the line on standard error")
                    wait_for(lambda: says_no_tray(info), what="the notice on the main panel")
                    if watcher:
                        self.assertTrue(watcher.items())
                    # A tray that comes later takes the icon, and the panel says nothing more.
                    end_trayer = self.start_trayer()
                    wait_for(docked_in_trayer, timeout=15, what="the icon in trayer")
                    wait_for(lambda: not says_no_tray(info), what="the notice gone")
                    wait_for(lambda: said(NO_TRAY, TRAY_AGAIN), what="the tray's return said")
                    # And one that goes is said again.
                    self.ends.remove(end_trayer)
                    end_trayer()
                    wait_for(lambda: said(NO_TRAY, TRAY_AGAIN, NO_TRAY), timeout=15, what="the tray's end said")
                    wait_for(lambda: says_no_tray(info), what="the notice back")
                    self.assertTrue(app.alive(), app.error_text())
                finally:
                    self.end_all()


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
