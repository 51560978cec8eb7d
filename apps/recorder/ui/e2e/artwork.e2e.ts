// The artwork page in a browser, signed in against the stand-in with the fake bridge in place of
// the executable: the clip strip's clicks, cards and removal, the picked clip across artworks, the
// tile of the clip being made, and the quality choice while a take exists.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { argsOf, browserSuite, doubleClickAt, emit, modeOf, setAnswer, SETTLED_MS, storage } from './browser';
import { harborTake, remembered, studio, TAKE } from './studio';

const suite = browserSuite();
let page: Page;

const TAKES = [harborTake(1, 94), harborTake(2, 611), harborTake(3, 48)];

const slot = (n: number) => page.locator('.tms-wrap .tmc[role=group]').nth(n - 1);
const options = (n: number) => page.locator(`[aria-label="Clip ${n} options"]`);
/** The numbers of the picked clips (one at most). */
const picked = () => page.locator('.tmclip.sel .no').evaluateAll((all) => all.map((no) => no.getAttribute('data-no')));
const card = () => page.locator('.clip-card');
const mode = () => modeOf(page);

describe('the clip strip', () => {
  it('tells a clip’s age anew as time passes, with no take under way', async () => {
    page = await studio(suite, { list_takes: { value: [{ ...harborTake(1, 30), recordedAt: Date.now() - 52_000 }] } });
    const label = () => slot(1).getAttribute('aria-label');
    expect(await label()).toMatch(/^Clip 1, added just now,/);
    await expect.poll(label, { timeout: 40_000 }).toMatch(/^Clip 1, added 1 minute ago,/);
  }, 60_000);

  describe('as its age turns a minute', () => {
    /** A clip under a minute old, whose age the next round of the strip's clock turns. */
    const young = async () => {
      page = await studio(suite, { list_takes: { value: [{ ...harborTake(1, 30), recordedAt: Date.now() - 50_000 }] } }, {}, { clock: true });
      expect(await slot(1).getAttribute('aria-label')).toMatch(/^Clip 1, added just now,/);
    };
    /** Counts the clip's group and tile taken out of the page (put back, for a reader) from now on. */
    const countPutBacks = () =>
      page.evaluate(() => {
        const w = window as unknown as { putBacks: number };
        w.putBacks = 0;
        const group = document.querySelector('.tms-wrap .tmc[role=group]')!;
        new MutationObserver((records) => (w.putBacks += records.filter((r) => r.removedNodes.length > 0).length)).observe(group.parentNode!, { childList: true, subtree: true });
      });
    const putBacks = () => page.evaluate(() => (window as unknown as { putBacks: number }).putBacks);

    it.each([
      ['its tile', '.tmclip', async () => expect(await picked()).toEqual(['1'])],
      ['its options', '.cmore', async () => expect(await card().getAttribute('aria-label')).toBe('Clip 1')],
    ])('takes a press on %s held across the change as a click', async (_name, css, clicked) => {
      await young();
      const box = (await slot(1).locator(css).boundingBox())!;
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.clock.runFor(15_000);
      await page.mouse.up();
      await clicked();
      // Once the pointer and the focus have gone, the clip is told its new age.
      await page.keyboard.press('Escape');
      await page.click('.tkhead h1');
      await expect.poll(() => slot(1).getAttribute('aria-label')).toMatch(/^Clip 1, added 1 minute ago,/);
    });

    it('leaves a focused clip as the reader has it until the focus goes', async () => {
      await young();
      await slot(1).locator('.tmclip').focus();
      await countPutBacks();
      await page.clock.runFor(15_000);
      expect(await putBacks()).toBe(0);
      await page.keyboard.press('Tab');
      await expect.poll(() => slot(1).getAttribute('aria-label')).toMatch(/^Clip 1, added 1 minute ago,/);
      expect(await putBacks()).toBeGreaterThan(0);
    });
  });

  it('picks a clip by its tile or its options, whose card shows its menu and details', async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await slot(2).locator('.tmclip').click();
    expect(await picked()).toEqual(['2']);

    // Options pick their clip too, and toggle its menu.
    await options(3).click();
    expect(await picked()).toEqual(['3']);
    expect(await card().getAttribute('aria-label')).toBe('Clip 3');
    expect(await card().locator('.mi').allTextContents()).toEqual(['View details', 'Delete']);
    expect(await options(3).getAttribute('aria-expanded')).toBe('true');
    // A second press right away would be a double click's, which leaves the card open.
    await page.waitForTimeout(SETTLED_MS);
    await options(3).click();
    expect(await card().count()).toBe(0);
    expect(await picked()).toEqual(['3']);

    await options(1).click();
    await card().locator('text=View details').click();
    expect(await card().getAttribute('class')).toBe('clip-card wide');
    expect(await card().locator('h3').textContent()).toBe('Clip 1');
    expect(await card().locator('dt').allTextContents()).toEqual(['Added', 'Duration', 'Window', 'Sync']);
    expect((await card().locator('dd').allTextContents()).slice(1)).toEqual(['1:34', 'Choose a window', 'To sync']);
    await card().locator('text=Show in folder').click();
    expect(await argsOf(page, 'reveal_recording')).toEqual([{ path: TAKES[0]!.path }]);

    // Escape closes the card, and so does a press outside it.
    await page.keyboard.press('Escape');
    expect(await card().count()).toBe(0);
    await options(2).click();
    await page.waitForTimeout(SETTLED_MS);
    await page.click('.tkhead h1');
    expect(await card().count()).toBe(0);
    expect(await picked()).toEqual(['2']);
  });

  it.each([
    // The pick moves to the clip before a removed last clip; after a middle one it names the next.
    ['the last clip', 3, [TAKES[0], TAKES[1]]],
    ['a middle clip', 2, [TAKES[0], TAKES[2]]],
  ])('removes %s after the question and keeps a pick on the strip', async (_name, n, left) => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await options(n).click();
    await card().locator('.mi.dng').click();
    expect(await card().locator('.ask').innerText()).toMatch(/^Delete this clip\?\s+It leaves this computer\./);
    await setAnswer(page, 'list_takes', { value: left });
    await card().locator('button:text-is("Delete")').click();
    await page.waitForSelector('.toast >> text=Clip removed');
    expect(await argsOf(page, 'remove_take')).toEqual([{ path: TAKES[n - 1]!.path }]);
    await expect.poll(() => page.locator('.tms-wrap .tmc[role=group]').count()).toBe(2);
    expect(await picked()).toEqual(['2']);
  });

  it('shows why a clip could not be removed and keeps it', async () => {
    page = await studio(suite, { list_takes: { value: TAKES }, remove_take: { error: '' } });
    await options(1).click();
    await card().locator('.mi.dng').click();
    await card().locator('button:text-is("Delete")').click();
    await expect.poll(() => page.locator('[role=alert] > .banner').textContent()).toBe('That clip could not be removed.');
    expect(await page.locator('.tms-wrap .tmc[role=group]').count()).toBe(3);
    expect(await page.locator('.toast').count()).toBe(0);
  });

  it('lets the pick go when another artwork is opened', async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await slot(2).locator('.tmclip').click();
    expect(await picked()).toEqual(['2']);
    await page.click('.lrow:has-text("Orchard")');
    await page.click('.lrow:has-text("Harbor study")');
    await slot(2).waitFor();
    expect(await picked()).toEqual([]);
  });
});

