// What records or works now, as every view of the panel shows it: the recording with its elapsed time,
// the gauge and the stopped clip that waits for a decision, and which artwork they are about.

import type { CurrentRecording } from '../bridge';
import { elapsedMs } from './clock';
import type { WorkGauge } from './gauge';
import type { Mode } from './modes';

/**
 * The work of a take, part by part: a start or a stop under way, a take recording, a gauge (a stop's
 * save or an upload run's), and a stopped clip waiting for its decision.
 */
export interface TakeWork {
  start: boolean;
  stop: boolean;
  take: boolean;
  gauge: boolean;
  stopped: boolean;
}

/**
 * The one rule of "work is under way": any part of a take's work. While it holds no recording starts
 * and the upload queue starts no run, so a run never owns the gauge while a take records, and nothing
 * of a stopped clip leaves before the user decides on it.
 */
export function underWay(work: TakeWork): boolean {
  return work.start || work.stop || work.take || work.gauge || work.stopped;
}

/** The recording as the views see it. */
export interface RecView {
  artworkId: string;
  title: string;
  source: string;
  shot: string | null;
  take: number;
  paused: boolean;
  /** Milliseconds. */
  elapsed: number;
}

export interface StoppedView {
  artworkId: string;
  title: string;
  take: number;
  seconds: number;
  path: string;
}

export interface Activity {
  rec: RecView | null;
  work: WorkGauge | null;
  stopped: StoppedView | null;
}

export function recView(rec: CurrentRecording | null, now: number): RecView | null {
  if (!rec) return null;
  const { artworkId, title, source, shot, take } = rec;
  return { artworkId, title, source, shot, take, paused: rec.pausedAt !== null, elapsed: elapsedMs(rec, now) };
}

/** The stopped clip of a mode, or null. */
export function stoppedOf(mode: Mode): StoppedView | null {
  return mode.name === 'stopped' ? mode : null;
}

/** The activity of the panel, or of one artwork's page, as every view names it. */
export type ActivityKind = 'recording' | 'saving' | 'syncing' | 'stopped' | 'idle';

/**
 * The one ranking of the activity: a take that records, then the gauge (a stop's save, else an upload
 * run's work), then a stopped clip. The artwork page, the active bar, the recording rail and the
 * status item read it.
 */
export function activityKind({ rec, work, stopped }: { rec: object | null; work: { phase: string } | null; stopped: object | null }): ActivityKind {
  if (rec) return 'recording';
  if (work) return work.phase === 'save' ? 'saving' : 'syncing';
  if (stopped) return 'stopped';
  return 'idle';
}

/** The activity as the stores hold it: the take with the clock's time, the gauge and the mode. */
export function activityNow(rec: CurrentRecording | null, now: number, work: WorkGauge | null, mode: Mode): Activity {
  return { rec: recView(rec, now), work, stopped: stoppedOf(mode) };
}

/** Which artwork the activity is about, in the ranking of `activityKind`. */
export function activeArtworkId({ rec, work, stopped }: Activity): string | null {
  return rec?.artworkId ?? work?.artworkId ?? stopped?.artworkId ?? null;
}

/** The parts of the activity that belong to one artwork. */
export function activityOf({ rec, work, stopped }: Activity, artworkId: string): Activity {
  const mine = <T extends { artworkId: string }>(value: T | null) => (value && value.artworkId === artworkId ? value : null);
  return { rec: mine(rec), work: mine(work), stopped: mine(stopped) };
}
