import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MonitorInfo, WindowInfo } from '../bridge/commands';
import { installFakeNative, type FakeNative, type Route } from '../testing/fakeNative';
import { contextOf, installFakeCanvas, installFakeFrozenScreen, type FakeFrozenScreen } from '../testing/testCanvas';
import { defaultFrame, framedShape, recordingShape, type BarBox, type RecordFrame } from './RecorderGeometry';
import { RecorderPage } from './RecorderPage';

const tempPath = '/tmp/vellumin-1000/vellumin-recording.mp4';
const devices = ['Built-in Audio', 'USB Mic'];
const monitors: MonitorInfo[] = [
  { name: 'DP-1', x: 0, y: 0, width: 1000, height: 600, is_primary: true },
  { name: 'HDMI-1', x: 1000, y: 0, width: 1280, height: 1024, is_primary: false },
];
const windows: WindowInfo[] = [{ id: 9, title: 'notes.txt — Editor', app_name: 'Editor', x: 200, y: 100, width: 300, height: 40 }];

function setViewport(W: number, H: number, dpr = 1) {
  Object.defineProperty(window, 'innerWidth', { configurable: true, value: W });
  Object.defineProperty(window, 'innerHeight', { configurable: true, value: H });
  Object.defineProperty(window, 'devicePixelRatio', { configurable: true, value: dpr });
}

// Fake timers throughout; advancing also lets every pending answer arrive.
const advance = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

function renderPage(routes: Record<string, Route> = {}, stored?: unknown) {
  const native = installFakeNative({
    label: 'recorder',
    routes: {
      'plugin:store|load': 'settings.json',
      'plugin:store|get': ({ key }: Record<string, unknown>) =>
        key === 'recorder' && stored !== undefined ? [stored, true] : [null, false],
      'plugin:window|get_all_windows': ['main', 'overlay', 'settings', 'recorder'],
      'plugin:dialog|save': '/home/u/clip.mp4',
      list_monitors: monitors,
      list_windows: windows,
      list_audio_devices: devices,
      stop_video_recording: tempPath,
      ...routes,
    },
  });
  const view = render(<RecorderPage />);
  return { native, view, root: view.container.querySelector('.rec-root')! };
}

// What of the window is on screen, how it is painted, and the shortcuts a key
// field suspends: checked on their own.
const lookCommands = new Set(['set_window_shape', 'suspend_shortcuts', 'resume_shortcuts']);

// Commands sent since a mark, as [name, args], without those.
function since(native: FakeNative) {
  const mark = native.sent.length;
  return () => native.sent.slice(mark).filter((s) => !lookCommands.has(s.cmd)).map((s) => [s.cmd, s.args]);
}
const names = (list: unknown[][]) => list.map(([cmd]) => cmd);

const $ = (root: Element, sel: string) => root.querySelector(sel);
const frameStyle = (root: Element) => {
  const s = (root.querySelector('.rec-frame') as HTMLElement).style;
  return [s.left, s.top, s.width, s.height].map((v) => parseFloat(v));
};
const badge = (root: Element) => $(root, '.rec-size-badge')?.textContent;

async function mount(routes: Record<string, Route> = {}, stored?: unknown) {
  const page = renderPage(routes, stored);
  await advance();
  return page;
}

async function startRecording() {
  fireEvent.click(screen.getByTitle('Start Recording'));
  await advance(3000);
}

// The keys are armed at the start button's press, the window made
// click-through once the encoder runs.
const armKeys = ['arm_recording_keys', { pause: '', stop: 'Escape', discard: 'F10' }];
const clickThrough = ['plugin:window|set_ignore_cursor_events', { label: 'recorder', value: true }];
const disarmed = [
  ['disarm_recording_keys', {}],
  ['plugin:window|set_ignore_cursor_events', { label: 'recorder', value: false }],
];
const mainForward = [
  ['plugin:window|get_all_windows', {}],
  ['plugin:window|show', { label: 'main' }],
  ['plugin:window|set_focus', { label: 'main' }],
];

// The window's frozen screen as the native side gives it to the page; what
// it shows is set per test.
let frozen: FakeFrozenScreen;

beforeEach(() => {
  setViewport(1000, 600);
  vi.useFakeTimers();
  installFakeCanvas();
  frozen = installFakeFrozenScreen({ width: 1000, height: 600 });
});
afterEach(() => vi.unstubAllGlobals());

describe('start of the page', () => {
  it('loads the settings, subscribes, and lists monitors, windows and devices in turn', async () => {
    const { native } = await mount();
    expect(native.sent.map((s) => [s.cmd, s.args])).toEqual(
      expect.arrayContaining([
        ['plugin:store|get', { rid: 'settings.json', key: 'recorder' }],
        ['plugin:event|listen', { event: 'recorder:show' }],
        ['plugin:event|listen', { event: 'rec:stop' }],
      ]),
    );
    expect(native.commands().filter((c) => c.startsWith('list_'))).toEqual(['list_monitors', 'list_windows', 'list_audio_devices']);
    expect(['recorder:show', 'rec:pause', 'rec:stop', 'rec:discard'].map(native.handlerCount)).toEqual([1, 1, 1, 1]);
  });

  it('asks for the next list when one fails', async () => {
    const { native } = await mount({ list_monitors: () => Promise.reject('no display') });
    expect(native.commands().filter((c) => c.startsWith('list_'))).toEqual(['list_monitors', 'list_windows', 'list_audio_devices']);
  });

  it('ends its subscriptions when unmounted, also those still being made', async () => {
    const { native, view } = await mount();
    view.unmount();
    expect(['recorder:show', 'rec:stop'].map(native.handlerCount)).toEqual([0, 0]);

    const pending: (() => void)[] = [];
    const late = renderPage({ 'plugin:event|listen': () => new Promise<null>((r) => pending.push(() => r(null))) });
    await advance();
    late.view.unmount();
    pending.forEach((subscribed) => subscribed());
    await advance();
    expect(['recorder:show', 'rec:pause', 'rec:stop', 'rec:discard'].map(late.native.handlerCount)).toEqual([0, 0, 0, 0]);
  });

  it('shows the default frame and the control bar', async () => {
    const { root } = await mount();
    expect(frameStyle(root)).toEqual([100, 60, 800, 480]);
    expect(badge(root)).toBe('800 × 480');
    expect(root.querySelectorAll('.rec-dim')).toHaveLength(4);
    const frame = $(root, '.rec-frame')!;
    expect([...frame.children].map((c) => c.className)).toEqual([
      'rec-move',
      ...['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'].map((h) => `rec-h rec-h-${h}`),
      'rec-size-badge',
    ]);
    expect([...$(root, '.rec-ctrl')!.children].map((c) => [c.className, c.textContent, c.getAttribute('title')])).toEqual([
      ['rec-btn-rec', '●', 'Start Recording'],
      ['rec-label', 'Start Recording', null],
      ['rec-icon on', '🎤', 'Microphone'],
      ['rec-meter', '', null],
      ['rec-size', '800 × 480 ▾', null],
      ['rec-icon', '⚙', 'Settings'],
      ['rec-cancel', 'Cancel', null],
    ]);
  });

  it('takes the microphone switch from the stored settings', async () => {
    const { root } = await mount({}, { micEnabled: false });
    expect($(root, '[title="Microphone"]')!.className).toBe('rec-icon');
    expect($(root, '[title="Microphone"]')!.textContent).toBe('🔇');
  });
});

