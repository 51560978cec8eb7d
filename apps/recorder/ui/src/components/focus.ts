// The keyboard's place in the page is never lost to the document's body. When the control that
// holds the focus goes away (its screen, menu or card closes, the rail swaps its controls, a clip
// is removed) or turns inert, the focus moves to the control that took its place: the control at
// the same position under the nearest element still shown, else the nearest control around that
// position. A control disabled for a moment (while the panel is busy) keeps the place and gets the
// focus back once it is enabled. A dialog or card that closes names the control the focus returns
// to (its opener); the focus goes there, or to the control in its place.
//
// The page's own moves come first: a screen or card that focuses a control as it appears does so
// in its layout effects, and the keeper, which looks after every change of the document, finds the
// focus in place and does nothing.

import { useLayoutEffect, useRef, type RefObject } from 'react';
import { holdPresses, pressEchoes, SETTLE_MS } from './settle';

/** Where the focus was: the element, and each element around it with the position of the one below. */
export interface FocusPlace {
  element: HTMLElement;
  /** The ancestors, nearest first, each with the index among its children of the element below it. */
  around: readonly { element: HTMLElement; index: number }[];
}

const TABBABLE = 'a[href], button, input, select, textarea, [tabindex]';

let last: FocusPlace | null = null;
// `last` is where a closed dialog or card gives the focus back: it goes there even though that
// control never lost it.
let returning = false;
// An element that holds the focus only while the place has no control (the rail between its
// modes): the focus moves on from it as soon as a control is there.
let parked: HTMLElement | null = null;
let parking = false;
// The control that held the focus when it was disabled, and whether it is waited for no longer.
let waiting: HTMLElement | null = null;
let waitedOut = false;
/** How long the focus waits for a disabled control to take it again. */
const WAIT_MS = 2000;
// The end of the wait for `waiting`: one at a time, cleared when the wait ends another way.
let waitTimer: ReturnType<typeof setTimeout> | undefined;
let observer: MutationObserver | null = null;

export function placeOf(element: HTMLElement): FocusPlace {
  const around: { element: HTMLElement; index: number }[] = [];
  let node: HTMLElement = element;
  while (node.parentElement && node !== node.ownerDocument.body) {
    const parent = node.parentElement;
    around.push({ element: parent, index: Array.prototype.indexOf.call(parent.children, node) });
    node = parent;
  }
  return { element, around };
}

function shown(element: Element): boolean {
  return element.isConnected && element.closest('[inert]') === null && element.getClientRects().length > 0;
}

/** Whether the element can take the focus now (a disabled control cannot; one that waits for its settling can). */
function focusable(element: Element): element is HTMLElement {
  return element instanceof HTMLElement && shown(element) && !element.matches(':disabled') && element.closest('[hidden]') === null;
}

function tabbable(element: Element): element is HTMLElement {
  return focusable(element) && element.matches(TABBABLE) && (element as HTMLElement).tabIndex >= 0;
}

/** The controls under `root` that Tab reaches, in order. */
export function tabbables(root: Element): HTMLElement[] {
  return Array.from(root.querySelectorAll(TABBABLE)).filter(tabbable);
}

/** The first control under `root` (itself included) that Tab reaches. */
export function firstTabbable(root: Element | null | undefined): HTMLElement | null {
  if (!root) return null;
  if (tabbable(root)) return root;
  for (const candidate of root.querySelectorAll(TABBABLE)) if (tabbable(candidate)) return candidate;
  return null;
}

/** Whether the focus is nowhere a keyboard user can go on from. */
export function focusLost(): boolean {
  const active = document.activeElement;
  if (!active || active === document.body || active === document.documentElement) return true;
  return !focusable(active) || (active === parked && !returning);
}

/**
 * Moves the focus. A key held or pressed again for the control before (Enter twice, Enter held)
 * does not press the one that gets the focus.
 */
export function moveFocus(element: HTMLElement): void {
  // Scrolled into view where it is out of it (a clip in the strip).
  pageMove(() => element.focus());
  if (document.activeElement === element) holdKeys(element);
}

// How deep the page is in a focus move of its own.
let ownMoves = 0;

/**
 * Runs `move`, a focus move the page makes by itself (the keeper's, a screen's as it shows, the
 * window's refocus): unlike any other, it does not tell that the person or the reader moved on.
 */
export function pageMove<T>(move: () => T): T {
  ownMoves++;
  try {
    return move();
  } finally {
    ownMoves--;
  }
}

/** For a while, the keys that press a control do not press `element`, which just got the focus. */
export function holdKeys(element: HTMLElement): void {
  const release = holdPresses(element, { pointer: false });
  setTimeout(release, SETTLE_MS);
}

/**
 * A control Tab reaches, or would once it is enabled again: a control that is disabled for a
 * moment (while the panel is busy) still stands in its place.
 */
