#!/usr/bin/env python3
"""Start-up time and memory of the real program on a private X desktop.

    tests/with_desktop.sh python3 bench/startup.py build/vellumin [--runs 7] [--env KEY=VALUE ...]

For each run, with fresh config and runtime folders:
  * paint time: from just before the program is started until the main panel
    shows on screen, found by reading a column of pixels through the middle of
    the screen (where main is centred) every few milliseconds until it holds
    both the panel's background and the red record button;
  * memory: once all four windows have loaded their pages (a settle time after
    the paint), the proportional set size (PSS, /proc/PID/smaps_rollup) of the
    program and every process it started (the web views' helpers), summed.
Prints each run and the median. With --peer, a plain one-window WebKitGTK
program (build/vellumin_plain_webview) is started the same way round by
round, and the program's median paint time is given against the peer's
(goal: at most 1.2 x). Run by hand; not part of the tests.
"""
import argparse
import ctypes
import ctypes.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import descendants, process_name  # noqa: E402

PANEL = (0xF5, 0xF5, 0xF7)
PANEL_DARK = (0x1E, 0x1E, 0x1E)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads pixels of the root window straight from the X server (a few ms a read)."""

    def __init__(self):
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XGetImage.restype = ctypes.POINTER(XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
        self.x = x
        self.display = x.XOpenDisplay(None)
        if not self.display:
            raise SystemExit("startup.py: cannot open the X display; run it under tests/with_desktop.sh")
        self.root = x.XDefaultRootWindow(self.display)
        self.width = x.XDisplayWidth(self.display, 0)
        self.height = x.XDisplayHeight(self.display, 0)

    def column(self, x, y0, y1):
        """RGB pixels of one column, top to bottom."""
        image = self.x.XGetImage(self.display, self.root, x, y0, 1, y1 - y0, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return []
        img = image.contents
        pixels = []
        for row in range(img.height):
            at = row * img.bytes_per_line
            b, g, r = img.data[at], img.data[at + 1], img.data[at + 2]
            pixels.append((r, g, b))
        self.x.XDestroyImage(image)
        return pixels


def near(colour, expected, tolerance=4):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def panel_painted(pixels):
    background = any(near(p, PANEL) or near(p, PANEL_DARK) for p in pixels)
    record_button = any(r >= 220 and g <= 90 and b <= 80 for r, g, b in pixels)
    return background and record_button


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def one_run(program, screen, extra_env, settle, timeout, caches):
    home = tempfile.mkdtemp(prefix="startup-", dir=os.environ.get("TMPDIR"))
    # Settings and the single-instance lock are fresh each run; the caches
    # (fonts, media plug-in registry, web view data) are kept, as on a desktop in use.
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_RUNTIME_DIR=os.path.join(home, "runtime"), XDG_CACHE_HOME=os.path.join(caches, "cache"),
               XDG_DATA_HOME=os.path.join(caches, "data"))
    env.update(extra_env)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    x = screen.width // 2 + 40  # through the panel, clear of the centre's glyphs
    started = time.perf_counter()
    process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        painted = None
        while time.perf_counter() - started < timeout:
            if panel_painted(screen.column(x, screen.height // 2 - 200, screen.height // 2 + 200)):
                painted = time.perf_counter() - started
                break
            if process.poll() is not None:
                raise SystemExit(f"the program ended with {process.returncode}: {process.stderr.read().decode()}")
            time.sleep(0.003)
        if painted is None:
            raise SystemExit("the main panel did not appear")
        time.sleep(settle)
        pids = descendants(process.pid)
        parts = sorted(((pss_kib(p), process_name(p)) for p in pids), reverse=True)
        return painted, sum(k for k, _ in parts), parts
    finally:
        process.kill()
        process.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)
        # Let the web view helpers of this run go before the next one starts.
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds after the paint before memory is read")
    parser.add_argument("--timeout", type=float, default=20.0)
    parser.add_argument("--env", action="append", default=[], help="KEY=VALUE for the program's environment")
    parser.add_argument("--peer", help="a plain web-view program to time beside it, round by round")
    args = parser.parse_args()
    extra = dict(item.split("=", 1) for item in args.env)
    screen = Screen()
    caches = tempfile.mkdtemp(prefix="startup-caches-", dir=os.environ.get("TMPDIR"))
    program = os.path.realpath(args.program)

    peer = os.path.realpath(args.peer) if args.peer else None

    # One run first, so the files are in the page cache and the caches filled.
    one_run(program, screen, extra, 0.5, args.timeout, caches)
    if peer:
        one_run(peer, screen, extra, 0.5, args.timeout, caches)
    times, totals, peer_times = [], [], []
    for i in range(args.runs):
        painted, total, parts = one_run(program, screen, extra, args.settle, args.timeout, caches)
        times.append(painted * 1000)
        totals.append(total / 1024)
        detail = ", ".join(f"{name} {kib / 1024:.0f}" for kib, name in parts)
        line = f"run {i + 1}: painted after {painted * 1000:.0f} ms; PSS {total / 1024:.0f} MiB ({detail})"
        if peer:
            peer_painted = one_run(peer, screen, extra, 0.2, args.timeout, caches)[0]
            peer_times.append(peer_painted * 1000)
            line += f"; plain web view {peer_painted * 1000:.0f} ms"
        print(line)
    print(f"median: painted after {statistics.median(times):.0f} ms "
          f"(min {min(times):.0f}, max {max(times):.0f}); PSS {statistics.median(totals):.0f} MiB "
          f"(min {min(totals):.0f}, max {max(totals):.0f})")
    shutil.rmtree(caches, ignore_errors=True)
    if peer:
        ratio = statistics.median(times) / statistics.median(peer_times)
        print(f"plain web view: median {statistics.median(peer_times):.0f} ms "
              f"(min {min(peer_times):.0f}, max {max(peer_times):.0f}); the program {ratio:.2f} x (goal <= 1.2)")


if __name__ == "__main__":
    main()
