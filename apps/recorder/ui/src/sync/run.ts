// The run over one artwork: take a fresh list of its local takes, link the takes whose stored
// uploads the library already lists, merge and ask the upload gate, then send the new clips one
// after the other. The outcome is written to the artwork's upload record, which the page shows.

import type { TakeEntry } from '../bridge';
import { errorText } from '../errors';
import { mergeClips, uploadGate, type ClipLink } from '../library/clips';
import { newGauge, type WorkGauge } from '../model/gauge';
import type { LibraryArtwork } from '../web/client';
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
  /** Another gauge exists, or a recording's start or stop is under way: the gauge is not free. */
  gaugeBusy(): boolean;
  /** One access token for the current session. */
  token(): Promise<string>;
  /** Loads the library again; not awaited. */
  loadLibrary(): void;
  now(): number;
}

const segmentSource = (segmentId: string) => `segment-${segmentId}.mp4`;

export async function runArtworkUpload(artworkId: string, panel: RunPanel): Promise<void> {
  if (panel.locked() || panel.running() !== null) return;
  panel.setRunning({ artworkId, phase: 'building' });
  const start = panel.records()[artworkId];
  const title = panel.artwork(artworkId)?.title ?? start?.title ?? 'Artwork';
  let gauge = false;
  const write = (change: (record: UploadRecord | undefined) => UploadRecord) => {
    const all = panel.records();
    panel.writeRecords({ ...all, [artworkId]: change(all[artworkId]) });
  };

  try {
    const takes = await panel.listTakes(artworkId);
    panel.replaceTakes(artworkId, takes);
    const artwork = panel.artwork(artworkId);

    const listed = new Set((artwork?.segments ?? []).map((s) => s.source));
    const found = acceptedTransfers(panel.ports.storage(), artworkId).filter((l) => listed.has(segmentSource(l.segmentId)));
    if (found.length > 0) write((record) => linkedRecord(record, title, found, panel.now()));

    const summary = mergeClips(artwork, takes, panel.records()[artworkId]?.linked ?? []);
    const gate = uploadGate(summary);
    if (gate.kind === 'blocked') throw new Error(gate.reason);
    if (gate.kind === 'idle') {
      if (summary.items.length === 0) throw new Error(NO_CLIPS_TEXT);
      write((record) => idleRecord(record, title, panel.now()));
      return;
    }

    // One gauge at a time: when a save began while this run was deciding, the run ends here with
    // its record still queued, and the queue starts it again once the gauge is free.
    if (panel.gaugeBusy()) return;
    panel.setRunning({ artworkId, phase: 'uploading' });
    const seconds = gate.takes.reduce((sum, clip) => sum + clip.seconds, 0);
    panel.setWork(newGauge(artworkId, seconds, 'read', panel.now()));
    gauge = true;
    const token = await panel.token();
    const accepted: ClipLink[] = [];
    await uploadArtworkClips(
      {
        token,
        artworkId,
        siteUrl: panel.siteUrl,
        takes: gate.takes,
        onAccepted: (link) => {
          accepted.push(link);
          write((record) => acceptedRecord(record, title, link, panel.now()));
        },
      },
      panel.ports,
    );
    write((record) =>
      finishedRecord(record, start, title, gate.takes.map((c) => c.name), accepted, panel.now()),
    );
    panel.loadLibrary();
  } catch (reason) {
    write((record) => failedRecord(record, start, title, errorText(reason, UPLOAD_FALLBACK_TEXT), panel.now()));
  } finally {
    panel.setRunning(null);
    // Only the run's own gauge is cleared: a run that ends while building never had one.
    if (gauge) panel.setWork(null);
  }
}
