import { describe, expect, it } from 'vitest';
import { acceleratorFromKeyEvent, recorderKeyFromEvent, type KeyPress } from './keys';

const press = (key: string, held = ''): KeyPress => ({
  key,
  ctrlKey: held.includes('c'),
  metaKey: held.includes('m'),
  shiftKey: held.includes('s'),
  altKey: held.includes('a'),
});

describe('acceleratorFromKeyEvent', () => {
  it.each([
    // key, held (c = Control, m = Meta, s = Shift, a = Alt), answer
    ['S', 'cs', 'CmdOrCtrl+Shift+S'],
    ['s', 'c', 'CmdOrCtrl+S'],
    ['s', 'm', 'CmdOrCtrl+S'],
    ['s', 'cm', 'CmdOrCtrl+S'],
    ['A', 'asmc', 'CmdOrCtrl+Shift+Alt+A'],
    ['r', 'ca', 'CmdOrCtrl+Alt+R'],
    ['x', '', 'X'],
    ['7', 'c', 'CmdOrCtrl+7'],
    ['&', 'cs', 'CmdOrCtrl+Shift+&'],
    ['-', 'c', 'CmdOrCtrl+-'],
    ['/', 'a', 'Alt+/'],
    ['é', 'c', 'CmdOrCtrl+É'],
    ['F5', '', 'F5'],
    ['F12', 'cs', 'CmdOrCtrl+Shift+F12'],
    ['Escape', '', 'Escape'],
    ['Tab', '', 'Tab'],
    ['Enter', 's', 'Shift+Enter'],
    ['ArrowLeft', 'c', 'CmdOrCtrl+ArrowLeft'],
    ['PrintScreen', '', 'PrintScreen'],
    [' ', 'c', 'CmdOrCtrl+Space'],
    [' ', '', 'Space'],
  ])('%j with %j held gives %j', (key, held, answer) => {
    expect(acceleratorFromKeyEvent(press(key, held))).toBe(answer);
  });

  it.each(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'AltGraph', 'Super', 'Hyper'])('%s pressed alone, or with other modifiers, gives none', (key) => {
    expect(acceleratorFromKeyEvent(press(key))).toBeNull();
    expect(acceleratorFromKeyEvent(press(key, 'csam'))).toBeNull();
  });
});

describe('recorderKeyFromEvent', () => {
  it.each(['Escape', 'F9', 'F10', 'F0', 'F99'])('accepts %s alone', (key) => {
    expect(recorderKeyFromEvent(press(key))).toBe(key);
  });

  it.each([
    ['S', 'cs', 'CmdOrCtrl+Shift+S'],
    ['F', 'cs', 'CmdOrCtrl+Shift+F'],
    ['F5', 'c', 'CmdOrCtrl+F5'],
    ['F12', 'csa', 'CmdOrCtrl+Shift+Alt+F12'],
    ['Escape', 's', 'Shift+Escape'],
    ['a', 'a', 'Alt+A'],
  ])('takes %s with %j held as a combination: %s', (key, held, answer) => {
    expect(recorderKeyFromEvent(press(key, held))).toBe(answer);
  });

  it.each(['a', 'A', 'F', 'F100', 'FF1', 'f9', 'F9 ', 'Esc', 'escape', 'Enter', 'Tab', 'Shift', ' ', 'ArrowUp', '9'])(
    'refuses %j alone',
    (key) => {
      expect(recorderKeyFromEvent(press(key))).toBeNull();
    },
  );

  it('waits while only modifiers are down', () => {
    expect(recorderKeyFromEvent(press('Control', 'c'))).toBeNull();
    expect(recorderKeyFromEvent(press('Shift', 'cs'))).toBeNull();
  });
});
