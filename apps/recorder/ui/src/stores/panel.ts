// The main panel's state: every store made once per panel life, each given the stores it works with
// (all made before it: none reaches forward), and what follows them while the panel is shown (the
// session, the executable's events, the status item and the upload queue). Components reach it
// through the providers (src/panel/PanelProviders.tsx).

import { subscribe } from '../bridge';
import type { EscapeStep } from '../components/escape';
import { readChooserConfirm } from '../recording/events';
import type { Store } from '../store';
import type { SyncPorts } from '../sync/upload';
import type { UpdateBlockers, UpdateController } from '../updates/controller';
import type { AuthApi } from '../web/auth';
import { AccessStore } from './access';
import { ArtworkActions } from './artworks';
import { onShortcut, onTrayAction, statusItem } from './events';
import { LayerStore } from './layers';
import { LibraryStore } from './library';
import { PlaceStore } from './place';
import { RecordingStore } from './recording';
import { SessionStore } from './session';
import { SignInStore } from './signin';
import { StatusStore } from './status';
import { TakeStore } from './take';
import { UploadRunner } from './runner';
import { UploadStore } from './uploads';
import { WaitingStore } from './waiting';
import { WindowStore } from './windows';

export interface Panel {
  status: StatusStore;
  signIn: SignInStore;
  layers: LayerStore;
  place: PlaceStore;
  take: TakeStore;
  uploads: UploadStore;
  session: SessionStore;
  library: LibraryStore;
  waiting: WaitingStore;
  windows: WindowStore;
  artworkActions: ArtworkActions;
  recording: RecordingStore;
  runner: UploadRunner;
  access: AccessStore;
  updates: UpdateController;
  /** Sends the status item's title and menu when either changed since it was last sent. */
  statusItem: () => void;
}

export function createPanel(api: AuthApi, updates: UpdateController, ports?: SyncPorts): Panel {
  const status = new StatusStore();
  const signIn = new SignInStore(api, status);
  const layers = new LayerStore();
  const place = new PlaceStore();
  const take = new TakeStore();
  const uploads = new UploadStore(updates);
  const access = new AccessStore();
  const session = new SessionStore({ api, status, layers, place, take, updates, keepAddress: signIn.email });
  const library = new LibraryStore({ api, status, session, place, uploads });
  const waiting = new WaitingStore({ session, status, place, library, take });
  const windows = new WindowStore({ status, place, session, updates });
  const recording = new RecordingStore({ status, layers, place, take, session, windows, library, uploads, waiting, updates });
  const artworkActions = new ArtworkActions({ api, status, layers, place, library, session, take, recording, uploads, windows, updates });
  const runner = new UploadRunner({
    api,
    uploads,
    session: () => session.session,
    hold: session.hold,
    own: () => library.own,
    replaceTakes: library.replaceTakes,
    listSegment: library.listSegment,
    loadLibrary: () => void library.load(),
    // Until the executable's copy of the waiting clips is joined, one of them could be sent.
    underWay: () => recording.underWay || !waiting.state.loaded,
    waiting: waiting.paths,
    setWork: recording.setWork,
    locked: () => updates.locked,
    ...(ports ? { ports } : {}),
  });
  const panel = { status, signIn, layers, place, take, uploads, session, library, waiting, windows, recording, artworkActions, runner, access, updates };
  return { ...panel, statusItem: statusItem(panel) };
}

/** Every store of the panel, for what is derived from several of them. */
export function panelStores(panel: Panel): Store<object>[] {
  const { status, signIn, layers, place, take, uploads, session, library, waiting, windows, recording, access, updates } = panel;
  return [status, signIn, layers, place, take, uploads, session, library, waiting, windows, recording, access, updates];
}

/** What keeps an update from installing, as it stands now: a take's work by its one rule, and more. */
export function updateBlockers(panel: Panel): UpdateBlockers {
  const { recording, runner, status, layers, windows } = panel;
  const work = recording.takeWork;
  return {
    recording: work.take,
    processing: work.gauge || work.stop,
    syncing: runner.syncing(),
    stopped: work.stopped,
    stoppedProblem: recording.stoppedProblem,
    pending: status.busy || work.start || layers.pending || windows.state.picker !== null,
  };
}

/** The panel's layers in the order one Escape closes them: the window picker first. */
export function escapeSteps({ windows, layers }: Panel): EscapeStep[] {
  return [[windows.state.picker !== null, windows.closePicker], ...layers.escapeSteps()];
}

/** Starts what follows the stores while the panel is shown; the returned function stops it all. */
export function connectPanel(panel: Panel): () => void {
  const { session, place, take, library, uploads, waiting, recording, artworkActions, runner, status, layers, windows } = panel;
  // One account's open layers and typed text never reach the next: they close when its session ends
  // or another account signs in (a token refresh keeps them).
  let account = session.account;
  const closeLayers = () => {
    if (session.account === account) return;
    account = session.account;
    layers.closeAll();
    windows.closePicker();
  };
  const stops = [
    session.subscribe(closeLayers),
    session.connect(),
    take.connect(),
    recording.connect(),
    subscribe('tray-action', (payload) => onTrayAction(panel, payload)),
    subscribe('shortcut', (payload) => onShortcut(panel, payload)),
    subscribe('chooser-confirm', (payload) => {
      const choice = readChooserConfirm(payload);
      if (choice?.select) artworkActions.newFromChooser(choice.remember);
      else if (choice) void recording.applyChooser(choice);
    }),
    session.subscribe(library.followSession),
    place.subscribe(library.followSession),
    library.subscribe(library.followSession),
    uploads.subscribe(library.recordsChanged),
  ];
  // A stopped clip's decision shows again once its account is back and the panel is free for it.
  for (const store of [session, place, library, take, waiting]) stops.push(store.subscribe(waiting.follow));
  // The upload queue runs whenever a change may let a waiting run start.
  for (const store of [session, place, take, library, uploads, waiting, recording, status, panel.updates]) stops.push(store.subscribe(runner.kick));
  for (const store of [session, place, take, library, uploads, recording, panel.updates]) stops.push(store.subscribe(panel.statusItem));
  // Coming back to the panel's window tries a library that could not load again.
  if (typeof window.addEventListener === 'function') {
    window.addEventListener('focus', library.retry);
    stops.push(() => window.removeEventListener('focus', library.retry));
  }
  panel.statusItem();
  library.followSession();
  waiting.follow();
  runner.kick();
  return () => {
    for (const stop of stops) stop();
    status.dispose();
  };
}
