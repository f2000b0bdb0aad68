import { describe, expect, it } from 'vitest';
import {
  actionBarGuess,
  arrowHead,
  arrowHeadLength,
  ellipseOf,
  editorPanels,
  movedEnough,
  paletteExtent,
  roundHalfUp,
  selectionRect,
  type Extent,
  type Place,
  type SelectionRect,
} from './geometry';

describe('selectionRect', () => {
  it.each([
    ['dragged down right', { x: 10, y: 20 }, { x: 110, y: 70 }, { left: 10, top: 20, width: 100, height: 50 }],
    ['dragged up left', { x: 110, y: 70 }, { x: 10, y: 20 }, { left: 10, top: 20, width: 100, height: 50 }],
    ['dragged up right', { x: 10, y: 70 }, { x: 110, y: 20 }, { left: 10, top: 20, width: 100, height: 50 }],
    ['not moved', { x: 5, y: 5 }, { x: 5, y: 5 }, { left: 5, top: 5, width: 0, height: 0 }],
  ])('%s', (_name, start, end, rect) => {
    expect(selectionRect(start, end)).toEqual(rect);
  });
});

describe('roundHalfUp', () => {
  it.each([
    [150.5, 151],
    [150.49, 150],
    [602, 602],
    [-2.5, -2],
    [0.5, 1],
  ])('%d gives %d', (v, r) => expect(roundHalfUp(v)).toBe(r));
});

describe('movedEnough', () => {
  it.each([
    [0, 0, false],
    [1, 1, false],
    [-1, 1, false],
    [2, 0, true],
    [0, -2, true],
    [1.5, 0, true],
  ])('moved by (%d, %d): %s', (dx, dy, moved) => {
    expect(movedEnough({ x: 50, y: 50 }, { x: 50 + dx, y: 50 + dy })).toBe(moved);
  });
});

describe('arrow head', () => {
  it.each([
    [2, 14],
    [3, 14],
    [5, 20],
    [8, 32],
  ])('width %i has a head %i px long', (w, h) => expect(arrowHeadLength(w)).toBe(h));

  it('runs back from the tip at 0.45 rad on each side of the shaft', () => {
    const [a, b] = arrowHead({ x: 0, y: 0 }, { x: 100, y: 0 }, 3);
    expect(a.x).toBeCloseTo(100 - 14 * Math.cos(0.45));
    expect(a.y).toBeCloseTo(14 * Math.sin(0.45));
    expect(b.x).toBeCloseTo(100 - 14 * Math.cos(0.45));
    expect(b.y).toBeCloseTo(-14 * Math.sin(0.45));
  });

  it('follows the shaft direction', () => {
    const [a, b] = arrowHead({ x: 50, y: 50 }, { x: 50, y: 10 }, 5);
    // Pointing up: both sides end 20 px back along the shaft, below the tip.
    for (const p of [a, b]) {
      expect(Math.hypot(p.x - 50, p.y - 10)).toBeCloseTo(20);
      expect(p.y).toBeCloseTo(10 + 20 * Math.cos(0.45));
    }
    expect(a.x).not.toBeCloseTo(b.x);
  });
});

it('ellipseOf gives centre and radii of the dragged box', () => {
  expect(ellipseOf({ x: 40, y: 10 }, { x: 0, y: 30 })).toEqual({ cx: 20, cy: 20, rx: 20, ry: 10 });
});