describe('starting a recording', () => {
  it('counts 3, 2, 1, 0 and starts the encoder 3000 ms after the press', async () => {
    const { native, root } = await mount();
    fireEvent.click(screen.getByTitle('Start Recording'));
    const seen = [$(root, '.rec-count-num')!.textContent];
    for (let i = 0; i < 2; i++) {
      await advance(1000);
      seen.push($(root, '.rec-count-num')!.textContent);
    }
    expect($(root, '.rec-count-hint')!.innerHTML).toBe('Press <b>Escape</b> when done recording');
    expect($(root, '.rec-ctrl')).toBeNull();
    expect($(root, '.rec-move')).toBeNull();
    await advance(999);
    expect(native.commands()).not.toContain('start_video_recording');
    let answer!: () => void;
    native.route('start_video_recording', () => new Promise<null>((r) => (answer = () => r(null))));
    await advance(1);
    seen.push($(root, '.rec-count-num')!.textContent);
    expect(seen).toEqual(['3', '2', '1', '0']);
    answer();
    await advance();
    expect($(root, '.rec-count')).toBeNull();
  });

  it.each([
    ['the first device when none is chosen', {}, devices, false, 'Built-in Audio'],
    ['the chosen device', { micDeviceId: 'USB Mic' }, devices, false, 'USB Mic'],
    ['no key when no device is known', {}, [], false, undefined],
    ['no key with the microphone off', { micDeviceId: 'USB Mic' }, devices, true, undefined],
    ['no key when the stored setting is off', { micEnabled: false }, devices, false, undefined],
  ])('arms the keys, then sends the frame as fractions and %s', async (_name, stored, listed, toggleOff, audioDevice) => {
    const { native } = await mount({ list_audio_devices: listed }, stored);
    if (toggleOff) fireEvent.click(screen.getByTitle('Microphone'));
    const sent = since(native);
    await startRecording();
    const request = { nx: 0.1, ny: 0.1, nw: 0.8, nh: 0.8, fps: 30, ...(audioDevice ? { audioDevice } : {}) };
    expect(sent()).toStrictEqual([armKeys, ['start_video_recording', request], clickThrough]);
  });

  it('arms the stored stop and discard keys at the press, and never a pause key', async () => {
    const { native } = await mount({}, { shortcuts: { pauseResume: 'F5', stop: 'F8', discard: 'F7' } });
    fireEvent.click(screen.getByTitle('Start Recording'));
    expect(native.sent.at(-1)).toMatchObject({ cmd: 'arm_recording_keys', args: { pause: '', stop: 'F8', discard: 'F7' } });
  });

  it('shortens a frame that leaves the bar no room, so the bar is neither hidden nor recorded', async () => {
    const { native, root } = await mount();
    openMenu();
    choose('Fullscreen (this screen)');
    await startRecording();
    // 600 - 12 - 44 - 1: the bar fits below what is recorded.
    expect(native.sent.find((s) => s.cmd === 'start_video_recording')!.args).toMatchObject({ nx: 0, ny: 0, nw: 1, nh: 543 / 600 });
    expect(frameStyle(root)).toEqual([0, 0, 1000, 543]);
    expect((root.querySelector('.rec-ctrl.recording') as HTMLElement).style.top).toBe('555px');
  });

  it('shows the recording bar below the frame with the time and keys, and no dimming', async () => {
    const { root } = await mount();
    await startRecording();
    expect(root.querySelectorAll('.rec-dim')).toHaveLength(0);
    expect($(root, '.rec-frame')!.className).toBe('rec-frame recording');
    expect($(root, '.rec-frame')!.children).toHaveLength(0);
    const bar = $(root, '.rec-ctrl.recording') as HTMLElement;
    // Frame bottom 540 + 12 + 44 = 596 < 600.
    expect([bar.style.left, bar.style.top]).toEqual(['100px', '552px']);
    expect([...bar.children].map((c) => [c.className, c.textContent])).toEqual([
      ['rec-recdot', ''],
      ['rec-timer', '00:00:00'],
      ['rec-icon on', '🎤'],
      ['rec-hint', 'Escape finish · F10 discard'],
    ]);
    await advance(62_000);
    expect($(root, '.rec-timer')!.textContent).toBe('00:01:02');
  });

  it('uses the microphone, settings and devices as they were at the press', async () => {
    const { native } = await mount();
    fireEvent.click(screen.getByTitle('Start Recording'));
    native.route('list_audio_devices', ['Other']);
    native.emit('rec:pause');
    await advance(3000);
    expect(native.sent.find((s) => s.cmd === 'start_video_recording')!.args.audioDevice).toBe('Built-in Audio');
  });
});

describe('stopping and saving', () => {
  it('"rec:stop" disarms, stops the encoder, hides, saves where chosen and brings main forward', async () => {
    const { native, root } = await mount();
    await startRecording();
    const sent = since(native);
    native.emit('rec:stop');
    await advance();
    expect(sent()).toStrictEqual([
      ...disarmed,
      ['stop_video_recording', {}],
      ['plugin:window|hide', { label: 'recorder' }],
      ['plugin:dialog|save', expect.objectContaining({ options: expect.objectContaining({ filters: [{ name: 'MP4 Video', extensions: ['mp4'] }] }) })],
      ['save_recording', { temp: tempPath, dest: '/home/u/clip.mp4' }],
      ...mainForward,
    ]);
    expect($(root, '.rec-ctrl:not(.recording)')).not.toBeNull();
    expect(badge(root)).toBe('800 × 480');
  });

  it('shows "Saving…" while the encoder finishes', async () => {
    let finish!: () => void;
    const { native, root } = await mount({
      stop_video_recording: () => new Promise<string>((r) => (finish = () => r(tempPath))),
    });
    await startRecording();
    native.emit('rec:stop');
    await advance();
    expect($(root, '.rec-saving')!.textContent).toBe('Saving…');
    expect($(root, '.rec-ctrl')).toBeNull();
    finish();
    await advance();
    expect($(root, '.rec-saving')).toBeNull();
  });

  it('says how far a long copy into the chosen file is, and only while it lasts', async () => {
    let copied!: () => void;
    const { native, root } = await mount({
      save_recording: () => new Promise<null>((r) => (copied = () => r(null))),
    });
    await startRecording();
    const sent = since(native);
    native.emit('rec:stop');
    await advance(100);
    // A moment's copy shows nothing: the window stays hidden.
    expect(names(sent())).not.toContain('plugin:window|show');
    await advance(400);
    expect(sent()).toContainEqual(['plugin:window|show', { label: 'recorder' }]);
    expect($(root, '.rec-saving')!.textContent).toBe('Saving… 0 %');
    native.emit('rec:save-progress', { copied: 3 << 20, total: 8 << 20 });
    await advance();
    expect($(root, '.rec-saving')!.textContent).toBe('Saving… 37 %');
    const after = since(native);
    copied();
    await advance();
    expect($(root, '.rec-saving')).toBeNull();
    expect(names(after())).toEqual(['plugin:window|hide', ...names(mainForward)]);
  });

  it('a cancelled save dialog keeps the recording and offers it again', async () => {
    const { native, root } = await mount({ 'plugin:dialog|save': null });
    await startRecording();
    const sent = since(native);
    native.emit('rec:stop');
    await advance();
    expect(names(sent()).slice(4)).toEqual(['plugin:dialog|save', 'plugin:window|show']);
    expect(native.commands()).not.toContain('save_recording');
    expect(native.commands()).not.toContain('discard_video_recording');
    expect($(root, '.rec-kept')).not.toBeNull();
    expect($(root, '.rec-ctrl:not(.recording)')).not.toBeNull();
  });

  it('acts once on a repeated stop, and a discard after a stop does nothing', async () => {
    const { native } = await mount();
    await startRecording();
    const sent = since(native);
    native.emit('rec:stop');
    native.emit('rec:stop');
    native.emit('rec:discard');
    await advance();
    native.emit('rec:stop');
    await advance();
    const cmds = names(sent());
    expect(cmds.filter((c) => c === 'stop_video_recording')).toHaveLength(1);
    expect(cmds).not.toContain('discard_video_recording');
  });

  it.each(['rec:stop', 'rec:discard', 'rec:pause'])('%s outside a recording changes nothing', async (event) => {
    const { native, root } = await mount();
    const sent = since(native);
    native.emit(event);
    await advance();
    expect(sent()).toEqual([]);
    expect($(root, '.rec-ctrl')).not.toBeNull();
  });
});

