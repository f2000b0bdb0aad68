// The recorder's session: select → countdown → recording → saving, with its
// timers, the recording keys, the frozen screen drawn under everything and
// what of the window is on screen. Kept out of React: events, timers and
// awaited steps read the one present state, never a render's copy of it. The
// page subscribes and draws what it is told.
import {
  armRecordingKeys,
  disarmRecordingKeys,
  discardVideoRecording,
  listAudioDevices,
  listMonitors,
  listWindows,
  moveRecorder,
  recordingStatus,
  setWindowShape,
  startVideoRecording,
  stopVideoRecording,
  type MonitorInfo,
  type ShapeRect,
  type WindowInfo,
} from '../bridge/commands';
import { listen, type Unlisten } from '../bridge/core';
import { frozenScreenCanvas } from '../bridge/frozenScreen';
import { errorText, ignore, ownWindow, sleep } from '../bridge/helpers';
import { listenRecordingKeys, saveVideoAs, showMainWindow, type RecordingKey } from '../bridge/routines';
import { releasePixels } from '../editor/canvas';
import { defaultRecorderSettings, loadRecorderSettings, recorderKeyFromEvent, saveRecorderSettings, type RecorderSettings } from '../settings';
import type { RecorderPhase } from './RecorderFrame';
import {
  audioDeviceFor,
  defaultFrame,
  frameAroundWindow,
  framedShape,
  frameToFractions,
  frameWithRoomForBar,
  presetFrame,
  readViewport,
  recordingShape,
  wholeWindowFrame,
  type BarBox,
  type RecordFrame,
} from './RecorderGeometry';
import { copyRecorderSettings } from './RecorderSettingsDialog';
import type { SizeMenuChoice } from './RecorderSizeMenu';

const countdownStart = 3;
// A copy of the recording that lasts longer than this is said on screen.
const savingShownAfter = 400;
const tickMs = 1000;
// Lets the window settle on the other monitor before its new size is read.
const monitorSwitchSettle = 80;
const recordingFps = 30;
// How far apart the native side's event and the window's key of one press arrive at most.
const samePressMs = 500;

// What `read` saw as a frame was about to be drawn, answered once that frame
// is drawn (two frames later). A window with nothing of it on screen counts
// as hidden and gets no frames: then what it sees after a moment.
const drawnAs = <T>(read: () => T) =>
  new Promise<T>((resolve) => {
    let seen: { value: T } | null = null;
    requestAnimationFrame(() => {
      seen = { value: read() };
      requestAnimationFrame(() => resolve(seen!.value));
    });
    setTimeout(() => resolve(seen ? seen.value : read()), 120);
  });

// The page has drawn what it shows now.
const afterPaint = () => drawnAs(() => undefined);

// What the session needs of the page's drawing.
export interface RecorderView {
  // Where the page drew the recording bar, if it did.
  recordingBar(): BarBox | null;
  // The boxes of the controls the page draws now, wherever they lie.
  controls(): BarBox[];
  // Puts the frozen screen under everything the page draws, or takes it away.
  showPicture(picture: HTMLCanvasElement | null): void;
}

type Interval = ReturnType<typeof setInterval>;

// What the page draws.
export interface RecorderState {
  readonly phase: RecorderPhase;
  readonly frame: RecordFrame;
  readonly countdown: number;
  readonly elapsedSeconds: number;
  readonly errorText: string | null;
  readonly sizeMenuOpen: boolean;
  readonly settingsDialogOpen: boolean;
  readonly settings: RecorderSettings;
  readonly micOn: boolean;
  readonly monitors: readonly MonitorInfo[];
  readonly windows: readonly WindowInfo[];
  readonly audioDevices: readonly string[];
  // The running recording's sound: from a microphone, none, or a microphone
  // whose source failed after the start (the video goes on).
  readonly recordingMic: RecordingMic;
  // A recording that was neither saved nor discarded: offered until it is.
  readonly keptPath: string | null;
  // How much of the recording is in its chosen file, 0 to 1, while a copy
  // that takes long is on screen.
  readonly savedPart: number | null;
}

export type RecordingMic = 'on' | 'none' | 'lost';

// What the start button saw: the recording uses these even if they change meanwhile.
interface StartChoice {
  micOn: boolean;
  settings: RecorderSettings;
  devices: readonly string[];
}

