// The shared components that need a real browser: the native modal dialog (Escape, backdrop, focus,
// its box over the panel), one Escape closing one layer, the popup menu's keys, the focus asked for
// before its control shows, and the permission screen's settings link.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, SETTLED_MS } from './browser';

// The harness needs none of the stand-in services' state.
const suite = browserSuite({ reset: false });
let page: Page;

async function fixture(query: string) {
  page = (await suite.load({ path: `/__harness/?${query}` })).page;
}

const events = () => page.evaluate(() => window.events);
const openDialogs = () => page.evaluate(() => [...document.querySelectorAll('dialog')].map((d) => (d.open ? d.getAttribute('aria-label') : 'closed')));

describe('ModalDialog', () => {
  it('closes through its owner on Escape and gives the focus back to the opener', async () => {
    await fixture('case=dialogs');
    await page.click('#open-a');
    expect(await openDialogs()).toEqual(['Dialog A']);
    await page.focus('#field-a');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await events()).toEqual(['close a']);
    await page.waitForFunction(() => document.activeElement?.id === 'open-a');
  });

  it('never closes by itself when its owner keeps it, however often Escape is pressed', async () => {
    await fixture('case=dialogs&refuse');
    await page.click('#open-a');
    for (let i = 0; i < 3; i += 1) await page.keyboard.press('Escape');
    await page.waitForFunction(() => (window as unknown as { events: string[] }).events.length === 3);
    expect(await events()).toEqual(['close a', 'close a', 'close a']);
    expect(await openDialogs()).toEqual(['Dialog A']);
  });

  it('closes on a press on the backdrop but not on one inside its content', async () => {
    await fixture('case=dialogs');
    await page.click('#open-a');
    await page.click('#content-a p');
    expect(await events()).toEqual([]);
    const box = (await page.locator('dialog').boundingBox())!;
    await page.waitForTimeout(SETTLED_MS);
    await page.mouse.click(box.x + 5, box.y + 5);
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await events()).toEqual(['close a']);
  });

  it('stays exactly over the panel when the window is resized', async () => {
    await fixture('case=dialogs');
    await page.click('#open-a');
    for (const size of [
      { width: 1040, height: 680 },
      { width: 900, height: 560 },
    ]) {
      await page.setViewportSize(size);
      await page.waitForFunction(() => {
        const app = document.querySelector('.app')!.getBoundingClientRect();
        const dialog = document.querySelector('dialog')!.getBoundingClientRect();
        return ['x', 'y', 'width', 'height'].every(
          (k) => Math.abs(app[k as 'x'] - dialog[k as 'x']) < 0.5,
        );
      });
    }
  });

  it('closes one dialog per Escape: the panel’s choice first, then the topmost', async () => {
    await fixture('case=dialogs&panel');
    await page.click('#open-a');
    await page.click('#open-b-inside');
    expect(await openDialogs()).toEqual(['Dialog A', 'Dialog B']);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelectorAll('dialog').length === 1);
    expect(await events()).toEqual(['close a']);
    expect(await openDialogs()).toEqual(['Dialog B']);
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog', { state: 'detached' });
    expect(await events()).toEqual(['close a', 'close b']);
  });

  it('without a panel handler closes only the topmost dialog', async () => {
    await fixture('case=dialogs');
    await page.click('#open-a');
    await page.click('#open-b-inside');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.querySelectorAll('dialog').length === 1);
    expect(await events()).toEqual(['close b']);
    expect(await openDialogs()).toEqual(['Dialog A']);
  });

  it('names an alert dialog for assistive technology', async () => {
    await fixture('case=dialogs');
    await page.click('#open-b');
    expect(await page.getAttribute('dialog', 'role')).toBe('alertdialog');
    expect(await page.getAttribute('dialog', 'aria-label')).toBe('Dialog B');
  });
});

