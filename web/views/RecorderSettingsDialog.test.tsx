import { act, fireEvent, render, screen } from '@testing-library/react';
import { installFakeNative } from '../testing/fakeNative';
import { describe, expect, it, vi } from 'vitest';
import type { RecorderSettings } from '../settings';
import { RecorderSettingsDialog } from './RecorderSettingsDialog';

const stored: RecorderSettings = {
  shortcuts: { pauseResume: 'F9', stop: 'Escape', discard: 'F10' },
  micEnabled: true,
  micDeviceId: '',
  micVolume: 1,
  systemAudio: true,
};

function renderDialog(value: RecorderSettings = stored, devices: string[] = ['Built-in', 'USB Mic']) {
  const onSave = vi.fn();
  const onClose = vi.fn();
  const view = render(<RecorderSettingsDialog value={value} devices={devices} onSave={onSave} onClose={onClose} />);
  const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
  const choice = () => screen.getByLabelText('Microphone') as HTMLSelectElement;
  const save = () => fireEvent.click(screen.getByText('Save'));
  return { view, onSave, onClose, field, choice, save };
}

describe('RecorderSettingsDialog layout', () => {
  it('shows the headings, rows and buttons in order', () => {
    const { view, field } = renderDialog();
    const box = view.container.querySelector('.rec-modal-wrap > .rec-modal')!;
    expect([...box.children].map((c) => [c.localName, c.className, c.textContent])).toEqual([
      ['h3', '', 'Recorder settings'],
      ['h4', '', 'Shortcuts'],
      ['div', 'rec-row', 'Pause / Resume'],
      ['div', 'rec-row', 'Stop recording'],
      ['div', 'rec-row', 'Discard recording'],
      ['h4', '', 'Audio'],
      ['label', 'rec-check', 'Record microphone'],
      ['div', 'rec-row', expect.stringMatching(/^Microphone/)],
      ['footer', '', 'SaveCancel'],
    ]);
    expect(screen.getByText('Save').className).toBe('primary');
    expect(field('Stop recording').readOnly).toBe(true);
  });

  it.each([
    ['devices listed', ['Built-in', 'USB Mic'], [['', 'Default (first device)'], ['Built-in', 'Built-in'], ['USB Mic', 'USB Mic']]],
    ['no devices', [], [['', 'No devices found']]],
  ])('microphone options: %s', (_name, devices, want) => {
    const { choice } = renderDialog(stored, devices);
    expect([...choice().options].map((o) => [o.value, o.textContent])).toEqual(want);
  });
});

describe('key fields', () => {
  it('suspend the global shortcuts while one has the focus, until it is left or the dialog closes', async () => {
    const native = installFakeNative({ label: 'recorder' });
    const { field, view } = renderDialog();
    fireEvent.focus(field('Stop recording'));
    fireEvent.blur(field('Stop recording'));
    fireEvent.focus(field('Discard recording'));
    view.unmount();
    await act(() => Promise.resolve());
    expect(native.commands()).toEqual(['suspend_shortcuts', 'resume_shortcuts', 'suspend_shortcuts', 'resume_shortcuts']);
  });

  it('waits for a key while focused and shows the key again on blur', () => {
    const { field } = renderDialog();
    const stop = field('Stop recording');
    expect([stop.value, stop.className]).toEqual(['Escape', '']);
    fireEvent.focus(stop);
    expect([stop.value, stop.className]).toEqual(['Press a key…', 'rec']);
    fireEvent.blur(stop);
    expect([stop.value, stop.className]).toEqual(['Escape', '']);
  });

  it.each([
    ['a letter is refused', { key: 'a' }, 'Press a key…', 'Escape'],
    ['F5 with Control held is stored as the combination', { key: 'F5', ctrlKey: true }, 'CmdOrCtrl+F5', 'CmdOrCtrl+F5'],
    ['Ctrl+Shift+S, a capture hotkey, is taken too', { key: 'S', ctrlKey: true, shiftKey: true }, 'CmdOrCtrl+Shift+S', 'CmdOrCtrl+Shift+S'],
    ['Escape becomes the key and does not close', { key: 'Escape' }, 'Escape', 'Escape'],
    ['F12', { key: 'F12' }, 'F12', 'F12'],
  ])('%s', (_name, press, shown, saved) => {
    const { field, save, onSave, onClose } = renderDialog({ ...stored, shortcuts: { ...stored.shortcuts, stop: 'Escape' } });
    const stop = field('Stop recording');
    fireEvent.focus(stop);
    const notPrevented = fireEvent.keyDown(stop, press);
    expect(notPrevented).toBe(false);
    expect(stop.value).toBe(shown);
    expect(onClose).not.toHaveBeenCalled();
    save();
    expect(onSave.mock.calls[0][0].shortcuts.stop).toBe(saved);
  });

  it('a later accepted key replaces the value again, and rows may share a key', () => {
    const { field, save, onSave } = renderDialog();
    const discard = field('Discard recording');
    fireEvent.focus(discard);
    fireEvent.keyDown(discard, { key: 'F2' });
    fireEvent.keyDown(discard, { key: 'F9' });
    expect(discard.value).toBe('F9');
    save();
    expect(onSave.mock.calls[0][0].shortcuts).toEqual({ pauseResume: 'F9', stop: 'Escape', discard: 'F9' });
  });
});

describe('audio', () => {
  it('unticking disables the choice but keeps its value, saved unchanged', () => {
    const { choice, save, onSave } = renderDialog({ ...stored, micDeviceId: 'USB Mic' });
    fireEvent.click(screen.getByLabelText('Record microphone'));
    expect(choice().disabled).toBe(true);
    expect(choice().value).toBe('USB Mic');
    save();
    expect(onSave.mock.calls[0][0]).toMatchObject({ micEnabled: false, micDeviceId: 'USB Mic' });
  });

  it('a stored device that is not listed shows the first option but stays until another is chosen', () => {
    const { choice, save, onSave } = renderDialog({ ...stored, micDeviceId: 'Unplugged' });
    expect(choice().selectedIndex).toBe(0);
    save();
    expect(onSave.mock.calls[0][0].micDeviceId).toBe('Unplugged');
    fireEvent.change(choice(), { target: { value: 'Built-in' } });
    save();
    expect(onSave.mock.calls[1][0].micDeviceId).toBe('Built-in');
  });
});

describe('closing', () => {
  it('Save hands over the whole working copy without touching the value given', () => {
    const value = { ...stored, shortcuts: { ...stored.shortcuts } };
    const { field, save, onSave } = renderDialog(value);
    fireEvent.focus(field('Pause / Resume'));
    fireEvent.keyDown(field('Pause / Resume'), { key: 'F7' });
    save();
    expect(onSave).toHaveBeenCalledWith({ ...stored, shortcuts: { ...stored.shortcuts, pauseResume: 'F7' } });
    expect(value.shortcuts.pauseResume).toBe('F9');
  });

  it('Cancel and a press on the backdrop close; a press inside the box does not', () => {
    const { view, onClose } = renderDialog();
    fireEvent.mouseDown(view.container.querySelector('.rec-modal')!);
    fireEvent.mouseDown(screen.getByLabelText('Stop recording'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(view.container.querySelector('.rec-modal-wrap')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('Cancel'));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
