// The two settings records the pages keep in the shared settings file, their
// defaults, and how they are read back over the defaults and written.
import { hotkeyStatus, setShortcuts, type CaptureMode, type HotkeyBinding, type HotkeyRefusal } from '../bridge/commands';
import { SettingsStore } from '../bridge/store';

export const settingsFile = 'settings.json';

export type ImageFormat = 'png' | 'jpeg';

// CaptureMode id -> accelerator text. The four ids come first; keys beyond
// them are kept, saved and sent as they were stored.
export type Hotkeys = Record<string, string>;

export interface AppSettings {
  hotkeys: Hotkeys;
  showNotifications: boolean;
  format: ImageFormat;
}

export interface RecorderShortcuts {
  pauseResume: string;
  stop: string;
  discard: string;
}

export interface RecorderSettings {
  shortcuts: RecorderShortcuts;
  micEnabled: boolean;
  // "" records the first device listed.
  micDeviceId: string;
  micVolume: number;
  systemAudio: boolean;
}

type DeepReadonly<T> = { readonly [K in keyof T]: T[K] extends object ? DeepReadonly<T[K]> : T[K] };

// Frozen: every page starts from these, and a stray edit must not leak into the next load.
// They equal the native side's built-in hotkeys.
export const defaultSettings: DeepReadonly<AppSettings> = Object.freeze({
  hotkeys: Object.freeze({
    region: 'CmdOrCtrl+Shift+S',
    fullscreen: 'CmdOrCtrl+Shift+F',
    scroll: 'CmdOrCtrl+Shift+R',
    timed: 'CmdOrCtrl+Shift+T',
  }),
  showNotifications: true,
  format: 'png',
});

export const defaultRecorderSettings: DeepReadonly<RecorderSettings> = Object.freeze({
  shortcuts: Object.freeze({ pauseResume: 'F9', stop: 'Escape', discard: 'F10' }),
  micEnabled: true,
  micDeviceId: '',
  micVolume: 1,
  systemAudio: true,
});

export interface ShortcutLabel {
  id: CaptureMode;
  label: string;
}

export const shortcutLabels: readonly ShortcutLabel[] = Object.freeze([
  { id: 'region', label: 'Capture region' },
  { id: 'fullscreen', label: 'Capture full screen' },
  { id: 'scroll', label: 'Scrolling capture' },
  { id: 'timed', label: 'Timed capture' },
]);

let opening: Promise<SettingsStore> | null = null;

// The page's one handle on the file, opened on first use. A failed open is
// forgotten so that the next use tries again.
export function settingsStore(): Promise<SettingsStore> {
  if (!opening) {
    const attempt = SettingsStore.load(settingsFile);
    opening = attempt;
    attempt.catch(() => {
      if (opening === attempt) opening = null;
    });
  }
  return opening;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Spreading keeps the defaults' key order, lets each stored entry win (an empty
// text or a null included) and appends the stored extras in their stored order.
// Only the containers are checked: anything but a JSON object merges as empty.
function overDefaults<T extends object>(defaults: T, stored: unknown): T {
  return { ...defaults, ...(isRecord(stored) ? stored : {}) } as T;
}

export async function loadSettings(): Promise<AppSettings> {
  const store = await settingsStore();
  const hotkeys = await store.get('hotkeys');
  const showNotifications = await store.get('showNotifications');
  const format = await store.get('format');
  return {
    hotkeys: overDefaults(defaultSettings.hotkeys as Hotkeys, hotkeys),
    showNotifications: (showNotifications ?? defaultSettings.showNotifications) as boolean,
    format: (format ?? defaultSettings.format) as ImageFormat,
  };
}

export interface SaveOutcome {
  // What the file now holds: a refused hotkey keeps its earlier value.
  hotkeys: Hotkeys;
  // The new hotkeys that did not take effect, and why.
  refused: HotkeyRefusal[];
}

const bindingsOf = (hotkeys: Hotkeys): HotkeyBinding[] => Object.entries(hotkeys);

// The native side takes the hotkeys first, and the file keeps only those that
// took effect: one it refuses (another program holds it) keeps its value from
// `inEffect` (the hotkeys in force before), which is registered again. An
// accelerator it cannot read at all changes nothing and stores nothing.
// Rejects with the failing step's error text.
export async function saveSettings(s: AppSettings, inEffect: Hotkeys = s.hotkeys): Promise<SaveOutcome> {
  const store = await settingsStore();
  let refused: HotkeyRefusal[] = [];
  try {
    await setShortcuts(bindingsOf(s.hotkeys));
  } catch (e) {
    refused = (await hotkeyStatus()) ?? [];
    if (refused.length === 0) throw e;
  }
  const hotkeys: Hotkeys = { ...s.hotkeys };
  for (const { id } of refused) {
    if (Object.hasOwn(inEffect, id)) hotkeys[id] = inEffect[id];
    else delete hotkeys[id];
  }
  // What is still refused then (the earlier key taken meanwhile) the main panel shows.
  if (refused.length > 0) await setShortcuts(bindingsOf(hotkeys)).catch(() => {});
  await store.set('hotkeys', hotkeys);
  await store.set('showNotifications', s.showNotifications);
  await store.set('format', s.format);
  await store.save();
  return { hotkeys, refused };
}

export async function loadRecorderSettings(): Promise<RecorderSettings> {
  const store = await settingsStore();
  const stored = await store.get('recorder');
  const merged = overDefaults(defaultRecorderSettings as RecorderSettings, stored);
  merged.shortcuts = overDefaults(
    defaultRecorderSettings.shortcuts as RecorderShortcuts,
    isRecord(stored) ? stored.shortcuts : undefined,
  );
  return merged;
}

export async function saveRecorderSettings(s: RecorderSettings): Promise<void> {
  const store = await settingsStore();
  await store.set('recorder', s);
  await store.save();
}
