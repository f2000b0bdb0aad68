import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createCanvas } from '../editor/canvas';
import { contextOf, installFakeCanvas } from '../editor/testCanvas';
import type { RgbaPixels } from './match';
import { stitchScrollFrame } from './stitchScrollFrame';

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

describe('stitchScrollFrame', () => {
  beforeEach(installFakeCanvas);

  it('appends only the new rows below the stitched image', () => {
    const s = pageCanvas(0, 400);
    const n = pageCanvas(100, 400);
    const out = stitchScrollFrame(s, n);
    expect([out.width, out.height]).toEqual([64, 500]);
    expect(draws(out)).toEqual([
      ['drawImage', s, 0, 0],
      ['drawImage', n, 0, 300, 64, 100, 0, 400, 64, 100],
    ]);
    // Only the bottom band of the stitched image is read back.
    expect(contextOf(s).ops).toContainEqual(['getImageData', 0, 240, 64, 160]);
  });

  it('a repeated frame adds nothing', () => {
    const s = pageCanvas(0, 400);
    const out = stitchScrollFrame(s, pageCanvas(0, 400));
    expect([out.width, out.height]).toEqual([64, 400]);
    expect(draws(out)).toEqual([['drawImage', s, 0, 0]]);
  });

  it('fits a frame of another width to the stitched width, rows unscaled', () => {
    const s = pageCanvas(0, 400);
    const n = pageCanvas(0, 150, 96);
    const out = stitchScrollFrame(s, n);
    expect([out.width, out.height]).toEqual([64, 550]);
    expect(draws(out)[1]).toEqual(['drawImage', n, 0, 0, 96, 150, 0, 400, 64, 150]);
  });

  it('keeps the stitched image when a taller canvas cannot be drawn on', () => {
    const s = pageCanvas(0, 400);
    const n = pageCanvas(100, 400);
    const getContext = vi.mocked(HTMLCanvasElement.prototype.getContext);
    const fake = getContext.getMockImplementation()!;
    getContext.mockImplementation(function (this: HTMLCanvasElement, ...args) {
      return this.height > 400 ? null : fake.apply(this, args);
    });
    expect(stitchScrollFrame(s, n)).toBe(s);
  });
});
