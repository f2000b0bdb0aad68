// Turning a key press into the texts stored for capture hotkeys and recording keys.

// What both rules read of a key event; DOM and React key events both fit.
export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

// AltGr, Super and Hyper can be reported under their own names; pressed alone they
// are modifiers still waiting for a key.
const modifierKeys = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS', 'AltGraph', 'Super', 'Hyper']);

// Modifiers in the fixed order CmdOrCtrl, Shift, Alt, then the key; null while
// only a modifier is down.
export function acceleratorFromKeyEvent(e: KeyPress): string | null {
  if (modifierKeys.has(e.key)) return null;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('CmdOrCtrl');
  if (e.shiftKey) parts.push('Shift');
  if (e.altKey) parts.push('Alt');
  parts.push(keyName(e.key));
  return parts.join('+');
}

// A one-character name is the character the key produced, so letters come out
// as capitals. The space bar reports a blank, which the native shortcut parser
// would refuse as an empty part, so it is written by name.
function keyName(key: string): string {
  if (key === ' ') return 'Space';
  return key.length === 1 ? key.toUpperCase() : key;
}

const recorderKey = /^(?:Escape|F[0-9]{1,2})$/;

// A recording key is Escape or a function key alone, or any combination with
// a modifier, written as a capture hotkey is (Ctrl+Shift+S gives
// "CmdOrCtrl+Shift+S"). A letter alone would be taken from every program
// while recording, so it is refused.
export function recorderKeyFromEvent(e: KeyPress): string | null {
  if (e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return acceleratorFromKeyEvent(e);
  return recorderKey.test(e.key) ? e.key : null;
}
