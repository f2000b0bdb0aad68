import { act, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { actionBarGuess, paletteExtent } from '../editor/geometry';
import { contextOf, installFakeCanvas, installFakeFrozenScreen, installFakeImages, setInnerSize } from '../testing/testCanvas';
import { installFakeNative, type FakeNative } from '../testing/fakeNative';
import { webViewCanvasLimit, type CanvasLimit } from '../stitch/stitchScrollFrame';
import { CaptureOverlay } from './CaptureOverlay';
import { scrollShape, shapeOf, timedSettleDelay, zeroShownFor } from './CaptureOverlayLogic';

// The largest canvas the stitcher may make, small in the tests that reach it.
const canvasLimit = vi.hoisted(() => ({ current: null as CanvasLimit | null }));
vi.mock('../stitch/stitchScrollFrame', async (importOriginal) => {
  const real = await importOriginal<typeof import('../stitch/stitchScrollFrame')>();
  return {
    ...real,
    stitchScrollFrame: (...[s, n]: Parameters<typeof real.stitchScrollFrame>) =>
      real.stitchScrollFrame(s, n, canvasLimit.current ?? real.webViewCanvasLimit),
  };
});

// Each mark stamped, with the canvas it went into (the stamp itself is
// CaptureOverlayLogic's, tested there).
const stamped = vi.hoisted(() => [] as [HTMLCanvasElement, number][]);
vi.mock('./CaptureOverlayLogic', async (importOriginal) => {
  const real = await importOriginal<typeof import('./CaptureOverlayLogic')>();
  return {
    ...real,
    stampPageMark: (...[ctx, mark, scale]: Parameters<typeof real.stampPageMark>) => {
      stamped.push([(ctx as CanvasRenderingContext2D).canvas, mark]);
      real.stampPageMark(ctx, mark, scale);
    },
  };
});

const SHOT = 'data:image/png;base64,SHOT';
const NEXT = 'data:image/png;base64,NEXT';
const BROKEN = 'data:image/png;base64,BROKEN';
const capture = (dataUrl: string) => ({ data_url: dataUrl, width: 2048, height: 1536 });
const regionHint = 'Click and drag to capture a region · Esc to cancel';
const scrollHint = 'Select the scrollable region · Esc to cancel';

const settle = () =>
  act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
    else await new Promise<void>((r) => setTimeout(r, 0));
  });
const tick = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
// Time passing in frame-sized steps, so that work chained on frames and answers keeps up.
const steps = async (ms: number) => {
  for (let t = 0; t < ms; t += 16) await tick(Math.min(16, ms - t));
};


beforeEach(() => {
  stamped.length = 0;
  installFakeCanvas();
  // 200 %: the screenshot is twice the window's logical size.
  installFakeImages({ [SHOT]: { width: 2048, height: 1536 }, [NEXT]: { width: 2048, height: 1536 } });
  setInnerSize(1024, 768);
});
afterEach(() => vi.unstubAllGlobals());

async function renderOverlay(routes: Record<string, unknown> = {}, strict = false) {
  const native = installFakeNative({ label: 'overlay', routes: { capture_fullscreen: capture(SHOT), ...routes } });
  const tree = strict ? (
    <StrictMode>
      <CaptureOverlay />
    </StrictMode>
  ) : (
    <CaptureOverlay />
  );
  const view = render(tree);
  await settle();
  return { native, view };
}

// How the window is presented, told apart from what the capture does.
const presenting = new Set(['reveal_window', 'set_window_shape']);
// Commands sent after the start-up pair (listen, overlay_ready), presentation aside.
const since = (native: FakeNative, from = 2) => native.sent.slice(from).map((s) => s.cmd).filter((c) => !presenting.has(c));
// The presentation commands with their arguments, in order.
const presentation = (native: FakeNative) =>
  native.sent.filter((s) => presenting.has(s.cmd)).map((s) => (s.cmd === 'set_window_shape' ? ['shape', s.args.rects] : ['reveal']));
const mark = (native: FakeNative) => native.sent.length;

async function start(native: FakeNative, mode: string) {
  act(() => native.emit('capture:start', mode));
  await settle();
}

const backdrop = () => screen.getByTestId('backdrop');

async function drag(from: readonly [number, number], to: readonly [number, number]) {
  fireEvent.mouseDown(backdrop(), { clientX: from[0], clientY: from[1] });
  fireEvent.mouseMove(backdrop(), { clientX: to[0], clientY: to[1] });
  fireEvent.mouseUp(backdrop(), { clientX: to[0], clientY: to[1] });
  await settle();
}

const press = (key: string, init: KeyboardEventInit = {}, target: EventTarget = window) => {
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });
};

describe('start of the view', () => {
  it.each([false, true])('subscribes, then sends overlay_ready once (strict mode: %s)', async (strict) => {
    const { native } = await renderOverlay({}, strict);
    const cmds = native.commands();
    expect(cmds.filter((c) => c === 'overlay_ready')).toHaveLength(1);
    expect(cmds.at(-1)).toBe('overlay_ready');
    expect(native.sent.find((s) => s.cmd === 'plugin:event|listen')?.args).toEqual({ event: 'capture:start' });
    expect(native.handlerCount('capture:start')).toBe(1);
  });

  it('does not send overlay_ready before the subscription is confirmed', async () => {
    let confirm!: () => void;
    const native = installFakeNative({
      label: 'overlay',
      routes: { 'plugin:event|listen': () => new Promise<null>((r) => (confirm = () => r(null))) },
    });
    render(<CaptureOverlay />);
    await settle();
    expect(native.commands()).toEqual(['plugin:event|listen']);
    confirm();
    await settle();
    expect(native.commands()).toEqual(['plugin:event|listen', 'overlay_ready']);
  });

  it('removes the subscription when it goes away', async () => {
    const { native, view } = await renderOverlay();
    view.unmount();
    expect(native.handlerCount('capture:start')).toBe(0);
  });

  it('shows nothing before a capture', async () => {
    const { view } = await renderOverlay();
    expect(view.container.innerHTML).toBe('<div style="width: 100%; height: 100%;"></div>');
  });
});

