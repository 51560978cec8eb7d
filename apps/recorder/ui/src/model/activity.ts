// What records or works now, as every view of the panel shows it: the recording with its elapsed time,
// the gauge and the stopped clip that waits for a decision, and which artwork they are about.

import type { CurrentRecording } from '../bridge';
import { elapsedMs } from './clock';
import type { WorkGauge } from './gauge';
import type { Mode } from './modes';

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

/** Which artwork the activity is about: the recording's, else the gauge's, else the stopped clip's. */
export function activeArtworkId({ rec, work, stopped }: Activity): string | null {
  return rec?.artworkId ?? work?.artworkId ?? stopped?.artworkId ?? null;
}

/** The parts of the activity that belong to one artwork. */
export function activityOf({ rec, work, stopped }: Activity, artworkId: string): Activity {
  const mine = <T extends { artworkId: string }>(value: T | null) => (value && value.artworkId === artworkId ? value : null);
  return { rec: mine(rec), work: mine(work), stopped: mine(stopped) };
}
