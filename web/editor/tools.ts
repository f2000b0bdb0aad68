export type AnnotationTool = 'select' | 'pencil' | 'line' | 'arrow' | 'rectangle' | 'ellipse' | 'text';
export type ShapeTool = 'line' | 'arrow' | 'rectangle' | 'ellipse';

export const annotationColours = [
  '#FF3B30', '#FF9500', '#FFCC00', '#34C759', '#007AFF', '#AF52DE',
  '#000000', '#3A3A3C', '#8E8E93', '#C7C7CC', '#E5E5EA', '#FFFFFF',
] as const;

export const strokeWidths = [2, 3, 5, 8] as const;
export const textSizes = [14, 18, 24, 32, 48] as const;
export const textLineHeight = 1.25;

export const toolButtons: readonly { icon: string; tool: AnnotationTool; title: string }[] = [
  { icon: '↖', tool: 'select', title: 'Select / move text' },
  { icon: '✎', tool: 'pencil', title: 'Pencil' },
  { icon: '╱', tool: 'line', title: 'Line' },
  { icon: '→', tool: 'arrow', title: 'Arrow' },
  { icon: '▭', tool: 'rectangle', title: 'Rectangle' },
  { icon: '◯', tool: 'ellipse', title: 'Ellipse' },
  { icon: 'T', tool: 'text', title: 'Text' },
];

export const isShapeTool = (tool: AnnotationTool): tool is ShapeTool =>
  tool === 'line' || tool === 'arrow' || tool === 'rectangle' || tool === 'ellipse';

export interface TextAnnotation {
  id: number;
  // Logical pixels from the selection's top-left corner to the field's top-left corner.
  x: number;
  y: number;
  text: string;
  colour: string;
  fontSize: number;
}

export const uiFontStack = '-apple-system, BlinkMacSystemFont, "Segoe UI", Roboto, sans-serif';

// The font of a text item of `size` logical pixels, in the editor and in the export.
export const textFont = (size: number) => `${size}px ${uiFontStack}`;
