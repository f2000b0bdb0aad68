import { useCallback, useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { AutostartRegistration } from '../bridge/autostart';
import { listen } from '../bridge/core';
import type { CaptureMode } from '../bridge/commands';
import { ignore, ownWindow } from '../bridge/helpers';
import {
  acceleratorFromKeyEvent,
  defaultSettings,
  loadSettings,
  refusalText,
  saveSettings,
  shortcutLabels,
  useHotkeyRefusals,
  useShortcutSuspension,
  type AppSettings,
  type Hotkeys,
  type ImageFormat,
  type ShortcutSuspension,
} from '../settings';
import './SettingsPage.css';

export const savedFlashTime = 1500;

interface HotkeyRowProps {
  id: CaptureMode;
  label: string;
  value: unknown;
  waiting: boolean;
  suspension: ShortcutSuspension;
  onWait(id: CaptureMode | null): void;
  onRecord(id: CaptureMode, accelerator: string): void;
}

function HotkeyRow({ id, label, value, waiting, suspension, onWait, onRecord }: HotkeyRowProps) {
  const fieldId = useId();
  // Every key is taken, Tab and Escape included, so the focus stays in the
  // field and each further combination replaces the value.
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    const accelerator = acceleratorFromKeyEvent(e);
    if (accelerator !== null) onRecord(id, accelerator);
  };
  return (
    <div className="row">
      <label htmlFor={fieldId}>{label}</label>
      <input
        id={fieldId}
        readOnly
        className={waiting ? 'rec' : undefined}
        value={waiting ? 'Press keys…' : String(value ?? '')}
        onFocus={() => {
          suspension.begin();
          onWait(id);
        }}
        onBlur={() => {
          suspension.end();
          onWait(null);
        }}
        onKeyDown={onKeyDown}
      />
    </div>
  );
}

// The page lives as long as its window; Close only hides it, so unsaved edits
// are still there when it is shown again.
export function SettingsPage() {
  const [appSettings, setAppSettings] = useState<AppSettings>(defaultSettings);
  const [autostartOn, setAutostartOn] = useState(false);
  const [recordingAction, setRecordingAction] = useState<CaptureMode | null>(null);
  const [savedFlash, setSavedFlash] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const flashTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const suspension = useShortcutSuspension();
  const refused = useHotkeyRefusals();
  // A combination pressed in the focused field that another program took.
  const [heldNote, setHeldNote] = useState<string | null>(null);
  const fieldFocused = useRef(false);
  // The hotkeys the file holds, in force unless the list above says otherwise.
  const storedHotkeys = useRef<Hotkeys>(defaultSettings.hotkeys as Hotkeys);

  // Both read once, at once; a failure keeps the defaults.
  useEffect(() => {
    let live = true;
    loadSettings().then((s) => {
      storedHotkeys.current = s.hotkeys;
      if (live) setAppSettings(s);
    }, ignore);
    AutostartRegistration.isEnabled().then((on) => {
      if (live) setAutostartOn(on === true);
    }, ignore);
    const timers = flashTimers.current;
    return () => {
      live = false;
      for (const t of timers) clearTimeout(t);
      timers.clear();
    };
  }, []);

  const recordHotkey = useCallback((id: CaptureMode, accelerator: string) => {
    setAppSettings((s) => ({ ...s, hotkeys: { ...s.hotkeys, [id]: accelerator } }));
    setRecordingAction(null);
    setHeldNote(null);
  }, []);

  const waitFor = useCallback((id: CaptureMode | null) => {
    fieldFocused.current = id !== null;
    setRecordingAction(id);
    setHeldNote(null);
  }, []);

  useEffect(() => {
    let live = true;
    let remove: (() => void) | null = null;
    listen<{ combination?: unknown } | null>('shortcuts:held', (held) => {
      const combination = held?.combination;
      if (live && fieldFocused.current && typeof combination === 'string')
        setHeldNote(`${combination} is taken by another program: press another combination.`);
    }).then((unlisten) => {
      if (live) remove = unlisten;
      else unlisten();
    }, ignore);
    return () => {
      live = false;
      remove?.();
    };
  }, []);

  const toggleAutostart = useCallback(() => {
    const change = autostartOn ? AutostartRegistration.disable() : AutostartRegistration.enable();
    change.then(() => setAutostartOn(!autostartOn), ignore);
  }, [autostartOn]);

  // Each save starts its own timer and none is cancelled, so with two quick
  // saves the first timer already ends the flash.
  const save = useCallback(() => {
    setSaveError(null);
    saveSettings(appSettings, storedHotkeys.current).then(
      ({ hotkeys, refused: notTaken }) => {
        storedHotkeys.current = hotkeys;
        if (notTaken.length > 0) {
          // The fields show what is in force; the rest of the settings were saved.
          setAppSettings((s) => ({ ...s, hotkeys }));
          setSaveError(`Not saved: ${notTaken.map(refusalText).join('; ')}`);
          return;
        }
        setSavedFlash(true);
        const timer = setTimeout(() => {
          flashTimers.current.delete(timer);
          setSavedFlash(false);
        }, savedFlashTime);
        flashTimers.current.add(timer);
      },
      (e: unknown) => setSaveError(`Could not save: ${String(e)}`),
    );
  }, [appSettings]);

  const close = useCallback(() => {
    ownWindow().hide().catch(ignore);
  }, []);

  const formatId = useId();

  return (
    <div className="settings">
      <h1>Settings</h1>
      <section>
        <h2>Shortcuts</h2>
        {shortcutLabels.map(({ id, label }) => (
          <HotkeyRow
            key={id}
            id={id}
            label={label}
            value={appSettings.hotkeys[id]}
            waiting={recordingAction === id}
            suspension={suspension}
            onWait={waitFor}
            onRecord={recordHotkey}
          />
        ))}
        {heldNote !== null && (
          <p className="held" role="status">
            {heldNote}
          </p>
        )}
        <p className="hint">
          Click a field and press the key combination. Video recording opens from the main window, not a shortcut.
        </p>
        {refused.length > 0 && (
          <ul className="refused">
            {refused.map((r) => (
              <li key={r.id}>{refusalText(r)}</li>
            ))}
          </ul>
        )}
      </section>
      <section>
        <h2>General</h2>
        <label className="check">
          <input type="checkbox" checked={autostartOn} onChange={toggleAutostart} />
          Launch Vellumin at startup
        </label>
        <label className="check">
          <input
            type="checkbox"
            checked={Boolean(appSettings.showNotifications)}
            onChange={(e) => {
              const on = e.currentTarget.checked;
              setAppSettings((s) => ({ ...s, showNotifications: on }));
            }}
          />
          Show notifications
        </label>
        <div className="row">
          <label htmlFor={formatId}>Image format</label>
          <select
            id={formatId}
            value={appSettings.format}
            onChange={(e) => {
              const format = e.currentTarget.value as ImageFormat;
              setAppSettings((s) => ({ ...s, format }));
            }}
          >
            <option value="png">PNG</option>
            <option value="jpeg">JPEG</option>
          </select>
        </div>
      </section>
      <footer>
        {saveError !== null && (
          <span className="error" role="alert">
            {saveError}
          </span>
        )}
        <button className="primary" type="button" onClick={save}>
          {savedFlash ? 'Saved ✓' : 'Save'}
        </button>
        <button type="button" onClick={close}>
          Close
        </button>
      </footer>
    </div>
  );
}
