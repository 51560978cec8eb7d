// The head of the selected artwork's page: its picture, its title (or the rename form), how many clips
// it has, its problem line, and the More menu of artwork management. The clip strip, preview stage and
// recording controls of the page sit below it.

import { ArtworkThumb } from '../art/ArtworkStill';
import { Icon, menuKeys } from '../components';
import { clipCountText } from '../format';
import type { ClipSummary } from '../library/clips';
import type { LibraryArtwork } from '../web/client';
import { RenameForm } from './ArtworkDialogs';

export interface ArtworkOverviewProps {
  artwork: LibraryArtwork;
  summary: ClipSummary;
  problem: string | null;
  stillToken: string | null;
  busy: boolean;
  moreOpen: boolean;
  renaming: boolean;
  onMore: () => void;
  onRenameStart: () => void;
  onRename: (title: string) => Promise<boolean>;
  onRenameEnd: () => void;
  onTrashAsk: () => void;
  onOpenWeb: () => void;
  onReveal: () => void;
}

export function ArtworkOverview(props: ArtworkOverviewProps) {
  const { artwork, summary } = props;
  return (
    <section className="art-page">
      <header className="tkhead">
        <ArtworkThumb artwork={artwork} token={props.stillToken} size="xs" />
        <div className="tkt">
          {props.renaming ? (
            <RenameForm title={artwork.title} busy={props.busy} onRename={props.onRename} onCancel={props.onRenameEnd} />
          ) : (
            <h1 className="ttl ell">{artwork.title}</h1>
          )}
          <p className="sub">{clipCountText(summary.items.length)}</p>
        </div>
        <div
          className="pwrap"
          onClick={(event) => event.stopPropagation()}
          onKeyDown={(event) => menuKeys(event, props.moreOpen, props.onMore)}
        >
          <button
            type="button"
            className="btn ghost sm"
            aria-label="More"
            aria-haspopup="menu"
            aria-expanded={props.moreOpen}
            onClick={props.onMore}
          >
            <Icon name="more" />
          </button>
          {props.moreOpen && (
            <div className="pop" role="menu">
              <button type="button" role="menuitem" className="mi" onClick={props.onRenameStart}>
                <Icon name="edit" className="s" />
                Rename
              </button>
              <button type="button" role="menuitem" className="mi" onClick={props.onOpenWeb}>
                <Icon name="ext" className="s" />
                Open on the web
              </button>
              <button type="button" role="menuitem" className="mi" onClick={props.onReveal}>
                <Icon name="folder" className="s" />
                Show recordings folder
              </button>
              <button type="button" role="menuitem" className="mi dng" onClick={props.onTrashAsk}>
                <Icon name="trash" className="s" />
                Move to Trash
              </button>
            </div>
          )}
        </div>
      </header>
      {props.problem && <p className="rail-alert">{props.problem}</p>}
    </section>
  );
}
