// The progress gauge: one record at a time, created by a stop (saving) or an upload run (reading),
// moved on by the executable's `recorder-progress` events and cleared when its owner ends.

import type { RecorderPhase, RecorderProgress } from '../bridge';

export interface WorkGauge {
  artworkId: string;
  /** Length of the recording the gauge concerns. */
  seconds: number;
  phase: RecorderPhase | string;
  done: number;
  total: number;
  bytes: number;
  outputSeconds: number;
  /** When the current phase began (ms). */
  startedAt: number;
}

export function newGauge(artworkId: string, seconds: number, phase: RecorderPhase, now: number): WorkGauge {
  return { artworkId, seconds, phase, done: 0, total: 0, bytes: 0, outputSeconds: 0, startedAt: now };
}

/**
 * The gauge after a progress event. Without a gauge the event is dropped (events are not filtered by
 * artwork); a new phase restarts the phase's clock.
 */
export function applyProgress(work: WorkGauge | null, event: RecorderProgress, now: number): WorkGauge | null {
  if (!work) return null;
  const number = (value: unknown, fallback: number) =>
    typeof value === 'number' && Number.isFinite(value) ? value : fallback;
  return {
    ...work,
    phase: event.phase,
    done: number(event.done, work.done),
    total: number(event.total, work.total),
    bytes: number(event.bytes, work.bytes),
    outputSeconds: number(event.outputSeconds, work.outputSeconds),
    startedAt: event.phase === work.phase ? work.startedAt : now,
  };
}
