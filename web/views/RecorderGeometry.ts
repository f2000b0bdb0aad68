// The recorder's frame and bar arithmetic, kept apart from React so it can be
// checked case by case. Everything here is in the window's logical pixels
// unless a name says physical.
import type { CSSProperties } from 'react';
import type { ShapeRect, WindowInfo } from '../bridge/commands';

export interface RecordFrame {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const resizeHandles = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'] as const;
export type ResizeHandle = (typeof resizeHandles)[number];
export type FrameHandle = 'move' | ResizeHandle;

export interface FrameDrag {
  mode: FrameHandle;
  // Mouse position at the press, client coordinates.
  ox: number;
  oy: number;
  // The frame at the press: every step starts again from it.
  r: RecordFrame;
}

// Smallest size a resize leaves, and the margin kept when framing another window.
export const minFrameSize = 80;

export interface Viewport {
  W: number;
  H: number;
  dpr: number;
}

// Read at the moment of use: the window may have moved to another monitor.
export function readViewport(): Viewport {
  return { W: window.innerWidth, H: window.innerHeight, dpr: window.devicePixelRatio || 1 };
}

// Halves go up, also for negative values (which is what Math.round does).
export const roundHalfUp = (v: number) => Math.round(v);

// The lower bound wins when the range is empty.
export const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));

export function defaultFrame(W: number, H: number): RecordFrame {
  const w = roundHalfUp(W * 0.8);
  const h = roundHalfUp(H * 0.8);
  return { x: roundHalfUp((W - w) / 2), y: roundHalfUp((H - h) / 2), w, h };
}

export function centredFrame(w: number, h: number, W: number, H: number): RecordFrame {
  const fw = Math.min(w, W);
  const fh = Math.min(h, H);
  return { x: roundHalfUp((W - fw) / 2), y: roundHalfUp((H - fh) / 2), w: fw, h: fh };
}

export const wholeWindowFrame = (W: number, H: number): RecordFrame => ({ x: 0, y: 0, w: W, h: H });

// A video preset is given in physical pixels; the frame is logical.
export const presetFrame = (width: number, height: number, { W, H, dpr }: Viewport) =>
  centredFrame(roundHalfUp(width / dpr), roundHalfUp(height / dpr), W, H);

// The frame after the mouse moved from the press to (cx, cy). Unrounded, and a
// west or north drag keeps the opposite edge where it was.
export function dragFrame(drag: FrameDrag, cx: number, cy: number, W: number, H: number): RecordFrame {
  const { r, mode } = drag;
  const dx = cx - drag.ox;
  const dy = cy - drag.oy;
  if (mode === 'move') {
    return { x: clamp(r.x + dx, 0, W - r.w), y: clamp(r.y + dy, 0, H - r.h), w: r.w, h: r.h };
  }
  let { x, y, w, h } = r;
  if (mode.includes('e')) w = clamp(r.w + dx, minFrameSize, W - r.x);
  if (mode.includes('s')) h = clamp(r.h + dy, minFrameSize, H - r.y);
  if (mode.includes('w')) {
    const nx = clamp(r.x + dx, 0, r.x + r.w - minFrameSize);
    w = r.w + (r.x - nx);
    x = nx;
  }
  if (mode.includes('n')) {
    const ny = clamp(r.y + dy, 0, r.y + r.h - minFrameSize);
    h = r.h + (r.y - ny);
    y = ny;
  }
  return { x, y, w, h };
}

// The size in physical pixels, as the recording will have it.
export const frameSizeText = (f: RecordFrame, dpr: number) =>
  `${roundHalfUp(f.w * dpr)} × ${roundHalfUp(f.h * dpr)}`;

// The native side maps these onto the monitor's physical pixels itself.
export const frameToFractions = (f: RecordFrame, W: number, H: number) => ({
  nx: f.x / W,
  ny: f.y / H,
  nw: f.w / W,
  nh: f.h / H,
});

