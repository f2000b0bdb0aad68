import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { WindowInfo } from '../bridge/commands';
import {
  audioDeviceFor,
  centredFrame,
  clamp,
  defaultFrame,
  dimBoxes,
  dragFrame,
  formatElapsed,
  frameAroundWindow,
  frameSizeText,
  frameBorder,
  framedShape,
  frameToFractions,
  frameWithRoomForBar,
  gripSize,
  handleOverhang,
  handleSize,
  presetFrame,
  recordingBarPosition,
  recordingShape,
  roundHalfUp,
  type FrameHandle,
  type RecordFrame,
} from './RecorderGeometry';

const W = 1000;
const H = 600;
const r: RecordFrame = { x: 100, y: 100, w: 400, h: 300 };
const drag = (mode: FrameHandle, dx: number, dy: number, frame = r, width = W, height = H) =>
  dragFrame({ mode, ox: 500, oy: 500, r: frame }, 500 + dx, 500 + dy, width, height);

describe('rounding and clamping', () => {
  it.each([
    [2.5, 3],
    [2.4999, 2],
    [-2.5, -2],
    [-2.6, -3],
    [0.49999999999999994, 0],
  ])('roundHalfUp(%f) = %i', (v, want) => expect(roundHalfUp(v)).toBe(want));

  it('gives the lower bound when the range is empty', () => {
    expect(clamp(50, 0, -20)).toBe(0);
    expect(clamp(-5, 0, 10)).toBe(0);
    expect(clamp(15, 0, 10)).toBe(10);
  });
});

describe('defaultFrame and centredFrame', () => {
  it.each([
    [1000, 600, { x: 100, y: 60, w: 800, h: 480 }],
    // 80 % of 1001 is 800.8 -> 801; (1001 - 801) / 2 = 100.
    [1001, 601, { x: 100, y: 60, w: 801, h: 481 }],
    // 80 % of 1003 = 802.4 -> 802; (1003 - 802) / 2 = 100.5 -> 101; likewise 60.5 -> 61.
    [1003, 603, { x: 101, y: 61, w: 802, h: 482 }],
  ])('defaultFrame(%i, %i)', (width, height, want) => expect(defaultFrame(width, height)).toEqual(want));

  it.each([
    ['fits', 400, 200, { x: 300, y: 200, w: 400, h: 200 }],
    ['cut to the window', 1280, 720, { x: 0, y: 0, w: 1000, h: 600 }],
    ['odd remainder rounds up', 401, 201, { x: 300, y: 200, w: 401, h: 201 }],
  ])('centredFrame: %s', (_name, w, h, want) => expect(centredFrame(w, h, W, H)).toEqual(want));

  it.each([
    // 1536 × 864 logical at 1.25 is a 1920 × 1080 monitor.
    [1.25, 1536, 864, { x: 256, y: 144, w: 1024, h: 576 }, '1280 × 720'],
    [1, 1000, 600, { x: 0, y: 0, w: 1000, h: 600 }, '1000 × 600'],
    [2, 1000, 600, { x: 180, y: 120, w: 640, h: 360 }, '1280 × 720'],
  ])('the 1280×720 preset at dpr %f', (dpr, width, height, want, text) => {
    const f = presetFrame(1280, 720, { W: width, H: height, dpr });
    expect(f).toEqual(want);
    expect(frameSizeText(f, dpr)).toBe(text);
  });
});

