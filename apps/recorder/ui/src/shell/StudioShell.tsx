// The signed-in window: the library on the left, the selected artwork or the settings on the right,
// and over both the dialogs and the toast. It keeps no state: the main panel hands it values and gets
// every action back as a callback.

import { useEffect, type ReactNode } from 'react';
import type { ClipSummary, StatusRecording, StatusWork } from '../library/clips';
import type { LibraryArtwork } from '../web/client';
import { NewArtworkDialog, TrashDialog } from './ArtworkDialogs';
import { ArtworkOverview } from './ArtworkOverview';
import { LibrarySidebar } from './LibrarySidebar';

export interface StudioShellProps {
  place: 'artwork' | 'settings';
  artworks: readonly LibraryArtwork[];
  recent: readonly LibraryArtwork[];
  summaryOf: (id: string) => ClipSummary;
  sending: (id: string) => boolean;
  problem: (artwork: LibraryArtwork) => string | null;
  selectedId: string | null;
  query: string;
  account: { name: string; email: string; initial: string; avatar: string | null };
  rec: StatusRecording | null;
  work: StatusWork | null;
  stopped: { artworkId: string } | null;
  stillToken: string | null;
  busy: boolean;
  error: string;
  toast: string;
  moreOpen: boolean;
  renaming: boolean;
  trashId: string | null;
  creating: boolean;
  newTitle: string;
  loaded: boolean;
  updateAvailable: boolean;
  /** The settings page, placed by the shell while place is `settings`. */
  settings: ReactNode;
  onQuery: (text: string) => void;
  onOpenArtwork: (id: string, title: string) => void;
  onOpenSettings: () => void;
  onStartNew: () => void;
  onNewTitle: (text: string) => void;
  onCreate: () => void;
  onCloseNew: () => void;
  onMore: () => void;
  onRenameStart: () => void;
  onRename: (id: string, slug: string, title: string) => Promise<boolean>;
  onRenameEnd: () => void;
  onTrashAsk: (id: string) => void;
  onTrash: () => void;
  onCloseTrash: () => void;
  onOpenWeb: (id: string) => void;
  onReveal: (path: string | null) => void;
}

export function StudioShell(props: StudioShellProps) {
  const { moreOpen, onMore } = props;

  // While the More menu is open a click anywhere else shuts it; the menu's wrapper keeps its own
  // clicks from reaching the window.
  useEffect(() => {
    if (!moreOpen) return;
    const shut = () => onMore();
    window.addEventListener('click', shut);
    return () => window.removeEventListener('click', shut);
  }, [moreOpen, onMore]);

  const selected = props.artworks.find((a) => a.id === props.selectedId) ?? null;
  const trashing = props.trashId === null ? null : (props.artworks.find((a) => a.id === props.trashId) ?? null);
  const recording = props.rec !== null;

  return (
    <div className="shell">
      <div className="body2">
        <LibrarySidebar
          recent={props.recent}
          summaryOf={props.summaryOf}
          sending={props.sending}
          selectedId={props.selectedId}
          place={props.place}
          query={props.query}
          rec={props.rec}
          work={props.work}
          stopped={props.stopped}
          stillToken={props.stillToken}
          busy={props.busy}
          loaded={props.loaded}
          accountName={props.account.name}
          accountInitial={props.account.initial}
          accountAvatar={props.account.avatar}
          updateAvailable={props.updateAvailable}
          onQuery={props.onQuery}
          onOpen={props.onOpenArtwork}
          onNew={props.onStartNew}
          onSettings={props.onOpenSettings}
        />
        <div className={props.place === 'artwork' ? 'page studio-page' : 'page'}>
          {props.error !== '' && (
            <p className="banner" role="alert">
              {props.error}
            </p>
          )}
          {props.place === 'artwork' && selected && (
            <ArtworkOverview
              artwork={selected}
              summary={props.summaryOf(selected.id)}
              problem={props.problem(selected)}
              stillToken={props.stillToken}
              busy={props.busy}
              moreOpen={props.moreOpen}
              renaming={props.renaming}
              onMore={props.onMore}
              onRenameStart={props.onRenameStart}
              onRename={(title) => props.onRename(selected.id, selected.slug, title)}
              onRenameEnd={props.onRenameEnd}
              onTrashAsk={() => props.onTrashAsk(selected.id)}
              onOpenWeb={() => props.onOpenWeb(selected.id)}
              onReveal={() => props.onReveal(null)}
            />
          )}
          {props.place === 'artwork' && props.loaded && props.artworks.length === 0 && (
            <div className="empty-home">
              <h1>No artworks yet</h1>
              <button type="button" className="btn rec lg" disabled={props.busy || recording} onClick={props.onStartNew}>
                New artwork
              </button>
            </div>
          )}
          {props.place === 'settings' && props.settings}
        </div>
      </div>
      {props.creating && (
        <NewArtworkDialog
          title={props.newTitle}
          busy={props.busy}
          onTitle={props.onNewTitle}
          onCreate={props.onCreate}
          onClose={props.onCloseNew}
        />
      )}
      {trashing && (
        <TrashDialog title={trashing.title} busy={props.busy} onTrash={props.onTrash} onClose={props.onCloseTrash} />
      )}
      {props.toast !== '' && (
        <div className="toast" role="status">
          {props.toast}
        </div>
      )}
    </div>
  );
}