function control(element: Element, disabledToo: boolean): element is HTMLElement {
  return disabledToo && element instanceof HTMLElement && element.matches(':disabled')
    ? shown(element) && element.closest('[hidden]') === null && element.tabIndex >= 0
    : tabbable(element);
}

function firstControl(root: Element, disabledToo: boolean): HTMLElement | null {
  if (control(root, disabledToo)) return root;
  for (const candidate of root.querySelectorAll(TABBABLE)) if (control(candidate, disabledToo)) return candidate;
  return null;
}

/** The control at `path`'s position under `root`, as deep as the position still exists, else the nearest one around it. */
function inPlace(root: Element, path: readonly number[], disabledToo: boolean): HTMLElement | null {
  let node: Element = root;
  for (const index of path) {
    const next = node.children[index];
    if (!next) break;
    node = next;
  }
  for (let at: Element | null = node; at; at = at === root ? null : at.parentElement) {
    const found = firstControl(at, disabledToo);
    if (found) return found;
  }
  return null;
}

/**
 * The control that takes `place`'s: under the nearest ancestor still shown, the child that now
 * stands where the element's stood (or the nearest after it, then before it), at the same position
 * inside it; else the ancestor itself when it can hold the focus (a place that has no control for
 * now). The control found may be disabled for the moment (unless `disabledToo` is off).
 */
function replacement(place: FocusPlace, disabledToo: boolean): { element: HTMLElement; park: boolean } | null {
  for (let level = 0; level < place.around.length; level++) {
    const { element: parent, index } = place.around[level]!;
    if (!shown(parent)) continue;
    // The position of the element under the child at `index`, from that child down.
    const path = place.around
      .slice(0, level)
      .map((step) => step.index)
      .reverse();
    const kids = Array.from(parent.children);
    const order = [...kids.slice(index), ...kids.slice(0, index).reverse()];
    for (const kid of order) {
      const found = inPlace(kid, path, disabledToo);
      if (found) return { element: found, park: false };
    }
    if (parent.hasAttribute('tabindex') && focusable(parent)) return { element: parent, park: true };
  }
  return null;
}

/**
 * Whether the focus waits for `element`, a control disabled for a moment (busy, a dialog's opener
 * while its action runs): it comes back to it once it is enabled. For one that stays disabled (a
 * take started) the wait ends after a while, and its neighbour takes the focus.
 */
function waitFor(element: HTMLElement): boolean {
  if (waitedOut || !shown(element) || !element.matches(':disabled')) return false;
  if (waiting !== element) {
    stopWaiting();
    waiting = element;
    waitTimer = setTimeout(() => {
      waitTimer = undefined;
      waitedOut = true;
      restore();
    }, WAIT_MS);
  }
  return true;
}

/** The focus waits for no control. */
function stopWaiting(): void {
  clearTimeout(waitTimer);
  waitTimer = undefined;
  waiting = null;
  waitedOut = false;
}

function restore(): void {
  if (!last || !focusLost() || holdingForAsked()) return;
  const { element } = last;
  if (waitFor(element)) return;
  // The focus left a control that is still there (a press on the page's background): no move.
  if (!returning && parked === null && waiting !== element && focusable(element)) return;
  const found = focusable(element) ? { element, park: false } : replacement(last, !waitedOut);
  stopWaiting();
  if (!found) return;
  returning = false;
  if (document.activeElement === found.element) return;
  if (!found.park) {
    // A control in the place that is disabled for now takes the focus once it is enabled; a parked
    // focus stays parked meanwhile.
    if (found.element.matches(':disabled')) {
      last = placeOf(found.element);
      waitFor(found.element);
      return;
    }
    moveFocus(found.element);
    return;
  }
  // A parked focus is not a place of its own: the place it keeps stays the one to go on from.
  parking = true;
  try {
    found.element.focus({ preventScroll: true });
  } finally {
    parking = false;
  }
  parked = found.element;
}

// A control asked for before it shows (the stopped clip's decision, asked for by Stop): the first
// such control to show takes the focus, wherever the keeper put it meanwhile, unless the person or
// the reader moved on first (`movedOn`), the work that leads to it ended without it, or it took too
// long.
let asked: { selector: string; until: number } | null = null;
/** How long a control asked for is waited for (a long take's save). */
const ASK_MS = 60_000;
/**
 * How long a lost focus waits for it before the keeper puts the focus in its place: a screen
 * reader hears nothing meanwhile rather than the box or a control that only stands in for it.
 */
const ASK_HOLD_MS = 10_000;
let askHold: { until: number; timer: ReturnType<typeof setTimeout> } | null = null;

/** The attribute of the stopped clip's choices (Sync, Keep here, Delete), wherever they show. */
export const CHOICE = { 'data-choice': '' } as const;

/**
 * The first of the stopped clip's choices to show that can act takes the focus (after a Stop).
 * `work` is the stop: once it has ended, a lost focus waits no longer, and without a choice in the
 * page (the stop failed) nothing is waited for at all.
 */