describe('region capture', () => {
  it('takes the keys back at a press, when another window took them, so Escape still ends the capture', async () => {
    const { native } = await renderOverlay();
    await start(native, 'region');
    const before = mark(native);
    await drag([10, 10], [10, 10]);
    expect(since(native, before)).toEqual(['plugin:window|set_focus']);
    press('Escape');
    await settle();
    expect(since(native, before)).toEqual(['plugin:window|set_focus', 'cancel_capture']);
  });

  it('takes a screenshot, then shows it with the hint; a press starts the selection', async () => {
    const { native, view } = await renderOverlay();
    await start(native, 'region');
    expect(since(native)).toEqual(['capture_fullscreen']);
    expect(screen.getByText(regionHint)).toBeTruthy();
    expect(backdrop().style.cursor).toBe('crosshair');
    fireEvent.mouseDown(backdrop(), { clientX: 100, clientY: 50 });
    expect(screen.queryByText(regionHint)).toBeNull();
    expect(backdrop().style.cursor).toBe('default');
    expect(view.container.querySelectorAll('canvas')).toHaveLength(1);
  });

  it('lets its picture on screen only once the screenshot is drawn, and once per capture', async () => {
    let answer!: () => void;
    const { native } = await renderOverlay({
      capture_fullscreen: () => new Promise((r) => (answer = () => r(capture(SHOT)))),
    });
    vi.useFakeTimers();
    await start(native, 'region');
    await steps(100);
    // The hint is there, but the page stays off screen until it is opaque.
    expect(screen.getByText(regionHint)).toBeTruthy();
    expect(presentation(native)).toEqual([]);
    answer();
    await steps(100);
    expect(presentation(native)).toEqual([['reveal']]);
    expect(contextOf(backdrop() as HTMLCanvasElement).ops.some((op) => op[0] === 'drawImage')).toBe(true);
    await drag([100, 50], [300, 200]);
    await steps(100);
    expect(presentation(native)).toEqual([['reveal']]);
  });

  it('a press, drag and release handled before the page renders again still selects', async () => {
    const { native } = await renderOverlay();
    await start(native, 'region');
    act(() => {
      fireEvent.mouseDown(backdrop(), { clientX: 100, clientY: 50 });
      fireEvent.mouseMove(backdrop(), { clientX: 200, clientY: 120 });
      fireEvent.mouseUp(backdrop(), { clientX: 300, clientY: 200 });
    });
    await settle();
    expect(screen.getByTitle('Copy (Ctrl+C)')).toBeTruthy();
    expect(screen.getByTestId('tool-palette').style.left).toBe('308px');
  });

  it.each([
    ['region', () => screen.getByTitle('Copy (Ctrl+C)')],
    ['scroll', () => screen.getByText('Capture next')],
  ] as const)('a %s selection let go before the screenshot is decoded is finished once it is', async (mode, finished) => {
    let answer!: () => void;
    const { native } = await renderOverlay({
      capture_fullscreen: () => new Promise((r) => (answer = () => r(capture(SHOT)))),
    });
    await start(native, mode);
    await drag([100, 50], [300, 200]);
    expect(() => finished()).toThrow();
    answer();
    await settle();
    expect(finished()).toBeTruthy();
  });

  it.each([
    ['10 × 10 opens the editor', [110, 60], true],
    ['9 wide falls back', [109, 60], false],
    ['9 high falls back', [110, 59], false],
  ] as const)('a selection of %s', async (_name, to, opens) => {
    const { native } = await renderOverlay();
    await start(native, 'region');
    await drag([100, 50], to);
    expect(screen.queryByTitle('Copy (Ctrl+C)') !== null).toBe(opens);
    expect(screen.queryByText(regionHint) !== null).toBe(!opens);
  });

  it('paints the screenshot at the window size with the framed selection', async () => {
    const { native } = await renderOverlay();
    await start(native, 'region');
    fireEvent.mouseDown(backdrop(), { clientX: 100, clientY: 50 });
    fireEvent.mouseMove(backdrop(), { clientX: 400, clientY: 250 });
    await act(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    const canvas = backdrop() as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([1024, 768]);
    // Drawn last, but for the mark stamped into the corner at the canvas's own pixels.
    const ops = contextOf(canvas).ops.filter((op) => !['getImageData', 'putImageData', 'setTransform'].includes(op[0]));
    expect(ops.at(-1)).toEqual(['fillText', '300 × 200', expect.any(Number), 272]);
    expect(ops).toContainEqual(['strokeRect', 100.5, 50.5, 300, 200]);
  });

  it('an unknown mode works like a region, without the hint', async () => {
    const { native } = await renderOverlay();
    await start(native, 'ocr');
    expect(screen.queryByText(regionHint)).toBeNull();
    await drag([0, 0], [50, 50]);
    expect(screen.getByTitle('Copy (Ctrl+C)')).toBeTruthy();
  });

  it.each([
    ['capture_fullscreen fails', { capture_fullscreen: () => Promise.reject('no monitor found') }],
    ['the image cannot be decoded', { capture_fullscreen: capture(BROKEN) }],
  ])('%s: the capture is cancelled', async (_name, routes) => {
    const { native, view } = await renderOverlay(routes);
    await start(native, 'region');
    expect(since(native)).toEqual(['capture_fullscreen', 'cancel_capture']);
    expect(contextOf(view.container.querySelector('canvas') as HTMLCanvasElement).ops.some((op) => op[0] === 'drawImage')).toBe(false);
  });

  it('a late failure of an older request does not cancel the newer capture', async () => {
    let failFirst!: () => void;
    let calls = 0;
    const { native } = await renderOverlay({
      capture_fullscreen: () =>
        ++calls === 1 ? new Promise((_r, reject) => (failFirst = () => reject('no monitor found'))) : capture(SHOT),
    });
    await start(native, 'region');
    await start(native, 'scroll');
    failFirst();
    await settle();
    expect(since(native)).toEqual(['capture_fullscreen', 'capture_fullscreen']);
    expect(screen.getByText(scrollHint)).toBeTruthy();
  });
});

describe('screenshot from the frozen screen', () => {
  const canvases = () => [...new Set(vi.mocked(HTMLCanvasElement.prototype.getContext).mock.contexts as HTMLCanvasElement[])];
  // The canvases the frozen screen's pixels were put into.
  const putFrom = (pixels: Uint8ClampedArray) =>
    canvases().filter((c) => contextOf(c).ops.some((op) => op[0] === 'putImageData' && (op[1] as ImageData).data === pixels));
  // The marks the reveals asked for, in order.
  const reveals = (native: FakeNative) => native.sent.filter((s) => s.cmd === 'reveal_window').map((s) => s.args.mark);
  // The marks stamped into a canvas, one a paint.
  const stamps = (canvas: HTMLCanvasElement) => stamped.filter(([c]) => c === canvas).map(([, mark]) => mark);

  it('a region capture reads it at its start, asks for no picture, and is revealed by the mark of its first frame', async () => {
    const frozen = installFakeFrozenScreen({ width: 2048, height: 1536, fill: 9 });
    const { native } = await renderOverlay({ capture_fullscreen: () => Promise.reject('not wanted') });
    await start(native, 'region');
    expect(since(native)).toEqual([]);
    const [shot, ...more] = putFrom(frozen.answered[0]);
    expect(more).toEqual([]);
    expect([shot.width, shot.height]).toEqual([2048, 1536]);
    const canvas = backdrop() as HTMLCanvasElement;
    expect(contextOf(canvas).ops.some((op) => op[0] === 'drawImage' && op[1] === shot)).toBe(true);
    // Asked for as the frame is drawn, not frames later.
    const [mark] = reveals(native);
    expect(stamps(canvas)).toEqual([mark]);
    expect(reveals(native)).toEqual([mark]);
    // Its selection is cut from those pixels.
    await drag([100, 50], [300, 250]);
    fireEvent.click(screen.getByTitle('Copy (Ctrl+C)'));
    await settle();
    const cuts = canvases().flatMap((c) => contextOf(c).ops).filter((op) => op[0] === 'drawImage' && op[1] === shot);
    expect(cuts).toContainEqual(['drawImage', shot, 200, 100, 400, 400, 0, 0, 400, 400]);
    // Every later frame of the capture carries the same mark; it is asked for once.
    expect(new Set(stamps(backdrop() as HTMLCanvasElement))).toEqual(new Set([mark]));
    expect(reveals(native)).toEqual([mark]);
  });

  it('each capture has a mark of its own, and reuses the memory of the last picture', async () => {
    const frozen = installFakeFrozenScreen({ width: 2048, height: 1536 });
    const { native } = await renderOverlay();
    await start(native, 'region');
    press('Escape');
    await start(native, 'scroll');
    const marks = reveals(native);
    expect(marks).toHaveLength(2);
    expect(marks[0]).not.toBe(marks[1]);
    expect(frozen.handed.at(-1)).toBe(frozen.answered[0]);
    expect(frozen.answered[1]).toBe(frozen.answered[0]);
  });

  it('on a screen at scale 2 the frozen screen is painted at its own resolution', async () => {
    Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 2 });
    try {
      installFakeFrozenScreen({ width: 2048, height: 1536 });
      const { native } = await renderOverlay();
      await start(native, 'region');
      const canvas = backdrop() as HTMLCanvasElement;
      expect([canvas.width, canvas.height]).toEqual([2048, 1536]);
      const ops = contextOf(canvas).ops;
      // Drawn in CSS pixels at twice their size, the screenshot pixel for pixel.
      const scaled = ops.findIndex((op) => op[0] === 'setTransform' && op[1] === 2 && op[4] === 2);
      const drawn = ops.findIndex((op) => op[0] === 'drawImage');
      expect(scaled).toBeGreaterThanOrEqual(0);
      expect(drawn).toBeGreaterThan(scaled);
      expect(ops[drawn].slice(2)).toEqual([0, 0, 1024, 768]);
      expect(stamps(canvas)).toEqual(reveals(native));
    } finally {
      Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: 1 });
    }
  });

  it('a window that takes a new size is painted again, with the mark', async () => {
    installFakeFrozenScreen({ width: 2048, height: 1536 });
    const { native } = await renderOverlay();
    setInnerSize(800, 600);
    await start(native, 'region');
    const [mark] = reveals(native);
    setInnerSize(1024, 768);
    act(() => void window.dispatchEvent(new Event('resize')));
    const canvas = backdrop() as HTMLCanvasElement;
    expect([canvas.width, canvas.height]).toEqual([1024, 768]);
    expect(stamps(canvas)).toEqual([mark, mark]);
    expect(reveals(native)).toEqual([mark]);
  });

  it.each([
    ['the window shows none', null],
    ['no reader in the page', undefined],
  ])('%s: the screenshot is asked for', async (_name, picture) => {
    if (picture === null) installFakeFrozenScreen(null);
    const { native } = await renderOverlay();
    await start(native, 'region');
    expect(since(native)).toEqual(['capture_fullscreen']);
    expect(backdrop()).toBeTruthy();
  });

  it('a full-screen capture copies the data URL and reads no pixels', async () => {
    const frozen = installFakeFrozenScreen({ width: 2048, height: 1536 });
    const { native } = await renderOverlay();
    await start(native, 'fullscreen');
    expect(frozen.handed).toEqual([]);
    expect(since(native)).toEqual(['capture_fullscreen', 'copy_image', 'cancel_capture']);
  });
});