describe('the press guard and the focus keeper', () => {
  /** How many event listeners the expression's object has. */
  async function listeners(expression: string): Promise<number> {
    const cdp = await page.context().newCDPSession(page);
    const { result } = await cdp.send('Runtime.evaluate', { expression });
    const { listeners: found } = await cdp.send('DOMDebugger.getEventListeners', { objectId: result.objectId! });
    await cdp.detach();
    return found.length;
  }

  it('ends a hold\'s listeners with it, those of a key that clicks once it is let go', async () => {
    await fixture('case=presses');
    const before = await listeners('document');
    // A hundred controls that appeared and went again, as focus moves by mouse leave them.
    await page.evaluate(() => {
      for (let i = 0; i < 100; i += 1) {
        const button = document.body.appendChild(document.createElement('button'));
        const release = window.holdPresses(button);
        button.remove();
        release();
      }
    });
    expect(await listeners('document')).toBe(before);

    await page.focus('#first');
    await page.keyboard.down('Enter');
    await page.evaluate(() => window.holdPresses(document.getElementById('second')!)());
    expect(await listeners('document.getElementById("second")')).toBe(2);
    await page.keyboard.up('Enter');
    expect(await listeners('document.getElementById("second")')).toBe(0);
  });

  it('ends its wait for a control disabled for a moment when the control is back', async () => {
    await fixture('case=presses');
    // The waits of two seconds that are still to run.
    await page.evaluate(() => {
      const waits = new Set<number>();
      (window as unknown as { waits: Set<number> }).waits = waits;
      const set = window.setTimeout.bind(window);
      const clear = window.clearTimeout.bind(window);
      window.setTimeout = ((run: () => void, ms?: number) => {
        const id = set(() => {
          waits.delete(id);
          run();
        }, ms);
        if (ms === 2000) waits.add(id);
        return id;
      }) as typeof window.setTimeout;
      window.clearTimeout = ((id?: number) => {
        if (id !== undefined) waits.delete(id);
        clear(id);
      }) as typeof window.clearTimeout;
    });
    const waits = () => page.evaluate(() => (window as unknown as { waits: Set<number> }).waits.size);
    for (const id of ['first', 'second', 'first']) {
      await page.focus(`#${id}`);
      await page.evaluate((id) => document.getElementById(id)!.setAttribute('disabled', ''), id);
      await expect.poll(waits).toBe(1);
      await page.evaluate((id) => document.getElementById(id)!.removeAttribute('disabled'), id);
      await page.waitForFunction((id) => document.activeElement?.id === id, id);
      expect(await waits()).toBe(0);
    }
  });
});

describe('menuKeys', () => {
  const focused = () => page.evaluate(() => document.activeElement?.id);

  it('opens a shut menu on ArrowDown with its first item and wraps round both ways', async () => {
    await fixture('case=menu');
    await page.focus('#menu-button');
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.activeElement?.id === 'item-rename');
    await page.keyboard.press('ArrowDown'); // skips the disabled item
    expect(await focused()).toBe('item-trash');
    await page.keyboard.press('ArrowDown');
    expect(await focused()).toBe('item-rename');
    await page.keyboard.press('ArrowUp');
    expect(await focused()).toBe('item-trash');
    await page.keyboard.press('Home');
    expect(await focused()).toBe('item-rename');
  });

  it.each(['Enter', ' '])('opens a shut menu on %j with its first item, which takes no repeat of it', async (key) => {
    await fixture('case=menu');
    await page.focus('#menu-button');
    await page.keyboard.down(key);
    expect(await focused()).toBe('item-rename');
    await page.keyboard.down(key);
    await page.keyboard.up(key);
    expect(await focused()).toBe('item-rename');
    expect(await page.locator('[role=menu]').count()).toBe(1);
  });

  it('takes a key pressed right after the one that opened it, in the same frame', async () => {
    await fixture('case=menu');
    await page.focus('#menu-button');
    // Two keys handled before the page draws again, as a busy machine delivers them.
    await page.evaluate(() => {
      for (let n = 0; n < 2; n++) {
        document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
      }
    });
    expect(await focused()).toBe('item-trash');
  });

  it('opens a shut menu on End with its last item, and Escape shuts it onto its button', async () => {
    await fixture('case=menu');
    await page.focus('#menu-button');
    await page.keyboard.press('End');
    await page.waitForFunction(() => document.activeElement?.id === 'item-trash');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[role=menu]', { state: 'detached' });
    expect(await focused()).toBe('menu-button');
  });
});

