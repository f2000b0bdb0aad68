"""A desktop of known pixels for the end-to-end tests, with or without a
compositing manager, and the screen probe that watches it as a person would.

VELLUMIN_COMPOSITOR=1 runs the desktop under xcompmgr; VELLUMIN_SCREEN_PROBE
names the probe program (the build's vellumin_screen_probe).
"""
import os
import subprocess
import time

from harness import Picture, run, wait_for

COMPOSITED = os.environ.get("VELLUMIN_COMPOSITOR") == "1"


def pattern_pixel(x, y):
    return (x % 256, y % 256, ((x // 256) * 32 + (y // 256) * 4) % 256)


def write_pattern(path, width, height):
    rows = bytearray()
    for y in range(height):
        for x in range(width):
            rows += bytes(pattern_pixel(x, y))
    with open(path, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (width, height))
        f.write(rows)


def dimmed(colour, dim=0.35):
    """A colour under the overlay's even dimming."""
    return tuple(round(c * (1 - dim)) for c in colour)


def close_to(a, b, tolerance=3):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


class KnownDesktop:
    """The pattern as the desktop's picture, set as a background setter does,
    so a compositing manager (when one runs) paints it too."""

    def __init__(self, folder, width, height):
        self.width, self.height = width, height
        self.processes = []
        path = os.path.join(folder, "pattern.ppm")
        write_pattern(path, width, height)
        run(os.environ["VELLUMIN_SCREEN_PROBE"], "--root-picture", path, timeout=60)
        if COMPOSITED:
            self.processes.append(subprocess.Popen(["xcompmgr"], stderr=subprocess.DEVNULL))
        probe = (301, 203)
        wait_for(lambda: Picture({"x": probe[0], "y": probe[1], "width": 1, "height": 1}).at(0, 0)
                 == pattern_pixel(*probe), timeout=20, what="the desktop showing the pattern")

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            process.wait(timeout=10)


class Probe:
    """One run of the screen probe: the colours of `points` each time one
    changed, from the key press on, and when the clipboard got a new owner."""

    def __init__(self, points, key=None, ms=3000, until=None, run_command=None, probe=None):
        command = [probe or os.environ["VELLUMIN_SCREEN_PROBE"], "--ms", str(ms)]
        if key:
            command += ["--key", key]
        if run_command:
            command += ["--run", run_command]
        if until:
            (x, y), colour = until
            command += ["--until", "%d,%d=%02x%02x%02x" % ((x, y) + tuple(colour))]
        command += ["%d,%d" % p for p in points]
        self.points = list(points)
        result = subprocess.run(command, capture_output=True, text=True, timeout=ms / 1000 + 20, check=True)
        self.frames, self.clipboard, self.done, self.exited = [], [], None, None
        for line in result.stdout.split("\n"):
            parts = line.split()
            if not parts:
                continue
            t = float(parts[0])
            if parts[1:] == ["clipboard"]:
                self.clipboard.append(t)
            elif parts[1:] == ["done"]:
                self.done = t
            elif parts[1:] == ["exit"]:
                self.exited = t
            else:
                self.frames.append((t, [tuple(bytes.fromhex(c)) for c in parts[1:]]))

    def first(self, test):
        """The time of the first frame whose colours pass `test`, or None."""
        return next((t for t, colours in self.frames if test(colours)), None)

    def strays(self, allowed):
        """Frames with a colour that `allowed(point, colour)` refuses: [(t, point, colour)]."""
        out = []
        for t, colours in self.frames:
            for point, colour in zip(self.points, colours):
                if not allowed(point, colour):
                    out.append((t, point, colour))
        return out


def live_or_frozen(point, colour):
    """What a point of the pattern may show while a capture begins: the live
    screen, or the frozen screenshot under the overlay's dimming."""
    expected = pattern_pixel(*point)
    return close_to(colour, expected) or close_to(colour, dimmed(expected))
