// One capture of the overlay, from its "capture:start" to its end: the
// capture's number, its mode and phase, the screenshot and how the page goes
// on screen with it, the countdown of a timed capture, and the one way out.
import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import {
  cancelCapture,
  captureFullscreen,
  copyImage,
  overlayReady,
  revealWindow,
  startCapture,
} from '../bridge/commands';
import { listen } from '../bridge/core';
import { frozenScreenCanvas, prepareFrozenScreen } from '../bridge/frozenScreen';
import { saveImageAs } from '../bridge/routines';
import { errorText, ignore, ownWindow, sleep } from '../bridge/helpers';
import { decodeImage, releasePixels, type PixelSource } from '../editor/canvas';
import { countdownStart, countdownStep, timedSettleDelay, zeroShownFor, type OverlayPhase } from './CaptureOverlayLogic';

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
// Resolves once what the page has rendered so far has been drawn in a frame.
export const painted = () => nextFrame().then(nextFrame);

// Brings the overlay back after a failed save, so the work is not stranded in a hidden window.
const reappear = async () => {
  await ownWindow().show();
  await ownWindow().setFocus();
};

// Saves through the dialog with the overlay hidden; the overlay comes back
// when the save fails (`failed` is told why first, so the window shows it as
// it comes back), or is cancelled unless `cancelEnds`. Answers whether the
// capture is over.
export async function saveWhileHidden(
  dataUrl: string,
  cancelEnds: boolean,
  failed: (why: string) => void = ignore,
): Promise<boolean> {
  try {
    await ownWindow().hide();
  } catch (e) {
    failed(errorText(e));
    return false;
  }
  let path: string | null;
  try {
    path = await saveImageAs(dataUrl);
  } catch (e) {
    failed(errorText(e));
    await reappear().catch(ignore);
    return false;
  }
  if (path != null || cancelEnds) return true;
  await reappear().catch(ignore);
  return false;
}

// Loaded, then decoded by the web view on a thread of its own: an image drawn
// as it is gets decoded by the first drawImage, on the page's thread.
async function decodeOffThread(src: string): Promise<HTMLImageElement> {
  const image = await decodeImage(src);
  try {
    await image.decode();
  } catch (e) {
    image.src = '';
    throw e;
  }
  return image;
}

export interface CaptureView {
  // A capture begins in `mode`: the view forgets what it showed of the last one.
  begin: (mode: string) => void;
  // This capture's screenshot is decoded: the view draws it as soon as it
  // can, since the page goes on screen only once it is there. It may come
  // with the capture's start, before the view has rendered the capture.
  decoded: (id: number) => void;
  // What the view holds of a capture, let go at its end.
  release: () => void;
}

export interface CaptureSession {
  // A fresh one per capture, so a countdown never shows the previous screenshot.
  captureId: number;
  mode: string;
  phase: OverlayPhase;
  setPhase: (phase: OverlayPhase) => void;
  // The capture's controls are on screen; until its screenshot is decoded, the
  // frozen screen the native side shows behind the page is all there is of it.
  presented: boolean;
  screenshotReady: boolean;
  countdown: number;
  screenshot: { readonly current: PixelSource | null };
  // The number of the capture on screen: work begun for an older one is dropped.
  current: { readonly current: number };
  cancel: () => void;
  stopCountdown: () => void;
  // Why the last save of this capture failed, shown beside its controls until
  // the next save or capture.
  saveError: string | null;
  // saveWhileHidden for this capture.
  saveHidden: (dataUrl: string, cancelEnds: boolean) => Promise<boolean>;
  // The mark the view stamps (stampPageMark) into each frame of capture `id`
  // it draws: the window goes on screen once it holds one of them.
  frameMark: (id: number) => number;
  // The capture `id` has drawn what it must show (see below); `marked`: with
  // its reveal mark stamped in.
  drawn: (id: number, inFrame: boolean, marked?: boolean) => void;
}

// Marks of one page load differ from those of the last, whose frames the
// window may still hold.
const markBase = Math.floor(Math.random() * 0x10000);

