// Test support: the settings store of a fake native side, with the store's
// memory and the file as last saved kept apart.
import type { FakeNative } from './fakeNative';

export interface FakeSettingsFile {
  memory: Map<string, unknown>;
  // The file's content after the last save.
  saved(): Record<string, unknown>;
}

export function routeSettingsFile(native: FakeNative, content: Record<string, unknown> = {}): FakeSettingsFile {
  const memory = new Map<string, unknown>(Object.entries(structuredClone(content)));
  let file = structuredClone(content);
  native.route('plugin:store|load', 'settings.json');
  native.route('plugin:store|get', ({ key }: Record<string, unknown>) =>
    memory.has(key as string) ? [memory.get(key as string), true] : [null, false],
  );
  native.route('plugin:store|set', ({ key, value }: Record<string, unknown>) => void memory.set(key as string, value));
  native.route('plugin:store|save', () => void (file = structuredClone(Object.fromEntries(memory))));
  return { memory, saved: () => file };
}