describe('full-screen capture', () => {
  it('copies the very data URL it received, then cancels; no editor', async () => {
    const { native } = await renderOverlay();
    await start(native, 'fullscreen');
    // The frozen screen the native side shows is all that is seen.
    expect(presentation(native)).toEqual([]);
    expect(native.sent.slice(2).map((s) => [s.cmd, s.args])).toEqual([
      ['capture_fullscreen', {}],
      ['copy_image', { dataUrl: SHOT }],
      ['cancel_capture', {}],
    ]);
    expect(screen.queryByText(regionHint)).toBeNull();
  });

  it('a copy that finishes after a newer request does not cancel it', async () => {
    let finishCopy!: () => void;
    const { native } = await renderOverlay({ copy_image: () => new Promise<null>((r) => (finishCopy = () => r(null))) });
    await start(native, 'fullscreen');
    await start(native, 'region');
    finishCopy();
    await settle();
    expect(since(native)).toEqual(['capture_fullscreen', 'copy_image', 'capture_fullscreen']);
    expect(screen.getByText(regionHint)).toBeTruthy();
  });

  it('a timed capture after another capture starts on a blank backdrop', async () => {
    const { native } = await renderOverlay();
    await start(native, 'region');
    const old = backdrop();
    await start(native, 'timed');
    expect(backdrop()).not.toBe(old);
  });

  it('a failed copy leaves the overlay open, where a drag still opens the editor', async () => {
    const { native } = await renderOverlay();
    native.fail('copy_image', 'clipboard unavailable');
    await start(native, 'fullscreen');
    expect(since(native)).toEqual(['capture_fullscreen', 'copy_image']);
    await drag([10, 10], [100, 100]);
    expect(screen.getByTitle('Copy (Ctrl+C)')).toBeTruthy();
  });
});