export class RecorderSession {
  private state: RecorderState;
  private readonly listeners = new Set<() => void>();
  // True from a successful start until stop, discard, a failed arming or a new
  // showing clears it; cleared before any await so a key acts once.
  private recordingActive = false;
  // Counts the countdowns begun and cancelled: a start whose count is no
  // longer the present one was cancelled.
  private countdownRun = 0;
  // When the last countdown was cancelled: one press of a recording key comes
  // both as the native side's event and, while the window holds the
  // keyboard, as the window's own key, in either order; the second must not
  // also give up the recorder.
  private countdownCancelledAt = -Infinity;
  // The recording keys armed with the countdown, for the start to wait on:
  // from the start button on, each press of one is a cancel or a stop.
  private arming: Promise<boolean> | null = null;
  // The keys armed for this recording, for a press that reaches the window
  // rather than the native side.
  private armedKeys: { stop: string; discard: string } | null = null;
  private countdownTimer: Interval | null = null;
  private elapsedTimer: Interval | null = null;
  // The default frame the page last set and the user has not changed since.
  private untouchedFrame: RecordFrame | null = null;
  // What of the window is on screen. Only the latest request counts: a look
  // that waits for a paint is dropped when another one comes first.
  private lookRequest = 0;
  // The request under which the window is shaped around the frame, and the
  // shape it was last sent: that shape follows every change of the page.
  private framedLook = -1;
  private sentShape: { request: number; key: string } | null = null;
  private reshaping = false;
  private reshapeAgain = false;
  // The frozen screen the page shows.
  private picture: HTMLCanvasElement | null = null;

  constructor(private readonly view: RecorderView) {
    const { W, H } = readViewport();
    this.state = {
      phase: 'select',
      frame: defaultFrame(W, H),
      countdown: countdownStart,
      elapsedSeconds: 0,
      errorText: null,
      sizeMenuOpen: false,
      settingsDialogOpen: false,
      settings: copyRecorderSettings(defaultRecorderSettings as RecorderSettings),
      micOn: true,
      monitors: [],
      windows: [],
      audioDevices: [],
      recordingMic: 'none',
      keptPath: null,
      savedPart: null,
    };
  }

  // ---- For the page ------------------------------------------------------

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  readonly snapshot = () => this.state;

  // Listens to the native side, the keyboard and the window's size until the
  // returned function is called.
  start(): () => void {
    let live = true;
    const settingsLoaded = loadRecorderSettings().then((s) => {
      if (live) this.set({ settings: s, micOn: s.micEnabled });
    }, ignore);

    const removers: Unlisten[] = [];
    const keep = (subscribing: Promise<Unlisten>) =>
      subscribing.then((remove) => (live ? removers.push(remove) : remove()), ignore);
    keep(listen('recorder:show', () => this.onShow()));
    keep(listenRecordingKeys((key) => this.onRecordingKey(key)));
    // Closed by the user while not recording: given up as Cancel does.
    keep(
      listen('recorder:close', () => {
        if (this.state.phase === 'countdown') this.cancelCountdown();
        this.stopCountdownTimer();
        void this.cancel();
      }),
    );
    keep(
      listen('rec:failed', (payload) => {
        const error = (payload as { error?: unknown } | null)?.error;
        void this.onEncoderEnded(typeof error === 'string' ? error : 'the encoder ended');
      }),
    );
    keep(listen('rec:mic-lost', () => this.onMicLost()));
    keep(
      listen('rec:save-progress', (payload) => {
        const { copied, total } = (payload ?? {}) as { copied?: unknown; total?: unknown };
        if (this.state.savedPart === null || typeof copied !== 'number' || typeof total !== 'number' || !(total > 0)) return;
        this.set({ savedPart: Math.min(1, Math.max(0, copied / total)) });
      }),
    );
    // The window is hidden now; when it is first shown it must not show what
    // was drawn for the size it was created with.
    void Promise.all([this.vanish(), settingsLoaded]).then(() => (live ? this.takeUpRecording() : undefined));
    void this.refreshSources();

    const keyDown = (e: KeyboardEvent) => this.onKeyDown(e);
    const resize = () => this.onResize();
    window.addEventListener('keydown', keyDown);
    window.addEventListener('resize', resize);
    return () => {
      live = false;
      removers.forEach((remove) => remove());
      window.removeEventListener('keydown', keyDown);
      window.removeEventListener('resize', resize);
      this.stopCountdownTimer();
      this.stopElapsedTimer();
      this.dropPicture();
    };
  }

