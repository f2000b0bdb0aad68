// The scrolling capture once its region is chosen: the live window below shows
// through the selection, each "Capture next" adds the frame's new rows, and
// "Done & Save" saves them as one image.
import { useCallback, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { captureFullscreen, setWindowShape } from '../bridge/commands';
import { ignore, ownWindow, sleep } from '../bridge/helpers';
import { decodeImage, type PixelSource } from '../editor/canvas';
import { cropSelection } from '../editor/export';
import type { SelectionRect } from '../editor/geometry';
import { composeStitched, startStitch, stitchScrollFrame, type StitchedImage } from '../stitch/stitchScrollFrame';
import { scrollFrameDelay, scrollShape } from './CaptureOverlayLogic';
import type { CaptureSession } from './useCaptureSession';

export interface ScrollingCapture {
  frameCount: number;
  // A frame is being taken.
  busy: boolean;
  // The stitched image cannot take another frame.
  imageFull: boolean;
  // The first frame, cropped from the capture's screenshot.
  start: (screenshot: PixelSource | null, selection: SelectionRect) => void;
  captureNext: () => Promise<void>;
  finish: () => Promise<void>;
  release: () => void;
}

export function useScrollingCapture(
  session: Pick<CaptureSession, 'phase' | 'current' | 'cancel' | 'saveHidden'>,
  // The selection as it is now.
  selection: () => SelectionRect,
  toolbar: RefObject<HTMLElement | null>,
): ScrollingCapture {
  const { phase, current, cancel, saveHidden } = session;
  const [frameCount, setFrameCount] = useState(0);
  const [busy, setBusy] = useState(false);
  const [imageFull, setImageFull] = useState(false);
  const stitched = useRef<StitchedImage | null>(null);
  const full = useRef(false);
  const taking = useRef(false);
  const selectionNow = useRef(selection);
  selectionNow.current = selection;

  const start = useCallback((screenshot: PixelSource | null, s: SelectionRect) => {
    stitched.current = screenshot ? startStitch(cropSelection(screenshot, s)) : null;
    full.current = false;
    setImageFull(false);
    setFrameCount(1);
  }, []);

  const release = useCallback(() => {
    stitched.current = null;
  }, []);

  const captureNext = useCallback(async () => {
    if (taking.current || full.current) return;
    taking.current = true;
    setBusy(true);
    const id = current.current;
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
      if (id !== current.current) return;
      if (image && image.naturalWidth > 0 && stitched.current) {
        const step = stitchScrollFrame(stitched.current, cropSelection(image, selectionNow.current()));
        stitched.current = step.image;
        if ('full' in step) {
          full.current = true;
          setImageFull(true);
        } else setFrameCount((n) => n + 1);
      }
    } catch {
      // A window operation failed; the frame is not taken.
    } finally {
      taking.current = false;
      setBusy(false);
    }
  }, [current]);

  const finish = useCallback(async () => {
    const image = stitched.current ? composeStitched(stitched.current) : null;
    if (!image) {
      cancel();
      return;
    }
    // Also after a cancelled dialog: the capture ends either way.
    if (await saveHidden(image.toDataURL('image/png'), true)) cancel();
  }, [cancel, saveHidden]);

  // While scrolling, the window below shows through the selection and takes
  // its pointer and wheel; the rest of the overlay and its toolbar stay.
  useLayoutEffect(() => {
    if (phase !== 'scroll-capturing') return;
    const shape = () => {
      const bar = toolbar.current?.getBoundingClientRect() ?? null;
      void setWindowShape(scrollShape(window.innerWidth, window.innerHeight, selectionNow.current(), bar)).catch(ignore);
    };
    shape();
    window.addEventListener('resize', shape);
    return () => window.removeEventListener('resize', shape);
    // The toolbar's width follows its text.
  }, [phase, frameCount, busy, imageFull, toolbar]);

  return { frameCount, busy, imageFull, start, captureNext, finish, release };
}
