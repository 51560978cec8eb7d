// The settings page and the update panel in the built page, with the fake bridge in place of the
// executable: the account rows, access read again on every visit, the minimize switch in storage,
// the key caps, the launch check, an install's progress and failure, the blockers and the lock.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, control, goto, modeOf, requestLog, setAnswers, signIn, standin, USER, type PageContext } from './browser';
import type { FakeAnswer } from './fake-bridge';
import { focusNow, focusOn, press, tabTo } from './keys';

const OFFER = { currentVersion: '0.1.0', configured: true, update: { version: '0.2.0', notes: 'Steadier clips.\nFaster sync.' } };

const suite = browserSuite();
let ctx: PageContext;
let page: Page;

interface Start {
  answers?: Record<string, FakeAnswer>;
  bridge?: boolean;
  label?: string;
  /** Runs in the page before its scripts. */
  before?: () => void;
}

async function open({ answers = {}, bridge = true, label, before }: Start = {}) {
  ctx = await suite.open(bridge ? { bridge: { answers, ...(label ? { label } : {}) } } : {});
  page = ctx.page;
  if (before) await ctx.context.addInitScript(before);
  await goto(page);
}

async function signedIn(email = USER.email, password = USER.password) {
  await signIn(page, email, password);
  await page.waitForSelector('main[data-mode=home]');
}

async function toSettings() {
  await page.click('.acct');
  await page.waitForSelector('.setwrap');
}

const fake = <T>(fn: string, ...args: unknown[]) =>
  page.evaluate(
    ([name, rest]) => (window as any).__fake[name as string](...(rest as unknown[])) as T,
    [fn, args] as const,
  );
const count = (cmd: string) => fake<number>('count', cmd);
const emit = (event: string, payload: unknown) => fake<void>('emit', event, payload);
const row = (label: string) => page.locator('.setwrap .sr', { hasText: label });
/** The status line as it shows (a reader is told each phase apart, once it holds). */
const status = () => page.locator('.updates .update-status').textContent();
const installButton = () => page.locator('.updates button', { hasText: /Update and restart|Updating…/ });

describe('the settings page', () => {
  it('shows the account, the accesses, the switch and the shortcuts, and reads access on every visit', async () => {
    await control('library', { email: USER.email, artworks: [{ title: 'Harbour' }] });
    await open({ answers: { input_access_granted: { value: false }, request_input_access: { value: false } } });
    await signedIn();
    await toSettings();

    await expect.poll(() => page.locator('.sethead').textContent()).toBe('Settings');
    expect(await page.locator('.setcol > section > .cap').allTextContents()).toEqual(['Account', 'Recording', 'Shortcuts', 'Updates']);
    await expect.poll(() => page.locator('.who b').textContent()).toBe('Ada Artist');
    expect(await page.locator('.who small').textContent()).toBe(USER.email);
    await page.click('text=Your library on the web');
    await expect.poll(() => page.evaluate(() => (window as any).__fake.opened as string[])).toEqual([`${standin().siteUrl}/library`]);

    expect(await row('Screen recording').locator('.ok').textContent()).toBe('Allowed');
    await row('Input monitoring').locator('button', { hasText: 'Allow' }).waitFor();
    // A refused request (or one that finds no settings pane) keeps "Allow".
    await row('Input monitoring').locator('button').click();
    await expect.poll(() => count('request_input_access')).toBe(1);
    await setAnswers(ctx, { request_input_access: { error: 'Input Monitoring settings could not be opened.' } });
    await row('Input monitoring').locator('button').click();
    await expect.poll(() => count('request_input_access')).toBe(2);
    expect(await row('Input monitoring').locator('button').textContent()).toBe('Allow');

    // Granted meanwhile: the page shows it only on the next visit.
    await setAnswers(ctx, { input_access_granted: { value: true } });
    const reads = await count('input_access_granted');
    await page.waitForTimeout(300);
    expect(await count('input_access_granted')).toBe(reads);
    await page.click('.lrow:has-text("Harbour")');
    await page.waitForSelector('main[data-mode=takes]');
    await toSettings();
    await row('Input monitoring').locator('.ok').waitFor();

    // A failed check leaves the rows as they were.
    await setAnswers(ctx, { screen_access_granted: { error: 'No.' }, input_access_granted: { value: false } });
    await page.click('.lrow:has-text("Harbour")');
    await toSettings();
    await expect.poll(() => count('screen_access_granted')).toBeGreaterThanOrEqual(3);
    await page.waitForTimeout(200);
    expect(await row('Input monitoring').locator('.ok').textContent()).toBe('Allowed');

    expect(await row('Pause or resume').locator('.kbd i').allTextContents()).toEqual(['Ctrl', 'Alt', 'P']);
    expect(await row('Record or stop').locator('.kbd i').allTextContents()).toEqual(['Ctrl', 'Alt', 'R']);
    await page.waitForSelector('text=These work while another program is in front.');
  });

  it('keeps the access it last read while a later visit\'s check has not answered', async () => {
    await control('library', { email: USER.email, artworks: [{ title: 'Harbour' }] });
    await open({ answers: { input_access_granted: { value: false } } });
    await signedIn();
    await toSettings();
    await row('Input monitoring').locator('button', { hasText: 'Allow' }).waitFor();

    await setAnswers(ctx, { input_access_granted: { pending: true } });
    await page.click('.lrow:has-text("Harbour")');
    await page.waitForSelector('main[data-mode=takes]');
    const reads = await count('input_access_granted');
    await toSettings();
    await expect.poll(() => count('input_access_granted')).toBeGreaterThan(reads);
    expect(await row('Input monitoring').locator('.ok').count()).toBe(0);
    expect(await row('Input monitoring').locator('button').textContent()).toBe('Allow');
  });

  it('writes "off" and "on" for the switch, and shows any other stored value as on', async () => {
    // Stored once, before the first load only.
    await open({
      before: () => {
        if (localStorage.getItem('tavrin-recorder-minimize-on-record') === null) {
          localStorage.setItem('tavrin-recorder-minimize-on-record', 'yes');
        }
      },
    });
    await signedIn();
    await toSettings();
    const toggle = page.getByRole('switch', { name: 'Minimize on record' });
    const stored = () => page.evaluate(() => localStorage.getItem('tavrin-recorder-minimize-on-record'));
    expect(await toggle.getAttribute('aria-checked')).toBe('true');
    await toggle.click();
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    expect(await stored()).toBe('off');
    await page.reload();
    await page.waitForSelector('main[data-mode=home]');
    await toSettings();
    expect(await toggle.getAttribute('aria-checked')).toBe('false');
    await toggle.click();
    expect(await stored()).toBe('on');
  });

  it('shows the e-mail once without a display name, and the Mac key caps on a Mac', async () => {
    await control('users', { email: 'plain@tavrin.test', password: 'plain-artist' });
    await open({ before: () => Object.defineProperty(navigator, 'platform', { get: () => 'MacIntel' }) });
    await signedIn('plain@tavrin.test', 'plain-artist');
    await toSettings();
    await expect.poll(() => page.locator('.who b').textContent()).toBe('plain@tavrin.test');
    expect(await page.locator('.who small').count()).toBe(0);
    expect(await row('Pause or resume').locator('.kbd i').allTextContents()).toEqual(['⌃', '⌥', 'P']);
    expect(await row('Record or stop').locator('.kbd i').allTextContents()).toEqual(['⌃', '⌥', 'R']);
  });
});

