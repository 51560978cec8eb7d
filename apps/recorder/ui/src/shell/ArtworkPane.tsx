// The shell's connection of the artwork page and the active bar to the panel's values: what belongs
// to the shown artwork, and which handler each control calls.

import { ArtworkPage } from '../artwork/ArtworkPage';
import { useWindowThumb } from '../artwork/useWindowThumb';
import { ActiveBar, activeArtworkId } from '../recording/ActiveBar';
import type { LibraryArtwork } from '../web/client';
import { useShell } from './ShellContext';

const mine = <T extends { artworkId: string }>(value: T | null, id: string): T | null =>
  value && value.artworkId === id ? value : null;

export function ArtworkPane({ artwork }: { artwork: LibraryArtwork }) {
  const { library, status, layers, actions, recording } = useShell();
  const { rec, work, stopped, handlers } = recording;
  const id = artwork.id;
  const title = artwork.title;
  const active = activeArtworkId(rec, work, stopped);

  // The window's picture is kept fresh while no recording runs (the recording shows its own).
  useWindowThumb(id, recording.windowOf(id), status.place === 'artwork' && rec === null, handlers.thumb);

  return (
    <ArtworkPage
      artwork={artwork}
      summary={library.summaryOf(id)}
      sending={library.sending(id)}
      problem={library.problem(artwork)}
      rec={mine(rec, id)}
      work={mine(work, id)}
      stopped={mine(stopped, id)}
      quality={recording.quality}
      otherTake={active !== null && active !== id}
      windowLabel={recording.windowLabel(id)}
      stillToken={status.stillToken}
      busy={status.busy}
      recordLocked={recording.recordLocked}
      moreOpen={layers.moreOpen}
      renaming={layers.renaming}
      pickedKey={recording.pickedKey}
      highlightPath={recording.highlightPath}
      now={recording.now}
      onRecord={() => handlers.record(id, title)}
      onPause={handlers.pause}
      onStop={handlers.stop}
      onKeep={handlers.keep}
      onSyncStopped={handlers.syncStopped}
      onSync={() => handlers.sync(id, title)}
      onChangeWindow={() => handlers.changeWindow(id, title)}
      onMore={actions.more}
      onRename={actions.renameStart}
      onRenameSave={(next) => actions.rename(id, artwork.slug, next)}
      onRenameCancel={actions.renameEnd}
      onOpenWeb={() => actions.openWeb(id)}
      onReveal={actions.reveal}
      onTrashAsk={() => actions.trashAsk(id)}
      onPickSegment={handlers.pickSegment}
      onRemove={handlers.remove}
      onDiscardAsk={handlers.discardAsk}
      onQuality={handlers.quality}
    />
  );
}

/** The bar for the artwork that records, saves or awaits a decision, while its page is not shown. */
export function ActiveArtworkBar() {
  const { library, status, actions, recording } = useShell();
  const { rec, work, stopped, handlers } = recording;
  const id = activeArtworkId(rec, work, stopped);
  const artwork = id === null ? null : (library.artworks.find((a) => a.id === id) ?? null);
  if (!artwork || (status.place === 'artwork' && library.selectedId === artwork.id)) return null;
  return (
    <ActiveBar
      artwork={artwork}
      rec={mine(rec, artwork.id)}
      work={mine(work, artwork.id)}
      stopped={mine(stopped, artwork.id)}
      app={recording.windowLabel(artwork.id).app}
      stillToken={status.stillToken}
      busy={status.busy}
      onPause={handlers.pause}
      onStop={handlers.stop}
      onDiscardAsk={handlers.discardAsk}
      onKeep={handlers.keep}
      onSyncStopped={handlers.syncStopped}
      onOpen={() => actions.openArtwork(artwork.id, artwork.title)}
    />
  );
}
