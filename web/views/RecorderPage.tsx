import { useEffect, useRef, useState } from 'react';
import {
  armRecordingKeys,
  disarmRecordingKeys,
  discardVideoRecording,
  listAudioDevices,
  listMonitors,
  listWindows,
  moveRecorder,
  setWindowShape,
  startVideoRecording,
  stopVideoRecording,
  type MonitorInfo,
  type WindowInfo,
} from '../bridge/commands';
import { listen, type Unlisten } from '../bridge/core';
import { errorText as messageOf, ignore, ownWindow, sleep } from '../bridge/helpers';
import { listenRecordingKeys, saveVideoAs, showMainWindow, type RecordingKey } from '../bridge/routines';
import { defaultRecorderSettings, loadRecorderSettings, saveRecorderSettings, type RecorderSettings } from '../settings';
import { RecorderFrame, type RecorderPhase } from './RecorderFrame';
import {
  audioDeviceFor,
  defaultFrame,
  formatElapsed,
  frameAroundWindow,
  frameSizeText,
  frameToFractions,
  presetFrame,
  readViewport,
  recordingBarPosition,
  recordingShape,
  wholeWindowFrame,
  type RecordFrame,
} from './RecorderGeometry';
import { copyRecorderSettings, RecorderSettingsDialog } from './RecorderSettingsDialog';
import { SizeMenu, type SizeMenuChoice } from './RecorderSizeMenu';
import './RecorderPage.css';

export type { RecorderPhase };

export const countdownStart = 3;
export const tickMs = 1000;
// Lets the window settle on the other monitor before its new size is read.
export const monitorSwitchSettle = 80;
const recordingFps = 30;

// Two frames later the page has drawn what it shows now. A window with nothing
// of it on screen counts as hidden and gets no frames: then a moment will do.
const afterPaint = () =>
  new Promise<void>((resolve) => {
    requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
    setTimeout(resolve, 120);
  });

// State that is rendered and also read by handlers that outlive the render
// they were made in (events, timers, awaited steps).
function useLive<T>(initial: () => T): [T, (v: T) => void, { readonly current: T }] {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const set = useRef((v: T) => {
    ref.current = v;
    setValue(v);
  }).current;
  return [value, set, ref];
}

type Interval = ReturnType<typeof setInterval>;

// What the start button saw: the recording uses these even if they change meanwhile.
interface StartChoice {
  micOn: boolean;
  settings: RecorderSettings;
  devices: readonly string[];
}

