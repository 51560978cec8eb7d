// The one press guard. A surface that appears (a dialog, a question, a menu, a clip's card, or a
// control that takes the place of another under the pointer or the focus: the stopped clip's Sync
// where Stop was) must not take the rest of a press meant for what was there before: the second press
// of a double click, a key pressed twice or held. For a short while after a surface appears, a
// pointer press that began in that while, or before it appeared, is swallowed whole before any
// handler of the page sees it (the window's capture phase): no button pressed, no toggle closed, no
// press outside taken, no focus moved, no text selected. Inside the surface only a press made where
// the press that made it appear was made is swallowed (a double click's second press is; a quick
// press aimed at an item of a menu just opened is not). A control that takes another's place holds
// its own clicks and keys by the same rule (`holdPresses`), each press paired with its own gesture: a
// key's hold ends as that key is let go, and a click that no key or pointer began (a screen reader's
// action) counts from its own time, never from an older press's.

import { useCallback, useEffect, useLayoutEffect, useState, type RefCallback, type RefObject } from 'react';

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
  /** Where a pointer press was made, in the view. */
  x?: number;
  y?: number;
}

/** When something appeared: the last press before it, which made it appear, and the page's time. */
export interface Shown {
  by: Press | null;
  at: number;
}

export function pressOf(event: Event): Press {
  const press: Press = { stamp: event.timeStamp, at: performance.now() };
  if (event instanceof MouseEvent) Object.assign(press, { x: event.clientX, y: event.clientY });
  return press;
}

/** How far apart two presses of one double click may be, as the system's settings keep them. */
const DOUBLE_CLICK_DISTANCE = 8;

/**
 * Whether `press` was made where the press that made `shown` appear was: the second press of a
 * double click is. A press elsewhere was aimed at what shows now; without a pointer press to compare
 * (the surface came from a key), the time alone answers.
 */
function samePlace(shown: Shown, press: Press): boolean {
  const by = shown.by;
  if (by?.x === undefined || by.y === undefined || press.x === undefined || press.y === undefined) return true;
  return Math.hypot(press.x - by.x, press.y - by.y) <= DOUBLE_CLICK_DISTANCE;
}

const PRESSES = ['pointerdown', 'pointerup', 'mousedown', 'mouseup', 'click', 'keydown', 'keyup'] as const;
/** The events of one pointer press, each swallowed whole by a guard that holds it. */
const POINTER_EVENTS = ['pointerdown', 'mousedown', 'pointerup', 'mouseup', 'click', 'dblclick'] as const;

let lastPress: Press | null = null;
// Whether the last press was a key's (a key's click, an assistive technology's, changes nothing).
let lastByKey = false;
// The pointer press under way or last made: from its pointerdown (or its mousedown, where the engine
// sends no pointer events), so its release and its click count from where it began.
let pointerPress: Press | null = null;
let pointerDownSeen = false;
// The press that began the pointer's last run of presses in one place (a double click's first), and
// what it pressed; and whether the press under way is the rest of such a run on a control that went
// away meanwhile (`pressEchoes`).
let runStart: { press: Press; control: Element } | null = null;
let echoing = false;

/** The control a press was made on: the element that takes the focus for it, else the element itself. */
function controlAt(target: Element): Element {
  return target.closest('button, input, select, textarea, a[href], [tabindex]') ?? target;
}

/**
 * Whether `control`, pressed before, can take no more of a press that lands on `target` now: it is
 * no longer under the pointer (a menu's item that closed its menu, a card's Delete, Stop as the rail
 * swaps its controls), or it is inert, hidden or disabled.
 */
function goneFrom(control: Element, target: EventTarget | null): boolean {
  if (!control.isConnected || !(target instanceof Node) || !control.contains(target)) return true;
  return control.closest('[inert]') !== null || control.getClientRects().length === 0 || control.matches(':disabled');
}

/** Notes the pointer press that begins now, and whether it is the rest of a double click on a control gone. */
function notePointerPress(event: Event, press: Press): void {
  const run = runStart;
  const first: Shown | null = run && { by: run.press, at: run.press.at };
  echoing = run !== null && first !== null && tooSoon(first, press) && samePlace(first, press) && goneFrom(run.control, event.target);
  // A double click's later presses count from its first.
  if (!echoing) runStart = event.target instanceof Element ? { press, control: controlAt(event.target) } : null;
}

