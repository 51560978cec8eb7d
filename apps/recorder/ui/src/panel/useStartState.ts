// Where the panel starts and goes back to: the stored session, every later session change, the
// answer to "a recording, the shell or the permission screen?", and the permission screen's way out.

import type { Session } from '@supabase/auth-js';
import { useCallback, useEffect, useRef, useState } from 'react';
import { executable, type CurrentRecording } from '../bridge';
import type { AuthApi } from '../web/auth';
import type { Mode } from './modes';
import { usePermissionPoll } from './usePermissionPoll';

/** Answers of the executable that count as "no" when the question itself fails. */
async function currentRecording(): Promise<CurrentRecording | null> {
  try {
    return await executable.current_recording();
  } catch {
    return null;
  }
}

async function screenAccess(ask: 'screen_access_granted' | 'request_screen_access'): Promise<boolean> {
  try {
    return (await executable[ask]()) === true;
  } catch {
    return false;
  }
}

function openWindow(): void {
  executable.open_window().catch(() => {});
}

export interface StartStateOptions {
  /** Takes over a recording that runs since before the page started. */
  adopt(recording: CurrentRecording): void;
  setError(text: string): void;
}

export interface PermissionActions {
  recheckFailed: boolean;
  allow(): Promise<void>;
  checkAgain(): Promise<void>;
  openSettings(): void;
  relaunch(): void;
}

export function useStartState(api: AuthApi, options: StartStateOptions) {
  const [session, setSession] = useState<Session | null>(null);
  const [mode, setMode] = useState<Mode>({ name: 'boot' });
  const [recheckFailed, setRecheckFailed] = useState(false);
  // Written at once as well as rendered: the session subscription and the flows after their waits
  // read them, and a second start-state question arriving before the next render must see where the
  // first one went.
  const now = useRef<{ session: Session | null; mode: Mode }>({ session, mode });
  const resolving = useRef(false);
  const latest = useRef(options);
  latest.current = options;

  const changeMode = useCallback((next: Mode) => {
    now.current.mode = next;
    setMode(next);
  }, []);

  const storeSession = useCallback((next: Session | null) => {
    now.current.session = next;
    setSession(next);
  }, []);

  /** Decides where a signed-in user starts: an adopted recording, the shell, or the permission screen. */
  const resolveStartState = useCallback(async () => {
    // The subscription's first event and the stored-session read both ask; one answer is enough.
    if (resolving.current) return;
    const from = now.current.mode.name;
    if (from !== 'boot' && from !== 'signed-out') return;
    resolving.current = true;
    try {
      const recording = await currentRecording();
      if (!now.current.session) return; // signed out meanwhile
      if (recording) {
        latest.current.adopt(recording);
        changeMode({ name: 'recording' });
        openWindow();
        return;
      }
      const granted = await screenAccess('screen_access_granted');
      if (!now.current.session) return;
      if (granted) {
        changeMode({ name: 'home' });
      } else {
        changeMode({ name: 'permission' });
        openWindow();
      }
    } finally {
      resolving.current = false;
    }
  }, [changeMode]);

  useEffect(() => {
    let live = true;
    const signedOut = () => {
      changeMode({ name: 'signed-out' });
      openWindow();
    };
    api.getSession().then(
      ({ data }) => {
        if (!live) return;
        storeSession(data.session);
        if (data.session) void resolveStartState();
        else signedOut();
      },
      () => live && signedOut(),
    );
    const { data } = api.onAuthStateChange((_event, next) => {
      if (!live) return;
      storeSession(next);
      if (!next) {
        changeMode({ name: 'signed-out' });
        return;
      }
      // Deferred: the sign-in client must not be re-entered from inside its own callback.
      setTimeout(() => void resolveStartState(), 0);
    });
    return () => {
      live = false;
      data.subscription.unsubscribe();
    };
  }, [api, changeMode, storeSession, resolveStartState]);

  const toHome = useCallback(() => {
    setRecheckFailed(false);
    if (now.current.mode.name === 'permission') changeMode({ name: 'home' });
  }, [changeMode]);

  usePermissionPoll(mode.name === 'permission' && session !== null, toHome);

  const permission: PermissionActions = {
    recheckFailed,
    allow: async () => {
      latest.current.setError('');
      if (await screenAccess('request_screen_access')) toHome();
    },
    checkAgain: async () => {
      latest.current.setError('');
      if (await screenAccess('screen_access_granted')) toHome();
      else setRecheckFailed(true);
    },
    openSettings: () => void executable.open_screen_settings().catch(() => {}),
    relaunch: () => void executable.relaunch().catch(() => {}),
  };

  const sessionNow = useCallback(() => now.current.session, []);
  const modeNow = useCallback(() => now.current.mode, []);

  return { session, mode, changeMode, sessionNow, modeNow, permission };
}

export type StartState = ReturnType<typeof useStartState>;
