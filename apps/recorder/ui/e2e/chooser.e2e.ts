// The chooser window's page in a browser, with the fake bridge labelling the window `chooser`: the
// order and preselection of the windows, what survives a refresh, and the choice it sends to the
// main window before closing itself.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, commandNames } from './browser';
import type { FakeAnswer } from './fake-bridge';

// The chooser asks only the fake bridge: the stand-in services need no reset between its tests.
const suite = browserSuite({ reset: false });
let page: Page;

const win = (id: number, app: string, title: string) => ({ id, app, title, width: 800, height: 600, thumbnail: null });
const WINDOWS = [win(1, 'xterm', 'bash'), win(2, 'krita', 'old.kra'), win(3, 'Gimp-2.10', 'sketch.xcf'), win(4, 'krita', 'harbor.kra')];
const SESSION = { artworkId: 'a1', title: 'Harbor study', rememberedApp: 'krita', rememberedTitle: 'harbor.kra', select: false };

async function chooser(answers: Record<string, FakeAnswer>) {
  page = (await suite.load({ bridge: { label: 'chooser', answers: { list_windows: { value: WINDOWS }, chooser_session: { value: SESSION }, ...answers } } })).page;
  await page.waitForSelector('.pkx');
}

const cards = () => page.locator('.wc').evaluateAll((all) => all.map((c) => c.getAttribute('aria-label')));
const selected = () => page.locator('.wc.on').getAttribute('aria-label');
const fake = <T>(read: (f: { emitted: unknown[]; closes: number; calls: unknown[] }) => T) =>
  page.evaluate((source) => new Function('f', `return (${source})(f)`)((window as unknown as { __fake: unknown }).__fake), read.toString()) as Promise<T>;

describe('the chooser window', () => {
  it('lists the remembered window first, then art programs, and sends the choice to the main window', async () => {
    await chooser({});
    await expect.poll(cards).toEqual(['Last used for this artwork, krita, harbor.kra', 'krita, old.kra', 'Gimp-2.10, sketch.xcf', 'xterm, bash']);
    expect(await selected()).toBe('Last used for this artwork, krita, harbor.kra');
    expect(await page.locator('.wc .rem').count()).toBe(1);
    expect(await page.locator('.wc').first().locator('.rem').getAttribute('aria-hidden')).toBe('true');
    expect(await page.locator('.pkx h1').textContent()).toBe('Harbor study');
    expect(await page.locator('body').getAttribute('class')).toContain('surface-chooser');
    expect(await page.locator('text=Allow input check').count()).toBe(0);
    // Only the panel signs in: this window never talks to the sign-in service or checks for updates.
    expect(await commandNames(page)).not.toContain('check_recorder_update');

    // The selection and the switch survive a refresh while the window is still listed.
    await page.click('[aria-label="Gimp-2.10, sketch.xcf"]');
    await page.click('[role=switch]');
    expect(await page.locator('[role=switch]').getAttribute('aria-checked')).toBe('false');
    const lists = () => commandNames(page).then((n) => n.filter((c) => c === 'list_windows').length);
    const before = await lists();
    expect(await page.evaluate(() => (window as unknown as { __fake: { listenerCount(e: string): number } }).__fake.listenerCount('chooser-refresh'))).toBe(1);
    await page.evaluate(() => (window as unknown as { __fake: { emit(e: string, p: unknown): void } }).__fake.emit('chooser-refresh', null));
    await expect.poll(lists).toBe(before + 1);
    expect(await selected()).toBe('Gimp-2.10, sketch.xcf');
    expect(await page.locator('[role=switch]').getAttribute('aria-checked')).toBe('false');

    await page.click('button.b.p');
    await expect.poll(() => fake((f) => f.closes)).toBe(1);
    expect(await fake((f) => f.emitted)).toEqual([
      {
        label: 'main',
        event: 'chooser-confirm',
        payload: { artworkId: 'a1', title: 'Harbor study', window: WINDOWS[2], showsCursor: true, microphone: false, systemAudio: false, remember: false, select: false },
      },
    ]);
  });

  it('without a stored session shows "Artwork" and never sends a choice', async () => {
    await chooser({ chooser_session: { value: null }, input_access_granted: { error: 'no' } });
    await expect.poll(cards).toHaveLength(4);
    expect(await page.locator('.pkx h1').textContent()).toBe('Artwork');
    expect(await selected()).toBe('krita, old.kra'); // the first art program
    await page.dblclick('[aria-label="xterm, bash"]');
    await page.click('button.b.p');
    await page.waitForTimeout(200);
    expect(await fake((f) => [f.emitted.length, f.closes])).toEqual([0, 0]);
    // A failed question about input access counts as granted.
    expect(await page.locator('text=Allow input check').count()).toBe(0);
  });

  it('with no windows says so and cannot confirm; a failed list shows its error', async () => {
    await chooser({ list_windows: { value: [] }, input_access_granted: { value: false }, request_input_access: { error: 'x' } });
    await page.waitForSelector('text=No windows');
    // It says which windows the list leaves out.
    expect(await page.locator('.none small').textContent()).toBe('Windows smaller than 200 × 160 are not listed.');
    expect(await page.locator('button.b.p').isDisabled()).toBe(true);
    await page.click('text=Allow input check');
    await page.waitForTimeout(100);
    expect(await page.locator('text=Allow input check').count()).toBe(1);
    await page.evaluate(() =>
      (window as unknown as { __fake: { set(c: string, a: unknown): void } }).__fake.set('list_windows', { error: 'Allow screen recording for Tavrin in System Settings, then try again.' }),
    );
    await page.click('[aria-label=Refresh]');
    expect(await page.locator('[role=alert] > .error').textContent()).toBe('Allow screen recording for Tavrin in System Settings, then try again.');
  });

  it('in a preview shows sample windows and asks nothing', async () => {
    page = (await suite.load({ path: '/?preview=pick', bridge: {} })).page;
    await expect.poll(cards).toHaveLength(6);
    expect(await page.locator('.pkx h1').textContent()).toBe('Harbor study');
    await page.click('button.b.p');
    expect((await commandNames(page)).filter((c) => c !== 'glass_active')).toEqual([]);
  });
});
