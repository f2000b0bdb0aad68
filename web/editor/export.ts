// The selected region at the screenshot's own resolution, with the annotation
// layer and the text items mapped from logical to physical pixels.
import { createCanvas, pixelSize, windowInnerSize, type PixelSource, type Size } from './canvas';
import { roundHalfUp, type SelectionRect } from './geometry';
import { textFont, textLineHeight, type TextAnnotation } from './tools';

export interface ExportGeometry {
  kx: number;
  ky: number;
  width: number;
  height: number;
  // Source corner in the screenshot.
  sx: number;
  sy: number;
  // Exact ratio of the rounded output to the selection, for the text items.
  rx: number;
  ry: number;
}

export function exportGeometry(natural: Size, inner: Size, sel: SelectionRect): ExportGeometry {
  const kx = inner.width > 0 ? natural.width / inner.width : 1;
  const ky = inner.height > 0 ? natural.height / inner.height : 1;
  const width = roundHalfUp(sel.width * kx);
  const height = roundHalfUp(sel.height * ky);
  return {
    kx,
    ky,
    width,
    height,
    sx: roundHalfUp(sel.left * kx),
    sy: roundHalfUp(sel.top * ky),
    rx: sel.width > 0 ? width / sel.width : kx,
    ry: sel.height > 0 ? height / sel.height : ky,
  };
}

export interface CopyRect {
  sx: number;
  sy: number;
  dx: number;
  dy: number;
  width: number;
  height: number;
}

// The part of the source rectangle that lies inside the image; the rest of the
// output stays transparent. Null when nothing of it is inside.
export function clipCopyRect(g: Pick<ExportGeometry, 'sx' | 'sy' | 'width' | 'height'>, image: Size): CopyRect | null {
  const x0 = Math.max(g.sx, 0);
  const y0 = Math.max(g.sy, 0);
  const x1 = Math.min(g.sx + g.width, image.width);
  const y1 = Math.min(g.sy + g.height, image.height);
  if (x1 <= x0 || y1 <= y0) return null;
  return { sx: x0, sy: y0, dx: x0 - g.sx, dy: y0 - g.sy, width: x1 - x0, height: y1 - y0 };
}

function copyRegion(ctx: CanvasRenderingContext2D, image: PixelSource, g: ExportGeometry) {
  const r = clipCopyRect(g, pixelSize(image));
  if (r) ctx.drawImage(image, r.sx, r.sy, r.width, r.height, r.dx, r.dy, r.width, r.height);
}

export function cropSelection(image: PixelSource, sel: SelectionRect, inner: Size = windowInnerSize()): HTMLCanvasElement {
  const g = exportGeometry(pixelSize(image), inner, sel);
  const canvas = createCanvas(g.width, g.height);
  // The stitcher reads every frame back: a canvas kept in memory answers that
  // with a copy, where a GPU one has to be read back from the GPU.
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (ctx) copyRegion(ctx, image, g);
  return canvas;
}

export interface TextDrawOp {
  font: string;
  colour: string;
  text: string;
  x: number;
  y: number;
}

// A font's ascent and descent, as the page's layout and its canvases take them.
export interface FontExtent {
  ascent: number;
  descent: number;
}
export type MeasureFont = (font: string) => FontExtent;

// Read on a 2D context: the same font engine lays out the editor's fields.
export const measureFontOn =
  (ctx: CanvasRenderingContext2D): MeasureFont =>
  (font) => {
    ctx.font = font;
    const m = ctx.measureText('');
    return { ascent: m.fontBoundingBoxAscent ?? 0, descent: m.fontBoundingBoxDescent ?? 0 };
  };

// How far below the top of the editor's field (a text area with a 1 px border
// and no padding) its first line's baseline lies, in logical pixels: the
// line box holds the font's ascent and descent with half of what the line
// height leaves over above them, in whole pixels as the layout counts them.
export function fieldBaseline(fontSize: number, extent: FontExtent): number {
  const ascent = Math.round(extent.ascent);
  const descent = Math.round(extent.descent);
  return 1 + Math.floor((fontSize * textLineHeight - ascent - descent) / 2) + ascent;
}

// Each line is drawn on the baseline the editor's field showed it on (text
// baseline "alphabetic"), found with the metrics of the field's own font
// and size, then scaled to the output.
export function textDrawOps(texts: readonly TextAnnotation[], rx: number, ry: number, measure: MeasureFont): TextDrawOp[] {
  const ops: TextDrawOp[] = [];
  for (const t of texts) {
    if (t.text.trim() === '') continue;
    const lh = t.fontSize * textLineHeight;
    const baseline = fieldBaseline(t.fontSize, measure(textFont(t.fontSize)));
    t.text.split(/\r\n|\r|\n/).forEach((line, i) => {
      ops.push({
        font: textFont(t.fontSize * ry),
        colour: t.colour,
        text: line,
        x: (t.x + 1) * rx,
        y: (t.y + baseline + i * lh) * ry,
      });
    });
  }
  return ops;
}

export interface AnnotatedImageInput {
  image: PixelSource | null;
  selection: SelectionRect;
  layer: HTMLCanvasElement | null;
  texts: readonly TextAnnotation[];
  inner?: Size;
}

// A PNG data URL, or the empty text without a screenshot.
export function composeAnnotatedImage({ image, selection, layer, texts, inner = windowInnerSize() }: AnnotatedImageInput): string {
  if (!image) return '';
  const g = exportGeometry(pixelSize(image), inner, selection);
  const canvas = createCanvas(g.width, g.height);
  const ctx = canvas.getContext('2d');
  if (ctx) {
    copyRegion(ctx, image, g);
    if (layer && layer.width > 0) ctx.drawImage(layer, 0, 0, g.width, g.height);
    ctx.textBaseline = 'alphabetic';
    ctx.textAlign = 'left';
    for (const op of textDrawOps(texts, g.rx, g.ry, measureFontOn(ctx))) {
      ctx.font = op.font;
      ctx.fillStyle = op.colour;
      ctx.fillText(op.text, op.x, op.y);
    }
  }
  return canvas.toDataURL('image/png');
}
