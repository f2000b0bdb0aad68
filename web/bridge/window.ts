// Windows by label, over the native window operations.
import { invoke } from './core';

export interface AppWindow {
  readonly label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  setIgnoreCursorEvents(ignore: boolean): Promise<void>;
  // The top-left corner of the window's inside, physical pixels of the desktop.
  innerPosition(): Promise<{ x: number; y: number }>;
}

function windowHandle(label: string): AppWindow {
  const op = async (name: string, extra: Record<string, unknown> = {}) => {
    await invoke(`plugin:window|${name}`, { label, ...extra });
  };
  return {
    label,
    show: () => op('show'),
    hide: () => op('hide'),
    setFocus: () => op('set_focus'),
    setIgnoreCursorEvents: (ignore) => op('set_ignore_cursor_events', { value: ignore }),
    innerPosition: async () => {
      const at = await invoke<{ x?: unknown; y?: unknown } | null>('plugin:window|inner_position', { label });
      return { x: Number(at?.x) || 0, y: Number(at?.y) || 0 };
    },
  };
}

// The native side names the page's window before any script runs.
function currentLabel(): string {
  return window.__VELLUMIN__?.label ?? '';
}

export const WindowManager = {
  currentLabel,
  current: (): AppWindow => windowHandle(currentLabel()),
  // A closed window is simply absent: null, not an error.
  async getByLabel(label: string): Promise<AppWindow | null> {
    const labels = await invoke<string[]>('plugin:window|get_all_windows');
    return Array.isArray(labels) && labels.includes(label) ? windowHandle(label) : null;
  },
};
