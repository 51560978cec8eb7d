// A control that takes the place of another under the pointer or the focus (the stopped clip's Sync
// where Stop was, the New button that gets the focus back from its dialog) must not take the rest
// of a press meant for the one before it: the second press of a double click, a key pressed twice
// or held. For a short while after it appears it takes no press, and a press that began in that
// while is not taken when it ends; a click that no press began (a screen reader's action) counts
// from its own time.

import { useCallback, useEffect, useState, type RefCallback } from 'react';

/** About a double click's time: presses closer than this to the control's appearance are not its. */
export const SETTLE_MS = 500;

export interface HoldOptions {
  ms?: number;
  /** Whether pointer presses are held too; keys alone for a control that only got the focus back. */
  pointer?: boolean;
}

const activates = (event: KeyboardEvent) => event.key === 'Enter' || event.key === ' ';

/**
 * When a press happened: the event's own time, which the system gave it. A page that was busy
 * (saving the stop, drawing the decision) handles the second press of a double click long after
 * it was made, and the time of its handling would pass it as a late, deliberate press. An engine
 * whose event times are not on the page's clock is read at the handling.
 */
function pressedAt(event: Event): number {
  const now = performance.now();
  return event.timeStamp > 0 && event.timeStamp <= now ? event.timeStamp : now;
}

/**
 * Holds the presses of `element` from now for `ms`: a click, or a key that would click, whose
 * press began before the time is up does not reach the element's handlers. Returns the release.
 * A key may already be held when the hold begins (the Enter that closed a dialog), and the system
 * repeats it only after its own delay, which may come after the time is up: the keys stay held
 * after the release until an Enter or Space is let go.
 */
export function holdPresses(element: HTMLElement, { ms = SETTLE_MS, pointer = true }: HoldOptions = {}): () => void {
  const until = performance.now() + ms;
  // When the press under way on the element began; -Infinity for a held key whose first press
  // went elsewhere.
  let began: number | null = null;
  // Whether a key that was down before the hold, or pressed on the element since, may still be held.
  let keyMayBeHeld = true;
  let released = false;

  const onPointerDown = (event: PointerEvent) => {
    began = pressedAt(event);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    if (!activates(event)) return;
    keyMayBeHeld = true;
    if (!event.repeat) began = pressedAt(event);
    else began ??= -Infinity;
    if (began < until) event.preventDefault();
  };
  const onClick = (event: MouseEvent) => {
    const keyed = event.detail === 0;
    if (!pointer && !keyed) return;
    const start = began ?? pressedAt(event);
    began = null;
    if (start >= until) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };

  const page = element.ownerDocument;
  const releaseKeys = () => {
    element.removeEventListener('keydown', onKeyDown, true);
    element.removeEventListener('click', onClick, true);
    page.removeEventListener('keyup', onKeyUp, true);
  };
  const onKeyUp = (event: KeyboardEvent) => {
    if (!activates(event)) return;
    keyMayBeHeld = false;
    if (released) releaseKeys();
  };

  if (pointer) element.addEventListener('pointerdown', onPointerDown, true);
  element.addEventListener('keydown', onKeyDown, true);
  element.addEventListener('click', onClick, true);
  page.addEventListener('keyup', onKeyUp, true);
  return () => {
    released = true;
    element.removeEventListener('pointerdown', onPointerDown, true);
    if (!keyMayBeHeld) releaseKeys();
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