/** The middle of an element of the page. */
async function middle(css: string): Promise<[number, number]> {
  const box = (await page.locator(css).first().boundingBox())!;
  return [box.x + box.width / 2, box.y + box.height / 2];
}

/** What the page has selected, as a word a double click selects. */
const selected = () => page.evaluate(() => getSelection()?.toString() ?? '');

describe('a long strip', () => {
  // WebKitGTK's overlay scrollbar takes presses up to this far above a scroller's bottom edge, at a
  // scale of 1 as of 2, scrolled or not (measured with real X clicks in the application).
  const SCROLLBAR_REACH = 21;
  const LONG = Array.from({ length: 26 }, (_, n) => harborTake(n + 1));

  it.each([
    [1, { width: 1040, height: 680 }],
    [2, { width: 800, height: 500 }],
  ])('at a scale of %i keeps the last clip’s ⋯ clear of the scrollbar, and the wheel over it scrolls the strip, not the page', async (scale, viewport) => {
    page = await studio(suite, { list_takes: { value: LONG } }, {}, { scale, viewport });
    const strip = page.locator('.tms-wrap');
    await strip.evaluate((el) => (el.scrollLeft = el.scrollWidth));
    await page.waitForTimeout(SETTLED_MS);
    const bar = (await strip.boundingBox())!;
    const more = (await options(26).boundingBox())!;
    expect(more.y + more.height, 'the ⋯’s bottom').toBeLessThanOrEqual(bar.y + bar.height - SCROLLBAR_REACH);
    // Every row of it opens the card, and the strip stays at its end.
    const end = await strip.evaluate((el) => el.scrollLeft);
    for (let y = Math.ceil(more.y); y < more.y + more.height; y++) {
      await page.mouse.click(more.x + more.width / 2, y);
      expect(await card().getAttribute('aria-label'), `row ${y}`).toBe('Clip 26');
      await page.keyboard.press('Escape');
      expect(await card().count()).toBe(0);
      await page.waitForTimeout(SETTLED_MS);
    }
    expect(await strip.evaluate((el) => el.scrollLeft)).toBe(end);

    // The wheel moves the strip sideways; the page column stays where it is.
    const scrolls = () =>
      page.evaluate(() => {
        const s = document.querySelector('.tms-wrap')!;
        let column = window.scrollY;
        for (const e of document.querySelectorAll('*')) if (e !== s) column += e.scrollTop;
        return { strip: s.scrollLeft, column };
      });
    await strip.evaluate((el) => (el.scrollLeft = 0));
    const tile = (await slot(2).boundingBox())!;
    await page.mouse.move(tile.x + tile.width / 2, tile.y + 12);
    const before = await scrolls();
    await page.mouse.wheel(0, 120);
    await expect.poll(async () => (await scrolls()).strip).toBeGreaterThan(0);
    await page.mouse.wheel(0, 120);
    await page.waitForTimeout(300);
    expect((await scrolls()).column).toBe(before.column);
  });
});

