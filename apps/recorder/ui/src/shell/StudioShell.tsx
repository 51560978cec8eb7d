// The signed-in window: the library on the left, the selected artwork or the settings on the right,
// and over both the dialogs. Every view reads the panel's stores and calls their actions.

import { useRef } from 'react';
import { ArtworkPage } from '../artwork/ArtworkPage';
import { announce, firstTabbable, LiveRegion, useFocusOnShow, useReason } from '../components';
import { WindowPickerDialog } from '../picker/WindowPickerDialog';
import { DiscardDialog } from '../recording/DiscardDialog';
import { SettingsPane } from '../settings/SettingsPane';
import { useBusy, useLayers, useLibrary, useNewArtworkLocked, useNewArtworkReason, usePanel, usePlace, useStatus, useWindows } from '../stores/hooks';
import { ActiveArtworkBar } from './ActiveArtworkBar';
import { NewArtworkDialog, TrashDialog } from './ArtworkDialogs';
import { LibrarySidebar } from './LibrarySidebar';

export function StudioShell() {
  const { artworkActions } = usePanel();
  const { error } = useStatus();
  const { place, selectedId } = usePlace();
  const library = useLibrary();
  const busy = useBusy();
  const newLocked = useNewArtworkLocked();
  const newReason = useReason(useNewArtworkReason());
  const selected = library.artworks.find((a) => a.id === selectedId) ?? null;
  // Signed in, the focus starts on the artwork shown (its row in the library), else on New.
  const shell = useRef<HTMLDivElement>(null);
  useFocusOnShow(
    shell,
    (root) => root.querySelector<HTMLElement>('.lrow[aria-current="page"]') ?? firstTabbable(root.querySelector('.lib')),
    library.loaded,
  );

  return (
    <div className="shell" ref={shell}>
      <div className="body2">
        <LibrarySidebar />
        <div className={place === 'artwork' ? 'page studio-page' : 'page'}>
          <LiveRegion assertive>{error !== '' && <p className="banner" key={error}>{error}</p>}</LiveRegion>
          {place === 'artwork' && selected && <ArtworkPage artwork={selected} />}
          {place === 'artwork' && library.loaded && library.artworks.length === 0 && (
            <div className="empty-home">
              <h1>No artworks yet</h1>
              <button
                type="button"
                className="btn rec lg"
                disabled={newLocked}
                {...(newLocked ? newReason.props : {})}
                onClick={artworkActions.startNew}
              >
                New artwork
              </button>
              {newLocked && newReason.note}
            </div>
          )}
          {place === 'settings' && <SettingsPane />}
        </div>
      </div>
      <ActiveArtworkBar />
      <ShellDialogs busy={busy} />
    </div>
  );
}

function ShellDialogs({ busy }: { busy: boolean }) {
  const { layers, artworkActions, recording, windows } = usePanel();
  const { creating, newTitle, trashId, confirmDiscard } = useLayers();
  const { picker, remember } = useWindows();
  const { artworks } = useLibrary();
  const trashing = trashId === null ? null : (artworks.find((a) => a.id === trashId) ?? null);
  return (
    <>
      {creating && (
        <NewArtworkDialog
          title={newTitle}
          busy={busy}
          onTitle={layers.newTitle}
          // The dialog gives the focus back to New: what it made is said.
          onCreate={() => void artworkActions.create().then((made) => made && announce(`${newTitle.trim()} created`))}
          onClose={layers.closeNew}
        />
      )}
      {trashing && (
        <TrashDialog title={trashing.title} busy={busy} onTrash={() => void artworkActions.trash()} onClose={layers.closeTrash} />
      )}
      {confirmDiscard && <DiscardDialog busy={busy} onDelete={() => void recording.discard()} onClose={layers.closeDiscard} />}
      {picker && (
        <WindowPickerDialog
          picker={picker}
          remember={remember}
          busy={busy}
          onPick={windows.pickWindow}
          onUse={() => void recording.usePickedWindow()}
          onRemember={windows.toggleRemember}
          onRefresh={windows.refreshPicker}
          onClose={windows.closePicker}
        />
      )}
    </>
  );
}
