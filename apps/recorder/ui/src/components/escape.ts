// One Escape press closes one thing. The panel decides in a single key handler which of its open
// layers an Escape closes, and marks the key handled (preventDefault); every other Escape handler of
// the page (open dialogs, menus) leaves a handled key alone, and a dialog never closes itself as well
// through the browser's own cancel request.

/** A layer the panel can close: whether it is open, and how to close it. */
export type EscapeStep = readonly [open: boolean, close: () => void];

/**
 * The panel's Escape handler (register it on `window` in the capture phase, so it runs before any
 * other handler): closes the first open layer in order and marks the key handled. Returns whether it
 * closed something.
 */
export function closeFirstOpen(event: KeyboardEvent, steps: readonly EscapeStep[]): boolean {
  if (event.key !== 'Escape' || event.defaultPrevented || event.isComposing) return false;
  for (const [open, close] of steps) {
    if (open) {
      event.preventDefault();
      close();
      return true;
    }
  }
  return false;
}

// Whether an Escape key press is being handled in the current task. A dialog's `cancel` event that an
// Escape caused arrives in the same task as the key press; such a cancel is left to the key handlers.
let escapeInTask = false;
let tracking = false;

export function trackEscapeKeys(): void {
  if (tracking || typeof window === 'undefined') return;
  tracking = true;
  window.addEventListener(
    'keydown',
    (event) => {
      if (event.key !== 'Escape') return;
      escapeInTask = true;
      setTimeout(() => (escapeInTask = false), 0);
    },
    true,
  );
}

export function escapePending(): boolean {
  return escapeInTask;
}