// A window's position is the desktop's; the frame is the recorder window's,
// whose inside begins at `origin` (physical pixels of the desktop): the
// monitor it covers, wherever that lies.
export function frameAroundWindow(win: WindowInfo, { W, H, dpr }: Viewport, origin = { x: 0, y: 0 }): RecordFrame {
  const x = clamp(roundHalfUp((win.x - origin.x) / dpr), 0, W - minFrameSize);
  const y = clamp(roundHalfUp((win.y - origin.y) / dpr), 0, H - minFrameSize);
  return {
    x,
    y,
    w: Math.min(roundHalfUp(win.width / dpr), W - x),
    h: Math.min(roundHalfUp(win.height / dpr), H - y),
  };
}

// The four boxes that dim everything outside the frame: above, left, right, below.
export function dimBoxes(f: RecordFrame, W: number, H: number): CSSProperties[] {
  return [
    { left: 0, top: 0, width: '100%', height: f.y },
    { left: 0, top: f.y, width: f.x, height: f.h },
    { left: f.x + f.w, top: f.y, width: Math.max(0, W - f.x - f.w), height: f.h },
    { left: 0, top: f.y + f.h, width: '100%', height: Math.max(0, H - f.y - f.h) },
  ];
}

// Below the frame when a 44 px bar fits there, else above it, never off the top.
// The recording bar's height and its gap to the frame, from RecorderPage.css.
const barHeight = 44;
const barGap = 12;
const barMargin = 8;

export function recordingBarPosition(f: RecordFrame, H: number): { left: number; top: number } {
  const below = f.y + f.h + barGap;
  return { left: Math.max(barMargin, f.x), top: below + barHeight < H ? below : Math.max(barMargin, f.y - barGap - barHeight) };
}