describe('dragFrame', () => {
  it.each<[string, FrameHandle, number, number, RecordFrame]>([
    ['move inside', 'move', 30, -20, { x: 130, y: 80, w: 400, h: 300 }],
    ['move against the right and bottom edges', 'move', 2000, 2000, { x: 600, y: 300, w: 400, h: 300 }],
    ['move against the left and top edges', 'move', -2000, -2000, { x: 0, y: 0, w: 400, h: 300 }],
    ['east past the right edge', 'e', 2000, 0, { x: 100, y: 100, w: 900, h: 300 }],
    ['east far left', 'e', -2000, 0, { x: 100, y: 100, w: 80, h: 300 }],
    ['south past the bottom', 's', 0, 2000, { x: 100, y: 100, w: 400, h: 500 }],
    ['west right stops at 80, right edge fixed', 'w', 1000, 0, { x: 420, y: 100, w: 80, h: 300 }],
    ['west past the left edge', 'w', -500, 0, { x: 0, y: 100, w: 500, h: 300 }],
    ['north down stops at 80, bottom fixed', 'n', 0, 1000, { x: 100, y: 320, w: 400, h: 80 }],
    ['north past the top', 'n', 0, -500, { x: 100, y: 0, w: 400, h: 400 }],
    ['south-east', 'se', 50, 60, { x: 100, y: 100, w: 450, h: 360 }],
    ['north-west', 'nw', -50, -60, { x: 50, y: 40, w: 450, h: 360 }],
    ['north-east', 'ne', 20, 30, { x: 100, y: 130, w: 420, h: 270 }],
    ['south-west', 'sw', 20, 30, { x: 120, y: 100, w: 380, h: 330 }],
    ['unrounded steps', 'e', 0.5, 0, { x: 100, y: 100, w: 400.5, h: 300 }],
  ])('%s', (_name, mode, dx, dy, want) => expect(drag(mode, dx, dy)).toEqual(want));

  it('depends only on the total movement, not on the frame passed before', () => {
    const d = { mode: 'e' as const, ox: 0, oy: 0, r };
    dragFrame(d, 300, 0, W, H);
    expect(dragFrame(d, 10, 0, W, H)).toEqual({ ...r, w: 410 });
  });

  it('moves a frame wider than the window (after the window shrank) to x = 0', () => {
    expect(drag('move', 40, 0, { x: 50, y: 0, w: 1200, h: 300 })).toEqual({ x: 0, y: 0, w: 1200, h: 300 });
  });
});

describe('frameToFractions', () => {
  it('divides by the window size, unrounded', () => {
    expect(frameToFractions({ x: 100, y: 60, w: 800, h: 480 }, 1000, 600)).toEqual({ nx: 0.1, ny: 0.1, nw: 0.8, nh: 0.8 });
    expect(frameToFractions({ x: 1, y: 1, w: 1, h: 2 }, 3, 3)).toEqual({ nx: 1 / 3, ny: 1 / 3, nw: 1 / 3, nh: 2 / 3 });
  });
});

describe('frameSizeText', () => {
  it.each([
    [{ x: 0, y: 0, w: 1536, h: 864 }, 1, '1536 × 864'],
    [{ x: 0, y: 0, w: 1228.8, h: 691.2 }, 1.25, '1536 × 864'],
    [{ x: 0, y: 0, w: 100.25, h: 80.2 }, 2, '201 × 160'],
  ])('%o at %f', (f, dpr, want) => expect(frameSizeText(f, dpr)).toBe(want));
});

describe('frameAroundWindow', () => {
  const win = (x: number, y: number, width: number, height: number): WindowInfo => ({
    id: 1,
    title: 't',
    app_name: 'a',
    x,
    y,
    width,
    height,
  });
  it.each([
    ['inside, dpr 1', win(100, 50, 300, 200), 1, { x: 100, y: 50, w: 300, h: 200 }],
    ['physical to logical at dpr 2', win(200, 101, 601, 400), 2, { x: 100, y: 51, w: 301, h: 200 }],
    ['smaller than 80 keeps its size', win(10, 10, 40, 30), 1, { x: 10, y: 10, w: 40, h: 30 }],
    ['past the right and bottom edges is cut', win(900, 500, 400, 400), 1, { x: 900, y: 500, w: 100, h: 100 }],
    ['corner near the far edge keeps an 80 px margin', win(990, 590, 400, 400), 1, { x: 920, y: 520, w: 80, h: 80 }],
    ['left of and above the window', win(-50, -30, 300, 200), 1, { x: 0, y: 0, w: 300, h: 200 }],
  ])('%s', (_name, w, dpr, want) => expect(frameAroundWindow(w, { W, H, dpr })).toEqual(want));

  // The recorder on a monitor that does not begin at the desktop's origin.
  it.each([
    ['right of another monitor', win(2170, 150, 300, 200), 1, { x: 1920, y: 0 }, { x: 250, y: 150, w: 300, h: 200 }],
    ['below and left, dpr 2', win(-1700, 1300, 600, 400), 2, { x: -1920, y: 1080 }, { x: 110, y: 110, w: 300, h: 200 }],
    ['on the monitor to the left of the recorder', win(100, 50, 300, 200), 1, { x: 1920, y: 0 }, { x: 0, y: 50, w: 300, h: 200 }],
  ])('%s', (_name, w, dpr, origin, want) => expect(frameAroundWindow(w, { W, H, dpr }, origin)).toEqual(want));
});