describe.each([90, 50])('a double click, %i ms apart,', (gapMs) => {
  const doubleClick = async (css: string) => {
    const [x, y] = await middle(css);
    await page.mouse.move(x, y);
    await doubleClickAt(page, x, y, gapMs);
    await page.waitForTimeout(SETTLED_MS);
  };

  it("on a clip's options opens its card, and leaves it open", async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await doubleClick('[aria-label="Clip 2 options"]');
    expect(await card().getAttribute('aria-label')).toBe('Clip 2');
    expect(await options(2).getAttribute('aria-expanded')).toBe('true');
  });

  it("on a clip's Delete asks, and the second press answers nothing", async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await options(2).click();
    await page.waitForTimeout(SETTLED_MS);
    await doubleClick('.clip-card .mi.dng');
    expect(await card().locator('.ask b').textContent()).toBe('Delete this clip?');
    expect(await argsOf(page, 'remove_take')).toEqual([]);
    expect(await selected()).toBe('');
  });

  it('on More opens the menu, and leaves it open', async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await doubleClick('button[aria-label="More"]');
    expect(await page.locator('.pwrap [role=menu]').count()).toBe(1);
  });

  it('on New opens its dialog with the keyboard in the Title field', async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await doubleClick('.lib-head button');
    expect(await selected()).toBe('');
    await page.keyboard.type('Dusk');
    expect(await page.locator('dialog[aria-label="New artwork"] input').inputValue()).toBe('Dusk');
  });

  it("on More's Rename opens the title field with the keyboard in it", async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await page.click('button[aria-label="More"]');
    await page.waitForTimeout(SETTLED_MS);
    await doubleClick('.pwrap [role=menuitem]:has-text("Rename")');
    await page.keyboard.type(' at dusk');
    expect(await page.locator('.rename input').inputValue()).toBe(' at dusk');
  });
});

