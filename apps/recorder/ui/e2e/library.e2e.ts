// The library once signed in, against the stand-in web service: the sidebar's rows, order and search,
// creating, renaming and trashing an artwork, and the service's own error texts in the banner.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, commandNames, control, modeOf, requestLog, signIn, USER } from './browser';

const suite = browserSuite();
let page: Page;

async function signedIn(artworks: unknown[], clock = false) {
  await control('library', { email: USER.email, artworks });
  page = (await suite.load({ bridge: {}, clock })).page;
  await signIn(page);
  await page.waitForSelector('main[data-mode=home]');
}

const mode = () => modeOf(page);
const rowTitles = () => page.locator('.lrow b').allTextContents();
const selectedTitle = () => page.locator('.lrow.on b').textContent();
const heading = () => page.locator('.tkhead h1').textContent();

describe('the library sidebar', () => {
  it('gives a row its title as a tooltip only while the row cuts the title off', async () => {
    const long = 'Harbour at dawn with the fishing boats coming in through the morning fog';
    await signedIn([{ title: 'Orchard' }, { title: long }]);
    await expect.poll(rowTitles).toHaveLength(2);
    for (const [title, tip] of [['Orchard', null], [long, long]] as const) {
      const row = page.locator('.lrow', { hasText: title });
      await row.hover();
      expect(await row.getAttribute('title')).toBe(tip);
    }
  });

  it('cuts a right-to-left title at its end, keeping its start in view, and gives it as the tooltip', async () => {
    const rtl = 'נמל עם שחר וסירות הדייגים שנכנסות מבעד לערפל של הבוקר המוקדם מאוד';
    const mixed = 'ציור הנמל בשקיעה, Krita 5.2, עם הרבה מילים כדי שהשורה תיחתך בסופה';
    await signedIn([{ title: rtl }, { title: mixed }]);
    await expect.poll(rowTitles).toHaveLength(2);
    for (const title of [rtl, mixed]) {
      const row = page.locator('.lrow', { hasText: title.slice(0, 12) });
      await row.hover();
      expect(await row.getAttribute('title')).toBe(title);
      // The first letter stands inside the title's box: the ellipsis took the end.
      const start = await row.locator('b').evaluate((b) => {
        const range = document.createRange();
        range.setStart(b.firstChild!, 0);
        range.setEnd(b.firstChild!, 1);
        const letter = range.getBoundingClientRect();
        const box = b.getBoundingClientRect();
        return { direction: getComputedStyle(b).direction, inside: letter.left >= box.left - 0.5 && letter.right <= box.right + 0.5 };
      });
      expect(start).toEqual({ direction: 'rtl', inside: true });
    }
  });

  it('lists the artworks newest first with the first selected, and searches them', async () => {
    await signedIn([
      { title: 'Harbour', createdAt: '2026-03-01T10:00:00Z', imagePath: '/api/stills/harbour.png' },
      { title: 'Orchard', createdAt: '2026-05-01T10:00:00Z' },
      { title: 'Apple', createdAt: '2026-03-01T10:00:00Z', imagePath: '/gone/apple.png' },
      { title: 'Gallery piece', createdAt: '2026-06-01T10:00:00Z', published: true },
    ]);
    await expect.poll(rowTitles).toEqual(['Orchard', 'Apple', 'Harbour']);
    expect(await selectedTitle()).toBe('Orchard');
    expect(await heading()).toBe('Orchard');
    expect(await page.locator('.lrow', { hasText: 'Orchard' }).locator('.lrow-line').textContent()).toBe('No clips yet');

    // Pictures: the still where the service has one, else the haze (painted, and without a request
    // when there is no still at all).
    const row = (title: string) => page.locator('.lrow', { hasText: title });
    await row('Harbour').locator('.art img[src^="blob:"]').waitFor();
    for (const title of ['Orchard', 'Apple']) {
      await expect.poll(() => row(title).locator('canvas.haze').evaluate((c: HTMLCanvasElement) => c.width)).toBeGreaterThan(0);
    }
    const stills = (await requestLog('site')).filter((e) => e.path.endsWith('.png'));
    // (A still is asked for again whenever the token changes, so the same request may repeat.)
    const distinct = [...new Set(stills.map((e) => `${e.path} ${e.query} ${e.authorization}`))].sort();
    expect(distinct.map((line) => line.split(' '))).toEqual([
      ['/api/stills/harbour.png', '?w=1200', 'bearer'],
      ['/gone/apple.png', '', 'bearer'],
    ]);

    await page.click('.lrow:has-text("Harbour")');
    expect(await mode()).toBe('takes');
    expect(await heading()).toBe('Harbour');

    await page.fill('input[aria-label="Search artworks"]', '  ARB ');
    await expect.poll(rowTitles).toEqual(['Harbour']);
    await page.fill('input[aria-label="Search artworks"]', 'zebra');
    await expect.poll(rowTitles).toEqual([]);
    await page.waitForSelector('text=No match.');
  });

  it('shows an empty library as "No artworks yet", and the service\'s text when it cannot load', async () => {
    await signedIn([]);
    await page.waitForSelector('.empty-home >> text=No artworks yet');
    expect(await page.locator('text=No match.').count()).toBe(0);

    await control('force', { path: '/api/library', status: 503, body: { error: { message: 'The library is resting.' } } });
    await page.reload();
    await page.waitForSelector('main[data-mode=home]');
    await page.waitForSelector('[role=alert] > .banner');
    expect(await page.locator('[role=alert] > .banner').textContent()).toBe('The library is resting.');
    await page.waitForSelector('text=No artworks yet');
  });

  it('tries a library that could not load again when the window comes forward at home', async () => {
    await control('force', { path: '/api/library', status: 503, body: { error: { message: 'The library is resting.' } } });
    await signedIn([{ title: 'Harbour' }]);
    await page.waitForSelector('[role=alert] > .banner >> text=The library is resting.');
    const loads = async () => (await requestLog('site')).filter((e) => e.path === '/api/library').length;
    expect(await loads()).toBe(1);

    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(rowTitles).toEqual(['Harbour']);
    expect(await loads()).toBe(2);
    expect(await page.locator('[role=alert] > .banner').count()).toBe(0);
    // Once loaded, coming forward again loads nothing more.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForTimeout(300);
    expect(await loads()).toBe(2);
  });

  it('never shows one account\'s library to the next', async () => {
    await control('users', { email: 'second@tavrin.test', password: 'second-artist', displayName: 'Second' });
    await control('library', { email: 'second@tavrin.test', artworks: [{ title: 'Theirs' }] });
    // The second account's library answers slowly, so the first one's would show meanwhile.
    await signedIn([{ title: 'Mine' }]);
    await expect.poll(rowTitles).toEqual(['Mine']);
    await page.click('.acct');
    await page.click('text=Log out');
    await page.waitForSelector('text=Welcome back');
    await control('force', { path: '/api/library', delayMs: 1500 });
    await signIn(page, 'second@tavrin.test', 'second-artist');
    await page.waitForSelector('main[data-mode=home]');
    expect(await rowTitles()).not.toContain('Mine');
    await expect.poll(rowTitles).toEqual(['Theirs']);
  });
});