describe('discarding', () => {
  it('"rec:discard" disarms, discards, hides and brings main forward', async () => {
    const { native, root } = await mount();
    await startRecording();
    const sent = since(native);
    native.emit('rec:discard');
    await advance();
    expect(sent()).toStrictEqual([
      ...disarmed,
      ['discard_video_recording', {}],
      ['plugin:window|hide', { label: 'recorder' }],
      ...mainForward,
    ]);
    expect($(root, '.rec-ctrl:not(.recording)')).not.toBeNull();
  });

  it('turns click-through off even when disarming fails', async () => {
    const { native } = await mount();
    await startRecording();
    native.fail('disarm_recording_keys', 'Unable to parse accelerator');
    const sent = since(native);
    native.emit('rec:discard');
    await advance();
    expect(sent().slice(0, 3)).toStrictEqual([...disarmed, ['discard_video_recording', {}]]);
  });
});

const openMenu = () => fireEvent.click(document.querySelector('.rec-size')!);
const choose = (text: string) => fireEvent.click(screen.getByText(text));

describe('error toasts', () => {
  const toast = (root: Element) => $(root, '.rec-error')?.textContent;

  it('a failed start shows its error and goes back to select with the frame kept', async () => {
    const { native, root } = await mount({ start_video_recording: () => Promise.reject('region too small') });
    openMenu();
    choose('Fullscreen (this screen)');
    await startRecording();
    expect(toast(root)).toBe('Could not start recording: region too small');
    expect(badge(root)).toBe('1000 × 600');
    // The keys armed at the press are given back.
    expect(names(native.sent.map((c) => [c.cmd])).filter((c) => c !== 'set_window_shape').slice(-2)).toEqual(names(disarmed));
    // The next start clears the toast.
    fireEvent.click(screen.getByTitle('Start Recording'));
    expect(toast(root)).toBeUndefined();
  });

  it.each([
    ['arming the keys starts no recording', 'arm_recording_keys', [armKeys, ...disarmed]],
    ['making the window click-through discards the recording', 'plugin:window|set_ignore_cursor_events', [
      armKeys,
      ['start_video_recording', expect.anything()],
      clickThrough,
      ['discard_video_recording', {}],
      ['disarm_recording_keys', {}],
      ['plugin:window|set_ignore_cursor_events', { label: 'recorder', value: false }],
    ]],
  ])('failing at %s', async (_name, cmd, want) => {
    const { native, root } = await mount();
    native.fail(cmd, 'refused');
    const sent = since(native);
    await startRecording();
    expect(sent()).toStrictEqual(want);
    expect(toast(root)).toBe('Could not arm recording controls; recording aborted.');
    expect($(root, '.rec-ctrl:not(.recording)')).not.toBeNull();
    // No longer recording: the keys do nothing.
    const after = since(native);
    native.emit('rec:stop');
    await advance();
    expect(after()).toEqual([]);
  });

  it('a failed stop shows its error and shows the window again', async () => {
    const { native, root } = await mount({ stop_video_recording: () => Promise.reject('no output path') });
    await startRecording();
    const sent = since(native);
    native.emit('rec:stop');
    await advance();
    expect(names(sent()).slice(2)).toEqual(['stop_video_recording', 'plugin:window|show']);
    expect(toast(root)).toBe('Stop failed: no output path');
    expect($(root, '.rec-ctrl:not(.recording)')).not.toBeNull();
  });

  it.each([
    ['the copy', { save_recording: () => Promise.reject('Permission denied (os error 13)') }, 'Permission denied (os error 13)'],
    ['the save dialog', { 'plugin:dialog|save': () => Promise.reject('no portal') }, 'no portal'],
    ['bringing main forward', { 'plugin:window|get_all_windows': () => Promise.reject('gone') }, 'gone'],
  ])('a failure of %s shows "Save failed: " and the window again', async (_name, routes, text) => {
    const { native, root } = await mount(routes);
    await startRecording();
    const sent = since(native);
    native.emit('rec:stop');
    await advance();
    expect(toast(root)).toBe(`Save failed: ${text}`);
    expect(sent().at(-1)).toStrictEqual(['plugin:window|show', { label: 'recorder' }]);
    expect(native.commands()).not.toContain('discard_video_recording');
  });
});

