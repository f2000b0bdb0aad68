#!/usr/bin/env python3
"""The global keys and the windows the user closes, through the real program:
a settings field waiting for a combination when its window is closed, and
the recorder and the settings window closed and opened again.

Run by tests/with_desktop.sh with the program's path as the only argument.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import X11, Picture, close_to, run, wait_for, window_info
from test_recording import Recorder, ended

FIELD_BORDER = (0xC7, 0xC7, 0xCC)
WAITING_BORDER = (0x00, 0x7A, 0xFF)


def viewable(window):
    return (window_info(window) or {}).get("viewable")


def close_by_title_bar(window):
    X11().close_window(window)


def close_by_alt_f4(window):
    """Alt+F4 as a person presses it: the window manager closes the active window
    (sending it WM_DELETE_WINDOW, as the title bar's button does). A window that
    cannot be made active in time (a busy machine) gets that message directly."""
    def active():
        try:
            run("xdotool", "windowactivate", str(window), check=False, timeout=5)
        except subprocess.TimeoutExpired:
            return False
        return run("xdotool", "getactivewindow", check=False).strip() == str(window)
    try:
        wait_for(active, timeout=10, interval=0.2, what="the window active")
    except AssertionError:
        close_by_title_bar(window)
        return
    run("xdotool", "key", "alt+F4")


class KeysTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="keys-", dir=os.environ.get("TMPDIR"))
        self.recorders = []

    def tearDown(self):
        for recorder in self.recorders:
            recorder.end()
        shutil.rmtree(self.home, ignore_errors=True)

    def recorder(self):
        recorder = Recorder(tempfile.mkdtemp(dir=self.home))
        self.recorders.append(recorder)
        return recorder

    def open_settings(self, app):
        info = app.wait_painted()
        app.click_in(info, app.panel_targets(info)["settings"])
        window = app.windows()["settings"]
        return wait_for(lambda: (lambda i: i if i and i["viewable"] else None)(window_info(window)),
                        what="the settings window on screen")

    def hotkey_fields(self, info):
        """The top-left corner of each bordered field, once the four hotkey fields are drawn."""
        def fields():
            picture = Picture(info)
            box = picture.box(lambda c: close_to(c, FIELD_BORDER, 3))
            if not box:
                return None
            column = box[2] - 20
            tops = [y for y in range(box[1], box[3]) if close_to(picture.at(column, y), FIELD_BORDER, 3)
                    and not close_to(picture.at(column, y - 1), FIELD_BORDER, 3)]
            return [(column, top) for top in tops] if len(tops) >= 4 else None
        return wait_for(fields, timeout=15, what="the hotkey fields")

    def wait_field_waiting(self, info, field):
        column, top = field
        wait_for(lambda: close_to(Picture(info).at(column, top), WAITING_BORDER, 30), what="the field waiting")

    def region_hotkey_opens_the_overlay(self, app):
        app.press("ctrl+shift+s")
        wait_for(lambda: "overlay" in app.visible(), what="the overlay opened by the region hotkey")
        app.press("Escape")
        wait_for(lambda: "overlay" not in app.visible(), what="the overlay given up")

    def test_a_waiting_field_closed_with_its_window_gives_every_key_back_and_the_window_opens_again(self):
        for name, close in [("title bar", close_by_title_bar), ("Alt+F4", close_by_alt_f4)]:
            with self.subTest(closed_by=name):
                rec = self.recorder()
                app = rec.app
                info = self.open_settings(app)
                field = self.hotkey_fields(info)[0]
                app.click_in(info, (field[0] - 30, field[1] + 10))
                self.wait_field_waiting(info, field)
                settings = app.windows()["settings"]
                close(settings)
                wait_for(lambda: not viewable(settings), what="the settings window closed")
                self.assertIn("settings", app.windows(), "the window is kept for the next opening")
                # The capture hotkeys work again...
                self.region_hotkey_opens_the_overlay(app)
                # ...the settings window opens again from the panel's link...
                self.hotkey_fields(self.open_settings(app))
                close_by_title_bar(app.windows()["settings"])
                wait_for(lambda: not viewable(settings), what="the settings window closed again")
                # ...and the recording keys are armed: Escape stops a recording.
                rec.open()
                encoder = rec.start()
                rec.press("Escape")
                wait_for(lambda: ended(encoder), timeout=10, what="the encoder stopped by its key")
                harness.save_dialog()
                self.assertTrue(app.alive(), app.error_text())
                rec.end()
                self.recorders.remove(rec)

    def test_the_recorder_closed_while_recording_stops_and_offers_it_and_records_again(self):
        rec = self.recorder()
        rec.open()
        encoder = rec.start()
        time.sleep(1)
        close_by_alt_f4(rec.window)
        wait_for(lambda: ended(encoder), timeout=10, what="the encoder stopped by the close")
        target = os.path.join(rec.home, "closed.mp4")
        rec.save_as(target)
        wait_for(lambda: os.path.exists(target) and os.path.getsize(target) > 4096, what="the recording saved")
        # Saved, the main panel is back; the recorder opens and records again.
        wait_for(lambda: rec.app.visible() == ["main"], what="the main panel back")
        rec.open()
        encoder = rec.start()
        close_by_title_bar(rec.window)
        wait_for(lambda: ended(encoder), timeout=10, what="the second encoder stopped by the close")
        harness.save_dialog()
        self.assertTrue(rec.app.alive(), rec.app.error_text())

    def test_the_recorder_closed_before_recording_gives_up_and_brings_main_back(self):
        rec = self.recorder()
        rec.open()
        close_by_title_bar(rec.window)
        wait_for(lambda: rec.app.visible() == ["main"], what="the main panel back, the recorder hidden")
        rec.open()
        encoder = rec.start()
        rec.press("Escape")
        wait_for(lambda: ended(encoder), timeout=10, what="the encoder stopped by its key")


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
