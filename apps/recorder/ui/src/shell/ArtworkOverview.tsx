// The head of the selected artwork's page: its picture, its title (or the rename form), how many clips
// it has, its problem line, and the More menu of artwork management. The clip strip, preview stage and
// recording controls of the page sit below it.

import { ArtworkThumb } from '../art/ArtworkStill';
import { Icon, menuKeys } from '../components';
import { clipCountText } from '../format';
import type { LibraryArtwork } from '../web/client';
import { RenameForm } from './ArtworkDialogs';
import { useShell } from './ShellContext';

export function ArtworkOverview({ artwork }: { artwork: LibraryArtwork }) {
  const { library, status, layers, actions } = useShell();
  const summary = library.summaryOf(artwork.id);
  const problem = library.problem(artwork);
  return (
    <section className="art-page">
      <header className="tkhead">
        <ArtworkThumb artwork={artwork} token={status.stillToken} size="xs" />
        <div className="tkt">
          {layers.renaming ? (
            <RenameForm
              title={artwork.title}
              busy={status.busy}
              onRename={(title) => actions.rename(artwork.id, artwork.slug, title)}
              onCancel={actions.renameEnd}
            />
          ) : (
            <h1 className="ttl ell">{artwork.title}</h1>
          )}
          <p className="sub">{clipCountText(summary.items.length)}</p>
        </div>
        <div
          className="pwrap"
          onClick={(event) => event.stopPropagation()}
          onKeyDown={(event) => menuKeys(event, layers.moreOpen, actions.more)}
        >
          <button
            type="button"
            className="btn ghost sm"
            aria-label="More"
            aria-haspopup="menu"
            aria-expanded={layers.moreOpen}
            onClick={actions.more}
          >
            <Icon name="more" />
          </button>
          {layers.moreOpen && (
            <div className="pop" role="menu">
              <button type="button" role="menuitem" className="mi" onClick={actions.renameStart}>
                <Icon name="edit" className="s" />
                Rename
              </button>
              <button type="button" role="menuitem" className="mi" onClick={() => actions.openWeb(artwork.id)}>
                <Icon name="ext" className="s" />
                Open on the web
              </button>
              <button type="button" role="menuitem" className="mi" onClick={() => actions.reveal(null)}>
                <Icon name="folder" className="s" />
                Show recordings folder
              </button>
              <button type="button" role="menuitem" className="mi dng" onClick={() => actions.trashAsk(artwork.id)}>
                <Icon name="trash" className="s" />
                Move to Trash
              </button>
            </div>
          )}
        </div>
      </header>
      {problem && <p className="rail-alert">{problem}</p>}
    </section>
  );
}
