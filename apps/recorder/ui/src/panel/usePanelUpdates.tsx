// The main panel's side of the self-update: its one controller, the launch check inside the
// application, the update panel element with the current blocker, and the updater lock.

import { useCallback, useRef, type ReactElement } from 'react';
import { hasBridge } from '../bridge';
import { isUpdateAvailable, updateBlocker, type UpdateBlockers, type UpdateController } from '../updates/controller';
import { bridgeTransport } from '../updates/transport';
import { UpdatePanel } from '../updates/UpdatePanel';
import { useUpdates } from '../updates/useUpdates';

const NO_BLOCKERS: UpdateBlockers = { recording: false, processing: false, syncing: false, stopped: false, pending: false };

export interface PanelUpdates {
  controller: UpdateController;
  /** The lock as of this render. */
  locked: boolean;
  /** The lock as of now, for handlers that run between renders. */
  isLocked(): boolean;
  updateAvailable: boolean;
  /**
   * The update panel, for the settings page and under the sign-in and permission screens.
   * `blockers` answers the panel's flags as they stand: asked now for the panel's note and again
   * when an install is asked for.
   */
  panel(blockers: () => UpdateBlockers): ReactElement;
}

export function usePanelUpdates(): PanelUpdates {
  const { controller, state, locked } = useUpdates(bridgeTransport, hasBridge());
  const blockersNow = useRef<() => UpdateBlockers>(() => NO_BLOCKERS);
  const onCheck = useCallback(() => void controller.check(), [controller]);
  const onInstall = useCallback(
    () => void controller.install(() => updateBlocker(blockersNow.current())),
    [controller],
  );
  const isLocked = useCallback(() => controller.locked, [controller]);
  const panel = (blockers: () => UpdateBlockers) => {
    blockersNow.current = blockers;
    return <UpdatePanel state={state} blocked={updateBlocker(blockers())} onCheck={onCheck} onInstall={onInstall} />;
  };
  return { controller, locked, isLocked, updateAvailable: isUpdateAvailable(state), panel };
}
