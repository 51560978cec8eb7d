// The capturable windows as a grid of pictures, one selected: a press selects a window, a double
// press chooses it. The main panel's picker dialog and the chooser window show the same grid, each
// in its own surface's look.

import { useEffect, useRef, type ReactNode } from 'react';
import type { CaptureWindow } from '../bridge';
import { focusLost, Icon, moveFocus } from '../components';
import { windowName, windowTitle } from './windows';

/** The class names of each surface's style sheet. */
const LOOKS = {
  dialog: { grid: 'wgrid', tile: 'wopt', text: 'wl' },
  chooser: { grid: 'grid', tile: 'wc', text: 'tx' },
} as const;

export interface WindowGridProps {
  look: keyof typeof LOOKS;
  windows: readonly CaptureWindow[];
  selectedId: number | null;
  busy: boolean;
  onSelect: (window: CaptureWindow) => void;
  onChoose: (window: CaptureWindow) => void;
  /**
   * What a window's picture carries besides the selection mark, and the words that say it: they
   * begin the window's name, as the mark comes first in the tile.
   */
  badge: (window: CaptureWindow) => { node: ReactNode; text: string } | null;
}

export function WindowGrid({ look, windows, selectedId, busy, onSelect, onChoose, badge }: WindowGridProps) {
  const names = LOOKS[look];
  const grid = useRef<HTMLDivElement>(null);
  // The selected window takes the focus once the list has loaded (its tiles are disabled while it
  // loads), unless the focus has moved since the grid showed.
  const start = useRef<Element | null | undefined>(undefined);
  const focused = useRef(false);
  useEffect(() => {
    if (start.current === undefined) start.current = document.activeElement;
    if (focused.current || busy) return;
    const tile = grid.current?.querySelector<HTMLElement>('[aria-pressed="true"]');
    if (!tile) return;
    focused.current = true;
    if (focusLost() || document.activeElement === start.current) moveFocus(tile);
  }, [busy, selectedId, windows]);
  if (windows.length === 0 && !busy) {
    return (
      <div className="none">
        <Icon name="window" />
        No windows
        <small>Windows smaller than 200 × 160 are not listed.</small>
      </div>
    );
  }
  return (
    <div className={names.grid} ref={grid}>
      {windows.map((w) => {
        const on = w.id === selectedId;
        const mark = badge(w);
        return (
          <button
            key={w.id}
            type="button"
            className={on ? `${names.tile} on` : names.tile}
            aria-pressed={on}
            aria-label={mark ? `${mark.text}, ${windowName(w)}` : windowName(w)}
            disabled={busy}
            onClick={() => onSelect(w)}
            onDoubleClick={() => onChoose(w)}
          >
            <span className="pv">
              {w.thumbnail ? <img src={w.thumbnail} alt="" /> : <BlankPicture look={look} />}
              {on && (
                <span className="chk">
                  <Icon name="check" className="s" />
                </span>
              )}
              {mark?.node}
            </span>{' '}
            <span className={names.text}>
              <b className="ell">{w.app}</b>{' '}
              {look === 'dialog' ? <small className="ell">{windowTitle(w)}</small> : <span className="ell">{windowTitle(w)}</span>}
            </span>
          </button>
        );
      })}
    </div>
  );
}

/** A window without a picture: a plain card in the dialog, a sketched window in the chooser. */
function BlankPicture({ look }: { look: WindowGridProps['look'] }) {
  if (look === 'dialog') return <span className="blank" />;
  return (
    <span className="blank" aria-hidden="true">
      <i className="tb" />
      <i className="sb" />
      <i className="ln a" />
      <i className="ln b" />
      <i className="ln c" />
    </span>
  );
}
