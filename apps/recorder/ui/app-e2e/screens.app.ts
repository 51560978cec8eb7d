// The screen set in the real application's WebKitGTK view: every screen the application reaches at
// the window's default size and its minimum (WebDriver's "Take Screenshot"), written as test output
// to build/screenshots/webkit; the layout faults a picture would show checked in the view; the style
// features the sheet relies on asked of this engine; and the sign-in screen compared with Chromium's
// picture of the same built page, so that a missing style sheet or font shows as a failure.

import { execFile } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { CHROMIUM } from '../e2e/browser';
import { HEALTHY, installFakeBridge } from '../e2e/fake-bridge';
import { layoutFaults } from '../e2e/layout';
import { CHOOSER_SIZES, difference, readPng, saveShot, SIZES } from '../e2e/shots';
import { createArtwork, openChooser, press, recordWindow, signIn, USER } from './flows';
import { appSuite, buildDir } from './app';
import { poll, type Session } from './webdriver';

const suite = appSuite();

async function control(path: string, body: unknown): Promise<void> {
  const response = await fetch(`${suite.app.standin.siteUrl}/__standin/${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`stand-in control ${path}: ${response.status}`);
}

/** Fonts loaded, two animation frames for the pictures painted after a resize, then the fades. */
const SETTLE = `await document.fonts.ready;
  const frame = () => new Promise((r) => { requestAnimationFrame(r); setTimeout(r, 2000); });
  await frame(); await frame();
  await new Promise((r) => setTimeout(r, 600));`;

/**
 * Without GL compositing (no GPU, as under Xvfb) WebKit answers "Take Screenshot" only after the
 * view next paints, and a still page does not paint again: a dot in the corner, nearly
 * transparent, changes for two seconds so that it does, then goes.
 */
const REPAINT = `const dot = document.createElement('div');
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
  document.documentElement.append(dot);
  let tick = 0;
  const timer = setInterval(() => { dot.style.background = tick++ % 2 ? 'rgba(0,0,0,0.004)' : 'rgba(0,0,0,0.008)'; }, 30);
  setTimeout(() => { clearInterval(timer); dot.remove(); }, 2000);`;

/** Sizes the window, lets fonts and fades settle, and gives back the picture of the view. */
async function picture(session: Session, size: { width: number; height: number }): Promise<Buffer> {
  await session.setWindowSize(size.width, size.height);
  await poll(`the view to be ${size.width} wide`, 10_000, async () =>
    (await session.execute<number>('return window.innerWidth')) === size.width ? true : undefined,
  );
  await session.execute(SETTLE);
  await session.execute(REPAINT);
  return session.screenshot();
}

/** Pictures the current screen at each size and checks its layout there. */
async function shoot(session: Session, screen: string, sizes: readonly { width: number; height: number }[] = SIZES, before = '') {
  for (const size of sizes) {
    const png = await picture(session, size);
    if (before) await session.execute(`${before}; ${REPAINT}`);
    const shot = before ? await session.screenshot() : png;
    const { width, height } = readPng(shot);
    expect({ width, height }, screen).toEqual(size);
    saveShot('webkit', screen, size, shot);
    expect(await session.execute<string[]>(`return (${layoutFaults.toString()})()`), `${screen} at ${size.width}x${size.height}`).toEqual([]);
  }
}

describe.skipIf(suite.why !== null)('the screen set in WebKitGTK', () => {
  it('pictures every screen at both sizes, with nothing cut off or overlapping', { timeout: 240_000 }, async () => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session, testWindow } = app;
    await testWindow.command('animate 15');
    await control('update', {
      platform: 'linux-x86_64',
      manifest: { version: '0.2.0', notes: 'Steadier clips.\nFaster sync.', url: 'https://127.0.0.1/releases/none.tar.gz', signature: 'unused' },
    });

    await session.waitFor('#email');
    await shoot(session, 'signin');

    await signIn(session);
    await session.waitFor('.empty-home');
    await shoot(session, 'library-empty');

    const harbor = '11111111-1111-4111-8111-111111111111';
    await control('library', {
      email: USER.email,
      artworks: [
        { id: harbor, title: 'Harbor study', createdAt: '2026-05-01T10:00:00Z' },
        { title: 'Orchard at dusk, second attempt with the long title', createdAt: '2026-03-01T10:00:00Z' },
      ],
    });
    // A window remembered for the artwork that is not open: the stage draws a window for it.
    await session.execute(`localStorage.setItem('tavrin-recorder-windows', JSON.stringify({ '${harbor}': { app: 'Krita', title: 'harbor.kra' } }))`);
    await session.execute('location.reload()');
    await session.waitForText('.tkhead h1', 'Harbor study', 30_000);
    await session.waitFor('.dkview .cover-window', 30_000);
    await shoot(session, 'library');

    await recordWindow(session, 'Canvas', async () => {
      await session.waitFor('dialog[aria-label="Choose a window"] .wopt.on', 30_000);
      await shoot(session, 'picker');
    });

    await session.click(await session.waitForText('.lrow', 'Orchard', 30_000));
    await session.waitFor('footer.bar.rec', 30_000);
    await shoot(session, 'recording-bar');

    await session.click(await session.waitForText('footer.bar button', 'Go to Harbor study'));
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    await press(session, '.rail button[aria-label="Keep here"]');
    await session.click(await session.waitFor('.tmc[role=group] .tmclip', 30_000));
    await session.waitFor('.tmclip.sel');
    await shoot(session, 'artwork-clips');

    await session.click('.acct');
    await session.waitFor('.setwrap .sethead');
    await shoot(session, 'settings');
    await session.click(await session.waitForText('.updates button', 'Check for updates'));
    await session.waitForText('.updates button', 'Update and restart', 30_000);
    await shoot(session, 'update', SIZES, "document.querySelector('.updates').scrollIntoView({ block: 'end' })");

    await session.switchToWindow((await openChooser(session, 'Harbor study')).chooser);
    await session.waitFor('.pkx .wc', 30_000);
    await shoot(session, 'chooser', CHOOSER_SIZES);
  });

  it('supports, unprefixed, the style features the sheet relies on', async () => {
    const app = await suite.start();
    const { session } = app;
    await session.waitFor('#email');
    const support = await session.execute<Record<string, boolean>>(`return {
      'color-mix': CSS.supports('color', 'color-mix(in srgb, red 50%, transparent)'),
      'container queries': CSS.supports('container-type', 'size'),
      'backdrop-filter': CSS.supports('backdrop-filter', 'blur(4px)'),
      ':focus-visible': CSS.supports('selector(:focus-visible)'),
      ':is()': CSS.supports('selector(:is(a, b))'),
      inset: CSS.supports('inset', '0'),
      '-webkit-user-select': CSS.supports('-webkit-user-select', 'none'),
      '@starting-style': 'CSSStartingStyleRule' in window,
      'text-overflow': CSS.supports('text-overflow', 'ellipsis'),
      'hsl() with spaces': CSS.supports('color', 'hsl(225 70% 58% / 0.3)'),
      'font-variant-numeric': CSS.supports('font-variant-numeric', 'tabular-nums'),
    }`);
    console.log(`WebKitGTK style support: ${JSON.stringify(support)}`);
    expect(Object.entries(support).filter(([, ok]) => !ok)).toEqual([]);
    // The sheet reaches the view in full: the panel font is loaded and the glass rule resolves.
    expect(await session.execute('return document.fonts.check("500 14px Jost")')).toBe(true);
    expect(await session.execute("return getComputedStyle(document.querySelector('.si-body .b.p')).borderRadius")).toBe('8px');
  });
});

const run = promisify(execFile);

/** The X screen as the person sees it, in RGB bytes a row after another (xwd, decoded by ffmpeg). */
async function screenPixels(env: NodeJS.ProcessEnv, width: number, height: number): Promise<Buffer> {
  const file = join(env.TMPDIR!, 'screen.xwd');
  await run('xwd', ['-root', '-silent', '-out', file], { env, timeout: 30_000 });
  const { stdout } = await run('ffmpeg', ['-loglevel', 'error', '-i', file, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], {
    env,
    encoding: 'buffer',
    maxBuffer: width * height * 3 + 1024,
    timeout: 30_000,
  });
  expect(stdout.length).toBe(width * height * 3);
  return stdout;
}

describe.skipIf(suite.why !== null)('the window picker at a scale of 2 on a small screen', () => {
  it('shows a whole window tile and its actions on a surface the page does not show through', { timeout: 180_000 }, async () => {
    const [width, height] = [1366, 768];
    const app = await suite.start({ screen: `${width}x${height}x24`, env: { GDK_SCALE: '2' } });
    const { session, env } = app;
    await signIn(session);
    await createArtwork(session, 'Night harbour');
    await session.click(await session.waitForText('.rail button.rb.big', 'Record', 30_000));
    const picker = 'dialog[aria-label="Choose a window"]';
    await session.waitFor(`${picker} .wopt[aria-label$=", Canvas"]`, 30_000);
    await session.execute(SETTLE);
    const shown = await session.execute<{ ratio: number; tile: DOMRect; grid: DOMRect; actions: DOMRect; view: number[] }>(`
      const dialog = document.querySelector('${picker} .dlg');
      const grid = dialog.querySelector('.wgrid');
      const box = (e) => e.getBoundingClientRect().toJSON();
      return { ratio: devicePixelRatio, tile: box(grid.querySelector('.wopt')), grid: box(grid), actions: box(dialog.querySelector('.dact')),
        view: [innerWidth, innerHeight] };`);
    expect(shown.ratio).toBe(2);
    const { tile, grid, actions } = shown;
    // The tile shows whole inside its scroller (its ring room included), the actions inside the view.
    expect.soft([tile.top >= grid.top, tile.bottom <= grid.bottom], 'the tile within the grid').toEqual([true, true]);
    expect.soft(actions.bottom).toBeLessThanOrEqual(shown.view[1]!);

    // On the screen, the dialog's empty grid area beside the tile is its own even colour: nothing of
    // the page under it (the artwork's picture, the rail's Record) shows through.
    const screen = await screenPixels(env, width, height);
    const [panel] = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Tavrin$'], { env, timeout: 15_000 })).stdout.split('\n');
    const geometry = (await run('xwininfo', ['-id', panel!], { env, timeout: 15_000 })).stdout;
    const left = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(geometry)![1]);
    const top = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(geometry)![1]);
    // Each channel's spread over the area, in 0-255 steps: a smooth surface varies by rounding only.
    const low = [255, 255, 255];
    const high = [0, 0, 0];
    for (let y = Math.ceil(grid.top + 8); y < grid.bottom - 8; y += 4) {
      for (let x = Math.ceil(tile.right + 16); x < grid.right - 16; x += 8) {
        const at = ((top + y * 2) * width + left + x * 2) * 3;
        for (let c = 0; c < 3; c++) {
          low[c] = Math.min(low[c]!, screen[at + c]!);
          high[c] = Math.max(high[c]!, screen[at + c]!);
        }
      }
    }
    expect.soft(Math.max(...high.map((h, c) => h - low[c]!)), `the dialog's colour beside the tile, from ${low} to ${high}`).toBeLessThanOrEqual(2);
  });
});

