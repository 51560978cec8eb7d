// An open popover (a menu, a clip's card) closes on a press outside it and on an Escape that nothing
// else handled. A press that came too soon after it opened (the second press of a double click on
// its opener) closes nothing. The panel's own Escape handler runs first (capture phase) and marks the key handled
// when it closes a layer, so one press never closes two things; a popover that closes marks the key
// the same way.

import { useEffect, useRef, type RefObject } from 'react';
import { pressOf, shownNow, tooSoon } from './settle';

/**
 * Closes the popover under `ref` while `onClose` is given (pass `null` while it is shut). A press
 * inside the element, or one whose handler stops it from reaching the document, keeps it open.
 */
export function usePopover(ref: RefObject<Element | null>, onClose: (() => void) | null): void {
  const close = useRef(onClose);
  close.current = onClose;
  const open = onClose !== null;
  useEffect(() => {
    if (!open) return;
    const shown = shownNow();
    const press = (event: MouseEvent) => {
      if (ref.current?.contains(event.target as Node) || tooSoon(shown, pressOf(event))) return;
      close.current?.();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return;
      event.preventDefault();
      close.current?.();
    };
    document.addEventListener('mousedown', press);
    document.addEventListener('keydown', key);
    return () => {
      document.removeEventListener('mousedown', press);
      document.removeEventListener('keydown', key);
    };
  }, [open, ref]);
}