describe('the asked focus', () => {
  const focused = () => page.evaluate(() => document.activeElement?.id ?? null);
  const CASES: [what: string, act: () => Promise<unknown>, stays: string][] = [
    ['an arrow key', () => page.keyboard.press('ArrowDown'), 'field'],
    ['typing', () => page.keyboard.type('ab'), 'field'],
    ['Enter', () => page.keyboard.press('Enter'), 'field'],
    ["a reader's own focus move", () => page.evaluate(() => document.getElementById('second')!.focus()), 'second'],
  ];

  it.each(CASES)('is dropped after %s: the choice shown later leaves the focus where it is', async (_what, act, stays) => {
    await fixture('case=asked');
    await page.evaluate(() => window.pageFocus('field'));
    await page.evaluate(() => window.ask());
    await act();
    await page.evaluate(() => window.showChoice());
    await page.waitForSelector('#choice');
    await page.waitForTimeout(300);
    expect(await focused()).toBe(stays);
  });

  it('goes to the choice as it shows when nobody moved on, whatever the page moved meanwhile', async () => {
    await fixture('case=asked');
    await page.evaluate(() => window.pageFocus('field'));
    await page.evaluate(() => window.ask());
    await page.evaluate(() => window.pageFocus('second'));
    await page.evaluate(() => window.showChoice());
    await page.waitForFunction(() => document.activeElement?.id === 'choice');
  });

  it('holds a lost focus only until the work ends without the choice, then puts it in place', async () => {
    await fixture('case=asked');
    await page.evaluate(() => window.pageFocus('first'));
    await page.evaluate(() => window.ask());
    await page.evaluate(() => window.dropFirst());
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => document.activeElement === document.body)).toBe(true);
    await page.evaluate(() => window.endWork());
    await page.waitForFunction(() => document.activeElement?.id === 'second', undefined, { timeout: 2_000 });
    // Nothing is waited for any more: a choice that shows later takes nothing.
    await page.evaluate(() => window.showChoice());
    await page.waitForSelector('#choice');
    await page.waitForTimeout(300);
    expect(await focused()).toBe('second');
  });
});

describe('PermissionScreen', () => {
  it('offers the settings link for a screen-recording failure', async () => {
    await fixture(`case=permission&error=${encodeURIComponent('Allow screen recording for Tavrin in System Settings, then try again.')}`);
    await page.click('text=Open Screen Recording settings');
    expect(await events()).toEqual(['settings']);
    expect(await page.textContent('[role=alert] > .error p')).toBe(
      'Allow screen recording for Tavrin in System Settings, then try again.',
    );
  });

  it('shows any other failure alone', async () => {
    await fixture(`case=permission&error=${encodeURIComponent('The windows could not be listed.')}`);
    expect(await page.textContent('[role=alert] > .error')).toBe('The windows could not be listed.');
    expect(await page.locator('text=Open Screen Recording settings').count()).toBe(0);
  });

  it('draws the settings window with the switch next to Tavrin turned on', async () => {
    await fixture('case=permission');
    expect(await page.getAttribute('svg.perm-art', 'aria-label')).toBe(
      'In System Settings, the switch next to Tavrin is turned on.',
    );
    expect(await page.locator('svg.perm-art .knob').evaluateAll((knobs) => knobs.map((k) => k.getAttribute('cx')))).toEqual([
      '302',
      '316',
      '302',
    ]);
    expect(await page.locator('.error').count()).toBe(0);
  });
});