  setFrame(frame: RecordFrame) {
    this.set({ frame });
  }
  toggleMic() {
    this.set({ micOn: !this.state.micOn });
  }
  toggleSizeMenu() {
    this.set({ sizeMenuOpen: !this.state.sizeMenuOpen });
  }
  openSettings() {
    this.set({ settingsDialogOpen: true });
  }
  closeSettings() {
    this.set({ settingsDialogOpen: false });
  }

  startCountdown() {
    this.set({ sizeMenuOpen: false, errorText: null, phase: 'countdown' });
    const run = ++this.countdownRun;
    let n = countdownStart;
    this.set({ countdown: n });
    const { micOn, settings, audioDevices } = this.state;
    const choice: StartChoice = { micOn, settings, devices: audioDevices };
    // Armed now rather than once the encoder runs: a stop key armed only then
    // leaves a moment at the countdown's end in which its press is neither a
    // cancel nor a stop. Until the recording runs, a press cancels; and the
    // capture hotkeys, gone meanwhile, cannot lay a screenshot over it.
    const keys = { stop: settings.shortcuts.stop, discard: settings.shortcuts.discard };
    this.armedKeys = keys;
    this.arming = armRecordingKeys({ pause: '', ...keys }).then(
      () => true,
      () => false,
    );
    this.stopCountdownTimer();
    this.countdownTimer = setInterval(() => {
      n -= 1;
      this.set({ countdown: n });
      if (n > 0) return;
      this.stopCountdownTimer();
      if (run === this.countdownRun) void this.beginRecording(choice, run);
    }, tickMs);
  }

  async cancel() {
    try {
      await this.hideOwnWindow();
      await showMainWindow();
      this.reset();
    } catch {
      // Nothing to show: the window may already be gone.
    }
  }

  chooseSize(entry: SizeMenuChoice) {
    this.set({ sizeMenuOpen: false });
    const view = readViewport();
    switch (entry.kind) {
      case 'select':
        break;
      case 'fullscreen':
        this.setFrame(wholeWindowFrame(view.W, view.H));
        break;
      case 'preset':
        this.setFrame(presetFrame(entry.width, entry.height, view));
        break;
      case 'monitor':
        void this.moveToMonitor(entry.monitor);
        break;
      case 'window':
        void this.frameWindow(entry.window);
        break;
    }
  }

  async saveSettings(s: RecorderSettings) {
    this.set({ settings: s, micOn: s.micEnabled });
    try {
      await saveRecorderSettings(s);
      this.closeSettings();
    } catch {
      // The dialog stays open; the new settings are in use all the same.
    }
  }

  // The recording kept from before, offered again: a cancel keeps it offered.
  saveKept(temp: string) {
    return this.saveRecordingAs(temp);
  }

  async discardKept() {
    await discardVideoRecording().catch(ignore);
    this.set({ keptPath: null, errorText: null });
  }

  // ---- The session -------------------------------------------------------

  private set(change: Partial<RecorderState>) {
    this.state = { ...this.state, ...change };
    this.listeners.forEach((listener) => listener());
    this.reshape();
  }

  // Nothing of the window on screen: set before it hides, so a later showing
  // never starts with an old picture, and while the encoder starts. Answers
  // the look request it makes.
  private async vanish() {
    const request = ++this.lookRequest;
    await setWindowShape([]).catch(ignore);
    return request;
  }
  // On screen again, shaped around the frame, once the page has drawn its
  // present state over the frozen screen (or without one, where there is none).
  private revealWhenDrawn() {
    this.framedLook = ++this.lookRequest;
    this.reshape();
  }
  // The frame's shape for what the page shows now, sent once it is drawn.
  // Changes that come while one is on its way are sent together after it.
  private reshape() {
    if (this.framedLook !== this.lookRequest) return;
    this.reshapeAgain = true;
    if (this.reshaping) return;
    this.reshaping = true;
    void this.sendFramedShapes().finally(() => (this.reshaping = false));
  }
  private async sendFramedShapes() {
    while (this.reshapeAgain) {
      this.reshapeAgain = false;
      const request = this.lookRequest;
      if (this.framedLook !== request) return;
      const rects = await drawnAs(() => this.framedShapeNow());
      if (request !== this.lookRequest) continue;
      const key = JSON.stringify(rects);
      if (this.sentShape?.request === request && this.sentShape.key === key) continue;
      this.sentShape = { request, key };
      await setWindowShape(rects).catch(ignore);
    }
  }
  private framedShapeNow(): ShapeRect[] {
    const { W, H } = readViewport();
    const { frame, phase } = this.state;
    return framedShape(frame, phase === 'select', this.view.controls(), W, H);
  }
  // Only the outline and the bar, outside the recorded region.
  private async recordingLookWhenDrawn() {
    const request = ++this.lookRequest;
    await afterPaint();
    if (request !== this.lookRequest) return;
    const { dpr } = readViewport();
    await setWindowShape(recordingShape(this.state.frame, this.view.recordingBar(), dpr)).catch(ignore);
  }
  // Invisible until revealed again.
  private leaveRecordingLook() {
    return this.vanish();
  }
  // `keepPicture`: the window comes back if the save dialog is cancelled or
  // the save fails, over the picture it showed (the native side lets go of
  // its own when the window hides).
  private async hideOwnWindow(keepPicture = false) {
    await this.vanish();
    await ownWindow().hide();
    if (!keepPicture) this.dropPicture();
  }
  private async showOwnWindow() {
    await ownWindow().show().catch(ignore);
    if (!this.picture) this.loadPicture();
    this.revealWhenDrawn();
  }

