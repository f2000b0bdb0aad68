// Test stand-ins for what jsdom lacks: a 2D context that records its calls
// (optionally backed by real pixels for reading back), PNG export, and image decoding.
import { vi } from 'vitest';
import type { RgbaPixels } from '../stitch/match';

export type Op = [string, ...unknown[]];

export interface FakeContext {
  ops: Op[];
  canvas: HTMLCanvasElement;
  // Read back by getImageData when set; otherwise getImageData answers numbered snapshots.
  pixels?: RgbaPixels;
  [prop: string]: unknown;
}

export interface Snapshot {
  width: number;
  height: number;
  data: Uint8ClampedArray;
  tag: string;
}

let snapshotCount = 0;

function crop(p: RgbaPixels, x: number, y: number, w: number, h: number) {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let r = 0; r < h; r++)
    for (let c = 0; c < w * 4; c++) data[r * w * 4 + c] = p.data[(y + r) * p.width * 4 + x * 4 + c];
  return { width: w, height: h, data };
}

export function fakeContext(canvas: HTMLCanvasElement): FakeContext {
  const ops: Op[] = [];
  const target: FakeContext = { ops, canvas };
  const methods: Record<string, (...args: unknown[]) => unknown> = {
    // DejaVu Sans's extent, whole pixels as the web view gives them.
    measureText: (text) => {
      const size = parseFloat(String(target.font ?? '10px'));
      return {
        width: String(text).length * 6,
        fontBoundingBoxAscent: Math.round(size * 0.928),
        fontBoundingBoxDescent: Math.round(size * 0.236),
      };
    },
    createImageData: (w, h) => ({ width: w, height: h, data: new Uint8ClampedArray((w as number) * (h as number) * 4) }),
    getImageData: (x, y, w, h) => {
      if (target.pixels) return crop(target.pixels, x as number, y as number, w as number, h as number);
      return { width: w as number, height: h as number, data: new Uint8ClampedArray(0), tag: `snap${++snapshotCount}` } satisfies Snapshot;
    },
  };
  return new Proxy(target, {
    get(t, prop: string) {
      if (prop in t) return t[prop];
      return (...args: unknown[]) => {
        const tag = prop === 'putImageData' ? (args[0] as Snapshot).tag : undefined;
        const shown = tag ? [tag, ...args.slice(1)] : args;
        ops.push([prop, ...shown]);
        return methods[prop]?.(...args);
      };
    },
    set(t, prop: string, value) {
      if (prop === 'pixels') t.pixels = value;
      else {
        ops.push(['set', prop, value]);
        t[prop] = value;
      }
      return true;
    },
  });
}

const contexts = new WeakMap<HTMLCanvasElement, FakeContext>();

export function contextOf(canvas: HTMLCanvasElement): FakeContext {
  let ctx = contexts.get(canvas);
  if (!ctx) {
    ctx = fakeContext(canvas);
    contexts.set(canvas, ctx);
  }
  return ctx;
}

// PNG export answers a text naming the canvas's size, so a test can tell what was encoded.
export function installFakeCanvas() {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(function (this: HTMLCanvasElement) {
    return contextOf(this) as never;
  });
  vi.spyOn(HTMLCanvasElement.prototype, 'toDataURL').mockImplementation(function (this: HTMLCanvasElement) {
    return `data:image/png;base64,${this.width}x${this.height}`;
  });
}

export type FakeImageSize = { width: number; height: number };
// What a source decodes to, when it does; a promise holds the answer back.
export type FakeImageSource = (src: string) => FakeImageSize | null | undefined | Promise<FakeImageSize | null | undefined>;

// Images "decode" from a table of sources, or a function of the source; any
// other source fails to decode. Answers the sources set, in order, the
// images made, and the source an image was loaded from, still known once it
// has been let go.
export function installFakeImages(sizes: Record<string, FakeImageSize> | FakeImageSource): {
  loaded: string[];
  made: HTMLImageElement[];
  sourceOf: (image: unknown) => string | undefined;
} {
  const sizeOf: FakeImageSource = typeof sizes === 'function' ? sizes : (src) => sizes[src];
  const loaded: string[] = [];
  const made: HTMLImageElement[] = [];
  const firstSource = new WeakMap<object, string>();
  // A real element, so that a page can put it in the document.
  function FakeImage() {
    const image = document.createElement('img');
    made.push(image);
    let source = '';
    let size: FakeImageSize | null = null;
    Object.defineProperties(image, {
      naturalWidth: { get: () => size?.width ?? 0 },
      naturalHeight: { get: () => size?.height ?? 0 },
      src: {
        get: () => source,
        set: (value: string) => {
          source = value;
          size = null;
          if (value === '') return;
          loaded.push(value);
          if (!firstSource.has(image)) firstSource.set(image, value);
          void Promise.resolve(sizeOf(value)).then((answer) => {
            // A source changed meanwhile is no longer this image's.
            if (source !== value) return;
            size = answer ?? null;
            image.dispatchEvent(new Event(size ? 'load' : 'error'));
          });
        },
      },
      decode: { value: () => (size ? Promise.resolve() : Promise.reject(new Error('EncodingError'))) },
    });
    return image;
  }
  vi.stubGlobal('Image', FakeImage);
  return { loaded, made, sourceOf: (image) => (image instanceof HTMLImageElement ? firstSource.get(image) : undefined) };
}

export function setInnerSize(width: number, height: number) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: width });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: height });
}

// jsdom has no ImageData: a stand-in that keeps what it is made with.
class FakeImageData {
  readonly data: Uint8ClampedArray<ArrayBuffer>;
  readonly width: number;
  readonly height: number;
  constructor(dataOrWidth: Uint8ClampedArray<ArrayBuffer> | number, width: number, height?: number) {
    if (typeof dataOrWidth === 'number') {
      this.data = new Uint8ClampedArray(dataOrWidth * width * 4);
      this.width = dataOrWidth;
      this.height = width;
    } else {
      this.data = dataOrWidth;
      this.width = width;
      this.height = height ?? dataOrWidth.length / 4 / width;
    }
  }
}

export interface FakeFrozenScreen {
  // The array each call was handed to reuse (undefined: none).
  handed: (Uint8ClampedArray | undefined)[];
  // The arrays answered, in order.
  answered: Uint8ClampedArray[];
  // What the window shows from now on: a picture of this size and filling, or none.
  show: (picture: { width: number; height: number; fill?: number } | null) => void;
}

// The native side's reader of the window's frozen screen, as its module in
// the web process gives it: pixels of the page's own, in the array handed in
// when that has their length.
export function installFakeFrozenScreen(picture: { width: number; height: number; fill?: number } | null): FakeFrozenScreen {
  vi.stubGlobal('ImageData', FakeImageData);
  let shown = picture;
  const handed: (Uint8ClampedArray | undefined)[] = [];
  const answered: Uint8ClampedArray[] = [];
  vi.stubGlobal('__VELLUMIN_FROZEN_SCREEN__', (into?: Uint8ClampedArray<ArrayBuffer>) => {
    handed.push(into);
    if (!shown) return null;
    const length = shown.width * shown.height * 4;
    const pixels = into instanceof Uint8ClampedArray && into.length === length ? into : new Uint8ClampedArray(length);
    pixels.fill(shown.fill ?? 0);
    answered.push(pixels);
    return { width: shown.width, height: shown.height, pixels };
  });
  return { handed, answered, show: (next) => void (shown = next) };
}
