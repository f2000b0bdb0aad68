import { useCallback, useEffect, useState } from 'react';
import { AutostartRegistration } from '../bridge/autostart';
import { showRecorder, startCapture, type CaptureMode } from '../bridge/commands';
import { ignore, ownWindow, sleep } from '../bridge/helpers';
import { WindowManager } from '../bridge/window';
import { refusalText, useHotkeyRefusals } from '../settings';
import './MainPanel.css';
import { noTrayText, useTrayMissing } from './TrayNotice';

// Lets the main window finish hiding so it is not in the frozen screenshot
// (the recorder copies the screen too, to show it around its frame).
export const captureLaunchDelay = 150;

interface CaptureButton {
  glyph: string;
  label: string;
  // Fixed texts: they do not follow the hotkeys chosen on the settings page.
  hint: string;
  mode: CaptureMode;
}

export const captureButtons: readonly CaptureButton[] = [
  { glyph: '▭', label: 'Region', hint: 'Ctrl+Shift+S', mode: 'region' },
  { glyph: '⛶', label: 'Full Screen', hint: 'Ctrl+Shift+F', mode: 'fullscreen' },
  { glyph: '⏱', label: 'Timed', hint: 'Ctrl+Shift+T', mode: 'timed' },
  { glyph: '↧', label: 'Scrolling', hint: 'Ctrl+Shift+R', mode: 'scroll' },
];

// The panel never shows itself again after hiding: the recorder page or a
// second launch brings it back.
async function launchCapture(mode: CaptureMode) {
  await ownWindow().hide();
  await sleep(captureLaunchDelay);
  await startCapture(mode);
}

async function openRecorder() {
  await ownWindow().hide();
  await sleep(captureLaunchDelay);
  await showRecorder();
}

async function openSettings() {
  const settings = await WindowManager.getByLabel('settings');
  if (!settings) return;
  await settings.show();
  await settings.setFocus();
}

export function MainPanel() {
  const trayMissing = useTrayMissing();
  const [autostartOn, setAutostartOn] = useState(false);
  const refused = useHotkeyRefusals();

  // Read once; a change made on the settings page is not seen here.
  useEffect(() => {
    let live = true;
    AutostartRegistration.isEnabled().then((on) => {
      if (live) setAutostartOn(on === true);
    }, ignore);
    return () => {
      live = false;
    };
  }, []);

  // The box shows only what the registration accepted: a failed change leaves it as it was.
  const toggleAutostart = useCallback(() => {
    const change = autostartOn ? AutostartRegistration.disable() : AutostartRegistration.enable();
    change.then(() => setAutostartOn(!autostartOn), ignore);
  }, [autostartOn]);

  return (
    <div className="panel">
      <header>
        <h1>Vellumin</h1>
        <span className="ver">V2</span>
      </header>
      <div className="grid">
        {captureButtons.map((b) => (
          <button key={b.mode} type="button" onClick={() => launchCapture(b.mode).catch(ignore)}>
            <span className="big">{b.glyph}</span>
            <span>{b.label}</span>
            <kbd>{b.hint}</kbd>
          </button>
        ))}
      </div>
      {refused.length > 0 && (
        <ul className="refused" role="alert">
          {refused.map((r) => (
            <li key={r.id}>{refusalText(r)}</li>
          ))}
        </ul>
      )}
      <button className="record" type="button" onClick={() => openRecorder().catch(ignore)}>
        ⦿ Record Video
      </button>
      <label className="auto">
        <input type="checkbox" checked={autostartOn} onChange={toggleAutostart} />
        Launch Vellumin at startup
      </label>
      <button className="settings-link" type="button" onClick={() => openSettings().catch(ignore)}>
        ⚙ Settings &amp; shortcuts
      </button>
      <footer className={trayMissing ? 'tray-missing' : undefined}>
        {trayMissing ? noTrayText : 'Window opens the recorder; shortcuts and the tray trigger capture.'}
      </footer>
    </div>
  );
}
