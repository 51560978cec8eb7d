// The update controller as a component reads it: rendered again on every change, and asked once
// after the first render when the page runs inside the application.

import { useEffect, useRef, useSyncExternalStore } from 'react';
import { isLocked, type UpdateController, type UpdateState } from './controller';

export interface Updates {
  state: UpdateState;
  locked: boolean;
}

export function useUpdates(controller: UpdateController, checkAtLaunch: boolean): Updates {
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  // A ref, not an effect dependency: the launch check runs once per page life, also when strict mode
  // runs the effect twice.
  const checked = useRef(false);
  useEffect(() => {
    if (!checkAtLaunch || checked.current) return;
    checked.current = true;
    void controller.check();
  }, [controller, checkAtLaunch]);
  return { state, locked: isLocked(state) };
}
