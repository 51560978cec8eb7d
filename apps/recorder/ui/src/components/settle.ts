// The one press guard. A surface that appears (a dialog, a question, a menu, a clip's card, or a
// control that takes the place of another under the pointer or the focus: the stopped clip's Sync
// where Stop was) must not take the rest of a press meant for what was there before: the second press
// of a double click, a key pressed twice or held. For a short while after it appears, a pointer press
// that began in that while, or before it appeared, is swallowed whole before any handler of the page
// sees it (the window's capture phase): no button pressed, no toggle closed, no press outside taken,
// no focus moved, no text selected. Keys that click are held the same way for the controls that ask
// (`holdPresses`); a click that no press began (a screen reader's action) counts from its own time.

import { useCallback, useEffect, useLayoutEffect, useState, type RefCallback } from 'react';

/** About a double click's time: presses closer than this to the control's appearance are not its. */
export const SETTLE_MS = 500;

export interface HoldOptions {
  ms?: number;
  /** Whether pointer presses are held too; keys alone for a control that only got the focus back. */
  pointer?: boolean;
}

const activates = (event: KeyboardEvent) => event.key === 'Enter' || event.key === ' ';

/**
 * A press as the page met it: its event's own time (`stamp`, on the clock of the system's events)
 * and the page's time when it was handled (`at`). The two clocks are never mixed: an engine's event
 * times may run seconds ahead of, or behind, the page's own clock, and a busy page handles a press
 * long after it was made.
 */
export interface Press {
  stamp: number;
  at: number;
}

/** When something appeared: the last press before it, which made it appear, and the page's time. */
export interface Shown {
  by: Press | null;
  at: number;
}

export function pressOf(event: Event): Press {
  return { stamp: event.timeStamp, at: performance.now() };
}

const PRESSES = ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click', 'keydown', 'keyup'] as const;
/** The events of one pointer press, each swallowed whole by a guard that holds it. */
const POINTER_EVENTS = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'dblclick'] as const;

let lastPress: Press | null = null;
// The pointer press under way or last made: from its pointerdown (or its mousedown, where the engine
// sends no pointer events), so its release and its click count from where it began.
let pointerPress: Press | null = null;
let pointerDownSeen = false;

/** What holds the pointer presses: everything within `scope` (the whole page when null). */
interface Guard {
  shown: Shown;
  scope: Element | null;
  ms: number;
}
const guards = new Set<Guard>();

function guarded(target: EventTarget | null, press: Press): boolean {
  for (const guard of guards) {
    const within = guard.scope === null || (target instanceof Node && guard.scope.contains(target));
    if (within && tooSoon(guard.shown, press, guard.ms)) return true;
  }
  return false;
}

function onPointerEvent(event: Event): void {
  const type = event.type;
  if (type === 'pointerdown' || (type === 'mousedown' && !pointerDownSeen)) pointerPress = pressOf(event);
  pointerDownSeen = type === 'pointerdown';
  // A click of a key or of an assistive technology: the keys' own holds answer for it.
  if ((type === 'click' || type === 'dblclick') && (event as MouseEvent).detail === 0) return;
  if (guards.size === 0 || !guarded(event.target, pointerPress ?? pressOf(event))) return;
  // A press's default actions (the focus, a selection, the click) are the mousedown's and the click's.
  if (type === 'mousedown' || type === 'click' || type === 'dblclick') event.preventDefault();
  event.stopImmediatePropagation();
}

/**
 * Guards the pointer presses from now on, until the release: a press within `scope` (the whole page
 * when null: a dialog, a menu or a card, whose opener and outside a second press must not reach
 * either) that came too soon after now (`tooSoon`), or began before now, is swallowed.
 */
export function guardPresses(scope: Element | null = null, ms = SETTLE_MS): () => void {
  const guard: Guard = { shown: shownNow(), scope, ms };
  guards.add(guard);
  return () => {
    guards.delete(guard);
  };
}

/**
 * For a surface shown while `shown`: guards the page's pointer presses as it appears, and again
 * whenever its content changes to another `view` (a card's menu that turns into a question in place).
 */
export function usePressGuard(shown: boolean, view?: unknown): void {
  useLayoutEffect(() => (shown ? guardPresses() : undefined), [shown, view]);
}
// The keys that click (Enter, Space) held down now, and what waits for all of them to be let go.
const keysDown = new Set<string>();
const afterKeys = new Set<() => void>();

