// The order of a window list: the artwork's remembered window first, then the windows of art
// programs, then the rest, each group as listed; and which window is chosen before the artist picks.
// On X11 a window's `app` is its window class ("krita", "Gimp-2.10", "org.inkscape.Inkscape"); the
// same rules apply to it unchanged.

import type { CaptureWindow } from '../bridge';
import type { RememberedWindow } from '../storage';
import { looksLikeArtProgram } from '../catalogue';

type Listed = Pick<CaptureWindow, 'app' | 'title'>;

export function isRememberedWindow(window: Listed, remembered: RememberedWindow | null | undefined): boolean {
  return !!remembered && window.app === remembered.app && window.title === remembered.title;
}

/** The remembered window in a list: same app and title, else the only window of that app. */
export function findRememberedWindow<W extends Listed>(
  windows: readonly W[],
  remembered: RememberedWindow | null | undefined,
): W | null {
  if (!remembered) return null;
  const sameApp = windows.filter((w) => w.app === remembered.app);
  const exact = sameApp.find((w) => w.title === remembered.title);
  if (exact) return exact;
  return sameApp.length === 1 ? sameApp[0]! : null;
}

export function preselectWindow(
  windows: readonly CaptureWindow[],
  remembered: RememberedWindow | null | undefined,
): number | null {
  const found = findRememberedWindow(windows, remembered);
  if (found) return found.id;
  const art = windows.find((w) => looksLikeArtProgram(w.app));
  return (art ?? windows[0])?.id ?? null;
}

/** A stable sort: the remembered window, then art programs, then the others. */
export function orderWindows<W extends Listed>(windows: readonly W[], remembered: RememberedWindow | null | undefined): W[] {
  const rank = (w: W) => (isRememberedWindow(w, remembered) ? 0 : looksLikeArtProgram(w.app) ? 1 : 2);
  return windows
    .map((window, index) => ({ window, index, rank: rank(window) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index)
    .map((entry) => entry.window);
}

/** The source text of a recording: "<app> · <title>", or the app alone. */
export function sourceLabel(window: Listed): string {
  return window.title === '' ? window.app : `${window.app} · ${window.title}`;
}

/** A window's title as the lists show it: "Untitled window" for a window without one. */
export function windowTitle(window: Listed): string {
  return window.title === '' ? 'Untitled window' : window.title;
}

/** A window's accessible name in the lists. */
export function windowName(window: Listed): string {
  return `${window.app}, ${windowTitle(window)}`;
}
