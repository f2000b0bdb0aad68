// A long, screenshot-like page to scroll through: a side bar, headings and
// paragraphs of glyph-like marks on white, photos, rules and blank gaps.
// Deterministic for a seed, so every run matches the same frames.

export interface Page {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

function random(seed: number) {
  let s = seed >>> 0 || 1;
  return () => {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    return (s >>> 0) / 4294967296;
  };
}

export function makePage(width: number, height: number, seed: number): Page {
  const data = new Uint8ClampedArray(width * height * 4).fill(255);
  const rnd = random(seed);
  const put = (x: number, y: number, r: number, g: number, b: number) => {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    const i = (y * width + x) * 4;
    data[i] = r;
    data[i + 1] = g;
    data[i + 2] = b;
  };
  const fill = (x0: number, y0: number, x1: number, y1: number, r: number, g: number, b: number) => {
    for (let y = Math.max(0, y0); y < Math.min(height, y1); y++) for (let x = Math.max(0, x0); x < Math.min(width, x1); x++) put(x, y, r, g, b);
  };
  // One glyph: a few strokes of an 8 × 12 cell with grey edges, like anti-aliased text.
  const glyph = (x: number, y: number, size: number, ink: number) => {
    const cell = Math.floor(rnd() * 0xffffff);
    const w = Math.round(size * 0.55);
    for (let gy = 0; gy < size; gy++)
      for (let gx = 0; gx < w; gx++) {
        const bit = (cell >> ((gx * 3 + gy * 5) % 24)) & 1;
        const stem = gx === 1 || (gy === size - 2 && cell & 1) || (gy === Math.floor(size / 2) && cell & 2);
        if (bit && stem) put(x + gx, y + gy, ink, ink, ink + 8);
        else if (bit && (gx === 0 || gx === w - 1)) put(x + gx, y + gy, 180, 180, 186);
      }
    return w + 1;
  };
  const sidebar = Math.round(width * 0.16);
  fill(0, 0, sidebar, height, 246, 246, 248);
  for (let y = 40; y < height; y += 36) {
    let x = 24;
    const words = 1 + Math.floor(rnd() * 3);
    for (let w = 0; w < words; w++, x += 8) for (let n = 3 + Math.floor(rnd() * 6); n > 0; n--) x += glyph(x, y, 13, 90);
  }
  const left = sidebar + 48;
  const right = width - 48;
  let y = 32;
  while (y < height) {
    const kind = rnd();
    if (kind < 0.12) {
      // Heading.
      let x = left;
      for (let n = 8 + Math.floor(rnd() * 20); n > 0; n--) x += glyph(x, y, 26, 20) + (rnd() < 0.15 ? 12 : 0);
      y += 56;
    } else if (kind < 0.22) {
      // A photo: smooth colour with grain.
      const w = Math.round((right - left) * (0.4 + rnd() * 0.5));
      const h = 180 + Math.floor(rnd() * 220);
      const hue = rnd() * 255;
      for (let py = 0; py < h; py++)
        for (let px = 0; px < w; px++) {
          const grain = rnd() * 24;
          put(left + px, y + py, (hue + px / 4 + grain) % 256, (80 + py / 2 + grain) % 256, (200 - px / 6 + grain) % 256);
        }
      y += h + 28;
    } else if (kind < 0.27) {
      fill(left, y + 12, right, y + 13, 220, 220, 224);
      y += 40;
    } else {
      // A paragraph.
      const lines = 2 + Math.floor(rnd() * 8);
      for (let l = 0; l < lines && y < height; l++, y += 24) {
        let x = left;
        const end = l === lines - 1 ? left + (right - left) * rnd() : right;
        while (x < end - 80) {
          for (let n = 2 + Math.floor(rnd() * 9); n > 0; n--) x += glyph(x, y, 14, 34);
          x += 9;
        }
      }
      y += 20;
    }
  }
  return { width, height, data };
}

// The rows a viewport of `rows` rows shows with the page scrolled down by `top`.
export function view(page: Page, top: number, rows: number): Page {
  const stride = page.width * 4;
  return { width: page.width, height: rows, data: page.data.slice(top * stride, (top + rows) * stride) };
}
