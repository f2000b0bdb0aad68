// While a key-capture field has the focus, the program's global shortcuts
// (capture hotkeys and recording keys alike) are suspended, so the field gets
// any combination, one of those included. They come back however the field
// is left: another field, a button, or the field itself going (a dialog
// closed); the native side brings them back itself when the window hides or
// is closed, and each new focus of the field, the window shown again
// included, asks again.
import { useEffect, useRef } from 'react';
import { resumeShortcuts, suspendShortcuts } from '../bridge/commands';
import { ignore } from '../bridge/helpers';

export interface ShortcutSuspension {
  // The field gained the focus.
  begin(): void;
  // The field lost it.
  end(): void;
}

export function useShortcutSuspension(): ShortcutSuspension {
  const suspended = useRef(false);
  const suspension = useRef<ShortcutSuspension>({
    begin() {
      suspended.current = true;
      suspendShortcuts().catch(ignore);
    },
    end() {
      if (!suspended.current) return;
      suspended.current = false;
      resumeShortcuts().catch(ignore);
    },
  }).current;
  // A field removed while it has the focus gets no blur event.
  useEffect(() => () => suspension.end(), [suspension]);
  return suspension;
}
