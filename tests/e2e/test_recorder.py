#!/usr/bin/env python3
"""The recorder window of the real program: its frame over the monitor.

Run by tests/with_desktop.sh with the program's path as the only argument.
"""
import os
import sys
import tempfile
import time
import unittest

import harness
from harness import Instance, Picture, close_to, run, wait_for, window_info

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

if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
