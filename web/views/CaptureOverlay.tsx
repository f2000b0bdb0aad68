// The overlay window's view: the frozen screenshot, region selection, the
// countdown of a timed capture, full-screen copy, the scrolling capture and the
// annotation editor. Every way out ends in cancel_capture, which hides the window;
// the next "capture:start" resets what a capture needs.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent as ReactMouseEvent,
} from 'react';
import {
  cancelCapture,
  captureFullscreen,
  copyImage,
  overlayReady,
  revealWindow,
  setWindowShape,
  startCapture,
} from '../bridge/commands';
import { listen } from '../bridge/core';
import { saveImageAs } from '../bridge/routines';
import { WindowManager } from '../bridge/window';
import { AnnotationEditor } from '../editor/AnnotationEditor';
import { decodeImage } from '../editor/canvas';
import { ActionButton, floatingPanelStyle } from '../editor/controls';
import { composeAnnotatedImage, cropSelection } from '../editor/export';
import { selectionRect, type Point, type SelectionRect } from '../editor/geometry';
import { newStrokeSession, undoLast, type LayerContext } from '../editor/strokes';
import { uiFontStack, type AnnotationTool, type TextAnnotation } from '../editor/tools';
import { composeStitched, startStitch, stitchScrollFrame, type StitchedImage } from '../stitch/stitchScrollFrame';
import {
  countdownStart,
  countdownStep,
  frameCountText,
  hintText,
  minSelection,
  overlayKeyAction,
  paintBackdrop,
  scrollFrameDelay,
  scrollShape,
  shapeOf,
  timedSettleDelay,
  zeroShownFor,
  type OverlayPhase,
} from './CaptureOverlayLogic';

export const hintPillStyle: CSSProperties = {
  position: 'absolute',
  top: 24,
  left: '50%',
  transform: 'translateX(-50%)',
  background: 'rgba(0,0,0,0.75)',
  color: '#fff',
  padding: '10px 18px',
  borderRadius: 20,
  fontSize: 13,
  fontFamily: uiFontStack,
  zIndex: 100,
  pointerEvents: 'none',
};

// The countdown is all there is of the window: opaque, so that each second's
// number replaces the last on a page drawn on the CPU.
const countdownBubbleStyle: CSSProperties = { ...hintPillStyle, background: '#262626', fontSize: 48, padding: '24px 36px' };

const ignore = () => {};
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const ownWindow = () => WindowManager.current();
const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
// Resolves once what the page has rendered so far has been drawn in a frame.
const painted = () => nextFrame().then(nextFrame);

// Brings the overlay back after a failed save, so the work is not stranded in a hidden window.
const reappear = async () => {
  await ownWindow().show();
  await ownWindow().setFocus();
};

const inTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.localName === 'textarea' || target.localName === 'input');

