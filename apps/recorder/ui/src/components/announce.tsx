// What a screen reader hears of the page's messages and state changes. The web view reports a node
// added inside a live region that was already in the page (an AT-SPI `children-changed` event on
// the region), and reports nothing for a live region inserted along with its text, for text changed
// in place or for a control's name changed in place. A reader reads a status or alert region whole
// (both are atomic), so each region holds one message, the newest, and every message is a fresh
// node inside a region that is always there:
// - a message that shows (a toast, an error line, the Updates status) is drawn inside a
//   `LiveRegion`, keyed so that a new or repeated message is a new node that takes the old one's place;
// - a state change that shows as text changed in place (the state word, a toggle's name) is said
//   through the page's one hidden region, `Announcements`, with `useAnnounced`;
// - a control whose name or description changes while it is shown is put back in its own place
//   with each change (`useRetold`), which the reader takes for a new control and reads anew;
// - a control whose name changes as it is pressed (a toggle), so while it holds the focus, is a
//   fresh element with each change (`useFresh`): a node put back while focused reaches the reader
//   as nothing at all, where a fresh one that takes the focus is said by its new name.

import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ButtonHTMLAttributes, type ReactNode, type RefCallback, type RefObject } from 'react';
import { pageMove } from './focus';
import { KEYED_FOCUS, pressedByKey } from './settle';

export interface LiveRegionProps {
  /** An error: said at once, interrupting. Otherwise said when the reader is done (polite). */
  assertive?: boolean;
  className?: string;
  children?: ReactNode;
}

/**
 * A live region that stays in the page while its messages come and go. It draws no box of its
 * own, so a message inside is laid out as if the region were not there.
 */
export function LiveRegion({ assertive = false, className, children }: LiveRegionProps) {
  return (
    <div className={className ? `live ${className}` : 'live'} role={assertive ? 'alert' : 'status'} aria-live={assertive ? 'assertive' : 'polite'}>
      {children}
    </div>
  );
}

interface Said {
  text: string;
  /** Counts every message said, so that a repeated text is a new node and is said again. */
  serial: number;
}

/**
 * How long a message must hold before a region says it. A reader reads a region whole some time
 * after it is told of a node added: a message that another one takes the place of sooner (the
 * "Saving" of a short stop, the check that answers at once) would be read as the one after it, which
 * is then said twice, or not at all by a reader that reads the added node, gone by then. So a region
 * adds one node per message that holds, the newest, and a node stays at least this long.
 */
export const HOLD_MS = 400;

/**
 * The newest announcement, alone: an older one left beside it would be said again with it. Texts
 * announced in one task (the state word of the chip and of a bar for the same change) are one
 * message, each text once, in the order they came; a message announced before the last one
 * settled is never said.
 */
let said: Said | null = null;
let serial = 0;
let batch: string[] = [];
let batchOpen = false;
/** When the newest batch was begun. */
let batchAt = 0;
let settling: ReturnType<typeof setTimeout> | undefined;
const listeners = new Set<() => void>();

/**
 * The text a control was last told anew with (`useRetold`) while it held the focus itself, and
 * when: the reader said that text as the control took the focus back, even if the focus has moved
 * on since (the keeper's move to a control that shows).
 */
let retoldFocus: { told: string; at: number } | null = null;

/**
 * Whether `text` was just said as the name of the focused control, told anew: a state word that is
 * also the focused place's name (the rail's box) is said once, by the focus.
 */
function saidByFocus(text: string): boolean {
  // Measured from when the text was announced, not from when it settles: the two come from the
  // same change, while the hold before a region speaks stretches on a busy machine.
  return retoldFocus !== null && retoldFocus.told === text && Math.abs(batchAt - retoldFocus.at) <= 2 * HOLD_MS;
}

function settle(): void {
  settling = undefined;
  batch = batch.filter((text) => !saidByFocus(text));
  if (batch.length === 0) return;
  said = { text: batch.join(', '), serial: ++serial };
  batch = [];
  for (const listener of listeners) listener();
}

/** Says `text` through the page's hidden region (once `Announcements` is drawn). */
export function announce(text: string): void {
  if (text === '') return;
  if (!batchOpen) {
    batch = [];
    batchAt = Date.now();
    batchOpen = true;
    queueMicrotask(() => (batchOpen = false));
  }
  if (!batch.includes(text)) batch.push(text);
  clearTimeout(settling);
  settling = setTimeout(settle, HOLD_MS);
}

/**
 * How long the web view may take to tell a reader of a node added to a live region, from the
 * moment it is added (measured at up to 300 ms on a quiet machine): a window hidden sooner takes
 * the message with it.
 */
export const TELL_MS = 700;

/**
 * Says `text` as `announce` does, and resolves once a reader has been told it (its node added and
 * `TELL_MS` past), or once it can no longer be (another message took its place before it settled).
 */