function keysUp(): void {
  keysDown.clear();
  const waiting = Array.from(afterKeys);
  afterKeys.clear();
  for (const run of waiting) run();
}

// Every press is noted before any handler of the page sees it (the window's capture phase), so a
// control that a press makes appear knows that press.
if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  for (const type of PRESSES) {
    window.addEventListener(
      type,
      (event) => {
        // A click that no pointer made (a key's, a screen reader's) carries the page's time, not the
        // event clock's.
        if (type !== 'click' || (event as MouseEvent).detail > 0) lastPress = pressOf(event);
        if (!(event instanceof KeyboardEvent) || !activates(event)) return;
        if (type === 'keydown') keysDown.add(event.key);
        else if (type === 'keyup' && keysDown.delete(event.key) && keysDown.size === 0) keysUp();
      },
      true,
    );
  }
  // A key let go while the window had no focus is never heard.
  window.addEventListener('blur', keysUp);
  for (const type of POINTER_EVENTS) window.addEventListener(type, onPointerEvent, true);
}

/** Runs `run` once no key that clicks is held (at once when none is). */
function whenKeysUp(run: () => void): void {
  if (keysDown.size === 0) run();
  else afterKeys.add(run);
}

/** Notes that something appears now, for `tooSoon`. */
export function shownNow(): Shown {
  return { by: lastPress, at: performance.now() };
}

/**
 * Whether `press` came within `ms` of `shown`, and so was not meant for what appeared: handled
 * within `ms` of its appearance, or made (on the event clock) within `ms` of the press that made it
 * appear. A stamp that cannot be compared with that press's (none, or one on another clock) counts
 * from the handling alone.
 */
export function tooSoon(shown: Shown, press: Press, ms = SETTLE_MS): boolean {
  if (press.at - shown.at < ms) return true;
  const by = shown.by;
  if (!by || !(press.stamp > 0) || !(by.stamp > 0) || press.stamp < by.stamp) return false;
  return press.stamp - by.stamp < ms;
}

/**
 * Holds the presses of `element` from now for `ms`: a pointer press through the guard
 * (`guardPresses` over the element), and a key that would click whose press began too soon after the
 * element appeared (`tooSoon`) does not reach the element's handlers (with `pointer` false, keys
 * only: a control that only got the focus back). Returns the release, which ends the hold at once,
 * unless a key that clicks is held: the system repeats it only after its own delay, which may come
 * after the time is up, so the keys stay held until it is let go.
 */
export function holdPresses(element: HTMLElement, { ms = SETTLE_MS, pointer = true }: HoldOptions = {}): () => void {
  const shown = shownNow();
  const unguard = pointer ? guardPresses(element, ms) : () => {};
  // The key press under way on the element; 'held' for a key held since before, whose first press
  // went elsewhere.
  let began: Press | 'held' | null = null;
  const early = (press: Press | 'held') => press === 'held' || tooSoon(shown, press, ms);

  const onKeyDown = (event: KeyboardEvent) => {
    if (!activates(event)) return;
    if (!event.repeat) began = pressOf(event);
    else began ??= 'held';
    if (early(began)) event.preventDefault();
  };
  const onClick = (event: MouseEvent) => {
    if (event.detail !== 0) return;
    const start = began ?? pressOf(event);
    began = null;
    if (!early(start)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };

  element.addEventListener('keydown', onKeyDown, true);
  element.addEventListener('click', onClick, true);
  return () => {
    unguard();
    whenKeysUp(() => {
      element.removeEventListener('keydown', onKeyDown, true);
      element.removeEventListener('click', onClick, true);
    });
  };
}

/**
 * For the buttons that appear together in the place of another: the ref each of them takes, and
 * `aria-disabled`, which they carry while they take no press (so a screen reader, too, hears that
 * they are not available yet).
 */
export function useSettledPress(ms = SETTLE_MS): { ref: RefCallback<HTMLElement>; 'aria-disabled': true | undefined } {
  const [settled, setSettled] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setSettled(true), ms);
    return () => clearTimeout(timer);
  }, [ms]);
  const ref = useCallback((element: HTMLElement | null) => (element ? holdPresses(element, { ms }) : undefined), [ms]);
  return { ref, 'aria-disabled': settled ? undefined : true };
}