/**
 * Whether the pointer press under way is the second press of a double click (or a later one) whose
 * first press made its control go away. It is meant for that control, not for what lies under it
 * now: it moves no focus (the body, or the rail's box under Stop, would get it) and selects nothing,
 * so the keyboard stays where the first press left it.
 */
export function pressEchoes(): boolean {
  return echoing;
}

/**
 * Whether a click is the rest of a press already taken: the second (or a later) click of a double
 * click, as the system counts them (close in time and place), or the click of a key's repeat (Enter
 * held). A control that acts as it is pressed and stays under the press (Pause, which turns into
 * Resume) takes the whole double click, and a key held, as one press; presses further apart, or a
 * key let go between, are two. A key's first click and an assistive technology's always act.
 */
export function restOfPress(event: { detail: number }): boolean {
  return event.detail > 1 || (event.detail === 0 && repeating !== null);
}

/**
 * What holds the page's pointer presses: a surface shown at `shown`, its own element the backdrop
 * around its content when `backdrop`.
 */
interface Guard {
  shown: Shown;
  surface: Element;
  backdrop: boolean;
  ms: number;
}
const guards = new Set<Guard>();

function guarded(target: EventTarget | null, press: Press): boolean {
  for (const guard of guards) {
    const { surface } = guard;
    const inside = target instanceof Node && surface.contains(target) && !(guard.backdrop && target === surface);
    if (tooSoon(guard.shown, press, guard.ms) && (!inside || samePlace(guard.shown, press))) return true;
  }
  return false;
}

function onPointerEvent(event: Event): void {
  const type = event.type;
  if (type === 'pointerdown' || (type === 'mousedown' && !pointerDownSeen)) {
    pointerPress = pressOf(event);
    notePointerPress(event, pointerPress);
  }
  pointerDownSeen = type === 'pointerdown';
  if (type === 'mousedown' && echoing) event.preventDefault();
  // A click of a key or of an assistive technology: the keys' own holds answer for it.
  if ((type === 'click' || type === 'dblclick') && (event as MouseEvent).detail === 0) return;
  if (guards.size === 0 || !guarded(event.target, pointerPress ?? pressOf(event))) return;
  // A press's default actions (the focus, a selection, the click) are the mousedown's and the click's.
  if (type === 'mousedown' || type === 'click' || type === 'dblclick') event.preventDefault();
  event.stopImmediatePropagation();
}

/**
 * Guards the page's pointer presses from now on, until the release, for `surface` as it appears: a
 * press that came too soon after now (`tooSoon`), or began before now, is swallowed, inside the
 * surface only where the press that made it appear was made. `backdrop`: the surface's own element
 * is the backdrop around its content (a modal dialog), whose presses count as outside.
 */
export function guardPresses(surface: Element, { ms = SETTLE_MS, backdrop = false } = {}): () => void {
  const guard: Guard = { shown: shownNow(), surface, backdrop, ms };
  guards.add(guard);
  return () => {
    guards.delete(guard);
  };
}

/**
 * For a surface under `ref` shown while `shown`: guards the page's pointer presses as it appears, and
 * again whenever its content changes to another `view` (a card's menu that turns into a question in
 * place).
 */
export function usePressGuard(ref: RefObject<Element | null>, shown: boolean, view?: unknown): void {
  useLayoutEffect(() => (shown && ref.current ? guardPresses(ref.current) : undefined), [ref, shown, view]);
}

// The keys that click (Enter, Space) held down now, and what waits for all of them to be let go.
const keysDown = new Set<string>();
const afterKeys = new Set<() => void>();
// The last keydown of a key that clicks while it is a repeat of that key held, until that key is let
// go or another such key goes down: the click that Enter's repeat makes comes after it, in a task of
// its own in some engines.
let repeating: KeyboardEvent | null = null;

/**
 * Whether a keydown repeats a key held down: the engine says so (`repeat`), or the key went down
 * before with no keyup between (an engine that marks no repeats).
 */
function keyRepeats(event: KeyboardEvent): boolean {
  return event.repeat || event === repeating;
}

