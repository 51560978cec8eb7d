// The main panel's update controller: one per panel life, rendered again on every change, and asked
// once after the first render when the page runs inside the application.

import { useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { isLocked, UpdateController, type UpdateState, type UpdateTransport } from './controller';

export interface Updates {
  controller: UpdateController;
  state: UpdateState;
  locked: boolean;
}

export function useUpdates(transport: UpdateTransport, checkAtLaunch: boolean): Updates {
  const [controller] = useState(() => new UpdateController(transport));
  const state = useSyncExternalStore(controller.subscribe, controller.snapshot);
  // A ref, not an effect dependency: the launch check runs once per page life, also when strict mode
  // runs the effect twice.
  const checked = useRef(false);
  useEffect(() => {
    if (!checkAtLaunch || checked.current) return;
    checked.current = true;
    void controller.check();
  }, [controller, checkAtLaunch]);
  return { controller, state, locked: isLocked(state) };
}
