// Where a new scroll frame stops repeating the stitched image: the bottom band
// of the stitched image is searched for in the new frame, sampled sparsely.
import { makeSadKernel, packedRowBytes, type SadKernel } from './sad';

export interface RgbaPixels {
  width: number;
  height: number;
  // 8-bit RGBA, rows top to bottom, `width` pixels per row.
  data: ArrayLike<number>;
}

export const bandRowsMax = 160;
export const rowStep = 2;
export const columnStep = 4;
// Mean absolute deviation of green below this: a blank strip, nothing to match on.
export const textureThreshold = 6;
// Mean difference per sampled channel above this: no real overlap.
export const matchThreshold = 24;

export interface ScrollMatch {
  // Row of the new frame where its new rows begin (0: append it whole).
  cut: number;
  offset: number;
  score: number;
  samples: number;
  texture: number;
}

export interface MatchOptions {
  // Rows the previous frame scrolled by: the same scroll is tried early.
  lastScroll?: number;
  // Tests compare the JavaScript loop with the SIMD one.
  simd?: boolean;
}

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

// The sampled pixels of `rows` rows from `firstRow` on, `step` rows apart, as
// packed red, green and blue bytes, each row zero-padded to `rowBytes`.
// Also answers each packed row's sums of red, green and blue.
function pack(p: RgbaPixels, firstRow: number, rows: number, step: number, columns: number, into: Uint8Array, rowBytes: number) {
  const sums = new Int32Array(rows * 3);
  const src = p.data;
  // Four samples at once as three words: a third of the work of a byte loop.
  const words =
    littleEndian && ArrayBuffer.isView(src) && src.byteOffset % 4 === 0 && into.byteOffset % 4 === 0
      ? { src: new Int32Array(src.buffer, src.byteOffset, src.byteLength >> 2), into: new Int32Array(into.buffer, into.byteOffset, into.byteLength >> 2) }
      : null;
  const groups = words ? columns >> 2 : 0;
  for (let r = 0; r < rows; r++) {
    const row = (firstRow + r * step) * p.width;
    let o = r * rowBytes;
    let red = 0;
    let green = 0;
    let blue = 0;
    if (words) {
      const s32 = words.src;
      const d32 = words.into;
      let i = row;
      let w = o >> 2;
      for (let g = 0; g < groups; g++, i += 4 * columnStep) {
        // Signed words keep the arithmetic in small integers.
        const p0 = s32[i];
        const p1 = s32[i + columnStep];
        const p2 = s32[i + 2 * columnStep];
        const p3 = s32[i + 3 * columnStep];
        d32[w++] = (p0 & 0xffffff) | (p1 << 24);
        d32[w++] = ((p1 >> 8) & 0xffff) | (p2 << 16);
        d32[w++] = ((p2 >> 16) & 0xff) | (p3 << 8);
        red += (p0 & 0xff) + (p1 & 0xff) + (p2 & 0xff) + (p3 & 0xff);
        green += ((p0 >> 8) & 0xff) + ((p1 >> 8) & 0xff) + ((p2 >> 8) & 0xff) + ((p3 >> 8) & 0xff);
        blue += ((p0 >> 16) & 0xff) + ((p1 >> 16) & 0xff) + ((p2 >> 16) & 0xff) + ((p3 >> 16) & 0xff);
      }
      o += groups * 12;
    }
    const end = r * rowBytes + rowBytes;
    for (let c = groups * 4, i = (row + c * columnStep) * 4; c < columns; c++, i += columnStep * 4) {
      into[o++] = src[i];
      into[o++] = src[i + 1];
      into[o++] = src[i + 2];
      red += into[o - 3];
      green += into[o - 2];
      blue += into[o - 1];
    }
    while (o < end) into[o++] = 0;
    sums[r * 3] = red;
    sums[r * 3 + 1] = green;
    sums[r * 3 + 2] = blue;
  }
  return sums;
}