describe('the update panel', () => {
  it('outside the application: no launch check; Check finds updates not configured', async () => {
    await open({ bridge: false });
    await page.waitForSelector('text=Welcome back');
    const panel = page.locator('.standalone-updates');
    await panel.locator('h2.cap', { hasText: 'Updates' }).waitFor();
    expect(await status()).toBe('Check for a new version of Tavrin Velmo.');
    expect(await panel.locator('.sr span').first().textContent()).toBe('Tavrin Velmo');
    await panel.locator('button', { hasText: 'Check for updates' }).click();
    await expect.poll(status).toBe('Updates aren’t configured in this build.');
    expect(await panel.locator('.note').last().textContent()).toBe(
      'Tavrin checks at launch. Updates install and restart the app when you choose.',
    );
  });

  it('checks once at launch and follows an install to the end, ignoring progress that comes late', async () => {
    await open({ answers: { check_recorder_update: { value: OFFER }, install_recorder_update: { pending: true } } });
    await signedIn();
    await toSettings();
    await expect.poll(status).toBe('Version 0.2.0 is available.');
    expect(await count('check_recorder_update')).toBe(1);
    expect(await page.locator('.updates .sr span').first().textContent()).toBe('Tavrin Velmo · 0.1.0');
    expect(await page.locator('.release-notes').textContent()).toBe('Steadier clips.\nFaster sync.');
    expect(await page.locator('.acct small').textContent()).toBe('Update available');

    await installButton().click();
    await expect.poll(() => fake<number>('listenerCount', 'update-progress')).toBe(1);
    await expect.poll(status).toBe('Downloading update…');
    const bar = page.getByRole('progressbar', { name: 'Update download' });
    expect(await bar.getAttribute('value')).toBeNull();
    expect(await installButton().textContent()).toBe('Updating…');
    expect(await installButton().isDisabled()).toBe(true);
    expect(await page.locator('.updates button', { hasText: 'Check for updates' }).isDisabled()).toBe(true);

    await emit('update-progress', { phase: 'downloading', downloaded: 1, total: 200 });
    await expect.poll(status).toBe('Downloading update · 1%');
    expect(await bar.getAttribute('value')).toBe('1');
    await emit('update-progress', { phase: 'installing', downloaded: 200, total: 200 });
    await expect.poll(status).toBe('Installing update…');
    expect(await bar.getAttribute('value')).toBe('100');

    // Locked: Log out does nothing.
    await page.click('text=Log out');
    await page.waitForTimeout(300);
    expect(await modeOf(page)).toBe('settings');
    expect((await requestLog('auth')).filter((e) => e.path.includes('logout'))).toEqual([]);
  });

  /** Holds the install under way until the test fails it with `window.__failInstall()`. */
  const holdInstall = () =>
    page.evaluate(() => {
      const w = window as any;
      const real = w.__TAVRIN__.invoke;
      w.__TAVRIN__.invoke = (cmd: string, args?: unknown) => {
        if (cmd !== 'install_recorder_update') return real(cmd, args);
        real(cmd, args);
        return new Promise((_resolve, reject) => {
          w.__failInstall = () => reject('The update could not be downloaded or verified. Try again.');
        });
      };
    });

  it('comes back to "Update and restart" with the text when the install fails', async () => {
    await open({ answers: { check_recorder_update: { value: OFFER }, install_recorder_update: { pending: true } } });
    await signedIn();
    await toSettings();
    await expect.poll(status).toBe('Version 0.2.0 is available.');
    // The install fails while its progress is still under way.
    await holdInstall();
    await installButton().click();
    await emit('update-progress', { phase: 'downloading', downloaded: 50, total: 100 });
    await expect.poll(status).toBe('Downloading update · 50%');
    await page.evaluate(() => (window as any).__failInstall());
    await expect.poll(() => page.locator('.updates [role=alert]').textContent()).toBe(
      'The update could not be downloaded or verified. Try again.',
    );
    await expect.poll(() => fake<number>('listenerCount', 'update-progress')).toBe(0);
    expect(await status()).toBe('Version 0.2.0 is available.');
    expect(await installButton().textContent()).toBe('Update and restart');
    expect(await installButton().isDisabled()).toBe(false);
    expect(await page.getByRole('progressbar').count()).toBe(0);
  });

  it.each([
    ['under the sign-in screen', false],
    ['on the settings page', true],
  ])('keeps the focus on "Update and restart" by keyboard %s, through the install and its failure', async (_where, signed) => {
    await open({ answers: { check_recorder_update: { value: OFFER }, install_recorder_update: { pending: true } } });
    if (signed) {
      await signedIn();
      await toSettings();
    }
    await expect.poll(status).toBe('Version 0.2.0 is available.');
    // The install runs until the test ends it.
    await holdInstall();
    await tabTo(page, '.updates .btn', 'Update and restart');
    await press(page, 'Enter', '.updates .btn', 'Updating…');
    await emit('update-progress', { phase: 'downloading', downloaded: 50, total: 100 });
    // Longer than a control disabled for a moment keeps its place.
    await page.waitForTimeout(2_500);
    await focusOn(page, '.updates .btn', 'Updating…');
    await page.evaluate(() => (window as any).__failInstall());
    await expect.poll(() => page.locator('.updates [role=alert]').textContent()).toBe(
      'The update could not be downloaded or verified. Try again.',
    );
    await page.waitForTimeout(500);
    expect(await focusNow(page)).toBe('button.btn sm "Update and restart"');
  });

  it('waits while a recording exists, paused or not; Check still works', async () => {
    const paused = {
      artworkId: '0f8fad5b-d9cb-469f-a165-70867728950e',
      title: 'Harbour',
      source: 'Krita',
      shot: null,
      take: 1,
      startedAt: Date.now() - 60_000,
      pausedMs: 0,
      pausedAt: Date.now() - 10_000,
    };
    await open({ answers: { check_recorder_update: { value: OFFER } } });
    await signedIn();
    await setAnswers(ctx, { current_recording: { value: paused } });
    await page.reload();
    await page.waitForSelector('main[data-mode=recording]');
    await toSettings();
    await expect.poll(status).toBe('Version 0.2.0 is available.');
    expect(await installButton().isDisabled()).toBe(true);
    await page
      .locator('.updates .note', { hasText: 'Stop recording before updating. Paused recordings must also be stopped.' })
      .waitFor();
    await page.locator('.updates button', { hasText: 'Check for updates' }).click();
    await expect.poll(() => count('check_recorder_update')).toBe(2);
    expect(await count('install_recorder_update')).toBe(0);
  });

  it('stands under the sign-in screen, and never checks in the chooser window', async () => {
    await open();
    await page.waitForSelector('.si + .standalone-updates, .standalone-updates');
    await expect.poll(status).toBe('You’re up to date.');
    await ctx.context.close();
    await open({ label: 'chooser', answers: { chooser_session: { value: null } } });
    await page.waitForSelector('body.surface-chooser');
    await page.waitForTimeout(300);
    expect(await count('check_recorder_update')).toBe(0);
  });
});
