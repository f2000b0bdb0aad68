// The selected region at the screenshot's own resolution, with the annotation
// layer and the text items mapped from logical to physical pixels.
import { createCanvas, pixelSize, windowInnerSize, type PixelSource, type Size } from './canvas';
import { roundHalfUp, type SelectionRect } from './geometry';
import { textLineHeight, uiFontStack, type TextAnnotation } from './tools';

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

// Each line lands where the editor's field showed it: 1 px of field border, then
// half of the field's extra line spacing above the glyphs.
export function textDrawOps(texts: readonly TextAnnotation[], rx: number, ry: number): TextDrawOp[] {
  const ops: TextDrawOp[] = [];
  for (const t of texts) {
    if (t.text.trim() === '') continue;
    const lh = t.fontSize * textLineHeight;
    const inset = 1 + (lh - t.fontSize) / 2;
    t.text.split(/\r\n|\r|\n/).forEach((line, i) => {
      ops.push({
        font: `${t.fontSize * ry}px ${uiFontStack}`,
        colour: t.colour,
        text: line,
        x: (t.x + 1) * rx,
        y: (t.y + inset + i * lh) * ry,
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
    ctx.textBaseline = 'top';
    ctx.textAlign = 'left';
    for (const op of textDrawOps(texts, g.rx, g.ry)) {
      ctx.font = op.font;
      ctx.fillStyle = op.colour;
      ctx.fillText(op.text, op.x, op.y);
    }
  }
  return canvas.toDataURL('image/png');
}
