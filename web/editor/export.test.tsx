import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createCanvas } from './canvas';
import { clipCopyRect, composeAnnotatedImage, cropSelection, exportGeometry, fieldBaseline, textDrawOps, type MeasureFont } from './export';
import { contextOf, installFakeCanvas } from '../testing/testCanvas';
import type { TextAnnotation } from './tools';
import { render } from '@testing-library/react';
import { AnnotationEditor } from './AnnotationEditor';
import { newStrokeSession } from './strokes';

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

// Ascent and descent per pixel of size, as fonts of the desktop have them.
const families = {
  'DejaVu Sans': { ascent: 0.928, descent: 0.236 },
  'Liberation Sans': { ascent: 0.905, descent: 0.212 },
  // Taller than its line height: the line box cuts into the font's own extent.
  'Noto Sans': { ascent: 1.069, descent: 0.293 },
};
const metricsOf = (family: keyof typeof families): MeasureFont => (f) => {
  const size = parseFloat(f);
  return { ascent: families[family].ascent * size, descent: families[family].descent * size };
};
const dejaVu = metricsOf('DejaVu Sans');

describe('text position', () => {
  // The editor's field, as the web view lays it out: 1 px of border, then a
  // line box of 1.25 × the size in which the font's ascent and descent (whole
  // pixels) stand centred, the odd half pixel left below; the baseline is the
  // ascent below their top. Measured in WebKitGTK for DejaVu Sans: 14, 18, 24,
  // 32 and 48 px put the first baseline 14, 18, 24, 32 and 48 px below the
  // field's top.
  const editorBaseline = (family: keyof typeof families, size: number) => {
    const ascent = Math.round(families[family].ascent * size);
    const content = ascent + Math.round(families[family].descent * size);
    return 1 + Math.floor((size * 1.25 - content) / 2) + ascent;
  };

  it.each([14, 18, 24, 32, 48])('the DejaVu Sans baseline the web view measured at %i px', (size) => {
    expect(fieldBaseline(size, dejaVu(font(size)))).toBe(size);
  });

  it.each(
    (Object.keys(families) as (keyof typeof families)[]).flatMap((family) =>
      [14, 18, 24, 32, 48].flatMap((size) => [1, 2].map((scale) => [family, size, scale] as const)),
    ),
  )('%s at %i px, scale %i: each line on the baseline the editor showed it on', (family, size, scale) => {
    const at = { x: 10, y: 20 };
    const ops = textDrawOps([item({ ...at, text: 'Hg\nHg', fontSize: size })], scale, scale, metricsOf(family));
    const lineHeight = size * 1.25;
    expect(ops.map((o) => [o.font, o.x, o.y])).toEqual([
      [font(size * scale), (at.x + 1) * scale, (at.y + editorBaseline(family, size)) * scale],
      [font(size * scale), (at.x + 1) * scale, (at.y + editorBaseline(family, size) + lineHeight) * scale],
    ]);
  });

  it('the editor\'s field shows the font, line height, border and padding the export assumes', () => {
    const noop = () => {};
    const view = render(
      <AnnotationEditor
        selection={{ left: 0, top: 0, width: 200, height: 100 }}
        viewportWidth={800}
        viewportHeight={600}
        tool="select"
        colour="#FF3B30"
        strokeWidth={3}
        textSize={32}
        texts={[item({ fontSize: 32 })]}
        activeTextId={null}
        session={newStrokeSession()}
        layerRef={{ current: null }}
        onTool={noop}
        onColour={noop}
        onStrokeWidth={noop}
        onTextSize={noop}
        onCreateText={noop}
        onTextChange={noop}
        onTextMove={noop}
        onActivate={noop}
        onUndo={noop}
        onCopy={noop}
        onSave={noop}
        onClose={noop}
      />,
    );
    const field = view.container.querySelector('textarea')!.style;
    expect(`${field.fontSize} ${field.fontFamily}`).toBe(font(32));
    expect([field.lineHeight, field.borderWidth, field.padding, field.margin]).toEqual(['1.25', '1px', '0px', '0px']);
  });
});

describe('textDrawOps', () => {
  it('maps a one-line item onto the output at 200 %', () => {
    // An 18 px DejaVu Sans line's baseline is 18 px below the field's top.
    expect(textDrawOps([item({})], 2, 2, dejaVu)).toEqual([{ font: font(36), colour: '#FF3B30', text: 'Hi', x: 22, y: 76 }]);
  });

  it('keeps empty lines, one line height apart, and skips blank items', () => {
    const ops = textDrawOps([item({ text: ' \n  \t' }), item({ id: 2, text: 'a\n\nb', fontSize: 24 })], 1, 1, dejaVu);
    // Line height 30, first baseline 24 below the field's top.
    expect(ops.map((o) => [o.text, o.y])).toEqual([
      ['a', 44],
      ['', 74],
      ['b', 104],
    ]);
  });

  it('draws in creation order with each item\'s own colour and size', () => {
    const ops = textDrawOps(
      [item({ text: 'x', colour: '#000000', fontSize: 14 }), item({ id: 2, text: 'y', colour: '#FFFFFF', fontSize: 48 })],
      1,
      1,
      dejaVu,
    );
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
      ['set', 'textBaseline', 'alphabetic'],
      ['set', 'textAlign', 'left'],
      // The field's font measured at its own size, then drawn at the output's.
      ['set', 'font', font(18)],
      ['measureText', ''],
      ['set', 'font', font(36)],
      ['set', 'fillStyle', '#FF3B30'],
      ['fillText', 'Hi', 22, 76],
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