// The frame a recording takes. The bar that says a recording runs, for how
// long and how to stop it must stay on screen and out of the video: a frame
// that leaves it no room above or below is shortened at the bottom until the
// bar fits under it.
export function frameWithRoomForBar(f: RecordFrame, H: number): RecordFrame {
  const fitsBelow = f.y + f.h + barGap + barHeight < H;
  const fitsAbove = f.y - barGap - barHeight >= barMargin;
  if (fitsBelow || fitsAbove) return f;
  return { ...f, h: Math.floor(H - f.y - barGap - barHeight - 1) };
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatElapsed(s: number): string {
  return [Math.floor(s / 3600), Math.floor((s % 3600) / 60), s % 60].map(pad2).join(':');
}

// The chosen device, else the first one listed; none leaves the recording silent.
export function audioDeviceFor(micOn: boolean, micDeviceId: string, devices: readonly string[]): string | undefined {
  if (!micOn) return undefined;
  return micDeviceId || devices[0] || undefined;
}

// The dashed outline of a recording, in CSS pixels: drawn outside the frame,
// a pixel away from it (recordingOutlineGap), so it never touches the region.
export const recordingOutlineWidth = 3;
export const recordingOutlineGap = 1;

export interface BarBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

// What stays of the recorder window while it records: the outline around the
// frame, and the recording bar when it lies wholly outside the frame. Not a
// pixel of the recorded region: the native side rounds the region to whole
// physical pixels, so a physical pixel is left free on every side.
export function recordingShape(f: RecordFrame, bar: BarBox | null, dpr: number): ShapeRect[] {
  const left = Math.floor(f.x * dpr) - recordingOutlineGap;
  const top = Math.floor(f.y * dpr) - recordingOutlineGap;
  const right = Math.ceil((f.x + f.w) * dpr) + recordingOutlineGap;
  const bottom = Math.ceil((f.y + f.h) * dpr) + recordingOutlineGap;
  const t = Math.ceil(recordingOutlineWidth * dpr);
  const physical: ShapeRect[] = [
    [left - t, top - t, right - left + 2 * t, t],
    [left - t, bottom, right - left + 2 * t, t],
    [left - t, top, t, bottom - top],
    [right, top, t, bottom - top],
  ];
  const rects = physical.map(([x, y, w, h]) => [x / dpr, y / dpr, w / dpr, h / dpr] as ShapeRect);
  if (bar) {
    const apart =
      bar.left * dpr >= right ||
      (bar.left + bar.width) * dpr <= left ||
      bar.top * dpr >= bottom ||
      (bar.top + bar.height) * dpr <= top;
    if (apart) rects.push([bar.left, bar.top, bar.width, bar.height]);
  }
  return rects;
}

// What the frame draws over its own edge while the region is chosen, from
// RecorderPage.css: the border inside the frame's box, and the handles and
// the grip, placed against the box inside that border.
export const frameBorder = 2;
export const handleSize = 12;
// How far a handle reaches past the inner edge of the border.
export const handleOverhang = 6;
export const gripSize = 36;

const intersects = (a: ShapeRect, b: ShapeRect) => a[0] < b[0] + b[2] && b[0] < a[0] + a[2] && a[1] < b[1] + b[3] && b[1] < a[1] + a[3];

// `r` cut to the window, or null when nothing of it is inside.
function inWindow([x, y, w, h]: ShapeRect, W: number, H: number): ShapeRect | null {
  const left = Math.max(0, x);
  const top = Math.max(0, y);
  const right = Math.min(W, x + w);
  const bottom = Math.min(H, y + h);
  return right > left && bottom > top ? [left, top, right - left, bottom - top] : null;
}

// The handles and the grip of a frame that can be edited.
function frameGrips(f: RecordFrame): ShapeRect[] {
  const x = f.x + frameBorder;
  const y = f.y + frameBorder;
  const w = f.w - 2 * frameBorder;
  const h = f.h - 2 * frameBorder;
  const left = x - handleOverhang;
  const right = x + w + handleOverhang - handleSize;
  const top = y - handleOverhang;
  const bottom = y + h + handleOverhang - handleSize;
  const midX = x + w / 2 - handleSize / 2;
  const midY = y + h / 2 - handleSize / 2;
  const at: Record<ResizeHandle, [number, number]> = {
    nw: [left, top],
    n: [midX, top],
    ne: [right, top],
    e: [right, midY],
    se: [right, bottom],
    s: [midX, bottom],
    sw: [left, bottom],
    w: [left, midY],
  };
  const handles = resizeHandles.map((k): ShapeRect => [...at[k], handleSize, handleSize]);
  return [...handles, [x + w / 2 - gripSize / 2, y + h / 2 - gripSize / 2, gripSize, gripSize]];
}

// The window while the region is chosen or counted down to: all of it but
// the frame's interior, through which the live screen shows and takes the
// pointer, with what the page draws over that interior (the frame's handles
// and grip while `editable`, and every control box that reaches into it).
// The hole lies inside the border; the size badge sits above the frame,
// where the window is kept anyway.
export function framedShape(f: RecordFrame, editable: boolean, controls: readonly BarBox[], W: number, H: number): ShapeRect[] {
  const L = clamp(f.x + frameBorder, 0, W);
  const T = clamp(f.y + frameBorder, 0, H);
  const R = clamp(f.x + f.w - frameBorder, 0, W);
  const B = clamp(f.y + f.h - frameBorder, 0, H);
  if (R <= L || B <= T) return W > 0 && H > 0 ? [[0, 0, W, H]] : [];
  const hole: ShapeRect = [L, T, R - L, B - T];
  const bands: ShapeRect[] = [
    [0, 0, W, T],
    [0, T, L, B - T],
    [R, T, W - R, B - T],
    [0, B, W, H - B],
  ];
  const over = [
    ...(editable ? frameGrips(f) : []),
    ...controls.map((c): ShapeRect => [c.left, c.top, c.width, c.height]),
  ].filter((r) => intersects(r, hole));
  return [...bands, ...over].map((r) => inWindow(r, W, H)).filter((r): r is ShapeRect => r !== null);
}
