// The stitched image of a scrolling capture, kept as strips of pixel rows so a
// new frame costs the copy of its own new rows, never that of everything
// stitched before; the strips become one canvas only for the save. Copying rows
// out of pixels already read costs ~1 ms a frame in the web view, drawing them
// from canvas to canvas 3-10 ms.
import { createCanvas } from '../editor/canvas';
import { appendedRows, bandRowsMax, matchScrollFrame } from './match';

export interface CanvasLimit {
  area: number;
  height: number;
}

// What one canvas of WebKitGTK 2.50 (the 4.1 API) can hold, measured in the
// overlay's web view (bench/stitch_webview.cpp): 268,435,456 pixels (2^28:
// 139,810 rows at 1920 wide, 69,905 at 3840) and 16,777,216 rows (2^24) at
// any width. A bigger canvas draws nothing and encodes as an empty image.
export const webViewCanvasLimit: CanvasLimit = { area: 268_435_456, height: 16_777_216 };

export interface StitchedImage {
  width: number;
  height: number;
  // Top to bottom, `height` rows together.
  strips: readonly Rows[];
  // The image's bottom rows (at most 160), matched against the next frame.
  band: Rows;
  // Rows the last frame added: the likeliest scroll of the next one.
  lastScroll: number;
}

export type StitchStep = { image: StitchedImage; added: number } | { image: StitchedImage; full: true };

const readable = (canvas: HTMLCanvasElement) => canvas.getContext('2d', { willReadFrequently: true });

export interface Rows {
  width: number;
  height: number;
  data: Uint8ClampedArray;
}

// An ImageData where there is one, so the save can put it on the canvas as it is.
const rowsOf = (data: Uint8ClampedArray, width: number, height: number): Rows =>
  typeof ImageData === 'function' && data.length > 0
    ? new ImageData(data as Uint8ClampedArray<ArrayBuffer>, width, height)
    : { width, height, data };

function pixels(canvas: HTMLCanvasElement): Rows | null {
  const ctx = readable(canvas);
  if (!ctx || canvas.width === 0 || canvas.height === 0) return null;
  return ctx.getImageData(0, 0, canvas.width, canvas.height);
}

// The last `rows` rows of `above` followed by the last `fresh` rows of `below` (same width).
function bottomRows(above: Rows, below: Rows, fresh: number, rows: number): Rows {
  const stride = above.width * 4;
  const fromBelow = Math.min(rows, fresh, below.height);
  const fromAbove = Math.min(rows - fromBelow, above.height);
  const data = new Uint8ClampedArray((fromAbove + fromBelow) * stride);
  data.set(above.data.subarray((above.height - fromAbove) * stride, above.height * stride));
  data.set(below.data.subarray((below.height - fromBelow) * stride, below.height * stride), fromAbove * stride);
  return { width: above.width, height: fromAbove + fromBelow, data };
}

// The first frame.
export function startStitch(first: HTMLCanvasElement): StitchedImage {
  const p = pixels(first) ?? rowsOf(new Uint8ClampedArray(first.width * first.height * 4), first.width, first.height);
  const band = bottomRows(rowsOf(new Uint8ClampedArray(0), p.width, 0), p, p.height, bandRowsMax);
  return { width: first.width, height: first.height, strips: [p], band, lastScroll: 0 };
}

// The rows `from`.. of `next`, at the image's width.
function freshRows(next: HTMLCanvasElement, target: Rows | null, from: number, rows: number, width: number): Rows | null {
  if (target && next.width === width) {
    const stride = width * 4;
    return rowsOf(target.data.slice(from * stride, (from + rows) * stride), width, rows);
  }
  // A frame of another width is squeezed to the image's width, rows unscaled.
  const strip = createCanvas(width, rows);
  const ctx = readable(strip);
  if (!ctx) return null;
  ctx.drawImage(next, 0, from, next.width, rows, 0, 0, width, rows);
  return ctx.getImageData(0, 0, width, rows);
}

// Adds the rows of `next` that are new. A frame that would take the image past
// what one canvas holds is not added: the answer says the image is full.
export function stitchScrollFrame(s: StitchedImage, next: HTMLCanvasElement, limit: CanvasLimit = webViewCanvasLimit): StitchStep {
  const target = pixels(next);
  const cut = target ? matchScrollFrame(s.band, target, { lastScroll: s.lastScroll }).cut : 0;
  const added = appendedRows(next.height, cut);
  if (added === 0) return { image: s, added: 0 };
  const height = s.height + added;
  if (height > limit.height || s.width * height > limit.area) return { image: s, full: true };
  const strip = freshRows(next, target, cut, added, s.width);
  if (!strip) return { image: s, full: true };
  const band = bottomRows(s.band, strip, added, bandRowsMax);
  return { image: { width: s.width, height, strips: [...s.strips, strip], band, lastScroll: added }, added };
}

// The whole image in one canvas, or null when no canvas can be drawn on.
export function composeStitched(s: StitchedImage): HTMLCanvasElement | null {
  const out = createCanvas(s.width, s.height);
  const ctx = readable(out);
  if (!ctx) return null;
  let y = 0;
  for (const strip of s.strips) {
    ctx.putImageData(strip as ImageData, 0, y);
    y += strip.height;
  }
  return out;
}
