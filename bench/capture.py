#!/usr/bin/env python3
"""How fast a screenshot reaches the person at the keyboard, and what the
program keeps in memory after many: the real program on a private X desktop.

    tests/with_desktop.sh python3 bench/capture.py build/vellumin [--runs 10] [--captures 100]

The desktop is a picture of the kind a screen holds (gradients, a photo-like
area, text), and the screen probe (build/vellumin_screen_probe) watches it as
a person would: it presses the hotkey through XTest and reads a few pixels
until they change. Medians of --runs, each beside the same work done by
scrot and by maim | xclip in the same run:

  frozen     hotkey -> the screen shows the frozen copy, dimmed
  backdrop   hotkey -> the page's own picture is on screen (its hint pill)
  clipboard  full-screen hotkey -> the clipboard has a new owner (XFixes)
  scrot      scrot writing the screen to a file, start to end
  maim|xclip the screen through maim into xclip, start to the clipboard's new owner
  first      the backdrop time of a fresh program's first capture, against the later ones
  memory     PSS of the program and its web processes at rest after start, and after
             --captures region captures (each ended with Escape). PSS splits shared
             library pages among every process that maps them: with other WebKit
             programs running, both figures are lower and their ratio higher.

Run by hand; not part of the tests.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

import harness  # noqa: E402
from desktop import Probe, close_to, dimmed  # noqa: E402
from startup import pss_kib  # noqa: E402
from harness import Instance, descendants, run, wait_for, window_info  # noqa: E402


def screen_like_picture(path, width, height):
    """A deterministic desktop: sky gradient, a noisy photo, a page of text."""
    text = "\n".join(f"Line {i}: the quick brown fox jumps over the lazy dog 0123456789 {i * 7919 % 99991}"
                     for i in range(1, 48))
    run("convert", "-seed", "7", "-size", f"{width}x{height}", "gradient:#3a6ea5-#1b2838",
        "(", "-size", f"{width * 5 // 12}x{height * 6 // 13}", "plasma:fractal", "-blur", "0x1", ")",
        "-geometry", f"+{width * 13 // 24}+{height // 13}", "-composite",
        "(", "-size", f"{width * 9 // 20}x{height * 5 // 6}", "xc:white", "-font", "DejaVu-Sans",
        "-pointsize", "15", "-fill", "black", "-annotate", "+20+30", text, ")",
        "-geometry", f"+{width // 32}+{height // 18}", "-composite", "-depth", "8", f"ppm:{path}", timeout=60)


def live(point):
    """The desktop's own colour at a point."""
    return harness.Picture({"x": point[0], "y": point[1], "width": 1, "height": 1}).at(0, 0)


def median(values):
    return statistics.median(values) if values else float("nan")


# How far the probe's colours may stray, and how far apart a colour and its
# dimmed copy must be for a probe point to tell them apart at all.
TOLERANCE = 4
APART = 3 * TOLERANCE


def tells_dimming(colour):
    return not close_to(colour, dimmed(colour), APART)


