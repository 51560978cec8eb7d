// The update controller's transport: the executable's two update commands. Outside the application
// the bridge answers the check as "not configured" and refuses the install.

import { executable, listen } from '../bridge';
import type { UpdateCheck, UpdateProgress } from '../bridge/types';
import type { UpdateTransport } from './controller';

export function checkForUpdate(): Promise<UpdateCheck> {
  return executable.check_recorder_update();
}

/** Follows `update-progress` for exactly as long as the install command runs. */
export async function installUpdate(onProgress: (progress: UpdateProgress) => void): Promise<unknown> {
  const stop = await listen('update-progress', onProgress);
  try {
    return await executable.install_recorder_update();
  } finally {
    stop();
  }
}

export const bridgeTransport: UpdateTransport = { check: checkForUpdate, install: installUpdate };
