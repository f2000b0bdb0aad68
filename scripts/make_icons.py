#!/usr/bin/env python3
"""Draws the application icon once and writes every size the program ships.

Writes icons/32x32.png, icons/128x128.png, icons/128x128@2x.png, icons/icon.icns
and icons/icon.ico, and the 16 x 16 RGBA bytes of the default window icon into
context/application_context.cpp. Plain Python: no imaging library needed.

    python3 scripts/make_icons.py
"""
import math
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
SAMPLES = 4  # per axis, per pixel

BLUE_TOP = (0x2f, 0x95, 0xff)
BLUE_BOTTOM = (0x00, 0x62, 0xd6)
WHITE = (0xff, 0xff, 0xff)
RED = (0xff, 0x3b, 0x30)


def rounded_box(x, y, cx, cy, half, radius):
    """Signed distance to a rounded square centred on (cx, cy)."""
    qx = abs(x - cx) - half + radius
    qy = abs(y - cy) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def in_rect(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


def in_brackets(x, y):
    """Four capture-frame corners around the middle of the tile."""
    lo, hi, arm, width = 0.24, 0.76, 0.17, 0.075
    for cx, sx in ((lo, 1), (hi, -1)):
        for cy, sy in ((lo, 1), (hi, -1)):
            ax0, ax1 = sorted((cx, cx + sx * arm))
            ay0, ay1 = sorted((cy, cy + sy * width))
            if in_rect(x, y, ax0, ay0, ax1, ay1):
                return True
            bx0, bx1 = sorted((cx, cx + sx * width))
            by0, by1 = sorted((cy, cy + sy * arm))
            if in_rect(x, y, bx0, by0, bx1, by1):
                return True
    return False


def sample(x, y):
    """The drawing at one point of the unit square: (r, g, b, a) or None."""
    if rounded_box(x, y, 0.5, 0.5, 0.45, 0.2) > 0:
        return None
    if math.hypot(x - 0.5, y - 0.5) <= 0.11:
        return RED
    if in_brackets(x, y):
        return WHITE
    t = (y - 0.05) / 0.9
    return tuple(round(a + (b - a) * t) for a, b in zip(BLUE_TOP, BLUE_BOTTOM))


def render(size):
    """Straight-alpha RGBA bytes, rows top to bottom."""
    out = bytearray()
    n = SAMPLES * SAMPLES
    for py in range(size):
        for px in range(size):
            r = g = b = a = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = sample((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if colour:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        a += 1
            if a == 0:
                out += b"\0\0\0\0"
            else:
                out += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / n)))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\0" + rgba[y * stride:(y + 1) * stride] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """PNG-compressed entries, smallest first."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries.append(struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset))
        blobs.append(data)
        offset += len(data)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def cpp_array(rgba):
    lines = []
    for i in range(0, len(rgba), 16):
        lines.append("    " + ", ".join(f"0x{v:02x}" for v in rgba[i:i + 16]) + ",")
    return "constexpr uint8_t kDefaultIcon[1024] = {\n" + "\n".join(lines) + "\n};"


def main():
    pngs = {size: png(size, render(size)) for size in (16, 24, 32, 48, 64, 128, 256)}
    icons = ROOT / "icons"
    icons.mkdir(exist_ok=True)
    (icons / "32x32.png").write_bytes(pngs[32])
    (icons / "128x128.png").write_bytes(pngs[128])
    (icons / "128x128@2x.png").write_bytes(pngs[256])
    (icons / "icon.ico").write_bytes(ico([(s, pngs[s]) for s in (16, 24, 32, 48, 64, 128, 256)]))
    (icons / "icon.icns").write_bytes(icns([
        (b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"icp6", pngs[64]), (b"ic07", pngs[128]),
        (b"ic08", pngs[256]), (b"ic11", pngs[32]), (b"ic12", pngs[64]), (b"ic13", pngs[256]),
    ]))

    source = ROOT / "context" / "application_context.cpp"
    text = source.read_text()
    begin, end = "// make_icons:begin\n", "// make_icons:end\n"
    head, rest = text.split(begin, 1)
    _, tail = rest.split(end, 1)
    small = render(16)
    assert len(small) == 1024
    source.write_text(head + begin + cpp_array(small) + "\n" + end + tail)


if __name__ == "__main__":
    main()
