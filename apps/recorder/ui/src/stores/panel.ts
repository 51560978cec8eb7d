// The main panel's state: every store made once per panel life and joined to the others, and what
// follows them while the panel is shown (the session, the executable's events, the status item and
// the upload queue). Components reach it through the providers (src/panel/PanelProviders.tsx).

import { subscribe } from '../bridge';
import { readChooserConfirm } from '../recording/events';
import type { SyncPorts } from '../sync/upload';
import type { UpdateBlockers, UpdateController } from '../updates/controller';
import type { AuthApi } from '../web/auth';
import { ArtworkActions } from './artworks';
import { onShortcut, onTrayAction, statusItem } from './events';
import { LayerStore } from './layers';
import { LibraryStore } from './library';
import { RecordingStore } from './recording';
import { SessionStore } from './session';
import { SignInStore } from './signin';
import { StatusStore } from './status';
import { UploadStore } from './uploads';
import { WindowStore } from './windows';

export interface Panel {
  api: AuthApi;
  status: StatusStore;
  signIn: SignInStore;
  layers: LayerStore;
  session: SessionStore;
  library: LibraryStore;
  uploads: UploadStore;
  windows: WindowStore;
  recording: RecordingStore;
  artworks: ArtworkActions;
  updates: UpdateController;
  /** Sends the status item's title and menu when either changed since it was last sent. */
  statusItem: () => void;
}

export function createPanel(api: AuthApi, updates: UpdateController, ports?: SyncPorts): Panel {
  const locked = () => updates.locked;
  const status = new StatusStore();
  const layers = new LayerStore();
  const signIn = new SignInStore(api, status);
  // The stores below are joined through functions, so each may name one made after it.
  const session: SessionStore = new SessionStore({
    api,
    adopt: (running) => recording.adopt(running),
    setError: status.setError,
    keepAddress: signIn.email,
  });
  const library: LibraryStore = new LibraryStore({
    api,
    session: () => session.state,
    setError: status.setError,
    records: () => uploads.state.records,
  });
  const uploads: UploadStore = new UploadStore({
    api,
    session: () => session.session,
    library: () => library.state,
    loadLibrary: () => void library.load(),
    replaceTakes: library.replaceTakes,
    setWork: (work) => recording.setWork(work),
    locked,
    wait: () => recording.holdsUploads,
    ...(ports ? { ports } : {}),
  });
  const toArtwork = (artworkId: string) => {
    library.select(artworkId);
    layers.place('artwork');
  };
  const windows: WindowStore = new WindowStore({
    layers,
    setError: status.setError,
    setBusy: status.setBusy,
    mode: () => session.mode,
    changeMode: session.changeMode,
    toArtwork,
    locked,
    begin: (artworkId, title, window) => recording.begin(artworkId, title, window),
  });
  const artworks = new ArtworkActions({
    api,
    status,
    layers,
    library,
    session: () => session.session,
    mode: () => session.mode,
    changeMode: session.changeMode,
    recording: () => recording.rec !== null,
    retitleRecording: (artworkId, title) => recording.retitle(artworkId, title),
    locked,
  });
  const recording: RecordingStore = new RecordingStore({
    status,
    layers,
    windows,
    mode: () => session.mode,
    changeMode: session.changeMode,
    toArtwork,
    summaryOf: (id) => library.state.summaryOf(id),
    putTake: library.putTake,
    highlight: library.highlight,
    loadLibrary: library.load,
    openNewArtwork: artworks.startNew,
    queueUpload: uploads.queueUpload,
    locked,
  });
  const panel = { api, status, signIn, layers, session, library, uploads, windows, recording, artworks, updates };
  return { ...panel, statusItem: statusItem(panel) };
}

/** What keeps an update from installing, as it stands now. */
export function updateBlockers(panel: Panel): UpdateBlockers {
  const { recording, uploads, session, status, layers } = panel;
  return {
    recording: recording.rec !== null,
    processing: recording.work !== null,
    syncing: uploads.syncing(),
    stopped: session.mode.name === 'stopped',
    pending: status.busy || recording.starting || layers.pending,
  };
}

/** Starts what follows the stores while the panel is shown; the returned function stops it all. */
export function connectPanel(panel: Panel): () => void {
  const { session, library, uploads, recording, status } = panel;
  const stops = [
    session.connect(),
    recording.connect(),
    subscribe('tray-action', (payload) => onTrayAction(panel, payload)),
    subscribe('shortcut', (payload) => onShortcut(panel, payload)),
    subscribe('chooser-confirm', (payload) => {
      const choice = readChooserConfirm(payload);
      if (choice) void recording.applyChooser(choice);
    }),
    session.subscribe(library.followSession),
    library.subscribe(library.followSession),
    uploads.subscribe(library.recordsChanged),
  ];
  // The upload queue runs whenever a change may let a waiting run start.
  for (const store of [session, library, uploads, recording, status, panel.updates]) stops.push(store.subscribe(uploads.kick));
  for (const store of [session, library, uploads, recording]) stops.push(store.subscribe(panel.statusItem));
  panel.statusItem();
  library.followSession();
  uploads.kick();
  return () => {
    for (const stop of stops) stop();
    status.dispose();
  };
}
