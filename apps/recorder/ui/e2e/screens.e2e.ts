// The screen set in Chromium, with the fake bridge in place of the executable: every screen at the
// window's default size and its minimum, written as test output (build/screenshots/chromium), and
// the layout faults a picture shows checked in the page itself: nothing cut off at the side or
// bottom, no control laid over another, a visible ring on keyboard focus.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, control, goto, signIn, USER } from './browser';
import type { FakeAnswer } from './fake-bridge';
import { CHOOSER_SIZES, saveShot, SIZES } from './shots';
import { layoutFaults } from './layout';
import { harborTake, remembered, studio } from './studio';

const HARBOR = '11111111-1111-4111-8111-111111111111';
const ORCHARD = '22222222-2222-4222-8222-222222222222';
const ARTWORKS = [
  { id: HARBOR, title: 'Harbor study', createdAt: '2026-05-01T10:00:00Z' },
  { id: ORCHARD, title: 'Orchard at dusk, second attempt with the long title', createdAt: '2026-03-01T10:00:00Z' },
];
const win = (id: number, app: string, title: string) => ({ id, app, title, width: 800, height: 600, thumbnail: null });
const WINDOWS = [win(7, 'xterm', 'bash'), win(8, 'krita', 'harbor.kra'), win(9, 'krita', 'orchard.kra'), win(10, 'Gimp-2.10', 'sketch.xcf')];
const take = (n: number, seconds: number, integrity = 'ok') => ({
  artworkId: HARBOR,
  path: `/home/artist/Videos/Tavrin/harbor/take-${n}.mp4`,
  recordedAt: Date.UTC(2026, 4, 2, 10, n),
  seconds,
  sealed: true,
  integrity,
  aiUse: null,
});
const RUNNING = {
  artworkId: HARBOR,
  title: 'Harbor study',
  source: 'krita · harbor.kra',
  shot: null,
  take: 3,
  startedAt: Date.now() - 65_000,
  pausedMs: 0,
  pausedAt: null,
};
const OFFER = { currentVersion: '0.1.0', configured: true, update: { version: '0.2.0', notes: 'Steadier clips.\nFaster sync.\nA clearer picker.' } };

const suite = browserSuite();
let page: Page;

async function signedIn(artworks: unknown[], answers: Record<string, FakeAnswer> = {}): Promise<void> {
  await control('library', { email: USER.email, artworks });
  page = (await suite.open({ bridge: { answers: { list_windows: { value: WINDOWS }, ...answers } } })).page;
  await goto(page);
  await signIn(page);
}

interface Screen {
  name: string;
  /** The window's sizes; the main window's when absent. */
  sizes?: readonly { width: number; height: number }[];
  /** Opens the page and brings it to the screen; the picture is taken once `ready` shows. */
  reach(): Promise<void>;
  ready: string;
}

