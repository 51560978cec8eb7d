// The main panel's side of the self-update: its one controller, the launch check inside the
// application, the update panel element with the current blocker, and the updater lock.

import { useCallback, useRef, type ReactElement } from 'react';
import { hasBridge } from '../bridge';
import { isUpdateAvailable, updateBlocker, type UpdateBlockers, type UpdateController } from './controller';
import { bridgeTransport } from './transport';
import { UpdatePanel } from './UpdatePanel';
import { useUpdates } from './useUpdates';

export interface PanelUpdates {
  controller: UpdateController;
  /** The update panel, for the settings page and under the sign-in and permission screens. */
  panel: ReactElement;
  /** The lock as of this render; handlers read `controller.locked` for the lock as of now. */
  locked: boolean;
  updateAvailable: boolean;
}

/** `blockers` answers the panel's flags as they stand; it is asked at every render and at an install. */
export function usePanelUpdates(blockers: () => UpdateBlockers): PanelUpdates {
  const { controller, state, locked } = useUpdates(bridgeTransport, hasBridge());
  const latest = useRef(blockers);
  latest.current = blockers;
  const onCheck = useCallback(() => void controller.check(), [controller]);
  const onInstall = useCallback(() => void controller.install(() => updateBlocker(latest.current())), [controller]);
  const panel = (
    <UpdatePanel state={state} blocked={updateBlocker(blockers())} onCheck={onCheck} onInstall={onInstall} />
  );
  return { controller, panel, locked, updateAvailable: isUpdateAvailable(state) };
}