  // Reads the window's frozen screen afresh.
  private loadPicture() {
    this.putPicture(frozenScreenCanvas());
  }
  private dropPicture() {
    this.putPicture(null);
  }
  private putPicture(picture: HTMLCanvasElement | null) {
    const old = this.picture;
    this.picture = picture;
    this.view.showPicture(picture);
    if (old && old !== picture) releasePixels(old);
  }

  private stopCountdownTimer() {
    if (this.countdownTimer != null) clearInterval(this.countdownTimer);
    this.countdownTimer = null;
  }
  private stopElapsedTimer() {
    if (this.elapsedTimer != null) clearInterval(this.elapsedTimer);
    this.elapsedTimer = null;
  }

  private reset() {
    this.stopCountdownTimer();
    this.stopElapsedTimer();
    const { W, H } = readViewport();
    this.untouchedFrame = defaultFrame(W, H);
    this.set({
      phase: 'select',
      frame: this.untouchedFrame,
      elapsedSeconds: 0,
      errorText: null,
      sizeMenuOpen: false,
      settingsDialogOpen: false,
    });
  }

  // One after the other; a failed list keeps what it had and the next is still asked.
  private async refreshSources() {
    await listMonitors().then((monitors) => this.set({ monitors }), ignore);
    await listWindows().then((windows) => this.set({ windows }), ignore);
    await listAudioDevices().then((audioDevices) => this.set({ audioDevices }), ignore);
  }

  private async disarmControls() {
    await disarmRecordingKeys().catch(ignore);
    await ownWindow().setIgnoreCursorEvents(false).catch(ignore);
  }

  private onShow() {
    if (this.recordingActive) {
      this.recordingActive = false;
      void this.disarmControls();
      discardVideoRecording().catch(ignore);
    } else if (this.state.phase === 'countdown') {
      this.cancelCountdown();
    }
    // Kept off screen until the picture of this showing is drawn: the
    // window may still show the last one, of another monitor.
    void this.vanish();
    void this.refreshSources();
    this.reset();
    this.loadPicture();
    this.revealWhenDrawn();
  }

  // A cancel of the countdown, also at its very end while the encoder
  // starts: the start then throws the recording away once it has answered.
  private cancelCountdown() {
    this.countdownRun += 1;
    this.countdownCancelledAt = Date.now();
    this.arming = null;
    this.stopCountdownTimer();
    void this.disarmControls();
    this.reset();
  }

  private async beginRecording({ micOn, settings, devices }: StartChoice, run: number) {
    const cancelled = () => run !== this.countdownRun;
    const { W, H } = readViewport();
    const frame = frameWithRoomForBar(this.state.frame, H);
    const { nx, ny, nw, nh } = frameToFractions(frame, W, H);
    const audioDevice = audioDeviceFor(micOn, settings.micDeviceId, devices);
    const abort = async () => {
      await this.disarmControls();
      this.set({ phase: 'select', errorText: 'Could not arm recording controls; recording aborted.' });
      this.revealWhenDrawn();
    };
    const armed = await (this.arming ?? Promise.resolve(false));
    if (cancelled()) return;
    // Without its keys a recording could not be ended from here: none starts.
    if (!armed) return abort();
    // The encoder's first frames must not hold the countdown or the dimming.
    await this.vanish();
    try {
      await startVideoRecording({ nx, ny, nw, nh, fps: recordingFps, audioDevice });
    } catch (e) {
      if (cancelled()) return this.revealWhenDrawn();
      await this.disarmControls();
      this.set({ errorText: `Could not start recording: ${errorText(e)}`, phase: 'select' });
      this.revealWhenDrawn();
      return;
    }
    if (cancelled()) {
      // Cancelled while the encoder started: nothing of it is kept.
      await discardVideoRecording().catch(ignore);
      this.revealWhenDrawn();
      return;
    }
    this.recordingActive = true;
    this.enterRecording(frame, 0, audioDevice === undefined ? 'none' : 'on');
    try {
      await ownWindow().setIgnoreCursorEvents(true);
    } catch {
      // A stop or a discard that came meanwhile has the recording now.
      if (!this.recordingActive) return;
      this.recordingActive = false;
      this.stopElapsedTimer();
      await this.leaveRecordingLook();
      await discardVideoRecording().catch(ignore);
      await abort();
    }
  }

