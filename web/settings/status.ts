// Which capture hotkeys are not in effect, as the native side last said.
import { useEffect, useState } from 'react';
import { hotkeyStatus, type HotkeyRefusal } from '../bridge/commands';
import { listen } from '../bridge/core';
import { ignore } from '../bridge/helpers';
import { shortcutLabels } from './model';

export function useHotkeyRefusals(): HotkeyRefusal[] {
  const [refused, setRefused] = useState<HotkeyRefusal[]>([]);
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    // Listening first: a change between the two is not lost.
    listen<HotkeyRefusal[]>('hotkeys:status', (list) => {
      if (live) setRefused(Array.isArray(list) ? list : []);
    }).then((remove) => {
      if (live) unlisten = remove;
      else remove();
      return hotkeyStatus().then((list) => {
        if (live) setRefused(Array.isArray(list) ? list : []);
      });
    }, ignore).catch(ignore);
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  return refused;
}

// "Capture region (Ctrl+Alt+X) is not in effect: the shortcut … is already
// registered by another program".
export function refusalText({ id, accelerator, error }: HotkeyRefusal): string {
  const label = shortcutLabels.find((l) => l.id === id)?.label ?? id;
  return `${label} (${accelerator}) is not in effect: ${error}`;
}