describe('Escape', () => {
  const escape = () => fireEvent.keyDown(window, { key: 'Escape' });

  it.each([
    ['Escape', escape],
    ['the Cancel button', () => fireEvent.click(screen.getByText('Cancel'))],
  ])('%s in select hides the window, brings main forward and resets the frame', async (_name, press) => {
    const { native, root } = await mount();
    openMenu();
    choose('Fullscreen (this screen)');
    const sent = since(native);
    press();
    await advance();
    expect(sent()).toStrictEqual([['plugin:window|hide', { label: 'recorder' }], ...mainForward]);
    expect(badge(root)).toBe('800 × 480');
  });

  it('marks the Escape it acts on handled, so the web view keeps it', async () => {
    await mount();
    openMenu();
    choose('Fullscreen (this screen)');
    fireEvent.click(screen.getByTitle('Start Recording'));
    expect(escape()).toBe(false);
    await advance();
    expect(escape()).toBe(false);
  });

  it('a failed hide ends the cancel there', async () => {
    const { native, root } = await mount({ 'plugin:window|hide': () => Promise.reject('window missing') });
    openMenu();
    choose('Fullscreen (this screen)');
    const sent = since(native);
    escape();
    await advance();
    expect(names(sent())).toEqual(['plugin:window|hide']);
    expect(badge(root)).toBe('1000 × 600');
    expect($(root, '.rec-error')).toBeNull();
  });

  it('in the countdown starts no recording, even with the last tick due, and resets the frame', async () => {
    const { native, root } = await mount();
    openMenu();
    choose('Fullscreen (this screen)');
    fireEvent.click(screen.getByTitle('Start Recording'));
    await advance(2999);
    escape();
    await advance(5000);
    expect(native.commands()).not.toContain('start_video_recording');
    expect(native.commands()).not.toContain('plugin:window|hide');
    expect(badge(root)).toBe('800 × 480');
  });

  it('does nothing while the settings dialog is open', async () => {
    const { native, root } = await mount();
    fireEvent.click(screen.getByTitle('Settings'));
    escape();
    await advance();
    expect(native.commands()).not.toContain('plugin:window|hide');
    expect($(root, '.rec-modal')).not.toBeNull();
  });

  it.each([
    ['Escape, the stop key', 'Escape', 'stop_video_recording'],
    ['F10, the discard key', 'F10', 'discard_video_recording'],
  ])('%s reaching the window while recording acts once, also beside the native key', async (_name, key, cmd) => {
    const { native } = await mount();
    await startRecording();
    const sent = since(native);
    fireEvent.keyDown(window, { key });
    native.emit(key === 'Escape' ? 'rec:stop' : 'rec:discard');
    await advance();
    expect(names(sent()).filter((c) => c === cmd)).toHaveLength(1);
  });

  it.each([
    ['Escape in the window', () => escape()],
    ['the stop key', (native: FakeNative) => native.emit('rec:stop')],
    ['the discard key', (native: FakeNative) => native.emit('rec:discard')],
  ])('%s while the encoder starts at the countdown\'s end cancels: the start is discarded', async (_name, press) => {
    let answer!: () => void;
    const { native, root } = await mount({ start_video_recording: () => new Promise<null>((r) => (answer = () => r(null))) });
    fireEvent.click(screen.getByTitle('Start Recording'));
    await advance(3000);
    expect(native.commands()).toContain('start_video_recording');
    const sent = since(native);
    press(native);
    answer();
    await advance();
    expect(names(sent())).toEqual([...names(disarmed), 'discard_video_recording']);
    expect($(root, '.rec-ctrl:not(.recording)')).not.toBeNull();
    expect($(root, '.rec-ctrl.recording')).toBeNull();
    // The window is back on screen, and a later stop key does nothing.
    const look = looks(native);
    await drawn();
    expect(look()).toEqual([framed()]);
    native.emit('rec:stop');
    await advance();
    expect(native.commands()).not.toContain('stop_video_recording');
  });

  it.each(['rec:stop', 'rec:discard'])('%s in the countdown cancels it and gives the keys back', async (event) => {
    const { native, root } = await mount();
    fireEvent.click(screen.getByTitle('Start Recording'));
    await advance(1500);
    const sent = since(native);
    native.emit(event);
    await advance(5000);
    expect(sent()).toStrictEqual(disarmed);
    expect($(root, '.rec-count')).toBeNull();
    expect($(root, '.rec-ctrl')).not.toBeNull();
  });

  it.each([
    ['the event first', true],
    ['the window\'s key first', false],
  ])('one Escape in the countdown that comes twice, %s, only cancels the countdown', async (_name, eventFirst) => {
    const { native, root } = await mount();
    fireEvent.click(screen.getByTitle('Start Recording'));
    await advance(1500);
    const sent = since(native);
    if (eventFirst) native.emit('rec:stop');
    await advance(100);
    escape();
    await advance(100);
    if (!eventFirst) native.emit('rec:stop');
    await advance(5000);
    expect(names(sent())).not.toContain('plugin:window|hide');
    expect($(root, '.rec-ctrl')).not.toBeNull();
    // A press of its own later gives the recorder up.
    escape();
    await advance();
    expect(names(sent())).toContain('plugin:window|hide');
  });

  it('ignores other keys', async () => {
    const { native } = await mount();
    const sent = since(native);
    fireEvent.keyDown(window, { key: 'q' });
    await advance();
    expect(sent()).toEqual([]);
  });
});

describe('"recorder:close"', () => {
  // The user closed the window while no recording ran: given up as Cancel does.
  it.each([
    ['in select', async () => {}, []],
    // The keys armed with the countdown are given back first.
    ['in the countdown, with its last tick due', async () => {
      fireEvent.click(screen.getByTitle('Start Recording'));
      await advance(2999);
    }, disarmed],
  ])('%s hides the window, brings main forward and starts no recording', async (_name, before, first) => {
    const { native } = await mount();
    await before();
    const sent = since(native);
    native.emit('recorder:close');
    await advance(5000);
    expect(sent()).toStrictEqual([...first, ['plugin:window|hide', { label: 'recorder' }], ...mainForward]);
    expect(native.commands()).not.toContain('start_video_recording');
  });
});

describe('"recorder:show"', () => {
  it('during a recording discards it without a save dialog and turns click-through off', async () => {
    const { native, root } = await mount();
    await startRecording();
    const sent = since(native);
    native.emit('recorder:show');
    await advance();
    const cmds = names(sent());
    expect(cmds).toEqual(expect.arrayContaining(['disarm_recording_keys', 'discard_video_recording', 'list_monitors']));
    expect(sent()).toContainEqual(['plugin:window|set_ignore_cursor_events', { label: 'recorder', value: false }]);
    expect(cmds).not.toContain('plugin:dialog|save');
    expect(cmds).not.toContain('stop_video_recording');
    expect($(root, '.rec-ctrl:not(.recording)')).not.toBeNull();
    // The discarded recording is no longer stopped by its key.
    native.emit('rec:stop');
    await advance();
    expect(names(sent())).not.toContain('stop_video_recording');
  });

  it('during the countdown stops it before any recording starts', async () => {
    const { native, root } = await mount();
    fireEvent.click(screen.getByTitle('Start Recording'));
    await advance(1500);
    native.emit('recorder:show');
    await advance(5000);
    expect(native.commands()).not.toContain('start_video_recording');
    expect($(root, '.rec-ctrl')).not.toBeNull();
  });

  it('refreshes the lists, keeps a list whose refresh fails, and resets the frame and toast', async () => {
    const { native, root } = await mount({ start_video_recording: () => Promise.reject('no monitor') });
    openMenu();
    choose('Video 4:3 — 960×720');
    await startRecording();
    expect($(root, '.rec-error')).not.toBeNull();
    native.fail('list_monitors', 'no display');
    native.route('list_windows', []);
    const sent = since(native);
    native.emit('recorder:show');
    await advance();
    expect(names(sent())).toEqual(['list_monitors', 'list_windows', 'list_audio_devices']);
    expect($(root, '.rec-error')).toBeNull();
    expect(badge(root)).toBe('800 × 480');
    openMenu();
    expect(screen.queryByText('Monitors')).not.toBeNull();
    expect(screen.queryByText('Applications')).toBeNull();
  });
});

describe('a window resized after it was shown', () => {
  it('lays an untouched frame out again for the new size, and keeps a frame the user chose', async () => {
    setViewport(1280, 800);
    const { native, root } = await mount();
    native.emit('recorder:show');
    await advance();
    const before = frameStyle(root);
    setViewport(1920, 1080);
    await act(async () => {
      window.dispatchEvent(new Event('resize'));
    });
    const after = frameStyle(root);
    expect(after).not.toEqual(before);
    expect(after[0] + after[2] / 2).toBeCloseTo(960, 0);
    openMenu();
    choose('Video 4:3 — 960×720');
    const chosen = frameStyle(root);
    setViewport(1600, 900);
    await act(async () => {
      window.dispatchEvent(new Event('resize'));
    });
    expect(frameStyle(root)).toEqual(chosen);
  });
});

