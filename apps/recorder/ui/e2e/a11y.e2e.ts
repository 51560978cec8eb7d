// The accessibility rules (axe-core) on every screen, dialog and menu of the panel and on the chooser
// window, in Chromium with the fake bridge in place of the executable: a rule broken with a serious
// or critical impact fails the screen, and so does a broken outline (headings in order, a main
// landmark holding the content); the failure names each rule with the elements that break it. A
// keyboard focus ring shows on every tile, whole. Motion is reduced so that no fade is caught half way, which would measure a colour that no
// one sees at rest. The page's own background is transparent: the window paints #18181b behind it
// (and its glass tints the desktop with that colour), so the rules measure the page over that
// colour, not over the browser's white.

import axe from 'axe-core';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, control, goto, signIn, USER } from './browser';
import type { FakeAnswer } from './fake-bridge';
import { harborTake, HARBOR, remembered, studio, WINDOWS } from './studio';

const suite = browserSuite();
let page: Page;

const TAKES = [harborTake(1, 94), { ...harborTake(2, 611), integrity: 'changed' }, harborTake(3, 48)];
const OFFER = { currentVersion: '0.1.0', configured: true, update: { version: '0.2.0', notes: 'Steadier clips.\nFaster sync.' } };
const WITH_WINDOW = remembered('krita', 'harbor.kra');

async function open(answers: Record<string, FakeAnswer> = {}, stored: Record<string, string> = {}): Promise<void> {
  page = await studio(suite, answers, stored);
}

async function reduced(): Promise<void> {
  await page.emulateMedia({ reducedMotion: 'reduce' });
}

async function recording(answers: Record<string, FakeAnswer> = {}): Promise<void> {
  await open(answers, WITH_WINDOW);
  await page.click('.rail .rb.big');
  await page.waitForSelector('main[data-mode=recording]');
}

async function stopped(): Promise<void> {
  await recording();
  await page.click('.rail >> text=Stop');
  await page.waitForSelector('main[data-mode=stopped]');
}

async function withClips(): Promise<void> {
  await open({ list_takes: { value: TAKES } });
  await page.waitForSelector('.tmc[role=group] >> nth=2');
}

async function settings(answers: Record<string, FakeAnswer> = {}): Promise<void> {
  await open(answers);
  await page.click('.acct');
  await page.waitForSelector('.setwrap');
}

interface Screen {
  name: string;
  /** Brings a fresh page to the screen. */
  reach(): Promise<void>;
  /** Shows once the screen is whole. */
  ready: string;
}

const SCREENS: Screen[] = [
  {
    name: 'sign-in',
    ready: 'text=Welcome back',
    async reach() {
      page = (await suite.open({ bridge: {} })).page;
      await reduced();
      await goto(page);
    },
  },
  {
    name: 'permission',
    ready: '.pm .perm-art',
    async reach() {
      await control('library', { email: USER.email, artworks: [] });
      page = (await suite.open({ bridge: { answers: { screen_access_granted: { value: false } } } })).page;
      await goto(page);
      await signIn(page);
    },
  },
  {
    name: 'empty library',
    ready: '.empty-home',
    async reach() {
      await control('library', { email: USER.email, artworks: [] });
      page = (await suite.open({ bridge: {} })).page;
      await goto(page);
      await signIn(page);
    },
  },
  { name: 'library and artwork page', ready: '.tkhead', reach: () => open() },
  {
    name: 'search without a match',
    ready: 'text=No match.',
    async reach() {
      await open();
      await page.fill('input[aria-label="Search artworks"]', 'nothing like it');
    },
  },
  { name: 'artwork page with clips', ready: '.tmclip.sel, .tmc[role=group] >> nth=2', reach: withClips },
  {
    name: 'clip card menu',
    ready: '.clip-card .mi',
    async reach() {
      await withClips();
      await page.click('[aria-label="Clip 2 options"]');
    },
  },
  {
    name: 'clip card details',
    ready: '.clip-card.wide dl',
    async reach() {
      await withClips();
      await page.click('[aria-label="Clip 2 options"]');
      await page.click('.clip-card >> text=View details');
    },
  },
  {
    name: 'clip card question',
    ready: '.clip-card .ask',
    async reach() {
      await withClips();
      await page.click('[aria-label="Clip 3 options"]');
      await page.click('.clip-card .mi.dng');
    },
  },
  {
    name: 'More menu',
    ready: '.pwrap [role=menu]',
    async reach() {
      await open();
      await page.click('button[aria-label=More]');
    },
  },
  {
    name: 'quality menu',
    ready: '.qpop[role=menu]',
    async reach() {
      await open();
      await page.click('.rail button[aria-label*="Quality"]');
    },
  },
  {
    name: 'New artwork dialog',
    ready: 'dialog[aria-label="New artwork"] input',
    async reach() {
      await open();
      await page.click('.lib-head button');
    },
  },
  {
    name: 'Move to Trash dialog',
    ready: 'dialog >> button:has-text("Move to Trash")',
    async reach() {
      await open();
      await page.click('button[aria-label=More]');
      await page.click('[role=menuitem]:has-text("Move to Trash")');
    },
  },
  {
    name: 'rename form',
    ready: '.tkhead form input',
    async reach() {
      await open();
      await page.click('button[aria-label=More]');
      await page.click('[role=menuitem]:has-text("Rename")');
    },
  },
  {
    name: 'picker',
    ready: 'dialog[aria-label="Choose a window"] .wopt.on',
    async reach() {
      await open();
      await page.click('.rail .rb.big');
    },
  },
  { name: 'recording rail', ready: '.float-tag >> text=REC', reach: () => recording() },
  {
    name: 'paused rail',
    ready: '.rail >> text=Resume',
    async reach() {
      await recording({ set_recording_paused: { value: null } });
      await page.click('.rail >> text=Pause');
    },
  },
  {
    name: 'active bar over another artwork',
    ready: 'footer.bar.rec',
    async reach() {
      await recording();
      await page.click('.lrow:has-text("Orchard")');
    },
  },
  { name: 'stopped decision', ready: '.rail [aria-label="Keep here"]', reach: stopped },
  {
    name: 'Delete this clip dialog',
    ready: 'dialog[aria-label="Delete this clip?"] button:text-is("Delete")',
    async reach() {
      await stopped();
      await page.click('.rail button:has-text("Delete")');
    },
  },
  { name: 'settings', ready: '.setwrap .sethead', reach: () => settings() },
  {
    name: 'update panel with an offer',
    ready: '.updates button:has-text("Update and restart")',
    reach: () => settings({ check_recorder_update: { value: OFFER } }),
  },
  {
    name: 'chooser window',
    ready: '.pkx .wc.on',
    async reach() {
      const session = { artworkId: HARBOR, title: 'Harbor study', rememberedApp: 'krita', rememberedTitle: 'harbor.kra', select: false };
      page = (await suite.open({ bridge: { label: 'chooser', answers: { list_windows: { value: WINDOWS }, chooser_session: { value: session } } } })).page;
      await goto(page);
    },
  },
];