const SCREENS: Screen[] = [
  {
    name: 'signin',
    ready: 'text=Welcome back',
    async reach() {
      page = (await suite.open({ bridge: {} })).page;
      await goto(page);
    },
  },
  { name: 'permission', ready: '.pm .perm-art', reach: () => signedIn(ARTWORKS, { screen_access_granted: { value: false } }) },
  { name: 'library-empty', ready: '.empty-home', reach: () => signedIn([]) },
  { name: 'library', ready: '.tkhead >> text=Harbor study', reach: () => signedIn(ARTWORKS) },
  {
    name: 'artwork-clips',
    ready: '.tmc[role=group] >> nth=2',
    reach: () => signedIn(ARTWORKS, { list_takes: { value: [take(1, 94), take(2, 611), take(3, 48, 'unsealed')] } }),
  },
  {
    name: 'picker',
    ready: 'dialog[aria-label="Choose a window"] .wopt.on',
    async reach() {
      await signedIn(ARTWORKS);
      await page.click('.rail .rb.big');
    },
  },
  {
    name: 'recording-bar',
    ready: 'footer.bar.rec',
    async reach() {
      await signedIn(ARTWORKS, { current_recording: { value: RUNNING } });
      await page.waitForSelector('main[data-mode=recording]');
      await page.click('.lrow:has-text("Orchard")');
    },
  },
  {
    name: 'settings',
    ready: '.setwrap .sethead',
    async reach() {
      await signedIn(ARTWORKS);
      await page.click('.acct');
    },
  },
  {
    name: 'update',
    ready: '.updates button:has-text("Update and restart")',
    async reach() {
      await signedIn(ARTWORKS, { check_recorder_update: { value: OFFER } });
      await page.click('.acct');
      await page.locator('.updates').scrollIntoViewIfNeeded();
    },
  },
  {
    name: 'chooser',
    sizes: CHOOSER_SIZES,
    ready: '.pkx .wc.on',
    async reach() {
      const session = { artworkId: HARBOR, title: 'Harbor study', rememberedApp: 'krita', rememberedTitle: 'harbor.kra', select: false };
      const answers = { list_windows: { value: WINDOWS }, chooser_session: { value: session } };
      page = (await suite.open({ bridge: { label: 'chooser', answers } })).page;
      await goto(page);
    },
  },
];

/** Lets the fades and the fonts settle before a picture. */
async function settle(): Promise<void> {
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.waitForTimeout(500);
}

describe('the screen set in Chromium', () => {
  it.each(SCREENS)('$name: pictured at both sizes, nothing cut off or overlapping', async (screen) => {
    await screen.reach();
    await page.waitForSelector(screen.ready);
    for (const size of screen.sizes ?? SIZES) {
      await page.setViewportSize(size);
      if (screen.name === 'update') await page.locator('.updates').scrollIntoViewIfNeeded();
      await settle();
      saveShot('chromium', screen.name, size, await page.screenshot());
      expect(await page.evaluate(layoutFaults), `${screen.name} at ${size.width}x${size.height}`).toEqual([]);
    }
  });

  it('shows a ring on keyboard focus, on the rail button\'s circle and around the sidebar row', async () => {
    await signedIn(ARTWORKS);
    await page.setViewportSize(SIZES[1]);
    await page.waitForSelector('.tkhead >> text=Harbor study');
    const ring = (css: string) =>
      page.locator(css).first().evaluate((el) => {
        const s = getComputedStyle(el);
        return { outline: s.outlineStyle === 'none' ? '' : `${s.outlineWidth} ${s.outlineStyle}`, shadow: s.boxShadow };
      });

    await page.focus('.lrow.on');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    expect((await ring('.lrow.on')).shadow).toContain('inset');

    await page.locator('.rail .rb.big').focus();
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Tab');
    expect(await ring('.rail .rb.big .ci')).toMatchObject({ outline: '2px solid' });
    expect((await ring('.rail .rb.big')).outline).toBe('');
    await settle();
    saveShot('chromium', 'focus-rail', SIZES[1], await page.screenshot());

    // A click gives no ring.
    await page.click('.lrow:has-text("Orchard")');
    expect((await ring('.lrow.on')).shadow).toBe('none');
  });
});

