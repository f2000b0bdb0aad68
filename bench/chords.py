#!/usr/bin/env python3
"""What typed modifier chords cost other programs while the program runs.

    VELLUMIN_SCREEN=3840x2160x24 tests/with_desktop.sh python3 bench/chords.py build/vellumin [--chords 30]

People hold Ctrl+Shift for Ctrl+Shift+T, V, C in terminals and browsers; the
program copies the screen ahead while a copying hotkey's modifiers are held.
A second X client times its round trips to the server (XSync) all along,
while Ctrl+Shift is pressed and let go --chords times through XTest: with no
program running; with the program whose hotkeys are set on Alt+Shift, so
that these chords copy nothing ahead (what any GTK and WebKit program costs
for them); and with the program as it comes. Printed for each: round trips
over 5 ms and over 16 ms during the chords, the worst, and the program's CPU
time per chord (all its threads and web processes). Goals: as it comes, no
more round trips over 5 ms than with no program plus 3, none over 16 ms,
and at most 1 ms of CPU per chord more than without the copy ahead. Run by
hand; not part of the tests.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
from harness import Instance, run  # noqa: E402

OTHER_MODIFIERS = {"region": "Alt+Shift+S", "fullscreen": "Alt+Shift+F", "scroll": "Alt+Shift+R",
                   "timed": "Alt+Shift+T"}


class RoundTrips(threading.Thread):
    """Another X client: XSync in a loop, each round trip's length kept."""

    def __init__(self):
        super().__init__(daemon=True)
        x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x, self.display = x, x.XOpenDisplay(None)
        if not self.display:
            sys.exit("chords bench: cannot open the X display; run it under tests/with_desktop.sh")
        self.samples, self.running = [], True

    def run(self):
        while self.running:
            t = time.perf_counter()
            self.x.XSync(self.display, 0)
            self.samples.append((t, time.perf_counter() - t))
            time.sleep(0.001)

    def during(self, start, end):
        return [d * 1000 for t, d in self.samples if start <= t <= end]


def cpu_times(pids):
    """Nanoseconds on a CPU of every thread of `pids` (schedstat), by thread."""
    times = {}
    for pid in pids:
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    times[task] = int(f.read().split()[0])
        except OSError:
            pass
    return times


def cpu_spent(before, after):
    """Seconds spent between two readings by the threads of the second."""
    return sum(t - before.get(task, 0) for task, t in after.items()) / 1e9


def chords(count):
    for _ in range(count):
        run("xdotool", "keydown", "ctrl", "keydown", "shift")
        time.sleep(0.15)
        run("xdotool", "keyup", "shift", "keyup", "ctrl")
        time.sleep(0.15)


def measure(count, pids):
    timer = RoundTrips()
    timer.start()
    time.sleep(0.5)
    start, cpu = time.perf_counter(), cpu_times(pids)
    chords(count)
    end = time.perf_counter()
    spent = cpu_spent(cpu, cpu_times(pids))
    timer.running = False
    timer.join()
    trips = timer.during(start, end)
    return {"over5": sum(d > 5 for d in trips), "over16": sum(d > 16 for d in trips),
            "worst": max(trips, default=0.0), "cpu_ms": 1000 * spent / count if pids else 0.0,
            "trips": len(trips)}


def program_run(folder, name, count, hotkeys):
    home = os.path.join(folder, name)
    if hotkeys:
        settings = os.path.join(home, "config", "org.vellumin.app")
        os.makedirs(settings)
        with open(os.path.join(settings, "settings.json"), "w") as f:
            json.dump({"hotkeys": hotkeys}, f)
    app = Instance(home, program=harness.PROGRAM)
    try:
        app.wait_painted()
        # The chords go to another program's window, as they do on a desktop.
        main = app.windows()["main"]
        harness.X11().close_window(main)
        harness.wait_for(lambda: not (harness.window_info(main) or {}).get("viewable"), what="main closed")
        time.sleep(2)
        return measure(count, harness.descendants(app.process.pid))
    finally:
        app.end()


def show(name, m):
    print(f"{name:12} {m['trips']:5} round trips: {m['over5']:3} over 5 ms, {m['over16']:3} over 16 ms, "
          f"worst {m['worst']:5.1f} ms; CPU {m['cpu_ms']:.2f} ms a chord")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--chords", type=int, default=30)
    args = parser.parse_args()
    harness.PROGRAM = os.path.realpath(args.program)
    folder = tempfile.mkdtemp(prefix="chords-bench-", dir=os.environ.get("TMPDIR"))
    try:
        without = measure(args.chords, [])
        show("no program", without)
        no_ahead = program_run(folder, "no-ahead", args.chords, OTHER_MODIFIERS)
        show("no copy ahead", no_ahead)
        with_program = program_run(folder, "defaults", args.chords, None)
        show("the program", with_program)
        goals = [("round trips over 5 ms", with_program["over5"] <= without["over5"] + 3),
                 ("none over 16 ms", with_program["over16"] <= without["over16"]),
                 ("CPU per chord <= 1 ms more than without the copy ahead",
                  with_program["cpu_ms"] - no_ahead["cpu_ms"] <= 1.0)]
        for goal, met in goals:
            print(f"{'met' if met else 'NOT met'}: {goal}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
