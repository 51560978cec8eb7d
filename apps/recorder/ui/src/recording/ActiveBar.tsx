// The bar at the bottom of the shell for the artwork that records, saves or awaits a decision on its
// stopped clip while another page is shown.

import { ArtworkThumb } from '../art/ArtworkStill';
import { Icon } from '../components';
import { clockText, durationText, phaseWord } from '../format';
import { activityKind, type Activity } from '../model/activity';
import type { LibraryArtwork } from '../web/client';

/** The bar's buttons ask the same of the panel as the rail's. */
export interface ActiveBarProps extends Activity {
  artwork: LibraryArtwork;
  /** The app of the artwork's window. */
  app: string;
  stillToken: string | null;
  busy: boolean;
  onPause: () => void;
  onStop: () => void;
  onDiscardAsk: () => void;
  onKeep: () => void;
  onSyncStopped: () => void;
  onOpen: () => void;
}

export function ActiveBar(props: ActiveBarProps) {
  const { artwork, rec, work, stopped, busy } = props;
  const kind = activityKind(props);
  let line: string;
  let centre;
  if (kind === 'recording' && rec) {
    line = `${rec.paused ? 'Paused' : 'Recording'} clip ${rec.take} · ${props.app}`;
    centre = (
      <>
        <span className="clock num" role="timer">
          {clockText(rec.elapsed)}
        </span>
        <button type="button" className="btn" onClick={props.onPause}>
          <Icon name={rec.paused ? 'play' : 'pause'} className="s" />
          {rec.paused ? 'Resume' : 'Pause'}
        </button>
        <button type="button" className="btn pri" disabled={busy} onClick={props.onStop}>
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
    centre = (
      <>
        <button type="button" className="btn dng" disabled={busy} onClick={props.onDiscardAsk}>
          <Icon name="trash" className="s" />
          Delete
        </button>
        <button type="button" className="btn" disabled={busy} onClick={props.onKeep}>
          <Icon name="check" className="s" />
          Keep here
        </button>
        <button type="button" className="btn pri" disabled={busy} onClick={props.onSyncStopped}>
          <Icon name="cloudUp" className="s" />
          Sync
        </button>
      </>
    );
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
      <div className="b-c">{centre}</div>
      <div className="b-r">
        <button type="button" className="btn ghost" onClick={props.onOpen}>
          {`Go to ${artwork.title}`}
          <Icon name="next" className="s" />
        </button>
      </div>
    </footer>
  );
}
