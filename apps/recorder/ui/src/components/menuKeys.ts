// Keyboard handling of a popup menu's wrapper (the element holding the menu button and the menu).

import { flushSync } from 'react-dom';
import { holdKeys, isTabKey } from './focus';
import { KEYED_FOCUS } from './settle';

export interface MenuKeyEvent {
  key: string;
  target?: EventTarget | null;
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
 * End open a shut menu (focusing its first or last item) or move through an open one, wrapping round;
 * Enter or Space on the button of a shut menu opens it on its first item. A menu opens with its item
 * focused before the key's handling ends, so the next key, however quick, goes to that item.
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
  const opener = !open && (event.key === 'Enter' || event.key === ' ') && event.target instanceof Element && event.target.matches('[aria-haspopup]');
  if (opener && event.defaultPrevented) return; // the press guard holds the key
  if (!MOVES.has(event.key) && !opener) return;
  event.preventDefault();
  const towardsEnd = event.key === 'ArrowUp' || event.key === 'End';
  if (!open) {
    flushSync(toggle);
    const items = enabledItems(wrapper);
    const item = towardsEnd ? items[items.length - 1] : items[0];
    item?.focus(KEYED_FOCUS);
    // Enter held, or pressed twice, does not press the item.
    if (opener && item) holdKeys(item);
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
  items[next]?.focus(KEYED_FOCUS);
}
