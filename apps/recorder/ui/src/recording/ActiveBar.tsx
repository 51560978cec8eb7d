// The bar at the bottom of the shell for the artwork that records, saves or awaits a decision on its
// stopped clip while another page is shown.

import type { ReactNode } from 'react';
import { ArtworkThumb } from '../art/ArtworkStill';
import { CHOICE, focusChoiceWhenShown, Icon, restOfPress, Tooltip, useAnnounced, useSettledPress } from '../components';
import { clockText, durationText, phaseWord } from '../format';
import { activityKind, type Activity, type ActivityKind } from '../model/activity';
import type { DecisionOffers } from '../sync/offer';
import type { LibraryArtwork } from '../web/client';

/** The bar's buttons ask the same of the panel as the rail's. */
export interface ActiveBarProps extends Activity {
  artwork: LibraryArtwork;
  /** The app of the artwork's window. */
  app: string;
  stillToken: string | null;
  busy: boolean;
  /** The stopped clip's decision as the rail offers it too. */
  decision: DecisionOffers;
  onPause: () => void;
  /** Stops the take; settles once the stop has ended. */
  onStop: () => Promise<unknown>;
  onDiscardAsk: () => void;
  onKeep: () => void;
  onSyncStopped: () => void;
  onOpen: () => void;
}

/** The stopped clip's decision: a press that began before it showed is not taken. */
function StoppedButtons({ decision: { sync, held, heldNote, remove }, onDiscardAsk, onKeep, onSyncStopped }: ActiveBarProps) {
  const settle = useSettledPress();
  // A dimmed choice says why, on hover and as its description; an empty note is not drawn.
  return (
    <>
      <Tooltip text={remove.disabled ? remove.note : ''}>
        <button type="button" className="btn dng" disabled={remove.disabled} onClick={onDiscardAsk} {...settle} {...CHOICE}>
          <Icon name="trash" className="s" />
          Delete
        </button>
      </Tooltip>
      <Tooltip text={(held && heldNote) || ''}>
        <button type="button" className="btn" disabled={held} onClick={onKeep} {...settle} {...CHOICE}>
          <Icon name="check" className="s" />
          Keep here
        </button>
      </Tooltip>
      <Tooltip text={sync.note} align="end" describes={sync.note !== 'Sync'}>
        <button type="button" className="btn pri" disabled={sync.disabled} onClick={onSyncStopped} {...settle} {...CHOICE}>
          <Icon name="cloudUp" className="s" />
          Sync
        </button>
      </Tooltip>
    </>
  );
}

/** The word for the take's state the bar shows, as the artwork page's state chip has it. */
function stateWordOf(kind: ActivityKind, { rec, work }: Activity): string {
  if (kind === 'recording' && rec) return rec.paused ? 'Paused' : 'Recording';
  if (kind === 'saving' && work) return phaseWord(work.phase);
  // A sync's steps are one state to a reader, as on the artwork page.
  if (kind === 'syncing' && work) return 'Syncing';
  return kind === 'stopped' ? 'Stopped' : '';
}

export function ActiveBar(props: ActiveBarProps) {
  const { artwork, rec, work, stopped, busy } = props;
  const kind = activityKind(props);
  // The take's state word changes in place, which the web view does not report, and neither does it
  // report Pause's new name: the word is said, as the artwork page's state says it (same scope).
  useAnnounced(stateWordOf(kind, props), artwork.id);
  let line: ReactNode;
  let centre;
  if (kind === 'recording' && rec) {
    line = (
      <>
        {`${rec.paused ? 'Paused' : 'Recording'} clip ${rec.take} · `}
        <bdi>{props.app}</bdi>
      </>
    );
    centre = (
      <>
        <span className="clock num" role="timer">
          {clockText(rec.elapsed)}
        </span>
        <button
          type="button"
          className="btn"
          onClick={(event) => {
            // Pause turns into Resume in place: a double click on it, or a key held, is one press.
            if (!restOfPress(event)) props.onPause();
          }}
        >
          <Icon name={rec.paused ? 'play' : 'pause'} className="s" />
          {rec.paused ? 'Resume' : 'Pause'}
        </button>
        <button
          type="button"
          className="btn pri"
          disabled={busy}
          onClick={() => focusChoiceWhenShown(props.onStop())}
        >
          <Icon name="stop" className="s" />
          Stop
        </button>
      </>
    );
  } else if ((kind === 'saving' || kind === 'syncing') && work) {
    line = phaseWord(work.phase);
    centre = (
      <>
        <span className="clock num">{durationText(work.seconds)}</span>
        {work.total > 0 && <span className="pct num">{`${Math.min(100, Math.round((work.done / work.total) * 100))}%`}</span>}
      </>
    );
  } else if (kind === 'stopped' && stopped) {
    line = `Clip ${stopped.take} · ${durationText(stopped.seconds)}`;
    centre = <StoppedButtons {...props} />;
  } else {
    return null;
  }
  return (
    <footer className={rec ? 'bar rec' : 'bar'}>
      <div className="b-l">
        {rec && <span className={rec.paused ? 'rd' : 'rd pulse'} />}
        <ArtworkThumb artwork={artwork} token={props.stillToken} size="sm" />
        <span className="bt">
          <b className="ell">{artwork.title}</b>
          <small className="ell">{line}</small>
        </span>
      </div>
      {/* Each form's own buttons: Stop's element never becomes a button of the decision. */}
      <div className="b-c" key={kind}>
        {centre}
      </div>
      <div className="b-r">
        <button type="button" className="btn ghost" onClick={props.onOpen}>
          <span>
            Go to <bdi>{artwork.title}</bdi>
          </span>
          <Icon name="next" className="s" />
        </button>
      </div>
    </footer>
  );
}
