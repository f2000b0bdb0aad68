import { describe, expect, it } from 'vitest';
import { createCanvas } from '../editor/canvas';
import { contextOf } from '../testing/testCanvas';
import {
  frameCountText,
  hintText,
  overlayKeyAction,
  pageMarkBits,
  pageMarkBlock,
  paintBackdrop,
  scrollShape,
  stampPageMark,
  type BackdropContext,
  type KeyInput,
  type OverlayPhase,
} from './CaptureOverlayLogic';

const phases: OverlayPhase[] = ['idle', 'countdown', 'selecting', 'annotating', 'scroll-capturing'];
const key = (k: string, over: Partial<KeyInput> = {}): KeyInput => ({ key: k, ctrlKey: false, metaKey: false, inTextField: false, handled: false, ...over });

describe('overlayKeyAction', () => {
  it.each(phases)('Escape cancels in phase %s, or only ends text editing', (phase) => {
    expect(overlayKeyAction(key('Escape'), phase, null)).toBe('cancel');
    expect(overlayKeyAction(key('Escape', { inTextField: true }), phase, null)).toBe('cancel');
    expect(overlayKeyAction(key('Escape'), phase, 3)).toBe('end-text');
    // The text field dealt with it first and already ended the editing.
    expect(overlayKeyAction(key('Escape', { inTextField: true, handled: true }), phase, null)).toBe('end-text');
  });

  it.each([
    ['z', 'undo', 'undo'],
    ['Z', 'undo', 'undo'],
    ['c', 'copy', null],
    ['C', 'copy', null],
    ['s', 'save', null],
    ['S', 'save', null],
    ['x', null, null],
  ] as const)('Ctrl/Meta+%s: %s in annotating, %s elsewhere', (letter, annotating, elsewhere) => {
    for (const mod of [{ ctrlKey: true }, { metaKey: true }, { ctrlKey: true, shiftKey: true }]) {
      expect(overlayKeyAction(key(letter, mod), 'annotating', null)).toBe(annotating);
      for (const phase of phases.filter((p) => p !== 'annotating')) expect(overlayKeyAction(key(letter, mod), phase, null)).toBe(elsewhere);
    }
  });

  it('letters without Ctrl or Meta, or typed into a text field, do nothing', () => {
    for (const letter of ['z', 'c', 's']) {
      expect(overlayKeyAction(key(letter), 'annotating', null)).toBeNull();
      expect(overlayKeyAction(key(letter, { ctrlKey: true, inTextField: true }), 'annotating', 1)).toBeNull();
    }
  });
});

describe('texts', () => {
  it.each([
    ['region', 'Click and drag to capture a region · Esc to cancel'],
    ['scroll', 'Select the scrollable region · Esc to cancel'],
    ['fullscreen', null],
    ['timed', null],
    ['ocr', null],
  ])('hint for %s', (mode, text) => expect(hintText(mode)).toBe(text));

  it.each([
    [1, '1 frame · scroll down, then capture'],
    [2, '2 frames · scroll down, then capture'],
    [0, '0 frames · scroll down, then capture'],
    [11, '11 frames · scroll down, then capture'],
  ])('%i frames', (n, text) => expect(frameCountText(n)).toBe(text));
});

