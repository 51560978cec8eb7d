// The keyboard's place as the web view around the page hands it on. The view is a widget of its
// window: Tab past the page's last control (or Shift+Tab before its first) leaves the page for the
// view itself, a stop with no name that shows no ring, so the page wraps Tab from its last control
// to its first and back. When the window comes forward (shown again, or given the keyboard back),
// the view tells a screen reader of its own focus only, and the page's focused control is never
// said; so the page gives that control the focus anew once the view has it.

import { currentPlace, focusLost, tabbables } from './focus';

/** Long enough for the view's own focus event to be sent first: the control's comes after it. */
const REFOCUS_MS = 300;

let installed = false;

/** Tab from the page's last control goes to its first, Shift+Tab from its first to its last. */
function wrapTab(event: KeyboardEvent): void {
  if (event.key !== 'Tab' || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
  const controls = tabbables(document.body);
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (!first || !last) return;
  const active = document.activeElement;
  const target = event.shiftKey ? (active === first ? last : null) : active === last ? first : null;
  if (!target) return;
  event.preventDefault();
  target.focus();
}

/** Whether the window gave the keyboard away (hidden, or another window took it): it may come back. */
let away = false;

/** The window has the keyboard again: its control (or the one in the focus's last place) takes the focus anew. */
function sayFocusedControl(): void {
  // The page's first focus is no coming back, and a press in it already moves the focus itself.
  if (!away) return;
  away = false;
  const place = currentPlace();
  const control = focusLost() ? (place?.element ?? null) : document.activeElement;
  if (!(control instanceof HTMLElement) || !control.isConnected) return;
  // Focusing the control that has the focus changes nothing, so nothing is said: it lets it go first.
  if (document.activeElement === control) control.blur();
  setTimeout(() => {
    if (focusLost()) control.focus({ preventScroll: true });
  }, REFOCUS_MS);
}

/** Starts handing the keyboard's place on between the page and its view (once per page). */
export function keepFocusInView(): void {
  if (installed || typeof window === 'undefined') return;
  installed = true;
  document.addEventListener('keydown', wrapTab);
  // The view tells the page of its window hidden and shown, and of the keyboard lost and got back;
  // which of the two comes first differs, so either is taken.
  window.addEventListener('blur', () => (away = true));
  window.addEventListener('focus', sayFocusedControl);
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) away = true;
    else if (document.hasFocus()) sayFocusedControl();
  });
}
