import { createCanvas } from '../editor/canvas';
import { appendedRows, bandRowsMax, matchScrollFrame } from './match';

// Answers a new, taller canvas: the stitched image with the new frame's fresh rows below it.
export function stitchScrollFrame(stitched: HTMLCanvasElement, next: HTMLCanvasElement): HTMLCanvasElement {
  const W = Math.min(stitched.width, next.width);
  const B = Math.min(bandRowsMax, stitched.height, next.height);
  let cut = 0;
  const sctx = stitched.getContext('2d');
  const nctx = next.getContext('2d');
  if (B > 0 && W > 0 && sctx && nctx) {
    // Only the band is read back from the (possibly very tall) stitched image.
    const band = sctx.getImageData(0, stitched.height - B, W, B);
    const target = nctx.getImageData(0, 0, W, next.height);
    cut = matchScrollFrame(band, target).cut;
  }
  const added = appendedRows(next.height, cut);
  const out = createCanvas(stitched.width, stitched.height + added);
  const ctx = out.getContext('2d');
  // Past the browser's canvas size limit there is no context: keep what was stitched
  // rather than replace it with a blank image.
  if (!ctx) return stitched;
  ctx.drawImage(stitched, 0, 0);
  if (added > 0) ctx.drawImage(next, 0, cut, next.width, added, 0, stitched.height, stitched.width, added);
  return out;
}