  // The recording phase, with its clock at `elapsedMs`.
  private enterRecording(frame: RecordFrame, elapsedMs: number, recordingMic: RecordingMic) {
    this.set({ phase: 'recording', frame, elapsedSeconds: Math.floor(elapsedMs / 1000), recordingMic });
    this.stopElapsedTimer();
    this.elapsedTimer = setInterval(() => this.set({ elapsedSeconds: this.state.elapsedSeconds + 1 }), tickMs);
    void this.recordingLookWhenDrawn();
  }

  // A page loaded afresh (its web process died and was replaced) takes up
  // the recording the native side still has, or finishes it, or offers it.
  private async takeUpRecording() {
    const status = await recordingStatus().catch(() => null);
    if (!status || status.state === 'idle' || this.recordingActive || this.state.phase !== 'select') return;
    if (status.state === 'kept') {
      this.set({ keptPath: status.path });
      return;
    }
    this.recordingActive = true;
    if (status.state === 'ended') return this.onEncoderEnded(status.error);
    const { W, H } = readViewport();
    const frame = { x: status.nx * W, y: status.ny * H, w: status.nw * W, h: status.nh * H };
    this.armedKeys = { stop: this.state.settings.shortcuts.stop, discard: this.state.settings.shortcuts.discard };
    this.enterRecording(frame, status.elapsedMs, status.audio ? 'on' : 'none');
    if (status.state === 'stopped') return this.stopAndSave();
    if (status.state === 'discarded') return this.discardRecording();
    await ownWindow().setIgnoreCursorEvents(true).catch(ignore);
  }

  // The save dialog for `temp`, with the window out of its way. A cancelled
  // dialog keeps the recording, offered again with Save and Discard: nothing
  // is thrown away unless the user says so.
  private async saveRecordingAs(temp: string) {
    // If the window cannot hide, the file still matters more.
    await this.hideOwnWindow(true).catch(ignore);
    let saved = false;
    // A copy that takes more than a moment (a long recording to another
    // disk) is said on screen, with how far it is, until it ends.
    let savingShown: ReturnType<typeof setTimeout> | null = null;
    let onScreen = false;
    const showSaving = () => {
      savingShown = setTimeout(() => {
        savingShown = null;
        onScreen = true;
        this.set({ phase: 'saving', savedPart: 0 });
        void ownWindow().show().catch(ignore).then(() => this.revealWhenDrawn());
      }, savingShownAfter);
    };
    const endSaving = async () => {
      if (savingShown !== null) clearTimeout(savingShown);
      savingShown = null;
      this.set({ savedPart: null });
      if (onScreen) await this.hideOwnWindow(true).catch(ignore);
      onScreen = false;
    };
    try {
      const dest = await saveVideoAs(temp, showSaving);
      await endSaving();
      if (dest == null) {
        this.set({ keptPath: temp, phase: 'select' });
        await this.showOwnWindow();
        return;
      }
      saved = true;
      this.set({ keptPath: null });
      this.dropPicture();
      await showMainWindow();
      this.reset();
    } catch (e) {
      await endSaving();
      // Offered again until it is saved or discarded; never written over.
      if (!saved) this.set({ keptPath: temp });
      this.set({ phase: 'select', errorText: `Save failed: ${errorText(e)}` });
      await this.showOwnWindow();
    }
  }

  // Out of the recording phase, into saving; false when no recording was active.
  // Cleared before any await, so a repeated key or event acts once.
  private async endRecordingPhase() {
    if (!this.recordingActive) return false;
    this.recordingActive = false;
    await this.leaveRecordingLook();
    await this.disarmControls();
    this.set({ phase: 'saving' });
    this.stopElapsedTimer();
    return true;
  }

