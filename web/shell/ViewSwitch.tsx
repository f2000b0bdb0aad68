import { WindowManager } from '../bridge/window';
import { CaptureOverlay } from '../views/CaptureOverlay';
import { MainPanel } from '../views/MainPanel';
import { RecorderPage } from '../views/RecorderPage';
import { SettingsPage } from '../views/SettingsPage';

// Every window loads the same page; its label picks the view.
export function ViewSwitch() {
  switch (WindowManager.currentLabel()) {
    case 'overlay':
      return <CaptureOverlay />;
    case 'settings':
      return <SettingsPage />;
    case 'recorder':
      return <RecorderPage />;
    default:
      return <MainPanel />;
  }
}
