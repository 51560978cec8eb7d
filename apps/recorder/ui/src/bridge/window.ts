// The window module, loaded on demand and only inside the application: the current window's label
// and operations. It imports the bridge accessor from the main module, so it shares its state.
import { nativeBridge, type NativeWindow } from './native';

export function getCurrentWindow(): NativeWindow {
  const bridge = nativeBridge();
  if (!bridge) throw new Error('Open Tavrin from the menu bar or tray.');
  return bridge.window;
}
