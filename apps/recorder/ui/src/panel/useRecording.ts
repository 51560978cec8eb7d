// The recording the panel follows: the `rec` record with its clock, and the progress gauge of the work
// that follows a recording. The recording actions (record, pause, stop, discard, keep, sync) belong
// here, beside the state they write.

import { useCallback, useEffect, useRef, useState } from 'react';
import { subscribe, type CurrentRecording } from '../bridge';
import type { StatusRecording } from '../library/clips';
import { applyProgress, type WorkGauge } from './gauge';

const CLOCK_MS = 250;

/** Elapsed recording time in milliseconds: paused time left out, a running pause counted up to `now`. */
export function elapsedOf(rec: CurrentRecording, now: number): number {
  const pausedNow = rec.pausedAt !== null ? Math.max(0, now - rec.pausedAt) : 0;
  return Math.max(0, now - rec.startedAt - rec.pausedMs - pausedNow);
}

export function useRecording() {
  const [rec, setRecState] = useState<CurrentRecording | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const [work, setWorkState] = useState<WorkGauge | null>(null);
  const recNow = useRef<CurrentRecording | null>(null);
  // The gauge's mirror: progress events that arrive before the next render still find the gauge.
  const workMirror = useRef<WorkGauge | null>(null);

  const setRec = useCallback((next: CurrentRecording | null) => {
    recNow.current = next;
    setRecState(next);
  }, []);

  const setWork = useCallback((next: WorkGauge | null) => {
    workMirror.current = next;
    setWorkState(next);
  }, []);

  useEffect(
    () =>
      subscribe('recorder-progress', (event) => {
        const next = applyProgress(workMirror.current, event, Date.now());
        if (next) setWork(next);
      }),
    [setWork],
  );

  const ticking = rec !== null && rec.pausedAt === null;
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), CLOCK_MS);
    return () => clearInterval(timer);
  }, [ticking]);

  /** A renamed artwork keeps its new title in the running recording too. */
  const retitle = useCallback(
    (artworkId: string, title: string) => {
      const current = recNow.current;
      if (current && current.artworkId === artworkId) setRec({ ...current, title });
    },
    [setRec],
  );
  const isRecording = useCallback(() => recNow.current !== null, []);

  const view: StatusRecording | null = rec
    ? { artworkId: rec.artworkId, paused: rec.pausedAt !== null, elapsed: elapsedOf(rec, now) }
    : null;

  return { rec, view, work, setRec, retitle, isRecording };
}

export type Recording = ReturnType<typeof useRecording>;
