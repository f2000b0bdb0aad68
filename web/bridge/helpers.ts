// What every page needs beside the commands, in one place.
import { WindowManager } from './window';

export { errorText } from './core';

// For a promise whose failure the page has nothing to say about.
export const ignore = () => {};
export const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
// The window this page runs in.
export const ownWindow = () => WindowManager.current();
