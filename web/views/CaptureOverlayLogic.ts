// The overlay's decisions that need no DOM: what a key does in each phase, and
// how the frozen backdrop is painted.
import type { SelectionRect } from '../editor/geometry';
import { uiFontStack } from '../editor/tools';

export type OverlayPhase = 'idle' | 'countdown' | 'selecting' | 'annotating' | 'scroll-capturing';

export const countdownStart = 3;
export const countdownStep = 1000;
export const minSelection = 10;
export const scrollFrameDelay = 450;
// How long the countdown's 0 stays on screen, so that it is seen.
export const zeroShownFor = 150;
// After the countdown's bubble has left the screen, how long the windows below
// get to draw what it covered before the screenshot is taken.
export const timedSettleDelay = 200;

// The whole-pixel rectangle that covers `r`, as the window shape takes it.
export const shapeOf = (r: { left: number; top: number; right: number; bottom: number }): [number, number, number, number] => {
  const x = Math.floor(r.left);
  const y = Math.floor(r.top);
  return [x, y, Math.ceil(r.right) - x, Math.ceil(r.bottom) - y];
};

// The overlay while scrolling: everything but the selection, whose pointer
// and wheel go to the window below, and the toolbar wherever it lies.
export function scrollShape(
  W: number,
  H: number,
  sel: SelectionRect,
  toolbar: { left: number; top: number; right: number; bottom: number } | null,
): [number, number, number, number][] {
  const L = Math.max(0, Math.floor(sel.left));
  const T = Math.max(0, Math.floor(sel.top));
  const R = Math.min(W, Math.ceil(sel.left + sel.width));
  const B = Math.min(H, Math.ceil(sel.top + sel.height));
  const bands: [number, number, number, number][] = [
    [0, 0, W, T],
    [0, T, L, B - T],
    [R, T, W - R, B - T],
    [0, B, W, H - B],
  ];
  const rects = bands.filter(([, , w, h]) => w > 0 && h > 0);
  if (toolbar) rects.push(shapeOf(toolbar));
  return rects;
}

export type KeyAction = 'end-text' | 'cancel' | 'undo' | 'copy' | 'save' | null;

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  // The key goes to a text area or an input field.
  inTextField: boolean;
  // A text field has already dealt with the key (its own Escape).
  handled: boolean;
}

export function overlayKeyAction(k: KeyInput, phase: OverlayPhase, activeTextId: number | null): KeyAction {
  if (k.key === 'Escape') return activeTextId !== null || k.handled ? 'end-text' : 'cancel';
  if (!(k.ctrlKey || k.metaKey) || k.inTextField) return null;
  switch (k.key.toLowerCase()) {
    case 'z':
      return 'undo';
    case 'c':
      return phase === 'annotating' ? 'copy' : null;
    case 's':
      return phase === 'annotating' ? 'save' : null;
    default:
      return null;
  }
}

export const hintText = (mode: string): string | null =>
  mode === 'region'
    ? 'Click and drag to capture a region · Esc to cancel'
    : mode === 'scroll'
      ? 'Select the scrollable region · Esc to cancel'
      : null;

export const imageLimitText = 'Image limit reached';

// Once the stitched image is as tall as the web view can hold, the toolbar says so instead of asking for more.
export const frameCountText = (count: number, full = false) =>
  `${count} frame${count === 1 ? '' : 's'} · ${full ? imageLimitText : 'scroll down, then capture'}`;

// A frame names itself to its window by a mark stamped into its top-left
// corner, which the native side reads back from the picture it holds of the
// page: 16 bits in blocks of 4 × 4 pixels, each block's left half saying its
// bit and its right half the opposite, in the three low bits of the blue
// channel (6 for a set bit, 1 for a clear one). Nobody sees it.
export const pageMarkBlock = 4;
export const pageMarkBits = 16;

// `scale`: canvas pixels per pixel of the window's own picture of its page,
// which is read at the page's CSS pixels (a canvas drawn at the screen's
// resolution has 2 per CSS pixel at scale 2).
export function stampPageMark(ctx: Pick<CanvasRenderingContext2D, 'getImageData' | 'putImageData'>, mark: number, scale = 1) {
  const block = pageMarkBlock * Math.max(1, Math.round(scale));
  const width = pageMarkBits * block;
  const corner = ctx.getImageData(0, 0, width, block);
  const d = corner.data;
  for (let y = 0; y < block; y++)
    for (let x = 0; x < width; x++) {
      const n = Math.floor(x / block);
      const right = x % block >= block / 2;
      const bit = ((mark >> n) & 1) ^ (right ? 1 : 0);
      const blue = (y * width + x) * 4 + 2;
      d[blue] = (d[blue] & ~7) | (bit ? 6 : 1);
    }
  ctx.putImageData(corner, 0, 0);
}

export type BackdropContext = Pick<
  CanvasRenderingContext2D,
  'drawImage' | 'fillRect' | 'strokeRect' | 'fillText' | 'measureText' | 'clearRect'
  | 'fillStyle' | 'strokeStyle' | 'lineWidth' | 'font' | 'textBaseline' | 'textAlign'
>;

// Everything outside a framed selection is dimmed more than the whole screen is
// before one, so the region stands out.
export function paintBackdrop(
  ctx: BackdropContext,
  image: CanvasImageSource,
  W: number,
  H: number,
  phase: OverlayPhase,
  sel: SelectionRect,
) {
  ctx.drawImage(image, 0, 0, W, H);
  const { left: L, top: T, width: w, height: h } = sel;
  if (w > 2 && h > 2 && phase !== 'idle') {
    ctx.fillStyle = 'rgba(0,0,0,0.45)';
    ctx.fillRect(0, 0, W, T);
    ctx.fillRect(0, T, L, h);
    ctx.fillRect(L + w, T, W - L - w, h);
    ctx.fillRect(0, T + h, W, H - T - h);
    ctx.strokeStyle = '#007AFF';
    ctx.lineWidth = 2;
    // While scrolling, the selection is a hole onto the live window below:
    // its frame goes just outside it, where the overlay still draws.
    if (phase === 'scroll-capturing') ctx.strokeRect(L - 1, T - 1, w + 2, h + 2);
    else ctx.strokeRect(L + 0.5, T + 0.5, w, h);
    if (phase === 'selecting') {
      const label = `${w} × ${h}`;
      ctx.font = `12px ${uiFontStack}`;
      ctx.textBaseline = 'alphabetic';
      ctx.textAlign = 'left';
      const m = ctx.measureText(label).width;
      const x = L + w / 2 - m / 2;
      const y = T + h + 22;
      ctx.fillStyle = 'rgba(0,0,0,0.75)';
      ctx.fillRect(x - 6, y - 13, m + 12, 18);
      ctx.fillStyle = '#fff';
      ctx.fillText(label, x, y);
    }
  } else {
    ctx.fillStyle = 'rgba(0,0,0,0.35)';
    ctx.fillRect(0, 0, W, H);
  }
}
