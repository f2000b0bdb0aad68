import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { routeSettingsFile } from '../testing/fakeSettingsFile';
import { installFakeNative, type FakeNative } from '../testing/fakeNative';
import { SettingsPage } from './SettingsPage';

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

const defaultHotkeys = {
  region: 'CmdOrCtrl+Shift+S',
  fullscreen: 'CmdOrCtrl+Shift+F',
  scroll: 'CmdOrCtrl+Shift+R',
  timed: 'CmdOrCtrl+Shift+T',
};

async function renderPage(content: Record<string, unknown> = {}, routes: Record<string, unknown> = {}) {
  const native = installFakeNative({ label: 'settings', routes: { 'plugin:autostart|is_enabled': false, ...routes } });
  const file = routeSettingsFile(native, content);
  const view = render(<SettingsPage />);
  await settle();
  return { native, file, view };
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const fields = () => [...document.querySelectorAll<HTMLInputElement>('.row input')];
// The page's own commands, without its event subscriptions.
const sentAfterStart = (native: FakeNative, from: number) =>
  native.sent.slice(from).map((s) => s.cmd).filter((cmd) => !cmd.startsWith('plugin:event|'));
const saveButton = () => document.querySelector<HTMLButtonElement>('footer .primary')!;

describe('SettingsPage layout', () => {
  it('shows its sections, rows and buttons in order', async () => {
    const { view } = await renderPage();
    const root = view.container.querySelector('.settings')!;
    expect([...root.children].map((c) => c.localName)).toEqual(['h1', 'section', 'section', 'footer']);
    expect(root.querySelector('h1')?.textContent).toBe('Settings');
    const [shortcuts, general] = root.querySelectorAll('section');
    expect([...shortcuts.children].map((c) => [c.localName, c.className, c.textContent])).toEqual([
      ['h2', '', 'Shortcuts'],
      ['div', 'row', 'Capture region'],
      ['div', 'row', 'Capture full screen'],
      ['div', 'row', 'Scrolling capture'],
      ['div', 'row', 'Timed capture'],
      ['p', 'hint', 'Click a field and press the key combination. Video recording opens from the main window, not a shortcut.'],
    ]);
    expect(fields().map((f) => [f.value, f.readOnly, f.className])).toEqual(
      Object.values(defaultHotkeys).map((v) => [v, true, '']),
    );
    expect([...general.children].map((c) => [c.localName, c.className, c.textContent])).toEqual([
      ['h2', '', 'General'],
      ['label', 'check', 'Launch Vellumin at startup'],
      ['label', 'check', 'Show notifications'],
      ['div', 'row', 'Image formatPNGJPEG'],
    ]);
    expect([...general.querySelectorAll('option')].map((o) => [o.value, o.textContent])).toEqual([
      ['png', 'PNG'],
      ['jpeg', 'JPEG'],
    ]);
    expect([...root.querySelectorAll('footer > *')].map((c) => [c.className, c.textContent])).toEqual([
      ['primary', 'Save'],
      ['', 'Close'],
    ]);
  });
});

describe('start of the page', () => {
  it('shows the stored settings over the defaults, and only the four rows', async () => {
    await renderPage({ hotkeys: { scroll: 'Alt+F6', fifth: 'F8' }, showNotifications: false, format: 'jpeg' });
    expect(fields().map((f) => f.value)).toEqual([defaultHotkeys.region, defaultHotkeys.fullscreen, 'Alt+F6', defaultHotkeys.timed]);
    expect((screen.getByLabelText('Show notifications') as HTMLInputElement).checked).toBe(false);
    expect((screen.getByLabelText('Image format') as HTMLSelectElement).value).toBe('jpeg');
  });

  it('keeps the defaults and shows nothing when the settings or the registration cannot be read', async () => {
    const native = installFakeNative({ label: 'settings' });
    routeSettingsFile(native, { hotkeys: { region: 'F2' } });
    native.fail('plugin:store|get', 'store not loaded');
    native.fail('plugin:autostart|is_enabled', 'no config folder');
    const view = render(<SettingsPage />);
    await settle();
    expect(fields().map((f) => f.value)).toEqual(Object.values(defaultHotkeys));
    expect((screen.getByLabelText('Launch Vellumin at startup') as HTMLInputElement).checked).toBe(false);
    expect(view.container.querySelector('[role=alert]')).toBeNull();
  });
});

describe('recording a hotkey', () => {
  it('waits while focused, ignores a modifier alone, takes the combination', async () => {
    const { native } = await renderPage();
    const before = native.sent.length;
    const f = field('Capture region');
    fireEvent.focus(f);
    expect([f.value, f.className]).toEqual(['Press keys…', 'rec']);
    expect(fireEvent.keyDown(f, { key: 'Control', ctrlKey: true })).toBe(false);
    expect(fireEvent.keyDown(f, { key: 'Shift', ctrlKey: true, shiftKey: true })).toBe(false);
    expect([f.value, f.className]).toEqual(['Press keys…', 'rec']);
    fireEvent.keyDown(f, { key: 'S', ctrlKey: true, shiftKey: true });
    expect([f.value, f.className]).toEqual(['CmdOrCtrl+Shift+S', '']);
    fireEvent.keyDown(f, { key: 'q', metaKey: true, altKey: true });
    expect(f.value).toBe('CmdOrCtrl+Alt+Q');
    expect(fields().slice(1).map((x) => x.value)).toEqual(Object.values(defaultHotkeys).slice(1));
    // Nothing leaves the page before Save, but the shortcuts stand aside meanwhile.
    expect(sentAfterStart(native, before)).toEqual(['suspend_shortcuts']);
  });

  it.each([
    ['another field takes the focus', () => act(() => field('Timed capture').focus()), ['suspend_shortcuts', 'resume_shortcuts', 'suspend_shortcuts']],
    ['the field loses the focus', () => act(() => field('Capture region').blur()), ['suspend_shortcuts', 'resume_shortcuts']],
    ['the page goes', () => cleanup(), ['suspend_shortcuts', 'resume_shortcuts']],
  ])('suspends the global shortcuts while a field has the focus, and resumes them when %s', async (_name, leave, sent) => {
    const { native } = await renderPage();
    const before = native.sent.length;
    const f = field('Capture region');
    act(() => f.focus());
    // A combination taken keeps the field focused: still suspended for the next one.
    fireEvent.keyDown(f, { key: 'F', ctrlKey: true, shiftKey: true });
    expect(f.value).toBe('CmdOrCtrl+Shift+F');
    leave();
    await settle();
    expect(sentAfterStart(native, before)).toEqual(sent);
  });

  it('says so when the combination pressed went to another program, until the field takes one or is left', async () => {
    const { native } = await renderPage();
    const note = () => screen.queryByRole('status')?.textContent ?? null;
    const f = field('Capture region');
    act(() => native.emit('shortcuts:held', { combination: 'Ctrl+Alt+X' }));
    expect(note()).toBeNull();
    act(() => f.focus());
    act(() => native.emit('shortcuts:held', { combination: 'Ctrl+Alt+X' }));
    expect(note()).toBe('Ctrl+Alt+X is taken by another program: press another combination.');
    expect(f.value).toBe('Press keys…');
    fireEvent.keyDown(f, { key: 'F5' });
    expect(note()).toBeNull();
    act(() => native.emit('shortcuts:held', { combination: 'Ctrl+Alt+Y' }));
    expect(note()).toBe('Ctrl+Alt+Y is taken by another program: press another combination.');
    act(() => f.blur());
    expect(note()).toBeNull();
    act(() => native.emit('shortcuts:held', { combination: 'Ctrl+Alt+Z' }));
    expect(note()).toBeNull();
  });

  it.each([
    ['Escape', 'Escape'],
    ['Tab', 'Tab'],
    [' ', 'Space'],
  ])('takes %j as %s, with its default action prevented and the focus kept', async (key, stored) => {
    await renderPage();
    const f = field('Timed capture');
    act(() => f.focus());
    expect(f.className).toBe('rec');
    expect(fireEvent.keyDown(f, { key })).toBe(false);
    expect(f.value).toBe(stored);
    expect(document.activeElement).toBe(f);
  });

  it('stops waiting when the field loses the focus', async () => {
    await renderPage({ hotkeys: { fullscreen: 'F3' } });
    const f = field('Capture full screen');
    fireEvent.focus(f);
    fireEvent.blur(f);
    expect([f.value, f.className]).toEqual(['F3', '']);
    fireEvent.focus(field('Scrolling capture'));
    expect(fields().map((x) => x.className)).toEqual(['', '', 'rec', '']);
  });
});

describe('saving', () => {
  it('keeps a hotkey another program holds out of the file, says why, and shows what is in force', async () => {
    const refusal = { id: 'fullscreen', accelerator: 'Alt+F4', error: 'the shortcut Alt+F4 is already registered by another program' };
    const { native, file } = await renderPage({ hotkeys: { fullscreen: 'F2' } });
    let sets = 0;
    native.route('set_shortcuts', () => {
      if (++sets === 1) throw `fullscreen: ${refusal.error}`;
      return null;
    });
    native.route('hotkey_status', [refusal]);
    const f = field('Capture full screen');
    fireEvent.focus(f);
    fireEvent.keyDown(f, { key: 'F4', altKey: true });
    fireEvent.keyDown(field('Capture region'), { key: 'F3' });
    fireEvent.click(saveButton());
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Not saved: Capture full screen (Alt+F4) is not in effect: the shortcut Alt+F4 is already registered by another program',
    );
    expect(saveButton().textContent).toBe('Save');
    expect(file.saved().hotkeys).toStrictEqual({ ...defaultHotkeys, region: 'F3', fullscreen: 'F2' });
    expect(f.value).toBe('F2');
  });

  it('lists the hotkeys not in effect as the native side says, and follows its changes', async () => {
    const refusal = { id: 'region', accelerator: 'CmdOrCtrl+Shift+S', error: 'the shortcut Ctrl+Shift+S is already registered by another program' };
    const { native, view } = await renderPage({}, { hotkey_status: [refusal] });
    const listed = () => [...view.container.querySelectorAll('.refused li')].map((li) => li.textContent);
    expect(listed()).toEqual([
      'Capture region (CmdOrCtrl+Shift+S) is not in effect: the shortcut Ctrl+Shift+S is already registered by another program',
    ]);
    act(() => native.emit('hotkeys:status', []));
    expect(listed()).toEqual([]);
  });

  async function editAndSave(content: Record<string, unknown> = {}) {
    const page = await renderPage(content);
    const f = field('Capture full screen');
    fireEvent.focus(f);
    fireEvent.keyDown(f, { key: 'F4', altKey: true });
    fireEvent.click(screen.getByLabelText('Show notifications'));
    fireEvent.change(screen.getByLabelText('Image format'), { target: { value: 'jpeg' } });
    return page;
  }

  it('writes every hotkey, extras included, and the options, then sends the bindings', async () => {
    const { native, file } = await editAndSave({ hotkeys: { fifth: 'F8' }, recorder: { micEnabled: false } });
    fireEvent.click(saveButton());
    await waitFor(() => expect(saveButton().textContent).toBe('Saved ✓'));
    const hotkeys = { ...defaultHotkeys, fullscreen: 'Alt+F4', fifth: 'F8' };
    expect(file.saved()).toStrictEqual({ hotkeys, showNotifications: false, format: 'jpeg', recorder: { micEnabled: false } });
    expect(native.sent.find((s) => s.cmd === 'set_shortcuts')).toMatchObject({ args: { bindings: Object.entries(hotkeys) } });
  });

  it('shows "Saved ✓" for 1500 ms after each save; the first timer ends it', async () => {
    await renderPage();
    vi.useFakeTimers();
    const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    fireEvent.click(saveButton());
    await advance(0);
    expect(saveButton().textContent).toBe('Saved ✓');
    await advance(1000);
    fireEvent.click(saveButton());
    await advance(0);
    expect(saveButton().textContent).toBe('Saved ✓');
    await advance(499);
    expect(saveButton().textContent).toBe('Saved ✓');
    await advance(1);
    expect(saveButton().textContent).toBe('Save');
  });

  it.each([
    ['plugin:store|save', 'Permission denied (os error 13)', {}],
    [
      'set_shortcuts',
      'invalid accelerator CmdOrCtrl+Shift+!: unrecognised key',
      {},
    ],
  ])('a failing %s shows its text and no "Saved ✓"', async (cmd, text, fileAfter) => {
    const { native, file } = await editAndSave();
    native.fail(cmd, text);
    fireEvent.click(saveButton());
    expect((await screen.findByRole('alert')).textContent).toBe(`Could not save: ${text}`);
    expect(saveButton().textContent).toBe('Save');
    expect(file.saved()).toStrictEqual(fileAfter);
    // The edits stay on the page; a later successful save clears the message.
    expect(field('Capture full screen').value).toBe('Alt+F4');
    native.route(cmd, null);
    fireEvent.click(saveButton());
    await waitFor(() => expect(saveButton().textContent).toBe('Saved ✓'));
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('launch-at-startup checkbox', () => {
  const box = () => screen.getByLabelText('Launch Vellumin at startup') as HTMLInputElement;

  it.each([
    ['enables when off', false, 'plugin:autostart|enable', true],
    ['disables when on', true, 'plugin:autostart|disable', false],
  ])('%s', async (_name, start, op, end) => {
    const { native } = await renderPage({}, { 'plugin:autostart|is_enabled': start });
    expect(box().checked).toBe(start);
    const before = native.sent.length;
    fireEvent.click(box());
    await waitFor(() => expect(box().checked).toBe(end));
    expect(sentAfterStart(native, before)).toEqual([op]);
  });

  it.each([
    ['enable', false],
    ['disable', true],
  ])('keeps its state when %s fails', async (op, start) => {
    const { native } = await renderPage({}, { 'plugin:autostart|is_enabled': start });
    native.fail(`plugin:autostart|${op}`, 'Permission denied (os error 13)');
    fireEvent.click(box());
    await settle();
    expect(box().checked).toBe(start);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('is not part of the saved settings', async () => {
    const { native, file } = await renderPage();
    fireEvent.click(box());
    await waitFor(() => expect(box().checked).toBe(true));
    expect(native.commands()).not.toContain('plugin:store|set');
    expect(file.saved()).toStrictEqual({});
  });
});

describe('Close', () => {
  it('hides its own window, leaving the file alone and the edits on the page', async () => {
    const { native, file, view } = await renderPage({ hotkeys: { region: 'F2' } });
    const f = field('Capture region');
    fireEvent.focus(f);
    fireEvent.keyDown(f, { key: 'F5' });
    fireEvent.blur(f);
    const before = native.sent.length;
    fireEvent.click(screen.getByText('Close'));
    await waitFor(() => expect(native.sent.length).toBe(before + 1));
    expect(native.sent.at(-1)).toMatchObject({ cmd: 'plugin:window|hide', args: { label: 'settings' } });
    expect(file.saved()).toStrictEqual({ hotkeys: { region: 'F2' } });
    view.rerender(<SettingsPage />);
    expect(field('Capture region').value).toBe('F5');
    expect(native.commands().filter((c) => c === 'plugin:store|get')).toHaveLength(3);
  });
});