export function focusChoiceWhenShown(work?: Promise<unknown>): void {
  const ask = { selector: '[data-choice]', until: Date.now() + ASK_MS };
  asked = ask;
  if (askHold) clearTimeout(askHold.timer);
  askHold = { until: Date.now() + ASK_HOLD_MS, timer: setTimeout(restore, ASK_HOLD_MS) };
  const ended = () => {
    if (asked !== ask) return;
    // After the page has shown what the work's end changed.
    setTimeout(() => {
      if (asked !== ask) return;
      if (document.querySelector(ask.selector) === null) asked = null;
      endHold();
      if (!takeAsked()) restore();
    }, 0);
  };
  work?.then(ended, ended);
}

function endHold(): void {
  if (askHold) clearTimeout(askHold.timer);
  askHold = null;
}

/**
 * The person or the reader moved on (a key, a press, a focus move of their own): a control asked
 * for never takes the focus from where they are, and a lost focus is put in its place at once.
 */
function movedOn(): void {
  if (!asked && !askHold) return;
  asked = null;
  endHold();
  setTimeout(restore, 0);
}

/** Whether a lost focus waits for the control asked for, rather than moving on now. */
function holdingForAsked(): boolean {
  return asked !== null && askHold !== null && Date.now() < askHold.until;
}

function takeAsked(): boolean {
  if (!asked) return false;
  if (Date.now() > asked.until) {
    asked = null;
    return false;
  }
  const target = Array.from(document.querySelectorAll(asked.selector)).find(tabbable);
  if (!target) return holdingForAsked() && focusLost();
  asked = null;
  if (document.activeElement !== target) moveFocus(target);
  return true;
}

/** Keys that only change another's meaning, pressed alone. */
export const MODIFIERS: ReadonlySet<string> = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'CapsLock']);

/**
 * Whether the key is Tab, with or without Shift: the web view names Shift+Tab (GTK's left tab)
 * "Unidentified", where the key's code still says Tab.
 */
export function isTabKey(event: { key: string; code?: string }): boolean {
  return event.key === 'Tab' || event.code === 'Tab';
}

/** Starts keeping the focus in place (once per page). */
export function keepFocus(): void {
  if (observer || typeof document === 'undefined') return;
  document.addEventListener(
    'focusin',
    (event) => {
      if (parking || !(event.target instanceof HTMLElement)) return;
      // A move the page did not make, to another control than the one the keyboard was at: the
      // reader's own (a key or a press has said so before it).
      if (ownMoves === 0 && event.target !== last?.element) movedOn();
      last = placeOf(event.target);
      returning = false;
      parked = null;
      stopWaiting();
    },
    true,
  );
  // The person moving on drops a control asked for: any press (but the rest of a double click on
  // Stop, which is gone), any key but a modifier alone or the repeats of a key held (the Enter that
  // pressed Stop).
  document.addEventListener(
    'pointerdown',
    () => {
      if (!pressEchoes()) movedOn();
    },
    true,
  );
  document.addEventListener(
    'keydown',
    (event) => {
      if (!event.repeat && !MODIFIERS.has(event.key)) movedOn();
    },
    true,
  );
  observer = new MutationObserver(() => {
    if (!takeAsked()) restore();
  });
  observer.observe(document.documentElement, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: ['inert', 'disabled', 'hidden'],
  });
  if (document.activeElement instanceof HTMLElement && document.activeElement !== document.body) last = placeOf(document.activeElement);
}

/** Where the focus is, or was last when nothing holds it now (the item of a menu that just closed). */
export function currentPlace(): FocusPlace | null {
  const active = document.activeElement;
  if (active instanceof HTMLElement && !focusLost()) return placeOf(active);
  return last;
}

/** A dialog or card closes: the focus goes back to `place` (or the control in its place) once it is lost. */
export function returnFocusTo(place: FocusPlace | null): void {
  if (!place) return;
  last = place;
  returning = true;
  parked = null;
  stopWaiting();
}

/**
 * A screen that takes the place of another takes the focus as it shows, when the focus has nowhere
 * else to be: on the control `pick` names once the screen is `ready` (its content loaded), and on
 * its first control until then, unless the focus has moved on meanwhile.
 */
export function useFocusOnShow(ref: RefObject<HTMLElement | null>, pick?: (root: HTMLElement) => HTMLElement | null, ready = true): void {
  // undefined: the screen has not shown yet; null: done; else the control that holds the focus
  // until the screen is ready.
  const holding = useRef<HTMLElement | null | undefined>(undefined);
  useLayoutEffect(() => {
    const root = ref.current;
    if (!root || holding.current === null) return;
    const free = holding.current === undefined ? focusLost() : document.activeElement === holding.current;
    if (!free) {
      holding.current = null;
      return;
    }
    const target = (ready ? pick?.(root) : null) ?? firstTabbable(root);
    if (target) moveFocus(target);
    holding.current = ready || !target ? null : target;
  }, [ready]);
}
