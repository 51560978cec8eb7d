// Signing in, resetting a password and signing out against the stand-in sign-in service, with the
// real sign-in client in the built page.

import type { Page, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, commandNames, control, modeOf, requestLog, signIn, standin, storage, USER, type PageContext } from './browser';

const suite = browserSuite();
let ctx: PageContext;
let page: Page;

async function open(bridge = false) {
  ctx = await suite.load(bridge ? { bridge: {} } : {});
  page = ctx.page;
  await page.waitForSelector('text=Welcome back');
}

async function fill(email: string, password: string) {
  await page.fill('#email', email);
  await page.fill('#password', password);
}

const submit = () => page.locator('button[type=submit]');
const errorLine = () => page.locator('.si [role=alert] > .error');
const passwordGrants = async () =>
  (await requestLog('auth')).filter((e) => e.path === '/auth/v1/token' && e.query.includes('grant_type=password'));

describe('the sign-in form', () => {
  it('signs in with the address trimmed and lower-cased, and shows the account', async () => {
    await open();
    await fill('  Artist@Tavrin.TEST ', USER.password);
    await submit().click();
    await page.waitForSelector('main.app.player[data-mode=home]');
    await page.waitForSelector(`text=${USER.name}`);
    expect(await passwordGrants()).toHaveLength(1);
    const site = await requestLog('site');
    expect(site.find((e) => e.path === '/api/profiles/me')?.authorization).toBe('bearer');
  });

  it.each([
    ['an empty address', '', 'secret1'],
    ['an address of blanks', '    ', 'secret1'],
    ['an empty password', USER.email, ''],
  ])('cannot be sent with %s, not even with Return', async (_name, email, password) => {
    await open();
    await fill(email, password);
    expect(await submit().isDisabled()).toBe(true);
    await page.press('#password', 'Enter');
    await page.press('#email', 'Enter');
    expect(await passwordGrants()).toHaveLength(0);
  });

  it.each([
    ['an invalid address', 'artist@tavrin', USER.password, 'Enter a valid email address.'],
    ['a five-character password', USER.email, '12345', 'Use at least 6 characters.'],
  ])('stops %s before asking the service', async (_name, email, password, text) => {
    await open();
    await fill(email, password);
    await submit().click();
    expect(await errorLine().textContent()).toBe(text);
    expect(await passwordGrants()).toHaveLength(0);
  });

  it('says the password does not match, and keeps what was typed', async () => {
    await open();
    await fill(USER.email, 'not-the-password');
    await submit().click();
    await errorLine().waitFor();
    expect(await errorLine().textContent()).toBe("That email and password don't match.");
    expect(await page.inputValue('#password')).toBe('not-the-password');
    expect(await modeOf(page)).toBe('signed-out');
  });

  it.each([
    [
      'an unconfirmed account',
      null,
      'Check your email to confirm this account.',
    ],
    [
      'too many attempts',
      { status: 429, body: { code: 'over_request_rate_limit', msg: 'Request rate limit reached' } },
      'Too many attempts. Wait a moment and try again.',
    ],
    [
      'a service failure',
      { status: 500, body: { code: 'unexpected_failure', msg: 'Internal server error' } },
      "That email and password don't match.",
    ],
  ])('shows its own words for %s', async (_name, forced, text) => {
    await control('users', { email: 'new@tavrin.test', password: 'secret-new', confirmed: false });
    if (forced) await control('force', { service: 'auth', path: '/auth/v1/token', ...forced });
    await open();
    await fill(forced ? USER.email : 'new@tavrin.test', forced ? USER.password : 'secret-new');
    await submit().click();
    await errorLine().waitFor();
    expect(await errorLine().textContent()).toBe(text);
    expect(await submit().isDisabled()).toBe(false);
  });

  it('stays until the start state is known, with no library shown before it', async () => {
    ctx = await suite.load({ bridge: { answers: { current_recording: { pending: true } } } });
    page = ctx.page;
    await signIn(page);
    await expect.poll(async () => (await commandNames(page)).includes('current_recording')).toBe(true);
    await page.waitForTimeout(300);
    expect(await page.locator('.shell').count()).toBe(0);
    expect(await page.locator('.si #email').isVisible()).toBe(true);
    expect(await modeOf(page)).toBe('signed-out');
  });

  it('waits visibly while the service answers', async () => {
    await control('force', { service: 'auth', path: '/auth/v1/token', delayMs: 1500 });
    await open();
    await fill(USER.email, USER.password);
    await submit().click();
    await page.waitForSelector('button[type=submit]:has-text("Please wait")');
    expect(await submit().isDisabled()).toBe(true);
    expect(await page.locator('text=Forgot password?').isDisabled()).toBe(true);
    await page.waitForSelector('main[data-mode=home]');
  });

  it('focuses Log in once as it dims and the account shows, and again only when a failure enables it', async () => {
    for (const [password, signedIn] of [
      [USER.password, true],
      ['not-the-password', false],
    ] as const) {
      await control('force', { service: 'auth', path: '/auth/v1/token', delayMs: 600 });
      await open();
      await fill(USER.email, password);
      await page.evaluate(() => {
        const w = window as unknown as { focusedLogIn: number };
        w.focusedLogIn = 0;
        document.addEventListener('focusin', (event) => void ((event.target as Element).matches('button[type=submit]') && w.focusedLogIn++), true);
      });
      await submit().click();
      if (signedIn) await page.waitForSelector('main[data-mode=home]');
      else await errorLine().waitFor();
      // Past the focus keeper's wait for a disabled control.
      await page.waitForTimeout(2200);
      expect([signedIn, await page.evaluate(() => (window as unknown as { focusedLogIn: number }).focusedLogIn)]).toEqual([signedIn, signedIn ? 1 : 2]);
    }
  });

  it('shows and hides the password', async () => {
    await open();
    await page.fill('#password', 'secret1');
    await page.click('[aria-label="Show password"]');
    expect(await page.getAttribute('#password', 'type')).toBe('text');
    await page.click('[aria-label="Hide password"]');
    expect(await page.getAttribute('#password', 'type')).toBe('password');
  });

  it('opens the sign-up page in a new tab without an opener', async () => {
    await open();
    const [tab] = await Promise.all([ctx.context.waitForEvent('page'), page.click('text=Sign up')]);
    await tab.waitForLoadState();
    expect(tab.url()).toBe(`${standin().siteUrl}/signup`);
    expect(await tab.evaluate(() => window.opener)).toBeNull();
  });
});

