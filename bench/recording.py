#!/usr/bin/env python3
"""CPU and memory of the program while it records, beside a plain encoder.

    tests/with_desktop.sh python3 bench/recording.py build/vellumin [--seconds 20] [--runs 1]

For each run, on a private X desktop with a desktop picture of known detail:
  * memory at rest: once the main panel is painted, the proportional set
    size (PSS) of the program and of each web process it started;
  * the recorder framed over the whole monitor (1080p on the default screen),
    a recording of --seconds at 30 frames per second: the CPU seconds
    (/proc/PID/stat, user + system) of the program, of its web processes
    and of the encoder, and their PSS at the end;
  * the stop key: from the press to the end of the encoder;
  * then the encoder alone, `ffmpeg` with the very arguments the program gave
    it (read from /proc), for the same time: its CPU seconds.
Prints each figure and the share of the plain encoder's CPU that the program
and its web processes took. Memory is given twice: PSS, and the anonymous part
of it. PSS holds a share of the library pages that every other program using
the same libraries maps too, so on a shared machine it moves by tens of MB as
those start and end (idle figures of 158 to 251 MB within an hour); the
anonymous memory is what these processes allocated themselves. A process of
the program that ends or is replaced while the recording is measured (a
crashed web process is started again) fails the run: its figures would be
those of the new process. Run by hand; not part of the tests.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import test_recording as rec  # noqa: E402
import harness  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def memory_mb(pid):
    """(PSS, anonymous PSS) in MB."""
    found = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("Pss", "Pss_Anon"):
                    found[key] = int(value.split()[0]) / 1024
    except OSError:
        pass
    return found.get("Pss", 0.0), found.get("Pss_Anon", 0.0)


def tree(pid):
    """{pid: name} of a process and everything below it."""
    out = {}
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            with open(f"/proc/{p}/stat") as f:
                text = f.read()
        except OSError:
            continue
        out[p] = text[text.index("(") + 1:text.rindex(")")]
        todo += list(rec.children(p))
    return out


def recorder_processes(app_pid):
    """The program and its web processes: everything it started but the encoder."""
    return {p: n for p, n in tree(app_pid).items() if n != "ffmpeg"}


def one_run(seconds):
    home = tempfile.mkdtemp(prefix="bench-recording-", dir=os.environ.get("TMPDIR"))
    r = rec.Recorder(home)
    try:
        r.app.wait_painted()
        time.sleep(3)  # every page loaded
        idle = {p: memory_mb(p) for p in recorder_processes(r.app.process.pid)}
        r.open()
        r.frame_whole_monitor()
        encoder = r.start()
        time.sleep(1)
        procs = recorder_processes(r.app.process.pid)
        before = {p: cpu_seconds(p) for p in list(procs) + [encoder]}
        started = time.monotonic()
        time.sleep(seconds)
        spent = time.monotonic() - started
        after = {p: cpu_seconds(p) for p in before}
        during = {p: memory_mb(p) for p in procs}
        now = recorder_processes(r.app.process.pid)
        if set(now) != set(procs):
            raise AssertionError(f"processes changed during the recording: {procs} then {now} "
                                 f"(a web process that crashed is started again)")
        arguments = open(f"/proc/{encoder}/cmdline", "rb").read().split(b"\0")[1:-1]
        pressed = time.monotonic()
        r.press("Escape")
        rec.wait_for(lambda: rec.ended(encoder), timeout=20, interval=0.005, what="the encoder's end")
        stop_s = time.monotonic() - pressed
        harness.save_dialog()
        harness.run("xdotool", "key", "Escape")
    finally:
        r.end()

    # The encoder alone, with the same arguments, for the same time.
    out = os.path.join(home, "plain.mp4")
    args = [a.decode() for a in arguments[:-1]] + [out]
    plain = subprocess.Popen(["ffmpeg"] + args, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    time.sleep(1)
    plain_before = cpu_seconds(plain.pid)
    time.sleep(spent)
    plain_cpu = cpu_seconds(plain.pid) - plain_before
    plain.stdin.write(b"q")
    plain.stdin.close()
    plain.wait(timeout=30)

    recorder_cpu = sum(after[p] - before[p] for p in procs)
    print(f"recording {spent:.1f} s at {harness.screen_size()[0]}x{harness.screen_size()[1]}:")
    none = (0.0, 0.0)
    for p, name in sorted(procs.items()):
        print(f"  {name:16} cpu {after[p] - before[p]:6.2f} s   pss (anon) idle {idle.get(p, none)[0]:5.0f} "
              f"({idle.get(p, none)[1]:4.0f}) MB   recording {during[p][0]:5.0f} ({during[p][1]:4.0f}) MB")
    print(f"  {'encoder':16} cpu {after[encoder] - before[encoder]:6.2f} s")
    print(f"  plain encoder    cpu {plain_cpu:6.2f} s")
    rest = [sum(m[i] for m in idle.values()) for i in (0, 1)]
    busy = [sum(m[i] for m in during.values()) for i in (0, 1)]
    print(f"  program + web processes: {recorder_cpu:.2f} s = {100 * recorder_cpu / plain_cpu:.1f} % of the plain "
          f"encoder; memory {busy[0]:.0f} MB recording, {rest[0]:.0f} MB at rest ({busy[0] / max(1, rest[0]):.2f} x), "
          f"anonymous {busy[1]:.0f} MB, {rest[1]:.0f} MB ({busy[1] / max(1, rest[1]):.2f} x)")
    print(f"  stop key to the encoder's end: {stop_s:.2f} s")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--runs", type=int, default=1)
    options = parser.parse_args()
    harness.PROGRAM = os.path.realpath(options.program)
    width, height = harness.screen_size()
    rec.set_desktop(width, height)
    for _ in range(options.runs):
        one_run(options.seconds)


if __name__ == "__main__":
    main()