describe('the focus in a clip’s card', () => {
  /** The focused control's text, and whether its ring is drawn. */
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement as HTMLElement;
      const style = getComputedStyle(el);
      return { text: el.textContent?.trim(), ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 };
    });

  it.each([
    ['a click', 0],
    ['a double click', 90],
  ])('after %s on Delete is seen on the question’s Cancel and wherever Tab takes it; Cancel gives it back to Delete', async (_name, gapMs) => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await options(2).click();
    await page.waitForTimeout(SETTLED_MS);
    const [x, y] = await middle('.clip-card .mi.dng');
    await page.mouse.move(x, y);
    if (gapMs > 0) await doubleClickAt(page, x, y, gapMs);
    else await page.mouse.click(x, y);
    await page.waitForTimeout(SETTLED_MS);
    expect(await focused()).toEqual({ text: 'Cancel', ring: true });
    await page.keyboard.press('Tab');
    expect(await focused()).toEqual({ text: 'Delete', ring: true });
    await page.keyboard.press('Shift+Tab');
    expect(await focused()).toEqual({ text: 'Cancel', ring: true });

    await page.click('.clip-card .ask button:text-is("Cancel")');
    await page.waitForSelector('.clip-card .clip-menu');
    expect(await focused()).toEqual({ text: 'Delete', ring: true });
    await page.keyboard.press('ArrowDown');
    expect(await focused()).toEqual({ text: 'View details', ring: true });
  });

  it('follows the pointer in its menu: Enter acts on the item the pointer lights', async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await options(2).click();
    expect(await focused()).toEqual({ text: 'View details', ring: true });
    const [x, y] = await middle('.clip-card .mi.dng');
    await page.mouse.move(x, y, { steps: 4 });
    expect(await focused()).toEqual({ text: 'Delete', ring: true });
    const lit = () => card().locator('.mi').evaluateAll((all) => all.filter((mi) => getComputedStyle(mi).backgroundColor !== 'rgba(0, 0, 0, 0)').map((mi) => mi.textContent?.trim()));
    expect(await lit()).toEqual(['Delete']);
    // The keys move the light from under the pointer.
    await page.keyboard.press('ArrowUp');
    expect(await lit()).toEqual(['View details']);
    await page.mouse.move(x, y + 1);
    await page.keyboard.press('Enter');
    expect(await card().locator('.ask b').textContent()).toBe('Delete this clip?');
  });
});

describe('the clip being made', () => {
  it('carries the page\'s state and its status, as one element from the recording into the strip', async () => {
    page = await studio(suite, { stop_recording: { node: '__stop' } }, remembered('krita', 'harbor.kra'));
    let release: () => void = () => {};
    const stopped = new Promise<void>((resolve) => (release = resolve));
    await page.context().exposeFunction('__stop', async () => {
      await stopped;
      return { value: { path: TAKE, warning: null } };
    });
    // Every clip cell the strip adds, apart from the record tile; a cell put back in its place to
    // tell a reader its new name is the same cell.
    await page.evaluate(() => {
      const added: Element[] = [];
      (window as unknown as { added: Element[] }).added = added;
      new MutationObserver((records) => {
        for (const node of records.flatMap((r) => [...r.addedNodes])) {
          if (node instanceof Element && node.matches('.tmc') && !node.querySelector('.empty') && !added.includes(node)) added.push(node);
        }
      }).observe(document.querySelector('.tms-wrap')!, { childList: true });
    });
    const tile = page.locator('.tms-wrap .tmclip:not(.empty)');
    const shows = () => tile.evaluate((el) => ({ tile: el.getAttribute('class'), status: el.querySelector('.sti')?.getAttribute('class') ?? null }));

    await page.click('.rail .rb.big');
    await expect.poll(shows).toEqual({ tile: 'tmclip take rec', status: null });
    await page.click('.rail button:has-text("Pause")');
    await expect.poll(shows).toEqual({ tile: 'tmclip take rec paused', status: null });
    // The library the stop loads again lists the take.
    await setAnswer(page, 'list_takes', { value: [{ ...harborTake(1, 4), path: TAKE }] });
    await page.click('.rail >> text=Stop');
    await expect.poll(shows).toEqual({ tile: 'tmclip take work', status: 'sti acc pulse' });
    await emit(page, 'recorder-progress', { phase: 'up', done: 1, total: 4, bytes: 4, outputSeconds: 0 });
    await expect.poll(shows).toEqual({ tile: 'tmclip take up', status: 'sti acc pulse' });
    release();
    await expect.poll(mode).toBe('stopped');
    await expect.poll(shows).toEqual({ tile: 'tmclip take stopped', status: 'sti acc' });
    await page.click('.rail [aria-label="Keep here"]');
    await expect.poll(mode).toBe('takes');
    await expect.poll(() => slot(1).getAttribute('aria-label')).toMatch(/^Clip 1, added .*, To sync$/);
    expect(await shows()).toEqual({ tile: 'tmclip', status: 'sti acc' });

    const added = await page.evaluate(() => {
      const all = (window as unknown as { added: Element[] }).added;
      return { count: all.length, kept: all[0]?.isConnected === true && all[0]?.getAttribute('aria-label')?.startsWith('Clip 1, added') };
    });
    expect(added).toEqual({ count: 1, kept: true });
  });
});