describe('the reset mail', () => {
  it('asks for the address first', async () => {
    await open();
    await page.click('text=Forgot password?');
    expect(await errorLine().textContent()).toBe('Enter your email first.');
  });

  it.each([
    ['an account', USER.email],
    ['no account', 'Nobody@Tavrin.test'],
  ])('gives the same notice for %s', async (_name, email) => {
    await open();
    await page.fill('#email', email);
    await page.click('text=Forgot password?');
    const notice = page.locator('.si .notice');
    await notice.waitFor();
    expect(await notice.textContent()).toBe(
      `If an account exists for ${email.toLowerCase()}, a reset link is on its way.`,
    );
    expect(await errorLine().count()).toBe(0);
  });

  it('leads back to the site’s reset page', async () => {
    await open();
    await page.fill('#email', USER.email);
    await page.click('text=Forgot password?');
    await page.locator('.si .notice').waitFor();
    const mail = (await (await fetch(`${standin().siteUrl}/__standin/mail`)).json()) as { redirectTo: string }[];
    expect(mail.map((m) => m.redirectTo)).toEqual([`${standin().siteUrl}/auth/callback?next=/auth/reset`]);
  });

  it('shows a failure of the service', async () => {
    await control('force', {
      service: 'auth',
      path: '/auth/v1/recover',
      status: 429,
      body: { code: 'over_email_send_rate_limit', msg: 'Email rate limit exceeded' },
    });
    await open();
    await page.fill('#email', USER.email);
    await page.click('text=Forgot password?');
    await errorLine().waitFor();
    expect(await errorLine().textContent()).toBe('Too many attempts. Wait a moment and try again.');
    expect(await page.locator('.si .notice').count()).toBe(0);
  });
});

