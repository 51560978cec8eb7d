// What the update panel says about a controller state.

import type { UpdateState } from './controller';

/** Why an action that the update lock refuses is not offered: the status menu's line, a tooltip. */
export const UPDATE_INSTALLING = 'Installing an update…';

/** Why a control that must not overlap an install is dimmed while one runs. */
export const UPDATE_WAIT = 'Wait for the update to finish.';

/** The download's share in whole percent (halves up, at most 100), or null while the size is unknown. */
export function updatePercent(state: Pick<UpdateState, 'downloaded' | 'total'>): number | null {
  const { downloaded, total } = state;
  if (typeof total !== 'number' || !(total > 0)) return null;
  return Math.min(100, Math.floor((downloaded / total) * 100 + 0.5));
}

/** The download's status line begins with these words; its share follows them. */
export const DOWNLOADING = 'Downloading update';

export function updateStatusLine(state: UpdateState): string {
  switch (state.phase) {
    case 'checking':
      return 'Checking for updates…';
    case 'current':
      return 'You’re up to date.';
    case 'unconfigured':
      return 'Updates aren’t configured in this build.';
    case 'downloading': {
      const percent = updatePercent(state);
      return percent === null ? `${DOWNLOADING}…` : `${DOWNLOADING} · ${percent}%`;
    }
    case 'installing':
      return 'Installing update…';
    case 'restarting':
      return 'Restarting Tavrin…';
    case 'available':
      return `Version ${state.update?.version ?? ''} is available.`;
    case 'error':
      return 'Couldn’t check for updates.';
    default:
      return 'Check for a new version of Tavrin Velmo.';
  }
}
