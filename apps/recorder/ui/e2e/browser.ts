// The browser for the page tests: Debian's Chromium (never a downloaded one), headless, with a fresh
// profile per launch (playwright makes one and removes it), and nothing of the outside world: every
// request to a host other than this machine is refused and remembered.

import { inject } from 'vitest';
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
}

export async function openPage(browser: Browser, options: ContextOptions = {}): Promise<PageContext> {
  const context = await browser.newContext({
    locale: 'en-US',
    timezoneId: 'America/New_York',
    viewport: options.viewport ?? { width: 1040, height: 680 },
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
