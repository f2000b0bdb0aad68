import { beforeEach, describe, expect, it } from 'vitest';
import { createCanvas } from './canvas';
import { continueStroke, drawShape, endStroke, newStrokeSession, startStroke, undoLast, type LayerContext, type StrokeSession } from './strokes';
import { contextOf, type FakeContext, type Snapshot } from '../testing/testCanvas';
import type { AnnotationTool } from './tools';

let fake: FakeContext;
let ctx: LayerContext;
let session: StrokeSession;

beforeEach(() => {
  fake = contextOf(createCanvas(200, 100));
  ctx = fake as unknown as LayerContext;
  session = newStrokeSession();
});

const style = (tool: AnnotationTool) => ({ tool, colour: '#34C759', strokeWidth: 5 });
const names = () => fake.ops.map((op) => op[0]);
const tags = () => session.undo.toArray().map((s) => (s as unknown as Snapshot).tag);

function stroke(tool: AnnotationTool, from: [number, number], ...path: [number, number][]) {
  const s = style(tool);
  startStroke(session, ctx, s, { x: from[0], y: from[1] });
  for (const [x, y] of path.slice(0, -1)) continueStroke(session, ctx, s, { x, y });
  const [x, y] = path.at(-1) ?? from;
  endStroke(session, ctx, s, { x, y });
}

describe('shapes', () => {
  it.each(['line', 'arrow', 'rectangle', 'ellipse'] as const)('%s released within 1 px leaves no mark and no undo entry', (tool) => {
    stroke(tool, [50, 50], [60, 60], [51, 49]);
    expect(session.undo.size).toBe(0);
    // The rubber band is wiped by the snapshot taken at the press.
    const last = fake.ops.at(-1)!;
    expect(last[0]).toBe('putImageData');
    expect(session.shapeSnapshot).toBeNull();
    expect(session.drawing).toBe(false);
  });

  it.each([
    [2, 0],
    [0, 2],
  ])('a movement of (%i, %i) draws it and pushes a snapshot', (dx, dy) => {
    stroke('line', [50, 50], [50 + dx, 50 + dy]);
    expect(session.undo.size).toBe(1);
    expect(fake.ops.slice(-5)).toEqual([
      ['beginPath'],
      ['moveTo', 50, 50],
      ['lineTo', 50 + dx, 50 + dy],
      ['stroke'],
      ['getImageData', 0, 0, 200, 100],
    ]);
  });

  it('every move restores the press-time layer before redrawing', () => {
    startStroke(session, ctx, style('rectangle'), { x: 10, y: 10 });
    const snap = (session.shapeSnapshot as unknown as Snapshot).tag;
    fake.ops.length = 0;
    continueStroke(session, ctx, style('rectangle'), { x: 30, y: 40 });
    continueStroke(session, ctx, style('rectangle'), { x: 5, y: 2 });
    expect(fake.ops.filter((op) => op[0] === 'putImageData' || op[0] === 'strokeRect')).toEqual([
      ['putImageData', snap, 0, 0],
      ['strokeRect', 10, 10, 20, 30],
      ['putImageData', snap, 0, 0],
      ['strokeRect', 5, 2, 5, 8],
    ]);
  });
});

describe('drawShape', () => {
  const draw = (tool: AnnotationTool, s: [number, number], e: [number, number]) => {
    drawShape(ctx, style(tool), { x: s[0], y: s[1] }, { x: e[0], y: e[1] });
    return fake.ops;
  };
  const settings = [
    ['set', 'strokeStyle', '#34C759'],
    ['set', 'lineWidth', 5],
    ['set', 'lineCap', 'round'],
  ];

  it('rectangle from any two corners', () => {
    expect(draw('rectangle', [80, 60], [20, 10])).toEqual([...settings, ['strokeRect', 20, 10, 60, 50]]);
  });

  it('ellipse inside the dragged box, a full unrotated turn', () => {
    expect(draw('ellipse', [0, 0], [40, 20])).toEqual([...settings, ['beginPath'], ['ellipse', 20, 10, 20, 10, 0, 0, 2 * Math.PI], ['stroke']]);
  });

  it('arrow: the shaft, then both head sides in one path from the tip', () => {
    const ops = draw('arrow', [0, 0], [100, 0]).slice(3);
    expect(ops.slice(0, 4)).toEqual([['beginPath'], ['moveTo', 0, 0], ['lineTo', 100, 0], ['stroke']]);
    expect(ops.slice(4).map((op) => op[0])).toEqual(['beginPath', 'moveTo', 'lineTo', 'moveTo', 'lineTo', 'stroke']);
    expect(ops[5]).toEqual(['moveTo', 100, 0]);
    expect(ops[7]).toEqual(['moveTo', 100, 0]);
    expect(ops[6][1]).toBeCloseTo(100 - 20 * Math.cos(0.45));
  });
});

