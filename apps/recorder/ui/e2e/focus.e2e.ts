// The keyboard's place in the panel is the person's and the reader's: a key pressed as a menu opens,
// or while the window comes back, lands where they meant it, and the focus Stop asks for never pulls
// the focus back from where they moved it.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, modeOf, setAnswer } from './browser';
import { focusNow, focusOn, press, rest, tabTo } from './keys';
import { harborTake, remembered, studio, TAKE } from './studio';

const suite = browserSuite();
let page: Page;

const RAIL = '.rail .fade-layer.on .rb';
const MORE = 'button[aria-label="More"]';

/** The window gives the keyboard away and gets it back, as when another window was in front. */
const windowComesBack = () =>
  page.evaluate(() => {
    window.dispatchEvent(new Event('blur'));
    window.dispatchEvent(new Event('focus'));
  });

describe('the More menu by keyboard', () => {
  // Each key opens the menu on its item; the next key (the item's own) comes at once.
  const KEYS: [key: string, item: string][] = [
    ['ArrowDown', 'Open on the web'],
    ['End', 'Move to Trash'],
    ['Enter', 'Open on the web'],
    ['ArrowUp', 'Move to Trash'],
  ];

  it('opens on its item 20 times in a row, each key landing while the window comes back', async () => {
    page = await studio(suite);
    await tabTo(page, MORE);
    for (let n = 0; n < 20; n++) {
      const [key, item] = KEYS[n % KEYS.length]!;
      await rest(page);
      await windowComesBack();
      await page.keyboard.press(key);
      // The item has the focus as soon as the key is handled: a key pressed right after goes to it.
      expect(`${n} ${key}: ${await focusNow(page)}`).toBe(`${n} ${key}: button.mi${item === 'Move to Trash' ? ' dng' : ''} "${item}"`);
      await page.keyboard.press('Escape');
      await focusOn(page, MORE);
      // Past the window's refocus: the focus stays on More.
      await page.waitForTimeout(350);
      expect(await focusNow(page)).toBe('button.btn ghost sm "More"');
    }
  });
});

describe('the focus Stop asks for', () => {
  /** Records Harbor study by keyboard with a stop that waits for `release`. */
  async function stopping(answer: 'held' | 'fails'): Promise<() => void> {
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    page = await studio(suite, { stop_recording: answer === 'held' ? { node: '__stop' } : { error: 'The recording could not be stopped.' } }, remembered('krita', 'harbor.kra'));
    await page.context().exposeFunction('__stop', async () => {
      await held;
      return { value: { path: TAKE, warning: null } };
    });
    await tabTo(page, RAIL, 'Record');
    await press(page, 'Enter', RAIL, 'Stop');
    await setAnswer(page, 'list_takes', { value: [harborTake(1)] });
    await rest(page);
    await page.keyboard.press('Enter');
    return release;
  }

  it("is not taken when the save ends after the reader moved the focus", async () => {
    const release = await stopping('held');
    await page.waitForTimeout(300);
    await page.evaluate(() => document.querySelector<HTMLElement>('.lrow[aria-current="page"]')!.focus());
    release();
    await expect.poll(() => modeOf(page)).toBe('stopped');
    await page.waitForTimeout(500);
    await focusOn(page, '.lrow[aria-current="page"]');
  });

  it('is taken when nobody moved on meanwhile', async () => {
    const release = await stopping('held');
    await page.waitForTimeout(300);
    release();
    await focusOn(page, RAIL, 'Sync');
  });

  it('is given up when the stop fails: the focus goes to the control in Stop\'s place at once', async () => {
    await stopping('fails');
    // Well before the longest wait for a choice.
    await focusOn(page, RAIL, 'Resume');
    expect(await modeOf(page)).toBe('takes');
  });
});
