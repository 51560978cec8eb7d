// The "Updates" section: the running version, the check, the offered update with its notes, the
// install's progress and the reason an install has to wait.

import { useId } from 'react';
import { LiveRegion } from '../components';
import { isLocked, type UpdateState } from './controller';
import { DOWNLOADING, updatePercent, updateStatusLine } from './text';

export interface UpdatePanelProps {
  state: UpdateState;
  /** Why an install has to wait now, or null. */
  blocked: string | null;
  onCheck(): void;
  onInstall(): void;
}

export function UpdatePanel({ state, blocked, onCheck, onInstall }: UpdatePanelProps) {
  const heading = useId();
  const locked = isLocked(state);
  const checking = state.phase === 'checking';
  const percent = updatePercent(state);
  const barValue = state.phase === 'downloading' ? (percent ?? undefined) : 100;
  const notes = state.update?.notes ?? '';
  const waiting = blocked !== null && blocked !== '';
  // A new phase is a new node in the region, which the web view reports (a text changed in place it
  // does not); the download's share changes in place, hidden from a screen reader, which reads it
  // from the bar: the region says the phase once, not every percent.
  const status = updateStatusLine(state);
  const line =
    state.phase === 'downloading' ? (
      <>
        {DOWNLOADING}
        <span aria-hidden="true">{status.slice(DOWNLOADING.length)}</span>
      </>
    ) : (
      status
    );
  return (
    <section className="updates" aria-labelledby={heading}>
      <h2 className="cap" id={heading}>
        Updates
      </h2>
      <div className="panel">
        <div className="sr">
          <span className="ell">
            Tavrin Velmo{state.currentVersion !== '' ? ` · ${state.currentVersion}` : ''}
          </span>
          {/* While it checks it keeps the focus (dimmed, not disabled): the focus has nowhere to go
              meanwhile, and a second press is ignored by the controller. */}
          <button type="button" className="btn sm" disabled={locked} aria-disabled={checking || undefined} onClick={checking ? undefined : onCheck}>
            {checking ? 'Checking…' : 'Check for updates'}
          </button>
        </div>
        <div className="update-detail">
          <LiveRegion>
            <p className="update-status" key={state.phase}>
              {line}
            </p>
          </LiveRegion>
          {locked && <progress aria-label="Update download" max={100} value={barValue} />}
          {notes !== '' && <p className="note release-notes">{notes}</p>}
          {/* While the install runs it keeps the focus (dimmed, not disabled), as Check does while it
              checks: the keyboard stays on the install and its status until it ends or fails. */}
          {(state.phase === 'available' || locked) && (
            <button
              type="button"
              className="btn sm"
              disabled={!locked && waiting}
              aria-disabled={locked || undefined}
              onClick={locked ? undefined : onInstall}
            >
              {locked ? 'Updating…' : 'Update and restart'}
            </button>
          )}
        </div>
      </div>
      {waiting && state.phase === 'available' && <p className="note">{blocked}</p>}
      <LiveRegion assertive>{state.error !== '' && <p className="note" key={state.error}>{state.error}</p>}</LiveRegion>
      <p className="note">Tavrin checks at launch. Updates install and restart the app when you choose.</p>
    </section>
  );
}
