// How the payloads of the executable's and the chooser window's events read. A payload that does not
// have the expected shape does nothing.

import type { CaptureWindow, ChooserConfirm } from '../bridge';

export type ShortcutAction = 'pause' | 'stop' | 'record' | 'open' | 'none';

/** "pause" toggles the pause; any other press stops a recording, else records the newest work. */
export function shortcutAction(payload: unknown, state: { recording: boolean; signedIn: boolean; hasNewest: boolean }): ShortcutAction {
  if (payload === 'pause') return 'pause';
  if (state.recording) return 'stop';
  if (!state.signedIn) return 'none';
  return state.hasNewest ? 'record' : 'open';
}

function isWindow(value: unknown): value is CaptureWindow {
  if (!value || typeof value !== 'object') return false;
  const w = value as Record<string, unknown>;
  return (
    typeof w.id === 'number' &&
    Number.isInteger(w.id) &&
    typeof w.app === 'string' &&
    typeof w.title === 'string' &&
    (w.thumbnail === null || w.thumbnail === undefined || typeof w.thumbnail === 'string')
  );
}

/** A `chooser-confirm` payload, or null when it is not one. */
export function readChooserConfirm(payload: unknown): ChooserConfirm | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.artworkId !== 'string' || typeof p.title !== 'string' || !isWindow(p.window)) return null;
  const window = p.window;
  return {
    artworkId: p.artworkId,
    title: p.title,
    window: {
      id: window.id,
      app: window.app,
      title: window.title,
      width: typeof window.width === 'number' ? window.width : 0,
      height: typeof window.height === 'number' ? window.height : 0,
      thumbnail: window.thumbnail ?? null,
    },
    showsCursor: p.showsCursor === true,
    microphone: p.microphone === true,
    systemAudio: p.systemAudio === true,
    remember: p.remember === true,
    select: p.select === true,
  };
}
