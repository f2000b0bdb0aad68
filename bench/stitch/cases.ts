// The stitch benchmark's cases on 1920 × 1080 frames of a long page, timed in
// whatever engine runs them: node for the matcher alone, the program's web view
// for the whole stitch step on canvases (bench/stitch_webview.cpp).
import { matchScrollFrame, type RgbaPixels } from '../../web/stitch/match';
import { composeStitched, startStitch } from '../../web/stitch/stitchScrollFrame';
import { makePage, view, type Page } from './page';

export const frameWidth = 1920;
export const frameHeight = 1080;

export interface Case {
  name: string;
  stitched: Page;
  next: Page;
  // The rows the frame must add.
  rows: number;
}

export function makeCases(): Case[] {
  const page = makePage(frameWidth, 4000, 7);
  // Another window, dark themed: nothing of the band is in it.
  const other = dark(makePage(frameWidth, 2400, 99));
  const top = 600;
  const stitched = view(page, top, frameHeight);
  const at = (t: number) => view(page, top + t, frameHeight);
  return [
    { name: 'no scroll', stitched, next: at(0), rows: 0 },
    { name: '300 rows', stitched, next: at(300), rows: 300 },
    { name: '900 rows', stitched, next: at(900), rows: 900 },
    { name: 'unrelated frame', stitched, next: view(other, 500, frameHeight), rows: frameHeight },
  ];
}

function dark(p: Page): Page {
  for (let i = 0; i < p.data.length; i += 4) {
    p.data[i] = 255 - p.data[i];
    p.data[i + 1] = 250 - p.data[i + 1] * 0.9;
    p.data[i + 2] = 255 - p.data[i + 2] * 0.8;
  }
  return p;
}

export interface Timing {
  name: string;
  // Median milliseconds of one call, and the fastest.
  ms: number;
  min: number;
  rows: number;
  expected: number;
}

const now = () => performance.now();

function median(xs: number[]) {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

async function timed(name: string, expected: number, reps: number, run: () => number | Promise<number>): Promise<Timing> {
  let rows = -1;
  for (let i = 0; i < 3; i++) rows = await run();
  const times: number[] = [];
  for (let i = 0; i < reps; i++) {
    const t = now();
    rows = await run();
    times.push(now() - t);
  }
  return { name, ms: median(times), min: Math.min(...times), rows, expected };
}

// The matcher alone, from pixels already read: what node can run.
export async function matcherTimes(reps = 15, simd = true): Promise<Timing[]> {
  const out: Timing[] = [];
  for (const c of makeCases()) {
    const band: RgbaPixels = view(c.stitched, frameHeight - 160, 160);
    out.push(await timed(c.name, c.rows, reps, () => frameHeight - matchScrollFrame(band, c.next, { simd }).cut));
  }
  return out;
}

export function canvasOf(p: Page): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = p.width;
  canvas.height = p.height;
  const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
  const image = ctx.createImageData(p.width, p.height);
  image.data.set(p.data);
  ctx.putImageData(image, 0, 0);
  return canvas;
}

// The largest canvas the engine draws on: the most rows at a few widths.
export function canvasLimits(): { width: number; rows: number; area: number }[] {
  const works = (w: number, h: number) => {
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d');
    let ok = false;
    if (ctx) {
      ctx.fillStyle = '#ff0000';
      ctx.fillRect(w - 1, h - 1, 1, 1);
      const d = ctx.getImageData(w - 1, h - 1, 1, 1).data;
      ok = d[0] === 255 && d[3] === 255;
    }
    canvas.width = 0;
    canvas.height = 0;
    return ok;
  };
  return [1, 16, 1920, 3840, 16384].map((width) => {
    let lo = 0;
    let hi = 1 << 28;
    while (lo < hi) {
      const mid = Math.floor((lo + hi + 1) / 2);
      if (works(width, mid)) lo = mid;
      else hi = mid - 1;
    }
    return { width, rows: lo, area: width * lo };
  });
}

// Done & Save of a long capture: 1920 × 20,520 rows of page composed from
// strips and encoded as PNG; answers milliseconds and the data URL's length.
export function saveTime(): { ms: number; length: number } {
  const page = makePage(frameWidth, 20 * frameHeight, 3);
  let s = startStitch(canvasOf(view(page, 0, frameHeight)));
  for (let top = frameHeight; top + frameHeight <= page.height; top += frameHeight) {
    const strip = startStitch(canvasOf(view(page, top, frameHeight))).strips[0];
    s = { ...s, strips: [...s.strips, strip], height: s.height + frameHeight };
  }
  const t = now();
  const url = composeStitched(s)?.toDataURL('image/png') ?? '';
  return { ms: now() - t, length: url.length };
}
