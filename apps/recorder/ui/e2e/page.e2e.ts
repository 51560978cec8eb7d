// The built page in a browser: its document, its modules and how it starts, with and without the
// application's bridge.

import type { Request } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, commandNames, goto, standin, type PageContext } from './browser';

const suite = browserSuite();

function requests(c: PageContext): string[] {
  const seen: string[] = [];
  c.page.on('request', (r: Request) => seen.push(new URL(r.url()).pathname));
  return seen;
}

describe('the document', () => {
  it('is the bare document that loads one script and one style sheet', async () => {
    const html = await (await fetch(`${standin().siteUrl}/index.html`)).text();
    expect(html.toLowerCase().startsWith('<!doctype html>')).toBe(true);
    expect(html).toContain('<html lang="en" data-theme="dark" data-theme-choice="dark">');
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[\w-]{8}\.js"><\/script>\s*<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">/);
    expect(html).toMatch(/<body>\s*<div id="root"><\/div>\s*<\/body>/);
    expect(html).not.toMatch(/<script>|<style|https?:\/\//);
  });

  it('renders in a plain browser with no request leaving this machine and its own font', async () => {
    const ctx = await suite.open();
    const seen = requests(ctx);
    await goto(ctx.page);
    await ctx.page.waitForSelector('text=Welcome back');
    await ctx.page.evaluate(() => document.fonts.ready);
    expect(await ctx.page.evaluate(() => document.fonts.check('500 14px Jost'))).toBe(true);
    expect(seen.some((p) => /\/assets\/jost-latin-500-normal-[\w-]+\.woff2$/.test(p))).toBe(true);
    // No bridge: the window module is never asked for.
    expect(seen.some((p) => p.includes('/assets/window-'))).toBe(false);
    expect(ctx.outside).toEqual([]);
    const root = await ctx.page.evaluate(() => ({
      theme: document.documentElement.dataset.theme,
      choice: document.documentElement.dataset.themeChoice,
      os: document.documentElement.dataset.os,
      glass: document.documentElement.dataset.glass ?? null,
    }));
    expect(root).toEqual({ theme: 'dark', choice: 'dark', os: 'win', glass: null });
  });

  it('says "mac" for a Mac and "win" for anything else', async () => {
    const ctx = await suite.open();
    await ctx.context.addInitScript(() => Object.defineProperty(navigator, 'platform', { get: () => 'MacIntel' }));
    await goto(ctx.page);
    await ctx.page.waitForSelector('text=Welcome back');
    expect(await ctx.page.getAttribute('html', 'data-os')).toBe('mac');
  });
});

describe('the start inside the application', () => {
  it('asks for the dark theme and the glass, and loads the window module once', async () => {
    const ctx = await suite.open({ bridge: { answers: { glass_active: { value: true } } } });
    const seen = requests(ctx);
    await goto(ctx.page);
    await ctx.page.waitForSelector('text=Welcome back');
    await ctx.page.waitForFunction(() => document.documentElement.dataset.glass === 'on');
    const names = await commandNames(ctx.page);
    expect(names).toContain('glass_active');
    expect((await ctx.page.evaluate(() => window.__fake.calls)).find((c) => c.cmd === 'glass_active')?.args).toEqual({ label: 'main' });
    expect(await ctx.page.evaluate(() => window.__fake.themes)).toEqual(['dark']);
    expect(seen.filter((p) => p.includes('/assets/window-'))).toHaveLength(1);
  });

  it.each([
    ['answers false', { value: false }],
    ['fails', { error: 'The glass state is not available.' }],
  ])('sets the glass off when the question %s', async (_name, answer) => {
    const ctx = await suite.load({ bridge: { answers: { glass_active: answer } } });
    await ctx.page.waitForFunction(() => document.documentElement.dataset.glass === 'off');
  });

  it('renders nothing when the window module cannot be loaded', async () => {
    const ctx = await suite.open({ bridge: {} });
    await ctx.context.route('**/assets/window-*.js', (route) => route.abort('failed'));
    const errors: string[] = [];
    ctx.page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
    await goto(ctx.page);
    await ctx.page.waitForFunction(() => (window as unknown as { __fake: { calls: unknown[] } }).__fake !== undefined);
    await expect.poll(() => errors.some((e) => e.includes('The page could not start'))).toBe(true);
    expect(await ctx.page.innerHTML('#root')).toBe('');
  });

  it('opens links through the executable, loading the opener module on first use', async () => {
    const ctx = await suite.open({ bridge: {} });
    const seen = requests(ctx);
    await goto(ctx.page);
    await ctx.page.click('text=Sign up');
    await expect.poll(() => ctx.page.evaluate(() => window.__fake.opened)).toEqual([`${standin().siteUrl}/signup`]);
    expect(seen.filter((p) => p.includes('/assets/opener-'))).toHaveLength(1);
  });

  it('moves the window from a drag region, not from the controls in it', async () => {
    const ctx = await suite.load({ bridge: {} });
    await ctx.page.waitForSelector('section.si');
    const box = (await ctx.page.locator('section.si').boundingBox())!;
    await ctx.page.mouse.move(box.x + 10, box.y + 10);
    await ctx.page.mouse.down();
    await ctx.page.mouse.up();
    await ctx.page.click('#email');
    await expect.poll(() => ctx.page.evaluate(() => window.__fake.drags)).toBe(1);
  });
});

describe('surfaces', () => {
  it('renders the chooser with sample data for ?preview=pick and invokes nothing', async () => {
    const ctx = await suite.load({ bridge: {}, path: '/?preview=pick' });
    await ctx.page.waitForSelector('.pkx');
    expect(await ctx.page.getAttribute('body', 'class')).toBe('preview preview-pick');
    expect(await ctx.page.getAttribute('html', 'data-glass')).toBe('on');
    expect(await commandNames(ctx.page)).toEqual([]);
  });

  it('renders the panel for another preview without asking about the glass', async () => {
    const ctx = await suite.load({ bridge: {}, path: `/?preview=${encodeURIComponent('sign in')}` });
    await ctx.page.waitForSelector('main.app');
    expect(await ctx.page.getAttribute('body', 'class')).toBe('preview preview-signin');
    expect(await ctx.page.getAttribute('html', 'data-glass')).toBe('on');
    expect(await commandNames(ctx.page)).not.toContain('glass_active');
  });

  it('renders the chooser surface in the chooser window, without the panel’s start-up', async () => {
    const ctx = await suite.load({ bridge: { label: 'chooser' } });
    await ctx.page.waitForSelector('.pkx');
    expect(await ctx.page.getAttribute('body', 'class')).toBe('surface-chooser');
    expect(await ctx.page.locator('main.app').count()).toBe(0);
    const names = await commandNames(ctx.page);
    expect(names).not.toContain('open_window');
    expect(names).not.toContain('current_recording');
  });
});

declare global {
  interface Window {
    __fake: {
      calls: { cmd: string; args: unknown }[];
      opened: string[];
      themes: unknown[];
      drags: number;
    };
  }
}
