// Small DOM helpers shared by the overlay, the editor and the stitcher.

export interface Size {
  width: number;
  height: number;
}

export function createCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

// Logical pixels, the unit of every selection and editor position.
export const windowInnerSize = (): Size => ({ width: window.innerWidth, height: window.innerHeight });

// A picture to draw from: a decoded image, or a canvas a picture was put together in.
export type PixelSource = HTMLImageElement | HTMLCanvasElement;

// In the picture's own pixels, whatever the size it is shown at.
export const pixelSize = (source: PixelSource): Size =>
  source instanceof HTMLCanvasElement
    ? { width: source.width, height: source.height }
    : { width: source.naturalWidth, height: source.naturalHeight };

// Gives the decoded pixels back now rather than when the garbage collector gets round to them.
export function releasePixels(source: PixelSource) {
  if (source instanceof HTMLCanvasElement) {
    source.width = 0;
    source.height = 0;
  } else source.src = '';
}

export function decodeImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error('image could not be decoded'));
    image.src = src;
  });
}
