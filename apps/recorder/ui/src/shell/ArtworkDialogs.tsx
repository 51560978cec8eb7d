// The dialogs of artwork management: New artwork and Move to Trash.

import { useLayoutEffect, useRef } from 'react';
import { TITLE_MAX } from '../artwork/RenameForm';
import { ModalDialog, stopPress, useReason } from '../components';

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
  // The title kept from before opens selected, so what is typed replaces it. This effect runs after
  // the frame's own, which opens the dialog and moves the focus into it.
  const field = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => field.current?.select(), []);
  const untitled = useReason(title.trim() === '' ? 'Type a title first.' : null);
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
            ref={field}
            autoFocus
            value={title}
            onChange={(event) => onTitle(event.target.value)}
          />
        </label>
        <div className="dact">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn pri" disabled={busy || title.trim() === ''} {...untitled.props}>
            {busy ? 'Creating' : 'Create'}
          </button>
          {untitled.note}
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
  // The title is isolated in the question, so one written right to left (or carrying a direction
  // control) keeps the quotes and the words around it where they are.
  return (
    <ModalDialog label={`Move “${title}” to Trash?`} alert onClose={onClose}>
      <div className="dlg" onMouseDown={stopPress}>
        <h2>
          Move “<bdi>{title}</bdi>” to Trash?
        </h2>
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
