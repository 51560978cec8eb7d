// The keyboard's place in the page as a test reads it, and the moves a keyboard user makes.

import type { Page } from 'playwright-core';

/** Where the focus is, for a failure's message. */
export function focusNow(page: Page): Promise<string> {
  return page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    if (!active || active === document.body) return 'the page body';
    const text = active.getAttribute('aria-label') ?? active.textContent?.trim() ?? '';
    return `${active.tagName.toLowerCase()}.${active.className} "${text}"`;
  });
}

/** Whether the focus is on an element matching `selector` (with `text` as its own text, when given). */
export function focusIs(page: Page, selector: string, text?: string): Promise<boolean> {
  return page.evaluate(
    ([sel, txt]) => {
      const active = document.activeElement;
      return !!active && active.matches(sel as string) && (txt === null || active.textContent?.trim() === txt);
    },
    [selector, text ?? null] as const,
  );
}

/** Waits until the focus is on the control. */
export async function focusOn(page: Page, selector: string, text?: string): Promise<void> {
  const end = Date.now() + 5_000;
  while (!(await focusIs(page, selector, text))) {
    if (Date.now() > end) throw new Error(`the focus is not on ${selector}${text ? ` "${text}"` : ''} but on ${await focusNow(page)}`);
    await page.waitForTimeout(20);
  }
}

/** Presses Tab until the focus reaches the control, as a keyboard user gets to it. */
export async function tabTo(page: Page, selector: string, text?: string): Promise<void> {
  for (let n = 0; n < 80; n++) {
    if (await focusIs(page, selector, text)) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`Tab never reached ${selector}${text ? ` "${text}"` : ''}`);
}

/**
 * A control that just got the focus takes no Enter or Space for a moment (it may be the rest of a
 * press meant for the one before it): a deliberate press comes after that.
 */
export const rest = (page: Page) => page.waitForTimeout(600);

/** Presses `key` on the focused control once it takes presses, and waits for the focus on the control given. */
export async function press(page: Page, key: string, selector: string, text?: string): Promise<void> {
  await rest(page);
  await page.keyboard.press(key);
  await focusOn(page, selector, text);
}
