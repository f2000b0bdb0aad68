export * from './keys';
export * from './model';
export * from './keyCapture';
export * from './status';
