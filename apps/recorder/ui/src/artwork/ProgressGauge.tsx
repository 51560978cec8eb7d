// The progress of saving, reading, building a time-lapse or uploading, with its time-left estimate.

import { useEffect, useState } from 'react';
import { progressLabels } from '../format';
import type { WorkGauge } from '../model/gauge';

const TICK_MS = 250;

export function ProgressGauge({ work }: { work: WorkGauge }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [work.phase, work.startedAt]);

  const p = progressLabels({
    phase: work.phase,
    done: work.done,
    total: work.total,
    bytes: work.bytes,
    outputSeconds: work.outputSeconds,
    recordedSeconds: work.seconds,
    startedAt: work.startedAt,
    now,
  });
  return (
    // Not read out as it moves: the phase is said by the artwork's state word, the share and the
    // time left are there to be read, not a message at every step.
    <div className="gauge" role="status" aria-live="off" aria-label={p.label}>
      <div className="gline">
        <span>{p.main}</span>
        <b className="num">{`${p.pct}%`}</b>
      </div>
      <div className="track" aria-hidden="true">
        {/* A new phase fills its bar from its own start: the bar never shows the last phase's share under this one's figures. */}
        <i key={work.phase} style={{ width: `${p.pct}%` }} />
      </div>
      <div className="gleft">{p.left}</div>
      {p.note !== '' && <div className="gnote">{p.note}</div>}
    </div>
  );
}

/** Keeps showing the last work it was given while its fade-out runs. */
export function LastGauge({ work }: { work: WorkGauge | null }) {
  const [last, setLast] = useState(work);
  if (work && work !== last) setLast(work);
  const shown = work ?? last;
  return shown ? <ProgressGauge work={shown} /> : null;
}
