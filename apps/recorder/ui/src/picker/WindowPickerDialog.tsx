// The main panel's window picker: the capturable windows with their pictures, art programs marked,
// one selected, and whether the choice is remembered for the artwork.

import { Icon, ModalDialog, stopPress } from '../components';
import { isArtProgramName } from '../catalogue';
import type { PickerView } from '../stores/windows';
import { WindowGrid } from './WindowGrid';

const ART_PROGRAM = 'Art program';

export interface WindowPickerDialogProps {
  picker: PickerView;
  remember: boolean;
  busy: boolean;
  onPick: (id: number) => void;
  onUse: () => void;
  onRemember: () => void;
  onRefresh: () => void;
  onClose: () => void;
}

export function WindowPickerDialog({ picker, remember, busy, onPick, onUse, onRemember, onRefresh, onClose }: WindowPickerDialogProps) {
  const canUse = picker.selectedId !== null && !busy;
  return (
    <ModalDialog label="Choose a window" onClose={onClose}>
      <div className="dlg wide" onMouseDown={stopPress}>
        <h2>Which window should Tavrin record?</h2>
        <p className="muted">Only this window is recorded. Other windows and your desktop are never captured.</p>
        <WindowGrid
          look="dialog"
          windows={picker.windows}
          selectedId={picker.selectedId}
          busy={busy}
          onSelect={(w) => onPick(w.id)}
          onChoose={(w) => {
            onPick(w.id);
            onUse();
          }}
          badge={(w) => (isArtProgramName(w.app) ? { text: ART_PROGRAM, node: <span className="chip">{ART_PROGRAM}</span> } : null)}
        />
        <button type="button" className="check" role="checkbox" aria-checked={remember} onClick={onRemember}>
          <span className={remember ? 'box on' : 'box'}>{remember && <Icon name="check" className="s" />}</span>
          <span className="ell">
            Remember this window for <bdi>{picker.title}</bdi>
          </span>
        </button>
        <div className="dact">
          <button type="button" className="btn" disabled={busy} onClick={onRefresh}>
            Refresh
          </button>
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          {picker.intent === 'record' ? (
            <button type="button" className="btn rec" disabled={!canUse} onClick={onUse}>
              Start recording
            </button>
          ) : (
            <button type="button" className="btn pri" disabled={!canUse} onClick={onUse}>
              Use this window
            </button>
          )}
        </div>
      </div>
    </ModalDialog>
  );
}
