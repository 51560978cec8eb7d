// The main window's panel: the owner of the page's state, held in one domain hook a concern, and the
// screen of the current mode. Each concern keeps its state, its actions and their failure paths:
//   useStartState    the session, the mode, the start state and the permission screen's way out
//   usePanelStatus   busy, error and toast, and `busyAction`, the one way to run a write
//   useRecording     the recording record with its clock, and the progress gauge
//   useLibrary       the library's loads (latest load wins), order and selection
//   useArtworkFlows  opening, creating, renaming, trashing and revealing artworks in the shell
//   useSignInForm    the sign-in screen's fields
//   usePanelUpdates  the update controller, its panel and the updater lock
//   useSettingsPage  the settings page's access flags, "Minimize on record" and key caps
//   useRecordingFlows  the recording actions, the window picker, the status item and its events
// The upload queue (src/sync) keeps its records and the run in progress in useUploadState, made
// before the library (whose clip merge reads the records' links), and runs in useUploadRun, made
// after the recording flows (it waits while a start or stop is under way).

import { useMemo, useRef } from 'react';
import { openSitePage, type CurrentRecording } from '../bridge';
import { BootScreen } from '../screens/BootScreen';
import { PermissionScreen } from '../screens/PermissionScreen';
import { SignInScreen } from '../screens/SignInScreen';
import type { ShellValue } from '../shell/ShellContext';
import { StudioShell } from '../shell/StudioShell';
import { accountFields, submitSignOut } from '../web/auth';
import { auth } from '../web/signin-client';
import { useSessionLoads } from '../web/useSessionLoads';
import { SettingsPage } from '../settings/SettingsPage';
import { useUploadRun, useUploadState } from '../sync/useUploads';
import type { UpdateBlockers } from '../updates/controller';
import { isShellMode } from '../model/modes';
import { useArtworkFlows } from './useArtworkFlows';
import { useEscapeKey } from './useEscapeKey';
import { useLibrary, useSelection } from './useLibrary';
import { usePanelStatus } from './usePanelStatus';
import { usePanelUpdates } from './usePanelUpdates';
import { useRecording } from './useRecording';
import { useSettingsPage } from './useSettingsPage';
import { useRecordingFlows } from './useRecordingFlows';
import { useSignInForm } from './useSignInForm';
import { useStartState } from './useStartState';

export function MainPanel() {
  const api = useMemo(auth, []);
  const status = usePanelStatus();
  const updates = usePanelUpdates();
  const recording = useRecording();
  const selection = useSelection();
  const uploads = useUploadState(updates.isLocked);
  // The start state may find a running recording; the recording flows, made below, take it over.
  const adoptRef = useRef<(running: CurrentRecording) => void>(() => {});
  const start = useStartState(api, { adopt: (running) => adoptRef.current(running), setError: status.setError });
  const { session, mode } = start;
  const library = useLibrary({
    api,
    session,
    sessionNow: start.sessionNow,
    mode: mode.name,
    selection,
    setError: status.setError,
    uploads,
  });
  const flows = useArtworkFlows({ api, status, start, library, recording, updating: updates.isLocked });
  const settings = useSettingsPage(flows.place === 'settings');
  const recordingFlows = useRecordingFlows({
    status,
    start,
    library,
    flows,
    recording,
    updaterLocked: updates.isLocked,
    uploads,
  });
  adoptRef.current = recordingFlows.adopt;
  const uploadRun = useUploadRun(uploads, {
    api,
    session,
    sessionNow: start.sessionNow,
    library,
    recording,
    busy: status.busy,
    updaterLocked: updates.locked,
    isLocked: updates.isLocked,
    wait: recordingFlows.uploadsWait,
  });
  const signIn = useSignInForm(api, status);
  const { profile, stillToken } = useSessionLoads(api, session);

  // Closes the first open layer.
  const { layers, actions } = flows;
  useEscapeKey([
    [recordingFlows.pickerOpen, recordingFlows.closePicker],
    [layers.creating, actions.closeNew],
    [layers.trashId !== null, actions.closeTrash],
    [recordingFlows.discardOpen, recordingFlows.closeDiscard],
    [layers.moreOpen, flows.closeMore],
    [layers.renaming, actions.renameEnd],
  ]);

  const account = accountFields(session, profile);

  // What keeps an update from installing, as it stands now (also between renders).
  const blockers = (): UpdateBlockers => ({
    recording: recording.isRecording(),
    processing: recording.hasWork(),
    syncing: uploadRun.syncing(),
    stopped: start.modeNow().name === 'stopped',
    pending:
      status.isBusy() ||
      recordingFlows.starting() ||
      recordingFlows.pickerOpen ||
      layers.creating ||
      layers.renaming ||
      layers.trashId !== null,
  });
  const updatePanel = updates.panel(blockers);
  const standaloneUpdates = <div className="standalone-updates">{updatePanel}</div>;

  let content;
  if (mode.name === 'boot') {
    content = <BootScreen />;
  } else if (!session) {
    // Without a session the sign-in screen shows, whatever the mode says.
    content = (
      <>
        <SignInScreen form={signIn} busy={status.busy} error={status.error} />
        {standaloneUpdates}
      </>
    );
  } else if (mode.name === 'permission') {
    const { permission } = start;
    content = (
      <>
        <PermissionScreen
          error={status.error}
          recheckFailed={permission.recheckFailed}
          onAllow={permission.allow}
          onCheckAgain={permission.checkAgain}
          onOpenSettings={permission.openSettings}
          onRelaunch={permission.relaunch}
        />
        {standaloneUpdates}
      </>
    );
  } else {
    const shell: ShellValue = {
      library,
      status: {
        place: flows.place,
        account,
        stillToken,
        busy: status.busy || updates.locked,
        error: status.error,
        toast: status.toast,
        updateAvailable: updates.updateAvailable,
      },
      activity: {
        rec: recording.view,
        work: recording.work,
        stopped: mode.name === 'stopped' ? { artworkId: mode.artworkId } : null,
      },
      layers,
      actions,
      recording: recordingFlows.group,
      settings: (
        <SettingsPage
          account={account}
          access={settings.access}
          minimizeOnRecord={settings.minimizeOnRecord}
          keys={settings.keys}
          updates={updatePanel}
          onAllow={(kind) => void settings.allow(kind)}
          onMinimizeOnRecord={settings.setMinimizeOnRecord}
          onSignOut={() => void submitSignOut(api, updates.isLocked(), () => status.setError(''))}
          onOpenLibrary={() => void openSitePage('/library')}
        />
      ),
    };
    content = <StudioShell value={shell} />;
  }

  return (
    <main className={isShellMode(mode) && session ? 'app player' : 'app'} data-mode={mode.name}>
      {content}
    </main>
  );
}
