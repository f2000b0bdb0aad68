import { describe, expect, it } from 'vitest';
import { installFakeNative } from '../testing/fakeNative';
import { AutostartRegistration } from './autostart';
import * as cmd from './commands';
import { FileSaveDialog } from './dialog';
import { SettingsStore } from './store';
import { WindowManager } from './window';

const monitor: cmd.MonitorInfo = { name: 'DP-1', x: -1920, y: 0, width: 1920, height: 1080, is_primary: false };

// [wrapper, call, command name, exact argument object]
const ownCommands: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['captureFullscreen', () => cmd.captureFullscreen(), 'capture_fullscreen', {}],
  ['copyImage', () => cmd.copyImage('data:image/png;base64,AA=='), 'copy_image', { dataUrl: 'data:image/png;base64,AA==' }],
  ['cancelCapture', () => cmd.cancelCapture(), 'cancel_capture', {}],
  ['overlayReady', () => cmd.overlayReady(), 'overlay_ready', {}],
  ['startCapture', () => cmd.startCapture('scroll'), 'start_capture', { mode: 'scroll' }],
  ['savePng', () => cmd.savePng('/tmp/a.png', 'data:,'), 'save_png', { path: '/tmp/a.png', dataUrl: 'data:,' }],
  ['saveBase64', () => cmd.saveBase64('/tmp/a.png', 'AA=='), 'save_base64', { path: '/tmp/a.png', b64: 'AA==' }],
  [
    'setShortcuts',
    () => cmd.setShortcuts([['region', 'CmdOrCtrl+Shift+S'], ['timed', '']]),
    'set_shortcuts',
    { bindings: [['region', 'CmdOrCtrl+Shift+S'], ['timed', '']] },
  ],
  ['listMonitors', () => cmd.listMonitors(), 'list_monitors', {}],
  ['listWindows', () => cmd.listWindows(), 'list_windows', {}],
  ['showRecorder', () => cmd.showRecorder(), 'show_recorder', {}],
  ['moveRecorder sends the rectangle only', () => cmd.moveRecorder(monitor), 'move_recorder', { x: -1920, y: 0, width: 1920, height: 1080 }],
  [
    'armRecordingKeys',
    () => cmd.armRecordingKeys({ pause: 'F9', stop: 'Escape', discard: '' }),
    'arm_recording_keys',
    { pause: 'F9', stop: 'Escape', discard: '' },
  ],
  ['disarmRecordingKeys', () => cmd.disarmRecordingKeys(), 'disarm_recording_keys', {}],
  [
    'startVideoRecording with a device',
    () => cmd.startVideoRecording({ nx: 0.1, ny: 0.2, nw: 0.5, nh: 0.25, fps: 30, audioDevice: 'Mic' }),
    'start_video_recording',
    { nx: 0.1, ny: 0.2, nw: 0.5, nh: 0.25, fps: 30, audioDevice: 'Mic' },
  ],
  [
    'startVideoRecording without a device',
    () => cmd.startVideoRecording({ nx: 0, ny: 0, nw: 1, nh: 1, fps: 30, audioDevice: undefined }),
    'start_video_recording',
    { nx: 0, ny: 0, nw: 1, nh: 1, fps: 30 },
  ],
  ['stopVideoRecording', () => cmd.stopVideoRecording(), 'stop_video_recording', {}],
  ['setWindowShape', () => cmd.setWindowShape([[0, 0, 10, 5.5]]), 'set_window_shape', { rects: [[0, 0, 10, 5.5]] }],
  ['revealWindow', () => cmd.revealWindow(), 'reveal_window', {}],
  ['setWindowShape back to the whole window', () => cmd.setWindowShape(null), 'set_window_shape', { rects: null }],
  ['discardVideoRecording', () => cmd.discardVideoRecording(), 'discard_video_recording', {}],
  ['saveRecording', () => cmd.saveRecording('/tmp/r.mp4', '/home/u/v.mp4'), 'save_recording', { temp: '/tmp/r.mp4', dest: '/home/u/v.mp4' }],
  ['listAudioDevices', () => cmd.listAudioDevices(), 'list_audio_devices', {}],
];