describe('size menu', () => {
  it('opens and closes with the size button and closes on every choice', async () => {
    const { root } = await mount();
    openMenu();
    expect([...$(root, '.rec-menu')!.children].map((c) => c.textContent)).toEqual([
      'Select area',
      'Fullscreen (this screen)',
      'Video 16:9 — 1280×720',
      'Video 4:3 — 960×720',
      'Monitors',
      'DP-1 (1000×600) ★',
      'HDMI-1 (1280×1024)',
      'Applications',
      'Editor',
    ]);
    openMenu();
    expect($(root, '.rec-menu')).toBeNull();
    openMenu();
    choose('Select area');
    expect($(root, '.rec-menu')).toBeNull();
    expect(badge(root)).toBe('800 × 480');
  });

  it('a video preset at dpr 1.25 gives a 1024 × 576 frame that reads 1280 × 720', async () => {
    setViewport(1536, 864, 1.25);
    const { root } = await mount();
    openMenu();
    choose('Video 16:9 — 1280×720');
    expect(frameStyle(root)).toEqual([256, 144, 1024, 576]);
    expect(badge(root)).toBe('1280 × 720');
    expect($(root, '.rec-size')!.textContent).toBe('1280 × 720 ▾');
  });

  it('an application entry frames that window, cut at the bottom edge but not made bigger', async () => {
    const { root } = await mount();
    openMenu();
    choose('Editor');
    await advance();
    expect(frameStyle(root)).toEqual([200, 100, 300, 40]);
    expect(screen.queryByTitle('notes.txt — Editor')).toBeNull();
  });

  it('an application entry frames that window where the recorder lies on a monitor right of another', async () => {
    const { native, root } = await mount({
      list_windows: [{ ...windows[0], x: 1250, y: 150, height: 200 }],
      'plugin:window|inner_position': { x: 1000, y: 0 },
    });
    openMenu();
    choose('Editor');
    await advance();
    expect(native.sent.filter((c) => c.cmd === 'plugin:window|inner_position').map((c) => c.args)).toEqual([{ label: 'recorder' }]);
    expect(frameStyle(root)).toEqual([250, 150, 300, 200]);
  });

  it('a monitor entry moves the window there and, 80 ms later, frames the whole window', async () => {
    const { native, root } = await mount();
    openMenu();
    const sent = since(native);
    choose('HDMI-1 (1280×1024)');
    await advance();
    expect(sent()).toStrictEqual([['move_recorder', { x: 1000, y: 0, width: 1280, height: 1024 }]]);
    setViewport(1280, 1024);
    await advance(79);
    expect(badge(root)).toBe('800 × 480');
    await advance(1);
    expect(frameStyle(root)).toEqual([0, 0, 1280, 1024]);
  });

  it('a failed move changes nothing', async () => {
    const { root } = await mount({ move_recorder: () => Promise.reject('recorder window missing') });
    openMenu();
    choose('DP-1 (1000×600) ★');
    await advance(500);
    expect(badge(root)).toBe('800 × 480');
    expect($(root, '.rec-error')).toBeNull();
  });
});