describe('dimBoxes', () => {
  it('covers the window outside the frame', () => {
    expect(dimBoxes(r, W, H)).toEqual([
      { left: 0, top: 0, width: '100%', height: 100 },
      { left: 0, top: 100, width: 100, height: 300 },
      { left: 500, top: 100, width: 500, height: 300 },
      { left: 0, top: 400, width: '100%', height: 200 },
    ]);
  });

  it('never gives a negative size for a frame past the window', () => {
    const boxes = dimBoxes({ x: 800, y: 500, w: 400, h: 300 }, W, H);
    expect(boxes[2].width).toBe(0);
    expect(boxes[3].height).toBe(0);
  });
});

describe('recordingBarPosition', () => {
  it.each([
    ['below the frame when it fits', { x: 100, y: 100, w: 400, h: 300 }, { left: 100, top: 412 }],
    // 60 + 480 + 12 + 44 = 596 < 600.
    ['just fits below', { x: 100, y: 60, w: 800, h: 480 }, { left: 100, top: 552 }],
    // Bottom edge 56 px from the window's bottom: 544 + 12 + 44 = 600, not below 600.
    ['56 px from the bottom goes above', { x: 100, y: 144, w: 400, h: 400 }, { left: 100, top: 88 }],
    ['whole window: inside at the top', { x: 0, y: 0, w: 1000, h: 600 }, { left: 8, top: 8 }],
  ])('%s', (_name, f, want) => expect(recordingBarPosition(f, H)).toEqual(want));
});

describe('formatElapsed', () => {
  it.each([
    [0, '00:00:00'],
    [5, '00:00:05'],
    [59, '00:00:59'],
    [60, '00:01:00'],
    [3600, '01:00:00'],
    [3723, '01:02:03'],
    [360000, '100:00:00'],
  ])('%i s is %s', (s, want) => expect(formatElapsed(s)).toBe(want));
});

describe('audioDeviceFor', () => {
  it.each([
    ['chosen device', true, 'USB Mic', ['Built-in', 'USB Mic'], 'USB Mic'],
    ['first device when none chosen', true, '', ['Built-in', 'USB Mic'], 'Built-in'],
    ['a chosen device no longer listed is still sent', true, 'Gone', ['Built-in'], 'Gone'],
    ['none chosen and none listed', true, '', [], undefined],
    ['microphone off, device chosen', false, 'USB Mic', ['USB Mic'], undefined],
  ])('%s', (_name, micOn, id, devices, want) => expect(audioDeviceFor(micOn, id, devices)).toBe(want));
});

describe('frameWithRoomForBar', () => {
  // H = 600: the bar is 44 px high and keeps 12 px from the frame.
  it.each([
    ['the whole window is shortened', { x: 0, y: 0, w: 1000, h: 600 }, { x: 0, y: 0, w: 1000, h: 543 }],
    ['full height from y 30 is shortened', { x: 200, y: 30, w: 400, h: 570 }, { x: 200, y: 30, w: 400, h: 513 }],
    ['room below stays', { x: 100, y: 0, w: 800, h: 540 }, { x: 100, y: 0, w: 800, h: 540 }],
    ['room above stays', { x: 0, y: 64, w: 1000, h: 536 }, { x: 0, y: 64, w: 1000, h: 536 }],
  ])('%s', (_name, f, want) => {
    const got = frameWithRoomForBar(f, 600);
    expect(got).toEqual(want);
    // Wherever the bar goes for that frame, it lies on screen and clear of the region.
    const { top } = recordingBarPosition(got, 600);
    expect(top >= 0 && top + 44 <= 600).toBe(true);
    expect(top >= got.y + got.h || top + 44 <= got.y).toBe(true);
  });
});