describe('the style\'s states', () => {
  const box = (css: string) => page.locator(css).first().evaluate((el) => el.getBoundingClientRect().toJSON() as DOMRect);
  const style = (css: string, property: string) =>
    page.locator(css).first().evaluate((el, p) => getComputedStyle(el).getPropertyValue(p), property);
  const setRoot = (name: string, value: string) =>
    page.evaluate(([n, v]) => document.documentElement.setAttribute(n!, v!), [name, value]);

  it('leaves room for the window buttons and a drag strip on a Mac, and neither elsewhere', async () => {
    await signedIn(ARTWORKS);
    await page.waitForSelector('.lrow');
    await setRoot('data-os', 'mac');
    expect((await box('.lib .brand')).top).toBe(46);
    expect(await box('.lib .window-drag')).toMatchObject({ top: 0, height: 40 });
    await setRoot('data-os', 'win');
    expect((await box('.lib .brand')).top).toBe(16);
    expect(await page.locator('.lib .window-drag').isVisible()).toBe(false);
  });

  it('makes the sign-in screen translucent only with the glass on; the panel skin stays the same', async () => {
    page = (await suite.open({ bridge: {} })).page;
    await goto(page);
    await page.waitForSelector('.si');
    const fill = () => style('main.app', 'background-color');
    await setRoot('data-glass', 'off');
    expect(await fill()).toBe('rgb(26, 26, 26)');
    await setRoot('data-glass', 'on');
    expect(await fill()).toMatch(/^(rgba\(26, 26, 26, 0\.56\)|color\(srgb 0\.10\d* 0\.10\d* 0\.10\d* \/ 0\.56\))$/);

    await signIn(page);
    await page.waitForSelector('main.app.player');
    const skin = await fill();
    await setRoot('data-glass', 'off');
    expect(await fill()).toBe(skin);
    expect(skin).toBe('rgba(24, 24, 27, 0.72)');
  });

  it('shows a disabled skin button at 40 % without letting it take a click', async () => {
    await signedIn(ARTWORKS, { current_recording: { value: RUNNING } });
    await page.waitForSelector('main[data-mode=recording]');
    await page.click('.lrow:has-text("Orchard")');
    const record = page.locator('.rail .rb.big');
    await expect.poll(() => record.isDisabled()).toBe(true);
    expect(await style('.rail .rb.big', 'opacity')).toBe('0.4');
    const hit = await record.evaluate((el) => {
      const r = el.getBoundingClientRect();
      return el.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    });
    expect(hit).toBe(false);
  });

  it('narrows the sidebar to 228 px and shows three picker columns in a 900 px window', async () => {
    await signedIn(ARTWORKS);
    await page.setViewportSize({ width: 900, height: 680 });
    await page.waitForSelector('.lrow');
    expect((await box('.lib')).width).toBe(228);
    await page.click('.rail .rb.big');
    await page.waitForSelector('.wgrid .wopt');
    expect((await style('.wgrid', 'grid-template-columns')).split(' ')).toHaveLength(3);
  });

  it('draws the window without a picture, the picked clip and the pointer\'s states as the sheet gives them', async () => {
    page = await studio(suite, { list_takes: { value: [harborTake(1), harborTake(2)] } }, remembered('krita', 'harbor.kra'));
    await page.locator('.tms-wrap .tmclip').first().click();
    await page.mouse.move(0, 0);
    const away = () => page.mouse.move(0, 0);
    const hover = (css: string) => async () => {
      await page.hover(css);
      return away;
    };
    /** Holds the mouse down on `css`, and lets it go away from it. */
    const press = (css: string) => async () => {
      await page.hover(css);
      await page.mouse.down();
      return async () => {
        await away();
        await page.mouse.up();
      };
    };
    const cases: [string, string, string | RegExp, (() => Promise<() => Promise<void>>)?][] = [
      ['.cover-stage', 'background-color', 'rgb(0, 0, 0)'],
      ['.cover-window', 'border-radius', '6px'],
      ['.cover-window', 'background-color', 'rgb(26, 29, 36)'],
      ['.cover-chrome', 'background-color', 'rgb(42, 48, 56)'],
      ['.cover-chrome', 'height', '22px'],
      ['.cover-chrome i', 'width', '6px'],
      ['.cover-chrome i', 'height', '6px'],
      ['.cover-chrome i', 'background-color', 'rgb(109, 116, 128)'],
      ['.cover-canvas', 'background-image', 'linear-gradient(145deg, rgb(203, 184, 154), rgb(138, 164, 181), rgb(30, 58, 76))'],
      ['.tmclip.sel', 'outline', 'rgb(141, 180, 222) solid 3px'],
      ['.tmclip.sel', 'outline-offset', '2px'],
      ['.tmclip.sel', 'box-shadow', /^\.tmclip\.sel box-shadow: .*rgba\(141, 180, 222, 0\.2\) 0px 0px 0px 10px/],
      ['.tmclip.sel', 'transform', 'matrix(1, 0, 0, 1, 0, -2)'],
      ['.tmclip.sel .no', 'background-color', 'rgb(141, 180, 222)'],
      ['.tmclip.sel ~ .cmore', 'background-color', 'rgb(141, 180, 222)'],
      ['.tmclip:not(.sel) ~ .cmore', 'background-color', 'rgba(0, 0, 0, 0.6)'],
      ['.rail .rb.big .ci', 'filter', 'none'],
      ['.rail .rb.big .ci', 'filter', 'brightness(1.12)', hover('.rail .rb.big')],
      ['.rail .rb.big .ci', 'filter', 'brightness(0.9)', press('.rail .rb.big')],
      ['.rail .rb.win .ci', 'filter', 'brightness(0.9)', press('.rail .rb.win')],
      ['.acct', 'background-color', 'rgba(255, 255, 255, 0.13)', hover('.acct')],
    ];
    const seen: string[] = [];
    for (const [css, property, want, during] of cases) {
      const undo = await during?.();
      const fits = (value: string) => (typeof want === 'string' ? value === want : want.test(`${css} ${property}: ${value}`));
      let value = await style(css, property);
      // The pointer's states take a frame to apply, and colours change over 0.1 s.
      for (const end = Date.now() + 3_000; undo && !fits(value) && Date.now() < end; value = await style(css, property)) {
        await page.waitForTimeout(50);
      }
      seen.push(`${css} ${property}: ${value}`);
      await undo?.();
    }
    expect(seen).toEqual(
      cases.map(([css, property, value]) => (typeof value === 'string' ? `${css} ${property}: ${value}` : expect.stringMatching(value))),
    );

    // The drawn window's share of its stage, and room in the strip for the picked clip's halo.
    const drawn = await page.evaluate(() => {
      const stage = document.querySelector('.cover-stage')!.getBoundingClientRect();
      const window = document.querySelector('.cover-window')!.getBoundingClientRect();
      return [Math.round((window.width / stage.width) * 100), Math.round((window.height / stage.height) * 100)];
    });
    expect(drawn).toEqual([92, 86]);
    const room = await page.evaluate(() => {
      const clip = document.querySelector('.tmclip.sel')!.getBoundingClientRect();
      const strip = document.querySelector('.tms-wrap')!.getBoundingClientRect();
      return Math.min(clip.left - strip.left, clip.top - strip.top, strip.right - clip.right, strip.bottom - clip.bottom);
    });
    expect(room).toBeGreaterThanOrEqual(10);
    await page.mouse.move(0, 0);
    saveShot('chromium', 'artwork-drawn-window', SIZES[0], await page.screenshot());
  });

  it.each([
    ['keeps the recording dot lit', { current_recording: { value: RUNNING } }, 'footer.bar .rd.pulse'],
    ['shows a clip at once', { list_takes: { value: [take(1, 94)] } }, '.tmc[role=group]'],
  ])('under reduced motion %s', async (_name, answers, css) => {
    const ctx = await suite.open({ bridge: { answers } });
    page = ctx.page;
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await control('library', { email: USER.email, artworks: ARTWORKS });
    await goto(page);
    await signIn(page);
    await page.waitForSelector('.tkhead');
    if (css.startsWith('footer')) await page.click('.lrow:has-text("Orchard")');
    await page.waitForSelector(css);
    expect(await style(css, 'animation-name')).toBe('none');
    expect(await style(css, 'transition-duration')).toMatch(/^0s(, 0s)*$/);
    expect(await style(css, 'opacity')).toBe('1');
  });
});
