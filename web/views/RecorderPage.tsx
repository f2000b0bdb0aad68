import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { RecorderFrame } from './RecorderFrame';
import { audioDeviceFor, formatElapsed, frameSizeText, readViewport, recordingBarPosition } from './RecorderGeometry';
import { RecorderSettingsDialog } from './RecorderSettingsDialog';
import { RecorderSession } from './RecorderSession';
import { SizeMenu } from './RecorderSizeMenu';
import './RecorderPage.css';

// Every control the page may draw over the frame, by the box it is seen in:
// the settings dialog's is its dimmed backdrop over the whole window.
const controlBoxes = '.rec-ctrl, .rec-menu, .rec-count-box, .rec-kept, .rec-error, .rec-saving, .rec-modal-wrap';

export function RecorderPage() {
  const root = useRef<HTMLDivElement | null>(null);
  const screen = useRef<HTMLDivElement | null>(null);
  const recordingBar = useRef<HTMLDivElement | null>(null);
  const [session] = useState(
    () =>
      new RecorderSession({
        recordingBar: () => recordingBar.current?.getBoundingClientRect() ?? null,
        controls: () => [...(root.current?.querySelectorAll(controlBoxes) ?? [])].map((c) => c.getBoundingClientRect()),
        showPicture: (picture) => screen.current?.replaceChildren(...(picture ? [picture] : [])),
      }),
  );
  useEffect(() => session.start(), [session]);
  const {
    phase,
    frame,
    countdown,
    elapsedSeconds,
    errorText,
    sizeMenuOpen,
    settingsDialogOpen,
    settings: recorderSettings,
    micOn,
    monitors,
    windows,
    audioDevices,
    recordingMic,
    keptPath,
    savedPart,
  } = useSyncExternalStore(session.subscribe, session.snapshot);

  const { H, dpr } = readViewport();
  const { stop: stopKey, discard: discardKey } = recorderSettings.shortcuts;
  // On only when a recording would have a device to take sound from.
  const micFound = !micOn || audioDeviceFor(micOn, recorderSettings.micDeviceId, audioDevices) !== undefined;
  const micShown = micOn && micFound;
  const micClass = (on: boolean) => (on ? 'rec-icon on' : 'rec-icon');
  const micGlyph = (on: boolean) => (on ? '🎤' : '🔇');

  return (
    <div className="rec-root" ref={root}>
      {/* The frozen screen, put here by the session: what the window shows
          wherever the page draws nothing else, so that every pixel of it is
          drawn opaque, also where a part is dimmed. */}
      <div className="rec-screen" ref={screen} />
      <RecorderFrame phase={phase} frame={frame} onFrameChange={(f) => session.setFrame(f)} />
      {phase === 'countdown' && (
        <div className="rec-count" style={{ left: frame.x, top: frame.y, width: frame.w, height: frame.h }}>
          <div className="rec-count-box">
            <div className="rec-count-num">{countdown}</div>
            <div className="rec-count-hint">
              Press <b>{stopKey}</b> when done recording
            </div>
          </div>
        </div>
      )}
      {phase === 'select' && (
        <div className="rec-ctrl">
          <button type="button" className="rec-btn-rec" title="Start Recording" onClick={() => session.startCountdown()}>
            ●
          </button>
          <span className="rec-label">Start Recording</span>
          <button
            type="button"
            className={micClass(micShown)}
            title={micFound ? 'Microphone' : 'No microphone'}
            onClick={() => session.toggleMic()}
          >
            {micGlyph(micShown)}
          </button>
          {/* No level is measured: the fill only shows where one would be. */}
          <div className="rec-meter">
            <span />
          </div>
          <button type="button" className="rec-size" onClick={() => session.toggleSizeMenu()}>
            {`${frameSizeText(frame, dpr)} ▾`}
          </button>
          <button type="button" className="rec-icon" title="Settings" onClick={() => session.openSettings()}>
            ⚙
          </button>
          <button type="button" className="rec-cancel" onClick={() => void session.cancel()}>
            Cancel
          </button>
          {sizeMenuOpen && <SizeMenu monitors={monitors} windows={windows} onChoose={(entry) => session.chooseSize(entry)} />}
        </div>
      )}
      {phase === 'recording' && (
        <div className="rec-ctrl recording" ref={recordingBar} style={recordingBarPosition(frame, H)}>
          <span className={elapsedSeconds % 2 ? 'rec-recdot dim' : 'rec-recdot'} />
          <span className="rec-timer">{formatElapsed(elapsedSeconds)}</span>
          <span className={micClass(recordingMic === 'on')}>{micGlyph(recordingMic === 'on')}</span>
          {recordingMic === 'lost' && <span className="rec-mic-lost">Microphone lost</span>}
          <span className="rec-hint">{`${stopKey} finish · ${discardKey} discard`}</span>
        </div>
      )}
      {phase === 'select' && keptPath != null && (
        <div className="rec-kept">
          <span>The last recording is not saved.</span>
          <button type="button" className="rec-kept-save" onClick={() => void session.saveKept(keptPath)}>
            Save…
          </button>
          <button type="button" className="rec-kept-discard" onClick={() => void session.discardKept()}>
            Discard
          </button>
        </div>
      )}
      {phase === 'saving' && (
        <div className="rec-saving">{savedPart === null ? 'Saving…' : `Saving… ${Math.floor(savedPart * 100)} %`}</div>
      )}
      {errorText != null && <div className="rec-error">{errorText}</div>}
      {settingsDialogOpen && (
        <RecorderSettingsDialog
          value={recorderSettings}
          devices={audioDevices}
          onClose={() => session.closeSettings()}
          onSave={(s) => void session.saveSettings(s)}
        />
      )}
    </div>
  );
}
