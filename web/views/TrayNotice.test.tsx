import { act, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeNative } from '../testing/fakeNative';
import { MainPanel } from './MainPanel';
import { noTrayText } from './TrayNotice';

const usual = 'Window opens the recorder; shortcuts and the tray trigger capture.';
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function renderPanel(status: unknown) {
  const native = installFakeNative({ label: 'main', routes: { 'plugin:autostart|is_enabled': false, tray_status: status } });
  const view = render(<MainPanel />);
  const footer = () => view.container.querySelector('footer')!;
  return { native, footer };
}

describe('the main panel without a tray', () => {
  it.each([
    ['no tray shows the icon', { shown: false }, noTrayText, 'tray-missing'],
    ['a tray shows it', { shown: true }, usual, ''],
    ['the native side does not know yet', { shown: null }, usual, ''],
    ['the question fails', () => Promise.reject('Command tray_status not found'), usual, ''],
  ])('%s', async (_name, status, text, className) => {
    const { footer } = renderPanel(status);
    await settle();
    expect([footer().textContent, footer().className]).toEqual([text, className]);
  });

  it('follows each change it is told of', async () => {
    const { native, footer } = renderPanel({ shown: null });
    await settle();
    for (const [shown, text] of [[false, noTrayText], [true, usual], [false, noTrayText]] as const) {
      act(() => native.emit('tray:shown', shown));
      expect(footer().textContent).toBe(text);
    }
  });

  it('an answer overtaken by a change is not taken', async () => {
    let answer: (value: unknown) => void = () => {};
    const { native, footer } = renderPanel(() => new Promise((resolve) => (answer = resolve)));
    await settle();
    act(() => native.emit('tray:shown', true));
    await act(async () => answer({ shown: false }));
    expect(footer().textContent).toBe(usual);
  });
});