describe('pencil', () => {
  const segments = () =>
    fake.ops
      .filter((op) => op[0] === 'moveTo' || op[0] === 'lineTo' || op[0] === 'stroke')
      .map((op) => (op[0] === 'stroke' ? '|' : `${op[0] === 'moveTo' ? 'M' : 'L'}${op[1]},${op[2]}`))
      .join(' ');

  it('round joins and caps; each move strokes only its new piece, and the release point ends the line', () => {
    stroke('pencil', [5, 5], [6, 8], [9, 9], [12, 10]);
    expect(segments()).toBe('M5,5 L6,8 | M6,8 L9,9 | M9,9 L12,10 |');
    expect(fake.ops.filter((op) => op[0] === 'set')).toEqual([
      ['set', 'strokeStyle', '#34C759'],
      ['set', 'lineWidth', 5],
      ['set', 'lineCap', 'round'],
      ['set', 'lineJoin', 'round'],
    ]);
    expect(names().at(-1)).toBe('getImageData');
  });

  it('goes through every point a move reports, the turn of a V included', () => {
    const s = style('pencil');
    startStroke(session, ctx, s, { x: 0, y: 0 });
    // One event for a busy frame, carrying the positions the pointer passed.
    continueStroke(session, ctx, s, { x: 10, y: 20 }, { x: 20, y: 40 }, { x: 30, y: 20 });
    continueStroke(session, ctx, s, { x: 40, y: 0 });
    endStroke(session, ctx, s, { x: 40, y: 0 });
    expect(segments()).toBe('M0,0 L10,20 L20,40 L30,20 | M30,20 L40,0 | M40,0 L40,0 |');
  });

  it('a press and release without movement leaves a dot and pushes a snapshot', () => {
    stroke('pencil', [5, 5]);
    expect(segments()).toBe('M5,5 L5,5 |');
    expect(session.undo.size).toBe(1);
  });

  it('moves without a press draw nothing', () => {
    continueStroke(session, ctx, style('pencil'), { x: 1, y: 1 });
    endStroke(session, ctx, style('pencil'), { x: 1, y: 1 });
    expect(fake.ops).toEqual([]);
  });
});

it.each(['select', 'text'] as const)('%s starts no stroke', (tool) => {
  stroke(tool, [5, 5], [50, 50]);
  expect(fake.ops).toEqual([]);
  expect(session.undo.size).toBe(0);
});

describe('undoLast', () => {
  it('returns to the state after the previous stroke, then to an empty layer', () => {
    stroke('pencil', [1, 1], [2, 2]);
    stroke('line', [1, 1], [20, 20]);
    const [first] = tags();
    fake.ops.length = 0;
    undoLast(session, ctx);
    expect(fake.ops).toEqual([['clearRect', 0, 0, 200, 100], ['putImageData', first, 0, 0]]);
    fake.ops.length = 0;
    undoLast(session, ctx);
    expect(fake.ops).toEqual([['clearRect', 0, 0, 200, 100]]);
  });

  it('on an empty stack only clears the layer', () => {
    undoLast(session, ctx);
    expect(fake.ops).toEqual([['clearRect', 0, 0, 200, 100]]);
  });

  it('after 51 strokes the oldest kept state is the one after the second stroke', () => {
    for (let i = 0; i < 51; i++) stroke('pencil', [i, 0]);
    const all = fake.ops.filter((op) => op[0] === 'getImageData').length;
    expect(all).toBe(51);
    expect(session.undo.size).toBe(50);
    const kept = tags();
    for (let i = 0; i < 49; i++) undoLast(session, ctx);
    expect(fake.ops.at(-1)).toEqual(['putImageData', kept[0], 0, 0]);
    expect(Number(kept[49].slice(4)) - Number(kept[0].slice(4))).toBe(49);
  });
});
