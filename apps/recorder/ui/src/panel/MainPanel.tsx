// The main window's panel: the owner of the page's state. This part holds the start-up (the stored
// session, the session subscription and the start state), the boot, sign-in and permission screens,
// and the account; the studio shell fills the shell modes.

import type { Session } from '@supabase/supabase-js';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, openSitePage, type CurrentRecording } from '../bridge';
import { BootScreen } from '../screens/BootScreen';
import { PermissionScreen } from '../screens/PermissionScreen';
import { SignInScreen } from '../screens/SignInScreen';
import { accountFields, sendResetMail, submitSignIn, submitSignOut, type SignInForm } from '../web/auth';
import { auth } from '../web/signin-client';
import { useSessionLoads } from '../web/useSessionLoads';
import { isShellMode, type Mode } from './modes';
import { ShellPlaceholder } from './ShellPlaceholder';
import { usePermissionPoll } from './usePermissionPoll';

/** Answers of the executable that count as "no" when the question itself fails. */
async function currentRecording(): Promise<CurrentRecording | null> {
  try {
    return await invoke('current_recording');
  } catch {
    return null;
  }
}

async function screenAccess(ask: 'screen_access_granted' | 'request_screen_access'): Promise<boolean> {
  try {
    return (await invoke(ask)) === true;
  } catch {
    return false;
  }
}

function openWindow(): void {
  invoke('open_window').catch(() => {});
}

export function MainPanel() {
  const api = useMemo(auth, []);
  const [session, setSession] = useState<Session | null>(null);
  const [mode, setMode] = useState<Mode>({ name: 'boot' });
  const [rec, setRec] = useState<CurrentRecording | null>(null);
  const [selectedArtworkId, setSelectedArtworkId] = useState<string | null>(null);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [recheckFailed, setRecheckFailed] = useState(false);
  const { profile } = useSessionLoads(api, session);

  // Current values for handlers that outlive a render (the session subscription).
  const current = useRef({ mode, rec, session });
  current.current = { mode, rec, session };
  const resolving = useRef(false);

  // The mode is also written into the current values at once, so that a second start-state question
  // arriving before the next render sees where the first one went.
  const changeMode = useCallback((next: Mode) => {
    current.current.mode = next;
    setMode(next);
  }, []);

  /** Decides where a signed-in user starts: an adopted recording, the shell, or the permission screen. */
  const resolveStartState = useCallback(async () => {
    // The subscription's first event and the stored-session read both ask; one answer is enough.
    if (resolving.current) return;
    const from = current.current.mode.name;
    if (from !== 'boot' && from !== 'signed-out') return;
    resolving.current = true;
    try {
      const recording = await currentRecording();
      if (!current.current.session) return; // signed out meanwhile
      if (recording) {
        setRec(recording);
        setSelectedArtworkId(recording.artworkId);
        changeMode({ name: 'recording' });
        openWindow();
        return;
      }
      const granted = await screenAccess('screen_access_granted');
      if (!current.current.session) return;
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
    api.getSession().then(
      ({ data }) => {
        if (!live) return;
        const stored = data.session;
        current.current.session = stored;
        setSession(stored);
        if (!stored) {
          changeMode({ name: 'signed-out' });
          openWindow();
        } else {
          void resolveStartState();
        }
      },
      () => {
        if (!live) return;
        changeMode({ name: 'signed-out' });
        openWindow();
      },
    );
    const { data } = api.onAuthStateChange((_event, next) => {
      if (!live) return;
      current.current.session = next;
      setSession(next);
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
  }, [api, changeMode, resolveStartState]);

  const toHome = useCallback(() => {
    setRecheckFailed(false);
    if (current.current.mode.name === 'permission') changeMode({ name: 'home' });
  }, [changeMode]);

  usePermissionPoll(mode.name === 'permission' && session !== null, toHome);

  const form: SignInForm = {
    email,
    password,
    setBusy,
    setError,
    setNotice,
    setEmail,
    setPassword,
  };

  const account = accountFields(session, profile);
  const shell = isShellMode(mode);

  let content;
  if (mode.name === 'boot') {
    content = <BootScreen />;
  } else if (!session) {
    // Without a session the sign-in screen shows, whatever the mode says.
    content = (
      <>
        <SignInScreen
          email={email}
          password={password}
          showPassword={showPassword}
          busy={busy}
          error={error}
          notice={notice}
          onEmail={setEmail}
          onPassword={setPassword}
          onToggleShow={() => setShowPassword((shown) => !shown)}
          onSubmit={() => void submitSignIn(api, form)}
          onForgot={() => void sendResetMail(api, form)}
          onSignUp={() => void openSitePage('/signup')}
        />
      </>
    );
  } else if (mode.name === 'permission') {
    content = (
      <PermissionScreen
        error={error}
        recheckFailed={recheckFailed}
        onAllow={async () => {
          setError('');
          if (await screenAccess('request_screen_access')) toHome();
        }}
        onCheckAgain={async () => {
          setError('');
          if (await screenAccess('screen_access_granted')) toHome();
          else setRecheckFailed(true);
        }}
        onOpenSettings={() => invoke('open_screen_settings').catch(() => {})}
        onRelaunch={() => invoke('relaunch').catch(() => {})}
      />
    );
  } else {
    content = (
      <ShellPlaceholder
        mode={mode}
        account={account}
        rec={rec}
        selectedArtworkId={selectedArtworkId}
        busy={busy}
        error={error}
        onSignOut={() => void submitSignOut(api, false, () => setError(''))}
      />
    );
  }

  return (
    <main className={shell && session ? 'app player' : 'app'} data-mode={mode.name}>
      {content}
    </main>
  );
}
