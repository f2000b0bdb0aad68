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

export interface Extent {
  width: number;
  height: number;
}

export interface Place {
  left: number;
  top: number;
}

// Measured in the web view: the palette is 52 px plus its padding wide and, with
// the text tool's sizes (its tallest column), 572 px high; the action bar's
// width depends on the font (278 × 42 px with DejaVu Sans) and is measured
// once shown, this being the guess before.
export const paletteExtent: Extent = { width: 62, height: 572 };
export const actionBarGuess: Extent = { width: 278, height: 42 };

const screenMargin = 8;
const panelGap = 8;
// The selection's own gap to the action bar below it.
const belowGap = 10;

const intersects = (a: Place, as: Extent, b: Place, bs: Extent) =>
  a.left < b.left + bs.width && b.left < a.left + as.width && a.top < b.top + bs.height && b.top < a.top + as.height;

const onScreen = (p: Place, s: Extent, view: Extent) =>
  p.left >= screenMargin &&
  p.top >= screenMargin &&
  p.left + s.width <= view.width - screenMargin &&
  p.top + s.height <= view.height - screenMargin;

// The tool palette beside the selection (left = min(L + w + 8, W − 60), top =
// max(8, T)), raised where it would run off the bottom of the window.
function palettePlace(sel: SelectionRect, view: Extent, palette: Extent, left = Math.min(sel.left + sel.width + 8, view.width - 60)): Place {
  const top = Math.max(screenMargin, sel.top);
  return {
    left,
    top: top + palette.height > view.height - screenMargin ? Math.max(screenMargin, view.height - screenMargin - palette.height) : top,
  };
}

// The action bar below the selection (left = max(8, L), top = T + h + 10)
// unless it would cover the palette or leave the window; then the first of
// these that does neither: below the selection ending left of the palette,
// above the selection, below the selection right of the palette, above it left
// of the palette, beside the palette's top (left, then right), at the bottom of
// the window (left of the palette, then right). Null when none does.
function actionBarPlace(sel: SelectionRect, view: Extent, palette: Place, paletteSize: Extent, bar: Extent): Place | null {
  const { left: L, top: T, height: h } = sel;
  const start = Math.max(screenMargin, L);
  const leftOfPalette = palette.left - panelGap - bar.width;
  const rightOfPalette = palette.left + paletteSize.width + panelGap;
  const below = T + h + belowGap;
  const above = T - belowGap - bar.height;
  const bottom = view.height - screenMargin - bar.height;
  const candidates: Place[] = [
    { left: start, top: below },
    { left: Math.min(start, leftOfPalette), top: below },
    { left: start, top: above },
    { left: rightOfPalette, top: below },
    { left: Math.min(start, leftOfPalette), top: above },
    { left: leftOfPalette, top: palette.top },
    { left: rightOfPalette, top: palette.top },
    { left: leftOfPalette, top: bottom },
    { left: rightOfPalette, top: bottom },
  ];
  return candidates.find((p) => onScreen(p, bar, view) && !intersects(p, bar, palette, paletteSize)) ?? null;
}

export interface EditorPanels {
  palette: Place;
  actionBar: Place;
}

// Where the tool palette and the action bar go, never one over the other. Only
// in a window lower than the palette, with room on neither side of it for the
// bar, does the palette move: to the window's right edge, as for a selection
// that touches it.
export function editorPanels(sel: SelectionRect, view: Extent, palette: Extent = paletteExtent, bar: Extent = actionBarGuess): EditorPanels {
  const beside = palettePlace(sel, view, palette);
  const place = actionBarPlace(sel, view, beside, palette, bar);
  if (place) return { palette: beside, actionBar: place };
  const atEdge = palettePlace(sel, view, palette, view.width - 60);
  return {
    palette: atEdge,
    actionBar: actionBarPlace(sel, view, atEdge, palette, bar) ?? { left: Math.max(screenMargin, sel.left), top: sel.top + sel.height + belowGap },
  };
}