describe('recordingShape', () => {
  // The region the native side records, in physical pixels, for a window that covers its monitor.
  const region = (f: RecordFrame, dpr: number) => {
    const x = Math.round(f.x * dpr), y = Math.round(f.y * dpr);
    return { x, y, r: x + Math.round(f.w * dpr), b: y + Math.round(f.h * dpr) };
  };
  // Every physical pixel the shape leaves on screen, as set_window_shape rounds it (outward).
  const covered = (rects: [number, number, number, number][], dpr: number) =>
    rects.map(([x, y, w, h]) => ({
      x0: Math.floor(x * dpr), y0: Math.floor(y * dpr), x1: Math.ceil((x + w) * dpr), y1: Math.ceil((y + h) * dpr),
    }));

  it.each([
    ['whole pixels', { x: 100, y: 60, w: 800, h: 480 }, 1],
    ['fractions at dpr 1', { x: 100.4, y: 59.6, w: 799.7, h: 480.5 }, 1],
    ['dpr 2', { x: 100.25, y: 60.75, w: 800, h: 480 }, 2],
  ])('never leaves a pixel inside the recorded region: %s', (_name, f, dpr) => {
    const inside = region(f, dpr);
    for (const c of covered(recordingShape(f, null, dpr), dpr)) {
      const overlaps = c.x0 < inside.r && c.x1 > inside.x && c.y0 < inside.b && c.y1 > inside.y;
      expect(overlaps, JSON.stringify(c)).toBe(false);
    }
  });

  it('is a 3 px band a pixel outside the frame, all around', () => {
    expect(recordingShape({ x: 100, y: 60, w: 800, h: 480 }, null, 1)).toEqual([
      [96, 56, 808, 3],
      [96, 541, 808, 3],
      [96, 59, 3, 482],
      [901, 59, 3, 482],
    ]);
  });

  it.each([
    ['below the frame', { left: 100, top: 552, width: 240, height: 44 }, true],
    ['inside a frame that fills the window', { left: 8, top: 8, width: 240, height: 44 }, false],
    ['touching the band only', { left: 100, top: 541, width: 240, height: 44 }, true],
  ])('keeps the bar when it lies outside the region: %s', (_name, bar, kept) => {
    const f = bar.top === 8 ? { x: 0, y: 0, w: 1000, h: 600 } : { x: 100, y: 60, w: 800, h: 480 };
    const rects = recordingShape(f, bar, 1);
    expect(rects).toHaveLength(kept ? 5 : 4);
    if (kept) expect(rects[4]).toEqual([bar.left, bar.top, bar.width, bar.height]);
  });
});