describe('timed capture', () => {
  // The native side answers start_capture by sending the new capture's mode.
  async function timed(routes: Record<string, unknown> = {}) {
    const r = await renderOverlay(routes);
    r.native.route('start_capture', (args: Record<string, unknown>) => {
      setTimeout(() => r.native.emit('capture:start', args.mode), 0);
      return null;
    });
    vi.useFakeTimers();
    await start(r.native, 'timed');
    return r;
  }
  const bubble = () => screen.queryByTestId('countdown')?.textContent;
  const afterZero = zeroShownFor + timedSettleDelay + 100;

  it('counts 3, 2, 1, 0 a second apart over a see-through window, then selects a region', async () => {
    const { native } = await timed();
    expect(bubble()).toBe('3');
    expect(screen.queryByText(regionHint)).toBeNull();
    await tick(999);
    expect(bubble()).toBe('3');
    await tick(1);
    expect(bubble()).toBe('2');
    await tick(1000);
    expect(bubble()).toBe('1');
    expect(since(native)).toEqual([]);
    await tick(1000);
    expect(bubble()).toBe('0');
    await steps(zeroShownFor - 50);
    expect(since(native)).toEqual([]);
    await steps(afterZero);
    // Taken as a region capture of the screen at that moment.
    expect(native.sent.slice(2).filter((c) => c.cmd === 'start_capture').map((c) => c.args)).toEqual([{ mode: 'region' }]);
    expect(since(native)).toEqual(['plugin:window|hide', 'start_capture', 'capture_fullscreen']);
    expect(bubble()).toBeUndefined();
    expect(screen.getByText(regionHint)).toBeTruthy();
  });

  it('shapes the window to its bubble, and hides it before the screenshot', async () => {
    const { native } = await timed();
    await tick(100);
    const shape = shapeOf(screen.getByTestId('countdown').getBoundingClientRect());
    expect(presentation(native)).toEqual([['shape', [shape]], ['reveal']]);
    await steps(3000 + zeroShownFor);
    expect(since(native)).toEqual(['plugin:window|hide']);
    await steps(timedSettleDelay + 50);
    expect(since(native).slice(0, 2)).toEqual(['plugin:window|hide', 'start_capture']);
  });

  it('a failed start ends the capture', async () => {
    const { native } = await timed();
    native.fail('start_capture', 'overlay window missing');
    await steps(3000 + afterZero);
    expect(since(native)).toEqual(['plugin:window|hide', 'start_capture', 'cancel_capture']);
  });

  it('Escape stops the countdown: the overlay hides and no screenshot follows', async () => {
    const { native } = await timed();
    await tick(1500);
    press('Escape');
    await steps(5000);
    expect(since(native)).toEqual(['cancel_capture']);
  });

  it('Escape after the 0 takes no screenshot', async () => {
    const { native } = await timed();
    await steps(3000 + zeroShownFor + 50);
    expect(since(native)).toEqual(['plugin:window|hide']);
    press('Escape');
    await steps(1000);
    expect(since(native)).toEqual(['plugin:window|hide', 'cancel_capture']);
  });

  it('a new request replaces a running countdown', async () => {
    const { native } = await timed();
    await tick(2500);
    await start(native, 'timed');
    await tick(2999);
    expect(since(native)).toEqual([]);
    expect(bubble()).toBe('1');
    await tick(1);
    await steps(afterZero);
    expect(since(native).filter((c) => c === 'start_capture')).toHaveLength(1);
  });
});