class Bench:
    def __init__(self, program, probe, folder):
        self.program, self.probe, self.folder = program, probe, folder
        self.width, self.height = harness.screen_size()
        self.plain = self.pill = None

    def choose_points(self):
        """A point the overlay's controls never cover whose colour dims
        visibly, and one inside the hint pill; a desktop on which the probe
        could not tell the frozen copy from the live screen measures nothing."""
        w, h = self.width, self.height
        candidates = [(w * i // 24, h * j // 24) for j in range(16, 23) for i in range(2, 9)]
        picture = harness.Picture({"x": 0, "y": 0, "width": w, "height": h})
        best = max(candidates, key=lambda p: sum(picture.at(*p)))
        if not tells_dimming(picture.at(*best)):
            sys.exit(f"capture bench: no probe point where the dimmed screen differs from the live one "
                     f"(brightest {picture.at(*best)} at {best})")
        self.plain = best
        self.pill = (w // 2, 30)
        # The pill is told by being darker than the dimmed screen under it.
        if sum(dimmed(picture.at(*self.pill))) < 30 + APART:
            sys.exit(f"capture bench: the screen under the hint pill is too dark to see the pill on "
                     f"({picture.at(*self.pill)} at {self.pill})")

    def start(self):
        home = tempfile.mkdtemp(prefix="bench-", dir=self.folder)
        app = Instance(home, program=self.program)
        app.wait_painted()
        main = app.windows()["main"]
        harness.X11().close_window(main)
        wait_for(lambda: not (window_info(main) or {}).get("viewable"), what="main closed")
        run("xdotool", "mousemove", str(self.width // 2), str(self.height // 2))
        return app

    def overlay_hidden(self, app):
        info = window_info(app.windows()["overlay"])
        return not (info and info["viewable"])

    def region_capture(self, app):
        """(frozen ms, backdrop ms) of one region capture, ended with Escape."""
        plain, pill = live(self.plain), live(self.pill)
        probe = Probe([self.plain, self.pill], key="ctrl+shift+s", ms=3000, probe=self.probe)
        frozen = probe.first(lambda c: close_to(c[0], dimmed(plain), TOLERANCE))
        # The pill is dark over the dimmed screen: darker than the frozen copy alone.
        backdrop = probe.first(lambda c: sum(c[1]) + 30 < sum(dimmed(pill)))
        app.press("Escape")
        wait_for(lambda: self.overlay_hidden(app), what="the overlay hidden")
        time.sleep(0.3)
        return frozen, backdrop

    def full_screen_copy(self, app):
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], timeout=10)
        probe = Probe([self.plain], key="ctrl+shift+f", ms=3000, probe=self.probe)
        wait_for(lambda: self.overlay_hidden(app), what="the overlay hidden")
        time.sleep(0.3)
        return probe.clipboard[-1] if probe.clipboard else None

    def scrot(self):
        path = os.path.join(self.folder, "scrot.png")
        if os.path.exists(path):
            os.remove(path)
        probe = Probe([self.plain], ms=5000, probe=self.probe, run_command=f"scrot -o {path}")
        # A tool that failed at once is no measure of anything.
        if probe.exited is None or not os.path.exists(path) or not os.path.getsize(path):
            sys.exit("capture bench: scrot wrote no screenshot")
        return probe.exited

    def maim_xclip(self):
        subprocess.run(["xclip", "-selection", "clipboard", "-i", "/dev/null"], timeout=10)
        probe = Probe([self.plain], ms=5000, probe=self.probe,
                      run_command="maim | xclip -selection clipboard -t image/png -i")
        # xclip owns the clipboard even when maim gave it nothing.
        png = subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-o"], capture_output=True,
                             timeout=10).stdout
        if not png.startswith(b"\x89PNG"):
            sys.exit("capture bench: maim | xclip put no screenshot on the clipboard")
        return probe.clipboard[-1] if probe.clipboard else None


def pss_mib(app):
    return sum(pss_kib(p) for p in descendants(app.process.pid)) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--probe", help="the screen probe (default: beside the program)")
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--captures", type=int, default=100)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds before memory is read")
    args = parser.parse_args()
    missing = [tool for tool in ("scrot", "maim", "xclip") if not shutil.which(tool)]
    if missing:
        sys.exit(f"capture bench: {', '.join(missing)} not installed (./dev bench capture installs them)")
    program = os.path.realpath(args.program)
    probe = os.path.realpath(args.probe or os.path.join(os.path.dirname(program), "vellumin_screen_probe"))
    harness.PROGRAM = program
    folder = tempfile.mkdtemp(prefix="capture-bench-", dir=os.environ.get("TMPDIR"))
    try:
        picture = os.path.join(folder, "desktop.ppm")
        bench = Bench(program, probe, folder)
        screen_like_picture(picture, bench.width, bench.height)
        run(probe, "--root-picture", picture)
        bench.choose_points()

        # The first capture of fresh programs, then later ones of the last.
        firsts = []
        for _ in range(3):
            app = bench.start()
            time.sleep(args.settle)
            firsts.append(bench.region_capture(app)[1])
            app.end()
        app = bench.start()
        time.sleep(args.settle)
        rest = pss_mib(app)
        bench.region_capture(app)  # the first, already measured

        frozen, backdrop, clipboard, scrot, maim = [], [], [], [], []
        for _ in range(args.runs):
            f, b = bench.region_capture(app)
            frozen.append(f)
            backdrop.append(b)
            clipboard.append(bench.full_screen_copy(app))
            scrot.append(bench.scrot())
            maim.append(bench.maim_xclip())
        clean = lambda values: [v for v in values if v is not None]
        m = {name: median(clean(values)) for name, values in
             [("frozen", frozen), ("backdrop", backdrop), ("clipboard", clipboard), ("scrot", scrot),
              ("maim", maim), ("first", firsts)]}
        measured = [("frozen", frozen), ("backdrop", backdrop), ("clipboard", clipboard),
                    ("scrot", scrot), ("maim | xclip", maim), ("first capture", firsts)]
        for name, values in measured:
            shown = ", ".join("-" if v is None else f"{v:.0f}" for v in values)
            print(f"{name:14} median {median(clean(values)):6.1f} ms  ({shown})")
        # A figure from fewer than half its runs, or from none, is no figure.
        unmeasured = [name for name, values in measured if 2 * len(clean(values)) < len(values)]
        if unmeasured:
            sys.exit(f"capture bench: too few runs measured {', '.join(unmeasured)}")
        print(f"frozen screen   {m['frozen'] / m['scrot']:.2f} x scrot")
        print(f"page backdrop   {m['backdrop'] / m['scrot']:.2f} x scrot")
        print(f"clipboard owned {m['clipboard'] / m['maim']:.2f} x maim | xclip")
        print(f"first capture   {m['first'] / m['backdrop']:.2f} x a later one")

        for _ in range(args.captures - args.runs - 1):
            bench.region_capture(app)
        time.sleep(args.settle)
        after = pss_mib(app)
        print(f"memory          {rest:.0f} MiB at rest, {after:.0f} MiB after {args.captures} captures "
              f"({after / rest:.2f} x)")
        app.end()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
