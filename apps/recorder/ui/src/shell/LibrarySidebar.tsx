// The library column: the brand, the artworks with their search and status, and the account button.

import { ArtworkThumb } from '../art/ArtworkStill';
import { AccountAvatar, BrandMark, Icon } from '../components';
import { artworkStatusLine, type ClipSummary, type StatusRecording, type StatusWork } from '../library/clips';
import { searchArtworks } from '../library/order';
import type { LibraryArtwork } from '../web/client';

export interface LibrarySidebarProps {
  recent: readonly LibraryArtwork[];
  summaryOf: (id: string) => ClipSummary;
  sending: (id: string) => boolean;
  selectedId: string | null;
  place: 'artwork' | 'settings';
  query: string;
  rec: StatusRecording | null;
  work: StatusWork | null;
  stopped: { artworkId: string } | null;
  stillToken: string | null;
  busy: boolean;
  loaded: boolean;
  accountName: string;
  accountInitial: string;
  accountAvatar: string | null;
  updateAvailable: boolean;
  onQuery: (text: string) => void;
  onOpen: (id: string, title: string) => void;
  onNew: () => void;
  onSettings: () => void;
}

export function LibrarySidebar(props: LibrarySidebarProps) {
  const rows = searchArtworks(props.recent, props.query);
  return (
    <aside className="lib" aria-label="Artwork library">
      <div className="window-drag" aria-hidden="true" data-drag-region="" />
      <div className="brand" data-drag-region="">
        <BrandMark />
        <span className="lw">Tavrin</span>
      </div>
      <div className="lib-head">
        <h2>Artworks</h2>
        <button type="button" className="btn sm" disabled={props.busy || props.rec !== null} onClick={props.onNew}>
          <Icon name="plus" className="s" />
          New
        </button>
      </div>
      <label className="search">
        <Icon name="search" className="s" />
        <input
          type="search"
          placeholder="Search artworks"
          aria-label="Search artworks"
          value={props.query}
          onChange={(event) => props.onQuery(event.target.value)}
        />
      </label>
      <div className="lrows">
        {rows.map((artwork) => {
          const on = props.place === 'artwork' && artwork.id === props.selectedId;
          const line = artworkStatusLine(
            artwork.id,
            props.summaryOf(artwork.id),
            props.rec,
            props.work,
            props.stopped,
            props.sending(artwork.id),
          );
          return (
            <button
              type="button"
              key={artwork.id}
              className={on ? 'lrow on' : 'lrow'}
              aria-current={on ? 'page' : undefined}
              title={artwork.title}
              onClick={() => props.onOpen(artwork.id, artwork.title)}
            >
              <ArtworkThumb artwork={artwork} token={props.stillToken} size="md" />
              <span className="lrow-text">
                <b className="ell">{artwork.title}</b>
                <span className={line.clock ? 'lrow-line clk' : 'lrow-line'}>{line.text}</span>
              </span>
              {line.mark === 'live' && <span className="rd pulse" title="Recording" />}
              {line.mark === 'pause' && <span className="rd" title="Paused" />}
              {line.mark === 'pct' && line.pct !== '' && <span className="pct">{line.pct}</span>}
              {line.mark === 'count' && <span className="n">{line.pct}</span>}
            </button>
          );
        })}
        {props.loaded && props.query.trim() !== '' && rows.length === 0 && <p className="muted empty-note">No match.</p>}
        {!props.loaded && <p className="muted empty-note">Opening…</p>}
      </div>
      <div className="side-foot">
        <button
          type="button"
          className={props.place === 'settings' ? 'acct on' : 'acct'}
          onClick={props.onSettings}
        >
          <AccountAvatar initial={props.accountInitial} src={props.accountAvatar} />
          <span className="acct-text">
            <b className="ell">{props.accountName !== '' ? props.accountName : 'Account'}</b>
            <small className="muted">{props.updateAvailable ? 'Update available' : 'Settings and account'}</small>
          </span>
          <Icon name="sliders" className="s" />
        </button>
      </div>
    </aside>
  );
}