describe('the quality choice', () => {
  const QUALITY = 'tavrin-recorder-quality';
  const record = async () => {
    await page.click('.rail .rb.big');
    await expect.poll(mode).toBe('recording');
  };

  it.each([
    ['nothing is recorded', {}, async () => {}, 'saver'],
    ['a take records', {}, record, undefined],
    ['a gauge runs', { stop_recording: { pending: true } }, async () => {
      await record();
      await page.click('.rail >> text=Stop');
      await page.waitForSelector('.float-gauge .gauge');
    }, undefined],
    ['a clip is stopped', {}, async () => {
      await record();
      await page.click('.rail >> text=Stop');
      await expect.poll(mode).toBe('stopped');
    }, undefined],
  ] as const)('made on another artwork while %s is stored only when nothing is', async (_name, answers, reach, stored) => {
    page = await studio(suite, answers, remembered('krita', 'harbor.kra'));
    await reach();
    await page.click('.lrow:has-text("Orchard")');
    await page.waitForSelector('.tkhead >> text=Orchard');
    await page.click('.rail button[aria-label^="Quality"]');
    await page.click('[role=menuitemradio]:has-text("Saver")');
    expect((await storage(page))[QUALITY]).toBe(stored);
    expect(await page.locator('.rail button[aria-label^="Quality"]').getAttribute('aria-label')).toBe(
      stored ? 'Quality, Saver, 315 MB/hr' : 'Quality, Normal, 1.1 GB/hr',
    );
  });
});

describe('the page\'s popovers', () => {
  const QUALITY_BUTTON = '.rail button[aria-label^="Quality"]';
  const blur = () => page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());

  it.each([
    ['More menu', 'button[aria-label="More"]', '.pwrap [role=menu]'],
    ['quality menu', QUALITY_BUTTON, '.qpop[role=menu]'],
    ['clip card', '[aria-label="Clip 2 options"]', '.clip-card'],
  ])('shut the %s on a press outside it and on an Escape pressed elsewhere', async (_name, opener, popover) => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    const middle = async (css: string) => {
      const box = (await page.locator(css).boundingBox())!;
      return [box.x + box.width / 2, box.y + box.height / 2] as const;
    };
    const [openX, openY] = await middle(opener);
    const [outX, outY] = await middle('.tkhead h1');
    // A press outside that came right after the one that opened it (90 ms) leaves it open.
    await page.mouse.click(openX, openY);
    await page.waitForTimeout(90);
    await page.mouse.click(outX, outY);
    expect(await page.locator(popover).count()).toBe(1);
    await page.waitForTimeout(SETTLED_MS);
    await page.locator(popover).dispatchEvent('mousedown');
    expect(await page.locator(popover).count()).toBe(1);
    await page.mouse.click(outX, outY);
    expect(await page.locator(popover).count()).toBe(0);

    await page.click(opener);
    await blur();
    await page.keyboard.press('Escape');
    expect(await page.locator(popover).count()).toBe(0);
  });

  it('shut the clip card when the focus leaves it, as a menu, and the focused menu on Escape', async () => {
    page = await studio(suite, { list_takes: { value: TAKES } });
    await options(2).click();
    expect(await card().count()).toBe(1);
    await page.focus(QUALITY_BUTTON);
    expect(await card().count()).toBe(0);
    await page.keyboard.press('ArrowDown');
    await page.waitForSelector('.qpop[role=menu]');
    await page.keyboard.press('Escape');
    expect(await page.locator('.qpop').count()).toBe(0);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toMatch(/^Quality/);
  });
});
