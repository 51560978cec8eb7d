// The recording the panel follows: the `rec` record with its clock, and the progress gauge of the work
// that follows a recording. Both are also mirrored in refs, so the guards of the recording actions
// (src/recording/useRecordingActions.ts) read what the last action wrote, before the next render.

import { useCallback, useEffect, useRef, useState } from 'react';
import { subscribe, type CurrentRecording } from '../bridge';
import type { StatusRecording } from '../library/clips';
import { elapsedMs } from '../recording/clock';
import { applyProgress, type WorkGauge } from '../model/gauge';

const CLOCK_MS = 250;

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
  /** Whether a gauge exists, also between its creation and the next render. */
  const hasWork = useCallback(() => workMirror.current !== null, []);
  const current = useCallback(() => recNow.current, []);
  const gauge = useCallback(() => workMirror.current, []);

  const view: StatusRecording | null = rec
    ? { artworkId: rec.artworkId, paused: rec.pausedAt !== null, elapsed: elapsedMs(rec, now) }
    : null;

  return { rec, now, view, work, setRec, setWork, retitle, isRecording, hasWork, current, gauge };
}

export type Recording = ReturnType<typeof useRecording>;
