import { useId, useState } from 'react';
import { recorderKeyFromEvent, useShortcutSuspension, type RecorderSettings, type RecorderShortcuts } from '../settings';
import './RecorderSettingsDialog.css';

type KeyRow = keyof RecorderShortcuts;

export const keyRows: readonly { id: KeyRow; label: string }[] = [
  { id: 'pauseResume', label: 'Pause / Resume' },
  { id: 'stop', label: 'Stop recording' },
  { id: 'discard', label: 'Discard recording' },
];

// A fresh copy, so that edits never reach the settings the page uses until Save.
export const copyRecorderSettings = (s: RecorderSettings): RecorderSettings => ({ ...s, shortcuts: { ...s.shortcuts } });

// Mounted afresh on each opening: the working copy starts from `value` every time.
export function RecorderSettingsDialog(props: {
  value: RecorderSettings;
  devices: readonly string[];
  onClose: () => void;
  onSave: (s: RecorderSettings) => void;
}) {
  const { devices, onClose, onSave } = props;
  const [draft, setDraft] = useState(() => copyRecorderSettings(props.value));
  const [capturingKey, setCapturingKey] = useState<KeyRow | null>(null);
  const suspension = useShortcutSuspension();
  const id = useId();

  const setKey = (row: KeyRow, name: string) =>
    setDraft((d) => ({ ...d, shortcuts: { ...d.shortcuts, [row]: name } }));

  return (
    <div className="rec-modal-wrap" onMouseDown={onClose}>
      <div className="rec-modal" onMouseDown={(e) => e.stopPropagation()}>
        <h3>Recorder settings</h3>
        <h4>Shortcuts</h4>
        {keyRows.map((row) => (
          <div key={row.id} className="rec-row">
            <label htmlFor={`${id}-${row.id}`}>{row.label}</label>
            <input
              id={`${id}-${row.id}`}
              readOnly
              className={capturingKey === row.id ? 'rec' : undefined}
              value={capturingKey === row.id ? 'Press a key…' : draft.shortcuts[row.id]}
              onFocus={() => {
                suspension.begin();
                setCapturingKey(row.id);
              }}
              onBlur={() => {
                suspension.end();
                setCapturingKey(null);
              }}
              onKeyDown={(e) => {
                e.preventDefault();
                const name = recorderKeyFromEvent(e);
                if (name == null) return;
                setKey(row.id, name);
                setCapturingKey(null);
              }}
            />
          </div>
        ))}
        <h4>Audio</h4>
        <label className="rec-check">
          <input
            type="checkbox"
            checked={draft.micEnabled}
            onChange={(e) => {
              const micEnabled = e.target.checked;
              setDraft((d) => ({ ...d, micEnabled }));
            }}
          />
          Record microphone
        </label>
        <div className="rec-row">
          <label htmlFor={`${id}-mic`}>Microphone</label>
          <select
            id={`${id}-mic`}
            value={draft.micDeviceId}
            disabled={!draft.micEnabled}
            onChange={(e) => {
              const micDeviceId = e.target.value;
              setDraft((d) => ({ ...d, micDeviceId }));
            }}
          >
            <option value="">{devices.length > 0 ? 'Default (first device)' : 'No devices found'}</option>
            {devices.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        </div>
        <footer>
          <button type="button" className="primary" onClick={() => onSave(draft)}>
            Save
          </button>
          <button type="button" onClick={onClose}>
            Cancel
          </button>
        </footer>
      </div>
    </div>
  );
}
