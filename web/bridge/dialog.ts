import { invoke } from './core';

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: FileFilter[];
  title?: string;
}

export const FileSaveDialog = {
  // The chosen path, or null when the user cancels.
  save: (options: SaveDialogOptions) => invoke<string | null>('plugin:dialog|save', { options }),
};
