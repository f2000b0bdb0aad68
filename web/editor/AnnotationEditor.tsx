// The editor over the selected region: annotation layer, movable text items,
// tool palette and action bar. Its lasting state lives in the overlay view, so
// tool and colour choices outlive one capture.
import {
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent as ReactMouseEvent,
  type PointerEvent as ReactPointerEvent,
  type RefObject,
} from 'react';
import { ActionButton, floatingPanelStyle, SaveNotice, ToolbarSeparator, ToolButton } from './controls';
import { actionBarGuess, editorPanels, paletteExtent, type Extent, type Place, type Point, type SelectionRect } from './geometry';
import { continueStroke, endStroke, startStroke, type LayerContext, type StrokeSession } from './strokes';
import {
  annotationColours,
  strokeWidths,
  textFont,
  textLineHeight,
  textSizes,
  toolButtons,
  type AnnotationTool,
  type TextAnnotation,
} from './tools';

export interface AnnotationEditorProps {
  selection: SelectionRect;
  viewportWidth: number;
  viewportHeight: number;
  tool: AnnotationTool;
  colour: string;
  strokeWidth: number;
  textSize: number;
  texts: readonly TextAnnotation[];
  activeTextId: number | null;
  session: StrokeSession;
  layerRef: RefObject<HTMLCanvasElement | null>;
  // Why the last save failed, shown by the action bar.
  saveError?: string | null;
  onTool(tool: AnnotationTool): void;
  onColour(colour: string): void;
  onStrokeWidth(width: number): void;
  onTextSize(size: number): void;
  onCreateText(at: Point): void;
  onTextChange(id: number, text: string): void;
  onTextMove(id: number, x: number, y: number): void;
  onActivate(id: number | null): void;
  onUndo(): void;
  onCopy(): void;
  onSave(): void;
  onClose(): void;
}

// Below the action bar when this much is left under it, else above it.
const saveNoticeRoom = 80;

const layerCursor = (tool: AnnotationTool) => (tool === 'select' ? 'default' : tool === 'text' ? 'text' : 'crosshair');

export function AnnotationEditor(props: AnnotationEditorProps) {
  const { selection: sel, tool, colour, strokeWidth, session, layerRef } = props;
  const style = { tool, colour, strokeWidth };

  const pointer = (e: ReactMouseEvent<HTMLCanvasElement>): Point => {
    const box = e.currentTarget.getBoundingClientRect();
    return { x: e.clientX - box.left, y: e.clientY - box.top };
  };
  // Every position the system reported since the last move event: a busy
  // page gets one event a frame, and the corners between would be cut.
  const pointerPath = (e: ReactPointerEvent<HTMLCanvasElement>): Point[] => {
    const box = e.currentTarget.getBoundingClientRect();
    const reported = e.nativeEvent.getCoalescedEvents?.() ?? [];
    const events: { clientX: number; clientY: number }[] = reported.length > 0 ? reported : [e];
    return events.map((m) => ({ x: m.clientX - box.left, y: m.clientY - box.top }));
  };
  const context = (e: ReactMouseEvent<HTMLCanvasElement>) =>
    e.currentTarget.getContext('2d', { willReadFrequently: true }) as LayerContext | null;

  const onPress = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    if (tool === 'select') return;
    if (tool === 'text') {
      // Keeps the new field's focus from being taken back by the press.
      e.preventDefault();
      props.onCreateText(pointer(e));
      return;
    }
    const ctx = context(e);
    if (ctx) startStroke(session, ctx, style, pointer(e));
  };
  const onMove = (e: ReactPointerEvent<HTMLCanvasElement>) => {
    const ctx = session.drawing ? context(e) : null;
    if (ctx) continueStroke(session, ctx, style, ...pointerPath(e));
  };
  const onRelease = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    const ctx = session.drawing ? context(e) : null;
    if (ctx) endStroke(session, ctx, style, pointer(e));
  };

  const itemsTakePointer = tool === 'select' || tool === 'text';

  // The panels' real sizes, once laid out: the action bar's width depends on the font.
  const paletteRef = useRef<HTMLDivElement>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const [sizes, setSizes] = useState({ palette: paletteExtent, bar: actionBarGuess });
  useLayoutEffect(() => {
    const p = paletteRef.current;
    const b = barRef.current;
    if (!p || !b || b.offsetWidth === 0) return;
    const palette = { width: p.offsetWidth, height: Math.max(p.offsetHeight, paletteExtent.height) };
    const bar = { width: b.offsetWidth, height: b.offsetHeight };
    const same = (a: Extent, c: Extent) => a.width === c.width && a.height === c.height;
    setSizes((s) => (same(s.palette, palette) && same(s.bar, bar) ? s : { palette, bar }));
  });
  const view = { width: props.viewportWidth, height: props.viewportHeight };
  const { palette, actionBar: bar } = editorPanels(sel, view, sizes.palette, sizes.bar);

  return (
    <>
      <canvas
        ref={layerRef}
        width={sel.width}
        height={sel.height}
        onMouseDown={onPress}
        onPointerMove={onMove}
        onMouseUp={onRelease}
        style={{ position: 'absolute', left: sel.left, top: sel.top, width: sel.width, height: sel.height, cursor: layerCursor(tool) }}
      />
      <div
        style={{ position: 'absolute', left: sel.left, top: sel.top, width: sel.width, height: sel.height, pointerEvents: 'none' }}
      >
        {props.texts.map((t) => (
          <TextItem
            key={t.id}
            item={t}
            active={t.id === props.activeTextId}
            takesPointer={itemsTakePointer || t.id === props.activeTextId}
            onChange={props.onTextChange}
            onMove={props.onTextMove}
            onActivate={props.onActivate}
          />
        ))}
      </div>
      <ToolPalette {...props} place={palette} panelRef={paletteRef} />
      <div ref={barRef} data-testid="action-bar" style={{ ...floatingPanelStyle, flexDirection: 'row', left: bar.left, top: bar.top }}>
        <ActionButton label="Copy" shortcut="Ctrl+C" primary onClick={props.onCopy} />
        <ActionButton label="Save" shortcut="Ctrl+S" onClick={props.onSave} />
        <ActionButton label="Close" onClick={props.onClose} />
        {props.saveError ? <SaveNotice text={props.saveError} above={bar.top + sizes.bar.height + saveNoticeRoom > view.height} /> : null}
      </div>
    </>
  );
}

