// The library column: the brand, the artworks with their search and status, and the account button.

import { useEffect, useState } from 'react';
import { ArtworkThumb } from '../art/ArtworkStill';
import { AccountAvatar, announce, BrandMark, HOLD_MS, Icon, RetoldButton, useReason } from '../components';
import { artworkStatusLine, CLIP_STATUS } from '../library/clips';
import { searchArtworks } from '../library/order';
import { useActivity, useLayers, useLibrary, useNewArtworkLocked, useNewArtworkReason, usePanel, usePlace, useSession, useUpdateState, useUploads } from '../stores/hooks';
import { isSending, isWaiting } from '../sync/queue';
import { isUpdateAvailable } from '../updates/controller';
import { accountFields } from '../web/auth';

/**
 * Gives a row its title as a tooltip only while the row cuts the title off: elsewhere the web
 * view's native tooltip would only repeat the row's own text in a box over the rows below it.
 */
function titleWhereCut(row: HTMLElement, title: string) {
  const name = row.querySelector('.lrow-text b');
  if (name && name.scrollWidth > name.clientWidth) row.title = title;
  else row.removeAttribute('title');
}

/** A status line with its count of clips to sync, as a screen reader is told it. */
export function spokenCount(text: string, count: string): string {
  // The stopped clip's line already says what the count is of.
  return text === CLIP_STATUS.new.label ? `${count} to sync` : `${text}, ${count} to sync`;
}

/** Whether a load not `loaded` yet has taken `HOLD_MS` so far. */
function useSlowLoad(loaded: boolean): boolean {
  const [slow, setSlow] = useState(false);
  useEffect(() => {
    setSlow(false);
    if (loaded) return;
    const timer = setTimeout(() => setSlow(true), HOLD_MS);
    return () => clearTimeout(timer);
  }, [loaded]);
  return slow && !loaded;
}

export function LibrarySidebar() {
  const panel = usePanel();
  const { artworkActions } = panel;
  const library = useLibrary();
  const layers = useLayers();
  const { place, selectedId } = usePlace();
  const activity = useActivity();
  const uploads = useUploads();
  const { session, profile, stillToken } = useSession();
  const newLocked = useNewArtworkLocked();
  const newReason = useReason(useNewArtworkReason());
  const updateAvailable = isUpdateAvailable(useUpdateState());
  const rows = searchArtworks(library.recent, layers.query);
  // A load that ends at once (at sign-in) adds no note that is gone before a reader reads it: the
  // note shows once the load has taken `HOLD_MS`.
  const opening = useSlowLoad(library.loaded);
  const account = accountFields(session, profile);
  return (
    <aside className="lib" aria-label="Artwork library">
      <div className="window-drag" aria-hidden="true" data-drag-region="" />
      <div className="brand" data-drag-region="">
        <BrandMark />
        <span className="lw">Tavrin</span>
      </div>
      <div className="lib-head">
        <h2>Artworks</h2>
        <button
          type="button"
          className="btn sm"
          disabled={newLocked}
          {...(newLocked ? newReason.props : {})}
          onClick={artworkActions.startNew}
        >
          <Icon name="plus" className="s" />
          New
        </button>
        {newLocked && newReason.note}
      </div>
      <label className="search">
        <Icon name="search" className="s" />
        <input
          type="search"
          placeholder="Search artworks"
          aria-label="Search artworks"
          value={layers.query}
          onChange={(event) => panel.layers.query(event.target.value)}
        />
      </label>
      <div className="lrows">
        {rows.map((artwork) => {
          const on = place === 'artwork' && artwork.id === selectedId;
          const line = artworkStatusLine(
            artwork.id,
            library.summaryOf(artwork.id),
            activity.rec,
            activity.work,
            activity.stopped,
            isSending(uploads, artwork.id),
            isWaiting(uploads, artwork.id),
          );
          return (
            <RetoldButton
              key={artwork.id}
              // Its title and its line, not a running clock or share, which change on their own.
              told={`${artwork.title}\n${line.clock || line.mark === 'pct' ? line.mark : line.text}\n${line.mark === 'count' ? line.pct : ''}`}
              className={on ? 'lrow on' : 'lrow'}
              aria-current={on ? 'page' : undefined}
              onMouseEnter={(event) => titleWhereCut(event.currentTarget, artwork.title)}
              onClick={() => artworkActions.open(artwork.id, artwork.title)}
            >
              <ArtworkThumb artwork={artwork} token={stillToken} size="md" />
              <span className="lrow-text">
                {/* A title's own direction: a right-to-left one keeps its start and loses its end. */}
                <b className="ell" dir="auto">
                  {artwork.title}
                </b>
                <span className={line.clock ? 'lrow-line clk' : 'lrow-line'}>
                  {/* The count mark's bare number says nothing to a screen reader: the line says what
                      it counts, as one text (the web view puts a space between two nodes' texts). */}
                  {line.mark === 'count' ? (
                    <>
                      <span aria-hidden="true">{line.text}</span>
                      <span className="vh">{spokenCount(line.text, line.pct)}</span>
                    </>
                  ) : (
                    line.text
                  )}
                </span>
              </span>
              {line.mark === 'live' && <span className="rd pulse" title="Recording" />}
              {line.mark === 'pause' && <span className="rd" title="Paused" />}
              {line.mark === 'pct' && line.pct !== '' && <span className="pct">{line.pct}</span>}
              {line.mark === 'count' && (
                <span className="n" aria-hidden="true">
                  {line.pct}
                </span>
              )}
            </RetoldButton>
          );
        })}
        {/* Present before its note, so that a screen reader announces the note when it appears. */}
        <div className="lrows-note" role="status">
          {library.loaded && layers.query.trim() !== '' && rows.length === 0 && (
            <p className="muted empty-note">No match.</p>
          )}
          {opening && <p className="muted empty-note">Opening…</p>}
        </div>
      </div>
      <div className="side-foot">
        <button
          type="button"
          className={place === 'settings' ? 'acct on' : 'acct'}
          onClick={() => {
            // The focus stays here while the settings show beside it: they are said.
            if (place !== 'settings') announce('Settings opened');
            artworkActions.openSettings();
          }}
        >
          <AccountAvatar initial={account.initial} src={account.avatar} />
          <span className="acct-text">
            <b className="ell">{account.name !== '' ? <bdi>{account.name}</bdi> : 'Account'}</b>
            <small className="muted">{updateAvailable ? 'Update available' : 'Settings and account'}</small>
          </span>
          <Icon name="sliders" className="s" />
        </button>
      </div>
    </aside>
  );
}
