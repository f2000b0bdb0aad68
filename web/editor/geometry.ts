// Plain geometry of the selection and the shapes, in logical pixels.

export interface Point {
  x: number;
  y: number;
}

export interface SelectionRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function selectionRect(start: Point, end: Point): SelectionRect {
  return {
    left: Math.min(start.x, end.x),
    top: Math.min(start.y, end.y),
    width: Math.abs(end.x - start.x),
    height: Math.abs(end.y - start.y),
  };
}

// Halves go up, also for negative numbers (-2.5 gives -2).
export const roundHalfUp = (v: number) => Math.floor(v + 0.5);

// A shape released this close to its start is a click, not a shape.
export const movedEnough = (start: Point, end: Point) =>
  Math.abs(end.x - start.x) > 1 || Math.abs(end.y - start.y) > 1;

export const arrowHeadLength = (strokeWidth: number) => Math.max(4 * strokeWidth, 14);
const arrowHeadSpread = 0.45;

// The two ends of the arrow head's sides, which both start at the tip `end`.
export function arrowHead(start: Point, end: Point, strokeWidth: number): [Point, Point] {
  const a = Math.atan2(end.y - start.y, end.x - start.x);
  const h = arrowHeadLength(strokeWidth);
  return [
    { x: end.x - h * Math.cos(a - arrowHeadSpread), y: end.y - h * Math.sin(a - arrowHeadSpread) },
    { x: end.x - h * Math.cos(a + arrowHeadSpread), y: end.y - h * Math.sin(a + arrowHeadSpread) },
  ];
}

export function shapeBox(start: Point, end: Point): SelectionRect {
  return selectionRect(start, end);
}

export function ellipseOf(start: Point, end: Point) {
  return {
    cx: (start.x + end.x) / 2,
    cy: (start.y + end.y) / 2,
    rx: Math.abs(end.x - start.x) / 2,
    ry: Math.abs(end.y - start.y) / 2,
  };
}
