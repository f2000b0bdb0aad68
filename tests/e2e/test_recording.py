#!/usr/bin/env python3
"""Recordings through the real program and the real encoder: what the video
shows, how fast the keys act, what is left when the encoder or the program
dies, saving and retrying, the keys of the settings fields, and signals.

Run by tests/with_desktop.sh with the program's path as the only argument.
The desktop is a picture of known detail, set as the root window's
background the way desktops do (_XROOTPMAP_ID), so a compositing manager
paints it too.
"""
import ctypes
import ctypes.util
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import harness
from harness import Instance, Picture, close_to, is_red, run, wait_for, window_info

TILE = 40


def tile_colour(tx, ty):
    rnd = random.Random(tx * 7919 + ty * 104729)
    return (rnd.randrange(30, 226), rnd.randrange(30, 226), rnd.randrange(30, 226))


def desktop_rgb(width, height):
    columns = (width + TILE - 1) // TILE
    out = bytearray()
    for y in range(height):
        line = bytearray()
        for tx in range(columns):
            line += bytes(tile_colour(tx, y // TILE)) * TILE
        out += line[:width * 3]
    return bytes(out)


def set_desktop(width, height):
    """The picture as the root background, kept after this client disconnects."""
    x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    p, u, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
    x.XOpenDisplay.restype = p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = u
    x.XDefaultRootWindow.argtypes = [p]
    x.XDefaultScreen.argtypes = [p]
    x.XDefaultVisual.restype = p
    x.XDefaultVisual.argtypes = [p, i]
    x.XDefaultDepth.argtypes = [p, i]
    x.XCreatePixmap.restype = u
    x.XCreatePixmap.argtypes = [p, u, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint]
    x.XCreateGC.restype = p
    x.XCreateGC.argtypes = [p, u, u, p]
    x.XCreateImage.restype = p
    x.XCreateImage.argtypes = [p, p, ctypes.c_uint, i, i, ctypes.c_char_p, ctypes.c_uint, ctypes.c_uint, i, i]
    x.XPutImage.argtypes = [p, u, p, p, i, i, i, i, ctypes.c_uint, ctypes.c_uint]
    x.XSetWindowBackgroundPixmap.argtypes = [p, u, u]
    x.XClearWindow.argtypes = [p, u]
    x.XInternAtom.restype = u
    x.XInternAtom.argtypes = [p, ctypes.c_char_p, i]
    x.XChangeProperty.argtypes = [p, u, u, u, i, i, p, i]
    x.XSetCloseDownMode.argtypes = [p, i]
    x.XCloseDisplay.argtypes = [p]
    display = x.XOpenDisplay(None)
    assert display, "cannot open the X display"
    screen = x.XDefaultScreen(display)
    root = x.XDefaultRootWindow(display)
    depth = x.XDefaultDepth(display, screen)
    pixmap = x.XCreatePixmap(display, root, width, height, depth)
    rgb = desktop_rgb(width, height)
    bgrx = bytearray(width * height * 4)
    bgrx[0::4], bgrx[1::4], bgrx[2::4] = rgb[2::3], rgb[1::3], rgb[0::3]
    pixels = ctypes.create_string_buffer(bytes(bgrx))
    image = x.XCreateImage(display, x.XDefaultVisual(display, screen), depth, 2, 0, pixels, width, height, 32, 0)
    x.XPutImage(display, pixmap, x.XCreateGC(display, pixmap, 0, None), image, 0, 0, 0, 0, width, height)
    x.XSetWindowBackgroundPixmap(display, root, pixmap)
    x.XClearWindow(display, root)
    value = ctypes.c_ulong(pixmap)
    for name in (b"_XROOTPMAP_ID", b"ESETROOT_PMAP_ID"):
        x.XChangeProperty(display, root, x.XInternAtom(display, name, 0), 20, 32, 0, ctypes.byref(value), 1)
    x.XSetCloseDownMode(display, 1)  # RetainPermanent
    x.XCloseDisplay(display)


def show_desktop(width, height):
    """set_desktop, until the screen shows it: a compositing manager paints the
    root from the picture a moment later, and one still starting may miss it."""
    rgb = desktop_rgb(width, height)
    points = [(10, 10), (width // 4, height // 3), (width // 2, height // 2), (width * 3 // 4, height * 2 // 3)]

    def shown():
        return all(Picture({"x": x, "y": y, "width": 1, "height": 1}).at(0, 0) ==
                   tuple(rgb[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x, y in points)
    for attempt in range(4):
        set_desktop(width, height)
        try:
            wait_for(shown, timeout=5, what="the desktop showing its picture")
            return
        except AssertionError:
            if attempt == 3:
                raise


def grab_screen():
    """(width, height, rgb) of the whole screen as it shows now."""
    width, height = harness.screen_size()
    rgb = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True, timeout=20,
                         check=True).stdout
    return width, height, rgb


def crop(width, rgb, left, top, w, h):
    out = bytearray()
    for y in range(top, top + h):
        start = (y * width + left) * 3
        out += rgb[start:start + w * 3]
    return bytes(out)


def video_frame(path, seconds, w, h):
    """The frame at `seconds` as rgb24 bytes."""
    return subprocess.run(["ffmpeg", "-v", "error", "-ss", str(seconds), "-i", path, "-frames:v", "1",
                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], capture_output=True, timeout=60,
                          check=True).stdout[:w * h * 3]


def difference(a, b, w, h, block=16):
    """Mean absolute difference per channel, and the worst mean of a block of pixels."""
    total = 0
    worst = 0
    for by in range(0, h - block + 1, block):
        for bx in range(0, w - block + 1, block):
            s = 0
            for y in range(by, by + block, 2):
                i = (y * w + bx) * 3
                row_a, row_b = a[i:i + block * 3], b[i:i + block * 3]
                s += sum(abs(p - q) for p, q in zip(row_a, row_b))
            mean = s / (block * block * 3 / 2)
            total += mean
            worst = max(worst, mean)
    blocks = (h // block) * (w // block)
    return total / blocks, worst


def probe(path):
    """{"video": seconds or None, "audio": bool} of a file, as ffprobe reads it."""
    result = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration",
                             "-of", "json", path], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        return {"video": None, "audio": False}
    streams = json.loads(result.stdout).get("streams", [])
    video = [float(s.get("duration", 0) or 0) for s in streams if s.get("codec_type") == "video"]
    return {"video": max(video) if video else None, "audio": any(s.get("codec_type") == "audio" for s in streams)}


def process_state(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def ended(pid):
    return process_state(pid) in (None, "Z", "X")


def children(pid):
    """{child pid: its command name} of the process `pid`."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        if int(text.rsplit(")", 1)[1].split()[1]) == pid:
            found[int(entry)] = text[text.index("(") + 1:text.rindex(")")]
    return found


def children_named(pid, name):
    return [child for child, comm in children(pid).items() if comm == name]


class Busy:
    """Two processes that keep the given cores busy, as a loaded machine would be."""

    def __init__(self, cores="0,1"):
        self.loops = [subprocess.Popen(["taskset", "-c", cores, "sh", "-c", "while :; do :; done"]) for _ in range(2)]

    def end(self):
        for loop in self.loops:
            loop.kill()
            loop.wait()


class Recorder:
    """The program with its recorder open, driven as a person would."""

    def __init__(self, home, env=None, pin=None):
        self.home = home
        env = dict(env or {})
        # ~/Videos, where a kept recording goes, and the temporary folder are the test's own.
        env.setdefault("HOME", home)
        env.setdefault("TMPDIR", os.path.join(home, "tmp"))
        os.makedirs(env["TMPDIR"], exist_ok=True)
        # The program, and every process it starts, on the given cores only.
        mine = os.sched_getaffinity(0)
        if pin:
            os.sched_setaffinity(0, {int(core) for core in pin.split(",")})
        try:
            self.app = Instance(home, env=env)
        finally:
            os.sched_setaffinity(0, mine)
        self.temp = os.path.join(self.app.env["TMPDIR"], f"vellumin-{os.getuid()}", "vellumin-recording.mp4")

    def open(self):
        info = self.app.wait_painted()
        self.app.click_in(info, self.app.panel_targets(info)["record"])
        # The four windows as one search found them: a search on a busy machine can miss one.
        self.window = self.app.wait_windows()["recorder"]
        self.info = wait_for(lambda: (lambda i: i if i and i["viewable"] else None)(window_info(self.window)),
                             what="the recorder on screen")
        self.start_button = wait_for(self.find_start_button, timeout=15, what="the recorder's control bar")
        return self

    def find_start_button(self):
        picture = Picture(self.info)
        box = picture.box(is_red, top=self.info["height"] - 120)
        return harness.centre(box) if box else None

    def drag(self, start, end):
        run("xdotool", "mousemove", str(start[0]), str(start[1]))
        time.sleep(0.1)
        run("xdotool", "mousedown", "1")
        for step in range(1, 9):
            time.sleep(0.03)
            run("xdotool", "mousemove", str(start[0] + (end[0] - start[0]) * step // 8),
                str(start[1] + (end[1] - start[1]) * step // 8))
        time.sleep(0.1)
        run("xdotool", "mouseup", "1")

    def frame_whole_monitor(self):
        """The default frame (80 %, centred) dragged by two corners to the monitor's edges."""
        w, h = self.info["width"], self.info["height"]
        fw, fh = round(w * 0.8), round(h * 0.8)
        left, top = round((w - fw) / 2), round((h - fh) / 2)
        self.drag((left, top), (0, 0))
        self.drag((left + fw - 1, top + fh - 1), (w - 1, h - 1))
        time.sleep(0.3)

    def start(self, wait_frames=True):
        """Presses the start button; after the countdown, the encoder: its pid."""
        self.app.click_in(self.info, self.start_button)
        pid = wait_for(lambda: (self.encoders() or [None])[0], timeout=15, what="the encoder")
        if wait_frames:
            # Some video in the file: a fragment has been written.
            wait_for(lambda: os.path.exists(self.temp) and os.path.getsize(self.temp) > 4096, timeout=15,
                     what="the first frames in the file")
        return pid

    def press(self, key):
        run("xdotool", "key", key)

    def wait_error(self, timeout):
        """The recorder's error toast: red text in the lower half."""
        wait_for(lambda: Picture(self.info).box(lambda c: close_to(c, (0xFF, 0x6B, 0x6B), 30),
                                                top=self.info["height"] // 2),
                 timeout=timeout, what="the error shown")

    def kept_save_button(self, timeout=10):
        """The box of the blue Save button that offers a recording not saved yet."""
        return wait_for(lambda: Picture(self.info).box(lambda c: close_to(c, (0x0A, 0x84, 0xFF), 12),
                                                        top=self.info["height"] - 200, bottom=self.info["height"] - 100),
                        timeout=timeout, what="the Save button of the kept recording")

    def save_kept(self):
        """Presses the blue Save button that offers a recording not saved yet."""
        self.app.click_in(self.info, harness.centre(self.kept_save_button()))

    def save_kept_as(self, target):
        """Saves the recording not saved yet to `target`, through its Save button and the dialog."""
        self.save_kept()
        self.save_as(target)
        wait_for(lambda: os.path.exists(target) and not os.path.exists(self.temp), what="the kept recording saved")

    def discard_kept(self):
        """Presses Discard, right of the kept recording's Save button."""
        save = self.kept_save_button()
        self.app.click_in(self.info, (save[2] + 40, (save[1] + save[3]) // 2))

    def in_select(self):
        """The control bar's start button is drawn: the recorder waits for a start."""
        return self.find_start_button() is not None

    def encoders(self):
        """The encoders that write the recording: not the ffmpeg that lists the audio devices."""
        def writes_recording(pid):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    return self.temp.encode() in f.read().split(b"\0")
            except OSError:
                return False
        return [pid for pid in children_named(self.app.process.pid, "ffmpeg") if writes_recording(pid)]

    def recording_bar(self):
        """The recording bar as the screen shows it: {"box", "dot", "picture"}, or None."""
        width, height, rgb = grab_screen()
        picture = Picture.__new__(Picture)
        picture.width, picture.height, picture.rgb = width, height, rgb

        def pixel(search, colour):
            # A match on a pixel's boundary, searched at C speed: the screen is millions of pixels.
            i = search(colour)
            while i >= 0 and i % 3:
                i = search(colour, 0, i) if search == rgb.rfind else search(colour, i + 1)
            return i // 3 if i >= 0 else None
        # The bar's background, darker than any tile of the desktop (30 to 225 a channel).
        first, last = pixel(rgb.find, b"\x1d\x1d\x1f"), pixel(rgb.rfind, b"\x1d\x1d\x1f")
        if first is None:
            return None
        top, bottom = first // width, last // width
        bar = picture.box(lambda c: c == (0x1D, 0x1D, 0x1F), top=top, bottom=bottom + 1)
        dot = picture.box(lambda c: close_to(c, (0xFF, 0x3B, 0x30), 8), top=top, bottom=bottom + 1)
        # A dot of 10 px: not the control bar's start button, which shows before a recording.
        small = dot and dot[2] - dot[0] <= 12 and dot[3] - dot[1] <= 12
        return {"box": bar, "dot": dot, "picture": picture} if small and bar[0] <= dot[0] <= bar[2] else None

    def save_as(self, path):
        """Types `path` into the save dialog and accepts it."""
        harness.save_in_dialog(path)

    def end(self):
        self.app.end()


class Compositor:
    def __init__(self, mode):
        self.process = subprocess.Popen(["xcompmgr", mode], stderr=subprocess.DEVNULL) if mode else None
        time.sleep(0.5)

    def end(self):
        if self.process:
            self.process.kill()
            self.process.wait()


class RecordingCase(unittest.TestCase):
    compositor = None

    @classmethod
    def setUpClass(cls):
        cls.width, cls.height = harness.screen_size()
        show_desktop(cls.width, cls.height)
        cls.folder = tempfile.mkdtemp(prefix="recording-", dir=os.environ.get("TMPDIR"))

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.folder)
        self.compositing = Compositor(self.compositor)
        self.recorders = []
        self.busy = None

    def tearDown(self):
        for recorder in self.recorders:
            recorder.end()
        if self.busy:
            self.busy.end()
        self.compositing.end()

    def recorder(self, **kwargs):
        recorder = Recorder(self.home, **kwargs)
        self.recorders.append(recorder)
        return recorder

    def assertVideoShows(self, path, expected, w, h):
        """Frames at the start, middle and end of the video are `expected` (rgb24, w × h), up to the encoder's losses."""
        length = probe(path)["video"] or 0
        for seconds in (0.1, length / 2, max(0.1, length - 0.3)):
            mean, worst = difference(video_frame(path, seconds, w, h), expected, w, h)
            self.assertLess(mean, 4, f"at {seconds} s")
            self.assertLess(worst, 24, f"at {seconds} s")

    def videos(self):
        folder = os.path.join(self.home, "Videos")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


class VideoTest(RecordingCase):
    def test_a_frame_of_the_video_is_the_desktop_under_the_frame(self):
        width, height, desktop = grab_screen()
        rec = self.recorder().open()
        rec.start()
        time.sleep(2.5)
        rec.press("Escape")
        target = os.path.join(self.home, "clip.mp4")
        rec.save_as(target)
        wait_for(lambda: os.path.exists(target) and not os.path.exists(rec.temp), what="the recording saved")
        # The default frame: 80 % of the monitor, centred.
        w, h = round(width * 0.8), round(height * 0.8)
        left, top = round((width - w) / 2), round((height - h) / 2)
        expected = crop(width, desktop, left, top, w, h)
        info = probe(target)
        self.assertGreater(info["video"] or 0, 2.0, info)
        for seconds in (0.1, 1.5, 2.4):
            frame = video_frame(target, seconds, w, h)
            self.assertEqual(len(frame), w * h * 3)
            mean, worst = difference(frame, expected, w, h)
            # The encoder's losses only: no dimming, no frame, no countdown, no old picture.
            self.assertLess(mean, 4, f"at {seconds} s")
            self.assertLess(worst, 24, f"at {seconds} s")


class RecordingFlowTest(RecordingCase):
    def test_the_stop_key_ends_a_1080p_recording_within_a_second_on_a_loaded_machine(self):
        self.busy = Busy("0,1")
        rec = self.recorder(pin="0,1").open()
        rec.frame_whole_monitor()
        encoder = rec.start()
        time.sleep(3)
        pressed = time.monotonic()
        rec.press("Escape")
        wait_for(lambda: ended(encoder), timeout=10, interval=0.01, what="the encoder's end")
        self.assertLess(time.monotonic() - pressed, 1.0)
        harness.save_dialog()
        info = probe(rec.temp)
        self.assertGreater(info["video"] or 0, 2.0, info)
        size = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                               "stream=width,height", "-of", "csv=p=0", rec.temp], capture_output=True, text=True,
                              timeout=30).stdout.strip()
        # The monitor less the strip below it that the recording bar keeps.
        self.assertEqual(size, f"{self.width},{(self.height - 57) // 2 * 2}")

    def test_a_stop_half_a_second_after_the_start_still_gives_a_playable_file(self):
        rec = self.recorder().open()
        encoder = rec.start(wait_frames=False)
        time.sleep(0.5)
        rec.press("Escape")
        harness.save_dialog()
        self.assertTrue(ended(encoder))
        info = probe(rec.temp)
        self.assertGreater(info["video"] or 0, 0, info)

    def test_an_encoder_killed_mid_recording_is_said_and_what_it_wrote_offered(self):
        rec = self.recorder().open()
        encoder = rec.start()
        time.sleep(2)
        os.kill(encoder, signal.SIGKILL)
        rec.wait_error(timeout=5)
        self.assertGreater(probe(rec.temp)["video"] or 0, 0.5)
        # Saving what was kept.
        rec.save_kept_as(os.path.join(self.home, "kept.mp4"))

    def test_a_program_killed_mid_recording_leaves_a_playable_file_that_the_next_start_moves_to_videos(self):
        rec = self.recorder().open()
        encoder = rec.start()
        time.sleep(6)
        rec.app.process.kill()
        killed = time.monotonic()
        rec.app.process.wait(timeout=10)
        wait_for(lambda: ended(encoder), timeout=5, interval=0.01, what="the encoder's end")
        self.assertLess(time.monotonic() - killed, 1.0, "the encoder outlived the program")
        self.assertGreaterEqual(probe(rec.temp)["video"] or 0, 4.0)
        # The next start takes the recording out of the temporary folder.
        again = self.recorder()
        again.app.wait_painted()
        wait_for(lambda: self.videos(), timeout=15, what="the recording in ~/Videos")
        moved = os.path.join(self.home, "Videos", self.videos()[0])
        self.assertRegex(self.videos()[0], r"^Vellumin_recovered_\d{4}-\d{2}-\d{8}\.mp4$")
        self.assertGreaterEqual(probe(moved)["video"] or 0, 4.0)
        self.assertFalse(os.path.exists(rec.temp))
        wait_for(lambda: "[recording] a recording left by an earlier run was moved to " + moved in
                 again.app.error_text(), what="the line on standard error")

    def test_a_save_into_a_read_only_folder_fails_and_a_retry_saves_elsewhere(self):
        rec = self.recorder().open()
        rec.start()
        time.sleep(1.5)
        rec.press("Escape")
        # sysfs is read-only even for root.
        rec.save_as("/sys/vellumin-clip.mp4")
        rec.wait_error(timeout=10)
        self.assertTrue(os.path.exists(rec.temp))
        target = os.path.join(self.home, "retried.mp4")
        rec.save_kept_as(target)
        self.assertGreater(probe(target)["video"] or 0, 1.0)

    def test_sigterm_during_a_recording_quits_in_order(self):
        rec = self.recorder().open()
        encoder = rec.start()
        time.sleep(2)
        socket_folder = rec.app.env["XDG_RUNTIME_DIR"]
        self.assertTrue(any(name.endswith(".sock") or "vellumin" in name for name in os.listdir(socket_folder)),
                        os.listdir(socket_folder))
        rec.app.process.send_signal(signal.SIGTERM)
        self.assertEqual(rec.app.process.wait(timeout=15), 0, rec.app.error_text())
        self.assertTrue(ended(encoder))
        self.assertFalse(os.path.exists(rec.temp))
        self.assertEqual([n for n in os.listdir(socket_folder) if n.endswith(".sock")], [])
        self.assertEqual(len(self.videos()), 1)
        self.assertGreater(probe(os.path.join(self.home, "Videos", self.videos()[0]))["video"] or 0, 1.0)


class KeyCaptureTest(RecordingCase):
    def test_ctrl_shift_s_is_recorded_as_the_stop_key_and_then_stops_a_recording(self):
        rec = self.recorder().open()
        bar = Picture(rec.info).box(lambda c: close_to(c, (0x1D, 0x1D, 0x1F), 2), top=rec.info["height"] - 80)
        # The settings button, second from the right of the control bar.
        rec.app.click_in(rec.info, (bar[2] - 96, (bar[1] + bar[3]) // 2))
        border = (0xC7, 0xC7, 0xCC)

        def dialog_fields():
            """The box of the bordered fields and the top edge of each, once all four are drawn."""
            picture = Picture(rec.info)
            box = picture.box(lambda c: close_to(c, border, 3))
            if not box:
                return None
            column = box[2] - 20
            tops = [y for y in range(box[1], box[3]) if close_to(picture.at(column, y), border, 3)
                    and not close_to(picture.at(column, y - 1), border, 3)]
            # Three key fields and the microphone's choice.
            return (box, column, tops) if len(tops) >= 4 else None
        fields, column, tops = wait_for(dialog_fields, timeout=15, what="the settings dialog")
        # Pause, stop, discard from the top: the stop key's field.
        rec.app.click_in(rec.info, (column - 30, tops[1] + 12))
        time.sleep(0.3)
        rec.press("ctrl+shift+s")
        time.sleep(0.5)
        self.assertEqual(rec.app.visible(), ["recorder"], "the region hotkey took the combination")
        # The dialog's blue Save button; the control bar's blue lies under the dialog's backdrop.
        save = wait_for(lambda: Picture(rec.info).box(lambda c: close_to(c, (0x0A, 0x84, 0xFF), 6), top=fields[1],
                                                      bottom=rec.info["height"] - 100), what="the dialog's Save button")
        rec.app.click_in(rec.info, harness.centre(save))
        settings = os.path.join(rec.app.env["XDG_CONFIG_HOME"], "org.vellumin.app", "settings.json")

        def stored():
            try:
                with open(settings) as f:
                    return json.load(f)["recorder"]["shortcuts"]["stop"]
            except (OSError, KeyError, ValueError):
                return None
        self.assertEqual(wait_for(stored, what="the stop key stored"), "CmdOrCtrl+Shift+S")
        encoder = rec.start()
        time.sleep(1)
        rec.press("ctrl+shift+s")
        wait_for(lambda: ended(encoder), timeout=5, what="the encoder stopped by the new key")
        harness.save_dialog()
        self.assertNotIn("overlay", rec.app.visible())


class VideoWithCompositorTest(VideoTest):
    # xcompmgr -c now and then draws a drop shadow under a shaped ARGB window
    # (a bare X client shows it too), darkening whatever lies below.
    compositor = "-n"


if __name__ == "__main__":
    harness.PROGRAM = os.path.realpath(sys.argv.pop(1))
    unittest.main(verbosity=2)
