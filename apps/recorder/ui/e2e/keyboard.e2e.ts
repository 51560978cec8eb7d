// The panel by keyboard alone, in a browser signed in against the stand-in with the fake bridge in
// place of the executable: after every action the focus is on the control a keyboard user goes on
// from (the control in the place of the one pressed, the opener of what closed), never on the
// page's body; the decision's buttons still take no key held or pressed again for Stop.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, control, goto, modeOf, setAnswer, USER } from './browser';
import type { FakeAnswer } from './fake-bridge';
import { harborTake, HARBOR, ORCHARD, remembered, studio, WINDOWS } from './studio';

const suite = browserSuite();
let page: Page;

/** Where the focus is, for a failure's message. */
function focusNow(): Promise<string> {
  return page.evaluate(() => {
    const active = document.activeElement as HTMLElement | null;
    if (!active || active === document.body) return 'the page body';
    const text = active.getAttribute('aria-label') ?? active.textContent?.trim() ?? '';
    return `${active.tagName.toLowerCase()}.${active.className} "${text}"`;
  });
}

/** Whether the focus is on an element matching `selector` (with `text` as its own text, when given). */
function focusIs(selector: string, text?: string): Promise<boolean> {
  return page.evaluate(
    ([sel, txt]) => {
      const active = document.activeElement;
      return !!active && active.matches(sel as string) && (txt === null || active.textContent?.trim() === txt);
    },
    [selector, text ?? null] as const,
  );
}

/** Waits until the focus is on the control. */
async function focusOn(selector: string, text?: string): Promise<void> {
  const end = Date.now() + 5_000;
  while (!(await focusIs(selector, text))) {
    if (Date.now() > end) throw new Error(`the focus is not on ${selector}${text ? ` "${text}"` : ''} but on ${await focusNow()}`);
    await page.waitForTimeout(20);
  }
}

/** Presses Tab until the focus reaches the control, as a keyboard user gets to it. */
async function tabTo(selector: string, text?: string): Promise<void> {
  for (let n = 0; n < 80; n++) {
    if (await focusIs(selector, text)) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`Tab never reached ${selector}${text ? ` "${text}"` : ''}`);
}

/**
 * A control that just got the focus takes no Enter or Space for a moment (it may be the rest of a
 * press meant for the one before it): a deliberate press comes after that.
 */
const rest = () => page.waitForTimeout(600);

/** Presses `key` on the focused control once it takes presses, and waits for the focus on the control given. */
async function press(key: string, selector: string, text?: string): Promise<void> {
  await rest();
  await page.keyboard.press(key);
  await focusOn(selector, text);
}

const RAIL = '.rail .fade-layer.on .rb';
const MORE = 'button[aria-label="More"]';
const QUALITY = '.rail-pop > .rb';
const mode = () => modeOf(page);

describe('signing in by keyboard', () => {
  it('lands on the shown artwork\'s row in the library', async () => {
    await control('library', { email: USER.email, artworks: [{ id: HARBOR, title: 'Harbor study', createdAt: '2026-05-01T10:00:00Z' }] });
    page = (await suite.open({ bridge: {} })).page;
    await goto(page);
    await focusOn('#email');
    await page.keyboard.type(USER.email);
    await tabTo('#password');
    await page.keyboard.type(USER.password);
    await page.keyboard.press('Enter');
    await focusOn('.lrow[aria-current="page"]');
    expect(await mode()).toBe('home');
  });
});