  private async stopAndSave() {
    if (!(await this.endRecordingPhase())) return;
    let temp: string;
    try {
      temp = await stopVideoRecording();
    } catch (e) {
      this.set({ phase: 'select', errorText: `Stop failed: ${errorText(e)}` });
      await this.showOwnWindow();
      return;
    }
    await this.saveRecordingAs(temp);
  }

  // The encoder ended by itself (killed, disk full, device gone): say why,
  // and offer what it wrote.
  private async onEncoderEnded(why: string) {
    if (!(await this.endRecordingPhase())) return;
    let kept: string | null = null;
    try {
      kept = await stopVideoRecording();
    } catch {
      // Nothing playable was written: the reason below is all there is.
    }
    this.set({ keptPath: kept, phase: 'select', errorText: `Recording stopped: ${why}` });
    this.revealWhenDrawn();
  }

  // The bar stops showing a microphone and says it is gone; its new width
  // is what the window keeps on screen.
  private onMicLost() {
    if (!this.recordingActive || this.state.recordingMic !== 'on') return;
    this.set({ recordingMic: 'lost' });
    void this.recordingLookWhenDrawn();
  }

  private async discardRecording() {
    if (!this.recordingActive) return;
    this.recordingActive = false;
    await this.leaveRecordingLook();
    await this.disarmControls();
    await discardVideoRecording().catch(ignore);
    await this.cancel();
  }

  private onRecordingKey(key: RecordingKey) {
    // Armed with the countdown: until the recording runs, a press cancels.
    if (key !== 'pause' && this.state.phase === 'countdown') this.cancelCountdown();
    else if (key === 'stop') void this.stopAndSave();
    else if (key === 'discard') void this.discardRecording();
    // Pause: no pause key is ever armed, so there is nothing to do.
  }

  private onKeyDown(e: KeyboardEvent) {
    if (this.state.settingsDialogOpen || e.key !== 'Escape') return;
    // Marked handled: the web view hands an unhandled key back to the toolkit,
    // and one it hands back after the window is hidden makes it drop the
    // first key press once the window is shown again.
    if (this.state.phase === 'select') {
      e.preventDefault();
      if (Date.now() - this.countdownCancelledAt >= samePressMs) void this.cancel();
    } else if (this.state.phase === 'countdown') {
      e.preventDefault();
      this.cancelCountdown();
    } else if (this.state.phase === 'recording' && this.armedKeys) {
      // A recording key that reached the window, not the native side (the
      // system gave the key to another program): it acts all the same.
      const key = recorderKeyFromEvent(e);
      if (key === this.armedKeys.stop) {
        e.preventDefault();
        void this.stopAndSave();
      } else if (key === this.armedKeys.discard) {
        e.preventDefault();
        void this.discardRecording();
      }
    }
  }

  // Measured from where the recorder window lies: on a monitor right of or
  // below another, the desktop's origin is not the window's.
  private async frameWindow(win: WindowInfo) {
    const origin = await ownWindow()
      .innerPosition()
      .catch(() => ({ x: 0, y: 0 }));
    this.setFrame(frameAroundWindow(win, readViewport(), origin));
  }

  // Off screen while it moves: until the picture of the monitor it goes to
  // is drawn, it would show the one it leaves.
  private async moveToMonitor(m: MonitorInfo) {
    const look = await this.vanish();
    try {
      await moveRecorder(m);
    } catch {
      if (look === this.lookRequest) this.revealWhenDrawn();
      return;
    }
    this.loadPicture();
    await sleep(monitorSwitchSettle);
    const { W, H } = readViewport();
    this.setFrame(wholeWindowFrame(W, H));
    if (look === this.lookRequest) this.revealWhenDrawn();
  }

  // The window is often resized to its monitor just after "recorder:show": the
  // web view learns its new size a moment later than the event. A frame the
  // user has not touched yet is then laid out again for the size it now has;
  // the page is drawn again for the new size in any case.
  private onResize() {
    const { phase, frame } = this.state;
    if (phase === 'select' && this.untouchedFrame && frame === this.untouchedFrame) {
      const { W, H } = readViewport();
      this.untouchedFrame = defaultFrame(W, H);
      this.set({ frame: this.untouchedFrame });
    } else {
      this.set({});
    }
  }
}
