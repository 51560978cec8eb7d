// The cards a clip opens: the hover card with its time, and the clip card with its menu, details and
// the delete question. Both are drawn into the panel's `player` element and placed by their slot.

import { useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { firstTabbable, focusLost, Icon, isTabKey, moveFocus, placeOf, returnFocusTo, stepFocus, tabbables, usePopover } from '../components';
import { exactDateTime, longDurationText } from '../format';
import { clipNote, type ClipItem, type ClipStatus } from '../library/clips';
import { placeCard, STATUS_TEXT } from './view';

function playerElement(): HTMLElement | null {
  return document.querySelector<HTMLElement>('.player');
}

/** Fixed-position style for a card of width w beside its slot; recomputed when `tick` changes. */
function usePlacement(slot: RefObject<HTMLElement | null>, w: number, threshold: number, tick: number) {
  const [style, setStyle] = useState<CSSProperties>({ visibility: 'hidden' });
  useLayoutEffect(() => {
    const place = () => {
      const player = playerElement();
      const box = slot.current?.getBoundingClientRect();
      if (!player || !box) return;
      const p = player.getBoundingClientRect();
      const at = placeCard(box, p, w, threshold);
      setStyle({
        position: 'fixed',
        left: p.left + at.left,
        ...(at.top !== undefined ? { top: p.top + at.top } : { bottom: window.innerHeight - p.bottom + (at.bottom ?? 0) }),
      });
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [slot, w, threshold, tick]);
  return style;
}

function InPlayer({ children }: { children: ReactNode }) {
  const player = playerElement();
  return player ? createPortal(children, player) : <>{children}</>;
}

export function ClipHoverCard({ slot, heading, addedAt, tick }: { slot: RefObject<HTMLElement | null>; heading: string; addedAt: number; tick: number }) {
  const style = usePlacement(slot, 168, 56, tick);
  return (
    <InPlayer>
      <div className="clip-pop" role="tooltip" style={style}>
        <div className="who">{heading}</div>
        <div className="exact">{exactDateTime(addedAt)}</div>
      </div>
    </InPlayer>
  );
}

/** The card's keys, as a menu's: the arrows move through its controls. */
const CARD_STEPS: Record<string, 'on' | 'back' | 'first' | 'last'> = {
  ArrowDown: 'on',
  ArrowRight: 'on',
  ArrowUp: 'back',
  ArrowLeft: 'back',
  Home: 'first',
  End: 'last',
};

/** The clip's own control that the focus goes back to from its card: its options button. */
function clipControl(slot: HTMLElement | null): HTMLElement | null {
  return slot?.querySelector<HTMLElement>('.cmore') ?? slot;
}

/**
 * An open clip's card, a dialog of the clip as the panel's other dialogs are: it takes the focus as
 * it opens and whenever its content changes (`view`), Tab and Shift+Tab go round its own controls,
 * and it gives the focus back to the clip's options button when it closes. A press outside it (its
 * options button aside), an Escape, or the focus taken elsewhere (a press, a reader's own move)
 * closes it. It is drawn at the end of the panel, away from its clip.
 */
export function ClipCard(props: {
  slot: RefObject<HTMLElement | null>;
  label: string;
  /** The id of what names the card now (its question) in place of `label`, if anything. */
  labelledBy?: string;
  /** The ids of what describes the card now, if anything. */
  describedBy?: string;
  wide: boolean;
  tick: number;
  view: string;
  onClose: (() => void) | null;
  children: ReactNode;
}) {
  const style = usePlacement(props.slot, props.wide ? 248 : 220, 72, props.tick);
  const card = useRef<HTMLDivElement>(null);
  const close = useRef(props.onClose);
  close.current = props.onClose;
  usePopover(card, props.onClose, props.view);

  // The card cannot take the focus until it is placed (it is hidden before).
  const placed = style.visibility !== 'hidden';
  const took = useRef(false);
  // The control each content was left from, by its place among the content's controls: coming back
  // to a content (the question's Cancel back to the menu) puts the focus on it (Delete).
  const leftFrom = useRef(new Map<string, number>());
  const noteControl = (target: EventTarget | null, box: HTMLElement) => {
    const control = target instanceof Element ? target.closest<HTMLElement>('button, [tabindex]') : null;
    const at = control ? tabbables(box).indexOf(control) : -1;
    if (at >= 0) leftFrom.current.set(props.view, at);
  };
  useLayoutEffect(() => {
    const box = card.current;
    if (!placed || !box) return;
    if (took.current && !focusLost() && !box.contains(document.activeElement)) return;
    took.current = true;
    const back = leftFrom.current.get(props.view);
    moveFocus((back !== undefined ? tabbables(box)[back] : undefined) ?? firstTabbable(box) ?? box);
  }, [placed, props.view]);
  useLayoutEffect(() => {
    const slot = props.slot;
    return () => {
      const box = card.current;
      const control = clipControl(slot.current);
      if (control && (focusLost() || box?.contains(document.activeElement))) returnFocusTo(placeOf(control));
    };
  }, [props.slot]);

  const inClip = (target: EventTarget | null) =>
    target instanceof Node && (card.current?.contains(target) || props.slot.current?.contains(target));
  return (
    <InPlayer>
      <div
        ref={card}
        // Each content is a card of its own to a screen reader: the question, when it shows, names
        // the card as the focus enters it, as the stopped clip's question names its dialog; a card
        // that only changed its content and its name is not said anew.
        key={props.view}
        className={props.wide ? 'clip-card wide' : 'clip-card'}
        role="dialog"
        aria-modal="true"
        aria-label={props.labelledBy ? undefined : props.label || 'Clip'}
        aria-labelledby={props.labelledBy}
        aria-describedby={props.describedBy}
        tabIndex={-1}
        style={style}
        onMouseDown={(event) => event.nativeEvent.stopPropagation()}
        // A press notes its control too: an engine may not focus a button it presses.
        onFocus={(event) => noteControl(event.target, event.currentTarget)}
        onClick={(event) => noteControl(event.target, event.currentTarget)}
        onKeyDown={(event) => {
          const box = event.currentTarget;
          if (isTabKey(event)) {
            if (event.altKey || event.ctrlKey || event.metaKey) return;
            event.preventDefault();
            stepFocus(tabbables(box), event.shiftKey ? 'back' : 'on');
            return;
          }
          const step = CARD_STEPS[event.key];
          if (!step) return;
          event.preventDefault();
          stepFocus(tabbables(box), step);
        }}
        onBlur={(event) => {
          if (event.relatedTarget !== null && !inClip(event.relatedTarget)) close.current?.();
        }}
      >
        {props.children}
      </div>
    </InPlayer>
  );
}

export type PanelMode = 'menu' | 'details' | 'confirm';

export interface ClipPanelProps {
  /** What the ids of the panel's parts begin with. */
  id: string;
  mode: PanelMode;
  index: number;
  item: ClipItem;
  status: ClipStatus;
  /** Why the clip may not be deleted now (`RecordingStore.deleteRefusal`), or null: Delete shows only then. */
  deleteRefusal: string | null;
  artworkTitle: string;
  windowApp: string;
  busy: boolean;
  onMode: (mode: PanelMode) => void;
  onReveal: () => void;
  onDelete: () => void;
}

/** The ids of the delete question's lines, which describe the card while it asks. */
export const askIds = (id: string) => ({ question: `${id}-ask`, note: `${id}-note` });

/**
 * The pointer moving over an item of the card's menu moves the menu's focus to it, as in a menu of
 * the system: the item lit is always the one Enter presses.
 */
function focusUnderPointer(event: MouseEvent<HTMLElement>): void {
  const item = event.target instanceof Element ? event.target.closest('button') : null;
  if (item && document.activeElement !== item && !item.disabled) item.focus({ preventScroll: true });
}

export function ClipPanel({ id, mode, index, item, status, deleteRefusal, artworkTitle, windowApp, busy, onMode, onReveal, onDelete }: ClipPanelProps) {
  const local = item.path !== null;
  if (mode === 'menu') {
    return (
      <div className="clip-menu" onMouseMove={focusUnderPointer}>
        <button type="button" className="mi" onClick={() => onMode('details')}>
          <Icon name="eye" className="s" />
          View details
        </button>
        {deleteRefusal === null && (
          <button type="button" className="mi dng" onClick={() => onMode('confirm')}>
            <Icon name="trash" className="s" />
            Delete
          </button>
        )}
      </div>
    );
  }
  if (mode === 'details') {
    const note = status === 'flag' ? clipNote(item) : null;
    const detail = status === 'online' ? 'ok' : status === 'flag' ? 'warn' : 'wait';
    return (
      <div className="clip-details">
        <h3>{`Clip ${index + 1}`}</h3>
        <div className="who">{artworkTitle}</div>
        <dl className="kv">
          <dt>Added</dt>
          <dd>{exactDateTime(item.recordedAt)}</dd>
          <dt>Duration</dt>
          <dd>{longDurationText(item.seconds)}</dd>
          <dt>Window</dt>
          <dd>{windowApp}</dd>
          <dt>Sync</dt>
          <dd className={detail}>{STATUS_TEXT[status]}</dd>
        </dl>
        {note && <p className="note">{note}</p>}
        <button type="button" className="mi" disabled={!local} onClick={onReveal}>
          <Icon name="folder" className="s" />
          Show in folder
        </button>
      </div>
    );
  }
  const ids = askIds(id);
  return (
    <div className="ask">
      <b id={ids.question}>Delete this clip?</b>
      <small id={ids.note}>It leaves this computer.</small>
      <div className="row">
        <button type="button" className="btn sm" onClick={() => onMode('menu')}>
          Cancel
        </button>
        <button
          type="button"
          className="btn sm dng fill"
          disabled={busy || deleteRefusal !== null}
          title={deleteRefusal ?? undefined}
          onClick={onDelete}
        >
          Delete
        </button>
      </div>
    </div>
  );
}