describe('recording by keyboard', () => {
  it('picker, Stop, the decision and Keep each leave the focus on the control in its place', async () => {
    page = await studio(suite);
    await tabTo(RAIL, 'Record');
    // The picker opens on the selected window, not on the first control it holds.
    await press('Enter', 'dialog .wopt.on[aria-pressed="true"]');
    await press('Escape', RAIL, 'Record');
    await press('Enter', 'dialog .wopt.on');
    await tabTo('dialog .btn.rec');
    await press('Enter', RAIL, 'Stop');
    expect(await mode()).toBe('recording');
    await press('Tab', RAIL, 'Pause');
    await press('Enter', RAIL, 'Resume');
    await press('Shift+Tab', RAIL, 'Stop');
    // The take is among the executable's once it is saved.
    await setAnswer(page, 'list_takes', { value: [harborTake(1)] });

    // Enter on Stop, held: the decision's first button gets the focus and takes none of the repeats.
    await page.keyboard.down('Enter');
    await expect.poll(mode).toBe('stopped');
    await focusOn(RAIL, 'Sync');
    const end = Date.now() + 800;
    while (Date.now() < end) {
      await page.waitForTimeout(40);
      await page.keyboard.down('Enter');
    }
    await page.keyboard.up('Enter');
    expect(await mode()).toBe('stopped');

    await press('Tab', RAIL, 'Keep');
    await press('Enter', RAIL, 'Sync 1');
    expect(await mode()).toBe('takes');
  });

  it('takes a reader\'s press on the decision once the Enter held on Stop is let go', async () => {
    page = await studio(suite, {}, remembered('krita', 'harbor.kra'));
    await tabTo(RAIL, 'Record');
    await press('Enter', RAIL, 'Stop');
    await setAnswer(page, 'list_takes', { value: [harborTake(1)] });
    // Enter held on Stop: the repeats that reach Sync are held back, so none of them clicks.
    await rest();
    await page.keyboard.down('Enter');
    await expect.poll(mode).toBe('stopped');
    await focusOn(RAIL, 'Sync');
    for (let n = 0; n < 5; n++) {
      await page.waitForTimeout(40);
      await page.keyboard.down('Enter');
    }
    await page.keyboard.up('Enter');
    await rest();
    // A screen reader's press: a click that no key or pointer began.
    await page.locator(RAIL, { hasText: 'Sync' }).dispatchEvent('click');
    await expect.poll(mode).toBe('takes');
  });

  it('keeps the focus on the picker\'s Refresh while the list reloads (its tiles and itself disabled)', async () => {
    page = await studio(suite, { list_windows: { node: '__list' } });
    let held = Promise.resolve();
    let release = () => {};
    await page.context().exposeFunction('__list', async () => {
      await held;
      return { value: WINDOWS };
    });
    await tabTo(RAIL, 'Record');
    await press('Enter', 'dialog .wopt.on');
    await tabTo('dialog .btn', 'Refresh');
    held = new Promise<void>((resolve) => (release = resolve));
    await rest();
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('dialog .wopt:disabled').count()).toBe(WINDOWS.length);
    release();
    await expect.poll(() => page.locator('dialog .wopt:disabled').count()).toBe(0);
    await focusOn('dialog .btn', 'Refresh');
  });

  it('gives the focus to the decision\'s first choice after Stop on the active bar', async () => {
    page = await studio(suite, {}, remembered('krita', 'harbor.kra'));
    await tabTo(RAIL, 'Record');
    await press('Enter', RAIL, 'Stop');
    await page.click('.lrow:has-text("Orchard")');
    await tabTo('footer.bar .btn.pri', 'Stop');
    await setAnswer(page, 'list_takes', { value: [harborTake(1)] });
    await press('Enter', RAIL, 'Sync');
    expect(await mode()).toBe('stopped');
  });

  it('keeps the focus on Check for updates while a slow check runs on the sign-in screen', async () => {
    page = (await suite.open({ bridge: { answers: { check_recorder_update: { node: '__check' } } } })).page;
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    let checks = 0;
    // The check at launch is answered at once, the one asked for is held.
    await page.context().exposeFunction('__check', async () => {
      if (++checks > 1) await held;
      return { value: { currentVersion: '0.1.0', configured: true, update: null } };
    });
    await goto(page);
    await focusOn('#email');
    await tabTo('.updates .btn', 'Check for updates');
    await rest();
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator('.update-status').textContent()).toBe('Checking for updates…');
    // Longer than a disabled control's place is kept.
    await page.waitForTimeout(2_500);
    await focusOn('.updates .btn', 'Checking…');
    release();
    await expect.poll(() => page.locator('.update-status').textContent()).toBe('You’re up to date.');
    await focusOn('.updates .btn', 'Check for updates');
  });

  it('gives the focus to the rail\'s first control once the stopped clip is deleted', async () => {
    page = await studio(suite, {}, remembered('krita', 'harbor.kra'));
    await tabTo(RAIL, 'Record');
    await press('Enter', RAIL, 'Stop');
    await press('Enter', RAIL, 'Sync');
    await tabTo(RAIL, 'Delete');
    await press('Enter', 'dialog[aria-label="Delete this clip?"] button');
    await tabTo('dialog .btn.dng');
    await press('Enter', RAIL, 'Record');
    expect(await mode()).toBe('takes');
  });
});