describe('Escape', () => {
  const phases: [string, (native: FakeNative) => Promise<void>][] = [
    ['idle', async (n) => start(n, 'region')],
    ['selecting', async (n) => {
      await start(n, 'region');
      fireEvent.mouseDown(backdrop(), { clientX: 5, clientY: 5 });
    }],
    ['annotating', async (n) => {
      await start(n, 'region');
      await drag([10, 10], [200, 200]);
    }],
    ['scroll-capturing', async (n) => {
      await start(n, 'scroll');
      await drag([10, 10], [200, 200]);
    }],
  ];
  it.each(phases)('cancels the capture in phase %s', async (_name, reach) => {
    const { native } = await renderOverlay();
    await reach(native);
    const before = mark(native);
    press('Escape');
    await settle();
    expect(since(native, before)).toEqual(['cancel_capture']);
  });
});

describe('scrolling capture', () => {
  async function scrolling(routes: Record<string, unknown> = {}) {
    const r = await renderOverlay(routes);
    await start(r.native, 'scroll');
    expect(screen.getByText(scrollHint)).toBeTruthy();
    await drag([100, 50], [300, 250]);
    return r;
  }
  const label = () => screen.getByText(/frames? · (scroll down, then capture|Image limit reached)$/).textContent;

  it('starts with one frame cropped from the screenshot', async () => {
    await scrolling();
    expect(label()).toBe('1 frame · scroll down, then capture');
    expect(screen.getByText('Capture next')).toBeTruthy();
    expect(screen.getByText('Done & Save')).toBeTruthy();
    expect(screen.getByText('Cancel')).toBeTruthy();
  });

  it('lets the pointer and the wheel through the selection to the window below, the toolbar staying', async () => {
    const { native } = await scrolling();
    const toolbar = screen.getByText('Capture next').parentElement!;
    const shapes = presentation(native).filter(([what]) => what === 'shape');
    const around = (bar: { left: number; top: number; right: number; bottom: number }) =>
      scrollShape(window.innerWidth, window.innerHeight, { left: 100, top: 50, width: 200, height: 200 }, bar);
    expect(shapes.at(-1)).toEqual(['shape', around(toolbar.getBoundingClientRect())]);
    expect(around({ left: 0, top: 0, right: 0, bottom: 0 }).slice(0, 4)).toEqual([
      [0, 0, window.innerWidth, 50],
      [0, 50, 100, 200],
      [300, 50, window.innerWidth - 300, 200],
      [0, 250, window.innerWidth, window.innerHeight - 250],
    ]);
    // A press on the overlay after one on the window below brings the keys back to it.
    const before = mark(native);
    fireEvent.mouseDown(backdrop(), { clientX: 10, clientY: 10 });
    await settle();
    expect(since(native, before)).toEqual(['plugin:window|set_focus']);
    press('Escape');
    await settle();
    expect(since(native, before)).toEqual(['plugin:window|set_focus', 'cancel_capture']);
  });

  it('Capture next hides, waits 450 ms, captures, shows and focuses, then counts the frame', async () => {
    const { native } = await scrolling();
    native.route('capture_fullscreen', capture(NEXT));
    vi.useFakeTimers();
    const before = mark(native);
    fireEvent.click(screen.getByText('Capture next'));
    fireEvent.click(screen.getByText('…'));
    await tick(449);
    expect(since(native, before)).toEqual(['plugin:window|hide']);
    await tick(1);
    await tick(0);
    expect(since(native, before)).toEqual([
      'plugin:window|hide',
      'capture_fullscreen',
      'plugin:window|show',
      'plugin:window|set_focus',
    ]);
    expect(label()).toBe('2 frames · scroll down, then capture');
    expect(screen.getByText('Capture next')).toBeTruthy();
  });

  it.each([
    ['capture_fullscreen fails: shown again without focus', () => Promise.reject('no monitor found'), ['plugin:window|hide', 'capture_fullscreen', 'plugin:window|show']],
    ['the frame cannot be decoded: shown and focused', capture(BROKEN), ['plugin:window|hide', 'capture_fullscreen', 'plugin:window|show', 'plugin:window|set_focus']],
  ])('%s, and the count stays', async (_name, answer, cmds) => {
    const { native } = await scrolling();
    native.route('capture_fullscreen', answer);
    vi.useFakeTimers();
    const before = mark(native);
    fireEvent.click(screen.getByText('Capture next'));
    await tick(450);
    await tick(0);
    expect(since(native, before)).toEqual(cmds);
    expect(label()).toBe('1 frame · scroll down, then capture');
    expect(screen.getByText('Capture next')).toBeTruthy();
  });

  it.each([
    ['a chosen path', '/home/u/long.png'],
    ['a cancelled dialog', null],
  ])('Done & Save with %s ends the capture', async (_name, path) => {
    const { native } = await scrolling({ 'plugin:dialog|save': path, save_png: path });
    const before = mark(native);
    fireEvent.click(screen.getByText('Done & Save'));
    await settle();
    const sent = native.sent.slice(before).filter((s) => !presenting.has(s.cmd));
    expect(sent.map((s) => s.cmd)).toEqual(['plugin:window|hide', 'plugin:dialog|save', ...(path ? ['save_png'] : []), 'cancel_capture']);
    // The stitched image: the 200 × 200 selection at 200 %.
    if (path) expect(sent[2].args).toEqual({ path, dataUrl: 'data:image/png;base64,400x400' });
  });

  it('a failed save brings the overlay back, saying why, instead of ending the capture', async () => {
    const { native } = await scrolling({ 'plugin:dialog|save': '/ro/long.png' });
    native.fail('save_png', 'Permission denied (os error 13)');
    const before = mark(native);
    fireEvent.click(screen.getByText('Done & Save'));
    await settle();
    expect(since(native, before)).toEqual([
      'plugin:window|hide',
      'plugin:dialog|save',
      'save_png',
      'plugin:window|show',
      'plugin:window|set_focus',
    ]);
    expect(label()).toBe('1 frame · scroll down, then capture');
    expect(screen.getByRole('alert').textContent).toBe('The screenshot was not saved: Permission denied (os error 13)');
  });

  it('a frame past the largest canvas is not added: the toolbar says so, Capture next stops, Done & Save saves what was stitched', async () => {
    // Frames of 400 × 400 pixels (the selection at 200 %) that match nothing: each adds 400 rows.
    canvasLimit.current = { area: 400 * 1000, height: webViewCanvasLimit.height };
    try {
      const { native } = await scrolling({ 'plugin:dialog|save': '/home/u/long.png', save_png: '/home/u/long.png' });
      native.route('capture_fullscreen', capture(NEXT));
      vi.useFakeTimers();
      for (let i = 0; i < 2; i++) {
        fireEvent.click(screen.getByText('Capture next'));
        await tick(450);
        await tick(0);
      }
      expect(screen.getByText('2 frames · Image limit reached')).toBeTruthy();
      const before = mark(native);
      fireEvent.click(screen.getByText('Capture next'));
      await tick(450);
      await tick(0);
      expect(native.sent.slice(before).map((s) => s.cmd)).not.toContain('capture_fullscreen');
      expect(native.sent.slice(before).map((s) => s.cmd)).not.toContain('plugin:window|hide');
      fireEvent.click(screen.getByText('Done & Save'));
      await tick(0);
      const save = native.sent.slice(before).find((s) => s.cmd === 'save_png');
      expect(save?.args).toEqual({ path: '/home/u/long.png', dataUrl: 'data:image/png;base64,400x800' });
    } finally {
      canvasLimit.current = null;
    }
  });

  it('a new scrolling capture starts with room again', async () => {
    canvasLimit.current = { area: 400 * 500, height: webViewCanvasLimit.height };
    try {
      const { native } = await scrolling();
      native.route('capture_fullscreen', capture(NEXT));
      vi.useFakeTimers();
      fireEvent.click(screen.getByText('Capture next'));
      await tick(450);
      await tick(0);
      expect(label()).toBe('1 frame · Image limit reached');
      vi.useRealTimers();
      native.route('capture_fullscreen', capture(SHOT));
      await start(native, 'scroll');
      await drag([100, 50], [300, 250]);
      expect(label()).toBe('1 frame · scroll down, then capture');
    } finally {
      canvasLimit.current = null;
    }
  });

  it('Cancel ends the capture', async () => {
    const { native } = await scrolling();
    const before = mark(native);
    fireEvent.click(screen.getByText('Cancel'));
    await settle();
    expect(since(native, before)).toEqual(['cancel_capture']);
  });
});