describe('the toast', () => {
  it('is shown for a full 2400 ms after it was last set', async () => {
    await signedIn([{ title: 'Bare' }], true);
    await expect.poll(rowTitles).toEqual(['Bare']);
    const toast = page.locator('.toast');
    const reveal = async () => {
      await page.click('button[aria-label=More]');
      await page.click('text=Show recordings folder');
      await toast.waitFor();
    };
    await reveal();
    await page.clock.runFor(2000);
    await reveal();
    await page.clock.runFor(2000);
    expect(await toast.count()).toBe(1);
    await page.clock.runFor(500);
    await toast.waitFor({ state: 'detached' });
  });
});

describe('artwork management', () => {
  it('creates, renames and trashes artworks', async () => {
    await signedIn([{ title: 'Old sketch', createdAt: '2026-01-01T10:00:00Z' }]);
    await expect.poll(rowTitles).toEqual(['Old sketch']);

    // Create: typed as key presses, the title stops at 80 characters.
    await page.click('.lib-head button');
    const title = page.locator('dialog[aria-label="New artwork"] input[aria-label="Title"]');
    await title.pressSequentially('x'.repeat(85));
    expect((await title.inputValue()).length).toBe(80);
    await title.fill('  Dusk study ');
    await page.click('text=Create');
    await expect.poll(rowTitles).toEqual(['Dusk study', 'Old sketch']);
    expect(await selectedTitle()).toBe('Dusk study');
    expect(await mode()).toBe('takes');
    expect(await page.locator('dialog[aria-label="New artwork"]').count()).toBe(0);
    expect(await page.locator('.tkhead .sub').textContent()).toBe('Unpublished · No clips yet');

    // Nothing of it is on this computer yet: the folder is not opened, a toast says why.
    await page.click('button[aria-label=More]');
    await page.click('text=Show recordings folder');
    await expect.poll(() => page.locator('[role=status] > .toast').textContent()).toBe('No recordings on this computer yet');
    expect(await commandNames(page)).not.toContain('reveal_recording');

    // Rename: an unchanged title makes no call; a new one is sent and shown everywhere.
    const patches = async () => (await requestLog('site')).filter((e) => e.method === 'PATCH').length;
    await page.click('button[aria-label=More]');
    await page.click('text=Rename');
    await page.press('.rename input', 'Enter');
    await page.waitForSelector('.tkhead h1');
    expect(await patches()).toBe(0);
    await page.click('button[aria-label=More]');
    await page.click('text=Rename');
    await page.fill('.rename input', 'Dusk, second study');
    await page.press('.rename input', 'Enter');
    await expect.poll(heading).toBe('Dusk, second study');
    expect(await patches()).toBe(1);
    await expect.poll(rowTitles).toEqual(['Dusk, second study', 'Old sketch']);

    // Trash: the next artwork of the order is shown; trashing the last leaves the empty library.
    await page.click('button[aria-label=More]');
    await page.click('[role=menuitem]:has-text("Move to Trash")');
    await page.waitForSelector('dialog[aria-label="Move “Dusk, second study” to Trash?"]');
    await page.click('dialog >> button:has-text("Move to Trash")');
    await expect.poll(rowTitles).toEqual(['Old sketch']);
    expect(await selectedTitle()).toBe('Old sketch');
    await page.click('button[aria-label=More]');
    await page.click('[role=menuitem]:has-text("Move to Trash")');
    await page.click('dialog >> button:has-text("Move to Trash")');
    await page.waitForSelector('text=No artworks yet');
    expect(await mode()).toBe('home');
    expect(await rowTitles()).toEqual([]);
  });

  it('opens New artwork with the kept title selected, and the Enter after Create opens nothing', async () => {
    await signedIn([{ title: 'Old sketch', createdAt: '2026-01-01T10:00:00Z' }]);
    await expect.poll(rowTitles).toEqual(['Old sketch']);
    const dialog = page.locator('dialog[aria-label="New artwork"]');
    const field = dialog.locator('input[aria-label="Title"]');

    // The title typed earlier stays, selected: what is typed next replaces it.
    await page.click('.lib-head button');
    await page.keyboard.type('Delta');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await page.click('.lib-head button');
    expect(await field.inputValue()).toBe('Delta');
    await page.keyboard.type('Dusk');
    expect(await field.inputValue()).toBe('Dusk');

    // Enter creates; a second Enter, once the focus is back on New, opens nothing.
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.closest('.lib-head') != null);
    await page.keyboard.press('Enter');
    await page.waitForTimeout(300);
    expect(await dialog.count()).toBe(0);
    await expect.poll(rowTitles).toEqual(['Dusk', 'Old sketch']);

    // New, pressed on purpose a moment later, opens the dialog, empty after the create.
    await page.waitForTimeout(300);
    await page.keyboard.press('Enter');
    await dialog.waitFor();
    expect(await field.inputValue()).toBe('');
  });

  it('makes one artwork for an Enter held on New artwork, and opens the dialog again only for a new press', async () => {
    await signedIn([]);
    const dialog = page.locator('dialog[aria-label="New artwork"]');
    await page.click('.lib-head button');
    await page.keyboard.type('Held');
    // Held past the while in which New takes no press: X repeats a held key from 660 ms on, at 25
    // a second, so its first repeat may come after that while.
    await page.keyboard.down('Enter');
    await page.waitForTimeout(660);
    const end = Date.now() + 600;
    while (Date.now() < end) {
      await page.waitForTimeout(40);
      await page.keyboard.down('Enter');
    }
    await page.keyboard.up('Enter');
    await page.waitForTimeout(300);
    expect(await dialog.count()).toBe(0);
    await expect.poll(rowTitles).toEqual(['Held']);

    await page.keyboard.press('Enter');
    await dialog.waitFor();
  });

  it('keeps the Move to Trash question in its order around a right-to-left title', async () => {
    // A title of the service as it came, with an embedding it never closes.
    const title = '\u202Bשקיעה 2';
    await signedIn([{ title }]);
    await page.click('button[aria-label=More]');
    await page.click('[role=menuitem]:has-text("Move to Trash")');
    const heading = page.locator('dialog h2');
    await heading.waitFor();
    expect(await heading.textContent()).toBe(`Move “${title}” to Trash?`);
    expect(await heading.locator('bdi').textContent()).toBe(title);
    // Where each part of the sentence starts on the screen: left to right in the sentence's order.
    const lefts = await heading.evaluate((h2, parts) => {
      const chars: { char: string; left: number }[] = [];
      const walker = document.createTreeWalker(h2, NodeFilter.SHOW_TEXT);
      while (walker.nextNode()) {
        const node = walker.currentNode as Text;
        for (let i = 0; i < node.length; i += 1) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          chars.push({ char: node.data[i]!, left: range.getBoundingClientRect().left });
        }
      }
      const text = chars.map((c) => c.char).join('');
      return parts.map((part) => {
        const start = text.indexOf(part);
        return Math.min(...chars.slice(start, start + part.length).map((c) => c.left));
      });
    }, ['Move', '“', 'שקיעה', '”', 'to Trash?']);
    expect(lefts).toEqual([...lefts].sort((a, b) => a - b));
  });

  it('shows the service\'s error and keeps what was typed when a create or trash fails', async () => {
    await signedIn([{ title: 'Keeper', createdAt: '2026-01-01T10:00:00Z' }]);
    await expect.poll(rowTitles).toEqual(['Keeper']);

    await control('force', { method: 'POST', path: '/api/artworks', exact: true, status: 500, body: { error: { message: 'Too many artworks.' } } });
    await page.click('.lib-head button');
    await page.fill('input[aria-label="Title"]', 'One more');
    await page.click('text=Create');
    await expect.poll(() => page.locator('[role=alert] > .banner').textContent()).toBe('Too many artworks.');
    expect(await page.inputValue('dialog input[aria-label="Title"]')).toBe('One more');
    await page.keyboard.press('Escape');
    await page.waitForSelector('dialog', { state: 'detached' });

    await control('force', { method: 'POST', path: '/api/artworks/', status: 502, body: { error: { message: 'Trash is closed.' } } });
    await page.click('button[aria-label=More]');
    await page.click('[role=menuitem]:has-text("Move to Trash")');
    await page.click('dialog >> button:has-text("Move to Trash")');
    await expect.poll(() => page.locator('[role=alert] > .banner').textContent()).toBe('Trash is closed.');
    expect(await page.locator('dialog[aria-label="Move “Keeper” to Trash?"]').count()).toBe(1);
    expect(await rowTitles()).toEqual(['Keeper']);
  });
});
