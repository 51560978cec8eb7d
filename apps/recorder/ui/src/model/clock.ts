// The recording clock. The page keeps it: the executable only stores the values it is given. Paused
// time is left out; a running pause counts only up to its start.

import type { CurrentRecording } from '../bridge';

export type ClockFields = Pick<CurrentRecording, 'startedAt' | 'pausedMs' | 'pausedAt'>;

/** Elapsed milliseconds at time t. */
export function elapsedMs(rec: ClockFields, t: number): number {
  return Math.max(0, (rec.pausedAt ?? t) - rec.startedAt - rec.pausedMs);
}

/** The record after a press of pause at `now`: pausing marks the pause, resuming adds it up. */
export function togglePaused<R extends ClockFields>(rec: R, now: number): R {
  if (rec.pausedAt === null) return { ...rec, pausedAt: now };
  return { ...rec, pausedMs: rec.pausedMs + (now - rec.pausedAt), pausedAt: null };
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** The status item's clock: mm:ss, or h:mm:ss from one hour on (hours unpadded). */
export function trayClockText(ms: number): string {
  const s = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${pad(m)}:${pad(s % 60)}` : `${pad(m)}:${pad(s % 60)}`;
}
