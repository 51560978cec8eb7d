// The opener module, loaded on demand the first time a link is opened inside the application.
import { nativeBridge } from './native';

export function openUrl(url: string): Promise<void> {
  const bridge = nativeBridge();
  if (!bridge) return Promise.reject(new Error('Open Tavrin from the menu bar or tray.'));
  return bridge.openUrl(url);
}
