import { describe, expect, it } from 'vitest';
import { arrowHead, arrowHeadLength, ellipseOf, movedEnough, roundHalfUp, selectionRect } from './geometry';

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
