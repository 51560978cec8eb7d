// The selected artwork's page: its header and More menu, the preview of the window it records, the
// recording controls and its clips, read from the panel's stores.

import { useEffect, useRef } from 'react';
import { ArtworkStill, ArtworkThumb } from '../art/ArtworkStill';
import { RecordedScreen, WindowFrame } from '../art/LivePictures';
import { announce, Icon, LiveRegion, menuKeys, useAnnounced, usePopover, useRetold } from '../components';
import { clipCountText } from '../format';
import { useBusy, useLayers, useLibrary, usePanel, usePlace, useRec, useSession, useTrashRefusal } from '../stores/hooks';
import type { LibraryArtwork } from '../web/client';
import { ClipStrip } from './ClipStrip';
import { FadePresence } from './Fades';
import { LastGauge } from './ProgressGauge';
import { RecordingRail } from './RecordingRail';
import { RenameForm } from './RenameForm';
import { useArtworkState } from './useArtworkState';
import { useWindowThumb } from './useWindowThumb';

function MoreMenu({ artwork }: { artwork: LibraryArtwork }) {
  const { layers, artworkActions } = usePanel();
  const { moreOpen } = useLayers();
  const busy = useBusy();
  // Why the artwork may not go to the Trash now: the item is not available, and says so on hover.
  const trashRefusal = useTrashRefusal(artwork.id);
  const wrapper = useRef<HTMLDivElement>(null);
  usePopover(wrapper, moreOpen ? layers.toggleMore : null);
  return (
    <div className="pwrap" ref={wrapper} onKeyDown={(event) => menuKeys(event, moreOpen, layers.toggleMore)}>
      <button type="button" className="btn ghost sm" aria-label="More" aria-haspopup="menu" aria-expanded={moreOpen} onClick={layers.toggleMore}>
        <Icon name="more" />
      </button>
      {moreOpen && (
        <div className="pop" role="menu" aria-label="More">
          <button type="button" role="menuitem" className="mi" onClick={() => artworkActions.openWeb(artwork.id)}>
            <Icon name="ext" className="s" />
            Open on the web
          </button>
          <button type="button" role="menuitem" className="mi" onClick={layers.startRename}>
            <Icon name="edit" className="s" />
            Rename
          </button>
          <button type="button" role="menuitem" className="mi" onClick={() => artworkActions.reveal(null)}>
            <Icon name="folder" className="s" />
            Show recordings folder
          </button>
          <div className="sep" role="separator" />
          <button
            type="button"
            role="menuitem"
            className="mi dng"
            disabled={busy || trashRefusal !== null}
            title={trashRefusal ?? undefined}
            onClick={() => layers.askTrash(artwork.id)}
          >
            <Icon name="trash" className="s" />
            Move to Trash
          </button>
        </div>
      )}
    </div>
  );
}

/** The selected artwork's page: its header and More menu, the preview of its window, the rail and its clips. */
export function ArtworkPage({ artwork }: { artwork: LibraryArtwork }) {
  const { layers, windows, artworkActions } = usePanel();
  const { renaming } = useLayers();
  const { place } = usePlace();
  const { stillToken } = useSession();
  const { highlightPath, takes } = useLibrary();
  const running = useRec();
  const busy = useBusy();
  const state = useArtworkState(artwork);
  const { rec, work, view, label } = state;
  // The state chip's word changes in place, which the web view does not report.
  useAnnounced(view.saidWord, artwork.id);
  // Names that change while shown (another artwork opened, a window chosen) are told anew.
  const heading = useRetold<HTMLHeadingElement>(artwork.title);
  const pictureName = label.chosen ? `${label.app}, ${label.doc}` : label.app;
  const picture = useRetold<HTMLDivElement>(pictureName);

  // The window's picture is kept fresh while no recording runs (the recording shows its own).
  useWindowThumb(artwork.id, windows.windowOf(artwork.id), place === 'artwork' && running === null, windows.setThumbnail);

  // A clip just added is brought into view.
  useEffect(() => {
    if (highlightPath === null) return;
    document.querySelector('[data-fresh="true"]')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  }, [highlightPath, takes]);

  const still = <ArtworkStill path={artwork.imagePath} token={stillToken} seed={artwork.id} />;
  const fallback = label.chosen ? <WindowFrame key={artwork.id} app={label.app} doc={label.doc} shot={label.shot} /> : still;

  return (
    <section className="art-page">
      <header className="tkhead" data-drag-region="">
        <ArtworkThumb artwork={artwork} token={stillToken} size="xs" />
        <div className="tkt" data-drag-region="">
          {renaming ? (
            <RenameForm
              title={artwork.title}
              busy={busy}
              // The focus goes back to More, whose name is unchanged: the new title is said.
              onRename={(title) =>
                artworkActions.rename(artwork.id, artwork.slug, title).then((done) => {
                  if (done) announce(`Renamed to ${title}`);
                  return done;
                })
              }
              onCancel={layers.endRename}
            />
          ) : (
            <>
              <h1 className="ttl ell" ref={heading}>
                {artwork.title}
              </h1>
              <p className="sub">{`Unpublished · ${clipCountText(view.clipTotal)}`}</p>
            </>
          )}
        </div>
        <span className="sp" />
        <span className={`state ${view.stateClass}`}>{view.stateWord}</span>
        <MoreMenu artwork={artwork} />
      </header>
      <LiveRegion assertive>{state.problem && <p className="rail-alert" key={state.problem}>{state.problem}</p>}</LiveRegion>
      <div className="dkrow">
        <div className={`dkview ${view.stateClass}`} role="group" aria-label={pictureName} ref={picture}>
          <div className={label.chosen ? 'shot window' : 'shot'}>
            <FadePresence show={view.liveLayer} className="shot-layer fade">
              <RecordedScreen active={rec !== null && !rec.paused} initial={rec?.shot ?? label.shot} fallback={fallback} />
            </FadePresence>
            <FadePresence show={!view.liveLayer} className="shot-layer fade">
              {fallback}
            </FadePresence>
          </div>
          <FadePresence show={view.state === 'rec' && !rec?.paused} className="float-tag fade rise">
            <span className="tag">
              <span className="rd pulse" />
              REC
            </span>
          </FadePresence>
          <FadePresence show={work !== null} className="float-gauge fade rise">
            <LastGauge work={work} />
          </FadePresence>
          <FadePresence show={state.sending && work === null} className="float-bar fade">
            <div className="pbar" aria-hidden="true">
              <i />
            </div>
          </FadePresence>
        </div>
        <RecordingRail artwork={artwork} state={state} />
      </div>
      <ClipStrip artwork={artwork} state={state} />
    </section>
  );
}
