// The browser for the page tests: Debian's Chromium (never a downloaded one), headless, with a fresh
// profile per launch (playwright makes one and removes it), and nothing of the outside world: every
// request to a host other than this machine is refused and remembered.

import { afterAll, afterEach, beforeAll, beforeEach, inject } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { HEALTHY, installFakeBridge, type FakeAnswer, type FakeBridgeConfig, type FakeCall } from './fake-bridge';

export const CHROMIUM = process.env.TAVRIN_CHROMIUM ?? '/usr/bin/chromium';

export function launchBrowser(): Promise<Browser> {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 60_000,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

export const standin = () => inject('standin');

function isLoopback(url: URL): boolean {
  return url.hostname === '127.0.0.1' || url.hostname === 'localhost' || url.hostname === '[::1]';
}

export interface PageContext {
  context: BrowserContext;
  page: Page;
  /** Addresses of refused requests to other hosts. */
  outside: string[];
}

export interface ContextOptions {
  /** Inject the fake bridge with these settings; no bridge when absent. */
  bridge?: FakeBridgeConfig;
  viewport?: { width: number; height: number };
  /** The device's pixels per CSS pixel; 1 when absent. */
  scale?: number;
}

export async function openPage(browser: Browser, options: ContextOptions = {}): Promise<PageContext> {
  const context = await browser.newContext({
    locale: 'en-US',
    timezoneId: 'America/New_York',
    viewport: options.viewport ?? { width: 1040, height: 680 },
    deviceScaleFactor: options.scale ?? 1,
  });
  const outside: string[] = [];
  await context.route(
    (url) => url.protocol.startsWith('http') && !isLoopback(url),
    (route) => {
      outside.push(route.request().url());
      return route.abort('blockedbyclient');
    },
  );
  if (options.bridge) {
    await context.addInitScript(installFakeBridge, {
      ...options.bridge,
      answers: { ...HEALTHY, ...(options.bridge.answers ?? {}) },
    });
  }
  context.setDefaultTimeout(15_000);
  const page = await context.newPage();
  return { context, page, outside };
}

/** The stand-in's account that the suites sign in with. */
/** A wait past the settle time of a control, dialog or menu that just appeared (SETTLE_MS of the page). */
export const SETTLED_MS = 600;

/**
 * A double click at (x, y) of the view, its presses `gapMs` apart on the events' own clock whatever
 * the load on the machine: each event carries the time it stands for, as the system's input does.
 */
export function doubleClickAt(page: Page, x: number, y: number, gapMs: number): Promise<void> {
  return twoClicksAt(page, x, y, gapMs, true);
}

/**
 * Two clicks at (x, y), `gapMs` apart on the events' own clock: a double click's when `double`
 * (the second counted as its second click), else two single clicks, as the system counts presses
 * further apart than its double-click time.
 */
export async function twoClicksAt(page: Page, x: number, y: number, gapMs: number, double: boolean): Promise<void> {
  const cdp = await page.context().newCDPSession(page);
  const start = Date.now() / 1000;
  const send = (type: 'mousePressed' | 'mouseReleased', clickCount: number, atMs: number) =>
    cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount, timestamp: start + atMs / 1000 });
  await send('mousePressed', 1, 0);
  await send('mouseReleased', 1, 10);
  await new Promise((resolve) => setTimeout(resolve, gapMs));
  await send('mousePressed', double ? 2 : 1, gapMs);
  await send('mouseReleased', double ? 2 : 1, gapMs + 10);
  await cdp.detach();
}

export const USER = { email: 'artist@tavrin.test', password: 'tavrin-artist', name: 'Ada Artist' };

export interface LoadOptions extends ContextOptions {
  /** The address below the site's; "/" when absent. */
  path?: string;
  /** Installs the browser's fake clock before the page loads. */
  clock?: boolean;
}

export interface BrowserSuite {
  /** Opens the test's page without loading anything; the page is closed after the test. */
  open(options?: ContextOptions): Promise<PageContext>;
  /** Opens the test's page and loads an address of the site. */
  load(options?: LoadOptions): Promise<PageContext>;
}

