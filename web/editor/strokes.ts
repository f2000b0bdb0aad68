// Freehand strokes and rubber-band shapes on the annotation layer, with the
// layer snapshots behind undo.
import { arrowHead, ellipseOf, movedEnough, shapeBox, type Point } from './geometry';
import { isShapeTool, type AnnotationTool } from './tools';
import { UndoStack } from './undo';

// The part of the 2D context the editor uses, so tests can stand in for it.
export type LayerContext = Pick<
  CanvasRenderingContext2D,
  | 'beginPath' | 'moveTo' | 'lineTo' | 'stroke' | 'strokeRect' | 'ellipse'
  | 'getImageData' | 'putImageData' | 'clearRect'
  | 'strokeStyle' | 'lineWidth' | 'lineCap' | 'lineJoin'
> & { canvas: { width: number; height: number } };

export interface StrokeStyle {
  tool: AnnotationTool;
  colour: string;
  strokeWidth: number;
}

export interface StrokeSession {
  drawing: boolean;
  shapeStart: Point;
  // Where the pencil's line has reached.
  pencilAt: Point;
  shapeSnapshot: ImageData | null;
  undo: UndoStack<ImageData>;
}

export const newStrokeSession = (): StrokeSession => ({
  drawing: false,
  shapeStart: { x: 0, y: 0 },
  pencilAt: { x: 0, y: 0 },
  shapeSnapshot: null,
  undo: new UndoStack<ImageData>(),
});

const copyLayer = (ctx: LayerContext) => ctx.getImageData(0, 0, ctx.canvas.width, ctx.canvas.height);

export function drawShape(ctx: LayerContext, style: StrokeStyle, s: Point, e: Point) {
  ctx.strokeStyle = style.colour;
  ctx.lineWidth = style.strokeWidth;
  ctx.lineCap = 'round';
  switch (style.tool) {
    case 'line':
      ctx.beginPath();
      ctx.moveTo(s.x, s.y);
      ctx.lineTo(e.x, e.y);
      ctx.stroke();
      break;
    case 'arrow': {
      ctx.beginPath();
      ctx.moveTo(s.x, s.y);
      ctx.lineTo(e.x, e.y);
      ctx.stroke();
      const [a, b] = arrowHead(s, e, style.strokeWidth);
      ctx.beginPath();
      ctx.moveTo(e.x, e.y);
      ctx.lineTo(a.x, a.y);
      ctx.moveTo(e.x, e.y);
      ctx.lineTo(b.x, b.y);
      ctx.stroke();
      break;
    }
    case 'rectangle': {
      const r = shapeBox(s, e);
      ctx.strokeRect(r.left, r.top, r.width, r.height);
      break;
    }
    case 'ellipse': {
      const el = ellipseOf(s, e);
      ctx.beginPath();
      ctx.ellipse(el.cx, el.cy, el.rx, el.ry, 0, 0, 2 * Math.PI);
      ctx.stroke();
      break;
    }
    default:
      break;
  }
}

// Select and text tools are handled by the editor itself; this covers the drawing tools.
export function startStroke(session: StrokeSession, ctx: LayerContext, style: StrokeStyle, p: Point) {
  if (style.tool !== 'pencil' && !isShapeTool(style.tool)) return;
  session.drawing = true;
  session.shapeStart = p;
  if (style.tool === 'pencil') {
    session.pencilAt = p;
    ctx.strokeStyle = style.colour;
    ctx.lineWidth = style.strokeWidth;
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
  } else {
    session.shapeSnapshot = copyLayer(ctx);
  }
}

// The pencil goes through every point it is given, in order, stroking only
// the new part: the colours are opaque, so the pieces' round ends join them
// seamlessly, and a long stroke costs no more per move than a short one.
function pencilTo(session: StrokeSession, ctx: LayerContext, points: readonly Point[]) {
  if (points.length === 0) return;
  ctx.beginPath();
  ctx.moveTo(session.pencilAt.x, session.pencilAt.y);
  for (const p of points) ctx.lineTo(p.x, p.y);
  ctx.stroke();
  session.pencilAt = points[points.length - 1];
}

// `points`: every position the pointer passed through since the last call,
// oldest first; a shape follows the newest.
export function continueStroke(session: StrokeSession, ctx: LayerContext, style: StrokeStyle, ...points: Point[]) {
  if (!session.drawing || points.length === 0) return;
  if (style.tool === 'pencil') {
    pencilTo(session, ctx, points);
  } else if (session.shapeSnapshot) {
    ctx.putImageData(session.shapeSnapshot, 0, 0);
    drawShape(ctx, style, session.shapeStart, points[points.length - 1]);
  }
}

export function endStroke(session: StrokeSession, ctx: LayerContext, style: StrokeStyle, p: Point) {
  if (!session.drawing) return;
  session.drawing = false;
  // Up to where the button was let go; a press without a move leaves a dot.
  if (style.tool === 'pencil') pencilTo(session, ctx, [p]);
  if (style.tool !== 'pencil') {
    if (session.shapeSnapshot) ctx.putImageData(session.shapeSnapshot, 0, 0);
    session.shapeSnapshot = null;
    if (!movedEnough(session.shapeStart, p)) return;
    drawShape(ctx, style, session.shapeStart, p);
  }
  session.undo.push(copyLayer(ctx));
}

// Back to the state after the previous stroke; the first undo leaves an empty layer.
export function undoLast(session: StrokeSession, ctx: LayerContext) {
  session.undo.pop();
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  const top = session.undo.top();
  if (top) ctx.putImageData(top, 0, 0);
}