// 1600 × 1000 at a scale of 2: 800 × 500 logical pixels, the window cut to the work area, where the
// rail's window button shares the rail's width with Quality.
describe.skipIf(suite.why !== null)('the rail at a scale of 2 on a 1600 × 1000 screen', () => {
  it('names the window button’s app whole', { timeout: 180_000 }, async () => {
    const app = await suite.start({ screen: '1600x1000x24', env: { GDK_SCALE: '2' } });
    const { session } = app;
    await signIn(session);
    await createArtwork(session, 'Night harbour');
    await session.waitFor('.rail .rb.win', 30_000);
    await session.execute(SETTLE);
    const shown = await session.execute<{ text: string; cut: boolean; ratio: number; view: number[] }>(`
      const b = document.querySelector('.rail .rb.win b');
      return { text: b.textContent, cut: b.scrollWidth > b.clientWidth + 1 || b.scrollHeight > b.clientHeight + 1,
        ratio: devicePixelRatio, view: [innerWidth, innerHeight] };`);
    expect(shown.ratio).toBe(2);
    expect(shown, JSON.stringify(shown)).toMatchObject({ text: 'Choose a window', cut: false });
  });
});

/** Take times a minute apart from a fixed morning, as the recorder names its takes. */
const minutes = (count: number) => Array.from({ length: count }, (_, n) => Date.UTC(2026, 4, 2, 10, n));

