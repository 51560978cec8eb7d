// The keyboard's place as the web view around the page hands it on. The view is a widget of its
// window: Tab past the page's last control (or Shift+Tab before its first) leaves the page for the
// view itself, a stop with no name that shows no ring, and in an open modal dialog the view goes on
// to the dialog's element itself or nowhere at all. So the page takes every Tab that would leave
// the controls it has: from the last control to the first and back, inside the topmost open modal
// dialog while one is open. When the window comes forward (shown again, or given the keyboard
// back), the view tells a screen reader of its own focus only, and the page's focused control is
// never said; so the page gives that control the focus anew once the view has it, without ever
// letting it go in between: a key typed meanwhile still reaches it. A key that moved the focus
// meanwhile (a menu it opened, whose item takes the focus as it opens) is left where it went.

import { currentPlace, focusLost, isTabKey, MODIFIERS, pageMove, tabbables } from './focus';

/** Long enough for the view's own focus event to be sent first: the control's comes after it. */
const REFOCUS_MS = 300;

let installed = false;

/** The topmost open modal dialog, whose controls alone Tab goes through; else the page's body. */
function tabScope(): HTMLElement {
  const dialogs = Array.from(document.querySelectorAll<HTMLDialogElement>('dialog[open]')).filter((dialog) => dialog.matches(':modal'));
  return dialogs[dialogs.length - 1] ?? document.body;
}

/**
 * Tab from the last control goes to the first, Shift+Tab from the first to the last; from no
 * control of the scope (the dialog's own element, the page's body) Tab goes to the first and
 * Shift+Tab to the last. Any other Tab is the view's own, from one control to the next.
 */
function wrapTab(event: KeyboardEvent): void {
  if (!isTabKey(event) || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const scope = tabScope();
  const controls = tabbables(scope);
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (!first || !last) {
    // Nothing in the scope takes the focus: the key goes nowhere rather than out of it.
    event.preventDefault();
    return;
  }
  const active = document.activeElement;
  const within = active instanceof Element && active !== scope && scope.contains(active);
  let target: HTMLElement | null;
  if (!within) target = event.shiftKey ? last : first;
  else if (event.shiftKey) target = active === first ? last : null;
  else target = active === last ? first : null;
  if (!target) return;
  event.preventDefault();
  target.focus();
}

/**
 * Whether the window is without the keyboard (not yet given it, hidden, or another window took
 * it): it may come.
 */
let away = false;
/** The refocus that waits for the view's own focus event: one at a time. */
let refocus: ReturnType<typeof setTimeout> | undefined;

/** Whether a key or a press came since the window got the keyboard back: the person moved on. */
let movedSince = false;
/**
 * How long after the window gets the keyboard back the page's own focus moves are still followed:
 * what the panel shows as it comes forward (a stopped clip's decision, the rail's swap at a start)
 * settles within it.
 */
const FOLLOW_MS = 2000;
let followUntil = 0;
/** The control that held the focus as the window got the keyboard back. */
let cameBackOn: Element | null = null;
/** The element the focus last left, while followed. */
let leftFrom: EventTarget | null = null;
/** Whether the refocus itself is moving the focus. */
let refocusing = false;
/** The control that takes the focus once the window first has the keyboard (`focusWhenShown`). */
let firstFocus: HTMLElement | null = null;

const following = () => !refocusing && !movedSince && Date.now() < followUntil;

/**
 * The window has the keyboard again: once the view has said its own focus, the control that holds
 * the focus takes it anew, so that the reader is left on it, not on the view.
 */
function sayFocusedControl(): void {
  // A press in the page already moves the focus itself.
  if (!away) return;
  away = false;
  movedSince = false;
  cameBackOn = document.activeElement;
  followUntil = Date.now() + FOLLOW_MS;
  refocusLater();
}

function refocusLater(): void {
  clearTimeout(refocus);
  refocus = setTimeout(refocusNow, REFOCUS_MS);
}

function refocusNow(): void {
  refocus = undefined;
  if (takeFirstFocus()) return;
  const active = document.activeElement;
  // A key or press moved the focus meanwhile (a menu it opened): it stays where it went.
  if (movedSince && active !== cameBackOn) return;
  // The keeper puts a lost focus in its place, which is said: while the page settles, the refocus
  // waits for it; after that, the focus's last place takes it.
  if (focusLost() && following()) {
    refocusLater();
    return;
  }
  const target = focusLost() ? (currentPlace()?.element ?? null) : active;
  if (!(target instanceof HTMLElement) || !target.isConnected) return;
  // Focusing the control that has the focus changes nothing, so nothing is said: it lets it go
  // and takes it again in one step, so that no key falls between the two.
  refocusing = true;
  try {
    pageMove(() => {
      if (active === target) target.blur();
      target.focus({ preventScroll: true });
    });
  } finally {
    refocusing = false;
  }
}

/**
 * The page moved the focus while the window came forward. Before the refocus, the refocus waits
 * until the moves have settled, so that it comes after them and after the view's own focus event.
 * After it, a control that lost the focus and took it back (put back in its place) is told to
 * the reader as nothing at all, so it is given the focus anew; a move to another control is said.
 */
function followFocus(event: FocusEvent): void {
  if (!following()) return;
  if (event.type === 'focusout') leftFrom = event.target;
  else if (refocus !== undefined || event.target === leftFrom) refocusLater();
}

/**
 * Gives `element` the focus the page starts on (a screen's first field): at once while the window
 * has the keyboard; else once the window gets it and the view has said its own focus, so that a
 * reader hears the window, then the field, each once. A key typed before that (the person typing
 * as the window comes) gives it the focus at once, and reaches it.
 */
export function focusWhenShown(element: HTMLElement): void {
  keepFocusInView();
  if (away) firstFocus = element;
  else element.focus();
}

/** The first focus waits, and nothing took the focus meanwhile: `firstFocus` takes it now. */
function takeFirstFocus(): boolean {
  const element = firstFocus;
  firstFocus = null;
  if (!element?.isConnected || !focusLost()) return false;
  pageMove(() => element.focus({ preventScroll: true }));
  return true;
}

/** Starts handing the keyboard's place on between the page and its view (once per page). */
export function keepFocusInView(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  // A page that starts in a window not yet shown (the panel at start) has its control focused
  // before the window first gets the keyboard: the view's focus event then comes after the
  // control's, and the control is given the focus anew as when the window comes back.
  away = !document.hasFocus();
  document.addEventListener('keydown', wrapTab);
  // A key's text goes to the element that has the focus once its keydown has been handled.
  document.addEventListener('keydown', takeFirstFocus, true);
  const moved = (event: Event) => {
    // A modifier alone (the shortcut's, pressed as the window lost the keyboard) or a held key's
    // repeats move nothing.
    if (!(event instanceof KeyboardEvent && (event.repeat || MODIFIERS.has(event.key)))) movedSince = true;
  };
  document.addEventListener('keydown', moved, true);
  document.addEventListener('pointerdown', moved, true);
  document.addEventListener('focusin', followFocus, true);
  document.addEventListener('focusout', followFocus, true);
  // The view tells the page of its window hidden and shown, and of the keyboard lost and got back;
  // which of the two comes first differs, so either is taken.
  window.addEventListener('blur', () => (away = true));
  window.addEventListener('focus', sayFocusedControl);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) away = true;
    else if (document.hasFocus()) sayFocusedControl();
  });
}