describe('framedShape', () => {
  it('knows the sizes the style sheet draws the frame with', () => {
    const css = readFileSync(`${import.meta.dirname}/RecorderPage.css`, 'utf8');
    const rule = (selector: string) => css.match(new RegExp(`\\n${selector.replace('.', '\\.')} \\{([^}]*)\\}`))?.[1] ?? '';
    const px = (selector: string, prop: string) => Number(rule(selector).match(new RegExp(`(?:^|\\s)${prop}:\\s*(-?[\\d.]+)px`))?.[1]);
    expect(px('.rec-frame', 'border')).toBe(frameBorder);
    expect([px('.rec-h', 'width'), px('.rec-h', 'height')]).toEqual([handleSize, handleSize]);
    expect(css).toContain(`.rec-h-nw { top: -${handleOverhang}px; left: -${handleOverhang}px;`);
    expect([px('.rec-move', 'width'), px('.rec-move', 'height')]).toEqual([gripSize, gripSize]);
  });

  type Box = { left: number; top: number; width: number; height: number };
  const middle: RecordFrame = { x: 100, y: 60, w: 800, h: 480 };
  // Whether the window keeps the logical pixel whose top left corner is (x, y).
  const keeps = (rects: [number, number, number, number][], x: number, y: number) =>
    rects.some(([rx, ry, rw, rh]) => x >= rx && x < rx + rw && y >= ry && y < ry + rh);

  it('is the window around the frame, less 2 px of border, with the handles and the grip', () => {
    expect(framedShape(middle, true, [], W, H)).toEqual([
      [0, 0, 1000, 62],
      [0, 62, 102, 476],
      [898, 62, 102, 476],
      [0, 538, 1000, 62],
      ...[[96, 56], [494, 56], [892, 56], [892, 294], [892, 532], [494, 532], [96, 532], [96, 294]].map(([x, y]) => [x, y, 12, 12]),
      [482, 282, 36, 36],
    ]);
  });

  // [name, frame, editable, control boxes, pixels kept, pixels left to the screen below]
  it.each<[string, RecordFrame, boolean, Box[], [number, number][], [number, number][]]>([
    ['frame in the middle', middle, true, [], [[50, 30], [101, 200], [898, 200], [300, 538], [500, 537], [500, 300], [100, 60], [500, 67]], [[110, 100], [108, 63], [300, 200], [300, 537], [897, 200], [500, 68], [891, 531]]],
    ['control bar over the frame', middle, true, [{ left: 300, top: 500, width: 400, height: 44 }], [[300, 500], [699, 520]], [[299, 520], [300, 499], [700, 520]]],
    ['control bar outside the frame', { x: 100, y: 60, w: 800, h: 400 }, true, [{ left: 300, top: 500, width: 400, height: 44 }], [[300, 500]], [[300, 400]]],
    ['frame filling the window', { x: 0, y: 0, w: W, h: H }, true, [{ left: 300, top: 540, width: 400, height: 44 }], [[0, 0], [1, 300], [998, 300], [500, 599], [7, 7], [400, 550]], [[10, 100], [8, 2], [300, 300], [990, 500]]],
    ['frame at the left and top edges', { x: 0, y: 0, w: 400, h: 300 }, true, [], [[1, 150], [7, 7], [398, 150], [500, 100]], [[2, 100], [8, 150]]],
    ['counting down: no handles or grip, the count box kept', middle, false, [{ left: 420, top: 250, width: 160, height: 100 }], [[101, 300], [420, 250], [500, 300]], [[105, 65], [494, 64], [102, 62], [419, 300]]],
    ['dialog open over the whole window', middle, true, [{ left: 0, top: 0, width: W, height: H }], [[102, 62], [300, 200], [897, 537]], []],
    ['a frame too thin to have an inside', { x: 100, y: 100, w: 3, h: 300 }, true, [], [[101, 200], [0, 0], [999, 599]], []],
  ])('%s', (_name, f, editable, controls, kept, through) => {
    const rects = framedShape(f, editable, controls, W, H);
    for (const [x, y] of kept) expect(keeps(rects, x, y), `keeps ${x}, ${y}`).toBe(true);
    for (const [x, y] of through) expect(keeps(rects, x, y), `lets ${x}, ${y} through`).toBe(false);
    // Nothing outside the window, nothing empty.
    for (const [x, y, w, h] of rects) expect(x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= W && y + h <= H, String([x, y, w, h])).toBe(true);
  });

  it('leaves out a control that lies wholly outside the frame, which the shape holds anyway', () => {
    const outside = framedShape({ x: 100, y: 60, w: 800, h: 400 }, true, [{ left: 300, top: 500, width: 400, height: 44 }], W, H);
    expect(outside).toEqual(framedShape({ x: 100, y: 60, w: 800, h: 400 }, true, [], W, H));
  });

  it.each([
    ['dpr 1.25', { x: 100.4, y: 59.6, w: 799.7, h: 480.5 }, 1.25],
    ['dpr 1.5', { x: 33, y: 21, w: 400, h: 300 }, 1.5],
  ])('at %s keeps every physical pixel the border touches', (_name, f, dpr) => {
    // set_window_shape rounds each rectangle outward to physical pixels.
    const physical = framedShape(f, false, [], W, H).map(([x, y, w, h]) => [
      Math.floor(x * dpr), Math.floor(y * dpr), Math.ceil((x + w) * dpr) - Math.floor(x * dpr), Math.ceil((y + h) * dpr) - Math.floor(y * dpr),
    ] as [number, number, number, number]);
    const inner = { x0: Math.ceil((f.x + 2) * dpr), y0: Math.ceil((f.y + 2) * dpr), x1: Math.floor((f.x + f.w - 2) * dpr), y1: Math.floor((f.y + f.h - 2) * dpr) };
    const midY = Math.floor((f.y + f.h / 2) * dpr);
    const midX = Math.floor((f.x + f.w / 2) * dpr);
    // Across the frame's middle row and column: kept up to the border's inner edge, then through.
    for (let x = Math.floor(f.x * dpr); x < Math.ceil((f.x + f.w) * dpr); x++)
      expect(keeps(physical, x, midY), `x ${x}`).toBe(x < inner.x0 || x >= inner.x1);
    for (let y = Math.floor(f.y * dpr); y < Math.ceil((f.y + f.h) * dpr); y++)
      expect(keeps(physical, midX, y), `y ${y}`).toBe(y < inner.y0 || y >= inner.y1);
  });
});
