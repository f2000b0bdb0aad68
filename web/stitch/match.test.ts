import { describe, expect, it, vi } from 'vitest';
import { appendedRows, matchScrollFrame, type RgbaPixels } from './match';
import { makeSadKernel } from './sad';

type Pixel = [number, number, number, number?];

function frame(width: number, height: number, pixel: (x: number, y: number) => Pixel): RgbaPixels {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      const [r, g, b, a = 255] = pixel(x, y);
      data.set([r, g, b, a], (y * width + x) * 4);
    }
  return { width, height, data };
}

// Textured content that never repeats: every row of the "page" differs.
const hash = (x: number, y: number, salt: number) => 30 + ((Math.imul((x * 73856093) ^ (y * 19349663) ^ salt, 0x9e3779b1) >>> 20) % 196);
const page = (x: number, y: number): Pixel => [hash(x, y, 1), hash(x, y, 2), hash(x, y, 3)];
// The viewport of the page scrolled down by `top` rows.
const view = (top: number, height = 400, width = 64, pixel = page) => frame(width, height, (x, y) => pixel(x, y + top));

const added = (s: RgbaPixels, n: RgbaPixels) => appendedRows(n.height, matchScrollFrame(s, n).cut);

describe('matchScrollFrame', () => {
  it.each([0, 1, 37, 120, 239, 240])('content scrolled by %i rows adds exactly that many', (k) => {
    expect(added(view(0), view(k))).toBe(k);
  });

  it('an identical frame matches at the last offset and adds no rows', () => {
    const m = matchScrollFrame(view(500), view(500));
    expect([m.offset, m.cut, m.score]).toEqual([240, 400, 0]);
  });

  it('ignores alpha', () => {
    const translucent = view(50, 400, 64, (x, y) => { const [r, g, b] = page(x, y); return [r, g, b, 7]; });
    expect(added(view(0), translucent)).toBe(50);
  });

  it('a uniform band appends the whole frame, even a repeat', () => {
    const grey = (x: number, y: number): Pixel => (y >= 240 ? [128, 128, 128] : page(x, y));
    const s = view(0, 400, 64, grey);
    expect(added(s, s)).toBe(400);
  });

  // Sampled green alternates between two values around their mean: its deviation is half the gap.
  it.each([
    ['12 apart (deviation 6) counts as texture', 112, 0],
    ['11 apart (deviation 5.5) is uniform', 111, 200],
  ])('texture threshold: greens %s', (_name, high, rows) => {
    const striped = frame(64, 200, (x) => [90, (x / 4) % 2 === 0 ? 100 : high, 90]);
    expect(added(striped, striped)).toBe(rows);
  });

  it.each([
    ['24 per channel still overlaps', 24, 60],
    ['25 per channel appends the whole frame', 25, 400],
  ])('match threshold: a frame brighter by %s', (_name, lift, rows) => {
    const brighter = (x: number, y: number): Pixel => page(x, y).map((v) => (v as number) + lift) as Pixel;
    expect(added(view(0), view(60, 400, 64, brighter))).toBe(rows);
  });

  it('a selection under 160 rows tries only offset 0: a repeat is dropped, anything else appended whole', () => {
    expect(matchScrollFrame(view(0, 100), view(0, 100))).toMatchObject({ offset: 0, cut: 100 });
    expect(added(view(0, 100), view(0, 100))).toBe(0);
    expect(added(view(0, 100), view(30, 100))).toBe(100);
  });

  it('equal scores go to the later offset', () => {
    // The band (rows 0..159 of a 160-row image) appears twice in the new frame.
    const s = view(0, 160);
    const twice = frame(64, 400, (x, y) => (y < 160 ? page(x, y) : y < 200 ? [0, 0, 0] : y < 360 ? page(x, y - 200) : [0, 0, 0]));
    const m = matchScrollFrame(s, twice);
    expect([m.offset, m.cut, m.score]).toEqual([200, 360, 0]);
  });

  it.each([
    ['an empty stitched image', frame(64, 0, page), view(0)],
    ['an empty new frame', view(0), frame(64, 0, page)],
    ['no columns', frame(0, 400, page), frame(0, 400, page)],
  ])('%s gives cut 0', (_name, s, n) => {
    expect(matchScrollFrame(s, n).cut).toBe(0);
  });

  it('reads only the bottom band, so the caller may pass the band alone', () => {
    const tall = view(0, 1200);
    const band = frame(64, 160, (x, y) => page(x, y + 1040));
    expect(matchScrollFrame(tall, view(1100))).toEqual(matchScrollFrame(band, view(1100)));
  });
});