describe('the session', () => {
  async function signedIn() {
    await signIn(page);
    await page.waitForSelector('main[data-mode=home]');
  }

  it('is kept across a reload and refreshed before it runs out', async () => {
    await control('settings', { expiresIn: 20 });
    await open();
    await signedIn();
    // A token that runs out within 30 s is refreshed before the profile is asked for.
    await expect
      .poll(async () => (await requestLog('auth')).some((e) => e.query.includes('grant_type=refresh_token')))
      .toBe(true);
    await page.reload();
    await page.waitForSelector('main[data-mode=home]');
    await page.waitForSelector(`text=${USER.name}`);
    expect(await passwordGrants()).toHaveLength(1);
  });

  it('ends on log out, and stays ended after a reload', async () => {
    await open();
    await fill('  Artist@Tavrin.TEST', USER.password);
    await submit().click();
    await page.waitForSelector('main[data-mode=home]');
    await page.click('.acct');
    await page.click('text=Log out');
    await page.waitForSelector('text=Welcome back');
    // The form keeps the address as it was sent, and no password.
    expect(await page.inputValue('#email')).toBe(USER.email);
    expect(await page.inputValue('#password')).toBe('');
    expect((await requestLog('auth')).some((e) => e.path === '/auth/v1/logout')).toBe(true);
    await page.reload();
    await page.waitForSelector('text=Welcome back');
  });

  it('ends on this computer even when the service cannot be told', async () => {
    await open();
    await signedIn();
    await control('force', { service: 'auth', path: '/auth/v1/logout', status: 503, body: { msg: 'Unavailable' } });
    await page.click('.acct');
    await page.click('text=Log out');
    await page.waitForSelector('text=Welcome back');
    await page.reload();
    await page.waitForSelector('text=Welcome back');
  });

  it('ends on this computer within seconds when the service does not answer, and its late answer ends no later sign-in', async () => {
    await open();
    await signedIn();
    const held: Route[] = [];
    await page.route('**/auth/v1/logout**', (route) => void held.push(route));
    await page.click('.acct');
    await page.click('text=Log out');
    // Under way while the service keeps silent.
    await page.waitForSelector('.who button[aria-busy=true][disabled]:has-text("Logging out…")');
    const asked = Date.now();
    await page.waitForSelector('text=Welcome back');
    expect(Date.now() - asked).toBeLessThan(6000);
    expect(held.length).toBeGreaterThan(0);
    await page.unroute('**/auth/v1/logout**');

    // The requests were given up: answered now, they end nothing.
    await signedIn();
    for (const route of held) await route.fulfill({ status: 204, body: '' }).catch(() => {});
    await page.waitForTimeout(500);
    expect(await modeOf(page)).toBe('home');
  });

  // The service forgets its sessions (it was restarted) while the page keeps one whose token has
  // not run out: its calls are refused and the refresh too, so the page signs out here and asks
  // for the password of the same address.
  it.each([
    ['the page starts again', async () => page.reload()],
    [
      'the page asks the service',
      async () => {
        await page.click('.lib-head button');
        await page.fill('dialog[aria-label="New artwork"] input[aria-label="Title"]', 'Dusk study');
        await page.click('text=Create');
      },
    ],
  ])('asks for the password again when the service no longer knows the session and %s', async (_name, next) => {
    await open();
    await fill('  Artist@Tavrin.TEST', USER.password);
    await submit().click();
    await page.waitForSelector('main[data-mode=home]');
    const sessionKeys = async () => Object.keys(await storage(page)).filter((key) => key.endsWith('-auth-token'));
    expect(await sessionKeys()).toHaveLength(1);
    await control('reset');
    await next();
    await page.waitForSelector('text=Welcome back');
    expect(await modeOf(page)).toBe('signed-out');
    expect(await page.inputValue('#email')).toBe(USER.email);
    expect(await page.inputValue('#password')).toBe('');
    expect(
      (await requestLog('auth')).some((e) => e.path === '/auth/v1/token' && e.query.includes('grant_type=refresh_token')),
    ).toBe(true);
    // Nothing of the refused session is kept, and the password is all a new session needs.
    expect(await sessionKeys()).toEqual([]);
    await page.fill('#password', USER.password);
    await submit().click();
    await page.waitForSelector('main[data-mode=home]');
  });

  it('shows the sign-in screen once the service has ended the session and the token ran out', async () => {
    await control('settings', { expiresIn: 40 });
    page = (await suite.load({ clock: true })).page;
    await signedIn();
    await control('revoke', { email: USER.email });
    // The client keeps a session whose token still works; once it has run out and the refresh is
    // refused, the session is gone and the page follows.
    await page.clock.runFor(90_000);
    await page.waitForSelector('text=Welcome back');
    expect(await modeOf(page)).toBe('signed-out');
  });
});