export function announced(text: string): Promise<void> {
  announce(text);
  return new Promise((resolve) => {
    const heard = () => {
      listeners.delete(heard);
      setTimeout(resolve, TELL_MS);
    };
    listeners.add(heard);
  });
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The page's hidden polite region, drawn once at the page's root. */
export function Announcements() {
  const shown = useSyncExternalStore(subscribe, () => said);
  return <LiveRegion className="announcements">{shown && <p key={shown.serial}>{shown.text}</p>}</LiveRegion>;
}

/**
 * `value` once it has held for `HOLD_MS`, with a serial that counts its changes: a value that
 * another takes the place of sooner is never returned, and a value that comes back after another
 * is a new one. For a region's message drawn from a state that passes through short-lived steps.
 */
export function useHeld(value: string): Said {
  const [shown, setShown] = useState<Said>({ text: value, serial: 0 });
  const latest = useRef<Said>(shown);
  useEffect(() => {
    if (latest.current.text === value) return;
    const next = { text: value, serial: latest.current.serial + 1 };
    latest.current = next;
    const timer = setTimeout(() => setShown(next), HOLD_MS);
    return () => clearTimeout(timer);
  }, [value]);
  return shown;
}

/** The last text said or shown of each scope, kept past its component: a view drawn anew (the
 * artwork's page while the library reloads after a stop) still says the change it shows. */
const lastOfScope = new Map<string, string>();

/**
 * Counts `text` as said for `scope`: a message that has told the same change in its own words (the
 * toast of a sync asked for) says it once, and the state word that follows it is not said again.
 */
export function toldAs(scope: string, text: string): void {
  lastOfScope.set(scope, text);
}

/**
 * Says `text` when it takes the place of another text while the component is shown: not as it
 * first shows, nor when it comes after '' (nothing shown), since a screen reader reads what is
 * there when it gets there. With a `scope` (the thing the text speaks of, e.g. an artwork's id)
 * the text it replaces is the last one of that scope, even one shown by a component since gone.
 */
export function useAnnounced(text: string, scope?: string): void {
  const last = useRef(scope === undefined ? text : (lastOfScope.get(scope) ?? text));
  useEffect(() => {
    const before = scope === undefined ? last.current : (lastOfScope.get(scope) ?? last.current);
    last.current = text;
    if (scope !== undefined) lastOfScope.set(scope, text);
    if (before !== text && before !== '') announce(text);
  }, [text, scope]);
}

/**
 * The ref of a control whose name or description (`told`: both, as one text) changes while it is
 * shown. The web view tells no change of either made in place, and a reader keeps the text it read
 * (or was given as the control appeared); a node taken out of the page and put back is a new object
 * to the reader, which it reads anew. So the control is put back in its own place, in the same
 * task, each time `told` changes: nothing shown moves, React's nodes stay its own, and a control
 * that held the focus takes it back as the page's own move, which the reader says by its new name.
 * A text that changes on its own clock (a running time, a share) stays out of `told`.
 *
 * `aroundControls`: the element names a place that holds controls (the rail's box), and its name
 * matters only while it holds the focus itself. While a control inside it holds the focus, the
 * reader is on that control and hears it; putting the place back would take that control out and
 * give it the focus again, which a reader is told as a second focus on it. So it is not put back then.
 */
export function useRetold<T extends HTMLElement>(told: string, aroundControls = false): RefObject<T | null> {
  return useRetoldWith<T>(told, undefined, aroundControls).object;
}

/**
 * `useRetold` for a control that has a ref of its own (a press guard's): `ref` is the one to give
 * the control, and calls `other` too.
 */
export function useRetoldWith<T extends HTMLElement>(
  told: string,
  other?: RefCallback<T>,
  aroundControls = false,
): { object: RefObject<T | null>; ref: RefCallback<T> } {
  const ref = useRef<T>(null);
  const last = useRef(told);
  useLayoutEffect(() => {
    if (last.current === told) return;
    last.current = told;
    const element = ref.current;
    const parent = element?.parentNode;
    if (!element || !parent) return;
    // The control itself, or one inside it (a clip's tile in its group), may hold the focus.
    const active = document.activeElement;
    const focused = active instanceof HTMLElement && element.contains(active) ? active : null;
    if (aroundControls && focused && focused !== element) return;
    // A focus the keyboard put there keeps showing as the keyboard's.
    const keyed = focused?.matches(':focus-visible') ?? false;
    // The web view clamps a scrolled parent (the clip strip) to what is left while the control is
    // out: a last control put back at the end of a strip scrolled to its end would move it back.
    const { scrollLeft, scrollTop } = parent as Element;
    parent.insertBefore(element, element.nextSibling);
    if (parent instanceof Element && (parent.scrollLeft !== scrollLeft || parent.scrollTop !== scrollTop)) parent.scrollTo(scrollLeft, scrollTop);
    if (focused && document.activeElement !== focused) {
      pageMove(() => focused.focus({ preventScroll: true, ...(keyed && KEYED_FOCUS) }));
    }
    if (focused === element) retoldFocus = { told, at: Date.now() };
  }, [told, aroundControls]);
  const joined = useCallback(
    (element: T | null) => {
      ref.current = element;
      return other?.(element);
    },
    [other],
  );
  return { object: ref, ref: joined };
}

/**
 * The `key` and ref of a control that is a fresh element whenever `told` (its name) changes. One
 * that held the focus as its name changed (pressed by a key) hands the focus to the fresh one as
 * the page's own move: the reader is told of the focus on a new control and says its new name.
 */
export function useFresh<T extends HTMLElement>(told: string): { key: string; ref: RefObject<T | null> } {
  const ref = useRef<T>(null);
  const last = useRef(told);
  const heldFocus = useRef(false);
  // Read as the change renders, while the element that goes still holds the focus.
  if (last.current !== told) {
    last.current = told;
    heldFocus.current = ref.current !== null && ref.current.contains(document.activeElement);
  }
  useLayoutEffect(() => {
    if (!heldFocus.current) return;
    heldFocus.current = false;
    const element = ref.current;
    // The same control under its new name: a key pressed again presses it again, as it would the
    // element it follows; pressed by a key, it shows the keyboard's focus.
    if (element && document.activeElement !== element) pageMove(() => element.focus({ preventScroll: true, ...(pressedByKey() && KEYED_FOCUS) }));
  }, [told]);
  return { key: told, ref };
}

/** A button told again to a reader whenever `told` (what its name and description say) changes. */
export function RetoldButton({ told, ...props }: ButtonHTMLAttributes<HTMLButtonElement> & { told: string }) {
  const retold = useRetold<HTMLButtonElement>(told);
  return <button type="button" ref={retold} {...props} />;
}
