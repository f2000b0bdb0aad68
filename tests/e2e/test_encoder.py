#!/usr/bin/env python3
"""The encoder's file and the microphone, through the real program and the
real encoder: the frame rate of small regions framed by hand, and what the
recorder shows and records with no sound server or with a source that goes
away mid-recording.

Run by tests/with_desktop.sh with the program's path as the only argument.
"""
import json
import os
import subprocess
import sys
import time
import unittest

import harness
from harness import Picture, close_to, wait_for
from test_recording import Busy, RecordingCase, probe

BLUE = (0x0A, 0x84, 0xFF)  # a microphone shown on
LOST = (0xFF, 0x6B, 0x6B)  # the words that say it is gone


def stream_facts(path):
    """The video stream's rates, frame count and length, counted by decoding."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-count_frames", "-show_entries",
                          "stream=width,height,r_frame_rate,avg_frame_rate,nb_read_frames,duration", "-of", "json",
                          path], capture_output=True, text=True, timeout=60, check=True).stdout
    return json.loads(out)["streams"][0]


class PulseAudio:
    """A sound server of the test's own with a null sink, whose monitor is a
    recording source, reached by the program through PULSE_SERVER."""

    def __init__(self, folder):
        self.folder = os.path.join(folder, "pulse")
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        socket = os.path.join(self.folder, "native")
        self.env = {"PULSE_SERVER": "unix:" + socket, "PULSE_RUNTIME_PATH": self.folder,
                    "PULSE_STATE_PATH": self.folder}
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             f"--load=module-native-protocol-unix socket={socket} auth-anonymous=1"],
            env=dict(os.environ, **self.env), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: self.pactl("info", check=False).returncode == 0, timeout=15, interval=0.1,
                 what="the sound server")
        self.sink = self.pactl("load-module", "module-null-sink", "sink_name=vtest").stdout.strip()

    def pactl(self, *args, check=True):
        return subprocess.run(["pactl", *args], env=dict(os.environ, **self.env), capture_output=True, text=True,
                              timeout=10, check=check)

    def unload_source(self):
        self.pactl("unload-module", self.sink)

    def end(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class EncoderCase(RecordingCase):
    def setUp(self):
        super().setUp()
        self.pulse = None

    def tearDown(self):
        super().tearDown()
        if self.pulse:
            self.pulse.end()

    def bar_box(self, rec):
        """The box of the recording bar: the dark box below the frame (the default frame's
        bar lies under it, the window's lower tenth)."""
        picture = Picture(rec.info)
        return picture.box(lambda c: close_to(c, (0x1D, 0x1D, 0x1F), 2), top=rec.info["height"] * 9 // 10)

    def shows(self, rec, colour, box, tolerance=12):
        """Whether pixels of `colour` lie in the rows of `box`."""
        picture = Picture(rec.info)
        return picture.box(lambda c: close_to(c, colour, tolerance), top=box[1], bottom=box[3] + 1) is not None

    def stop_and_save(self, rec, name):
        """The stop key, then the save dialog: the saved file's path."""
        rec.press("Escape")
        target = os.path.join(self.home, name)
        rec.save_as(target)
        wait_for(lambda: os.path.exists(target) and not os.path.exists(rec.temp), what="the recording saved")
        return target


class FrameRateTest(EncoderCase):
    def test_small_odd_regions_on_a_busy_machine_are_30_frames_a_second(self):
        self.busy = Busy("0,1")
        rec = self.recorder(pin="0,1").open()
        w, h = rec.info["width"], rec.info["height"]
        fw, fh = round(w * 0.8), round(h * 0.8)
        left, top = round((w - fw) / 2), round((h - fh) / 2)
        # Each region is framed by dragging the default frame's bottom-right
        # corner; the size the encoder gets is rounded down to even.
        for size in ((81, 83), (97, 81), (123, 95)):
            with self.subTest(size=size):
                rec.drag((left + fw - 1, top + fh - 1), (left + size[0] - 1, top + size[1] - 1))
                time.sleep(0.3)
                rec.start()
                time.sleep(3)
                saved = self.stop_and_save(rec, f"clip-{size[0]}x{size[1]}.mp4")
                facts = stream_facts(saved)
                self.assertEqual((facts["width"], facts["height"]), (size[0] // 2 * 2, size[1] // 2 * 2))
                self.assertEqual((facts["r_frame_rate"], facts["avg_frame_rate"]), ("30/1", "30/1"), facts)
                frames, seconds = int(facts["nb_read_frames"]), float(facts["duration"])
                self.assertGreater(seconds, 2.0, facts)
                self.assertLessEqual(abs(frames - 30 * seconds), 1, facts)
                # Saved, the recorder has gone; it comes back with the default frame.
                rec.open()


class MicrophoneTest(EncoderCase):
    def test_without_a_sound_server_no_microphone_is_shown_and_the_file_is_silent(self):
        rec = self.recorder(env={"PULSE_SERVER": "unix:" + os.path.join(self.home, "no-server")}).open()
        control = self.bar_box(rec)
        self.assertIsNotNone(control)
        self.assertFalse(self.shows(rec, BLUE, control), "the microphone is shown on")
        rec.start()
        bar = wait_for(lambda: self.bar_box(rec), what="the recording bar")
        self.assertFalse(self.shows(rec, BLUE, bar), "the recording bar shows a microphone")
        time.sleep(2)
        info = probe(self.stop_and_save(rec, "silent.mp4"))
        self.assertGreater(info["video"] or 0, 1.5, info)
        self.assertFalse(info["audio"], info)

    def test_a_source_unloaded_mid_recording_is_said_and_the_video_goes_on(self):
        self.pulse = PulseAudio(self.home)
        rec = self.recorder(env=self.pulse.env).open()
        control = self.bar_box(rec)
        wait_for(lambda: self.shows(rec, BLUE, control), what="the microphone shown on")
        rec.start()
        started = time.monotonic()
        bar = wait_for(lambda: self.bar_box(rec), what="the recording bar")
        wait_for(lambda: self.shows(rec, BLUE, bar), what="the recording bar's microphone")
        # Sound from the source reaches the file from a second or two in.
        time.sleep(4)
        self.pulse.unload_source()
        # Said within a few seconds: the microphone is no longer shown on, and words in red say why.
        wait_for(lambda: not self.shows(rec, BLUE, bar) and self.shows(rec, LOST, bar, 30), timeout=5,
                 what="the lost microphone said in the bar")
        self.assertIn("recorder", rec.app.visible())
        time.sleep(3)
        recorded = time.monotonic() - started
        saved = self.stop_and_save(rec, "clip.mp4")
        info = probe(saved)
        # Nothing recorded is lost: the video runs to the stop.
        self.assertGreater(info["video"] or 0, recorded - 1.5, info)
        self.assertTrue(info["audio"], info)
        audio = float(json.loads(subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=duration", "-of", "json",
             saved], capture_output=True, text=True, timeout=60, check=True).stdout)["streams"][0]["duration"])
        self.assertLess(audio, info["video"] - 2, info)


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
