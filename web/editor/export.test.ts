import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createCanvas } from './canvas';
import { clipCopyRect, composeAnnotatedImage, cropSelection, exportGeometry, textDrawOps } from './export';
import { contextOf, installFakeCanvas } from '../testing/testCanvas';
import type { TextAnnotation } from './tools';

const shot = (width: number, height: number) => ({ naturalWidth: width, naturalHeight: height }) as HTMLImageElement;
const retina = { natural: { width: 2880, height: 1800 }, inner: { width: 1440, height: 900 } };
const sel = { left: 100, top: 50, width: 301, height: 201 };
const font = (px: number) => `${px}px -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif`;
const item = (over: Partial<TextAnnotation>): TextAnnotation => ({ id: 1, x: 10, y: 20, text: 'Hi', colour: '#FF3B30', fontSize: 18, ...over });

describe('exportGeometry', () => {
  it.each([
    ['200 %', retina.natural, retina.inner, sel, { kx: 2, ky: 2, width: 602, height: 402, sx: 200, sy: 100, rx: 2, ry: 2 }],
    ['100 %', { width: 1920, height: 1080 }, { width: 1920, height: 1080 }, sel, { kx: 1, ky: 1, width: 301, height: 201, sx: 100, sy: 50, rx: 1, ry: 1 }],
    // 301 × 1.5 = 451.5 rounds up; the text scale is then the exact ratio of the rounded size.
    ['150 %', { width: 2160, height: 1350 }, { width: 1440, height: 900 }, { left: 33, top: 11, width: 301, height: 201 },
      { kx: 1.5, ky: 1.5, width: 452, height: 302, sx: 50, sy: 17, rx: 452 / 301, ry: 302 / 201 }],
  ])('%s', (_name, natural, inner, s, expected) => {
    expect(exportGeometry(natural, inner, s)).toEqual(expected);
  });
});

describe('clipCopyRect', () => {
  it.each([
    ['inside', { sx: 10, sy: 10, width: 50, height: 40 }, { sx: 10, sy: 10, dx: 0, dy: 0, width: 50, height: 40 }],
    ['past the right and bottom edges', { sx: 80, sy: 90, width: 50, height: 40 }, { sx: 80, sy: 90, dx: 0, dy: 0, width: 20, height: 10 }],
    ['before the left edge', { sx: -5, sy: 0, width: 20, height: 10 }, { sx: 0, sy: 0, dx: 5, dy: 0, width: 15, height: 10 }],
    ['wholly outside', { sx: 100, sy: 0, width: 10, height: 10 }, null],
  ])('%s', (_name, g, expected) => {
    expect(clipCopyRect(g, { width: 100, height: 100 })).toEqual(expected);
  });
});

describe('textDrawOps', () => {
  it('maps a one-line item onto the output at 200 %', () => {
    expect(textDrawOps([item({})], 2, 2)).toEqual([{ font: font(36), colour: '#FF3B30', text: 'Hi', x: 22, y: 46.5 }]);
  });

  it('keeps empty lines, one line height apart, and skips blank items', () => {
    const ops = textDrawOps([item({ text: ' \n  \t' }), item({ id: 2, text: 'a\n\nb', fontSize: 24 })], 1, 1);
    // Line height 30, inset 1 + 3.
    expect(ops.map((o) => [o.text, o.y])).toEqual([
      ['a', 24],
      ['', 54],
      ['b', 84],
    ]);
  });

  it('draws in creation order with each item\'s own colour and size', () => {
    const ops = textDrawOps([item({ text: 'x', colour: '#000000', fontSize: 14 }), item({ id: 2, text: 'y', colour: '#FFFFFF', fontSize: 48 })], 1, 1);
    expect(ops.map((o) => [o.text, o.colour, o.font])).toEqual([
      ['x', '#000000', font(14)],
      ['y', '#FFFFFF', font(48)],
    ]);
  });
});

describe('canvas steps', () => {
  beforeEach(installFakeCanvas);
  const lastContext = () => {
    const contexts = vi.mocked(HTMLCanvasElement.prototype.getContext).mock.contexts as HTMLCanvasElement[];
    return contextOf(contexts.at(-1)!);
  };

  it.each([
    ['an image', () => shot(2880, 1800)],
    ['a canvas', () => createCanvas(2880, 1800)],
  ])('cropSelection copies the region of %s unscaled into a canvas of the output size', (_name, source) => {
    const image = source();
    const out = cropSelection(image, sel, retina.inner);
    expect([out.width, out.height]).toEqual([602, 402]);
    expect(contextOf(out).ops).toEqual([['drawImage', image, 200, 100, 602, 402, 0, 0, 602, 402]]);
  });

  it('cropSelection copies only what lies inside the image', () => {
    const image = shot(1000, 500);
    const out = cropSelection(image, { left: 950, top: 480, width: 100, height: 40 }, { width: 1000, height: 500 });
    expect([out.width, out.height]).toEqual([100, 40]);
    expect(contextOf(out).ops).toEqual([['drawImage', image, 950, 480, 50, 20, 0, 0, 50, 20]]);
  });

  it('composeAnnotatedImage: region, then the layer scaled over it, then the texts', () => {
    const image = shot(2880, 1800);
    const layer = createCanvas(301, 201);
    const url = composeAnnotatedImage({
      image,
      selection: sel,
      layer,
      texts: [item({}), item({ id: 2, text: '   ' })],
      inner: retina.inner,
    });
    expect(url).toBe('data:image/png;base64,602x402');
    expect(lastContext().ops).toEqual([
      ['drawImage', image, 200, 100, 602, 402, 0, 0, 602, 402],
      ['drawImage', layer, 0, 0, 602, 402],
      ['set', 'textBaseline', 'top'],
      ['set', 'textAlign', 'left'],
      ['set', 'font', font(36)],
      ['set', 'fillStyle', '#FF3B30'],
      ['fillText', 'Hi', 22, 46.5],
    ]);
  });

  it('composeAnnotatedImage without a screenshot answers the empty text', () => {
    expect(composeAnnotatedImage({ image: null, selection: sel, layer: null, texts: [] })).toBe('');
  });

  it('composeAnnotatedImage skips a missing or empty layer', () => {
    const image = shot(2880, 1800);
    for (const layer of [null, createCanvas(0, 0)]) {
      composeAnnotatedImage({ image, selection: sel, layer, texts: [], inner: retina.inner });
      expect(lastContext().ops.filter((op) => op[0] === 'drawImage')).toEqual([['drawImage', image, 200, 100, 602, 402, 0, 0, 602, 402]]);
    }
  });
});
