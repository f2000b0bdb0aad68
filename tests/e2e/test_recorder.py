#!/usr/bin/env python3
"""The recorder window of the real program: its frame over the monitor, and
what each key does from the start button to the saved file.

Run by tests/with_desktop.sh with the program's path as the only argument.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import Instance, Picture, close_to, run, wait_for, window_info
import test_recording as recording
from test_recording import crop, grab_screen, probe

FRAME_BLUE = (0x4A, 0xA3, 0xFF)


def is_frame_blue(colour):
    return close_to(colour, FRAME_BLUE, 24)


class RecorderTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="recorder-", dir=os.environ.get("TMPDIR"))
        self.app = Instance(self.home)
        info = self.app.wait_painted()
        self.app.click_in(info, self.app.panel_targets(info)["record"])
        recorder = self.app.windows()["recorder"]
        self.info = wait_for(lambda: (lambda i: i if i and i["viewable"] else None)(window_info(recorder)),
                             what="the recorder on screen")

    def tearDown(self):
        self.app.end()

    def frame_box(self):
        # The control bar at the bottom has blue of its own.
        return Picture(self.info).box(is_frame_blue, bottom=self.info["height"] - 80)

    def test_the_frame_starts_centred_on_the_whole_monitor_and_moves_without_trails(self):
        width, height = harness.screen_size()
        self.assertEqual((self.info["x"], self.info["y"], self.info["width"], self.info["height"]),
                         (0, 0, width, height))
        # The window learns its monitor's size just after it is shown.
        box = wait_for(lambda: (lambda b: b if b and abs((b[0] + b[2]) / 2 - width / 2) <= 4 else None)(
            self.frame_box()), timeout=15, what="the frame centred on the monitor")
        centre = ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
        run("xdotool", "mousemove", str(centre[0]), str(centre[1]))
        time.sleep(0.2)
        run("xdotool", "mousedown", "1")
        for step in range(1, 11):
            time.sleep(0.05)
            run("xdotool", "mousemove", str(centre[0] - 16 * step), str(centre[1] - 8 * step))
        time.sleep(0.1)
        run("xdotool", "mouseup", "1")
        wait_for(lambda: (lambda b: b and b[0] <= box[0] - 150)(self.frame_box()), what="the frame moved")
        time.sleep(0.3)
        picture = Picture(self.info)
        # The frame followed the pointer; nothing of it may remain where it was drawn before.
        left, top, right, bottom = box[0] - 160, box[1] - 80, box[2] - 160, box[3] - 80
        edge = next((x for x in range(left, left + 12) if is_frame_blue(picture.at(x, (3 * top + bottom) // 4))), None)
        self.assertIsNotNone(edge, "the frame's left edge where the pointer took it")
        stale = [(x, y) for y in range(0, self.info["height"] - 80, 3) for x in range(0, self.info["width"], 3)
                 if not (left - 3 <= x <= right + 3 and top - 3 <= y <= bottom + 3)
                 and is_frame_blue(picture.at(x, y))]
        self.assertEqual(stale[:5], [], f"{len(stale)} pixels of an old frame are still drawn")

class RecorderPhasesTest(recording.RecordingCase):
    """What each key does from the start button to the saved file."""

    def test_escape_twice_cancels_the_save_dialog_and_the_recording_is_kept_and_offered(self):
        rec = self.recorder().open()
        rec.start()
        time.sleep(1.5)
        rec.press("Escape")
        dialog = harness.save_dialog()
        time.sleep(0.5)
        rec.press("Escape")
        wait_for(lambda: not (window_info(dialog) or {}).get("viewable"), what="the save dialog cancelled")
        rec.kept_save_button()
        self.assertGreater(probe(rec.temp)["video"] or 0, 1.0)
        self.assertEqual(self.videos(), [])
        target = os.path.join(self.home, "kept.mp4")
        rec.save_kept_as(target)
        self.assertGreater(probe(target)["video"] or 0, 1.0)

    def test_escape_at_the_end_of_the_countdown_is_always_a_cancel_or_a_stop(self):
        rec = self.recorder().open()
        outcomes = []
        for n, offset in enumerate((2.93, 2.95, 2.97, 2.99, 3.0, 3.01, 3.02, 3.04)):
            if not rec.in_select():
                rec.open()
            wait_for(rec.in_select, what="the recorder ready")
            clicked = time.monotonic()
            rec.app.click_in(rec.info, rec.start_button)
            time.sleep(max(0.0, offset - (time.monotonic() - clicked)))
            rec.press("Escape")
            time.sleep(2.5)
            dialog = [w for w in run("xdotool", "search", "--name", "^Save File$", check=False).split()
                      if (window_info(int(w)) or {}).get("viewable")]
            if dialog:
                outcomes.append("stop")
                rec.save_as(os.path.join(self.home, f"stop-{n}.mp4"))
                wait_for(lambda: os.path.exists(os.path.join(self.home, f"stop-{n}.mp4")), what="the stopped one saved")
            else:
                outcomes.append("cancel")
                # Nothing records, nothing is kept, and the recorder waits for a start.
                self.assertEqual(rec.encoders(), [], f"Escape {offset} s after the start: the recording runs on")
                self.assertTrue(rec.in_select(), f"Escape {offset} s after the start")
                self.assertFalse(os.path.exists(rec.temp), f"Escape {offset} s after the start")
        self.assertEqual(len(outcomes), 8, outcomes)

    def test_a_capture_hotkey_in_the_countdown_is_refused_and_the_overlay_works_after_the_recording(self):
        width, height, desktop = grab_screen()
        rec = self.recorder().open()
        rec.app.click_in(rec.info, rec.start_button)
        time.sleep(1.0)
        rec.press("ctrl+shift+s")
        time.sleep(1.0)
        self.assertNotIn("overlay", rec.app.visible())
        wait_for(lambda: rec.encoders(), timeout=10, what="the encoder")
        wait_for(lambda: os.path.exists(rec.temp) and os.path.getsize(rec.temp) > 4096, timeout=15,
                 what="the first frames in the file")
        rec.press("ctrl+shift+s")
        time.sleep(1.5)
        self.assertNotIn("overlay", rec.app.visible())
        rec.press("Escape")
        target = os.path.join(self.home, "clean.mp4")
        rec.save_as(target)
        wait_for(lambda: os.path.exists(target), what="the recording saved")
        # The video is the desktop under the frame: no overlay, no dimming.
        w, h = round(width * 0.8), round(height * 0.8)
        left, top = round((width - w) / 2), round((height - h) / 2)
        self.assertVideoShows(target, crop(width, desktop, left, top, w, h), w, h)
        # The capture hotkeys are back, and the overlay they open goes with Escape.
        wait_for(lambda: rec.app.visible() == ["main"], what="main alone")
        rec.press("ctrl+shift+s")
        wait_for(lambda: "overlay" in rec.app.visible(), what="the overlay")
        time.sleep(0.5)
        rec.press("Escape")
        wait_for(lambda: "overlay" not in rec.app.visible(), what="the overlay dismissed")

    def test_a_whole_monitor_recording_shows_its_bar_outside_the_video(self):
        width, height, desktop = grab_screen()
        rec = self.recorder().open()
        rec.frame_whole_monitor()
        rec.start()
        seen = wait_for(rec.recording_bar, timeout=10, what="the recording bar on screen")
        recorded = (height - 57) // 2 * 2
        self.assertGreaterEqual(seen["box"][1], recorded, "the bar lies in the recorded region")
        time.sleep(1.2)
        later = wait_for(rec.recording_bar, timeout=5, what="the recording bar still on screen")
        # The clock runs: the bar's text right of the dot has changed.
        top, bottom = seen["dot"][1] - 6, seen["dot"][3] + 6
        band = lambda bar: bytes(bar["picture"].at(x, y)[0] for y in range(top, bottom)
                                 for x in range(seen["dot"][2] + 4, seen["dot"][2] + 80))
        self.assertNotEqual(band(seen), band(later), "the clock does not run")
        time.sleep(1)
        rec.press("Escape")
        target = os.path.join(self.home, "whole.mp4")
        rec.save_as(target)
        wait_for(lambda: os.path.exists(target), what="the recording saved")
        size = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                               "stream=width,height", "-of", "csv=p=0", target], capture_output=True, text=True,
                              timeout=30).stdout.strip()
        self.assertEqual(size, f"{width},{recorded}")
        self.assertVideoShows(target, crop(width, desktop, 0, 0, width, recorded), width, recorded)

    def test_a_web_process_killed_mid_recording_is_taken_up_then_stopped_and_saved(self):
        rec = self.recorder().open()
        rec.start()
        time.sleep(2)
        pages = [pid for pid in harness.descendants(rec.app.process.pid) if harness.process_name(pid).startswith("WebKitWebProc")]
        self.assertTrue(pages, "no web process")
        for pid in pages:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass  # gone with another one it shared its work with
        wait_for(lambda: "crashed; loading it again" in rec.app.error_text(), what="the pages reloaded")
        # The bar is back with its clock, outside the frame.
        wait_for(rec.recording_bar, timeout=15, what="the recording bar after the reload")
        time.sleep(1)
        rec.press("Escape")
        target = os.path.join(self.home, "after-crash.mp4")
        rec.save_as(target)
        wait_for(lambda: os.path.exists(target) and not os.path.exists(rec.temp), what="the recording saved")
        self.assertGreater(probe(target)["video"] or 0, 3.0)
        self.assertEqual(rec.encoders(), [])
        # Nothing is wedged: the next recording starts.
        rec.open()
        rec.start()
        rec.press("Escape")
        harness.save_dialog()


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