describe('annotation editor', () => {
  async function editing(routes: Record<string, unknown> = {}) {
    const r = await renderOverlay(routes);
    await start(r.native, 'region');
    await drag([100, 50], [200, 100]);
    return r;
  }
  const layer = (view: ReturnType<typeof render>) => view.container.querySelectorAll('canvas')[1] as HTMLCanvasElement;
  // The selection is 100 × 50 logical pixels, 200 × 100 in the screenshot.
  const composed = 'data:image/png;base64,200x100';

  it('places the layer, palette and action bar around the selection', async () => {
    const { view } = await editing();
    const l = layer(view);
    expect([l.width, l.height, l.style.left, l.style.top]).toEqual([100, 50, '100px', '50px']);
    const palette = screen.getByTestId('tool-palette');
    expect([palette.style.left, palette.style.top]).toEqual(['208px', '50px']);
    // Below a selection this small the bar would cover the palette: it goes right of it.
    const bar = screen.getByTestId('action-bar');
    expect([bar.style.left, bar.style.top]).toEqual(['278px', '110px']);
  });

  // The window is 1024 × 768 logical pixels over a 2048 × 1536 screenshot (200 %).
  it.each([
    ['200 × 150 in the middle', [400, 300], [600, 450]],
    ['at the bottom edge', [300, 600], [700, 768]],
    ['in the top left corner', [0, 0], [60, 40]],
    ['the whole window', [0, 0], [1024, 768]],
    ['at the right edge', [900, 100], [1024, 400]],
  ] as const)('the palette and the action bar never overlap: %s', async (_name, from, to) => {
    const { native } = await renderOverlay();
    await start(native, 'region');
    await drag(from, to);
    const box = (el: HTMLElement, size: { width: number; height: number }) => ({ left: parseFloat(el.style.left), top: parseFloat(el.style.top), ...size });
    const p = box(screen.getByTestId('tool-palette'), paletteExtent);
    const b = box(screen.getByTestId('action-bar'), actionBarGuess);
    const apart = b.left + b.width <= p.left || p.left + p.width <= b.left || b.top + b.height <= p.top || p.top + p.height <= b.top;
    expect(apart, JSON.stringify({ p, b })).toBe(true);
    expect(b.left >= 8 && b.top >= 8 && b.left + b.width <= 1016 && b.top + b.height <= 760).toBe(true);
  });

  it('a selection at the right edge puts the palette 60 px from it, over the selection', async () => {
    const { native } = await renderOverlay();
    await start(native, 'region');
    await drag([900, 2], [1024, 100]);
    const palette = screen.getByTestId('tool-palette');
    expect([palette.style.left, palette.style.top]).toEqual(['964px', '8px']);
  });

  it.each([
    ['the Copy button', () => fireEvent.click(screen.getByTitle('Copy (Ctrl+C)'))],
    ['Ctrl+C', () => press('c', { ctrlKey: true })],
    ['Meta+C', () => press('C', { metaKey: true })],
  ])('%s copies the composed image, then cancels', async (_name, copy) => {
    const { native } = await editing();
    const before = mark(native);
    copy();
    await settle();
    expect(native.sent.slice(before).filter((s) => !presenting.has(s.cmd)).map((s) => [s.cmd, s.args])).toEqual([
      ['copy_image', { dataUrl: composed }],
      ['cancel_capture', {}],
    ]);
  });

  it('a failed copy keeps the editor open', async () => {
    const { native } = await editing();
    native.fail('copy_image', 'clipboard unavailable');
    const before = mark(native);
    fireEvent.click(screen.getByTitle('Copy (Ctrl+C)'));
    await settle();
    expect(since(native, before)).toEqual(['copy_image']);
    expect(screen.getByTitle('Copy (Ctrl+C)')).toBeTruthy();
  });

  it('Save hides the window, saves to the chosen path, then cancels', async () => {
    const { native } = await editing({ 'plugin:dialog|save': '/home/u/shot.png', save_png: '/home/u/shot.png' });
    const before = mark(native);
    press('s', { ctrlKey: true });
    await settle();
    expect(since(native, before)).toEqual(['plugin:window|hide', 'plugin:dialog|save', 'save_png', 'cancel_capture']);
    expect(native.sent.at(-2)!.args).toEqual({ path: '/home/u/shot.png', dataUrl: composed });
  });

  const notice = () => screen.queryByRole('alert')?.textContent ?? null;

  it.each([
    ['a cancelled dialog', null, ['plugin:window|hide', 'plugin:dialog|save', 'plugin:window|show', 'plugin:window|set_focus'], null],
    ['a failed write', 'fail', ['plugin:window|hide', 'plugin:dialog|save', 'save_png', 'plugin:window|show', 'plugin:window|set_focus'],
      'The screenshot was not saved: Read-only file system (os error 30)'],
  ])('after %s the overlay comes back focused, says why, and Save can be repeated', async (_name, path, cmds, said) => {
    const { native } = await editing({ 'plugin:dialog|save': path === 'fail' ? '/ro/x.png' : path });
    if (path === 'fail') native.fail('save_png', 'Read-only file system (os error 30)');
    const before = mark(native);
    fireEvent.click(screen.getByTitle('Save (Ctrl+S)'));
    await settle();
    expect(since(native, before)).toEqual(cmds);
    expect(notice()).toBe(said);
    fireEvent.click(screen.getByTitle('Save (Ctrl+S)'));
    await settle();
    expect(since(native, before + cmds.length)).toEqual(cmds);
    expect(notice()).toBe(said);
  });

  it('a failed save keeps the strokes and texts, says why until a save works, and a new capture starts without it', async () => {
    const { native, view } = await editing({ 'plugin:dialog|save': '/ro/x.png' });
    fireEvent.click(screen.getByTitle('Pencil'));
    const l = layer(view);
    fireEvent.mouseDown(l, { clientX: 5, clientY: 5 });
    fireEvent.mouseMove(l, { clientX: 20, clientY: 20 });
    fireEvent.mouseUp(l, { clientX: 20, clientY: 20 });
    const drawn = contextOf(l).ops.length;
    native.fail('save_png', 'Read-only file system (os error 30)');
    press('s', { ctrlKey: true });
    await settle();
    expect(notice()).toBe('The screenshot was not saved: Read-only file system (os error 30)');
    expect(layer(view)).toBe(l);
    expect(contextOf(l).ops.slice(drawn).filter((op) => op[0] === 'clearRect')).toEqual([]);
    // The next save starts without the old word; a dialog that fails is said too.
    native.fail('plugin:dialog|save', 'the save dialog could not be opened');
    press('s', { ctrlKey: true });
    await settle();
    expect(notice()).toBe('The screenshot was not saved: the save dialog could not be opened');
    await start(native, 'region');
    expect(notice()).toBeNull();
  });

  it('Close cancels', async () => {
    const { native } = await editing();
    const before = mark(native);
    fireEvent.click(screen.getByTitle('Close'));
    await settle();
    expect(since(native, before)).toEqual(['cancel_capture']);
  });

  it.each([
    ['c', 'copy_image'],
    ['s', 'plugin:dialog|save'],
  ])('Ctrl+%s does nothing outside the editor', async (letter) => {
    const { native } = await renderOverlay();
    await start(native, 'region');
    const before = mark(native);
    press(letter, { ctrlKey: true });
    await settle();
    expect(since(native, before)).toEqual([]);
  });

  it('the pencil draws every position a move reports, then to where the button was let go', async () => {
    const { view } = await editing();
    fireEvent.click(screen.getByTitle('Pencil'));
    const l = layer(view);
    fireEvent.mouseDown(l, { clientX: 0, clientY: 0 });
    // A busy page's one move event for the frame, with the positions it stands for.
    const move = new MouseEvent('pointermove', { bubbles: true, clientX: 30, clientY: 20 });
    const passed = [[10, 20], [20, 40], [30, 20]].map(([clientX, clientY]) => ({ clientX, clientY }));
    Object.defineProperty(move, 'getCoalescedEvents', { value: () => passed });
    act(() => void l.dispatchEvent(move));
    // Without them, the event's own position.
    act(() => void l.dispatchEvent(new MouseEvent('pointermove', { bubbles: true, clientX: 35, clientY: 10 })));
    fireEvent.mouseUp(l, { clientX: 40, clientY: 0 });
    const lines = contextOf(l).ops.filter((op) => op[0] === 'lineTo').map((op) => op.slice(1));
    expect(lines).toEqual([[10, 20], [20, 40], [30, 20], [35, 10], [40, 0]]);
  });

  it('Ctrl+Z undoes the last stroke; the undo button too', async () => {
    const { view } = await editing();
    fireEvent.click(screen.getByTitle('Pencil'));
    const l = layer(view);
    fireEvent.mouseDown(l, { clientX: 5, clientY: 5 });
    fireEvent.mouseMove(l, { clientX: 20, clientY: 20 });
    fireEvent.mouseUp(l, { clientX: 20, clientY: 20 });
    const ops = contextOf(l).ops;
    expect(ops.filter((op) => op[0] === 'getImageData')).toHaveLength(1);
    press('z', { ctrlKey: true, shiftKey: true });
    expect(ops.at(-1)).toEqual(['clearRect', 0, 0, 100, 50]);
    ops.length = 0;
    fireEvent.click(screen.getByTitle('Undo (Ctrl+Z)'));
    expect(ops).toEqual([['clearRect', 0, 0, 100, 50]]);
  });

  it('text items: created focused, Escape ends editing only, a second Escape cancels', async () => {
    const { native, view } = await editing();
    fireEvent.click(screen.getByTitle('Text'));
    fireEvent.click(screen.getByTitle('24px'));
    fireEvent.mouseDown(layer(view), { clientX: 10, clientY: 20 });
    await settle();
    const field = screen.getByPlaceholderText('Type…') as HTMLTextAreaElement;
    expect(document.activeElement).toBe(field);
    expect(screen.getByTitle('Drag to move').textContent).toBe('⋮⋮ drag · Esc done');
    expect(field.style.font).toContain('24px');
    expect(field.style.border).toBe('1px dashed rgb(255, 59, 48)');
    fireEvent.change(field, { target: { value: 'one\ntwo' } });
    expect(field.rows).toBe(2);
    const before = mark(native);
    press('c', { ctrlKey: true }, field);
    press('Escape', {}, field);
    await settle();
    expect(screen.queryByTitle('Drag to move')).toBeNull();
    expect(since(native, before)).toEqual([]);
    press('Escape');
    await settle();
    expect(since(native, before)).toEqual(['cancel_capture']);
  });

  it('the drag tab moves the active item, without bounds', async () => {
    const { view } = await editing();
    fireEvent.click(screen.getByTitle('Text'));
    fireEvent.mouseDown(layer(view), { clientX: 10, clientY: 20 });
    await settle();
    const item = () => screen.getByPlaceholderText('Type…').parentElement!;
    fireEvent.mouseDown(screen.getByTitle('Drag to move'), { clientX: 300, clientY: 300 });
    fireEvent.mouseMove(window, { clientX: 200, clientY: 350 });
    expect([item().style.left, item().style.top]).toEqual(['-90px', '70px']);
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 0, clientY: 0 });
    expect([item().style.left, item().style.top]).toEqual(['-90px', '70px']);
  });

  it('exports text items with the Copy and no longer shows them as active', async () => {
    const { native, view } = await editing();
    fireEvent.click(screen.getByTitle('Text'));
    fireEvent.mouseDown(layer(view), { clientX: 10, clientY: 20 });
    await settle();
    fireEvent.change(screen.getByPlaceholderText('Type…'), { target: { value: 'Hi' } });
    fireEvent.click(screen.getByTitle('Copy (Ctrl+C)'));
    await settle();
    expect(screen.queryByTitle('Drag to move')).toBeNull();
    expect(native.commands().slice(-2)).toEqual(['copy_image', 'cancel_capture']);
    const texts = vi
      .mocked(HTMLCanvasElement.prototype.getContext)
      .mock.contexts.map((c) => contextOf(c as HTMLCanvasElement).ops.filter((op) => op[0] === 'fillText'))
      .flat();
    // On the 18 px field's baseline, 18 px below its top, at 200 %.
    expect(texts).toContainEqual(['fillText', 'Hi', 22, 76]);
  });

  it('keeps tool and colour for the next capture, but not its text items', async () => {
    const { native, view } = await editing();
    fireEvent.click(screen.getByTitle('Text'));
    fireEvent.click(screen.getByTitle('#34C759'));
    fireEvent.mouseDown(layer(view), { clientX: 10, clientY: 20 });
    await settle();
    expect(screen.getByPlaceholderText('Type…')).toBeTruthy();
    await start(native, 'region');
    await drag([100, 50], [200, 100]);
    expect(screen.queryByPlaceholderText('Type…')).toBeNull();
    expect(screen.getByTitle('Text').style.background).toBe('rgb(0, 122, 255)');
    expect(screen.getByTitle('#34C759').style.border).toBe('2px solid rgb(0, 122, 255)');
    expect(screen.getByTitle('18px')).toBeTruthy();
  });
});
