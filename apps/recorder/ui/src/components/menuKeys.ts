// Keyboard handling of a popup menu's wrapper (the element holding the menu button and the menu).

import { isTabKey } from './focus';

export interface MenuKeyEvent {
  key: string;
  code?: string;
  defaultPrevented: boolean;
  preventDefault(): void;
  currentTarget: EventTarget | null;
}

const MOVES = new Set(['ArrowDown', 'ArrowUp', 'Home', 'End']);

function enabledItems(wrapper: HTMLElement): HTMLElement[] {
  return Array.from(wrapper.querySelectorAll<HTMLElement>('[role^="menuitem"]')).filter(
    (item) => !item.hasAttribute('disabled') && item.getAttribute('aria-disabled') !== 'true',
  );
}

/**
 * Escape or Tab shuts an open menu and gives the focus back to its button; the arrow keys, Home and
 * End open a shut menu (focusing its first or last item) or move through an open one, wrapping round.
 */
export function menuKeys(event: MenuKeyEvent, open: boolean, toggle: () => void): void {
  const wrapper = event.currentTarget;
  if (!(wrapper instanceof HTMLElement)) return;
  if (open && (event.key === 'Escape' || isTabKey(event))) {
    if (event.key === 'Escape') {
      if (event.defaultPrevented) return; // the panel already closed something with this press
      event.preventDefault();
    }
    toggle();
    wrapper.querySelector<HTMLElement>('[aria-haspopup]')?.focus();
    return;
  }
  if (!MOVES.has(event.key)) return;
  event.preventDefault();
  const towardsEnd = event.key === 'ArrowUp' || event.key === 'End';
  if (!open) {
    toggle();
    requestAnimationFrame(() => {
      const items = enabledItems(wrapper);
      (towardsEnd ? items[items.length - 1] : items[0])?.focus();
    });
    return;
  }
  stepFocus(enabledItems(wrapper), event.key === 'Home' ? 'first' : event.key === 'End' ? 'last' : event.key === 'ArrowUp' ? 'back' : 'on');
}

/** Moves the focus through `items` from the one that holds it, wrapping round. */
export function stepFocus(items: readonly HTMLElement[], step: 'on' | 'back' | 'first' | 'last'): void {
  if (items.length === 0) return;
  const current = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  switch (step) {
    case 'first':
      next = 0;
      break;
    case 'last':
      next = items.length - 1;
      break;
    case 'on':
      next = current < 0 ? 0 : (current + 1) % items.length;
      break;
    default:
      next = current < 0 ? items.length - 1 : (current - 1 + items.length) % items.length;
  }
  items[next]?.focus();
}
