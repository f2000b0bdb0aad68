import type { MonitorInfo, WindowInfo } from '../bridge/commands';

export type SizeMenuEntry =
  | { kind: 'head'; text: string }
  | { kind: 'select'; text: string }
  | { kind: 'fullscreen'; text: string }
  | { kind: 'preset'; text: string; width: number; height: number }
  | { kind: 'monitor'; text: string; monitor: MonitorInfo }
  | { kind: 'window'; text: string; title: string; window: WindowInfo };

// A longer menu would scroll past anything useful; the list is front to back.
export const maxWindowEntries = 12;
const windowTextLength = 36;

function monitorText(m: MonitorInfo, index: number): string {
  const name = m.name || `Monitor ${index + 1}`;
  return `${name} (${m.width}×${m.height})${m.is_primary ? ' ★' : ''}`;
}

export function sizeMenuEntries(monitors: readonly MonitorInfo[], windows: readonly WindowInfo[]): SizeMenuEntry[] {
  const entries: SizeMenuEntry[] = [
    { kind: 'select', text: 'Select area' },
    { kind: 'fullscreen', text: 'Fullscreen (this screen)' },
    { kind: 'preset', text: 'Video 16:9 — 1280×720', width: 1280, height: 720 },
    { kind: 'preset', text: 'Video 4:3 — 960×720', width: 960, height: 720 },
  ];
  // With one monitor there is nowhere to move to.
  if (monitors.length > 1) {
    entries.push({ kind: 'head', text: 'Monitors' });
    monitors.forEach((monitor, i) => entries.push({ kind: 'monitor', text: monitorText(monitor, i), monitor }));
  }
  if (windows.length > 0) {
    entries.push({ kind: 'head', text: 'Applications' });
    for (const window of windows.slice(0, maxWindowEntries)) {
      const text = (window.app_name || window.title).slice(0, windowTextLength);
      entries.push({ kind: 'window', text, title: window.title, window });
    }
  }
  return entries;
}

export type SizeMenuChoice = Exclude<SizeMenuEntry, { kind: 'head' }>;

export function SizeMenu(props: {
  monitors: readonly MonitorInfo[];
  windows: readonly WindowInfo[];
  onChoose: (entry: SizeMenuChoice) => void;
}) {
  return (
    <div className="rec-menu">
      {sizeMenuEntries(props.monitors, props.windows).map((entry, i) =>
        entry.kind === 'head' ? (
          <div key={i} className="rec-menu-head">
            {entry.text}
          </div>
        ) : (
          <button
            key={i}
            type="button"
            title={entry.kind === 'window' ? entry.title : undefined}
            onClick={() => props.onChoose(entry)}
          >
            {entry.text}
          </button>
        ),
      )}
    </div>
  );
}
