// Where the main panel starts inside the application (signed out, a running recording, screen
// recording allowed or not), and the permission screen's Allow, Check again and poll, with the
// fake bridge in place of the executable.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import {
  browserSuite,
  calls,
  commandNames,
  control,
  modeOf,
  setAnswers,
  signIn,
  USER,
  type PageContext,
} from './browser';
import type { FakeAnswer } from './fake-bridge';

const RECORDING = {
  artworkId: '0f8fad5b-d9cb-469f-a165-70867728950e',
  title: 'Harbour at dusk',
  source: 'Krita',
  shot: null,
  take: 3,
  startedAt: 1_800_000_000_000,
  pausedMs: 0,
  pausedAt: null,
};

const suite = browserSuite();
let ctx: PageContext;
let page: Page;

const mode = () => modeOf(page);

async function start(answers: Record<string, FakeAnswer> = {}, clock = false) {
  ctx = await suite.load({ bridge: { answers }, clock });
  page = ctx.page;
}

/** Signs in once, then reloads with these answers: a start with a stored session. */
async function startSignedIn(answers: Record<string, FakeAnswer>) {
  await start();
  await signIn(page);
  await page.waitForSelector('main[data-mode=home]');
  await setAnswers(ctx, answers);
  await page.reload();
}

describe('the start state', () => {
  it('without a stored session: the sign-in screen, and the window is shown', async () => {
    await start();
    await page.waitForSelector('text=Welcome back');
    expect(await mode()).toBe('signed-out');
    expect(await commandNames(page)).toContain('open_window');
    expect(await commandNames(page)).not.toContain('current_recording');
  });

  it('with a running recording: it is adopted, the window is shown, access is not asked', async () => {
    await control('library', {
      email: USER.email,
      artworks: [{ title: 'Still life' }, { id: RECORDING.artworkId, title: RECORDING.title, createdAt: '2026-01-01T00:00:00Z' }],
    });
    await startSignedIn({ current_recording: { value: RECORDING }, screen_access_granted: { value: false } });
    await page.waitForSelector('main.app.player[data-mode=recording]');
    // Its artwork is selected, and its row runs the clock.
    const row = page.locator('.lrow', { hasText: RECORDING.title });
    await expect.poll(() => row.getAttribute('class')).toBe('lrow on');
    await row.locator('.clk').waitFor();
    await row.locator('.rd.pulse').waitFor();
    const names = await commandNames(page);
    expect(names).toContain('open_window');
    expect(names).not.toContain('screen_access_granted');
  });

  it('without screen access: the permission screen, and the window is shown', async () => {
    await startSignedIn({ screen_access_granted: { value: false } });
    await page.waitForSelector('main[data-mode=permission]');
    await page.waitForSelector('text=Screen recording');
    expect(await commandNames(page)).toContain('open_window');
  });

  it('with screen access: the shell, and the window stays as it is', async () => {
    await startSignedIn({});
    await page.waitForSelector('main.app.player[data-mode=home]');
    const names = await commandNames(page);
    expect(names.filter((n) => n === 'current_recording')).toHaveLength(1);
    expect(names.filter((n) => n === 'screen_access_granted')).toHaveLength(1);
    expect(names).not.toContain('open_window');
  });

  it.each([
    ['current_recording fails', { current_recording: { error: 'The recorder is busy.' } }, 'home'],
    ['screen_access_granted fails', { screen_access_granted: { error: 'no answer' } }, 'permission'],
  ])('counts a failed question as "no": %s', async (_name, answers, expected) => {
    await startSignedIn(answers);
    await page.waitForSelector(`main[data-mode=${expected}]`);
  });

  it('signing in from the sign-in screen resolves the start state', async () => {
    await start({ screen_access_granted: { value: false } });
    await signIn(page);
    await page.waitForSelector('main[data-mode=permission]');
    expect((await commandNames(page)).filter((n) => n === 'open_window')).toHaveLength(2);
  });

  it('signing out from any mode shows the sign-in screen without showing the window', async () => {
    await startSignedIn({});
    await page.waitForSelector('main[data-mode=home]');
    await page.click('.acct');
    await page.click('text=Log out');
    await page.waitForSelector('main[data-mode=signed-out]');
    expect(await commandNames(page)).not.toContain('open_window');
  });
});

describe('the permission screen', () => {
  async function onPermissionScreen(clock = false) {
    await start({ screen_access_granted: { value: false }, request_screen_access: { value: false } }, clock);
    await signIn(page);
    await page.waitForSelector('main[data-mode=permission]');
  }

  it('stays as it is, without an error, when Allow is answered no', async () => {
    await onPermissionScreen();
    await page.click('button:has-text("Allow")');
    await expect.poll(async () => (await commandNames(page)).includes('request_screen_access')).toBe(true);
    expect(await mode()).toBe('permission');
    expect(await page.locator('.pm .error').count()).toBe(0);
    expect(await page.locator('text=Quit and reopen Tavrin').count()).toBe(0);
  });

  it('leaves for the shell when Allow is answered yes', async () => {
    await onPermissionScreen();
    await setAnswers(ctx, { request_screen_access: { value: true } });
    await page.click('button:has-text("Allow")');
    await page.waitForSelector('main[data-mode=home]');
  });

  it('offers to quit and reopen when Check again finds no access', async () => {
    await onPermissionScreen();
    await page.click('[aria-label="Check again"]');
    await page.click('text=Quit and reopen Tavrin');
    await expect.poll(async () => (await commandNames(page)).includes('relaunch')).toBe(true);
    expect(await mode()).toBe('permission');
  });

  it('asks again every 1500 ms, also while the window is hidden, and leaves as soon as access is there', async () => {
    await onPermissionScreen(true);
    await page.evaluate(() => ((window as unknown as { __fake: { visible: boolean } }).__fake.visible = false));
    const polls = async () => (await calls(page)).filter((c) => c.cmd === 'screen_access_granted').length;
    const now = await page.evaluate(() => Date.now());
    await page.clock.pauseAt(now + 100);
    const before = await polls();
    await page.clock.runFor(1500);
    expect(await polls()).toBe(before + 1);
    await page.clock.runFor(3000);
    expect(await polls()).toBe(before + 3);
    expect(await mode()).toBe('permission');

    await setAnswers(ctx, { screen_access_granted: { value: true } });
    await page.clock.runFor(1500);
    await page.waitForSelector('main[data-mode=home]');
    // The poll ends with the screen.
    const after = await polls();
    await page.clock.runFor(6000);
    expect(await polls()).toBe(after);
  });
});