// Mean absolute deviation of the band samples' green.
function bandTexture(band: Uint8Array, rows: number, columns: number, rowBytes: number) {
  let sum = 0;
  for (let r = 0; r < rows; r++) for (let c = 0; c < columns; c++) sum += band[r * rowBytes + c * 3 + 1];
  const mean = sum / (rows * columns);
  let dev = 0;
  for (let r = 0; r < rows; r++) for (let c = 0; c < columns; c++) dev += Math.abs(band[r * rowBytes + c * 3 + 1] - mean);
  return dev / (rows * columns);
}

// The answer is the plain scan's: every offset 0..M scored in full over the
// samples, the lowest score winning and equal scores going to the later offset
// (the plain scan keeps a score that is "<=" the best so far). That is the first
// offset in the order (score ascending, offset descending), whatever order the
// offsets are visited in, provided an offset replaces the best one exactly when
// it comes first in that order: a later offset when its score is <= the best, an
// earlier one only when it is < the best, that is <= best - 1 (scores are whole
// numbers). Giving an offset up once its running score passes that limit loses
// nothing: the running score only grows (it adds absolute values), so the full
// score would pass the limit too and the offset could not replace the best one.
// The best one only moves forward in the order, so no offset skipped against an
// earlier best would have won against a later one. Offsets are thus free to be
// visited best-guess first (no scroll, the last scroll, then by a cheap
// lower bound of the score: the sum over band rows and channels of the
// difference of the row sums, since |sum a - sum b| <= sum |a - b|), which
// makes the limit tight at once. An offset whose lower bound is past its limit
// is given up unscored; once the bounds in that order pass the best score, so
// do all that follow.
export function matchScrollFrame(stitched: RgbaPixels, next: RgbaPixels, options: MatchOptions = {}): ScrollMatch {
  const W = Math.min(stitched.width, next.width);
  const B = Math.min(bandRowsMax, stitched.height, next.height);
  if (B <= 0 || W <= 0) return { cut: 0, offset: 0, score: Infinity, samples: 0, texture: 0 };

  const rows = Math.ceil(B / rowStep);
  const columns = Math.ceil(W / columnStep);
  const rowBytes = packedRowBytes(columns);
  const k: SadKernel = makeSadKernel(rowBytes, rows, next.height, options.simd ?? true);
  const bandSums = pack(stitched, stitched.height - B, rows, rowStep, columns, k.band, rowBytes);
  const rowSums = pack(next, 0, next.height, 1, columns, k.target, rowBytes);

  const last = next.height - B;
  const bound = new Float64Array(last + 1);
  for (let o = 0; o <= last; o++) {
    let lb = 0;
    for (let r = 0, t = o * 3; r < rows * 3; r += 3, t += 3 * rowStep)
      lb += Math.abs(bandSums[r] - rowSums[t]) + Math.abs(bandSums[r + 1] - rowSums[t + 1]) + Math.abs(bandSums[r + 2] - rowSums[t + 2]);
    bound[o] = lb;
  }

  let best = Infinity;
  let bestOffset = -1;
  const tryOffset = (o: number) => {
    const limit = o > bestOffset ? best : best - 1;
    if (bound[o] > limit) return;
    const score = k.sad(o, limit);
    if (score <= limit) {
      best = score;
      bestOffset = o;
    }
  };

  tryOffset(last);
  const scroll = options.lastScroll ?? 0;
  if (scroll > 0 && scroll <= last) tryOffset(last - scroll);
  const order = Array.from({ length: last + 1 }, (_, o) => o).sort((a, b) => bound[a] - bound[b] || b - a);
  for (const o of order) {
    if (bound[o] > best) break;
    if (o !== bestOffset) tryOffset(o);
  }

  const n = rows * columns;
  const texture = bandTexture(k.band, rows, columns, rowBytes);
  const d = best / (n * 3);
  const cut = texture >= textureThreshold && d <= matchThreshold ? bestOffset + B : 0;
  return { cut, offset: bestOffset, score: best, samples: n, texture };
}

// Rows of the new frame that get appended.
export const appendedRows = (nextHeight: number, cut: number) => Math.max(0, nextHeight - cut);