export function RecorderPage() {
  const [phase, setPhase, phaseRef] = useLive<RecorderPhase>(() => 'select');
  const [frame, setFrame, frameRef] = useLive<RecordFrame>(() => {
    const { W, H } = readViewport();
    return defaultFrame(W, H);
  });
  const [countdown, setCountdown] = useState(countdownStart);
  const [elapsedSeconds, setElapsedSeconds] = useState(0);
  const [errorText, setErrorText] = useState<string | null>(null);
  const [sizeMenuOpen, setSizeMenuOpen] = useState(false);
  const [settingsDialogOpen, setSettingsDialogOpen, dialogOpenRef] = useLive(() => false);
  const [recorderSettings, setRecorderSettings, settingsRef] = useLive(() =>
    copyRecorderSettings(defaultRecorderSettings as RecorderSettings),
  );
  const [micOn, setMicOn, micOnRef] = useLive(() => true);
  const [monitors, setMonitors] = useState<MonitorInfo[]>([]);
  const [windows, setWindows] = useState<WindowInfo[]>([]);
  const [audioDevices, setAudioDevices, audioDevicesRef] = useLive<string[]>(() => []);
  // A recording that was neither saved nor discarded: offered until it is.
  const [keptPath, setKeptPath] = useState<string | null>(null);
  const recordingBar = useRef<HTMLDivElement | null>(null);

  // True from a successful start until stop, discard, a failed arming or a new
  // showing clears it; cleared before any await so a key acts once.
  const recordingActive = useRef(false);
  const countdownCancelled = useRef(false);
  const countdownTimer = useRef<Interval | null>(null);
  const elapsedTimer = useRef<Interval | null>(null);
  // The default frame the page last set and the user has not changed since.
  const untouchedFrame = useRef<RecordFrame | null>(null);
  const [, setViewportTick] = useState(0);

  // What of the window is on screen. Only the latest request counts: a look
  // that waits for a paint is dropped when another one comes first.
  const lookRequest = useRef(0);
  // Nothing of the window on screen: set before it hides, so a later showing
  // never starts with an old picture, and while the encoder starts.
  const vanish = async () => {
    lookRequest.current += 1;
    await setWindowShape([]).catch(ignore);
  };
  // The whole window again, once the page has drawn its present state.
  const revealWhenDrawn = async () => {
    const request = ++lookRequest.current;
    await afterPaint();
    if (request === lookRequest.current) await setWindowShape(null).catch(ignore);
  };
  // Only the outline and the bar, outside the recorded region.
  const recordingLookWhenDrawn = async () => {
    const request = ++lookRequest.current;
    await afterPaint();
    if (request !== lookRequest.current) return;
    const { dpr } = readViewport();
    const bar = recordingBar.current?.getBoundingClientRect() ?? null;
    await setWindowShape(recordingShape(frameRef.current, bar, dpr)).catch(ignore);
  };
  // Invisible until revealed again.
  const leaveRecordingLook = vanish;
  const hideOwnWindow = async () => {
    await vanish();
    await ownWindow().hide();
  };
  const showOwnWindow = async () => {
    await ownWindow().show().catch(ignore);
    void revealWhenDrawn();
  };

  const stopCountdownTimer = () => {
    if (countdownTimer.current != null) clearInterval(countdownTimer.current);
    countdownTimer.current = null;
  };
  const stopElapsedTimer = () => {
    if (elapsedTimer.current != null) clearInterval(elapsedTimer.current);
    elapsedTimer.current = null;
  };

  const resetRecorder = () => {
    stopCountdownTimer();
    stopElapsedTimer();
    setPhase('select');
    const { W, H } = readViewport();
    untouchedFrame.current = defaultFrame(W, H);
    setFrame(untouchedFrame.current);
    setElapsedSeconds(0);
    setErrorText(null);
    setSizeMenuOpen(false);
    setSettingsDialogOpen(false);
  };

  // One after the other; a failed list keeps what it had and the next is still asked.
  const refreshSources = async () => {
    await listMonitors().then(setMonitors, ignore);
    await listWindows().then(setWindows, ignore);
    await listAudioDevices().then(setAudioDevices, ignore);
  };

  const cancelRecorder = async () => {
    try {
      await hideOwnWindow();
      await showMainWindow();
      resetRecorder();
    } catch {
      // Nothing to show: the window may already be gone.
    }
  };

  const disarmControls = async () => {
    await disarmRecordingKeys().catch(ignore);
    await ownWindow().setIgnoreCursorEvents(false).catch(ignore);
  };

  const onShow = () => {
    if (recordingActive.current) {
      recordingActive.current = false;
      void disarmControls();
      discardVideoRecording().catch(ignore);
    }
    void refreshSources();
    resetRecorder();
    void revealWhenDrawn();
  };

  const beginRecording = async ({ micOn, settings, devices }: StartChoice) => {
    const { W, H } = readViewport();
    const { nx, ny, nw, nh } = frameToFractions(frameRef.current, W, H);
    const audioDevice = audioDeviceFor(micOn, settings.micDeviceId, devices);
    // The encoder's first frames must not hold the countdown or the dimming.
    await vanish();
    try {
      await startVideoRecording({ nx, ny, nw, nh, fps: recordingFps, audioDevice });
    } catch (e) {
      setErrorText(`Could not start recording: ${messageOf(e)}`);
      setPhase('select');
      void revealWhenDrawn();
      return;
    }
    recordingActive.current = true;
    setPhase('recording');
    setElapsedSeconds(0);
    stopElapsedTimer();
    elapsedTimer.current = setInterval(() => setElapsedSeconds((s) => s + 1), tickMs);
    void recordingLookWhenDrawn();
    try {
      await ownWindow().setIgnoreCursorEvents(true);
      await armRecordingKeys({ pause: '', stop: settings.shortcuts.stop, discard: settings.shortcuts.discard });
    } catch {
      // Without its keys the recording could not be ended from here: give it up.
      ownWindow().setIgnoreCursorEvents(false).catch(ignore);
      recordingActive.current = false;
      stopElapsedTimer();
      await leaveRecordingLook();
      await discardVideoRecording().catch(ignore);
      setPhase('select');
      setErrorText('Could not arm recording controls; recording aborted.');
      void revealWhenDrawn();
    }
  };

  const startCountdown = () => {
    setSizeMenuOpen(false);
    setErrorText(null);
    countdownCancelled.current = false;
    setPhase('countdown');
    let n = countdownStart;
    setCountdown(n);
    const choice: StartChoice = {
      micOn: micOnRef.current,
      settings: settingsRef.current,
      devices: audioDevicesRef.current,
    };
    stopCountdownTimer();
    countdownTimer.current = setInterval(() => {
      n -= 1;
      setCountdown(n);
      if (n > 0) return;
      stopCountdownTimer();
      if (!countdownCancelled.current) void beginRecording(choice);
    }, tickMs);
  };

  // The save dialog for `temp`, with the window out of its way. A cancel
  // discards a recording just stopped, and keeps one offered again.
  const saveRecordingAs = async (temp: string, cancelDiscards: boolean) => {
    // If the window cannot hide, the file still matters more.
    await hideOwnWindow().catch(ignore);
    let saved = false;
    try {
      const dest = await saveVideoAs(temp);
      if (dest == null && !cancelDiscards) {
        await showOwnWindow();
        return;
      }
      if (dest == null) await discardVideoRecording();
      saved = true;
      setKeptPath(null);
      await showMainWindow();
      resetRecorder();
    } catch (e) {
      // Offered again until it is saved or discarded; never written over.
      if (!saved) setKeptPath(temp);
      setPhase('select');
      setErrorText(`Save failed: ${messageOf(e)}`);
      await showOwnWindow();
    }
  };

  // Out of the recording phase, into saving; false when no recording was active.
  // Cleared before any await, so a repeated key or event acts once.
  const endRecordingPhase = async () => {
    if (!recordingActive.current) return false;
    recordingActive.current = false;
    await leaveRecordingLook();
    await disarmControls();
    setPhase('saving');
    stopElapsedTimer();
    return true;
  };

  const stopAndSave = async () => {
    if (!(await endRecordingPhase())) return;
    let temp: string;
    try {
      temp = await stopVideoRecording();
    } catch (e) {
      setPhase('select');
      setErrorText(`Stop failed: ${messageOf(e)}`);
      await showOwnWindow();
      return;
    }
    await saveRecordingAs(temp, true);
  };

  // The encoder ended by itself (killed, disk full, device gone): say why,
  // and offer what it wrote.
  const onEncoderEnded = async (why: string) => {
    if (!(await endRecordingPhase())) return;
    let kept: string | null = null;
    try {
      kept = await stopVideoRecording();
    } catch {
      // Nothing playable was written: the reason below is all there is.
    }
    setKeptPath(kept);
    setPhase('select');
    setErrorText(`Recording stopped: ${why}`);
    void revealWhenDrawn();
  };

  const discardKept = async () => {
    await discardVideoRecording().catch(ignore);
    setKeptPath(null);
    setErrorText(null);
  };

  const discardRecording = async () => {
    if (!recordingActive.current) return;
    recordingActive.current = false;
    await leaveRecordingLook();
    await disarmControls();
    await discardVideoRecording().catch(ignore);
    await cancelRecorder();
  };

  const onRecordingKey = (key: RecordingKey) => {
    if (key === 'stop') void stopAndSave();
    else if (key === 'discard') void discardRecording();
    // Pause: no pause key is ever armed, so there is nothing to do.
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (dialogOpenRef.current || e.key !== 'Escape') return;
    // Marked handled: the web view hands an unhandled key back to the toolkit,
    // and one it hands back after the window is hidden makes it drop the
    // first key press once the window is shown again.
    if (phaseRef.current === 'select') {
      e.preventDefault();
      void cancelRecorder();
    } else if (phaseRef.current === 'countdown') {
      e.preventDefault();
      countdownCancelled.current = true;
      stopCountdownTimer();
      resetRecorder();
    }
  };

  const moveToMonitor = async (m: MonitorInfo) => {
    try {
      await moveRecorder(m);
    } catch {
      return;
    }
    await sleep(monitorSwitchSettle);
    const { W, H } = readViewport();
    setFrame(wholeWindowFrame(W, H));
  };

  const chooseSize = (entry: SizeMenuChoice) => {
    setSizeMenuOpen(false);
    const view = readViewport();
    switch (entry.kind) {
      case 'select':
        break;
      case 'fullscreen':
        setFrame(wholeWindowFrame(view.W, view.H));
        break;
      case 'preset':
        setFrame(presetFrame(entry.width, entry.height, view));
        break;
      case 'monitor':
        void moveToMonitor(entry.monitor);
        break;
      case 'window':
        setFrame(frameAroundWindow(entry.window, view));
        break;
    }
  };

  const saveSettings = async (s: RecorderSettings) => {
    setRecorderSettings(s);
    setMicOn(s.micEnabled);
    try {
      await saveRecorderSettings(s);
      setSettingsDialogOpen(false);
    } catch {
      // The dialog stays open; the new settings are in use all the same.
    }
  };

  // The window is often resized to its monitor just after "recorder:show": the
  // web view learns its new size a moment later than the event. A frame the
  // user has not touched yet is then laid out again for the size it now has.
  const onResize = () => {
    if (phaseRef.current === 'select' && untouchedFrame.current && frameRef.current === untouchedFrame.current) {
      const { W, H } = readViewport();
      untouchedFrame.current = defaultFrame(W, H);
      setFrame(untouchedFrame.current);
    }
    setViewportTick((n) => n + 1);
  };

  // Events, timers and awaited steps call through this, so they act on the current state.
  const latest = useRef({ onShow, onRecordingKey, onEncoderEnded, onKeyDown, onResize, refreshSources, stopCountdownTimer, stopElapsedTimer, vanish });
  latest.current = { onShow, onRecordingKey, onEncoderEnded, onKeyDown, onResize, refreshSources, stopCountdownTimer, stopElapsedTimer, vanish };

  useEffect(() => {
    let live = true;
    loadRecorderSettings().then((s) => {
      if (!live) return;
      setRecorderSettings(s);
      setMicOn(s.micEnabled);
    }, ignore);

    const removers: Unlisten[] = [];
    const keep = (subscribing: Promise<Unlisten>) =>
      subscribing.then((remove) => (live ? removers.push(remove) : remove()), ignore);
    keep(listen('recorder:show', () => latest.current.onShow()));
    keep(listenRecordingKeys((key) => latest.current.onRecordingKey(key)));
    keep(
      listen('rec:failed', (payload) => {
        const error = (payload as { error?: unknown } | null)?.error;
        void latest.current.onEncoderEnded(typeof error === 'string' ? error : 'the encoder ended');
      }),
    );
    // The window is hidden now; when it is first shown it must not show what
    // was drawn for the size it was created with.
    void latest.current.vanish();

    void latest.current.refreshSources();

    const keyDown = (e: KeyboardEvent) => latest.current.onKeyDown(e);
    const resize = () => latest.current.onResize();
    window.addEventListener('keydown', keyDown);
    window.addEventListener('resize', resize);
    return () => {
      live = false;
      removers.forEach((remove) => remove());
      window.removeEventListener('keydown', keyDown);
      window.removeEventListener('resize', resize);
      latest.current.stopCountdownTimer();
      latest.current.stopElapsedTimer();
    };
  }, [setMicOn, setRecorderSettings]);

  const { H, dpr } = readViewport();
  const { stop: stopKey, discard: discardKey } = recorderSettings.shortcuts;
  const micClass = micOn ? 'rec-icon on' : 'rec-icon';
  const micGlyph = micOn ? '🎤' : '🔇';

  return (
    <div className="rec-root">
      <RecorderFrame phase={phase} frame={frame} onFrameChange={setFrame} />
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
          <button type="button" className="rec-btn-rec" title="Start Recording" onClick={startCountdown}>
            ●
          </button>
          <span className="rec-label">Start Recording</span>
          <button type="button" className={micClass} title="Microphone" onClick={() => setMicOn(!micOnRef.current)}>
            {micGlyph}
          </button>
          {/* No level is measured: the fill only shows where one would be. */}
          <div className="rec-meter">
            <span />
          </div>
          <button type="button" className="rec-size" onClick={() => setSizeMenuOpen(!sizeMenuOpen)}>
            {`${frameSizeText(frame, dpr)} ▾`}
          </button>
          <button type="button" className="rec-icon" title="Settings" onClick={() => setSettingsDialogOpen(true)}>
            ⚙
          </button>
          <button type="button" className="rec-cancel" onClick={() => void cancelRecorder()}>
            Cancel
          </button>
          {sizeMenuOpen && <SizeMenu monitors={monitors} windows={windows} onChoose={chooseSize} />}
        </div>
      )}
      {phase === 'recording' && (
        <div className="rec-ctrl recording" ref={recordingBar} style={recordingBarPosition(frame, H)}>
          <span className={elapsedSeconds % 2 ? 'rec-recdot dim' : 'rec-recdot'} />
          <span className="rec-timer">{formatElapsed(elapsedSeconds)}</span>
          <span className={micClass}>{micGlyph}</span>
          <span className="rec-hint">{`${stopKey} finish · ${discardKey} discard`}</span>
        </div>
      )}
      {phase === 'select' && keptPath != null && (
        <div className="rec-kept">
          <span>The last recording is not saved.</span>
          <button type="button" className="rec-kept-save" onClick={() => void saveRecordingAs(keptPath, false)}>
            Save…
          </button>
          <button type="button" className="rec-kept-discard" onClick={() => void discardKept()}>
            Discard
          </button>
        </div>
      )}
      {phase === 'saving' && <div className="rec-saving">Saving…</div>}
      {errorText != null && <div className="rec-error">{errorText}</div>}
      {settingsDialogOpen && (
        <RecorderSettingsDialog
          value={recorderSettings}
          devices={audioDevices}
          onClose={() => setSettingsDialogOpen(false)}
          onSave={(s) => void saveSettings(s)}
        />
      )}
    </div>
  );
}
