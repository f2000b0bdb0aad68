// The settings file as a key-value store shared with the other pages and the native side.
import { invoke } from './core';

type StoreId = string | number;

export class SettingsStore {
  private constructor(private readonly rid: StoreId) {}

  static async load(path: string): Promise<SettingsStore> {
    return new SettingsStore(await invoke<StoreId>('plugin:store|load', { path }));
  }

  // undefined when the key is absent; a stored null stays null.
  async get<T = unknown>(key: string): Promise<T | undefined> {
    const answer = await invoke<[unknown, boolean]>('plugin:store|get', { rid: this.rid, key });
    return Array.isArray(answer) && answer[1] === true ? (answer[0] as T) : undefined;
  }

  // Changes the store in memory only; save() writes the file.
  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { rid: this.rid, key, value });
  }

  async save(): Promise<void> {
    await invoke('plugin:store|save', { rid: this.rid });
  }
}
