import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeNative } from '../testing/fakeNative';
import { listenRecordingKeys, saveFileStamp, saveImageAs, saveVideoAs, showMainWindow } from './routines';

const moment = new Date('2024-05-01T12:34:56.789Z');

describe('saveFileStamp', () => {
  const tz = process.env.TZ;
  afterEach(() => {
    process.env.TZ = tz;
  });

  // UTC+14 moves the local date to the next day, UTC-10 moves the hour.
  it.each([
    ['UTC', 0],
    ['Pacific/Kiritimati', -840],
    ['Pacific/Honolulu', 600],
  ])('is the UTC time whatever the zone: %s', (zone, offset) => {
    process.env.TZ = zone;
    expect(moment.getTimezoneOffset()).toBe(offset);
    expect(saveFileStamp(moment)).toBe('2024-05-01123456');
  });

  it('takes the current time by default', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('1999-12-31T23:59:59.999Z'));
    expect(saveFileStamp()).toBe('1999-12-31235959');
  });
});

describe('save flows', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(moment);
  });

  it('saveImageAs offers a PNG name and writes to the chosen path', async () => {
    const native = installFakeNative({
      routes: { 'plugin:dialog|save': '/home/u/shot.png', save_png: '/home/u/shot.png' },
    });
    await expect(saveImageAs('data:image/png;base64,AA==')).resolves.toBe('/home/u/shot.png');
    expect(native.sent.map((s) => [s.cmd, s.args])).toStrictEqual([
      [
        'plugin:dialog|save',
        { options: { defaultPath: 'Vellumin_2024-05-01123456.png', filters: [{ name: 'PNG Image', extensions: ['png'] }] } },
      ],
      ['save_png', { path: '/home/u/shot.png', dataUrl: 'data:image/png;base64,AA==' }],
    ]);
  });

  it('saveVideoAs offers an MP4 name, moves the recording and answers the chosen path', async () => {
    const native = installFakeNative({ routes: { 'plugin:dialog|save': '/home/u/clip.mp4' } });
    await expect(saveVideoAs('/tmp/vellumin-recording.mp4')).resolves.toBe('/home/u/clip.mp4');
    expect(native.sent.map((s) => [s.cmd, s.args])).toStrictEqual([
      [
        'plugin:dialog|save',
        { options: { defaultPath: 'Vellumin_2024-05-01123456.mp4', filters: [{ name: 'MP4 Video', extensions: ['mp4'] }] } },
      ],
      ['save_recording', { temp: '/tmp/vellumin-recording.mp4', dest: '/home/u/clip.mp4' }],
    ]);
  });

  it.each([
    ['saveImageAs', () => saveImageAs('data:image/png;base64,AA==')],
    ['saveVideoAs', () => saveVideoAs('/tmp/vellumin-recording.mp4')],
  ])('%s: a cancelled dialog saves nothing', async (_name, save) => {
    const native = installFakeNative({ routes: { 'plugin:dialog|save': null } });
    await expect(save()).resolves.toBeNull();
    expect(native.commands()).toEqual(['plugin:dialog|save']);
  });

  it.each([
    ['saveImageAs', 'save_png', () => saveImageAs('data:,')],
    ['saveVideoAs', 'save_recording', () => saveVideoAs('/tmp/r.mp4')],
  ])('%s: a failed write rejects with its text', async (_name, command, save) => {
    const native = installFakeNative({ routes: { 'plugin:dialog|save': '/ro/x' } });
    native.fail(command, 'Permission denied (os error 13)');
    await expect(save()).rejects.toBe('Permission denied (os error 13)');
  });
});

describe('showMainWindow', () => {
  it('shows the main window, then focuses it', async () => {
    const native = installFakeNative({ label: 'recorder', routes: { 'plugin:window|get_all_windows': ['main', 'recorder'] } });
    await showMainWindow();
    expect(native.sent.map((s) => [s.cmd, s.args])).toStrictEqual([
      ['plugin:window|get_all_windows', {}],
      ['plugin:window|show', { label: 'main' }],
      ['plugin:window|set_focus', { label: 'main' }],
    ]);
  });

  it('does nothing once the main window is closed', async () => {
    const native = installFakeNative({ label: 'recorder', routes: { 'plugin:window|get_all_windows': ['recorder'] } });
    await expect(showMainWindow()).resolves.toBeUndefined();
    expect(native.commands()).toEqual(['plugin:window|get_all_windows']);
  });
});

describe('listenRecordingKeys', () => {
  it('maps each key event to its action and ends all three subscriptions at once', async () => {
    const native = installFakeNative({ label: 'recorder' });
    const handler = vi.fn();
    const remove = await listenRecordingKeys(handler);
    expect(native.sent.map((s) => s.args.event)).toEqual(['rec:pause', 'rec:stop', 'rec:discard']);

    native.emit('rec:stop');
    native.emit('rec:pause');
    native.emit('rec:discard');
    expect(handler.mock.calls).toEqual([['stop'], ['pause'], ['discard']]);

    remove();
    native.emit('rec:stop');
    native.emit('rec:pause');
    native.emit('rec:discard');
    expect(handler).toHaveBeenCalledTimes(3);
    expect(native.commands().filter((c) => c === 'plugin:event|unlisten')).toHaveLength(3);
  });

  it('resolves only when all three subscriptions are in place', async () => {
    const native = installFakeNative({ label: 'recorder' });
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    native.route('plugin:event|listen', async (args: Record<string, unknown>) => {
      if (args.event === 'rec:discard') await held;
      return null;
    });
    let resolved = false;
    const pending = listenRecordingKeys(() => {}).then(() => (resolved = true));
    await new Promise((r) => setTimeout(r, 0));
    expect(resolved).toBe(false);
    release();
    await pending;
    expect(resolved).toBe(true);
  });

  it('a refused subscription rejects and leaves none of the three behind', async () => {
    const native = installFakeNative({ label: 'recorder' });
    native.route('plugin:event|listen', (args: Record<string, unknown>) => {
      if (args.event === 'rec:stop') throw 'refused';
      return null;
    });
    await expect(listenRecordingKeys(() => {})).rejects.toBe('refused');
    expect(['rec:pause', 'rec:stop', 'rec:discard'].map(native.handlerCount)).toEqual([0, 0, 0]);
  });
});
