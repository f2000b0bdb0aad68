// The routines several views share: default save names, the two save flows,
// bringing the main window back, and the recording keys.
import { savePng, saveRecording } from './commands';
import { listen, type Unlisten } from './core';
import { FileSaveDialog } from './dialog';
import { WindowManager } from './window';

// UTC, so the name does not depend on the time zone: 2024-05-01T12:34:56.789Z -> 2024-05-01123456.
export function saveFileStamp(now: Date = new Date()): string {
  return now.toISOString().slice(0, 19).replace(/[:T]/g, '');
}

// The saved path, or null when the dialog was cancelled (then nothing is written).
export async function saveImageAs(dataUrl: string): Promise<string | null> {
  const path = await FileSaveDialog.save({
    defaultPath: `Vellumin_${saveFileStamp()}.png`,
    filters: [{ name: 'PNG Image', extensions: ['png'] }],
  });
  if (path == null) return null;
  return savePng(path, dataUrl);
}

// The chosen path, or null when cancelled; a cancel leaves the temporary file alone.
// `copying` is told once a path is chosen, as the copy begins.
export async function saveVideoAs(tempPath: string, copying?: () => void): Promise<string | null> {
  const dest = await FileSaveDialog.save({
    defaultPath: `Vellumin_${saveFileStamp()}.mp4`,
    filters: [{ name: 'MP4 Video', extensions: ['mp4'] }],
  });
  if (dest == null) return null;
  copying?.();
  await saveRecording(tempPath, dest);
  return dest;
}

export async function showMainWindow(): Promise<void> {
  const main = await WindowManager.getByLabel('main');
  if (!main) return;
  await main.show();
  await main.setFocus();
}

export type RecordingKey = 'pause' | 'stop' | 'discard';

const recordingKeys: RecordingKey[] = ['pause', 'stop', 'discard'];

// Resolves once all three subscriptions are in place; the remover ends all three.
export async function listenRecordingKeys(handler: (key: RecordingKey) => void): Promise<Unlisten> {
  const results = await Promise.allSettled(
    recordingKeys.map((key) => listen(`rec:${key}`, () => handler(key))),
  );
  const removers = results.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
  const failed = results.find((r) => r.status === 'rejected');
  if (failed) {
    // Half a set of keys would leave a subscription nobody can end.
    removers.forEach((remove) => remove());
    throw failed.reason;
  }
  return () => removers.forEach((remove) => remove());
}
