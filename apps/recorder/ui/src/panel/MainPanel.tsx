// The main window's panel: the screen of the current mode and, over every screen, the toast and what
// a screen reader is told, over the panel's stores (src/stores, provided by PanelProviders). Without a session the sign-in screen shows, whatever the mode says, and
// it stays until a new session's start state is known.

import { useEffect } from 'react';
import { Announcements, keepFocus, keepFocusInView, LiveRegion } from '../components';
import { isShellMode } from '../model/modes';
import { BootScreen } from '../screens/BootScreen';
import { PermissionScreen } from '../screens/PermissionScreen';
import { SignInScreen } from '../screens/SignInScreen';
import { UpdatesPane } from '../settings/UpdatesPane';
import { StudioShell } from '../shell/StudioShell';
import { usePanel, usePlace, useSession, useSignIn, useStatus } from '../stores/hooks';
import { PanelProviders } from './PanelProviders';

export function MainPanel() {
  useEffect(keepFocus, []);
  useEffect(keepFocusInView, []);
  return (
    <PanelProviders>
      <PanelScreen />
    </PanelProviders>
  );
}

function PanelScreen() {
  const { session } = useSession();
  const { mode } = usePlace();
  let content;
  if (mode.name === 'boot') {
    content = <BootScreen />;
  } else if (!session || mode.name === 'signed-out') {
    // Until a new session's start state is known the sign-in screen stays: it does not leave by
    // itself.
    content = (
      <>
        <SignInPane />
        <StandaloneUpdates />
      </>
    );
  } else if (mode.name === 'permission') {
    content = (
      <>
        <PermissionPane />
        <StandaloneUpdates />
      </>
    );
  } else {
    content = <StudioShell />;
  }
  return (
    <main className={isShellMode(mode) && session ? 'app player' : 'app'} data-mode={mode.name}>
      {content}
      <Toast />
      <Announcements />
    </main>
  );
}

/** The toast, in a live region that is there before it, so that a screen reader says it. */
function Toast() {
  const { toast, toastSerial } = useStatus();
  return (
    <LiveRegion>
      {toast !== '' && (
        <div className="toast" key={toastSerial}>
          {toast}
        </div>
      )}
    </LiveRegion>
  );
}

function StandaloneUpdates() {
  return (
    <div className="standalone-updates">
      <UpdatesPane />
    </div>
  );
}

/** The sign-in screen with its fields; its actions report through the panel's busy flag and error. */
function SignInPane() {
  const { signIn } = usePanel();
  const { busy, error } = useStatus();
  const fields = useSignIn();
  const form = {
    ...fields,
    onEmail: signIn.email,
    onPassword: signIn.password,
    onToggleShow: signIn.toggleShow,
    onSubmit: () => void signIn.submit(),
    onForgot: () => void signIn.forgot(),
    onSignUp: signIn.signUp,
  };
  return <SignInScreen form={form} busy={busy} error={error} />;
}

function PermissionPane() {
  const { session } = usePanel();
  const { error } = useStatus();
  const { recheckFailed } = useSession();
  return (
    <PermissionScreen
      error={error}
      recheckFailed={recheckFailed}
      onAllow={() => void session.allow()}
      onCheckAgain={() => void session.checkAgain()}
      onOpenSettings={session.openSettings}
      onRelaunch={session.relaunch}
    />
  );
}