/** Opens the More menu by keyboard, moves to its item `n` (from 1) and presses it when asked. */
async function moreItem(n: number, then?: { selector: string }): Promise<void> {
  await tabTo(MORE);
  await press('ArrowDown', '[role=menuitem]', 'Open on the web');
  for (let i = 1; i < n; i++) await page.keyboard.press('ArrowDown');
  if (then) await press('Enter', then.selector);
}

/** Moves the shown artwork to the Trash by keyboard, and waits for the next one (or for none). */
async function trash(next: string | null): Promise<void> {
  await moreItem(4, TRASH);
  await tabTo('dialog .btn.dng');
  await page.keyboard.press('Enter');
  await page.waitForSelector(next === null ? '.empty-home' : `.tkhead h1 >> text=${next}`);
}

const RENAME = { selector: 'input[aria-label="Title"]' };
const TRASH = { selector: 'dialog button' };

const MENU_CASES: [name: string, act: () => Promise<void>, selector: string][] = [
  ['the More menu shut with Escape', () => moreItem(2).then(() => page.keyboard.press('Escape')), MORE],
  ['renaming cancelled with Escape', () => moreItem(2, RENAME).then(() => page.keyboard.press('Escape')), MORE],
  ['renaming saved with Enter', async () => {
    await moreItem(2, RENAME);
    await page.keyboard.type('Harbor at dusk');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.tkhead h1 >> text=Harbor at dusk');
  }, MORE],
  ['Move to Trash shut with Escape', async () => {
    await moreItem(4, TRASH);
    await page.keyboard.press('Escape');
    await page.locator('dialog').waitFor({ state: 'detached' });
  }, MORE],
  ['Move to Trash confirmed', () => trash('Orchard'), MORE],
  // The last artwork leaves an empty page: its New artwork takes the place of More.
  ['Move to Trash confirmed on the last artwork', () => trash('Orchard').then(() => trash(null)), '.empty-home .btn'],
  ['a quality picked', async () => {
    await tabTo(QUALITY);
    await press('ArrowDown', '[role=menuitemradio]', 'Normal1.1 GB/hr');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.locator(QUALITY).getAttribute('aria-label')).toContain('Saver');
  }, QUALITY],
];

describe('menus and dialogs by keyboard', () => {
  it.each(MENU_CASES)('%s gives the focus back to the opener', async (_name, act, selector) => {
    page = await studio(suite);
    await act();
    await focusOn(selector);
  });

  it.each([
    [
      'held',
      async () => {
        for (let n = 0; n < 8; n++) {
          await page.waitForTimeout(40);
          await page.keyboard.down('Enter');
        }
      },
    ],
    [
      'pressed again at once',
      async () => {
        await page.keyboard.up('Enter');
        await page.keyboard.press('Enter');
      },
    ],
  ] as const)('keeps Rename\'s title field open for what is typed after an Enter %s on Rename', async (_name, again) => {
    page = await studio(suite);
    await moreItem(2);
    await rest();
    await page.keyboard.down('Enter');
    await page.waitForSelector(RENAME.selector);
    await again();
    await page.keyboard.up('Enter');
    await page.keyboard.type('Harbor at dusk');
    expect(await page.locator(RENAME.selector).inputValue()).toBe('Harbor at dusk');
  });
});

