// Where a new scroll frame stops repeating the stitched image: the bottom band
// of the stitched image is searched for in the new frame, sampled sparsely so
// the search stays cheap on the page's thread.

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

// Only the bottom min(160, heights) rows of `stitched` are read, so a caller may
// pass just that band.
export function matchScrollFrame(stitched: RgbaPixels, next: RgbaPixels): ScrollMatch {
  const W = Math.min(stitched.width, next.width);
  const B = Math.min(bandRowsMax, stitched.height, next.height);
  if (B <= 0 || W <= 0) return { cut: 0, offset: 0, score: Infinity, samples: 0, texture: 0 };

  const s = stitched.data;
  const t = next.data;
  const bandTop = stitched.height - B;
  const sStride = stitched.width * 4;
  const tStride = next.width * 4;

  let bestOffset = 0;
  let best = Infinity;
  for (let o = 0; o <= next.height - B; o++) {
    let score = 0;
    let abandoned = false;
    for (let r = 0; r < B && !abandoned; r += rowStep) {
      const si = (bandTop + r) * sStride;
      const ti = (o + r) * tStride;
      for (let c = 0; c < W; c += columnStep) {
        const a = si + c * 4;
        const b = ti + c * 4;
        score += Math.abs(s[a] - t[b]) + Math.abs(s[a + 1] - t[b + 1]) + Math.abs(s[a + 2] - t[b + 2]);
        if (score > best) {
          abandoned = true;
          break;
        }
      }
    }
    // Ties go to the later offset: with no scrolling the last offset matches.
    if (!abandoned && score <= best) {
      best = score;
      bestOffset = o;
    }
  }

  let sum = 0;
  let n = 0;
  for (let r = 0; r < B; r += rowStep) {
    for (let c = 0; c < W; c += columnStep) {
      sum += s[(bandTop + r) * sStride + c * 4 + 1];
      n++;
    }
  }
  const mean = sum / n;
  let dev = 0;
  for (let r = 0; r < B; r += rowStep) {
    for (let c = 0; c < W; c += columnStep) dev += Math.abs(s[(bandTop + r) * sStride + c * 4 + 1] - mean);
  }
  const texture = dev / n;
  const d = best / (n * 3);
  const cut = texture >= textureThreshold && d <= matchThreshold ? bestOffset + B : 0;
  return { cut, offset: bestOffset, score: best, samples: n, texture };
}

// Rows of the new frame that get appended.
export const appendedRows = (nextHeight: number, cut: number) => Math.max(0, nextHeight - cut);