/**
 * The application signed in to one artwork (`id`, `title`) with empty takes started at `times`,
 * its strip shown and settled.
 */
async function withTakes(id: string, title: string, times: readonly number[], options: Parameters<typeof suite.start>[0] = {}) {
  const app = await suite.start(options);
  await control('library', { email: USER.email, artworks: [{ id, title, createdAt: '2026-05-01T10:00:00Z' }] });
  mkdirSync(join(app.recordings, id), { recursive: true });
  for (const at of times) writeFileSync(join(app.recordings, id, `${at}.mp4`), '');
  await signIn(app.session);
  await app.session.waitFor(`[aria-label="Clip ${times.length} options"]`, 30_000);
  await app.session.execute(SETTLE);
  return app;
}

/**
 * Real X input on the panel at a scale of 1: `xdo` runs xdotool on the test's display, and
 * `pointAt` gives the screen point at the middle of the first shown element a selector names.
 */
async function realPointer(session: Session, env: NodeJS.ProcessEnv) {
  const [panel] = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Tavrin$'], { env, timeout: 15_000 })).stdout.split('\n');
  const geometry = (await run('xwininfo', ['-id', panel!], { env, timeout: 15_000 })).stdout;
  const left = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(geometry)![1]);
  const top = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(geometry)![1]);
  const xdo = (...args: string[]) => run('xdotool', args, { env, timeout: 15_000 });
  const pointAt = async (css: string) => {
    const at = await session.execute<{ x: number; y: number }>(
      `const b = [...document.querySelectorAll(arguments[0])].find((e) => e.getClientRects().length > 0).getBoundingClientRect();
      return { x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
      css,
    );
    return [String(Math.round(left + at.x)), String(Math.round(top + at.y))] as const;
  };
  return { xdo, pointAt };
}

// A long strip at either scale: the last clip's options, reached by scrolling the strip to its end,
// open its card at every row of them where a person clicks (real X input), and the strip stays where
// it is; the vertical wheel over the strip moves the strip, never the page.
describe.skipIf(suite.why !== null).each([
  { scale: 1, screen: '1920x1080x24' },
  { scale: 2, screen: '1600x1000x24' },
])('the last clip at a scale of $scale on a $screen screen', ({ scale, screen }) => {
  it('opens its card from every row of its ⋯ with the strip scrolled to its end, and the wheel scrolls the strip', { timeout: 300_000 }, async () => {
    const app = await suite.start({ screen, env: { GDK_SCALE: String(scale) } });
    const { session, env } = app;
    const id = '33333333-3333-4333-8333-333333333333';
    await control('library', { email: USER.email, artworks: [{ id, title: 'Long study', createdAt: '2026-05-01T10:00:00Z' }] });
    // 26 takes a minute apart, named by their start as the recorder names them.
    mkdirSync(join(app.recordings, id), { recursive: true });
    for (let n = 0; n < 26; n++) writeFileSync(join(app.recordings, id, `${Date.UTC(2026, 4, 2, 10, n)}.mp4`), '');
    await signIn(session);
    await session.waitFor('[aria-label="Clip 26 options"]', 30_000);
    await session.execute(SETTLE);
    const strip = () => session.execute<number>(`return document.querySelector('.tms-wrap').scrollLeft;`);
    const toEnd = () => session.execute<number>(`const s = document.querySelector('.tms-wrap'); s.scrollLeft = s.scrollWidth; return s.scrollLeft;`);
    const end = await toEnd();
    expect(end).toBeGreaterThan(0);
    await session.execute(SETTLE);
    const [panel] = (await run('xdotool', ['search', '--onlyvisible', '--name', '^Tavrin$'], { env, timeout: 15_000 })).stdout.split('\n');
    const geometry = (await run('xwininfo', ['-id', panel!], { env, timeout: 15_000 })).stdout;
    const left = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(geometry)![1]);
    const top = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(geometry)![1]);
    const box = await session.execute<{ left: number; right: number; top: number; bottom: number; ratio: number }>(`
      const b = document.querySelector('[aria-label="Clip 26 options"]').getBoundingClientRect();
      return { left: b.left, right: b.right, top: b.top, bottom: b.bottom, ratio: devicePixelRatio };`);
    expect(box.ratio).toBe(scale);
    const card = () => session.execute<boolean>(`return document.querySelector('.clip-card[aria-label="Clip 26"]') !== null;`);
    const x = Math.round(left + ((box.left + box.right) / 2) * scale);
    // Every row of screen pixels the ⋯ covers.
    const missed: string[] = [];
    for (let row = Math.ceil(box.top * scale); row < Math.ceil(box.bottom * scale); row++) {
      await run('xdotool', ['mousemove', '--sync', String(x), String(top + row), 'click', '1'], { env, timeout: 15_000 });
      const opened = await poll(`the card of clip 26 from row ${row}`, 3_000, async () => ((await card()) ? true : undefined)).catch(() => false);
      const scrolled = await strip();
      if (!opened || scrolled !== end) missed.push(`row ${row}: ${opened ? 'opened' : 'no card'}, strip at ${scrolled} of ${end}`);
      if (opened) {
        await run('xdotool', ['key', 'Escape'], { env, timeout: 15_000 });
        await poll('the card to close', 5_000, async () => ((await card()) ? undefined : true));
      }
      if (scrolled !== end) await toEnd();
      // Past the time in which a press on what just closed counts as the rest of a double click.
      await new Promise((resolve) => setTimeout(resolve, 700));
    }
    expect(missed, `the ⋯ spans rows ${box.top * scale}–${box.bottom * scale} of the view`).toEqual([]);

    // The vertical wheel over the strip scrolls it sideways and leaves the page where it is.
    const scrolls = () =>
      session.execute<{ strip: number; page: number }>(`
        const s = document.querySelector('.tms-wrap');
        let page = scrollY;
        for (const e of document.querySelectorAll('*')) if (e !== s) page += e.scrollTop;
        return { strip: s.scrollLeft, page };`);
    await session.execute(`document.querySelector('.tms-wrap').scrollLeft = 0;`);
    await session.execute(SETTLE);
    const tile = await session.execute<{ x: number; y: number }>(`
      const b = document.querySelector('[aria-label^="Clip 2,"]').getBoundingClientRect();
      return { x: (b.left + b.right) / 2, y: b.top + 12 };`);
    await run('xdotool', ['mousemove', '--sync', String(Math.round(left + tile.x * scale)), String(Math.round(top + tile.y * scale))], { env, timeout: 15_000 });
    const before = await scrolls();
    await run('xdotool', ['click', '--repeat', '3', '--delay', '60', '5'], { env, timeout: 15_000 });
    const down = await poll('the strip to scroll', 5_000, async () => {
      const now = await scrolls();
      return now.strip > before.strip ? now : undefined;
    });
    await session.execute(SETTLE);
    expect((await scrolls()).page).toBe(before.page);
    await run('xdotool', ['click', '--repeat', '3', '--delay', '60', '4'], { env, timeout: 15_000 });
    await poll('the strip to scroll back', 5_000, async () => ((await scrolls()).strip < down.strip ? true : undefined));
    await session.execute(SETTLE);
    expect((await scrolls()).page).toBe(before.page);
  });
});

// A clip's card moves the focus itself as it opens and as its content changes: driven by real X
// clicks and keys, its focus is drawn wherever it is, Cancel gives it back to the menu's Delete, and
// the menu's item the pointer lights is the one Enter presses.
describe.skipIf(suite.why !== null)('the focus in a clip’s card in WebKitGTK', () => {
  it('is seen after clicks, Tab and the arrows, and follows the pointer in the menu', { timeout: 180_000 }, async () => {
    const { session, env } = await withTakes('44444444-4444-4444-8444-444444444444', 'Short study', minutes(3));
    const { xdo, pointAt } = await realPointer(session, env);
    const click = async (css: string) => {
      await xdo('mousemove', '--sync', ...(await pointAt(css)), 'click', '1');
      // Past the time in which a press counts as the rest of a double click.
      await new Promise((resolve) => setTimeout(resolve, 700));
    };
    const focused = () =>
      session.execute<{ text: string; ring: boolean }>(`const el = document.activeElement; const style = getComputedStyle(el);
        return { text: el.textContent.trim(), ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 };`);
    const after = async (keys: string, text: string) => {
      if (keys) await xdo('key', keys);
      await poll(`the focus on ${text}`, 5_000, async () => ((await focused()).text === text ? true : undefined)).catch(() => undefined);
      expect(await focused(), `${keys || 'the click'} to ${text}`).toEqual({ text, ring: true });
    };

    await click('[aria-label="Clip 2 options"]');
    await click('.clip-card .mi.dng');
    await session.waitFor('.clip-card .ask');
    await after('', 'Cancel');
    const shot = async (name: string) => {
      await session.execute(REPAINT);
      saveShot('webkit', name, { width: 1040, height: 680 }, await session.screenshot());
    };
    await shot('clip-card-question-focus');
    await after('Tab', 'Delete');
    await after('shift+Tab', 'Cancel');
    await click('.clip-card .ask button');
    await session.waitFor('.clip-card .clip-menu');
    await after('', 'Delete');
    await after('Down', 'View details');
    await after('Down', 'Delete');

    await xdo('mousemove', '--sync', ...(await pointAt('.clip-card .mi:not(.dng)')));
    await after('', 'View details');
    await shot('clip-card-menu-hover');
    await xdo('key', 'Return');
    await session.waitFor('.clip-card.wide dl');
  });
});

/** Serves a built page folder on a loopback port (the page Chromium loads). */
async function servePage(root: string): Promise<{ url: string; server: Server }> {
  const types: Record<string, string> = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2', '.woff': 'font/woff', '.svg': 'image/svg+xml', '.png': 'image/png' };
  const server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname)).replace(/^(\.\.[/\\])+/, '');
    try {
      const body = readFileSync(join(root, path.endsWith('/') ? `${path}index.html` : path));
      res.writeHead(200, { 'content-type': types[extname(path) || '.html'] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  return { url: `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/`, server };
}

describe.skipIf(suite.why !== null)('the sign-in screen in both engines', () => {
  it('looks alike in WebKitGTK and Chromium, and unlike the page without its font or style sheet', async () => {
    const app = await suite.start();
    const { session } = app;
    await session.waitFor('#email');
    const size = SIZES[0];
    const webkit = readPng(await picture(session, size));

    // The same built page in Chromium, as the application shows it: the fake bridge in place of the
    // executable, no glass, the window's size.
    const { url, server } = await servePage(join(buildDir(), 'apps', 'recorder', 'app', 'shell', 'page-dist'));
    const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
    try {
      const context = await browser.newContext({ viewport: size });
      await context.addInitScript(installFakeBridge, { answers: HEALTHY });
      const page = await context.newPage();
      await page.goto(url);
      await page.waitForSelector('#email');
      await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => setTimeout(r, 500))));
      const styled = await page.screenshot();
      saveShot('chromium', 'signin-compared', size, styled);
      const alike = difference(webkit, readPng(styled));

      // The same page with its font files refused: the fallback face.
      const fontless = await browser.newContext({ viewport: size });
      await fontless.addInitScript(installFakeBridge, { answers: HEALTHY });
      await fontless.route(/\.woff2?$/, (route) => route.abort());
      const other = await fontless.newPage();
      await other.goto(url);
      await other.waitForSelector('#email');
      await other.evaluate(() => document.fonts.ready.then(() => new Promise((r) => setTimeout(r, 500))));
      const noFont = difference(webkit, readPng(await other.screenshot()));

      await page.evaluate(() => document.querySelectorAll('link[rel=stylesheet], style').forEach((s) => s.remove()));
      await page.waitForTimeout(200);
      const bare = await page.screenshot();
      saveShot('chromium', 'signin-unstyled', size, bare);
      const unlike = difference(webkit, readPng(bare));
      console.log(`sign-in, WebKitGTK against Chromium: ${JSON.stringify(alike)}; without the font: ${JSON.stringify(noFont)}; without the style sheet: ${JSON.stringify(unlike)}`);

      // Measured: alike about 2.0 mean and 1.5 % of pixels; without the font 4.9 and 3.7 %.
      const looksAlike = (d: { mean: number; differing: number }) => d.mean < 3.5 && d.differing < 0.025;
      expect(alike, 'WebKitGTK against Chromium').toSatisfy(looksAlike);
      expect(noFont, 'against the page without its font').not.toSatisfy(looksAlike);
      expect(unlike, 'against the page without its style sheet').not.toSatisfy(looksAlike);
    } finally {
      await browser.close();
      server.close();
    }
  });
});

// A clip's age ("added just now", "1 minute ago") is renewed on the page's clock. In the web view a
// press whose element is put back in its place before the button is let go gives no click, so a
// clip held by the pointer keeps its name until let go: a press held across the turn of its age
// picks the clip, or opens its card (real X input).
describe.skipIf(suite.why !== null)('a clip whose age turns under a press in WebKitGTK', () => {
  it('is picked by its tile and opens its card by its ⋯', { timeout: 240_000 }, async () => {
    // Two takes whose ages turn a minute 40 s and 70 s from now.
    const first = Date.now() - 20_000;
    const takes = [first, first + 30_000];
    const { session, env } = await withTakes('55555555-5555-4555-8555-555555555555', 'Young study', takes);
    const { xdo, pointAt } = await realPointer(session, env);
    const holdAcrossTheTurn = async (n: number, css: string) => {
      expect(await session.execute<string>(`return document.querySelectorAll('.tms-wrap .tmc[role=group]')[arguments[0]].getAttribute('aria-label');`, n - 1)).toMatch(
        new RegExp(`^Clip ${n}, added just now,`),
      );
      await xdo('mousemove', '--sync', ...(await pointAt(css)), 'mousedown', '1');
      // The strip renews the ages every 15 s: past that after the minute, the age has turned.
      await new Promise((resolve) => setTimeout(resolve, takes[n - 1]! + 60_000 + 16_000 - Date.now()));
      await xdo('mouseup', '1');
    };
    await holdAcrossTheTurn(1, '.tms-wrap .tmc[role=group]:nth-child(1) .tmclip');
    await poll('clip 1 to be picked', 5_000, async () => ((await session.execute<boolean>(`return document.querySelector('.tms-wrap .tmc[role=group]:nth-child(1) .tmclip.sel') !== null;`)) ? true : undefined));
    await holdAcrossTheTurn(2, '[aria-label="Clip 2 options"]');
    await poll('the card of clip 2', 5_000, async () => ((await session.execute<boolean>(`return document.querySelector('.clip-card[aria-label="Clip 2"]') !== null;`)) ? true : undefined));
  });
});

// The clip being made is put back in its place as its name changes (for a reader), and the web view
// moves a scrolled parent back while its last child is out: a strip scrolled to its end stays there
// as the take stops.
describe.skipIf(suite.why !== null)('a long strip as a take stops in WebKitGTK', () => {
  it('stays at its end', { timeout: 180_000 }, async () => {
    const app = await withTakes('66666666-6666-4666-8666-666666666666', 'Long study', minutes(24), { windowTitle: 'Canvas' });
    await app.testWindow.command('animate 15');
    const { session } = app;
    const picker = 'dialog[aria-label="Choose a window"]';
    await session.click(await session.waitForText('.rail button.rb.big', 'Resume', 30_000));
    await session.click(await session.waitFor(`${picker} .wopt[aria-label$=", Canvas"]`, 30_000));
    const start = await session.waitForText(`${picker} button.rec`, 'Start recording', 30_000);
    await poll('"Start recording" to be enabled', 30_000, async () => ((await session.enabled(start)) ? true : undefined));
    await session.click(start);
    const stop = await session.waitForText('.rail button.rb.big', 'Stop', 30_000);
    await session.execute(SETTLE);
    // Where the strip goes from now on, at its end to begin with.
    const end = await session.execute<number>(`const s = document.querySelector('.tms-wrap');
      s.scrollLeft = s.scrollWidth;
      window.stripAt = [s.scrollLeft];
      s.addEventListener('scroll', () => window.stripAt.push(s.scrollLeft));
      return s.scrollLeft;`);
    expect(end).toBeGreaterThan(0);
    await session.click(stop);
    await session.waitFor('.rail button[aria-label="Keep here"]', 30_000);
    await session.execute(SETTLE);
    // Never back from its end (a clip is 104 px), and at its end once the stop has settled.
    const { at, max } = await session.execute<{ at: number[]; max: number }>(`const s = document.querySelector('.tms-wrap');
      return { at: window.stripAt, max: s.scrollWidth - s.clientWidth };`);
    expect(at.filter((left) => left < end - 2), `the strip from ${end}`).toEqual([]);
    expect(at.at(-1)).toBeGreaterThanOrEqual(max - 2);
  });
});

// The web view moves the hover to what comes under a still pointer only once a scroll has settled:
// the ⋯ the pointer was on is not drawn lit as the strip carries it away (real X input).
describe.skipIf(suite.why !== null)('a strip scrolled under a still pointer in WebKitGTK', () => {
  it('lights no ⋯ the pointer is no longer on', { timeout: 180_000 }, async () => {
    const { session, env } = await withTakes('77777777-7777-4777-8777-777777777777', 'Long study', minutes(26));
    const { xdo, pointAt } = await realPointer(session, env);
    await xdo('mousemove', '--sync', ...(await pointAt('[aria-label="Clip 2 options"]')));
    // Every frame from now on: where the strip is, and the clips whose ⋯ is drawn lit.
    await session.execute(`const s = document.querySelector('.tms-wrap');
      const rest = getComputedStyle(document.querySelector('[aria-label="Clip 26 options"]')).backgroundColor;
      window.frames_ = [];
      const look = () => {
        const lit = [...document.querySelectorAll('.cmore')].filter((b) => getComputedStyle(b).backgroundColor !== rest).map((b) => b.getAttribute('aria-label'));
        window.frames_.push({ at: s.scrollLeft, lit: lit.join() });
        requestAnimationFrame(look);
      };
      look();`);
    await poll('the ⋯ under the pointer to light', 5_000, async () =>
      (await session.execute<{ lit: string }[]>('return window.frames_;')).at(-1)?.lit === 'Clip 2 options' ? true : undefined,
    );
    await xdo('click', '--repeat', '6', '--delay', '40', '5');
    await poll('the strip to scroll', 5_000, async () => ((await session.execute<number>(`return document.querySelector('.tms-wrap').scrollLeft;`)) > 200 ? true : undefined));
    await session.execute(SETTLE);
    const frames = await session.execute<{ at: number; lit: string }[]>('return window.frames_;');
    expect(frames.filter((f) => f.at > 0 && f.lit === 'Clip 2 options')).toEqual([]);
    // Once the strip has settled, the ⋯ now under the pointer is lit.
    expect(frames.at(-1)!.lit).toMatch(/^Clip \d+ options$/);
  });
});
