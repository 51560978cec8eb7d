import { useEffect, useRef } from 'react';
import { executable } from '../bridge';

export const PERMISSION_POLL_MS = 1500;

/**
 * While `active`, asks every 1500 ms whether screen recording is allowed and calls `onGranted` when
 * it is. A refusal or a failed question changes nothing; a question still unanswered is not asked
 * again on top of itself.
 */
export function usePermissionPoll(active: boolean, onGranted: () => void): void {
  const granted = useRef(onGranted);
  granted.current = onGranted;
  useEffect(() => {
    if (!active) return;
    let stopped = false;
    let asking = false;
    const timer = setInterval(() => {
      if (asking) return;
      asking = true;
      executable.screen_access_granted()
        .then(
          (answer) => {
            if (!stopped && answer === true) granted.current();
          },
          () => {},
        )
        .finally(() => (asking = false));
    }, PERMISSION_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [active]);
}
