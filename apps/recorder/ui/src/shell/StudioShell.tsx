// The signed-in window: the library on the left, the selected artwork or the settings on the right,
// and over both the dialogs and the toast. It keeps no state: the main panel hands it the shell's
// values and gets every action back as a handler.

import { WindowPickerDialog } from '../picker/WindowPickerDialog';
import { DiscardDialog } from '../recording/DiscardDialog';
import { NewArtworkDialog, TrashDialog } from './ArtworkDialogs';
import { ActiveArtworkBar, ArtworkPane } from './ArtworkPane';
import { LibrarySidebar } from './LibrarySidebar';
import { ShellProvider, useShell, type ShellValue } from './ShellContext';

export function StudioShell({ value }: { value: ShellValue }) {
  return (
    <ShellProvider value={value}>
      <ShellLayout />
    </ShellProvider>
  );
}

function ShellLayout() {
  const { library, status, activity, layers, actions, recording: rec, settings } = useShell();
  const selected = library.artworks.find((a) => a.id === library.selectedId) ?? null;
  const trashing = layers.trashId === null ? null : (library.artworks.find((a) => a.id === layers.trashId) ?? null);
  const recording = activity.rec !== null;

  return (
    <div className="shell">
      <div className="body2">
        <LibrarySidebar />
        <div className={status.place === 'artwork' ? 'page studio-page' : 'page'}>
          {status.error !== '' && (
            <p className="banner" role="alert">
              {status.error}
            </p>
          )}
          {status.place === 'artwork' && selected && <ArtworkPane artwork={selected} />}
          {status.place === 'artwork' && library.loaded && library.artworks.length === 0 && (
            <div className="empty-home">
              <h1>No artworks yet</h1>
              <button
                type="button"
                className="btn rec lg"
                disabled={status.busy || recording}
                onClick={actions.startNew}
              >
                New artwork
              </button>
            </div>
          )}
          {status.place === 'settings' && settings}
        </div>
      </div>
      <ActiveArtworkBar />
      {layers.creating && (
        <NewArtworkDialog
          title={layers.newTitle}
          busy={status.busy}
          onTitle={actions.newTitle}
          onCreate={actions.create}
          onClose={actions.closeNew}
        />
      )}
      {trashing && (
        <TrashDialog title={trashing.title} busy={status.busy} onTrash={actions.trash} onClose={actions.closeTrash} />
      )}
      {rec.confirmDiscard && (
        <DiscardDialog busy={status.busy} onDelete={rec.handlers.discardYes} onClose={rec.handlers.closeDiscard} />
      )}
      {rec.picker && (
        <WindowPickerDialog
          picker={rec.picker}
          remember={rec.remember}
          busy={status.busy}
          onPick={rec.handlers.pickWindow}
          onUse={rec.handlers.useWindow}
          onRemember={rec.handlers.toggleRemember}
          onRefresh={rec.handlers.refreshWindows}
          onClose={rec.handlers.closePicker}
        />
      )}
      {status.toast !== '' && (
        <div className="toast" role="status">
          {status.toast}
        </div>
      )}
    </div>
  );
}