describe('paintBackdrop', () => {
  const image = createCanvas(2, 2);
  const paint = (phase: OverlayPhase, sel: { left: number; top: number; width: number; height: number }) => {
    const ctx = contextOf(createCanvas(800, 600));
    paintBackdrop(ctx as unknown as BackdropContext, image, 800, 600, phase, sel);
    return ctx.ops;
  };
  const even = [
    ['drawImage', image, 0, 0, 800, 600],
    ['set', 'fillStyle', 'rgba(0,0,0,0.35)'],
    ['fillRect', 0, 0, 800, 600],
  ];

  it.each([
    ['idle, whatever the drag', 'idle', { left: 10, top: 10, width: 100, height: 100 }],
    ['a drag of 2 px wide', 'selecting', { left: 10, top: 10, width: 2, height: 100 }],
    ['a drag of 2 px high', 'selecting', { left: 10, top: 10, width: 100, height: 2 }],
  ] as const)('evenly dimmed: %s', (_name, phase, sel) => {
    expect(paint(phase, sel)).toEqual(even);
  });

  it('selecting: dims around the frame and labels the size below it', () => {
    expect(paint('selecting', { left: 100, top: 50, width: 300, height: 200 })).toEqual([
      ['drawImage', image, 0, 0, 800, 600],
      ['set', 'fillStyle', 'rgba(0,0,0,0.45)'],
      ['fillRect', 0, 0, 800, 50],
      ['fillRect', 0, 50, 100, 200],
      ['fillRect', 400, 50, 400, 200],
      ['fillRect', 0, 250, 800, 350],
      ['set', 'strokeStyle', '#007AFF'],
      ['set', 'lineWidth', 2],
      ['strokeRect', 100.5, 50.5, 300, 200],
      ['set', 'font', '12px -apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif'],
      ['set', 'textBaseline', 'alphabetic'],
      ['set', 'textAlign', 'left'],
      ['measureText', '300 × 200'],
      // The fake measures 6 px per character: 54 px.
      ['set', 'fillStyle', 'rgba(0,0,0,0.75)'],
      ['fillRect', 217, 259, 66, 18],
      ['set', 'fillStyle', '#fff'],
      ['fillText', '300 × 200', 223, 272],
    ]);
  });

  it.each([
    ['annotating', ['strokeRect', 100.5, 50.5, 300, 200]],
    // The selection is a hole onto the window below: the frame lies outside it.
    ['scroll-capturing', ['strokeRect', 99, 49, 302, 202]],
  ] as const)('%s: the frame without the size label', (phase, frame) => {
    const ops = paint(phase, { left: 100, top: 50, width: 300, height: 200 });
    expect(ops.at(-1)).toEqual(frame);
    expect(ops.some((op) => op[0] === 'fillText')).toBe(false);
  });
});

describe('scrollShape', () => {
  const bar = { left: 300, top: 24, right: 500.5, bottom: 70 };
  it.each([
    ['a selection inside the monitor, the toolbar above it', { left: 100, top: 100, width: 300, height: 200 }, bar, [
      [0, 0, 800, 100], [0, 100, 100, 200], [400, 100, 400, 200], [0, 300, 800, 300], [300, 24, 201, 46]]],
    ['a selection at the top left corner, no empty bands', { left: 0, top: 0, width: 200, height: 100 }, null, [
      [200, 0, 600, 100], [0, 100, 800, 500]]],
    ['the whole monitor: only the toolbar takes the pointer', { left: 0, top: 0, width: 800, height: 600 }, bar, [
      [300, 24, 201, 46]]],
    ['fractional edges cover the selection whole', { left: 10.5, top: 20.25, width: 100, height: 100 }, null, [
      [0, 0, 800, 20], [0, 20, 10, 101], [111, 20, 689, 101], [0, 121, 800, 479]]],
  ] as const)('%s', (_name, sel, toolbar, rects) => {
    expect(scrollShape(800, 600, sel, toolbar)).toEqual(rects);
  });
});

describe('stampPageMark', () => {
  // A corner of varied colour, as a screenshot's would be.
  const corner = (block: number) => {
    const width = pageMarkBits * block;
    const data = new Uint8ClampedArray(width * block * 4);
    for (let i = 0; i < data.length; i++) data[i] = (i * 37 + 11) % 256;
    return { width, height: block, data };
  };
  const stamp = (mark: number, scale: number) => {
    const ctx = contextOf(createCanvas(200, 100));
    ctx.pixels = corner(pageMarkBlock * scale);
    stampPageMark(ctx as unknown as CanvasRenderingContext2D, mark, scale);
    const [op, ...rest] = ctx.ops.filter((o) => o[0] === 'putImageData');
    expect(rest).toEqual([]);
    expect(op.slice(2)).toEqual([0, 0]);
    return (op[1] as { data: Uint8ClampedArray }).data;
  };

  // At scale 2 a canvas of the screen's resolution is read back at half its
  // pixels: each block covers 2 x 2 times the canvas pixels, so the mark reads the same.
  it.each([
    [0, 1],
    [1, 1],
    [0x8000, 1],
    [0xa5c3, 1],
    [0xffff, 1],
    [0xa5c3, 2],
    [0x0001, 2],
  ])('mark %i at scale %i: each block says its bit on the left and the opposite on the right', (mark, scale) => {
    const block = pageMarkBlock * scale;
    const before = corner(block).data;
    const after = stamp(mark, scale);
    const width = pageMarkBits * block;
    for (let y = 0; y < block; y++)
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 4;
        const bit = (mark >> Math.floor(x / block)) & 1;
        const says = x % block < block / 2 ? bit : 1 - bit;
        expect(after[i + 2] & 7).toBe(says ? 6 : 1);
        // The rest of the colour is the picture's.
        expect(after[i + 2] >> 3).toBe(before[i + 2] >> 3);
        expect([after[i], after[i + 1], after[i + 3]]).toEqual([before[i], before[i + 1], before[i + 3]]);
      }
  });
});
