// The benchmark's side inside the overlay's web view: bench/stitch_webview.cpp
// runs this script in the loaded page and calls `stitchBench`.
import { cropSelection } from '../../web/editor/export';
import { decodeImage } from '../../web/editor/canvas';
import { matchScrollFrame } from '../../web/stitch/match';
import { startStitch, stitchScrollFrame, type StitchedImage } from '../../web/stitch/stitchScrollFrame';
import { canvasLimits, canvasOf, frameHeight, frameWidth, makeCases, saveTime } from './cases';
import { view } from './page';

interface Prepared {
  first: StitchedImage;
  screenshot: HTMLImageElement;
  frame: HTMLCanvasElement;
  band: ReturnType<typeof view>;
  next: ReturnType<typeof view>;
  rows: number;
}

let prepared: Prepared[] = [];
const inner = { width: frameWidth, height: frameHeight };
const sel = { left: 0, top: 0, width: frameWidth, height: frameHeight };
const added = (p: Prepared, image: StitchedImage) => image.height - p.first.height;

// Mean milliseconds of `reps` runs of `body`.
function mean(reps: number, body: () => void) {
  const t = performance.now();
  for (let i = 0; i < reps; i++) body();
  return (performance.now() - t) / reps;
}

const api = {
  async prepare() {
    prepared = [];
    for (const c of makeCases()) {
      const screenshot = await decodeImage(canvasOf(c.next).toDataURL('image/png'));
      prepared.push({
        first: startStitch(canvasOf(c.stitched)),
        screenshot,
        frame: cropSelection(screenshot, sel, inner),
        band: view(c.stitched, frameHeight - 160, 160),
        next: c.next,
        rows: c.rows,
      });
    }
    return JSON.stringify({ cases: makeCases().map((c) => c.name), simd: typeof WebAssembly === 'object' });
  },
  // The rows each step adds, to check that every way gives the plain scan's answer.
  check(i: number) {
    const p = prepared[i];
    return JSON.stringify({
      expected: p.rows,
      stitch: added(p, stitchScrollFrame(p.first, p.frame).image),
      match: frameHeight - matchScrollFrame(p.band, p.next).cut,
    });
  },
  match: (i: number, reps: number) => mean(reps, () => matchScrollFrame(prepared[i].band, prepared[i].next)),
  stitch: (i: number, reps: number) => mean(reps, () => stitchScrollFrame(prepared[i].first, prepared[i].frame)),
  cropAndStitch: (i: number, reps: number) =>
    mean(reps, () => stitchScrollFrame(prepared[i].first, cropSelection(prepared[i].screenshot, sel, inner))),
  limits: () => JSON.stringify(canvasLimits()),
  save: () => saveTime(),
};

(globalThis as unknown as { stitchBench: typeof api }).stitchBench = api;