describe('frame dragging', () => {
  it('follows the mouse from the press until the release', async () => {
    const { root } = await mount();
    fireEvent.mouseDown($(root, '.rec-h-e')!, { clientX: 900, clientY: 300 });
    fireEvent.mouseMove(window, { clientX: 950, clientY: 320 });
    expect(frameStyle(root)).toEqual([100, 60, 850, 480]);
    fireEvent.mouseMove(window, { clientX: 2000, clientY: 320 });
    expect(frameStyle(root)).toEqual([100, 60, 900, 480]);
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 100, clientY: 0 });
    expect(frameStyle(root)).toEqual([100, 60, 900, 480]);
    fireEvent.mouseDown($(root, '.rec-move')!, { clientX: 500, clientY: 300 });
    fireEvent.mouseMove(window, { clientX: 400, clientY: 250 });
    fireEvent.mouseUp(window);
    expect(frameStyle(root)).toEqual([0, 10, 900, 480]);
    expect(badge(root)).toBe('900 × 480');
  });

  it('the press is not passed on and its default is prevented', async () => {
    const { root } = await mount();
    const outer = vi.fn();
    window.addEventListener('mousedown', outer);
    const notPrevented = fireEvent.mouseDown($(root, '.rec-h-nw')!, { clientX: 100, clientY: 60 });
    fireEvent.mouseUp(window);
    window.removeEventListener('mousedown', outer);
    expect(notPrevented).toBe(false);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe('microphone and settings', () => {
  const stored = { shortcuts: { pauseResume: 'F9', stop: 'Escape', discard: 'F10' }, micEnabled: true, micDeviceId: '', micVolume: 1, systemAudio: true };

  it('toggling the microphone leaves the stored setting, which the dialog shows', async () => {
    const { root, native } = await mount({}, stored);
    fireEvent.click(screen.getByTitle('Microphone'));
    expect($(root, '[title="Microphone"]')!.className).toBe('rec-icon');
    fireEvent.click(screen.getByTitle('Settings'));
    expect((screen.getByLabelText('Record microphone') as HTMLInputElement).checked).toBe(true);
    expect(native.commands()).not.toContain('plugin:store|set');
  });

  it('Save stores the settings, closes the dialog and uses the new keys and microphone', async () => {
    const { root, native } = await mount({}, stored);
    fireEvent.click(screen.getByTitle('Settings'));
    expect([...screen.getByLabelText('Microphone').querySelectorAll('option')].map((o) => o.textContent)).toEqual([
      'Default (first device)',
      ...devices,
    ]);
    const stop = screen.getByLabelText('Stop recording');
    fireEvent.focus(stop);
    fireEvent.keyDown(stop, { key: 'F8' });
    fireEvent.click(screen.getByLabelText('Record microphone'));
    const sent = since(native);
    fireEvent.click(screen.getByText('Save'));
    await advance();
    const saved = { ...stored, shortcuts: { ...stored.shortcuts, stop: 'F8' }, micEnabled: false };
    expect(sent()).toStrictEqual([
      ['plugin:store|set', { rid: 'settings.json', key: 'recorder', value: saved }],
      ['plugin:store|save', { rid: 'settings.json' }],
    ]);
    expect($(root, '.rec-modal')).toBeNull();
    expect($(root, '[title="Microphone"]')!.className).toBe('rec-icon');
    await startRecording();
    expect(native.sent.find((s) => s.cmd === 'start_video_recording')!.args).not.toHaveProperty('audioDevice');
    expect(native.sent.find((s) => s.cmd === 'arm_recording_keys')!.args).toMatchObject({ stop: 'F8' });
  });

  it('a failed save keeps the dialog open with the new settings in use', async () => {
    const { root, native } = await mount({ 'plugin:store|save': () => Promise.reject('disk full') }, stored);
    fireEvent.click(screen.getByTitle('Settings'));
    const discard = screen.getByLabelText('Discard recording');
    fireEvent.focus(discard);
    fireEvent.keyDown(discard, { key: 'F4' });
    fireEvent.click(screen.getByText('Save'));
    await advance();
    expect($(root, '.rec-modal')).not.toBeNull();
    fireEvent.click(screen.getByText('Cancel', { selector: '.rec-modal button' }));
    await startRecording();
    expect(native.sent.find((s) => s.cmd === 'arm_recording_keys')!.args).toMatchObject({ discard: 'F4' });
    expect($(root, '.rec-hint')!.textContent).toBe('Escape finish · F4 discard');
  });

  it('Cancel after edits drops them', async () => {
    await mount({}, stored);
    fireEvent.click(screen.getByTitle('Settings'));
    const stop = screen.getByLabelText('Stop recording');
    fireEvent.focus(stop);
    fireEvent.keyDown(stop, { key: 'F3' });
    fireEvent.click(screen.getByText('Cancel', { selector: '.rec-modal button' }));
    fireEvent.click(screen.getByTitle('Settings'));
    expect((screen.getByLabelText('Stop recording') as HTMLInputElement).value).toBe('Escape');
  });
});

// The look commands, as [name, args], since a mark.
function looks(native: FakeNative) {
  const mark = native.sent.length;
  return () => native.sent.slice(mark).filter((s) => lookCommands.has(s.cmd)).map((s) => [s.cmd, s.args]);
}
const shape = (rects: unknown) => ['set_window_shape', { rects }];
// Later than any paint the page waits for.
const drawn = () => advance(150);
// The window shaped around `frame`, as the page draws it with nothing over the frame.
const framed = (frame: RecordFrame = { x: 100, y: 60, w: 800, h: 480 }, editable = true) =>
  shape(framedShape(frame, editable, [], window.innerWidth, window.innerHeight));
// Mounted, shown and drawn.
async function shown() {
  const page = await mount();
  page.native.emit('recorder:show');
  await drawn();
  return page;
}

describe('what of the window is on screen', () => {
  it('nothing until the page has drawn itself after "recorder:show", then all but the frame\'s inside', async () => {
    const { native } = await mount();
    expect(native.sent.filter((s) => s.cmd === 'set_window_shape').map((s) => s.args)).toEqual([{ rects: [] }]);
    const look = looks(native);
    native.emit('recorder:show');
    await advance();
    expect(look()).toEqual([shape([])]);
    await drawn();
    expect(look()).toEqual([shape([]), framed()]);
  });

  it('while recording: only the outline and the bar', async () => {
    const { native } = await mount();
    fireEvent.click(screen.getByTitle('Start Recording'));
    await advance(2999);
    const all = since(native);
    const look = looks(native);
    await advance(1);
    // The window goes before the encoder starts, so no frame holds the countdown.
    expect(native.sent.slice(-3).map((s) => s.cmd)).toEqual([
      'set_window_shape',
      'start_video_recording',
      'plugin:window|set_ignore_cursor_events',
    ]);
    expect(all().map(([cmd]) => cmd)[0]).toBe('start_video_recording');
    await drawn();
    // Frame 100, 60, 800 x 480: a 3 px band a pixel outside it. jsdom lays
    // nothing out, so the bar's box is empty (and outside the frame).
    expect(look()).toEqual([
      shape([]),
      shape([
        [96, 56, 808, 3],
        [96, 541, 808, 3],
        [96, 59, 3, 482],
        [901, 59, 3, 482],
        [0, 0, 0, 0],
      ]),
    ]);
  });

  it.each(['rec:stop', 'rec:discard'])('%s takes the window away before anything else', async (event) => {
    const { native } = await mount();
    await startRecording();
    await drawn();
    const mark = native.sent.length;
    native.emit(event);
    await advance();
    expect(native.sent.slice(mark, mark + 2).map((s) => [s.cmd, s.args])).toEqual([shape([]), ['disarm_recording_keys', {}]]);
  });

  it('the dot pulses with the clock, once a second, without an animation', async () => {
    const { root } = await mount();
    await startRecording();
    const dot = () => $(root, '.rec-recdot')!.className;
    expect(dot()).toBe('rec-recdot');
    await advance(1000);
    expect(dot()).toBe('rec-recdot dim');
    await advance(1000);
    expect(dot()).toBe('rec-recdot');
  });
});

describe('the frozen screen under the page', () => {
  // The layer under everything, and the picture in it.
  const layer = (root: Element) => root.firstElementChild as HTMLElement;
  const picture = (root: Element) => layer(root).querySelector('canvas');
  // The pixels a picture was made of: the frozen screen of which read.
  const readOf = (canvas: HTMLCanvasElement | null) => {
    const put = canvas ? contextOf(canvas).ops.find((op) => op[0] === 'putImageData') : undefined;
    return put ? frozen.answered.indexOf((put[1] as ImageData).data) : -1;
  };

  it('is read afresh on each showing, under everything, and the window shown only once it is drawn', async () => {
    const { native, root } = await mount();
    const look = looks(native);
    frozen.show({ width: 2000, height: 1200 });
    native.emit('recorder:show');
    await advance();
    expect(readOf(picture(root))).toBe(0);
    expect([picture(root)!.width, picture(root)!.height]).toEqual([2000, 1200]);
    expect(layer(root).className).toBe('rec-screen');
    // In the page, not yet drawn.
    expect(look()).toEqual([shape([])]);
    await drawn();
    expect(look()).toEqual([shape([]), framed()]);

    const first = picture(root)!;
    frozen.show({ width: 1000, height: 600 });
    native.emit('recorder:show');
    await drawn();
    expect(frozen.answered).toHaveLength(2);
    expect(readOf(picture(root))).toBe(1);
    // The last one's memory is given back.
    expect([first.width, first.height]).toEqual([0, 0]);
  });

  it('where the window shows none: the window is shown once the page has drawn without it', async () => {
    frozen.show(null);
    const { native, root } = await mount();
    const look = looks(native);
    native.emit('recorder:show');
    await drawn();
    expect(look()).toEqual([shape([]), framed()]);
    expect(picture(root)).toBeNull();
  });

  it('is let go when the page hides its window, so the next showing never draws it', async () => {
    const { native, root } = await shown();
    const old = picture(root)!;
    fireEvent.click(screen.getByText('Cancel'));
    await advance();
    expect(picture(root)).toBeNull();
    expect([old.width, old.height]).toEqual([0, 0]);
    native.emit('recorder:show');
    await drawn();
    expect(frozen.answered).toHaveLength(2);
    expect(picture(root)).not.toBe(old);
    expect(readOf(picture(root))).not.toBe(-1);
    expect(layer(root).children).toHaveLength(1);
  });

  it('is kept while the save dialog is up, for the window to come back over when the save fails', async () => {
    const { native, root } = await shown();
    const before = picture(root)!;
    await startRecording();
    native.route('plugin:dialog|save', () => Promise.reject('no portal'));
    native.emit('rec:stop');
    await drawn();
    expect(frozen.answered).toHaveLength(1);
    expect(picture(root)).toBe(before);
  });

  it('a monitor entry: off screen while the window moves, the new monitor\'s picture read once it has, then shown', async () => {
    let moved!: () => void;
    const { native, root } = await shown();
    native.route('move_recorder', () => new Promise<null>((r) => (moved = () => r(null))));
    const look = looks(native);
    openMenu();
    choose('HDMI-1 (1280×1024)');
    await advance(500);
    expect(look()).toEqual([shape([])]);
    expect(frozen.answered).toHaveLength(1);
    setViewport(1280, 1024);
    frozen.show({ width: 1280, height: 1024 });
    moved();
    await advance(80);
    expect(frozen.answered).toHaveLength(2);
    expect(readOf(picture(root))).toBe(1);
    await drawn();
    expect(look()).toEqual([shape([]), framed({ x: 0, y: 0, w: 1280, h: 1024 })]);
  });

  it('a failed move reads nothing and shows the window as it was', async () => {
    const { native, root } = await shown();
    native.fail('move_recorder', 'recorder window missing');
    const look = looks(native);
    openMenu();
    choose('HDMI-1 (1280×1024)');
    await drawn();
    expect(frozen.answered).toHaveLength(1);
    expect(readOf(picture(root))).toBe(0);
    expect(look()).toEqual([shape([]), framed()]);
  });
});

describe('the window shaped around the frame', () => {
  const frame = { x: 100, y: 60, w: 800, h: 480 };
  // jsdom lays nothing out: the controls get their boxes from here, by class.
  function boxes(byClass: Record<string, BarBox>) {
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const b = Object.entries(byClass).find(([c]) => this.classList.contains(c))?.[1] ?? { left: 0, top: 0, width: 0, height: 0 };
      return { ...b, x: b.left, y: b.top, right: b.left + b.width, bottom: b.top + b.height, toJSON: () => b } as DOMRect;
    });
  }
  const bar = { left: 300, top: 510, width: 400, height: 44 };
  const around = (f: RecordFrame, controls: BarBox[], editable = true) => shape(framedShape(f, editable, controls, 1000, 600));


  it('follows a frame drag: once the moves are drawn, the newest of them', async () => {
    const { native, root } = await shown();
    const look = looks(native);
    fireEvent.mouseDown($(root, '.rec-h-e')!, { clientX: 900, clientY: 300 });
    fireEvent.mouseMove(window, { clientX: 940, clientY: 300 });
    fireEvent.mouseMove(window, { clientX: 950, clientY: 300 });
    expect(look()).toEqual([]);
    await drawn();
    expect(look()).toEqual([around({ ...frame, w: 850 }, [])]);
    fireEvent.mouseMove(window, { clientX: 960, clientY: 300 });
    fireEvent.mouseUp(window);
    await drawn();
    expect(look()).toEqual([around({ ...frame, w: 850 }, []), around({ ...frame, w: 860 }, [])]);
  });

  it('holds the controls over the frame, and follows the size menu, the dialog and a toast', async () => {
    const menu = { left: 300, top: 200, width: 230, height: 300 };
    const dialog = { left: 0, top: 0, width: 1000, height: 600 };
    const toast = { left: 350, top: 470, width: 300, height: 30 };
    boxes({ 'rec-ctrl': bar, 'rec-menu': menu, 'rec-modal-wrap': dialog, 'rec-error': toast });
    const { native } = await shown();
    expect(native.sent.at(-1)!.args).toEqual({ rects: framedShape(frame, true, [bar], 1000, 600) });
    const look = looks(native);
    openMenu();
    await drawn();
    openMenu();
    await drawn();
    fireEvent.click(screen.getByTitle('Settings'));
    await drawn();
    fireEvent.click(screen.getByText('Cancel', { selector: '.rec-modal button' }));
    await drawn();
    expect(look()).toEqual([around(frame, [bar, menu]), around(frame, [bar]), around(frame, [bar, dialog]), around(frame, [bar])]);
  });

  it('is sent again when the window is resized, and a toast over the frame is held', async () => {
    const toast = { left: 350, top: 470, width: 300, height: 30 };
    boxes({ 'rec-error': toast });
    const { native } = await mount({ start_video_recording: () => Promise.reject('region too small') });
    native.emit('recorder:show');
    await drawn();
    await startRecording();
    await drawn();
    const look = looks(native);
    expect(native.sent.at(-1)!.args).toEqual({ rects: framedShape(frame, true, [toast], 1000, 600) });
    setViewport(1200, 700);
    act(() => void window.dispatchEvent(new Event('resize')));
    await drawn();
    // The frame, untouched, is laid out again for the new size.
    expect(look()).toEqual([shape(framedShape(defaultFrame(1200, 700), true, [toast], 1200, 700))]);
  });

  it('counts down without handles, with the count box; none is sent once recording has started', async () => {
    const count = { left: 400, top: 240, width: 200, height: 120 };
    boxes({ 'rec-ctrl': bar, 'rec-count-box': count });
    const { native } = await shown();
    const look = looks(native);
    fireEvent.click(screen.getByTitle('Start Recording'));
    await drawn();
    expect(look()).toEqual([around(frame, [count], false)]);
    await advance(2990 - 150);
    // A change still on its way when the recording starts.
    act(() => void window.dispatchEvent(new Event('resize')));
    await advance(10);
    await drawn();
    await advance(5000);
    expect(look()).toEqual([around(frame, [count], false), shape([]), shape(recordingShape(frame, bar, 1))]);
  });
});

