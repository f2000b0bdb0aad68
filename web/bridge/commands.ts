// One function per native command. Each sends exactly its argument object
// and hands back the answer; a rejection reaches the caller untouched.
import { invoke } from './core';

export type CaptureMode = 'region' | 'fullscreen' | 'scroll' | 'timed';

export interface CaptureResult {
  data_url: string;
  width: number;
  height: number;
}

export interface MonitorInfo {
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  is_primary: boolean;
}

export interface WindowInfo {
  id: number;
  title: string;
  app_name: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

export type HotkeyBinding = [id: string, accelerator: string];

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface RecordingKeys {
  pause: string;
  stop: string;
  discard: string;
}

export interface VideoRecordingRequest {
  nx: number;
  ny: number;
  nw: number;
  nh: number;
  fps: number;
  audioDevice?: string;
}

export const captureFullscreen = () => invoke<CaptureResult>('capture_fullscreen');
export const copyImage = (dataUrl: string) => invoke<null>('copy_image', { dataUrl });
export const cancelCapture = () => invoke<null>('cancel_capture');
export const overlayReady = () => invoke<null>('overlay_ready');
export const startCapture = (mode: CaptureMode) => invoke<null>('start_capture', { mode });
// Answers the path written.
export const savePng = (path: string, dataUrl: string) => invoke<string>('save_png', { path, dataUrl });
export const saveBase64 = (path: string, b64: string) => invoke<string>('save_base64', { path, b64 });
export const setShortcuts = (bindings: HotkeyBinding[]) => invoke<null>('set_shortcuts', { bindings });
// A capture hotkey of the last registration that is not in effect, and why.
export interface HotkeyRefusal {
  id: string;
  accelerator: string;
  error: string;
}
// Sent again as "hotkeys:status" whenever it changes.
export const hotkeyStatus = () => invoke<HotkeyRefusal[]>('hotkey_status');
export const listMonitors = () => invoke<MonitorInfo[]>('list_monitors');
export const listWindows = () => invoke<WindowInfo[]>('list_windows');
export const showRecorder = () => invoke<null>('show_recorder');

// Takes a whole MonitorInfo as well; only the rectangle is sent.
export const moveRecorder = ({ x, y, width, height }: Rect) =>
  invoke<null>('move_recorder', { x, y, width, height });

export const armRecordingKeys = ({ pause, stop, discard }: RecordingKeys) =>
  invoke<null>('arm_recording_keys', { pause, stop, discard });
export const disarmRecordingKeys = () => invoke<null>('disarm_recording_keys');

// No device means no audioDevice key at all, never a null.
export const startVideoRecording = ({ nx, ny, nw, nh, fps, audioDevice }: VideoRecordingRequest) =>
  invoke<null>('start_video_recording', { nx, ny, nw, nh, fps, audioDevice });

// Answers the temporary recording's path.
export const stopVideoRecording = () => invoke<string>('stop_video_recording');
export const discardVideoRecording = () => invoke<null>('discard_video_recording');

// Where the native side's recording stands, for a page that has just been
// (re)loaded. `recording`: the encoder runs (the region as fractions of the
// recorder window, how long it has run and whether it records sound);
// `stopped` and `discarded`: the recording's key was pressed, the page has
// yet to finish the stop or the discard; `ended`: the encoder ended on its
// own (`error` says why); `kept`: a finished recording that was neither
// saved nor discarded.
export type RecordingStatus =
  | { state: 'idle' }
  | {
      state: 'recording' | 'stopped' | 'discarded';
      elapsedMs: number;
      nx: number;
      ny: number;
      nw: number;
      nh: number;
      audio: boolean;
    }
  | { state: 'ended'; error: string }
  | { state: 'kept'; path: string };
export const recordingStatus = () => invoke<RecordingStatus>('recording_status');
export const saveRecording = (temp: string, dest: string) => invoke<null>('save_recording', { temp, dest });
// Only these rectangles of the calling window stay on screen and under the
// pointer ([x, y, width, height] in its logical pixels); null gives the whole window back.
export type ShapeRect = [x: number, y: number, width: number, height: number];
export const setWindowShape = (rects: ShapeRect[] | null) => invoke<null>('set_window_shape', { rects });
// The calling window's page has drawn what it must show: the native side stops holding its picture back.
// `mark`: the page mark stamped into the frame to be shown (stampPageMark).
export const revealWindow = (mark?: number) => invoke<null>('reveal_window', { mark });
// While a key-capture field waits, no global shortcut takes its key.
export const suspendShortcuts = () => invoke<null>('suspend_shortcuts');
export const resumeShortcuts = () => invoke<null>('resume_shortcuts');
export const listAudioDevices = () => invoke<string[]>('list_audio_devices');
// Whether a tray shows the program's icon; null until the native side knows.
export const trayStatus = () => invoke<{ shown: boolean | null }>('tray_status');

