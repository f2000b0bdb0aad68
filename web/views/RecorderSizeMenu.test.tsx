import { describe, expect, it } from 'vitest';
import type { MonitorInfo, WindowInfo } from '../bridge/commands';
import { sizeMenuEntries } from './RecorderSizeMenu';

const monitor = (name: string, width: number, height: number, is_primary = false): MonitorInfo => ({
  name,
  x: 0,
  y: 0,
  width,
  height,
  is_primary,
});
const win = (id: number, app_name: string, title: string): WindowInfo => ({
  id,
  title,
  app_name,
  x: 0,
  y: 0,
  width: 300,
  height: 200,
});

const fixed = ['Select area', 'Fullscreen (this screen)', 'Video 16:9 — 1280×720', 'Video 4:3 — 960×720'];
const texts = (monitors: MonitorInfo[], windows: WindowInfo[]) => sizeMenuEntries(monitors, windows).map((e) => e.text);

describe('sizeMenuEntries', () => {
  it.each([
    ['nothing listed', [], [], fixed],
    ['one monitor shows no Monitors section', [monitor('HDMI-1', 1920, 1080, true)], [], fixed],
    [
      'two monitors: names, sizes, the unnamed one by position, the primary starred',
      [monitor('DP-1', 2560, 1440), monitor('', 1920, 1080, true)],
      [],
      [...fixed, 'Monitors', 'DP-1 (2560×1440)', 'Monitor 2 (1920×1080) ★'],
    ],
    [
      'windows by application name, else by title',
      [],
      [win(1, 'Firefox', 'Docs — Firefox'), win(2, '', 'Terminal')],
      [...fixed, 'Applications', 'Firefox', 'Terminal'],
    ],
  ])('%s', (_name, monitors, windows, want) => expect(texts(monitors, windows)).toEqual(want));

  it('lists the first 12 windows only, front to back', () => {
    const windows = Array.from({ length: 13 }, (_, i) => win(i, `App ${i}`, `Title ${i}`));
    const entries = sizeMenuEntries([], windows).filter((e) => e.kind === 'window');
    expect(entries.map((e) => e.text)).toEqual(windows.slice(0, 12).map((w) => w.app_name));
  });

  it('cuts long names to 36 UTF-16 code units and keeps the whole title as tooltip', () => {
    const title = 'A very long document title that goes on and on — Editor';
    const [entry] = sizeMenuEntries([], [win(7, '', title)]).filter((e) => e.kind === 'window');
    expect(entry).toMatchObject({ text: title.slice(0, 36), title });
    expect(entry.text).toHaveLength(36);
  });

  it('carries the preset sizes and the chosen monitor and window', () => {
    const m = [monitor('A', 1, 1), monitor('B', 2, 2)];
    const w = [win(3, 'X', 'x')];
    const entries = sizeMenuEntries(m, w);
    expect(entries.filter((e) => e.kind === 'preset').map((e) => [e.width, e.height])).toEqual([
      [1280, 720],
      [960, 720],
    ]);
    expect(entries.flatMap((e) => (e.kind === 'monitor' ? [e.monitor] : []))).toEqual(m);
    expect(entries.flatMap((e) => (e.kind === 'window' ? [e.window] : []))).toEqual(w);
  });
});
