// The main panel's word when no tray shows the program's icon: asked once as
// the panel loads, then told of each change.
import { useEffect, useState } from 'react';
import { trayStatus } from '../bridge/commands';
import { listen } from '../bridge/core';
import { ignore } from '../bridge/helpers';
import './TrayNotice.css';

export const noTrayText = 'No system tray: captures start with the shortcuts and this window.';

export function useTrayMissing(): boolean {
  const [missing, setMissing] = useState(false);
  useEffect(() => {
    let live = true;
    let remove: (() => void) | null = null;
    // Told of a change while the answer was on its way: the answer is older.
    let told = false;
    listen<boolean>('tray:shown', (shown) => {
      told = true;
      if (live) setMissing(shown === false);
    }).then((unlisten) => {
      if (live) remove = unlisten;
      else unlisten();
    }, ignore);
    trayStatus().then((answer) => {
      if (live && !told) setMissing(answer?.shown === false);
    }, ignore);
    return () => {
      live = false;
      remove?.();
    };
  }, []);
  return missing;
}
