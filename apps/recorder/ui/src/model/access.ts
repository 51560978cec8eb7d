// Whether screen capture and input watching are allowed, as the settings page shows them. A check
// that fails leaves the shown values as they were; a request that fails counts as not granted (on
// X11 that is a request that found no settings pane to open).

import { useCallback, useEffect, useRef, useState } from 'react';
import { executable } from '../bridge';

export interface Access {
  screen: boolean;
  input: boolean;
}

export type AccessKind = keyof Access;

export type AccessCommand =
  | 'screen_access_granted'
  | 'input_access_granted'
  | 'request_screen_access'
  | 'request_input_access';

export type AskAccess = (command: AccessCommand) => Promise<unknown>;

export const askExecutable: AskAccess = (command) => executable[command]();

const REQUEST: Record<AccessKind, AccessCommand> = {
  screen: 'request_screen_access',
  input: 'request_input_access',
};

/** Both flags, screen first, or null when either question failed. */
export async function readAccess(ask: AskAccess): Promise<Access | null> {
  try {
    const screen = (await ask('screen_access_granted')) === true;
    const input = (await ask('input_access_granted')) === true;
    return { screen, input };
  } catch {
    return null;
  }
}

export async function requestAccess(ask: AskAccess, kind: AccessKind): Promise<boolean> {
  try {
    return (await ask(REQUEST[kind])) === true;
  } catch {
    return false;
  }
}

/**
 * The access flags of the settings page: both allowed until asked, read again every time `shown`
 * turns true (not while the page stays open). Only the latest reading is applied.
 */
export function useAccess(shown: boolean, ask: AskAccess = askExecutable) {
  const [access, setAccess] = useState<Access>({ screen: true, input: true });
  const readings = useRef(0);

  useEffect(() => {
    if (!shown) return;
    const reading = ++readings.current;
    void readAccess(ask).then((read) => {
      if (read && reading === readings.current) setAccess(read);
    });
  }, [shown, ask]);

  const allow = useCallback(
    async (kind: AccessKind) => {
      const granted = await requestAccess(ask, kind);
      setAccess((was) => ({ ...was, [kind]: granted }));
    },
    [ask],
  );

  return { access, allow };
}
