import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createCanvas } from '../editor/canvas';
import { contextOf, installFakeCanvas } from '../testing/testCanvas';
import type { RgbaPixels } from './match';
import { composeStitched, startStitch, stitchScrollFrame, type StitchedImage } from './stitchScrollFrame';

const hash = (x: number, y: number, salt: number) => 30 + ((Math.imul((x * 73856093) ^ (y * 19349663) ^ salt, 0x9e3779b1) >>> 20) % 196);

// A canvas showing the textured page from row `top`.
function pageCanvas(top: number, height: number, width = 64): HTMLCanvasElement {
  const canvas = createCanvas(width, height);
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      data.set([hash(x, y + top, 1), hash(x, y + top, 2), hash(x, y + top, 3), 255], (y * width + x) * 4);
    }
  contextOf(canvas).pixels = { width, height, data } satisfies RgbaPixels;
  return canvas;
}

const draws = (canvas: HTMLCanvasElement) => contextOf(canvas).ops.filter((op) => op[0] === 'drawImage');
const reads = (canvas: HTMLCanvasElement) => contextOf(canvas).ops.filter((op) => op[0] === 'getImageData');

// Frames of the page scrolled to each top in turn; the image after the last.
function stitchAll(tops: number[], height = 400): StitchedImage {
  let s = startStitch(pageCanvas(tops[0], height));
  for (const top of tops.slice(1)) s = stitchScrollFrame(s, pageCanvas(top, height)).image;
  return s;
}

describe('stitchScrollFrame', () => {
  beforeEach(installFakeCanvas);

  it('appends only the new rows, as a strip of pixels below the image, reading each frame once', () => {
    const first = pageCanvas(0, 400);
    const next = pageCanvas(100, 400);
    const step = stitchScrollFrame(startStitch(first), next);
    expect(step).toMatchObject({ added: 100, image: { width: 64, height: 500, lastScroll: 100 } });
    const [top, strip] = step.image.strips;
    expect(top.data).toEqual(contextOf(first).pixels!.data);
    expect([strip.width, strip.height]).toEqual([64, 100]);
    expect(strip.data).toEqual((contextOf(next).pixels!.data as Uint8ClampedArray).slice(300 * 64 * 4));
    expect(reads(next)).toEqual([['getImageData', 0, 0, 64, 400]]);
    // The first frame was read when the capture began, and never again.
    expect(reads(first)).toHaveLength(1);
    expect(draws(next)).toEqual([]);
  });

  it('a repeated frame adds nothing and keeps the image', () => {
    const s = startStitch(pageCanvas(0, 400));
    expect(stitchScrollFrame(s, pageCanvas(0, 400))).toEqual({ image: s, added: 0 });
  });

  it.each([
    ['steady steps of 100', [0, 100, 200, 300], 700],
    ['steps under the band height', [0, 50, 90, 120], 520],
    ['uneven steps', [0, 230, 240, 480], 880],
    ['a step back up loses the band: the frame is added whole', [0, 200, 100], 1000],
  ])('frame after frame, the image grows by each scroll: %s', (_name, tops, height) => {
    expect(stitchAll(tops).height).toBe(height);
  });

  it('fits a frame of another width to the image width, rows unscaled', () => {
    const s = startStitch(pageCanvas(0, 400));
    const n = pageCanvas(0, 150, 96);
    const getContext = vi.mocked(HTMLCanvasElement.prototype.getContext);
    const step = stitchScrollFrame(s, n);
    expect(step).toMatchObject({ added: 150, image: { width: 64, height: 550 } });
    const squeezed = getContext.mock.contexts.map((c) => c as HTMLCanvasElement).find((c) => c.height === 150 && c.width === 64)!;
    expect(draws(squeezed)).toEqual([['drawImage', n, 0, 0, 96, 150, 0, 0, 64, 150]]);
    expect(step.image.strips[1]).toMatchObject({ width: 64, height: 150 });
  });

  it('composes the strips top to bottom into one canvas for the save', () => {
    const s = stitchAll([0, 100, 300]);
    const out = composeStitched(s)!;
    expect([out.width, out.height]).toEqual([64, 700]);
    expect(contextOf(out).ops.filter((op) => op[0] === 'putImageData')).toEqual([
      ['putImageData', s.strips[0], 0, 0],
      ['putImageData', s.strips[1], 0, 400],
      ['putImageData', s.strips[2], 0, 500],
    ]);
  });

  it.each([
    ['area', { area: 64 * 650, height: 10_000 }],
    ['height', { area: 1e9, height: 650 }],
  ])('a frame that would pass the largest canvas (%s) is not added', (_name, limit) => {
    let s = startStitch(pageCanvas(0, 400));
    const fits = stitchScrollFrame(s, pageCanvas(200, 400), limit);
    expect(fits).toMatchObject({ added: 200, image: { height: 600 } });
    s = fits.image;
    expect(stitchScrollFrame(s, pageCanvas(251, 400), limit)).toEqual({ image: s, full: true });
    expect(stitchScrollFrame(s, pageCanvas(250, 400), limit)).toMatchObject({ added: 50, image: { height: 650 } });
    // A repeat adds no rows, so it still fits.
    expect(stitchScrollFrame(s, pageCanvas(200, 400), limit)).toEqual({ image: s, added: 0 });
  });

  it('keeps the image when a squeezed frame cannot be drawn', () => {
    const s = startStitch(pageCanvas(0, 400));
    const n = pageCanvas(0, 150, 96);
    const getContext = vi.mocked(HTMLCanvasElement.prototype.getContext);
    const fake = getContext.getMockImplementation()!;
    getContext.mockImplementation(function (this: HTMLCanvasElement, ...args) {
      return this !== n && this.height === 150 ? null : fake.apply(this, args);
    });
    expect(stitchScrollFrame(s, n)).toEqual({ image: s, full: true });
  });
});
