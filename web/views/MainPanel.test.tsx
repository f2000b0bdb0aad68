import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeNative, type FakeNative } from '../testing/fakeNative';
import { MainPanel } from './MainPanel';

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function renderPanel(routes: Record<string, unknown> = {}) {
  const native = installFakeNative({ label: 'main', routes: { 'plugin:autostart|is_enabled': false, ...routes } });
  const view = render(<MainPanel />);
  return { native, view };
}

// What the panel sent after `cmd`; the hotkeys' status is the last thing it asks at its start.
const after = (native: FakeNative, cmd: string) => native.sent.slice(native.commands().indexOf(cmd) + 1);

describe('MainPanel layout', () => {
  it('shows its texts in order', async () => {
    const { view } = renderPanel();
    await settle();
    const panel = view.container.querySelector('.panel')!;
    expect(panel.querySelector('h1')?.textContent).toBe('Vellumin');
    expect(panel.querySelector('.ver')?.textContent).toBe('V2');
    expect([...panel.querySelectorAll('.grid > button')].map((b) => [...b.children].map((c) => [c.localName, c.className, c.textContent]))).toEqual([
      [['span', 'big', '▭'], ['span', '', 'Region'], ['kbd', '', 'Ctrl+Shift+S']],
      [['span', 'big', '⛶'], ['span', '', 'Full Screen'], ['kbd', '', 'Ctrl+Shift+F']],
      [['span', 'big', '⏱'], ['span', '', 'Timed'], ['kbd', '', 'Ctrl+Shift+T']],
      [['span', 'big', '↧'], ['span', '', 'Scrolling'], ['kbd', '', 'Ctrl+Shift+R']],
    ]);
    expect([...panel.children].map((c) => [c.localName, c.className, c.textContent])).toEqual([
      ['header', '', 'VelluminV2'],
      ['div', 'grid', expect.any(String)],
      ['button', 'record', '⦿ Record Video'],
      ['label', 'auto', 'Launch Vellumin at startup'],
      ['button', 'settings-link', '⚙ Settings & shortcuts'],
      ['footer', '', 'Window opens the recorder; shortcuts and the tray trigger capture.'],
    ]);
  });
});

describe('hotkeys not in effect', () => {
  it('are listed with why, as the native side says at the start and at each change', async () => {
    const refusal = { id: 'timed', accelerator: 'CmdOrCtrl+Shift+T', error: 'the shortcut Ctrl+Shift+T is already registered by another program' };
    const { native, view } = renderPanel({ hotkey_status: [refusal] });
    await settle();
    const listed = () => [...view.container.querySelectorAll('.refused[role=alert] li')].map((li) => li.textContent);
    expect(listed()).toEqual([
      'Timed capture (CmdOrCtrl+Shift+T) is not in effect: the shortcut Ctrl+Shift+T is already registered by another program',
    ]);
    act(() => native.emit('hotkeys:status', []));
    expect(view.container.querySelector('.refused')).toBeNull();
    act(() => native.emit('hotkeys:status', [{ ...refusal, id: 'region', accelerator: 'F9', error: 'held' }]));
    expect(listed()).toEqual(['Capture region (F9) is not in effect: held']);
  });
});

describe('capture buttons', () => {
  it.each([
    ['Region', 'region'],
    ['Full Screen', 'fullscreen'],
    ['Timed', 'timed'],
    ['Scrolling', 'scroll'],
  ])('%s hides the panel, then sends %s 150 ms later', async (label, mode) => {
    const { native } = renderPanel();
    await settle();
    vi.useFakeTimers();
    fireEvent.click(screen.getByText(label));
    await vi.advanceTimersByTimeAsync(0);
    expect(after(native, 'hotkey_status').map((s) => [s.cmd, s.args])).toStrictEqual([
      ['plugin:window|hide', { label: 'main' }],
    ]);
    await vi.advanceTimersByTimeAsync(149);
    expect(native.commands()).not.toContain('start_capture');
    await vi.advanceTimersByTimeAsync(1);
    expect(native.sent.at(-1)).toMatchObject({ cmd: 'start_capture', args: { mode } });
  });

  it('waits for the hide to finish before the delay starts', async () => {
    let finishHide!: () => void;
    const { native } = renderPanel({ 'plugin:window|hide': () => new Promise<null>((r) => (finishHide = () => r(null))) });
    await settle();
    vi.useFakeTimers();
    fireEvent.click(screen.getByText('Region'));
    await vi.advanceTimersByTimeAsync(1000);
    expect(native.commands()).not.toContain('start_capture');
    finishHide();
    await vi.advanceTimersByTimeAsync(149);
    expect(native.commands()).not.toContain('start_capture');
    await vi.advanceTimersByTimeAsync(1);
    expect(native.commands()).toContain('start_capture');
  });

  it('sends nothing when the panel cannot be hidden', async () => {
    const { native } = renderPanel();
    native.fail('plugin:window|hide', 'window missing');
    await settle();
    vi.useFakeTimers();
    fireEvent.click(screen.getByText('Full Screen'));
    await vi.advanceTimersByTimeAsync(500);
    expect(native.commands()).not.toContain('start_capture');
  });
});