export function useCaptureSession(view: CaptureView): CaptureSession {
  const [captureId, setCaptureId] = useState(0);
  const [mode, setMode] = useState('region');
  const [phase, setPhase] = useState<OverlayPhase>('idle');
  const [presented, setPresented] = useState(false);
  const [screenshotReady, setScreenshotReady] = useState(false);
  const [countdown, setCountdown] = useState(0);
  const [saveError, setSaveError] = useState<string | null>(null);
  const screenshot = useRef<PixelSource | null>(null);
  // Each capture request gets a number; answers that arrive for an older one are dropped,
  // so a late failure cannot hide the overlay of the capture now on screen.
  const request = useRef(0);
  // The native side keeps the page's picture off screen when a capture starts,
  // since it still shows the last capture: the capture whose first frame has
  // not been drawn yet, and the timed capture whose screenshot waits to be shown.
  const toReveal = useRef(0);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  // The handlers below are made once; the view's are read from here when called.
  const viewNow = useRef(view);
  viewNow.current = view;

  // The pictures of the last capture, given back now rather than when the
  // garbage collector gets round to them: a hidden overlay kept a full-screen
  // canvas, a decoded screenshot and the editor's layer per capture.
  const release = useCallback(() => {
    const image = screenshot.current;
    screenshot.current = null;
    if (image) releasePixels(image);
    viewNow.current.release();
  }, []);

  // Every way out of a capture: the window hides, work still under way for it
  // is dropped, and what the capture held is let go.
  const cancel = useCallback(() => {
    request.current += 1;
    void cancelCapture().catch(ignore);
    release();
  }, [release]);

  const saveHidden = useCallback((dataUrl: string, cancelEnds: boolean) => {
    const id = request.current;
    setSaveError(null);
    return saveWhileHidden(dataUrl, cancelEnds, (why) => {
      if (id === request.current) setSaveError(`The screenshot was not saved: ${why}`);
    });
  }, []);

  const stopCountdown = useCallback(() => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  }, []);

  // What the page drew for the last capture is kept off screen when a new
  // one starts, and the native frozen screen shown instead: once this
  // capture's screenshot is drawn, whole and opaque, the page may go on
  // screen (its view is drawn on the CPU, where a transparent part would
  // still show what was drawn there before).
  // A frame with the capture's mark is shown by the window as soon as it
  // holds it. Else, by time: `inFrame`, drawn while a frame was being drawn,
  // which is then on its way at the next one; drawn outside one, the frame
  // after next.
  const frameMark = useCallback((id: number) => (markBase + id) & 0xffff, []);
  const drawn = useCallback((id: number, inFrame: boolean, marked = false) => {
    if (toReveal.current !== id) return;
    toReveal.current = 0;
    if (marked) {
      void revealWindow(frameMark(id)).catch(ignore);
      return;
    }
    void (inFrame ? nextFrame() : painted()).then(() => {
      if (id === request.current) void revealWindow().catch(ignore);
    });
  }, [frameMark]);

  const loadScreenshot = useCallback(
    async (m: string, id: number) => {
      const stale = () => id !== request.current;
      const show = (picture: PixelSource) => {
        screenshot.current = picture;
        // Drawn at once, not a render and a frame later: the page goes on
        // screen only once its screenshot is there.
        viewNow.current.decoded(id);
        setScreenshotReady(true);
      };
      if (m !== 'fullscreen') {
        const frozen = frozenScreenCanvas();
        if (frozen) {
          show(frozen);
          return;
        }
      }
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
        image = await decodeOffThread(dataUrl);
      } catch {
        if (!stale()) cancel();
        return;
      }
      if (stale()) {
        image.src = '';
        return;
      }
      show(image);
    },
    [cancel],
  );

  // The countdown ended with the bubble showing 0: the window hides (a
  // compositing manager may go on showing a window shaped to nothing), the
  // windows below draw what it covered, and the capture goes on as a region
  // capture of the screen as it is now, which the native side copies before
  // it shows the window again over that frozen copy.
  const takeTimedScreenshot = useCallback(
    async (id: number) => {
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
    },
    [cancel],
  );

  const begin = useCallback(
    (m: string) => {
      stopCountdown();
      const id = ++request.current;
      toReveal.current = id;
      release();
      viewNow.current.begin(m);
      setCaptureId(id);
      setMode(m);
      setPresented(true);
      setScreenshotReady(false);
      setSaveError(null);
      setPhase('idle');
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
  // A capture is rendered before the handler returns: its window is shown
  // right after, and the web view's first frame on showing then holds the
  // capture (with its screenshot, when that came with it) rather than what
  // the page drew for the last one.
  useEffect(() => {
    let live = true;
    let remove: (() => void) | null = null;
    const start = (payload: unknown) => flushSync(() => begin(typeof payload === 'string' ? payload : String(payload)));
    listen<unknown>('capture:start', start).then(
      (unlisten) => {
        if (!live) {
          unlisten();
          return;
        }
        remove = unlisten;
        // The native side has given the window its size by the time it answers.
        overlayReady().then(() => {
          const scale = window.devicePixelRatio || 1;
          prepareFrozenScreen(Math.round(window.innerWidth * scale), Math.round(window.innerHeight * scale));
        }, ignore);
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
  }, [begin, stopCountdown]);

  return {
    captureId,
    mode,
    phase,
    setPhase,
    presented,
    screenshotReady,
    countdown,
    screenshot,
    current: request,
    cancel,
    stopCountdown,
    saveError,
    saveHidden,
    frameMark,
    drawn,
  };
}
