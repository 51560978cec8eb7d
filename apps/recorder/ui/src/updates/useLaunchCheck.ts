// The update check a panel asks for once, after its first render, when the page runs inside the
// application. Views read the controller's state as they read every store (stores/hooks.ts).

import { useEffect, useRef } from 'react';
import type { UpdateController } from './controller';

export function useLaunchCheck(controller: UpdateController, atLaunch: boolean): void {
  // A ref, not an effect dependency: the launch check runs once per page life, also when strict mode
  // runs the effect twice.
  const checked = useRef(false);
  useEffect(() => {
    if (!atLaunch || checked.current) return;
    checked.current = true;
    void controller.check();
  }, [controller, atLaunch]);
}
