// The "Updates" section: the running version, the check, the offered update with its notes, the
// install's progress and the reason an install has to wait.

import { useId } from 'react';
import { LiveRegion, useHeld, useReason } from '../components';
import { isLocked, type UpdatePhase, type UpdateState } from './controller';
import { UPDATE_WAIT, updatePercent, updateStatusLine } from './text';

export interface UpdatePanelProps {
  state: UpdateState;
  /** Why an install has to wait now, or null. */
  blocked: string | null;
  onCheck(): void;
  onInstall(): void;
}

/** Why Check for updates is dimmed while it checks. */
export const CHECK_WAIT = 'Wait for the check to finish.';

export function UpdatePanel({ state, blocked, onCheck, onInstall }: UpdatePanelProps) {
  const heading = useId();
  const locked = isLocked(state);
  const checking = state.phase === 'checking';
  const percent = updatePercent(state);
  const barValue = state.phase === 'downloading' ? (percent ?? undefined) : 100;
  const notes = state.update?.notes ?? '';
  const waiting = blocked !== null && blocked !== '';
  // The line shows the download's share; a screen reader is told each phase once it holds, as a
  // node of its own (a text changed in place the web view does not report), without the share,
  // which it reads from the bar: not every percent, nor a check that answered at once.
  const status = updateStatusLine(state);
  const said = useHeld(state.phase);
  const spoken = updateStatusLine({ ...state, phase: said.text as UpdatePhase, total: null });
  const installing = useReason(locked ? UPDATE_WAIT : checking ? CHECK_WAIT : null);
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
          <button type="button" className="btn sm" disabled={locked} aria-disabled={checking || undefined} onClick={checking ? undefined : onCheck} {...installing.props}>
            {checking ? 'Checking…' : 'Check for updates'}
          </button>
          {installing.note}
        </div>
        <div className="update-detail">
          <p className="update-status" aria-hidden="true">
            {status}
          </p>
          <LiveRegion>
            <p className="vh update-said" key={said.serial}>
              {spoken}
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
