// What starts the upload runs, one artwork at a time: the queue's trigger, and whether the queue keeps
// an update waiting. It is given only what it reads and writes of the other stores, so no store
// imports another's module to reach the queue.

import type { Session } from '@supabase/auth-js';
import { executable, type TakeEntry } from '../bridge';
import { siteUrl } from '../config';
import type { WorkGauge } from '../model/gauge';
import { nextQueued } from '../sync/queue';
import { runArtworkUpload, type RunPanel } from '../sync/run';
import { nativePorts, type SyncPorts } from '../sync/upload';
import type { AuthApi } from '../web/auth';
import { accessToken, type LibraryArtwork, type RemoteSegment } from '../web/client';
import type { UploadStore } from './uploads';

export interface RunnerInputs {
  api: AuthApi;
  uploads: UploadStore;
  /** The signed-in session now. */
  session(): Session | null;
  /** A check that holds while the account signed in now stays signed in. */
  hold(): () => boolean;
  /** The signed-in user's library artworks; none while signed out. */
  own(): readonly LibraryArtwork[];
  replaceTakes(artworkId: string, takes: readonly TakeEntry[]): void;
  listSegment(artworkId: string, segment: RemoteSegment): void;
  loadLibrary(): void;
  /** Work of a take is under way (the recording store's one rule): the queue waits. */
  underWay(): boolean;
  /** The paths of the stopped clips that wait for a decision, of any account: no run sends one. */
  waiting(): ReadonlySet<string>;
  setWork(work: WorkGauge | null): void;
  /** The update controller holds the panel. */
  locked(): boolean;
  ports?: SyncPorts;
}

export class UploadRunner {
  readonly #inputs: RunnerInputs;
  readonly #runPanel: RunPanel;
  #kickQueued = false;
  /** The token the web service refused in the last run; no run starts while the session holds it. */
  #refused: string | null = null;

  constructor(inputs: RunnerInputs) {
    this.#inputs = inputs;
    const { api, uploads } = inputs;
    this.#runPanel = {
      ports: inputs.ports ?? nativePorts,
      siteUrl,
      locked: inputs.locked,
      running: () => uploads.state.running,
      setRunning: uploads.setRunning,
      records: () => uploads.state.records,
      writeRecords: uploads.writeRecords,
      artwork: (id) => inputs.own().find((a) => a.id === id) ?? null,
      listTakes: (artworkId) => executable.list_takes({ artworkId }),
      replaceTakes: inputs.replaceTakes,
      setWork: inputs.setWork,
      underWay: inputs.underWay,
      waiting: inputs.waiting,
      account: inputs.hold,
      token: () => accessToken(api, inputs.session()),
      refused: (token) => {
        this.#refused = token;
      },
      listSegment: inputs.listSegment,
      loadLibrary: inputs.loadLibrary,
      now: Date.now,
    };
  }

  #own(): Set<string> {
    return new Set(this.#inputs.own().map((a) => a.id));
  }

  /** A run is under way or one of the user's records waits: an update must wait too. */
  syncing = (): boolean => {
    const { records, running } = this.#inputs.uploads.state;
    return running !== null || nextQueued(records, this.#own()) !== null;
  };

  /**
   * Starts the next run when one is due. Asked after every change that may let a waiting run start
   * (the records, the run, the session, the library, the take, the gauge, a start or stop ending, a
   * stopped clip decided, the busy flag, the update lock); the question is put once the current
   * action has made its changes.
   */
  kick = (): void => {
    if (this.#kickQueued) return;
    this.#kickQueued = true;
    queueMicrotask(() => {
      this.#kickQueued = false;
      const { uploads, session, underWay } = this.#inputs;
      const current = session();
      if (!current || uploads.state.running || underWay()) return;
      // A refused token comes back renewed, or the session ends: either change asks again.
      if (this.#refused !== null && current.access_token === this.#refused) return;
      const next = nextQueued(uploads.state.records, this.#own());
      if (next !== null) void runArtworkUpload(next, this.#runPanel);
    });
  };
}