/**
 * Sets up a file's browser: one Chromium for its tests, the stand-in services reset before each test
 * (unless `reset` is false) and each test's page closed after it.
 */
export function browserSuite({ reset = true } = {}): BrowserSuite {
  let browser: Browser | undefined;
  let current: PageContext | undefined;
  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  if (reset) beforeEach(() => control('reset').then(() => {}));
  afterEach(async () => {
    await current?.context.close();
    current = undefined;
  });
  const open = async (options: ContextOptions = {}) => {
    if (!browser) throw new Error('the browser did not start');
    current = await openPage(browser, options);
    return current;
  };
  return {
    open,
    async load({ path = '/', clock = false, ...options } = {}) {
      const ctx = await open(options);
      if (clock) await ctx.context.clock.install();
      await goto(ctx.page, path);
      return ctx;
    },
  };
}

/** Loads an address of the site ("/", "/?preview=pick", "/__harness/?case=menu"). */
export async function goto(page: Page, path = '/'): Promise<void> {
  await page.goto(`${standin().siteUrl}${path}`);
}

/** Fills the sign-in form and sends it; the stand-in's account when no other is given. */
export async function signIn(page: Page, email = USER.email, password = USER.password): Promise<void> {
  await page.waitForSelector('text=Welcome back');
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.click('button[type=submit]');
}

/** The main panel's mode, as its `data-mode` attribute shows it. */
export function modeOf(page: Page): Promise<string | null> {
  return page.locator('main').getAttribute('data-mode');
}

/** Changes the fake bridge's answers now and for every later load of the context's pages. */
export async function setAnswers(ctx: PageContext, answers: Record<string, FakeAnswer>): Promise<void> {
  await ctx.context.addInitScript((table) => {
    (window as unknown as { __fake: { setAll(t: unknown): void } }).__fake.setAll(table);
  }, answers);
  await ctx.page.evaluate((table) => {
    (window as unknown as { __fake?: { setAll(t: unknown): void } }).__fake?.setAll(table);
  }, answers);
}

export function calls(page: Page): Promise<FakeCall[]> {
  return page.evaluate(() => (window as unknown as { __fake: { calls: FakeCall[] } }).__fake.calls);
}

export async function commandNames(page: Page): Promise<string[]> {
  return (await calls(page)).map((c) => c.cmd);
}

/** The arguments of every call of `cmd`, in order. */
export async function argsOf(page: Page, cmd: string): Promise<(Record<string, unknown> | null)[]> {
  return (await calls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
}

/** Changes the fake bridge's answer to one command from now on. */
export async function setAnswer(page: Page, cmd: string, answer: FakeAnswer): Promise<void> {
  await page.evaluate(([c, a]) => (window as unknown as { __fake: { set(c: string, a: unknown): void } }).__fake.set(c as string, a), [cmd, answer] as const);
}

/** Delivers an event to the page's listeners, as the executable sends it. */
export async function emit(page: Page, event: string, payload: unknown): Promise<void> {
  await page.evaluate(([e, p]) => (window as unknown as { __fake: { emit(e: string, p: unknown): void } }).__fake.emit(e as string, p), [event, payload] as const);
}

/** What the page keeps in its local storage. */
export function storage(page: Page): Promise<Record<string, string>> {
  return page.evaluate(() => ({ ...localStorage }) as Record<string, string>);
}

// ---- the stand-in's control API ----------------------------------------------------------------

export async function control(path: string, body: unknown = {}): Promise<unknown> {
  const response = await fetch(`${standin().siteUrl}/__standin/${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`stand-in control ${path}: ${response.status}`);
  return response.json();
}

export interface LogEntry {
  service: 'site' | 'auth';
  method: string;
  path: string;
  query: string;
  authorization: 'bearer' | 'none';
}

export async function requestLog(service?: 'site' | 'auth'): Promise<LogEntry[]> {
  const query = service ? `?service=${service}` : '';
  return (await fetch(`${standin().siteUrl}/__standin/log${query}`)).json() as Promise<LogEntry[]>;
}

/** Waits until `check` holds, polling; fails with `what` after the time limit. */
export async function until(check: () => Promise<boolean> | boolean, what: string, ms = 20_000): Promise<void> {
  const end = Date.now() + ms;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