describe('an encoder that ends by itself', () => {
  const toast = (root: Element) => $(root, '.rec-error')?.textContent;

  it('is said at once, and what it wrote is offered for saving', async () => {
    const { native, root } = await mount();
    await startRecording();
    await drawn();
    const sent = since(native);
    native.emit('rec:failed', { error: 'No space left on device' });
    await advance();
    expect(names(sent())).toEqual([...names(disarmed), 'stop_video_recording']);
    expect(toast(root)).toBe('Recording stopped: No space left on device');
    expect($(root, '.rec-kept')!.textContent).toBe('The last recording is not saved.Save…Discard');
    expect($(root, '.rec-ctrl:not(.recording)')).not.toBeNull();
    // The keys no longer act on it.
    native.emit('rec:stop');
    await advance();
    expect(names(sent()).filter((c) => c === 'stop_video_recording')).toHaveLength(1);
    const look = looks(native);
    await drawn();
    expect(look()).toEqual([framed()]);
  });

  it('with nothing playable says why and offers nothing', async () => {
    const { native, root } = await mount({ stop_video_recording: () => Promise.reject('the recording holds no video') });
    await startRecording();
    native.emit('rec:failed', { error: 'the encoder was ended by signal 9' });
    await advance();
    expect(toast(root)).toBe('Recording stopped: the encoder was ended by signal 9');
    expect($(root, '.rec-kept')).toBeNull();
  });

  it('outside a recording changes nothing', async () => {
    const { native } = await mount();
    const sent = since(native);
    native.emit('rec:failed', { error: 'late' });
    await advance();
    expect(sent()).toEqual([]);
  });
});

