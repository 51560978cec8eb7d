// The panel and the chooser at the smallest sizes their windows take: a window never grows past the
// screen's work area, so on a 1920 × 1080 screen at GDK_SCALE=2 (960 × 540 logical pixels, less a
// title bar) and again with GDK_DPI_SCALE=1.5 (the page zoomed, so fewer CSS pixels still) every key
// control lies in the window or can be scrolled to, and nothing lies over it.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, goto, modeOf } from './browser';
import { layoutFaults } from './layout';
import { harborTake, HARBOR, remembered, studio, WINDOWS } from './studio';

/** The smallest viewports: the panel's and the chooser's minimum on the small screen, then zoomed. */
const SMALL = [
  { width: 860, height: 500 },
  { width: 640, height: 336 },
] as const;
const CHOOSER_SMALL = [
  { width: 720, height: 500 },
  { width: 640, height: 336 },
] as const;

const suite = browserSuite();
let page: Page;

/**
 * Where the control is, once scrolled to (unless `still`): whether it lies wholly in the viewport,
 * and whether a press at its middle reaches it rather than something laid over it.
 */
async function reach(selector: string, still = false): Promise<{ inside: boolean; pressable: boolean }> {
  const control = page.locator(selector).first();
  if (!still) await control.scrollIntoViewIfNeeded();
  return control.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const inside = r.left >= -1 && r.top >= -1 && r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { inside, pressable: hit !== null && el.contains(hit) };
  });
}

/** At each size: no layout fault, and every control reachable. */
async function holds(sizes: readonly { width: number; height: number }[], controls: string[], still: string[] = []) {
  for (const size of sizes) {
    await page.setViewportSize(size);
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    await page.waitForTimeout(450); // the fades
    const at = `at ${size.width}x${size.height}`;
    expect(await page.evaluate(layoutFaults), at).toEqual([]);
    for (const selector of still) expect(await reach(selector, true), `${selector} ${at}, unscrolled`).toEqual({ inside: true, pressable: true });
    for (const selector of controls) expect(await reach(selector), `${selector} ${at}`).toEqual({ inside: true, pressable: true });
  }
}

describe('the smallest windows', () => {
  it('the artwork page: the rail, the clip strip and the account button', async () => {
    page = await studio(suite, { list_takes: { value: [harborTake(1, 94), harborTake(2, 611)] } });
    await page.waitForSelector('.tmc[role=group] >> nth=1');
    await holds(SMALL, ['.rail .rb.big', '.rail .rb.win', '.rail [aria-label^="Quality"]', '.tmclip >> nth=1', '.tmclip.empty', '.acct', '.lib-head .btn']);
  });

  // 1600 × 1000 at GDK_SCALE=2: 800 × 500 logical pixels, less a title bar.
  it('the rail’s window button names its app whole, beside Quality', async () => {
    page = await studio(suite);
    for (const size of [...SMALL, { width: 800, height: 460 }]) {
      await page.setViewportSize(size);
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      const cut = await page.locator('.rail .rb.win b').evaluate((b) => b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1);
      expect(cut, `"Choose a window" at ${size.width}x${size.height}`).toBe(false);
    }
  });

  it('the stopped clip: its Keep here, Sync and Delete', async () => {
    page = await studio(suite, {}, remembered('krita', 'harbor.kra'));
    await page.click('.rail .rb.big');
    await expect.poll(() => modeOf(page)).toBe('recording');
    await page.click('.rail >> text=Stop');
    await expect.poll(() => modeOf(page)).toBe('stopped');
    await holds(SMALL, ['.rail [aria-label="Keep here"]', '.rail button:has-text("Delete")', '.rail .rb.big', '.tmclip.take', '.acct']);
  });

  it('the window picker: Start recording shows without a scroll, the windows scroll', async () => {
    page = await studio(suite);
    await page.click('.rail .rb.big');
    await page.waitForSelector('dialog[aria-label="Choose a window"] .wopt.on');
    await holds(SMALL, ['.wopt >> nth=2'], ['button:text-is("Start recording")', 'button:text-is("Cancel")', '.check']);
  });

  it('the chooser window: its choice and its actions', async () => {
    const session = { artworkId: HARBOR, title: 'Harbor study', rememberedApp: 'krita', rememberedTitle: 'harbor.kra', select: false };
    const answers = { list_windows: { value: WINDOWS }, chooser_session: { value: session } };
    page = (await suite.open({ bridge: { label: 'chooser', answers } })).page;
    await goto(page);
    await page.waitForSelector('.pkx .wc.on');
    await holds(CHOOSER_SMALL, ['.pkx .wc >> nth=2'], ['.pbar button:text-is("Record")', '.pbar button:text-is("Cancel")']);
  });
});