// The plain search, every offset scored in full in increasing order, a score
// that is <= the best so far taking its place.
function plainScan(s: RgbaPixels, n: RgbaPixels) {
  const W = Math.min(s.width, n.width);
  const B = Math.min(160, s.height, n.height);
  let best = Infinity;
  let offset = 0;
  for (let o = 0; o <= n.height - B; o++) {
    let score = 0;
    for (let r = 0; r < B; r += 2)
      for (let c = 0; c < W; c += 4)
        for (let ch = 0; ch < 3; ch++)
          score += Math.abs(s.data[((s.height - B + r) * s.width + c) * 4 + ch] - n.data[((o + r) * n.width + c) * 4 + ch]);
    if (score <= best) {
      best = score;
      offset = o;
    }
  }
  return { offset, score: best };
}

describe('the search finds the plain scan\'s offset and score', () => {
  // Noisy, partly repetitive frames, so many offsets come close to the best one.
  const noisy = (seed: number) => (x: number, y: number): Pixel => {
    const base = hash(x % 16, y % 23, 9);
    const n = hash(x, y, seed) % 9;
    return [base + n, base - n, base + (n >> 1)];
  };
  const grey = (v: number) => (): Pixel => [v, v, v];
  const stripes = (period: number) => (_x: number, y: number): Pixel => (y % period < period / 2 ? [40, 60, 80] : [200, 190, 180]);
  const brighter = (lift: number) => (x: number, y: number): Pixel => page(x, y).map((v) => (v as number) + lift) as Pixel;
  // The band at two offsets with the same score; the earlier copy's changes cancel out in the row sums.
  const twoCopies = frame(64, 400, (x, y) => {
    const [r, g, b] = y >= 50 && y < 210 ? page(x, y - 50) : y >= 220 && y < 380 ? page(x, y - 220) : noisy(5)(x, y);
    if (y === 50 && x === 0) return [r + 10, g, b];
    if (y === 50 && x === 4) return [r - 10, g, b];
    if (y === 220 && x === 0) return [r + 20, g, b];
    return [r, g, b];
  });
  const pairs: [string, RgbaPixels, RgbaPixels][] = [
    ['equal scores, the later one with a tight lower bound', view(0, 160), twoCopies],
    ['scrolled by 37', view(0), view(37)],
    ['scrolled by the most that still overlaps', view(0), view(240)],
    ['not scrolled', view(300), view(300)],
    ['the band twice in the frame: equal scores', view(0, 160), frame(64, 400, (x, y) => (y < 160 || (y >= 200 && y < 360) ? page(x, y % 200) : [0, 0, 0]))],
    ['a blank band over a blank frame: every offset ties at 0', frame(64, 300, grey(128)), frame(64, 400, grey(128))],
    ['a blank band over a frame blank in parts', frame(64, 300, grey(255)), frame(64, 400, (x, y) => (y % 90 < 50 ? [255, 255, 255] : page(x, y)))],
    ['stripes: ties one period apart', frame(64, 300, stripes(20)), frame(64, 420, stripes(20))],
    ['the frame a little brighter', view(0), view(60, 400, 64, brighter(9))],
    ['unrelated noise', frame(64, 300, noisy(1)), frame(64, 400, noisy(2))],
    ['noisy and repetitive', frame(48, 300, noisy(3)), frame(48, 340, (x, y) => noisy(13)(x, y + 75))],
    ['frames of two widths', view(0, 400, 70), view(90, 380, 57)],
    ['a selection under 160 rows', view(0, 100), view(30, 100)],
    ['a frame wider than 2730 pixels (rows of several chunks)', view(0, 200, 3001), view(25, 200, 3001)],
  ];
  const cases = pairs.flatMap(([name, s, n]) =>
    [true, false].flatMap((simd) => [undefined, 37, 10_000].map((lastScroll) => [name, simd, lastScroll, s, n] as const)),
  );
  it.each(cases)('%s (SIMD %s, last scroll %s)', (_name, simd, lastScroll, s, n) => {
    const m = matchScrollFrame(s, n, { simd, lastScroll });
    expect({ offset: m.offset, score: m.score }).toEqual(plainScan(s, n));
  });

  it('runs on SIMD where the engine has it', () => {
    expect(makeSadKernel(16, 1, 1).simd).toBe(true);
  });

  it('matches in JavaScript where the page may not make a WebAssembly instance', async () => {
    vi.resetModules();
    const refuse = vi.spyOn(WebAssembly, 'Instance').mockImplementation(() => {
      throw new WebAssembly.CompileError('Refused to create a WebAssembly object');
    });
    try {
      const { makeSadKernel: fresh } = await import('./sad');
      expect(fresh(16, 1, 1).simd).toBe(false);
      const { matchScrollFrame: match } = await import('./match');
      expect(match(view(0), view(37)).offset).toBe(plainScan(view(0), view(37)).offset);
    } finally {
      refuse.mockRestore();
      vi.resetModules();
    }
  });
});
