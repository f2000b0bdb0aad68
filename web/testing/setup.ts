import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { uninstallFakeNative } from './fakeNative';

afterEach(() => {
  cleanup();
  uninstallFakeNative();
  vi.useRealTimers();
});
