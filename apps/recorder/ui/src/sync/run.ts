// The run over one artwork: take a fresh list of its local takes, link the takes whose stored
// uploads the library already lists, merge and ask the upload gate, then send the new clips one
// after the other. The outcome is written to the artwork's upload record, which the page shows.

import type { TakeEntry } from '../bridge';
import { errorText } from '../errors';
import { mergeClips, uploadGate, type ClipLink } from '../library/clips';
import { newGauge, type WorkGauge } from '../model/gauge';
import { TokenRefused, type LibraryArtwork, type RemoteSegment } from '../web/client';
import {
  acceptedRecord,
  failedRecord,
  finishedRecord,
  idleRecord,
  linkedRecord,
  type RunningUpload,
  type UploadRecord,
  type UploadRecords,
} from './records';
import { acceptedTransfers } from './transfers';
import { recordedDuration } from './manifest';
import { uploadArtworkClips, type SyncPorts } from './upload';

export const NO_CLIPS_TEXT = 'Record a clip before finishing.';
export const UPLOAD_FALLBACK_TEXT = 'The clip could not be uploaded.';

/** What a run reads and writes of the panel. */
export interface RunPanel {
  ports: SyncPorts;
  siteUrl: string;
  /** The update controller holds the panel. */
  locked(): boolean;
  /** The run under way (set for the whole run, read and written synchronously), or null. */
  running(): RunningUpload | null;
  setRunning(running: RunningUpload | null): void;
  /** The records as last written (the mirror, not a render's copy). */
  records(): UploadRecords;
  writeRecords(next: UploadRecords): void;
  /** The library artwork, as the latest library holds it. */
  artwork(id: string): LibraryArtwork | null;
  listTakes(artworkId: string): Promise<TakeEntry[]>;
  /** Replaces the panel's takes of the artwork. */
  replaceTakes(artworkId: string, takes: TakeEntry[]): void;
  setWork(work: WorkGauge | null): void;
  /** Work of a take is under way (a start, a take, a gauge, a stopped clip): the gauge is not free. */
  underWay(): boolean;
  /** The paths of the stopped clips that wait for their decision: never sent before it. */
  waiting(): ReadonlySet<string>;
  /** A check, taken as the run begins, that holds while the account signed in then stays signed in. */
  account(): () => boolean;
  /** One access token for the current session. */
  token(): Promise<string>;
  /** The web service refused the run's token: the run comes again once the session holds another. */
  refused(token: string): void;
  /** Lists a segment the web service accepted under its artwork, until the library loads again. */
  listSegment(artworkId: string, segment: RemoteSegment): void;
  /** Loads the library again; not awaited. */
  loadLibrary(): void;
  now(): number;
}

const segmentSource = (segmentId: string) => `segment-${segmentId}.mp4`;

export async function runArtworkUpload(artworkId: string, panel: RunPanel): Promise<void> {
  if (panel.locked() || panel.running() !== null) return;
  panel.setRunning({ artworkId, phase: 'building' });
  const sameAccount = panel.account();
  const start = panel.records()[artworkId];
  const title = panel.artwork(artworkId)?.title ?? start?.title ?? 'Artwork';
  let gauge = false;
  const write = (change: (record: UploadRecord | undefined) => UploadRecord) => {
    const all = panel.records();
    panel.writeRecords({ ...all, [artworkId]: change(all[artworkId]) });
  };

  try {
    const takes = await panel.listTakes(artworkId);
    // The run belongs to the account that began it: signed out, or another account signed in, before
    // it sends, it ends here with its record still queued, for that account's next sign-in.
    if (!sameAccount()) return;
    panel.replaceTakes(artworkId, takes);
    const artwork = panel.artwork(artworkId);

    const listed = new Set((artwork?.segments ?? []).map((s) => s.source));
    const found = acceptedTransfers(panel.ports.storage(), artworkId).filter((l) => listed.has(segmentSource(l.segmentId)));
    if (found.length > 0) write((record) => linkedRecord(record, title, found, panel.now()));

    const summary = mergeClips(artwork, takes, panel.records()[artworkId]?.linked ?? []);
    const gate = uploadGate(summary);
    if (gate.kind === 'blocked') throw new Error(gate.reason);
    // A stopped clip that waits for its decision is not sent: the decision sends it (Sync), keeps it
    // here for a later sync (Keep here) or deletes it.
    const waiting = panel.waiting();
    const clips = gate.kind === 'append' ? gate.takes.filter((clip) => !clip.path || !waiting.has(clip.path)) : [];
    if (clips.length === 0) {
      if (summary.items.length === 0) throw new Error(NO_CLIPS_TEXT);
      write((record) => idleRecord(record, title, panel.now()));
      return;
    }

    // A take's work comes first: when a start, a take, a stop's save or a stopped clip began while
    // this run was deciding, the run ends here with its record still queued, and the queue starts it
    // again once that work is over. So a run never holds the gauge while a take records.
    if (panel.underWay()) return;
    panel.setRunning({ artworkId, phase: 'uploading' });
    const seconds = clips.reduce((sum, clip) => sum + clip.seconds, 0);
    panel.setWork(newGauge(artworkId, seconds, 'read', panel.now()));
    gauge = true;
    const token = await panel.token();
    // A token given after the account changed may be the next account's: nothing is sent with it.
    // From here on the run keeps its token, through a sign-out too.
    if (!sameAccount()) return;
    const accepted: ClipLink[] = [];
    await uploadArtworkClips(
      {
        token,
        artworkId,
        siteUrl: panel.siteUrl,
        takes: clips,
        onAccepted: (link) => {
          accepted.push(link);
          write((record) => acceptedRecord(record, title, link, panel.now()));
          // Listed as the service lists it, so the linked take counts (synced) before the next load.
          const clip = clips.find((c) => c.name === link.name);
          const seconds = recordedDuration(clip?.seconds ?? 0);
          panel.listSegment(artworkId, { source: segmentSource(link.segmentId), recordedAt: new Date(panel.now()).toISOString(), seconds });
        },
      },
      panel.ports,
    );
    write((record) =>
      finishedRecord(record, start, title, clips.map((c) => c.name), accepted, panel.now()),
    );
    if (sameAccount()) panel.loadLibrary();
  } catch (reason) {
    // A refused token is no fault of the clips: the session is renewed (or ends), and the record
    // waits, queued, for a token of its account.
    if (reason instanceof TokenRefused) {
      panel.refused(reason.token);
      return;
    }
    write((record) => failedRecord(record, start, title, errorText(reason, UPLOAD_FALLBACK_TEXT), panel.now()));
  } finally {
    panel.setRunning(null);
    // Only the run's own gauge is cleared: a run that ends while building never had one.
    if (gauge) panel.setWork(null);
  }
}
