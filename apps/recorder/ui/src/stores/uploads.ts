// The upload queue: its records (stored as they are written, so the writes of one run, a record per
// accepted clip, never lose each other) and the run in progress (`UploadStore`), and what starts the
// runs, one artwork at a time (`UploadRunner`). Records and stored uploads belong to the account that
// made them: only records whose artwork is in the signed-in user's library run, show in the status
// menu or keep an update waiting; the others stay stored and run when their account signs in again.

import { executable } from '../bridge';
import { siteUrl } from '../config';
import { readText, writeText } from '../storage';
import { Store } from '../store';
import { nextQueued, type QueueState } from '../sync/queue';
import { parseUploads, queuedRecord, UPLOADS_KEY, type RunningUpload, type UploadRecords } from '../sync/records';
import { runArtworkUpload, type RunPanel } from '../sync/run';
import { nativePorts, type SyncPorts } from '../sync/upload';
import type { UpdateController } from '../updates/controller';
import type { AuthApi } from '../web/auth';
import { accessToken } from '../web/client';
import type { LibraryStore } from './library';
import type { RecordingStore } from './recording';
import type { SessionStore } from './session';

export type UploadState = QueueState;

export class UploadStore extends Store<UploadState> {
  readonly #updates: UpdateController;

  constructor(updates: UpdateController) {
    super({ records: parseUploads(readText(UPLOADS_KEY)), running: null });
    this.#updates = updates;
  }

  writeRecords = (records: UploadRecords): void => {
    writeText(UPLOADS_KEY, JSON.stringify(records));
    this.change({ records });
  };

  /** The run under way, set for its whole length: a second run waits until it is none. */
  setRunning = (running: RunningUpload | null): void => this.change({ running });

  /** Queues a sync of the artwork; ignored while an update holds the panel. */
  queueUpload = (artworkId: string, title: string): void => {
    if (this.#updates.locked) return;
    const all = this.state.records;
    this.writeRecords({ ...all, [artworkId]: queuedRecord(all[artworkId], title, Date.now()) });
  };
}

export interface RunnerInputs {
  api: AuthApi;
  uploads: UploadStore;
  session: SessionStore;
  library: LibraryStore;
  /** Its gauge, and whether a start or stop keeps the queue waiting. */
  recording: RecordingStore;
  updates: UpdateController;
  ports?: SyncPorts;
}

export class UploadRunner {
  readonly #inputs: RunnerInputs;
  readonly #runPanel: RunPanel;
  #kickQueued = false;

  constructor(inputs: RunnerInputs) {
    this.#inputs = inputs;
    const { api, uploads, session, library, recording, updates } = inputs;
    this.#runPanel = {
      ports: inputs.ports ?? nativePorts,
      siteUrl,
      locked: () => updates.locked,
      running: () => uploads.state.running,
      setRunning: uploads.setRunning,
      records: () => uploads.state.records,
      writeRecords: uploads.writeRecords,
      artwork: (id) => library.state.artworks.find((a) => a.id === id) ?? null,
      listTakes: (artworkId) => executable.list_takes({ artworkId }),
      replaceTakes: library.replaceTakes,
      setWork: recording.setWork,
      gaugeBusy: () => recording.holdsUploads,
      token: () => accessToken(api, session.session),
      loadLibrary: () => void library.load(),
      now: Date.now,
    };
  }

  /** The artworks of the signed-in user's own library (none while the library is another's). */
  #own(): Set<string> {
    const userId = this.#inputs.session.session?.user?.id ?? null;
    const { owner, artworks } = this.#inputs.library.state;
    return new Set(userId !== null && owner === userId ? artworks.map((a) => a.id) : []);
  }

  /** A run is under way or one of the user's records waits: an update must wait too. */
  syncing = (): boolean => {
    const { records, running } = this.#inputs.uploads.state;
    return running !== null || nextQueued(records, this.#own()) !== null;
  };

  /**
   * Starts the next run when one is due. Asked after every change that may let a waiting run start
   * (the records, the run, the session, the library, the gauge, a start or stop ending, the busy flag,
   * the update lock); the question is put once the current action has made its changes.
   */
  kick = (): void => {
    if (this.#kickQueued) return;
    this.#kickQueued = true;
    queueMicrotask(() => {
      this.#kickQueued = false;
      const { uploads, session, recording } = this.#inputs;
      if (!session.session || uploads.state.running || recording.holdsUploads) return;
      const next = nextQueued(uploads.state.records, this.#own());
      if (next !== null) void runArtworkUpload(next, this.#runPanel);
    });
  };
}