const platformOperations: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['window show', () => WindowManager.current().show(), 'plugin:window|show', { label: 'recorder' }],
  ['window hide', () => WindowManager.current().hide(), 'plugin:window|hide', { label: 'recorder' }],
  ['window set_focus', () => WindowManager.current().setFocus(), 'plugin:window|set_focus', { label: 'recorder' }],
  [
    'window set_ignore_cursor_events',
    () => WindowManager.current().setIgnoreCursorEvents(true),
    'plugin:window|set_ignore_cursor_events',
    { label: 'recorder', value: true },
  ],
  ['window get_all_windows', () => WindowManager.getByLabel('main'), 'plugin:window|get_all_windows', {}],
  ['autostart is_enabled', () => AutostartRegistration.isEnabled(), 'plugin:autostart|is_enabled', {}],
  ['autostart enable', () => AutostartRegistration.enable(), 'plugin:autostart|enable', {}],
  ['autostart disable', () => AutostartRegistration.disable(), 'plugin:autostart|disable', {}],
  [
    'dialog save',
    () => FileSaveDialog.save({ defaultPath: 'a.png', filters: [{ name: 'PNG Image', extensions: ['png'] }] }),
    'plugin:dialog|save',
    { options: { defaultPath: 'a.png', filters: [{ name: 'PNG Image', extensions: ['png'] }] } },
  ],
  ['store load', () => SettingsStore.load('settings.json'), 'plugin:store|load', { path: 'settings.json' }],
];

describe('command wrappers', () => {
  it.each(ownCommands)('%s', async (_name, call, name, args) => {
    const native = installFakeNative();
    await call();
    expect(native.sent).toHaveLength(1);
    expect(native.sent[0].cmd).toBe(name);
    expect(native.sent[0].args).toStrictEqual(args);
  });

  it('hand back the answer and let a rejection through', async () => {
    const native = installFakeNative();
    native.route('list_audio_devices', ['Mic A', 'Mic B']);
    await expect(cmd.listAudioDevices()).resolves.toEqual(['Mic A', 'Mic B']);
    native.fail('stop_video_recording', 'not recording');
    await expect(cmd.stopVideoRecording()).rejects.toBe('not recording');
  });
});

describe('platform operations', () => {
  it.each(platformOperations)('%s', async (_name, call, name, args) => {
    const native = installFakeNative({ label: 'recorder' });
    await call();
    expect(native.sent.map((s) => [s.cmd, s.args])).toStrictEqual([[name, args]]);
  });

  it('find a window by label, or none when it does not exist', async () => {
    const native = installFakeNative({ routes: { 'plugin:window|get_all_windows': ['main', 'overlay', 'recorder'] } });
    expect((await WindowManager.getByLabel('overlay'))?.label).toBe('overlay');
    expect(await WindowManager.getByLabel('settings')).toBeNull();

    const overlay = await WindowManager.getByLabel('overlay');
    await overlay!.show();
    expect(native.sent.at(-1)).toMatchObject({ cmd: 'plugin:window|show', args: { label: 'overlay' } });
  });

  it('keep the store id for every later operation', async () => {
    const native = installFakeNative({
      routes: {
        'plugin:store|load': 'settings.json',
        'plugin:store|get': (args: Record<string, unknown>) =>
          ({ hotkeys: [{ region: 'F1' }, true], format: [null, true] } as Record<string, unknown>)[args.key as string] ?? [null, false],
      },
    });
    const store = await SettingsStore.load('settings.json');
    await expect(store.get('hotkeys')).resolves.toEqual({ region: 'F1' });
    await expect(store.get('format')).resolves.toBeNull();
    await expect(store.get('missing')).resolves.toBeUndefined();
    await store.set('format', 'png');
    await store.save();
    expect(native.sent.slice(1).map((s) => [s.cmd, s.args])).toStrictEqual([
      ['plugin:store|get', { rid: 'settings.json', key: 'hotkeys' }],
      ['plugin:store|get', { rid: 'settings.json', key: 'format' }],
      ['plugin:store|get', { rid: 'settings.json', key: 'missing' }],
      ['plugin:store|set', { rid: 'settings.json', key: 'format', value: 'png' }],
      ['plugin:store|save', { rid: 'settings.json' }],
    ]);
  });
});
