// The upload queue's records (stored as they are written, so the writes of one run, a record per
// accepted clip, never lose each other) and the run in progress. What starts the runs is the upload
// runner's (runner.ts). Records and stored uploads belong to the account that made them: only records
// whose artwork is in the signed-in user's library run, show in the status menu or keep an update
// waiting; the others stay stored and run when their account signs in again.

import { readText, writeText } from '../storage';
import { Store } from '../store';
import { syncRefusal } from '../sync/offer';
import { isSending, type QueueState } from '../sync/queue';
import { clearedRecord, parseUploads, queuedRecord, UPLOADS_KEY, type RunningUpload, type UploadRecords } from '../sync/records';
import type { UpdateController } from '../updates/controller';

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

  /**
   * Queues a sync of the artwork unless `syncRefusal` refuses it (an update holds the panel, the
   * artwork is already being sent, or `problem`: its clips' problem), and gives that refusal's text,
   * or null when it queued: what tells the user of a sync tells the refusal instead.
   */
  queueUpload = (artworkId: string, title: string, problem: string | null): string | null => {
    const refusal = syncRefusal({ locked: this.#updates.locked, sending: isSending(this.state, artworkId), problem });
    if (refusal !== null) return refusal;
    const all = this.state.records;
    this.writeRecords({ ...all, [artworkId]: queuedRecord(all[artworkId], title, Date.now()) });
    return null;
  };

  /**
   * A local clip of the artwork was removed: a failed run stood for the clips as they were, so its
   * failure no longer holds the artwork back (the user may sync the rest; clips that are still
   * changed or early keep their own problem line).
   */
  clipRemoved = (artworkId: string): void => {
    const record = this.state.records[artworkId];
    if (record?.status !== 'failed') return;
    this.writeRecords({ ...this.state.records, [artworkId]: clearedRecord(record, Date.now()) });
  };
}