describe('an unsaved recording', () => {
  const failingCopy = () => {
    let failures = 1;
    return () => (failures-- > 0 ? Promise.reject('Read-only file system (os error 30)') : null);
  };

  it('after a failed save is offered again until a retry saves it', async () => {
    const { native, root } = await mount({ save_recording: failingCopy() });
    await startRecording();
    native.emit('rec:stop');
    await advance();
    expect($(root, '.rec-error')!.textContent).toBe('Save failed: Read-only file system (os error 30)');
    // Still there after the window is shown afresh.
    native.emit('recorder:show');
    await advance();
    expect($(root, '.rec-kept')).not.toBeNull();
    const sent = since(native);
    fireEvent.click(screen.getByText('Save…'));
    await advance();
    expect(sent()).toStrictEqual([
      ['plugin:window|hide', { label: 'recorder' }],
      ['plugin:dialog|save', expect.anything()],
      ['save_recording', { temp: tempPath, dest: '/home/u/clip.mp4' }],
      ...mainForward,
    ]);
    expect($(root, '.rec-kept')).toBeNull();
    expect($(root, '.rec-error')).toBeNull();
  });

  it('a cancelled retry keeps it and shows the window again', async () => {
    const { native, root } = await mount({ save_recording: failingCopy() });
    await startRecording();
    native.emit('rec:stop');
    await advance();
    native.route('plugin:dialog|save', null);
    const sent = since(native);
    fireEvent.click(screen.getByText('Save…'));
    await advance();
    expect(names(sent())).toEqual(['plugin:window|hide', 'plugin:dialog|save', 'plugin:window|show']);
    expect($(root, '.rec-kept')).not.toBeNull();
  });

  it('Discard throws it away', async () => {
    const { native, root } = await mount({ save_recording: failingCopy() });
    await startRecording();
    native.emit('rec:stop');
    await advance();
    const sent = since(native);
    fireEvent.click(screen.getByText('Discard'));
    await advance();
    expect(sent()).toStrictEqual([['discard_video_recording', {}]]);
    expect($(root, '.rec-kept')).toBeNull();
    expect($(root, '.rec-error')).toBeNull();
  });
});


describe('the microphone shown', () => {
  const controlMic = (root: Element) => $(root, '.rec-ctrl:not(.recording) .rec-icon')!;
  const barMic = (root: Element) => $(root, '.rec-ctrl.recording .rec-icon')!;
  const seen = (el: Element) => [el.className, el.textContent];

  it.each([
    ['a device listed', devices, {}, ['rec-icon on', '🎤', 'Microphone'], ['rec-icon on', '🎤']],
    ['none listed, as without a sound server', [], {}, ['rec-icon', '🔇', 'No microphone'], ['rec-icon', '🔇']],
    ['switched off', devices, { micEnabled: false }, ['rec-icon', '🔇', 'Microphone'], ['rec-icon', '🔇']],
  ])('is on only with a device to record: %s', async (_name, listed, stored, control, bar) => {
    const { root } = await mount({ list_audio_devices: listed }, stored);
    expect([...seen(controlMic(root)), controlMic(root).getAttribute('title')]).toEqual(control);
    await startRecording();
    expect(seen(barMic(root))).toEqual(bar);
    expect($(root, '.rec-mic-lost')).toBeNull();
  });

  it('lost mid-recording is said in the bar, which stays on screen whole, and the recording goes on', async () => {
    const box = (width: number) => ({ left: 300, top: 510, width, height: 44 });
    let bar = box(400);
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      const b = this.classList.contains('recording') ? bar : { left: 0, top: 0, width: 0, height: 0 };
      return { ...b, x: b.left, y: b.top, right: b.left + b.width, bottom: b.top + b.height, toJSON: () => b } as DOMRect;
    });
    const { native, root } = await mount();
    // Outside a recording it changes nothing.
    native.emit('rec:mic-lost', { error: 'vmic: Generic error in an external library' });
    await advance();
    await startRecording();
    await drawn();
    expect(seen(barMic(root))).toEqual(['rec-icon on', '🎤']);
    const sent = since(native);
    const look = looks(native);
    bar = box(520);
    native.emit('rec:mic-lost', { error: 'vmic: Generic error in an external library' });
    await drawn();
    expect(seen(barMic(root))).toEqual(['rec-icon', '🔇']);
    expect($(root, '.rec-mic-lost')!.textContent).toBe('Microphone lost');
    expect(look()).toEqual([shape(recordingShape({ x: 100, y: 60, w: 800, h: 480 }, bar, 1))]);
    native.emit('rec:mic-lost', { error: 'vmic: Generic error in an external library' });
    await drawn();
    expect(look()).toHaveLength(1);
    expect(sent()).toEqual([]);
    expect($(root, '.rec-ctrl.recording')).not.toBeNull();
    native.emit('rec:stop');
    await advance();
    expect(names(sent())).toContain('stop_video_recording');
  });
});

describe('a page loaded afresh while the native side holds a recording', () => {
  const running = { elapsedMs: 5400, nx: 0.1, ny: 0.1, nw: 0.5, nh: 0.5, audio: true };

  it('takes up a running recording: frame, clock, bar and click-through, and the stop key saves it', async () => {
    const { native, root } = await mount({ recording_status: { state: 'recording', ...running } });
    expect(frameStyle(root)).toEqual([100, 60, 500, 300]);
    expect($(root, '.rec-timer')!.textContent).toBe('00:00:05');
    expect($(root, '.rec-hint')!.textContent).toBe('Escape finish · F10 discard');
    expect($(root, '.rec-ctrl.recording .rec-icon')!.className).toBe('rec-icon on');
    expect(native.sent.map((s) => [s.cmd, s.args])).toContainEqual(clickThrough);
    await advance(1000);
    expect($(root, '.rec-timer')!.textContent).toBe('00:00:06');
    const sent = since(native);
    native.emit('rec:stop');
    await advance();
    expect(names(sent())).toEqual(expect.arrayContaining(['stop_video_recording', 'plugin:dialog|save', 'save_recording']));
  });

  it.each([
    ['a stop pressed meanwhile is finished and saved', { state: 'stopped', ...running }, ['stop_video_recording', 'plugin:dialog|save', 'save_recording']],
    ['a discard pressed meanwhile is finished', { state: 'discarded', ...running }, ['discard_video_recording', 'plugin:window|hide']],
    ['an encoder that ended meanwhile is said and offered', { state: 'ended', error: 'No space left on device' }, ['stop_video_recording']],
  ])('%s', async (_name, status, want) => {
    const { native, root } = await mount({ recording_status: status });
    await advance();
    expect(native.commands()).toEqual(expect.arrayContaining(want));
    if (status.state === 'ended') {
      expect($(root, '.rec-error')!.textContent).toBe('Recording stopped: No space left on device');
      expect($(root, '.rec-kept')).not.toBeNull();
    }
  });

  it('offers a finished recording that was neither saved nor discarded', async () => {
    const { native, root } = await mount({ recording_status: { state: 'kept', path: tempPath } });
    expect($(root, '.rec-kept')).not.toBeNull();
    native.route('plugin:dialog|save', '/home/u/kept.mp4');
    fireEvent.click(screen.getByText('Save…'));
    await advance();
    expect(native.sent.map((s) => [s.cmd, s.args])).toContainEqual(['save_recording', { temp: tempPath, dest: '/home/u/kept.mp4' }]);
  });

  it('with nothing held starts in select as usual', async () => {
    const { native, root } = await mount({ recording_status: { state: 'idle' } });
    expect($(root, '.rec-ctrl:not(.recording)')).not.toBeNull();
    expect(native.commands()).not.toContain('plugin:window|set_ignore_cursor_events');
  });
});