export function CaptureOverlay() {
  const [screenshotReady, setScreenshotReady] = useState(false);
  // The capture's controls are on screen; until its screenshot is decoded, the
  // frozen screen the native side shows behind the page is all there is of it.
  const [presented, setPresented] = useState(false);
  const [phase, setPhase] = useState<OverlayPhase>('idle');
  const [mode, setMode] = useState('region');
  const [dragStart, setDragStart] = useState<Point>({ x: 0, y: 0 });
  const [dragEnd, setDragEnd] = useState<Point>({ x: 0, y: 0 });
  const [countdown, setCountdown] = useState(0);
  const [frameCount, setFrameCount] = useState(0);
  const [captureBusy, setCaptureBusy] = useState(false);
  // The stitched image cannot take another frame.
  const [imageFull, setImageFull] = useState(false);
  const [tool, setTool] = useState<AnnotationTool>('select');
  const [colour, setColour] = useState('#FF3B30');
  const [strokeWidth, setStrokeWidth] = useState(3);
  const [textSize, setTextSize] = useState(18);
  const [texts, setTexts] = useState<TextAnnotation[]>([]);
  const [activeTextId, setActiveTextId] = useState<number | null>(null);
  const [editorKey, setEditorKey] = useState(0);
  // A fresh backdrop per capture, so a countdown never shows the previous screenshot.
  const [captureId, setCaptureId] = useState(0);

  const screenshotImage = useRef<HTMLImageElement | null>(null);
  const stitchedCanvas = useRef<StitchedImage | null>(null);
  const full = useRef(false);
  const backdrop = useRef<HTMLCanvasElement | null>(null);
  const layer = useRef<HTMLCanvasElement | null>(null);
  const session = useRef(newStrokeSession());
  const nextTextId = useRef(1);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const busy = useRef(false);
  // Each capture request gets a number; answers that arrive for an older one are dropped,
  // so a late failure cannot hide the overlay of the capture now on screen.
  const request = useRef(0);
  // The native side keeps the page's picture off screen when a capture starts,
  // since it still shows the last capture: the capture whose first frame has
  // not been drawn yet, and the timed capture whose screenshot waits to be shown.
  const toReveal = useRef(0);
  const bubble = useRef<HTMLDivElement | null>(null);
  const scrollBar = useRef<HTMLDivElement | null>(null);
  // Where the press of a selection being dragged was.
  const dragFrom = useRef<Point | null>(null);

  // The pictures of the last capture, given back now rather than when the
  // garbage collector gets round to them: a hidden overlay kept a full-screen
  // canvas, a decoded screenshot and the editor's layer per capture.
  const release = useCallback(() => {
    const image = screenshotImage.current;
    screenshotImage.current = null;
    if (image) image.src = '';
    for (const canvas of [backdrop.current, layer.current]) {
      if (canvas) {
        canvas.width = 0;
        canvas.height = 0;
      }
    }
    stitchedCanvas.current = null;
    session.current.undo.clear();
  }, []);

  // Every way out of a capture: the window hides, work still under way for it
  // is dropped, and what the capture held is let go.
  const cancel = useCallback(() => {
    request.current += 1;
    void cancelCapture().catch(ignore);
    release();
  }, [release]);

  const sel = selectionRect(dragStart, dragEnd);
  // The handlers below are created once; they read the current values from here.
  const current = useRef({ phase, mode, activeTextId, texts, sel });
  current.current = { phase, mode, activeTextId, texts, sel };

  const stopCountdown = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  const loadScreenshot = useCallback(async (m: string, id: number) => {
    const stale = () => id !== request.current;
    let dataUrl: string;
    try {
      dataUrl = (await captureFullscreen()).data_url;
    } catch {
      if (!stale()) cancel();
      return;
    }
    if (stale()) return;
    if (m === 'fullscreen') {
      // The frozen screen is on show already: the copy need not wait for the
      // page to decode it. The very text the capture answered: no re-encoding.
      try {
        await copyImage(dataUrl);
        if (!stale()) cancel();
        return;
      } catch {
        // Left open on the dimmed screenshot, where a region can still be dragged.
      }
      if (stale()) return;
    }
    let image: HTMLImageElement;
    try {
      image = await decodeImage(dataUrl);
    } catch {
      if (!stale()) cancel();
      return;
    }
    if (stale()) return;
    screenshotImage.current = image;
    // Drawn at once, not a render and a frame later: the page goes on
    // screen only once its screenshot is there.
    paint(id, false);
    setScreenshotReady(true);
    if (m === 'fullscreen') return;
    setMode(m);
    setPhase('idle');
  }, [cancel]);

  // The countdown ended with the bubble showing 0: the window hides (a
  // compositing manager may go on showing a window shaped to nothing), the
  // windows below draw what it covered, and the capture goes on as a region
  // capture of the screen as it is now, which the native side copies before
  // it shows the window again over that frozen copy.
  const takeTimedScreenshot = useCallback(async (id: number) => {
    await painted();
    await sleep(zeroShownFor);
    if (id !== request.current) return;
    await ownWindow().hide().catch(ignore);
    await sleep(timedSettleDelay);
    if (id !== request.current) return;
    try {
      await startCapture('region');
    } catch {
      if (id === request.current) cancel();
    }
  }, [cancel]);

  const beginCapture = useCallback(
    (m: string) => {
      stopCountdown();
      const id = ++request.current;
      toReveal.current = id;
      dragFrom.current = null;
      release();
      setCaptureId(id);
      setMode(m);
      setPresented(true);
      setScreenshotReady(false);
      setPhase('idle');
      setTexts([]);
      setActiveTextId(null);
      if (m === 'timed') {
        setPhase('countdown');
        setScreenshotReady(true);
        setCountdown(countdownStart);
        let left = countdownStart;
        timer.current = setInterval(() => {
          left -= 1;
          setCountdown(left);
          if (left <= 0) {
            stopCountdown();
            void takeTimedScreenshot(id);
          }
        }, countdownStep);
      } else {
        void loadScreenshot(m, id);
      }
    },
    [loadScreenshot, release, stopCountdown, takeTimedScreenshot],
  );

  // overlay_ready goes out only once the subscription stands: the native side
  // answers it with a request it parked while nobody listened.
  useEffect(() => {
    let live = true;
    let remove: (() => void) | null = null;
    listen<unknown>('capture:start', (payload) => beginCapture(typeof payload === 'string' ? payload : String(payload))).then(
      (unlisten) => {
        if (!live) {
          unlisten();
          return;
        }
        remove = unlisten;
        overlayReady().catch(ignore);
      },
      ignore,
    );
    return () => {
      live = false;
      remove?.();
      stopCountdown();
      // Nothing still under way may act for a view that is gone.
      request.current += 1;
    };
  }, [beginCapture, stopCountdown]);

  // What the page drew for the last capture is kept off screen when a new
  // one starts, and the native frozen screen shown instead: once this
  // capture's screenshot is drawn, whole and opaque, the page may go on
  // screen (its view is drawn on the CPU, where a transparent part would
  // still show what was drawn there before).
  // `inFrame`: drawn while a frame was being drawn, which is then on its way
  // at the next one; drawn outside one, the frame after next.
  const afterPaint = (id: number, inFrame: boolean) => {
    if (toReveal.current !== id) return;
    toReveal.current = 0;
    void (inFrame ? nextFrame() : painted()).then(() => {
      if (id === request.current) void revealWindow().catch(ignore);
    });
  };

  // The backdrop as the phase and the selection have it now.
  const paint = (id: number, inFrame: boolean) => {
    const canvas = backdrop.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    const { phase: p, sel: s } = current.current;
    if (p === 'countdown') {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      return;
    }
    const image = screenshotImage.current;
    if (!image) return;
    const W = window.innerWidth;
    const H = window.innerHeight;
    if (canvas.width !== W) canvas.width = W;
    if (canvas.height !== H) canvas.height = H;
    paintBackdrop(ctx, image, W, H, p, s);
    afterPaint(id, inFrame);
  };

  useEffect(() => {
    if (!screenshotReady) return;
    const frame = requestAnimationFrame(() => paint(captureId, true));
    return () => cancelAnimationFrame(frame);
  }, [captureId, screenshotReady, phase, sel.left, sel.top, sel.width, sel.height]);

  // A countdown is shown over the live screen: the window is shaped to its
  // bubble, measured again when the window learns its size on the monitor.
  useLayoutEffect(() => {
    if (phase !== 'countdown' || !bubble.current) return;
    const shape = () => {
      if (bubble.current) void setWindowShape([shapeOf(bubble.current.getBoundingClientRect())]).catch(ignore);
    };
    shape();
    afterPaint(captureId, false);
    window.addEventListener('resize', shape);
    return () => window.removeEventListener('resize', shape);
  }, [phase, countdown, captureId]);

  // While scrolling, the window below shows through the selection and takes
  // its pointer and wheel; the rest of the overlay and its toolbar stay.
  useLayoutEffect(() => {
    if (phase !== 'scroll-capturing') return;
    const shape = () => {
      const { sel: s } = current.current;
      const bar = scrollBar.current?.getBoundingClientRect() ?? null;
      void setWindowShape(scrollShape(window.innerWidth, window.innerHeight, s, bar)).catch(ignore);
    };
    shape();
    window.addEventListener('resize', shape);
    return () => window.removeEventListener('resize', shape);
    // The toolbar's width follows its text.
  }, [phase, frameCount, captureBusy, imageFull]);

  const layerContext = () => (layer.current?.getContext('2d', { willReadFrequently: true }) ?? null) as LayerContext | null;

  const undo = useCallback(() => {
    if (current.current.phase !== 'annotating') return;
    const ctx = layerContext();
    if (ctx) undoLast(session.current, ctx);
  }, []);

  const compose = () => {
    const { sel: s, texts: t } = current.current;
    return composeAnnotatedImage({ image: screenshotImage.current, selection: s, layer: layer.current, texts: t });
  };

  const copyResult = useCallback(async () => {
    setActiveTextId(null);
    const dataUrl = compose();
    try {
      await copyImage(dataUrl);
    } catch {
      // The editor stays open for another try.
      return;
    }
    cancel();
  }, []);

  const saveResult = useCallback(async () => {
    setActiveTextId(null);
    // Composed while the window still shows the editor.
    const dataUrl = compose();
    try {
      await ownWindow().hide();
    } catch {
      return;
    }
    let path: string | null;
    try {
      path = await saveImageAs(dataUrl);
    } catch {
      await reappear().catch(ignore);
      return;
    }
    if (path != null) cancel();
    else await reappear().catch(ignore);
  }, []);

  const captureNextFrame = useCallback(async () => {
    if (busy.current || full.current) return;
    busy.current = true;
    setCaptureBusy(true);
    const id = request.current;
    const win = ownWindow();
    try {
      await win.hide();
      await sleep(scrollFrameDelay);
      let dataUrl: string;
      try {
        dataUrl = (await captureFullscreen()).data_url;
      } catch {
        await win.show();
        return;
      }
      const image = await decodeImage(dataUrl).catch(() => null);
      await win.show();
      await win.setFocus();
      if (id !== request.current) return;
      if (image && image.naturalWidth > 0 && stitchedCanvas.current) {
        const step = stitchScrollFrame(stitchedCanvas.current, cropSelection(image, current.current.sel));
        stitchedCanvas.current = step.image;
        if ('full' in step) {
          full.current = true;
          setImageFull(true);
        } else setFrameCount((n) => n + 1);
      }
    } catch {
      // A window operation failed; the frame is not taken.
    } finally {
      busy.current = false;
      setCaptureBusy(false);
    }
  }, []);

  const finishScrollCapture = useCallback(async () => {
    const stitched = stitchedCanvas.current ? composeStitched(stitchedCanvas.current) : null;
    if (!stitched) {
      cancel();
      return;
    }
    const dataUrl = stitched.toDataURL('image/png');
    try {
      await ownWindow().hide();
    } catch {
      return;
    }
    try {
      await saveImageAs(dataUrl);
    } catch {
      await reappear().catch(ignore);
      return;
    }
    // Also after a cancelled dialog: the capture ends either way.
    cancel();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { phase: p, activeTextId: a } = current.current;
      const action = overlayKeyAction(
        { key: e.key, ctrlKey: e.ctrlKey, metaKey: e.metaKey, inTextField: inTextField(e.target), handled: e.key === 'Escape' && e.defaultPrevented },
        p,
        a,
      );
      // A key the page acts on is marked handled: the web view hands an
      // unhandled key back to the toolkit, and one it hands back after the
      // window is hidden makes it drop the first key press of the next capture.
      switch (action) {
        case 'end-text':
          e.preventDefault();
          setActiveTextId(null);
          break;
        case 'cancel':
          e.preventDefault();
          stopCountdown();
          cancel();
          break;
        case 'undo':
          e.preventDefault();
          undo();
          break;
        case 'copy':
          e.preventDefault();
          void copyResult();
          break;
        case 'save':
          e.preventDefault();
          void saveResult();
          break;
        default:
          break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [cancel, copyResult, saveResult, stopCountdown, undo]);

  const clientPoint = (e: ReactMouseEvent): Point => ({ x: e.clientX, y: e.clientY });

  // The drag is followed from the press on, not from the render that shows
  // it: a page slow to render (the first capture after start) would miss a
  // quick release and leave the selection hanging.
  const startSelection = (e: ReactMouseEvent) => {
    if (dragFrom.current) return;
    const p = clientPoint(e);
    dragFrom.current = p;
    setDragStart(p);
    setDragEnd(p);
    setPhase('selecting');
  };
  const extendSelection = (e: ReactMouseEvent) => {
    if (dragFrom.current) setDragEnd(clientPoint(e));
  };
  const finishSelection = (e: ReactMouseEvent) => {
    const from = dragFrom.current;
    if (!from) return;
    dragFrom.current = null;
    const to = clientPoint(e);
    setDragEnd(to);
    const s: SelectionRect = selectionRect(from, to);
    if (s.width < minSelection || s.height < minSelection) {
      setPhase('idle');
      return;
    }
    if (current.current.mode === 'scroll') {
      const image = screenshotImage.current;
      stitchedCanvas.current = image ? startStitch(cropSelection(image, s)) : null;
      full.current = false;
      setImageFull(false);
      setFrameCount(1);
      setPhase('scroll-capturing');
      return;
    }
    session.current.undo.clear();
    setEditorKey((k) => k + 1);
    setPhase('annotating');
  };

  const createText = useCallback(
    (at: Point) => {
      const id = nextTextId.current++;
      setTexts((list) => [...list, { id, x: at.x, y: at.y, text: '', colour, fontSize: textSize }]);
      setActiveTextId(id);
    },
    [colour, textSize],
  );

  if (!presented) return <div style={{ width: '100%', height: '100%' }} />;

  const hint = phase === 'idle' ? hintText(mode) : null;

  // A press in the selection while scrolling went to the window below, with
  // the keys; one on the overlay brings them back, for Escape.
  const takeKeys = phase === 'scroll-capturing' ? () => void ownWindow().setFocus().catch(ignore) : undefined;

  return (
    <div style={{ position: 'relative', width: '100%', height: '100%' }} onMouseDown={takeKeys}>
      <canvas
        key={`backdrop-${captureId}`}
        ref={backdrop}
        data-testid="backdrop"
        onMouseDown={phase === 'idle' && screenshotReady ? startSelection : undefined}
        onMouseMove={extendSelection}
        onMouseUp={finishSelection}
        style={{ position: 'absolute', left: 0, top: 0, width: '100%', height: '100%', cursor: phase === 'idle' ? 'crosshair' : 'default' }}
      />
      {hint ? <div style={hintPillStyle}>{hint}</div> : null}
      {phase === 'countdown' ? (
        <div ref={bubble} data-testid="countdown" style={countdownBubbleStyle}>
          {countdown}
        </div>
      ) : null}
      {phase === 'scroll-capturing' ? (
        <div
          ref={scrollBar}
          style={{
            ...floatingPanelStyle,
            left: '50%',
            transform: 'translateX(-50%)',
            top: 24,
            flexDirection: 'row',
            alignItems: 'center',
            padding: 10,
          }}
        >
          <span style={{ color: '#333', fontSize: 13, padding: '0 8px' }}>{frameCountText(frameCount, imageFull)}</span>
          <ActionButton label={captureBusy ? '…' : 'Capture next'} primary onClick={() => void captureNextFrame()} />
          <ActionButton label="Done & Save" onClick={() => void finishScrollCapture()} />
          <ActionButton label="Cancel" onClick={cancel} />
        </div>
      ) : null}
      {phase === 'annotating' ? (
        <AnnotationEditor
          key={`editor-${editorKey}`}
          selection={sel}
          viewportWidth={window.innerWidth}
          viewportHeight={window.innerHeight}
          tool={tool}
          colour={colour}
          strokeWidth={strokeWidth}
          textSize={textSize}
          texts={texts}
          activeTextId={activeTextId}
          session={session.current}
          layerRef={layer}
          onTool={setTool}
          onColour={setColour}
          onStrokeWidth={setStrokeWidth}
          onTextSize={setTextSize}
          onCreateText={createText}
          onTextChange={(id, text) => setTexts((list) => list.map((t) => (t.id === id ? { ...t, text } : t)))}
          onTextMove={(id, x, y) => setTexts((list) => list.map((t) => (t.id === id ? { ...t, x, y } : t)))}
          onActivate={setActiveTextId}
          onUndo={undo}
          onCopy={() => void copyResult()}
          onSave={() => void saveResult()}
          onClose={cancel}
        />
      ) : null}
    </div>
  );
}
