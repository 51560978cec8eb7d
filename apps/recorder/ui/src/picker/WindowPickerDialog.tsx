// The main panel's window picker: the capturable windows with their pictures, art programs marked,
// one selected, and whether the choice is remembered for the artwork.

import { Icon, ModalDialog, stopPress } from '../components';
import { isArtProgramName } from '../catalogue';
import type { PickerView } from './usePicker';
import { windowName, windowTitle } from './windows';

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
  const empty = picker.windows.length === 0 && !busy;
  const canUse = picker.selectedId !== null && !busy;
  return (
    <ModalDialog label="Choose a window" onClose={onClose}>
      <div className="dlg wide" onMouseDown={stopPress}>
        <h2>Which window should Tavrin record?</h2>
        <p className="muted">Only this window is recorded. Other windows and your desktop are never captured.</p>
        {empty ? (
          <div className="none">
            <Icon name="window" />
            No windows
          </div>
        ) : (
          <div className="wgrid">
            {picker.windows.map((w) => {
              const on = w.id === picker.selectedId;
              return (
                <button
                  key={w.id}
                  type="button"
                  className={on ? 'wopt on' : 'wopt'}
                  aria-pressed={on}
                  aria-label={windowName(w)}
                  disabled={busy}
                  onClick={() => onPick(w.id)}
                  onDoubleClick={() => {
                    onPick(w.id);
                    onUse();
                  }}
                >
                  <span className="pv">
                    {w.thumbnail ? <img src={w.thumbnail} alt="" /> : <span className="blank" />}
                    {on && (
                      <span className="chk">
                        <Icon name="check" className="s" />
                      </span>
                    )}
                    {isArtProgramName(w.app) && <span className="chip">Art program</span>}
                  </span>
                  <span className="wl">
                    <b className="ell">{w.app}</b>
                    <small className="ell">{windowTitle(w)}</small>
                  </span>
                </button>
              );
            })}
          </div>
        )}
        <button type="button" className="check" role="checkbox" aria-checked={remember} onClick={onRemember}>
          <span className={remember ? 'box on' : 'box'}>{remember && <Icon name="check" className="s" />}</span>
          {`Remember this window for ${picker.title}`}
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
