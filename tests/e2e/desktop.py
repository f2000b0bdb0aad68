"""A desktop of known pixels for the end-to-end tests, with or without a
compositing manager, and the screen probe that watches it as a person would.

tests/with_desktop.sh starts the window manager and compositing manager that
VELLUMIN_WM and VELLUMIN_COMPOSITOR name; VELLUMIN_SCREEN_PROBE names the probe
program (the build's vellumin_screen_probe).
"""
import os
import subprocess
import time

from harness import Picture, run, wait_for

COMPOSITOR = {"1": "xcompmgr-n", "": "none"}.get(os.environ.get("VELLUMIN_COMPOSITOR", ""),
                                                 os.environ.get("VELLUMIN_COMPOSITOR"))
COMPOSITED = COMPOSITOR != "none"
# Managers that fade windows in and out: what they show on screen meanwhile is
# theirs, but nothing of it may reach a capture.
FADING = COMPOSITOR in ("picom-sample", "picom-cf")
# picom's sample configuration draws windows without the focus translucent.
DIMS_UNFOCUSED = COMPOSITOR == "picom-sample"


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


def on_the_way(colour, start, end, tolerance=3):
    """Whether `colour` is `start` and `end` mixed in one proportion, as a
    fade from one to the other draws it."""
    spans = [(c, s, e) for c, s, e in zip(colour, start, end)]
    widest = max(spans, key=lambda t: abs(t[2] - t[1]))
    if abs(widest[2] - widest[1]) <= tolerance:
        return close_to(colour, start, tolerance)
    share = min(1.0, max(0.0, (widest[0] - widest[1]) / (widest[2] - widest[1])))
    return close_to(colour, tuple(s + (e - s) * share for _, s, e in spans), tolerance)


class KnownDesktop:
    """The pattern as the desktop's picture, set as a background setter does,
    so a compositing manager (when one runs) paints it too."""

    def __init__(self, folder, width, height):
        self.width, self.height = width, height
        self.processes = []
        path = os.path.join(folder, "pattern.ppm")
        write_pattern(path, width, height)
        probe = (301, 203)
        shows = lambda: Picture({"x": probe[0], "y": probe[1], "width": 1, "height": 1}).at(0, 0) == pattern_pixel(*probe)
        # Set again while it does not show: a compositing manager that was
        # still starting may have missed the first setting.
        for attempt in range(4):
            run(os.environ["VELLUMIN_SCREEN_PROBE"], "--root-picture", path, timeout=60)
            try:
                wait_for(shows, timeout=5, what="the desktop showing the pattern")
                break
            except AssertionError:
                if attempt == 3:
                    raise

    def wait_shown(self, left, top, right, bottom, timeout=10):
        """Until the screen shows the pattern all over the box (clipped to the
        screen): a window just closed may still be fading out, shadow and all."""
        left, top = max(0, left), max(0, top)
        right, bottom = min(self.width, right), min(self.height, bottom)

        def shown():
            picture = Picture({"x": left, "y": top, "width": right - left, "height": bottom - top})
            return all(picture.at(x, y) == pattern_pixel(left + x, top + y)
                       for y in range(0, bottom - top, 5) for x in range(0, right - left, 5))
        wait_for(shown, timeout=timeout, interval=0.1, what="the desktop shown where a window was")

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


def shows_window(colour, expected, behind):
    """Whether the screen shows a window's `expected` colour over `behind`, as it
    stands on screen, unfocused, under the running compositing manager."""
    return colour == expected or (DIMS_UNFOCUSED and on_the_way(colour, behind, expected))


def live_or_frozen(point, colour):
    """What a point of the pattern may show while a capture begins: the live
    screen, or the frozen screenshot under the overlay's dimming."""
    expected = pattern_pixel(*point)
    return (close_to(colour, expected) or close_to(colour, dimmed(expected)) or
            (FADING and on_the_way(colour, expected, dimmed(expected))))
