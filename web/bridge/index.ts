export * from './autostart';
export * from './commands';
export * from './core';
export * from './dialog';
export * from './routines';
export * from './store';
export * from './window';