describe('clips by keyboard', () => {
  const TAKES = [harborTake(1), harborTake(2, 90)];
  const tile = (n: number) => `.tms-wrap > .tmc:nth-child(${n}) > .tmclip`;
  const options = (n: number) => `.tms-wrap > .tmc:nth-child(${n}) > .cmore`;
  const card = () => page.locator('.clip-card');

  it('are one Tab stop each; the card takes the focus, moves by arrows and gives it back to its clip', async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await tabTo(tile(1));
    await press('Tab', tile(2));
    await press('Shift+Tab', tile(1));
    await press('ArrowRight', options(1));
    await press('Enter', '.clip-card .mi', 'View details');
    await press('Escape', options(1));
    expect(await card().count()).toBe(0);

    // The card takes the focus again when its content changes.
    await press('Enter', '.clip-card .mi', 'View details');
    await press('Enter', '.clip-card .mi', 'Show in folder');
    await press('Escape', options(1));
    expect(await card().count()).toBe(0);
  });

  it('keep Tab and Shift+Tab inside the card, as a dialog, in its menu and its delete question', async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await tabTo(tile(2));
    await press('ArrowRight', options(2));
    await press('Enter', '.clip-card .mi', 'View details');
    expect(await card().getAttribute('role')).toBe('dialog');
    const steps: [string, string, string][] = [
      ['Tab', '.clip-card .mi.dng', 'Delete'],
      ['Tab', '.clip-card .mi', 'View details'],
      ['Shift+Tab', '.clip-card .mi.dng', 'Delete'],
      ['Enter', '.clip-card .ask button', 'Cancel'],
      ['Tab', '.clip-card .ask .dng', 'Delete'],
      ['Tab', '.clip-card .ask button', 'Cancel'],
      ['Shift+Tab', '.clip-card .ask .dng', 'Delete'],
      ['Shift+Tab', '.clip-card .ask button', 'Cancel'],
    ];
    for (const [key, selector, text] of steps) {
      await press(key, selector, text);
      expect(await card().count(), `${key} to ${text}`).toBe(1);
    }
    await press('Escape', options(2));
    expect(await card().count()).toBe(0);
  });

  it('the delete question: Escape gives the focus back to the clip, Delete to the clip in its place', async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await tabTo(tile(1));
    await press('ArrowRight', options(1));
    await press('Enter', '.clip-card .mi', 'View details');
    await press('ArrowDown', '.clip-card .mi.dng', 'Delete');
    await press('Enter', '.clip-card .ask button', 'Cancel');
    await press('Escape', options(1));

    await press('Enter', '.clip-card .mi', 'View details');
    await press('End', '.clip-card .mi.dng', 'Delete');
    await press('Enter', '.clip-card .ask button', 'Cancel');
    await press('ArrowRight', '.clip-card .ask .dng', 'Delete');
    await setAnswer(page, 'list_takes', { value: [TAKES[1]] });
    await press('Enter', tile(1));
    expect(await page.locator('.tms-wrap > .tmc').count()).toBe(2); // the clip left, the record tile
  });
});

describe('the chooser window by keyboard', () => {
  const win = (id: number, app: string, title: string) => ({ id, app, title, width: 800, height: 600, thumbnail: null });
  const SESSION = { artworkId: ORCHARD, title: 'Orchard', rememberedApp: 'krita', rememberedTitle: 'orchard.kra', select: false };
  const answers: Record<string, FakeAnswer> = {
    list_windows: { value: [win(1, 'xterm', 'bash'), win(2, 'krita', 'orchard.kra')] },
    chooser_session: { value: SESSION },
  };
  const closes = () => page.evaluate(() => (window as unknown as { __fake: { closes: number } }).__fake.closes);

  it('opens on the selected window and closes on Escape', async () => {
    page = (await suite.load({ bridge: { label: 'chooser', answers } })).page;
    await focusOn('.wc.on[aria-pressed="true"]');
    expect(await page.locator('.wc.on').getAttribute('aria-label')).toBe('Last used for this artwork, krita, orchard.kra');
    await page.keyboard.press('Escape');
    await expect.poll(closes).toBe(1);
  });
});