function keysUp(): void {
  repeating = null;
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
        if (type !== 'click' || (event as MouseEvent).detail > 0) {
          lastPress = pressOf(event);
          lastByKey = event instanceof KeyboardEvent;
        }
        if (!(event instanceof KeyboardEvent) || !activates(event)) return;
        if (type === 'keydown') {
          repeating = event.repeat || keysDown.has(event.key) ? event : null;
          keysDown.add(event.key);
        } else if (type === 'keyup' && keysDown.delete(event.key)) {
          if (repeating?.key === event.key) repeating = null;
          if (keysDown.size === 0) keysUp();
        }
      },
      true,
    );
  }
  // A key let go while the window had no focus is never heard.
  window.addEventListener('blur', keysUp);
  for (const type of POINTER_EVENTS) window.addEventListener(type, onPointerEvent, true);
}

/**
 * How the page focuses a control for a key (a menu's item, the toggle in its new name): shown as the
 * keyboard's focus, ring and all, as Tab's is. WebKitGTK shows a focus moved by script as the
 * keyboard's only if the focus it leaves was shown so: never after a click put the focus somewhere,
 * whatever keys were pressed since.
 */
export const KEYED_FOCUS = { focusVisible: true } as FocusOptions;

/** Whether the last press was made with a key. */
export function pressedByKey(): boolean {
  return lastByKey;
}

/** Whether a key that clicks (Enter, Space) is held down now. */
export function clickKeyHeld(): boolean {
  return keysDown.size > 0;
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
 * The guard's form for a control that takes another's place (it guards no page around it, and takes
 * a key that would click the same way): a click, or a key that would click, whose press began too
 * soon after the element appeared (`tooSoon`) does not reach the element's handlers. Returns the
 * release, which ends every listener of the hold at once, unless a key that clicks is held: the
 * system repeats it only after its own delay, which may come after the time is up, so the keys stay
 * held until it is let go.
 */
export function holdPresses(element: HTMLElement, { ms = SETTLE_MS, pointer = true }: HoldOptions = {}): () => void {
  const shown = shownNow();
  // The press under way on the element and the key that made it (null: the pointer); 'held' for a
  // key held since before, whose first press went elsewhere.
  let began: { press: Press | 'held'; key: string | null } | null = null;
  const early = (press: Press | 'held') => press === 'held' || tooSoon(shown, press, ms);

  // A press ends with its own gesture: its key let go (a key held back never clicks), or the pointer
  // released. The click that a key or the pointer makes as it is let go (Space's, the pointer's)
  // comes in that same task, so the press is forgotten only after it.
  const end = (key: string | null) => {
    const ending = began;
    if (ending === null || ending.key !== key) return;
    setTimeout(() => {
      if (began === ending) began = null;
    }, 0);
  };
  const onPointerDown = (event: PointerEvent) => {
    began = { press: pressOf(event), key: null };
  };
  const onPointerUp = () => end(null);
  const onKeyDown = (event: KeyboardEvent) => {
    if (!activates(event)) return;
    if (!keyRepeats(event)) began = { press: pressOf(event), key: event.key };
    else if (began?.key !== event.key) began = { press: 'held', key: event.key };
    if (early(began.press)) event.preventDefault();
  };
  const onKeyUp = (event: KeyboardEvent) => end(event.key);
  // A key let go while the window had no focus is never heard.
  const onBlur = () => {
    began = null;
  };
  const onClick = (event: MouseEvent) => {
    const keyed = event.detail === 0;
    if (!pointer && !keyed) return;
    // A key's click takes the key's press, a pointer's the pointer's; a click that neither began (an
    // assistive technology's) counts from its own time.
    const own = began !== null && (began.key !== null) === keyed ? began.press : null;
    began = null;
    if (!early(own ?? pressOf(event))) return;
    event.preventDefault();
    event.stopImmediatePropagation();
  };

  if (pointer) {
    element.addEventListener('pointerdown', onPointerDown, true);
    window.addEventListener('pointerup', onPointerUp, true);
    window.addEventListener('pointercancel', onPointerUp, true);
  }
  element.addEventListener('keydown', onKeyDown, true);
  element.addEventListener('click', onClick, true);
  window.addEventListener('keyup', onKeyUp, true);
  window.addEventListener('blur', onBlur);
  return () => {
    element.removeEventListener('pointerdown', onPointerDown, true);
    window.removeEventListener('pointerup', onPointerUp, true);
    window.removeEventListener('pointercancel', onPointerUp, true);
    whenKeysUp(() => {
      element.removeEventListener('keydown', onKeyDown, true);
      element.removeEventListener('click', onClick, true);
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('blur', onBlur);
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
