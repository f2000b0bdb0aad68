import { invoke } from './core';

// Launching the program at log-on.
export const AutostartRegistration = {
  isEnabled: () => invoke<boolean>('plugin:autostart|is_enabled'),
  enable: async () => {
    await invoke('plugin:autostart|enable');
  },
  disable: async () => {
    await invoke('plugin:autostart|disable');
  },
};