interface Violation {
  id: string;
  impact: string | null;
  help: string;
  nodes: { target: string[]; failureSummary?: string }[];
}

/** Rules of moderate impact that still fail a screen: they break a screen reader's outline of it. */
const OUTLINE = ['heading-order', 'landmark-one-main', 'region'];

/** The violations that fail a screen as it stands, one line per rule and element. */
async function severeViolations(target: Page): Promise<string[]> {
  if (!(await target.evaluate(() => 'axe' in window))) await target.evaluate(axe.source);
  const violations = await target.evaluate(async () => {
    const run = (window as unknown as { axe: { run(context: Document, options: unknown): Promise<{ violations: unknown[] }> } }).axe.run;
    return (await run(document, { resultTypes: ['violations'] })).violations as Violation[];
  });
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || OUTLINE.includes(v.id))
    .flatMap((v) => v.nodes.map((n) => `${v.id} (${v.impact}): ${n.target.join(' ')}: ${(n.failureSummary ?? v.help).replace(/\s+/g, ' ')}`));
}

describe('the accessibility rules', () => {
  it.each(SCREENS)('$name: nothing serious, critical or out of outline', async (screen) => {
    await screen.reach();
    await reduced();
    await page.waitForSelector(screen.ready);
    await page.addStyleTag({ content: 'html { background: #18181b; }' });
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    await page.waitForTimeout(300);
    expect(await severeViolations(page)).toEqual([]);
  });
});

describe('the library search', () => {
  it('says "No match." in a polite live region that is there before the note', async () => {
    await open();
    const region = page.locator('.lib [role=status]');
    expect(await region.count()).toBe(1);
    expect(await region.textContent()).toBe('');
    await page.fill('input[aria-label="Search artworks"]', 'nothing like it');
    await expect.poll(() => region.textContent()).toBe('No match.');
    await page.fill('input[aria-label="Search artworks"]', 'harbor');
    await expect.poll(() => region.textContent()).toBe('');
  });
});

describe('the keyboard focus ring', () => {
  const ACCENT = 'rgb(141, 180, 222)';

  /** Moves the focus to `css` as a keyboard user's would be, and reads what draws its ring. */
  async function ringOf(css: string) {
    await page.keyboard.press('Shift');
    return page.locator(css).first().evaluate((el) => {
      (el as HTMLElement).focus();
      const s = getComputedStyle(el);
      const r = el.getBoundingClientRect();
      const reach = s.outlineStyle === 'none' ? 0 : parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth);
      // The ring's extent against the nearest box that clips it.
      let clip: Element | null = el.parentElement;
      while (clip && getComputedStyle(clip).overflowY === 'visible') clip = clip.parentElement;
      const c = (clip ?? document.documentElement).getBoundingClientRect();
      return {
        visible: el.matches(':focus-visible'),
        drawn: `${s.outlineStyle === 'none' ? '' : s.outlineColor} ${s.boxShadow}`,
        whole: r.top - reach >= c.top && r.bottom + reach <= c.bottom && r.left - reach >= c.left && r.right + reach <= c.right,
      };
    });
  }

  it.each([
    ['the Record clip tile', () => open(), '.tmclip.empty'],
    ['the stopped clip\'s tile', stopped, '.tmclip.take.stopped'],
    [
      'a picker option, not cut by its scroller',
      async () => {
        await open();
        await page.click('.rail .rb.big');
        await page.waitForSelector('.wgrid .wopt.on');
      },
      '.wgrid .wopt',
    ],
  ])('shows on %s', async (_name, reach, css) => {
    await reach();
    const ring = await ringOf(css);
    expect(ring.visible).toBe(true);
    expect(ring.drawn).toContain(ACCENT);
    expect(ring.whole).toBe(true);
  });
});
