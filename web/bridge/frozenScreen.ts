// The frozen screen the page's window shows behind it, read straight from
// the native side's memory: a screenshot without the trip through PNG and
// base64 that a data URL takes.

// The last picture read, whose memory the next one of its size reuses: a
// fresh screen-sized array costs more in page faults than the copy into it.
let kept: ImageData | null = null;

// Makes the memory for a picture of this size ready, where the native side
// offers pictures: the first capture then costs what later ones do.
export function prepareFrozenScreen(width: number, height: number) {
  if (typeof window.__VELLUMIN_FROZEN_SCREEN__ !== 'function' || !(width > 0 && height > 0)) return;
  if (!kept || kept.width !== width || kept.height !== height) kept = new ImageData(width, height);
}

// The picture, or null where the native side offers none (no frozen screen
// now, or no way to read it). It is overwritten by the next one of the same
// size: draw it, do not keep it.
export function readFrozenScreen(): ImageData | null {
  const read = window.__VELLUMIN_FROZEN_SCREEN__;
  if (typeof read !== 'function') return null;
  let got: FrozenScreenPixels | null;
  try {
    got = read(kept?.data);
  } catch {
    return null;
  }
  if (!got || !(got.pixels instanceof Uint8ClampedArray)) return null;
  const { width, height, pixels } = got;
  if (!(width > 0 && height > 0) || pixels.length !== width * height * 4) return null;
  if (!kept || kept.data !== pixels || kept.width !== width) kept = new ImageData(pixels, width, height);
  return kept;
}

// The picture in a canvas of its own, or null as for readFrozenScreen.
export function frozenScreenCanvas(): HTMLCanvasElement | null {
  const pixels = readFrozenScreen();
  if (!pixels) return null;
  const canvas = document.createElement('canvas');
  canvas.width = pixels.width;
  canvas.height = pixels.height;
  const ctx = canvas.getContext('2d');
  if (!ctx) {
    canvas.width = 0;
    canvas.height = 0;
    return null;
  }
  ctx.putImageData(pixels, 0, 0);
  return canvas;
}
