// The question before a clip that exists only on this computer is deleted: the running recording or
// the stopped clip.

import { ModalDialog, stopPress } from '../components';

export function DiscardDialog({ busy, onDelete, onClose }: { busy: boolean; onDelete: () => void; onClose: () => void }) {
  return (
    <ModalDialog label="Delete this clip?" alert onClose={onClose}>
      <div className="dlg" onMouseDown={stopPress}>
        <h2>Delete this clip?</h2>
        <p className="muted">It is only on this computer. This can’t be undone.</p>
        <div className="dact">
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            Keep
          </button>
          <button type="button" className="btn dng fill" disabled={busy} onClick={onDelete}>
            Delete
          </button>
        </div>
      </div>
    </ModalDialog>
  );
}