describe('record and settings buttons', () => {
  it('Record Video hides the panel, then opens the recorder once the panel is off the screen', async () => {
    const { native } = renderPanel();
    await settle();
    vi.useFakeTimers();
    fireEvent.click(screen.getByText('⦿ Record Video'));
    await vi.advanceTimersByTimeAsync(149);
    expect(native.commands()).not.toContain('show_recorder');
    await vi.advanceTimersByTimeAsync(1);
    expect(native.commands()).toContain('show_recorder');
    expect(after(native, 'hotkey_status').map((s) => [s.cmd, s.args])).toStrictEqual([
      ['plugin:window|hide', { label: 'main' }],
      ['show_recorder', {}],
    ]);
  });

  it('Record Video does not open the recorder when the hide fails', async () => {
    const { native } = renderPanel();
    native.fail('plugin:window|hide', 'window missing');
    await settle();
    fireEvent.click(screen.getByText('⦿ Record Video'));
    await settle();
    expect(native.commands()).not.toContain('show_recorder');
  });

  it('the settings link shows and focuses the settings window', async () => {
    const { native } = renderPanel({ 'plugin:window|get_all_windows': ['main', 'overlay', 'settings', 'recorder'] });
    await settle();
    fireEvent.click(screen.getByText('⚙ Settings & shortcuts'));
    await waitFor(() => expect(native.commands()).toContain('plugin:window|set_focus'));
    expect(after(native, 'hotkey_status').map((s) => [s.cmd, s.args])).toStrictEqual([
      ['plugin:window|get_all_windows', {}],
      ['plugin:window|show', { label: 'settings' }],
      ['plugin:window|set_focus', { label: 'settings' }],
    ]);
  });

  it('the settings link does nothing once the settings window is closed', async () => {
    const { native } = renderPanel({ 'plugin:window|get_all_windows': ['main', 'overlay', 'recorder'] });
    await settle();
    fireEvent.click(screen.getByText('⚙ Settings & shortcuts'));
    await settle();
    expect(after(native, 'hotkey_status').map((s) => s.cmd)).toEqual(['plugin:window|get_all_windows']);
  });
});

describe('launch-at-startup checkbox', () => {
  const box = () => screen.getByRole('checkbox') as HTMLInputElement;

  it.each([
    ['on', true, true],
    ['off', false, false],
  ])('starts as the registration says: %s', async (_name, enabled, checked) => {
    renderPanel({ 'plugin:autostart|is_enabled': enabled });
    await settle();
    expect(box().checked).toBe(checked);
  });

  it('stays off when the registration cannot be read', async () => {
    const { native } = renderPanel();
    native.fail('plugin:autostart|is_enabled', 'no config folder');
    await settle();
    expect(box().checked).toBe(false);
  });

  it.each([
    ['enables when off', false, 'plugin:autostart|enable', true],
    ['disables when on', true, 'plugin:autostart|disable', false],
  ])('%s', async (_name, start, op, end) => {
    const { native } = renderPanel({ 'plugin:autostart|is_enabled': start });
    await settle();
    fireEvent.click(box());
    await waitFor(() => expect(box().checked).toBe(end));
    expect(after(native, 'hotkey_status').map((s) => s.cmd)).toEqual([op]);
  });

  it.each([
    ['enable', false],
    ['disable', true],
  ])('keeps its state when %s fails', async (op, start) => {
    const { native } = renderPanel({ 'plugin:autostart|is_enabled': start });
    native.fail(`plugin:autostart|${op}`, 'Permission denied (os error 13)');
    await settle();
    fireEvent.click(box());
    await settle();
    expect(box().checked).toBe(start);
    expect(after(native, 'hotkey_status').map((s) => s.cmd)).toEqual([`plugin:autostart|${op}`]);
  });

  it('shows no change until the registration has answered', async () => {
    let finish!: () => void;
    renderPanel({ 'plugin:autostart|enable': () => new Promise<null>((r) => (finish = () => r(null))) });
    await settle();
    fireEvent.click(box());
    await settle();
    expect(box().checked).toBe(false);
    finish();
    await waitFor(() => expect(box().checked).toBe(true));
  });

  it('reads the registration only once', async () => {
    const { native, view } = renderPanel();
    await settle();
    view.rerender(<MainPanel />);
    fireEvent.click(box());
    await waitFor(() => expect(box().checked).toBe(true));
    expect(native.commands().filter((c) => c === 'plugin:autostart|is_enabled')).toHaveLength(1);
  });
});
