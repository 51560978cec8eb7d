// The upload queue: its records (stored as they are written, so the writes of one run, a record per
// accepted clip, never lose each other), the run in progress, and the run itself, one artwork at a
// time. Records and stored uploads belong to the account that made them: only records whose artwork
// is in the signed-in user's library run, show in the status menu or keep an update waiting; the
// others stay stored and run when their account signs in again.

import type { Session } from '@supabase/auth-js';
import { executable, type TakeEntry } from '../bridge';
import { siteUrl } from '../config';
import type { WorkGauge } from '../model/gauge';
import { readText, writeText } from '../storage';
import { nextQueued, type QueueState } from '../sync/queue';
import { parseUploads, queuedRecord, UPLOADS_KEY, type UploadRecords } from '../sync/records';
import { runArtworkUpload, type RunPanel } from '../sync/run';
import { nativePorts, type SyncPorts } from '../sync/upload';
import type { AuthApi } from '../web/auth';
import { accessToken } from '../web/client';
import type { LibraryState } from './library';
import { Store } from './store';

export type UploadState = QueueState;

export interface UploadInputs {
  api: AuthApi;
  session(): Session | null;
  library(): Pick<LibraryState, 'artworks' | 'owner'>;
  loadLibrary(): void;
  replaceTakes(artworkId: string, takes: readonly TakeEntry[]): void;
  setWork(work: WorkGauge | null): void;
  /** The update controller holds the panel. */
  locked(): boolean;
  /** A start or stop is under way or a gauge exists: the queue waits. */
  wait(): boolean;
  ports?: SyncPorts;
}

export class UploadStore extends Store<UploadState> {
  readonly #inputs: UploadInputs;
  readonly #runFlag = { current: false };
  readonly #runPanel: RunPanel;
  #kickQueued = false;

  constructor(inputs: UploadInputs) {
    super({ records: parseUploads(readText(UPLOADS_KEY)), running: null });
    this.#inputs = inputs;
    this.#runPanel = {
      ports: inputs.ports ?? nativePorts,
      siteUrl,
      locked: inputs.locked,
      runFlag: this.#runFlag,
      setRunning: (running) => this.change({ running }),
      records: () => this.state.records,
      writeRecords: this.writeRecords,
      artwork: (id) => inputs.library().artworks.find((a) => a.id === id) ?? null,
      listTakes: (artworkId) => executable.list_takes({ artworkId }),
      replaceTakes: inputs.replaceTakes,
      setWork: inputs.setWork,
      gaugeBusy: inputs.wait,
      token: () => accessToken(inputs.api, inputs.session()),
      loadLibrary: inputs.loadLibrary,
      now: Date.now,
    };
  }

  writeRecords = (records: UploadRecords): void => {
    writeText(UPLOADS_KEY, JSON.stringify(records));
    this.change({ records });
  };

  /** Queues a sync of the artwork; ignored while an update holds the panel. */
  queueUpload = (artworkId: string, title: string): void => {
    if (this.#inputs.locked()) return;
    const all = this.state.records;
    this.writeRecords({ ...all, [artworkId]: queuedRecord(all[artworkId], title, Date.now()) });
  };

  /** The artworks of the signed-in user's own library (none while the library is another's). */
  #own(): Set<string> {
    const userId = this.#inputs.session()?.user?.id ?? null;
    const { owner, artworks } = this.#inputs.library();
    return new Set(userId !== null && owner === userId ? artworks.map((a) => a.id) : []);
  }

  /** A run is under way or one of the user's records waits: an update must wait too. */
  syncing = (): boolean => this.#runFlag.current || nextQueued(this.state.records, this.#own()) !== null;

  /**
   * Starts the next run when one is due. Asked after every change that may let a waiting run start
   * (the records, the run, the session, the library, the gauge, the busy flag, the update lock); the
   * question is put once the current action has made its changes.
   */
  kick = (): void => {
    if (this.#kickQueued) return;
    this.#kickQueued = true;
    queueMicrotask(() => {
      this.#kickQueued = false;
      if (!this.#inputs.session() || this.state.running || this.#runFlag.current || this.#inputs.wait()) return;
      const next = nextQueued(this.state.records, this.#own());
      if (next !== null) void runArtworkUpload(next, this.#runPanel);
    });
  };
}
