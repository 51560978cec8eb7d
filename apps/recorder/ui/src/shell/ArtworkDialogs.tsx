// The dialogs of artwork management: New artwork and Move to Trash.

import { TITLE_MAX } from '../artwork/RenameForm';
import { ModalDialog, stopPress } from '../components';

export function NewArtworkDialog({
  title,
  busy,
  onTitle,
  onCreate,
  onClose,
}: {
  title: string;
  busy: boolean;
  onTitle: (text: string) => void;
  onCreate: () => void;
  onClose: () => void;
}) {
  return (
    <ModalDialog label="New artwork" onClose={onClose}>
      <form
        className="dlg"
        onMouseDown={stopPress}
        onSubmit={(event) => {
          event.preventDefault();
          if (!busy && title.trim() !== '') onCreate();
        }}
      >
        <h2>New artwork</h2>
        <p className="muted">Give it a title. You can change it later.</p>
        <label className="field">
          <span>Title</span>
          <input
            className="in"
            type="text"
            aria-label="Title"
            maxLength={TITLE_MAX}
            placeholder="Untitled"
            autoFocus
            value={title}
            onChange={(event) => onTitle(event.target.value)}
          />
        </label>
        <div className="dact">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn pri" disabled={busy || title.trim() === ''}>
            {busy ? 'Creating' : 'Create'}
          </button>
        </div>
      </form>
    </ModalDialog>
  );
}

export function TrashDialog({
  title,
  busy,
  onTrash,
  onClose,
}: {
  title: string;
  busy: boolean;
  onTrash: () => void;
  onClose: () => void;
}) {
  const heading = `Move “${title}” to Trash?`;
  return (
    <ModalDialog label={heading} alert onClose={onClose}>
      <div className="dlg" onMouseDown={stopPress}>
        <h2>{heading}</h2>
        <p className="muted">You can restore it from the web.</p>
        <div className="dact">
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            Cancel
          </button>
          <button type="button" className="btn dng fill" disabled={busy} onClick={onTrash}>
            Move to Trash
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
