import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeFrozenScreen } from '../testing/testCanvas';

// A fresh module each time: it keeps the memory of the last picture.
const load = async () => {
  vi.resetModules();
  return import('./frozenScreen');
};

beforeEach(() => vi.unstubAllGlobals());
afterEach(() => vi.unstubAllGlobals());

describe('readFrozenScreen', () => {
  it('answers the pixels as an image, and hands the same memory back for the next one of its size', async () => {
    const { readFrozenScreen } = await load();
    const frozen = installFakeFrozenScreen({ width: 4, height: 2, fill: 7 });
    const first = readFrozenScreen();
    expect([first?.width, first?.height, first?.data.length, first?.data[0]]).toEqual([4, 2, 32, 7]);
    frozen.show({ width: 4, height: 2, fill: 9 });
    const second = readFrozenScreen();
    expect(frozen.handed).toEqual([undefined, first!.data]);
    expect(second?.data).toBe(first!.data);
    expect(second?.data[0]).toBe(9);
    // Another size gets memory of its own.
    frozen.show({ width: 2, height: 2 });
    expect(readFrozenScreen()?.data.length).toBe(16);
  });

  it('memory made ready for a size is handed over at the first read', async () => {
    const { prepareFrozenScreen, readFrozenScreen } = await load();
    const frozen = installFakeFrozenScreen({ width: 4, height: 2 });
    prepareFrozenScreen(4, 2);
    const read = readFrozenScreen();
    expect(frozen.handed[0]?.length).toBe(32);
    expect(read?.data).toBe(frozen.handed[0]);
  });

  it.each([
    ['no reader in the page', () => {}],
    ['the window shows none', () => installFakeFrozenScreen(null)],
    ['the reader throws', () => vi.stubGlobal('__VELLUMIN_FROZEN_SCREEN__', () => { throw new Error('gone'); })],
    ['pixels of another length', () => vi.stubGlobal('__VELLUMIN_FROZEN_SCREEN__', () => ({ width: 4, height: 2, pixels: new Uint8ClampedArray(8) }))],
    ['no size', () => vi.stubGlobal('__VELLUMIN_FROZEN_SCREEN__', () => ({ width: 0, height: 0, pixels: new Uint8ClampedArray(0) }))],
    ['not a pixel array', () => vi.stubGlobal('__VELLUMIN_FROZEN_SCREEN__', () => ({ width: 1, height: 1, pixels: [1, 2, 3, 4] }))],
  ])('%s: none', async (_name, install) => {
    const { readFrozenScreen } = await load();
    install();
    expect(readFrozenScreen()).toBeNull();
  });

  it('without a reader, nothing is made ready', async () => {
    const { prepareFrozenScreen } = await load();
    const made = vi.fn();
    vi.stubGlobal('ImageData', made);
    prepareFrozenScreen(4, 2);
    expect(made).not.toHaveBeenCalled();
  });
});
