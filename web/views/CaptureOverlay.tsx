// Not built yet: the window stays empty (and, where it is transparent, shows the desktop).
export function CaptureOverlay() {
  return null;
}
