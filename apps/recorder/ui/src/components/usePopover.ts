// An open popover (a menu, a clip's card) closes on a press outside it and on an Escape that nothing
// else handled. As it opens, and as its content changes, the press guard holds the page's presses
// (`usePressGuard`): the second press of a double click on its opener closes, opens or presses nothing.
// The panel's own Escape handler runs first (capture phase) and marks the key handled when it closes a
// layer, so one press never closes two things; a popover that closes marks the key the same way.

import { useEffect, useRef, type RefObject } from 'react';
import { usePressGuard } from './settle';

/**
 * Closes the popover under `ref` while `onClose` is given (pass `null` while it is shut). A press
 * inside the element, or one whose handler stops it from reaching the document, keeps it open.
 * `view` names its content: another one guards the presses anew.
 */
export function usePopover(ref: RefObject<Element | null>, onClose: (() => void) | null, view?: unknown): void {
  const close = useRef(onClose);
  close.current = onClose;
  const open = onClose !== null;
  usePressGuard(ref, open, view);
  useEffect(() => {
    if (!open) return;
    const press = (event: MouseEvent) => {
      if (ref.current?.contains(event.target as Node)) return;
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
