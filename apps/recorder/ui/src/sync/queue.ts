// The queue as the panel reads it: which artwork is being sent, what the status menu lists, which
// record runs next, and the problem line an artwork's last upload leaves.

import { artworkProblem, uploadGate, type ClipSummary } from '../library/clips';
import type { TrayRunning, TrayUpload } from '../recording/tray';
import type { LibraryArtwork } from '../web/client';
import type { RunningUpload, UploadRecords } from './records';

export interface QueueState {
  records: UploadRecords;
  running: RunningUpload | null;
}

/** The artwork is being sent, or waits in the queue. */
export function isSending({ records, running }: QueueState, artworkId: string): boolean {
  return running?.artworkId === artworkId || records[artworkId]?.status === 'queued';
}

/**
 * The artwork waits in the queue while nothing of it is sent: another artwork's sync runs, or a take
 * is under way (a sync never runs beside one).
 */
export function isWaiting({ records, running }: QueueState, artworkId: string): boolean {
  return records[artworkId]?.status === 'queued' && running?.artworkId !== artworkId;
}

/** The line under an artwork's title when its clips or its last upload went wrong, or null. */
export function problemOf(records: UploadRecords, summaryOf: (id: string) => ClipSummary, artworkId: string): string | null {
  return artworkProblem(records[artworkId], summaryOf(artworkId));
}

/**
 * Why the artwork's clips may not sync now, or null: with a problem line, the upload gate's reason
 * where the gate blocks (it names the clips to remove, as an early or unfinished clip asks), else the
 * problem line itself (a failed run's message).
 */
export function syncProblem(records: UploadRecords, summaryOf: (id: string) => ClipSummary, artworkId: string): string | null {
  const problem = problemOf(records, summaryOf, artworkId);
  if (problem === null) return null;
  const gate = uploadGate(summaryOf(artworkId));
  return gate.kind === 'blocked' ? gate.reason : problem;
}

/**
 * The records of the artworks in `artworks`, in the queue's order, as the status menu lists them. A
 * failed one may be tried again only when its upload gate lets a run send: a retry that the gate
 * blocks would send nothing and change nothing.
 */
export function trayUploads(
  records: UploadRecords,
  artworks: readonly Pick<LibraryArtwork, 'id'>[],
  summaryOf: (id: string) => ClipSummary,
): TrayUpload[] {
  const own = new Set(artworks.map((a) => a.id));
  return Object.entries(records)
    .filter(([id]) => own.has(id))
    .map(([artworkId, record]) => ({
      artworkId,
      title: record.title,
      status: record.status,
      retry: record.status === 'failed' && uploadGate(summaryOf(artworkId)).kind !== 'blocked',
    }));
}

export function trayRunning(running: RunningUpload | null): TrayRunning | null {
  return running ? { artworkId: running.artworkId, phase: running.phase } : null;
}

/** The first queued record of the signed-in user's artworks, or null. */
export function nextQueued(records: UploadRecords, own: ReadonlySet<string>): string | null {
  return Object.keys(records).find((id) => records[id]!.status === 'queued' && own.has(id)) ?? null;
}
