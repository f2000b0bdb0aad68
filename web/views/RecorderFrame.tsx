import { useCallback, useEffect, useRef, type MouseEvent as ReactMouseEvent } from 'react';
import {
  dimBoxes,
  dragFrame,
  frameSizeText,
  readViewport,
  resizeHandles,
  type FrameDrag,
  type FrameHandle,
  type RecordFrame,
} from './RecorderGeometry';

export type RecorderPhase = 'select' | 'countdown' | 'recording' | 'saving';

// The dimming around the frame and the frame itself, with its grip, handles
// and size badge while the region can still be edited.
export function RecorderFrame(props: {
  phase: RecorderPhase;
  frame: RecordFrame;
  onFrameChange: (frame: RecordFrame) => void;
}) {
  const { phase, frame, onFrameChange } = props;
  const drag = useRef<FrameDrag | null>(null);
  const endDrag = useRef<(() => void) | null>(null);
  const onChange = useRef(onFrameChange);
  onChange.current = onFrameChange;

  // A drag still under way when the view goes must not leave listeners behind.
  useEffect(() => () => endDrag.current?.(), []);

  const beginFrameDrag = useCallback(
    (mode: FrameHandle) => (e: ReactMouseEvent) => {
      if (phase !== 'select') return;
      e.preventDefault();
      e.stopPropagation();
      endDrag.current?.();
      drag.current = { mode, ox: e.clientX, oy: e.clientY, r: { ...frame } };
      const move = (ev: MouseEvent) => {
        if (!drag.current) return;
        const { W, H } = readViewport();
        onChange.current(dragFrame(drag.current, ev.clientX, ev.clientY, W, H));
      };
      const up = () => {
        drag.current = null;
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        endDrag.current = null;
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
      endDrag.current = up;
    },
    [phase, frame],
  );

  const { W, H, dpr } = readViewport();
  const editable = phase === 'select';
  return (
    <>
      {phase !== 'recording' &&
        dimBoxes(frame, W, H).map((style, i) => <div key={i} className="rec-dim" style={style} />)}
      <div
        className={phase === 'recording' ? 'rec-frame recording' : 'rec-frame'}
        style={{ left: frame.x, top: frame.y, width: frame.w, height: frame.h }}
      >
        {editable && (
          <>
            <div className="rec-move" title="Drag to move" onMouseDown={beginFrameDrag('move')}>
              ✛
            </div>
            {resizeHandles.map((h) => (
              <div key={h} className={`rec-h rec-h-${h}`} onMouseDown={beginFrameDrag(h)} />
            ))}
            <div className="rec-size-badge">{frameSizeText(frame, dpr)}</div>
          </>
        )}
      </div>
    </>
  );
}
