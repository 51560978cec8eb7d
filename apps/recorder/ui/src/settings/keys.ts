// The key caps of the two global shortcuts (Control+Alt+P and Control+Alt+R), in the platform's
// own spelling.

export interface ShortcutKeys {
  pause: readonly string[];
  stop: readonly string[];
}

export function shortcutKeys(os: 'mac' | 'win'): ShortcutKeys {
  const [control, alt] = os === 'mac' ? ['⌃', '⌥'] : ['Ctrl', 'Alt'];
  return { pause: [control, alt, 'P'], stop: [control, alt, 'R'] };
}
