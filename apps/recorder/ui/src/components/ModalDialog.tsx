// The frame of every dialog of the main panel: a native modal dialog laid exactly over the panel's
// `app` element, closed only through its owner's onClose. A press on its backdrop closes it. As it
// opens, the press guard holds the page's presses (`guardPresses`): the second press of a double
// click on its opener reaches neither its backdrop nor its content.

import { useLayoutEffect, useRef, type MouseEvent, type ReactNode } from 'react';
import { escapePending, trackEscapeKeys } from './escape';
import { currentPlace, holdKeys, keepFocus, returnFocusTo } from './focus';
import { clickKeyHeld, guardPresses } from './settle';

export interface ModalDialogProps {
  /** Accessible name of the dialog. */
  label: string;
  /** An alert dialog (a question whose answer matters). */
  alert?: boolean;
  onClose: () => void;
  children: ReactNode;
}

interface OpenDialog {
  close: () => void;
}

// Open dialogs, the most recently shown last: an Escape that no one else handled closes the topmost.
const openDialogs: OpenDialog[] = [];

// Dialog elements we closed ourselves whose (asynchronous) close event has not arrived yet. It is
// kept per element, not per effect: when the effect runs again on the same element (a remount in
// strict mode), the close event of the earlier run must not read as the engine closing the dialog.
const closedByUs = new WeakSet<HTMLDialogElement>();

function onDocumentKeyDown(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
  const top = openDialogs[openDialogs.length - 1];
  if (!top) return;
  event.preventDefault();
  top.close();
}

function overApp(dialog: HTMLDialogElement): void {
  const app = dialog.closest('.app') ?? document.querySelector('.app');
  if (!app) return;
  const box = app.getBoundingClientRect();
  dialog.style.top = `${box.top}px`;
  dialog.style.left = `${box.left}px`;
  dialog.style.width = `${box.width}px`;
  dialog.style.height = `${box.height}px`;
}

export function ModalDialog({ label, alert = false, onClose, children }: ModalDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const unguard = guardPresses(dialog, { backdrop: true });
    trackEscapeKeys();
    keepFocus();
    // The control that opened the dialog; when the dialog opens as its opener goes (the menu item
    // that asked), the one that held the focus last.
    const opener = currentPlace();
    let mounted = true;

    const entry: OpenDialog = { close: () => onCloseRef.current() };
    openDialogs.push(entry);
    if (openDialogs.length === 1) document.addEventListener('keydown', onDocumentKeyDown);

    const place = () => overApp(dialog);
    place();
    if (!dialog.open) dialog.showModal();
    // The control the dialog puts the focus on takes no key held since before it opened (Enter held
    // in another field while a reader's press opened it): the key's repeats would answer at once.
    const first = document.activeElement;
    if (clickKeyHeld() && first instanceof HTMLElement && dialog.contains(first)) holdKeys(first);

    const app = dialog.closest('.app') ?? document.querySelector('.app');
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    if (app && observer) observer.observe(app);
    window.addEventListener('resize', place);

    // The browser's own close request never closes the dialog by itself. An Escape is handled by the
    // key handlers (above, or the panel's); any other close request asks the owner.
    const onCancel = (event: Event) => {
      event.preventDefault();
      if (!escapePending()) onCloseRef.current();
    };
    // Should the engine close the dialog anyway (it may, on a repeated close request), the owner is
    // told, and a dialog the owner keeps is shown again.
    const onNativeClose = () => {
      if (closedByUs.has(dialog)) {
        closedByUs.delete(dialog);
        return;
      }
      if (!mounted) return;
      onCloseRef.current();
      requestAnimationFrame(() => {
        if (mounted && dialog.isConnected && !dialog.open) dialog.showModal();
      });
    };
    dialog.addEventListener('cancel', onCancel);
    dialog.addEventListener('close', onNativeClose);

    return () => {
      unguard();
      mounted = false;
      const index = openDialogs.indexOf(entry);
      if (index >= 0) openDialogs.splice(index, 1);
      if (openDialogs.length === 0) document.removeEventListener('keydown', onDocumentKeyDown);
      observer?.disconnect();
      window.removeEventListener('resize', place);
      dialog.removeEventListener('cancel', onCancel);
      dialog.removeEventListener('close', onNativeClose);
      if (dialog.open) {
        closedByUs.add(dialog);
        dialog.close();
      }
      // The focus goes back to the opener, or to the control in its place when it has gone. A key
      // pressed for the dialog (Enter twice on its last button, or held) does not press the control
      // that gets the focus back: the New button would open its dialog again.
      returnFocusTo(opener);
      if (opener && document.activeElement === opener.element) holdKeys(opener.element);
    };
  }, []);

  const onMouseDown = (event: MouseEvent<HTMLDialogElement>) => {
    if (event.target !== event.currentTarget) return;
    onCloseRef.current();
  };

  return (
    <dialog
      ref={ref}
      className="scrim"
      aria-label={label}
      role={alert ? 'alertdialog' : undefined}
      // The web view takes an alert dialog for an assertive live region, so each of its nodes added
      // would be said over what the reader says of the dialog as it takes the focus: it is not live.
      aria-live={alert ? 'off' : undefined}
      onMouseDown={onMouseDown}
    >
      {children}
    </dialog>
  );
}

/** For a dialog's content: keeps its mouse presses from reaching the backdrop. */
export function stopPress(event: MouseEvent): void {
  event.stopPropagation();
}