function ToolPalette(props: AnnotationEditorProps & { place: Place; panelRef: RefObject<HTMLDivElement | null> }) {
  return (
    <div
      ref={props.panelRef}
      data-testid="tool-palette"
      style={{ ...floatingPanelStyle, flexDirection: 'column', width: 52, left: props.place.left, top: props.place.top }}
    >
      {toolButtons.map((b) => (
        <ToolButton key={b.tool} icon={b.icon} title={b.title} active={props.tool === b.tool} onClick={() => props.onTool(b.tool)} />
      ))}
      <ToolbarSeparator />
      <ToolButton icon="↶" title="Undo (Ctrl+Z)" active={false} onClick={props.onUndo} />
      <ToolbarSeparator />
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 3, padding: 2 }}>
        {annotationColours.map((c) => (
          <button
            key={c}
            type="button"
            title={c}
            onClick={() => props.onColour(c)}
            style={{
              boxSizing: 'border-box',
              width: 18,
              height: 18,
              padding: 0,
              background: c,
              borderRadius: 3,
              cursor: 'pointer',
              border: c === props.colour ? '2px solid #007AFF' : '1px solid rgba(0,0,0,0.15)',
            }}
          />
        ))}
      </div>
      <ToolbarSeparator />
      {props.tool === 'text' ? (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 2, padding: 2 }}>
          {textSizes.map((s) => (
            <button
              key={s}
              type="button"
              title={`${s}px`}
              onClick={() => props.onTextSize(s)}
              style={{
                height: 22,
                fontSize: Math.min(s / 2, 14),
                border: 'none',
                background: s === props.textSize ? '#007AFF' : '#f0f0f0',
                color: s === props.textSize ? '#fff' : '#333',
                borderRadius: 3,
                cursor: 'pointer',
              }}
            >
              {s}
            </button>
          ))}
        </div>
      ) : (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 2, padding: 2 }}>
          {strokeWidths.map((w) => (
            <div
              key={w}
              data-testid={`stroke-${w}`}
              onClick={() => props.onStrokeWidth(w)}
              style={{
                padding: '4px 4px',
                borderRadius: 3,
                cursor: 'pointer',
                background: w === props.strokeWidth ? 'rgba(0,122,255,0.15)' : 'transparent',
              }}
            >
              <div style={{ width: 32, height: w, borderRadius: w / 2, background: w === props.strokeWidth ? '#007AFF' : '#666' }} />
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

interface TextItemProps {
  item: TextAnnotation;
  active: boolean;
  takesPointer: boolean;
  onChange(id: number, text: string): void;
  onMove(id: number, x: number, y: number): void;
  onActivate(id: number | null): void;
}

function TextItem({ item, active, takesPointer, onChange, onMove, onActivate }: TextItemProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  const createdActive = useRef(active);

  useEffect(() => {
    if (createdActive.current) field.current?.focus();
  }, []);

  const startDrag = (e: ReactMouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const drag = { ox: e.clientX, oy: e.clientY, sx: item.x, sy: item.y };
    const move = (m: MouseEvent) => onMove(item.id, drag.sx + (m.clientX - drag.ox), drag.sy + (m.clientY - drag.oy));
    const end = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', end);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', end);
  };

  return (
    <div style={{ position: 'absolute', left: item.x, top: item.y, pointerEvents: takesPointer ? 'auto' : 'none' }}>
      {active ? (
        <div
          title="Drag to move"
          onMouseDown={startDrag}
          style={{
            position: 'absolute',
            top: -20,
            left: 0,
            height: 16,
            padding: '0 6px',
            background: item.colour,
            color: '#fff',
            fontSize: 10,
            borderRadius: 3,
            cursor: 'move',
            userSelect: 'none',
            whiteSpace: 'nowrap',
          }}
        >
          ⋮⋮ drag · Esc done
        </div>
      ) : null}
      <textarea
        ref={field}
        value={item.text}
        placeholder="Type…"
        rows={Math.max(1, item.text.split('\n').length)}
        wrap="off"
        onFocus={() => onActivate(item.id)}
        onChange={(e) => onChange(item.id, e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== 'Escape') return;
          e.preventDefault();
          onActivate(null);
          // Later keys then reach the view's shortcuts instead of the field.
          e.currentTarget.blur();
        }}
        style={{
          font: textFont(item.fontSize),
          color: item.colour,
          background: 'transparent',
          border: active ? `1px dashed ${item.colour}` : '1px solid transparent',
          outline: 'none',
          padding: 0,
          margin: 0,
          resize: 'none',
          overflow: 'hidden',
          lineHeight: textLineHeight,
          minWidth: 40,
          whiteSpace: 'pre',
        }}
      />
    </div>
  );
}
