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
import { copyImage, setWindowShape } from '../bridge/commands';
import { ignore, ownWindow } from '../bridge/helpers';
import { AnnotationEditor } from '../editor/AnnotationEditor';
import { ActionButton, floatingPanelStyle, SaveNotice } from '../editor/controls';
import { composeAnnotatedImage } from '../editor/export';
import { selectionRect, type Point, type SelectionRect } from '../editor/geometry';
import { newStrokeSession, undoLast, type LayerContext } from '../editor/strokes';
import type { PixelSource } from '../editor/canvas';
import { uiFontStack, type AnnotationTool, type TextAnnotation } from '../editor/tools';
import { frameCountText, hintText, minSelection, overlayKeyAction, paintBackdrop, shapeOf, stampPageMark } from './CaptureOverlayLogic';
import { useCaptureSession } from './useCaptureSession';
import { useScrollingCapture } from './useScrollingCapture';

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

const inTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement && (target.localName === 'textarea' || target.localName === 'input');

export function CaptureOverlay() {
  const [dragStart, setDragStart] = useState<Point>({ x: 0, y: 0 });
  const [dragEnd, setDragEnd] = useState<Point>({ x: 0, y: 0 });
  const [tool, setTool] = useState<AnnotationTool>('select');
  const [colour, setColour] = useState('#FF3B30');
  const [strokeWidth, setStrokeWidth] = useState(3);
  const [textSize, setTextSize] = useState(18);
  const [texts, setTexts] = useState<TextAnnotation[]>([]);
  const [activeTextId, setActiveTextId] = useState<number | null>(null);
  const [editorKey, setEditorKey] = useState(0);

  const backdrop = useRef<HTMLCanvasElement | null>(null);
  // The capture whose backdrop canvas is in the page (one per capture).
  const backdropOf = useRef(0);
  const layer = useRef<HTMLCanvasElement | null>(null);
  const strokes = useRef(newStrokeSession());
  const nextTextId = useRef(1);
  const bubble = useRef<HTMLDivElement | null>(null);
  const scrollBar = useRef<HTMLDivElement | null>(null);
  // Where the press of a selection being dragged was.
  const dragFrom = useRef<Point | null>(null);
  // A selection let go before the screenshot was decoded, finished once it is.
  const finishWhenDecoded = useRef<(() => void) | null>(null);

  const session = useCaptureSession({
    begin: () => {
      dragFrom.current = null;
      finishWhenDecoded.current = null;
      setTexts([]);
      setActiveTextId(null);
    },
    decoded: (id) => {
      paint(id, false);
      const finish = finishWhenDecoded.current;
      finishWhenDecoded.current = null;
      finish?.();
    },
    release: () => {
      finishWhenDecoded.current = null;
      for (const canvas of [backdrop.current, layer.current]) {
        if (canvas) {
          canvas.width = 0;
          canvas.height = 0;
        }
      }
      scrolling.release();
      strokes.current.undo.clear();
    },
  });
  const { captureId, mode, phase, setPhase, presented, screenshotReady, countdown, screenshot, cancel, stopCountdown, saveError, saveHidden } =
    session;

  const sel = selectionRect(dragStart, dragEnd);
  // The handlers below are created once; they read the current values from here.
  const current = useRef({ phase, mode, activeTextId, texts, sel });
  current.current = { phase, mode, activeTextId, texts, sel };

  const scrolling = useScrollingCapture(session, () => current.current.sel, scrollBar);

  // What the backdrop canvas shows: painted again only when that changes,
  // since each paint sends the whole window through the view once more (tens
  // of milliseconds where it is drawn on the CPU), and the page goes on
  // screen only after the frame that follows its first paint.
  const paintedAs = useRef<{ canvas: HTMLCanvasElement; image: PixelSource; key: string } | null>(null);

  // The backdrop as the phase and the selection have it now, on the
  // capture's own canvas: a screenshot read with the capture's start waits
  // for the canvas to be there.
  const paint = (id: number, inFrame: boolean) => {
    const canvas = backdrop.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx || backdropOf.current !== id) return;
    const { phase: p, sel: s } = current.current;
    if (p === 'countdown') {
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      paintedAs.current = null;
      return;
    }
    const image = screenshot.current;
    if (!image) return;
    const W = window.innerWidth;
    const H = window.innerHeight;
    // At the screen's own resolution: on a scaled screen a canvas of CSS
    // pixels would show the screenshot at a fraction of its pixels.
    const scale = window.devicePixelRatio || 1;
    const PW = Math.round(W * scale);
    const PH = Math.round(H * scale);
    const key = `${p} ${s.left} ${s.top} ${s.width} ${s.height}`;
    const last = paintedAs.current;
    const same = last?.canvas === canvas && last.image === image && last.key === key;
    if (!same || canvas.width !== PW || canvas.height !== PH) {
      if (canvas.width !== PW) canvas.width = PW;
      if (canvas.height !== PH) canvas.height = PH;
      ctx.setTransform(PW / W, 0, 0, PH / H, 0, 0);
      paintBackdrop(ctx, image, W, H, p, s);
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      // Every frame of the capture carries its mark: one drawn at a size the
      // window no longer has never reaches the screen.
      stampPageMark(ctx, session.frameMark(id), scale);
      paintedAs.current = { canvas, image, key };
    }
    session.drawn(id, inFrame, true);
  };

  // Painted as the capture's canvas goes into the page, before that frame is
  // drawn, and again at each new size of the window: the first capture's
  // window takes the monitor's size only as it is shown.
  useLayoutEffect(() => {
    backdropOf.current = captureId;
    if (!screenshotReady) return;
    paint(captureId, false);
    const resized = () => paint(captureId, false);
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, [captureId, screenshotReady]);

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
    session.drawn(captureId, false);
    window.addEventListener('resize', shape);
    return () => window.removeEventListener('resize', shape);
  }, [phase, countdown, captureId]);

  const layerContext = () => (layer.current?.getContext('2d', { willReadFrequently: true }) ?? null) as LayerContext | null;

  const undo = useCallback(() => {
    if (current.current.phase !== 'annotating') return;
    const ctx = layerContext();
    if (ctx) undoLast(strokes.current, ctx);
  }, []);

  const compose = () => {
    const { sel: s, texts: t } = current.current;
    return composeAnnotatedImage({ image: screenshot.current, selection: s, layer: layer.current, texts: t });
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
    if (await saveHidden(compose(), false)) cancel();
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
    // The frozen screen is on show before the page has its screenshot, and
    // a quick drag on it counts.
    if (screenshot.current) selected(s);
    else finishWhenDecoded.current = () => selected(s);
  };
  const selected = (s: SelectionRect) => {
    if (current.current.mode === 'scroll') {
      scrolling.start(screenshot.current, s);
      setPhase('scroll-capturing');
      return;
    }
    strokes.current.undo.clear();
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

  // The keys can be elsewhere while the overlay is on screen (a press in the
  // selection while scrolling went to the window below; another window of
  // the program was brought forward): a press on the overlay brings them
  // back, so Escape always ends it.
  const takeKeys = () => void ownWindow().setFocus().catch(ignore);

  return (
    <div style={{ position: 'relative', width: '100%', height: '100%' }} onMouseDown={takeKeys}>
      <canvas
        key={`backdrop-${captureId}`}
        ref={backdrop}
        data-testid="backdrop"
        onMouseDown={phase === 'idle' ? startSelection : undefined}
        onMouseMove={extendSelection}
        onMouseUp={finishSelection}
        style={{
          position: 'absolute',
          left: 0,
          top: 0,
          width: '100%',
          height: '100%',
          cursor: phase === 'idle' ? 'crosshair' : 'default',
          // Each of its pixels drawn whole on a scaled screen, never blended
          // with the next: the mark in its corner is read back exactly.
          imageRendering: 'pixelated',
        }}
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
          <span style={{ color: '#333', fontSize: 13, padding: '0 8px' }}>{frameCountText(scrolling.frameCount, scrolling.imageFull)}</span>
          <ActionButton label={scrolling.busy ? '…' : 'Capture next'} primary onClick={() => void scrolling.captureNext()} />
          <ActionButton label="Done & Save" onClick={() => void scrolling.finish()} />
          <ActionButton label="Cancel" onClick={cancel} />
          {saveError ? <SaveNotice text={saveError} /> : null}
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
          session={strokes.current}
          layerRef={layer}
          saveError={saveError}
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