describe('editor panels', () => {
  const rect = (left: number, top: number, width: number, height: number): SelectionRect => ({ left, top, width, height });
  const hd = { width: 1920, height: 1080 };
  // The same monitor at 200 %: half the logical pixels.
  const hdAt2 = { width: 960, height: 540 };
  const places = (sel: SelectionRect, view: Extent, bar: Extent = actionBarGuess) => {
    const p = editorPanels(sel, view, paletteExtent, bar);
    return { palette: p.palette, bar: p.actionBar };
  };

  it.each([
    ['a large selection: the palette beside it, the bar below it', rect(100, 100, 800, 600), hd, { left: 908, top: 100 }, { left: 100, top: 710 }],
    ['200 × 150: the bar ends left of the palette', rect(400, 300, 200, 150), hd, { left: 608, top: 300 }, { left: 322, top: 460 }],
    ['small, at the left edge: the bar above the selection', rect(0, 300, 100, 100), hd, { left: 108, top: 300 }, { left: 8, top: 248 }],
    ['small, in the top left corner: the bar right of the palette', rect(0, 0, 100, 100), hd, { left: 108, top: 8 }, { left: 178, top: 110 }],
    ['at the bottom: the palette raised, the bar above the selection', rect(400, 900, 800, 170), hd, { left: 1208, top: 500 }, { left: 400, top: 848 }],
    ['the whole screen: the bar beside the palette', rect(0, 0, 1920, 1080), hd, { left: 1860, top: 8 }, { left: 1574, top: 8 }],
    ['at the right edge: the palette over the selection, the bar left of it', rect(1800, 100, 120, 300), hd, { left: 1860, top: 100 }, { left: 1574, top: 410 }],
    ['200 × 150 at 200 %: the bar ends left of the palette', rect(300, 150, 200, 150), hdAt2, { left: 508, top: 8 }, { left: 222, top: 310 }],
  ])('%s', (_name, sel, view, palette, bar) => {
    expect(places(sel, view)).toEqual({ palette, bar });
  });

  const intersect = (a: Place, as: Extent, b: Place, bs: Extent) =>
    a.left < b.left + bs.width && b.left < a.left + as.width && a.top < b.top + bs.height && b.top < a.top + as.height;
  const inside = (p: Place, s: Extent, view: Extent) => p.left >= 0 && p.top >= 0 && p.left + s.width <= view.width && p.top + s.height <= view.height;

  // Monitors at 100 % and 200 %, selections of every size at the edges and in between.
  const views = [hd, hdAt2, { width: 1366, height: 768 }, { width: 683, height: 384 }, { width: 1024, height: 768 }];
  const bars = [actionBarGuess, { width: 340, height: 48 }];
  const sweep = views.flatMap((view) =>
    bars.flatMap((bar) => {
      const out: [Extent, Extent, SelectionRect][] = [];
      const xs = [0, 8, 100, view.width / 2, view.width - 300, view.width - 62, view.width - 10];
      const ys = [0, 8, 100, view.height / 2, view.height - 200, view.height - 60, view.height - 10];
      for (const left of xs)
        for (const top of ys)
          for (const width of [10, 100, 200, 300, view.width / 2, view.width])
            for (const height of [10, 50, 150, 300, 560, view.height])
              if (left + width <= view.width && top + height <= view.height) out.push([view, bar, rect(left, top, width, height)]);
      return out;
    }),
  );

  it(`never overlap, and the bar stays on screen (${sweep.length} selections)`, () => {
    for (const [view, bar, sel] of sweep) {
      const p = places(sel, view, bar);
      const where = JSON.stringify({ view, bar, sel, p });
      expect(intersect(p.bar, bar, p.palette, paletteExtent), where).toBe(false);
      expect(inside(p.bar, bar, view), where).toBe(true);
      // The palette fits wherever the window is taller than it (at the right edge
      // its padding reaches 2 px past the window, as at W - 60 it always has).
      const controls = { width: paletteExtent.width - 2, height: paletteExtent.height };
      if (view.height >= paletteExtent.height + 16) expect(inside(p.palette, controls, view), where).toBe(true);
    }
  });

  it('keep the palette beside and the bar below the selection wherever those neither overlap nor leave the window', () => {
    let kept = 0;
    for (const [view, bar, sel] of sweep) {
      const partPalette = { left: Math.min(sel.left + sel.width + 8, view.width - 60), top: Math.max(8, sel.top) };
      const partBar = { left: Math.max(8, sel.left), top: sel.top + sel.height + 10 };
      const p = places(sel, view, bar);
      if (view.height >= paletteExtent.height + 16 && partPalette.top + paletteExtent.height <= view.height - 8)
        expect(p.palette, JSON.stringify({ view, bar, sel })).toEqual(partPalette);
      const fine =
        !intersect(partBar, bar, p.palette, paletteExtent) &&
        partBar.left + bar.width <= view.width - 8 &&
        partBar.top + bar.height <= view.height - 8;
      if (fine) {
        expect(p.bar).toEqual(partBar);
        kept++;
      }
    }
    expect(kept).toBeGreaterThan(100);
  });
});
