// The accessibility rules (axe-core) on every screen, dialog and menu of the panel and on the chooser
// window, in Chromium with the fake bridge in place of the executable: a rule broken with a serious
// or critical impact fails the screen, and so does a broken outline (headings in order, a main
// landmark holding the content); the failure names each rule with the elements that break it. Then
// the search's live region, and a keyboard focus ring shown whole on every tile.
//
// Motion is reduced so that no fade is caught half way, which would measure a colour that no one
// sees at rest. The page's own background is transparent: the window paints #18181b behind it (and
// its glass tints the desktop with that colour), so the rules measure the page over that colour,
// not over the browser's white.

import axe from 'axe-core';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, control, emit, goto, signIn, USER } from './browser';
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
  /** Shows once the screen is whole. */
  ready: string;
  /** Brings a fresh page to the screen. */
  reach(): Promise<void>;
}

/** Reaches a screen by `start`, then by clicking each of `selectors` in turn. */
const via =
  (start: () => Promise<void>, ...selectors: string[]) =>
  async (): Promise<void> => {
    await start();
    for (const selector of selectors) await page.click(selector);
  };

/** Signs into an empty library with the executable's `answers`. */
async function signedInEmpty(answers: Record<string, FakeAnswer> = {}): Promise<void> {
  await control('library', { email: USER.email, artworks: [] });
  page = (await suite.open({ bridge: { answers } })).page;
  await goto(page);
  await signIn(page);
}

const screen = (name: string, ready: string, reach: () => Promise<void>): Screen => ({ name, ready, reach });
const MORE = 'button[aria-label=More]';

const SCREENS: Screen[] = [
  screen('sign-in', 'text=Welcome back', async () => {
    page = (await suite.open({ bridge: {} })).page;
    await goto(page);
  }),
  screen('permission', '.pm .perm-art', () => signedInEmpty({ screen_access_granted: { value: false } })),
  screen('empty library', '.empty-home', () => signedInEmpty()),
  screen('library and artwork page', '.tkhead', () => open()),
  screen('search without a match', 'text=No match.', async () => {
    await open();
    await page.fill('input[aria-label="Search artworks"]', 'nothing like it');
  }),
  screen('artwork page with clips', '.tmc[role=group] >> nth=2', withClips),
  screen('clip card menu', '.clip-card .mi', via(withClips, '[aria-label="Clip 2 options"]')),
  screen('clip card details', '.clip-card.wide dl', via(withClips, '[aria-label="Clip 2 options"]', '.clip-card >> text=View details')),
  screen('clip card question', '.clip-card .ask', via(withClips, '[aria-label="Clip 3 options"]', '.clip-card .mi.dng')),
  screen('More menu', '.pwrap [role=menu]', via(open, MORE)),
  screen('quality menu', '.qpop[role=menu]', via(open, '.rail button[aria-label*="Quality"]')),
  screen('New artwork dialog', 'dialog[aria-label="New artwork"] input', via(open, '.lib-head button')),
  screen('Move to Trash dialog', 'dialog >> button:has-text("Move to Trash")', via(open, MORE, '[role=menuitem]:has-text("Move to Trash")')),
  screen('rename form', '.tkhead form input', via(open, MORE, '[role=menuitem]:has-text("Rename")')),
  screen('picker', 'dialog[aria-label="Choose a window"] .wopt.on', via(open, '.rail .rb.big')),
  screen('recording rail', '.float-tag >> text=REC', () => recording()),
  screen('paused rail', '.rail >> text=Resume', via(() => recording({ set_recording_paused: { value: null } }), '.rail >> text=Pause')),
  screen('active bar over another artwork', 'footer.bar.rec', via(recording, '.lrow:has-text("Orchard")')),
  screen('stopped decision', '.rail [aria-label="Keep here"]', stopped),
  screen('Delete this clip dialog', 'dialog[aria-label="Delete this clip?"] button:text-is("Delete")', via(stopped, '.rail button:has-text("Delete")')),
  screen('settings', '.setwrap .sethead', () => settings()),
  screen('update panel with an offer', '.updates button:has-text("Update and restart")', () => settings({ check_recorder_update: { value: OFFER } })),
  screen('chooser window', '.pkx .wc.on', async () => {
    const session = { artworkId: HARBOR, title: 'Harbor study', rememberedApp: 'krita', rememberedTitle: 'harbor.kra', select: false };
    page = (await suite.open({ bridge: { label: 'chooser', answers: { list_windows: { value: WINDOWS }, chooser_session: { value: session } } } })).page;
    await goto(page);
  }),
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
    await page.emulateMedia({ reducedMotion: 'reduce' });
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
        // A clip tile draws its line on the shade over its picture.
        drawn: `${s.outlineStyle === 'none' ? '' : s.outlineColor} ${s.boxShadow} ${getComputedStyle(el, '::after').boxShadow}`,
        whole: r.top - reach >= c.top && r.bottom + reach <= c.bottom && r.left - reach >= c.left && r.right + reach <= c.right,
      };
    });
  }

  it.each([
    ['the Record clip tile', () => open(), '.tmclip.empty'],
    ['the stopped clip\'s tile', stopped, '.tmclip.take.stopped'],
    ['a picker option, not cut by its scroller', via(open, '.rail .rb.big'), '.wgrid .wopt.on'],
  ])('shows on %s', async (_name, reach, css) => {
    await reach();
    const ring = await ringOf(css);
    expect(ring.visible).toBe(true);
    expect(ring.drawn).toContain(ACCENT);
    expect(ring.whole).toBe(true);
  });

  // In the application a clip's film (or the stopped take's last frame) fills its tile; here the
  // film cannot load, so an opaque block in its place stands for the picture.
  it.each([
    ['a clip with its film', withClips, '.tmc[role=group] .tmclip >> nth=1'],
    ['the stopped clip with its last frame', stopped, '.tmclip.take.stopped'],
  ])('is painted over the picture of %s', async (_name, reach, css) => {
    await reach();
    await page.emulateMedia({ reducedMotion: 'reduce' });
    // The library read after a stop lays the strip out again when it comes, late on a busy machine.
    await page.waitForLoadState('networkidle');
    const tile = page.locator(css);
    await tile.evaluate((el) => {
      el.setAttribute('data-painted', '');
      const picture = document.createElement('span');
      picture.className = 'film';
      picture.style.background = 'rgb(0, 0, 0)';
      el.prepend(picture);
    });
    await ringOf(css);
    // The ring is read at rest on the tile that holds the focus: no transition caught half way, and
    // the focus still there once the picture is taken (nothing of the page took it back).
    const shot = (await tile.screenshot({ animations: 'disabled' })).toString('base64');
    expect(await page.evaluate(() => document.activeElement?.matches('[data-painted]:focus-visible') ?? false)).toBe(true);
    // The tile's left edge half way down, one pixel in: where the ring's line runs.
    const edge = await page.evaluate(async (png) => {
      const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${png}`)).blob());
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(image, 0, 0);
      return [...context.getImageData(1, Math.floor(image.height / 2), 1, 1).data.slice(0, 3)];
    }, shot);
    // The accent, rgb(141, 180, 222), give or take the screenshot's scaling.
    expect(edge[2]).toBeGreaterThan(150);
    expect(edge[0]).toBeGreaterThan(90);
  });
});

// The application's web view reports to a screen reader a node added inside a live region that
// was already there, and neither a region inserted with its text nor text changed in place: each
// message must be a new node inside a region that was marked before it came.
describe('what a screen reader is told', () => {
  /** Marks every live region now in the page, so that a later one can be told apart. */
  const markRegions = () =>
    page.evaluate(() => document.querySelectorAll('[aria-live], [role=status], [role=alert]').forEach((r) => r.setAttribute('data-before', '')));
  /** Whether the element is a node of its own (not text changed in place) inside a region marked before. */
  const inEarlierRegion = (css: string) =>
    page.locator(css).evaluate((el) => el.parentElement?.closest('[aria-live][data-before]') !== null && el.closest('[aria-live]') !== el);
  const said = () => page.locator('.announcements p').allTextContents();

  it('says a toast inside a region that was there before it, and a repeated toast again', async () => {
    await open();
    await markRegions();
    const reveal = async () => {
      await page.click(MORE);
      await page.click('text=Show recordings folder');
    };
    await reveal();
    await expect.poll(() => page.locator('.toast').textContent()).toBe('No recordings on this computer yet');
    expect(await inEarlierRegion('.toast')).toBe(true);
    expect(await page.locator('.toast').evaluate((el) => el.closest('[aria-live]')!.getAttribute('aria-live'))).toBe('polite');
    await page.locator('.toast').evaluate((el) => el.setAttribute('data-first', ''));
    await reveal();
    await expect.poll(() => page.locator('.toast:not([data-first])').count()).toBe(1);
    expect(await inEarlierRegion('.toast')).toBe(true);
  });

  /** Each live region's messages: the texts of its nodes. */
  const regions = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('[aria-live]:not([aria-live="off"])')].map((region) => [...region.children].map((node) => node.textContent?.trim() ?? '')),
    );
  /** The hidden region says `newest` alone, and no region holds more than its newest message. */
  const saysAlone = async (newest: string) => {
    await expect.poll(said).toEqual([newest]);
    for (const messages of await regions()) expect(messages.length, JSON.stringify(messages)).toBeLessThanOrEqual(1);
  };

  it('holds only the newest message in each region through a take, its pause, its stop and a delete', async () => {
    await recording({ set_recording_paused: { value: null }, remove_take: { value: null } });
    await page.click('.rail >> text=Pause');
    await saysAlone('Paused');
    await page.click('.rail >> text=Resume');
    await saysAlone('Recording');
    await page.click('.rail >> text=Stop');
    await page.waitForSelector('main[data-mode=stopped]');
    await saysAlone('Stopped');
    await page.click('.rail button:has-text("Delete")');
    await page.click('dialog[aria-label="Delete this clip?"] button:text-is("Delete")');
    await expect.poll(() => page.locator('.toast').textContent()).toBe('Clip deleted');
    await saysAlone('Ready');
  });

  it('tells that the panel hides for a take, with the way back, before it hides', async () => {
    await open({}, WITH_WINDOW);
    await page.evaluate(() => {
      const heard: { text: string; hidden: boolean }[] = [];
      const w = window as unknown as { __heard: typeof heard; __fake: { calls: { cmd: string }[] } };
      w.__heard = heard;
      new MutationObserver((records) => {
        for (const record of records)
          for (const node of record.addedNodes)
            heard.push({ text: node.textContent ?? '', hidden: w.__fake.calls.some((c) => c.cmd === 'hide_window') });
      }).observe(document.querySelector('.announcements')!, { childList: true });
    });
    await page.click('.rail .rb.big');
    await expect.poll(() => page.evaluate(() => (window as unknown as { __fake: { count(c: string): number } }).__fake.count('hide_window'))).toBe(1);
    const heard = await page.evaluate(() => (window as unknown as { __heard: unknown }).__heard);
    expect(heard).toEqual([
      { text: 'Recording. The panel hides: press Control+Alt+R to stop, or choose Open Tavrin in the tray.', hidden: false },
    ]);
  });

  it('keeps the panel shown when the person presses in it while it tells that it hides', async () => {
    await open({}, WITH_WINDOW);
    await page.click('.rail .rb.big');
    await page.waitForSelector('.rail >> text=Pause');
    await page.click('.tkhead h1');
    await page.waitForTimeout(2_500);
    expect(await page.evaluate(() => (window as unknown as { __fake: { count(c: string): number } }).__fake.count('hide_window'))).toBe(0);
  });

  // Changes that move no focus to anything that says them: each said once, alone.
  it.each([
    ['opening Settings, the focus kept on the account button', async () => page.click('.acct'), 'Settings opened', '.acct'],
    [
      'a rename, the focus back on More',
      async () => {
        await page.click(MORE);
        await page.click('[role=menuitem]:has-text("Rename")');
        await page.fill('.rename input', 'Harbor at dusk');
        await page.press('.rename input', 'Enter');
      },
      'Renamed to Harbor at dusk',
      MORE,
    ],
  ])('says %s', async (_name, act, text, focused) => {
    await open();
    await act();
    await saysAlone(text);
    expect(await page.locator(focused).evaluate((el) => el === document.activeElement)).toBe(true);
  });

  it('adds no note to the library’s status region for a load that ends at once (at sign-in)', async () => {
    await control('library', { email: USER.email, artworks: [] });
    page = (await suite.open({ bridge: {} })).page;
    await goto(page);
    await page.waitForSelector('text=Welcome back');
    await page.evaluate(() => {
      const added: string[] = [];
      (window as unknown as { __added: string[] }).__added = added;
      new MutationObserver((records) => {
        for (const record of records)
          for (const node of record.addedNodes) {
            if (!(node instanceof Element)) continue;
            // A note added alone, or with the sidebar around it.
            const notes = node.matches('.lrows-note > *') ? [node] : [...node.querySelectorAll('.lrows-note > *')];
            for (const note of notes) added.push(note.textContent ?? '');
          }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await signIn(page);
    await page.waitForSelector('.lib');
    await page.waitForTimeout(1_000);
    expect(await page.evaluate(() => (window as unknown as { __added: string[] }).__added)).toEqual([]);
  });

  // The web view tells no name or description changed in place, and a reader keeps what it read: a
  // control whose name or description changes is taken out and put back in its own place, which the
  // reader takes for a new control, and keeps the focus it held.
  /** Counts from now on each time the element at `css` is put back in its place. */
  const watchPutBack = (css: string) =>
    page.locator(css).evaluate((el) => {
      const state = { putBack: 0 };
      (window as unknown as { __watched: typeof state }).__watched = state;
      new MutationObserver((records) => {
        if (records.some((r) => [...r.addedNodes].includes(el))) state.putBack++;
      }).observe(el.parentNode!, { childList: true });
    });
  const putBack = () => page.evaluate(() => (window as unknown as { __watched: { putBack: number } }).__watched.putBack);

  it('puts the window button back in its place when a window is chosen, and gives it the focus back', async () => {
    await open();
    await watchPutBack('.rb.win');
    await page.click('.rb.win');
    await page.click('dialog[aria-label="Choose a window"] .wopt:has-text("harbor.kra")');
    await page.click('dialog[aria-label="Choose a window"] button:has-text("Use this window")');
    await expect.poll(() => page.locator('.rb.win').getAttribute('aria-label')).toBe('Change window, krita, harbor.kra');
    expect(await putBack()).toBe(1);
    await expect.poll(() => page.locator('.rb.win').evaluate((el) => el === document.activeElement)).toBe(true);
  });

  // Names off the Tab path, each put back once when what it says changes: never for the running clock.
  it.each([
    [
      'the picture’s group when a window is chosen',
      '.dkview',
      async () => {
        await page.click('.rb.win');
        await page.click('dialog[aria-label="Choose a window"] .wopt:has-text("harbor.kra")');
        await page.click('dialog[aria-label="Choose a window"] button:has-text("Use this window")');
      },
      'krita, harbor.kra',
    ],
    ['the heading when another artwork is opened', '.tkhead h1', () => page.click('.lrow:has-text("Orchard")'), null],
    ['the rail’s time when a take starts, not as its clock runs', '.rail .tc', () => page.click('.rail .rb.big'), /^00:0\d, Recording$/],
    ['the rail’s box when a take starts', '.rail .fade-swap', () => page.click('.rail .rb.big'), 'Recording'],
  ] as [string, string, () => Promise<unknown>, string | RegExp | null][])('puts back %s', async (_name, css, act, named) => {
    await open({}, css.startsWith('.dkview') ? {} : WITH_WINDOW);
    await watchPutBack(css);
    await act();
    await expect.poll(putBack).toBe(1);
    if (named !== null) expect(await page.locator(css).getAttribute('aria-label')).toMatch(named);
    else expect(await page.locator(css).textContent()).toBe('Orchard');
    await page.waitForTimeout(2_200);
    expect(await putBack()).toBe(1);
  });

  it('puts Log in back in its place when its description goes, and leaves the focus in the field', async () => {
    page = (await suite.open({ bridge: {} })).page;
    await goto(page);
    await page.waitForSelector('text=Welcome back');
    await watchPutBack('button[type=submit]');
    await page.fill('#email', USER.email);
    expect(await putBack()).toBe(0);
    await page.fill('#password', USER.password);
    await expect.poll(putBack).toBe(1);
    expect(await page.locator('button[type=submit]').getAttribute('aria-describedby')).toBeNull();
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('password');
  });

  it('says the take’s state word for Pause and Resume on the active bar, as on the rail', async () => {
    await recording({ set_recording_paused: { value: null } });
    await page.click('.lrow:has-text("Orchard")');
    await page.click('footer.bar >> text=Pause');
    await page.waitForSelector('footer.bar >> text=Resume');
    await saysAlone('Paused');
    await page.click('footer.bar >> text=Resume');
    await saysAlone('Recording');
  });

  /** From now on, every node added inside a live region: where, its text, and how long it stayed. */
  const listen = () =>
    page.evaluate(() => {
      type Heard = { where: string; text: string; at: number; gone: number | null };
      const heard: Heard[] = [];
      const of = new WeakMap<Node, Heard>();
      (window as unknown as { __heard: Heard[] }).__heard = heard;
      new MutationObserver((records) => {
        for (const record of records) {
          for (const node of record.removedNodes) {
            const entry = of.get(node);
            if (entry && entry.gone === null) entry.gone = performance.now();
          }
          for (const node of record.addedNodes) {
            const region = node.parentElement?.closest('[aria-live]:not([aria-live="off"])');
            if (!(node instanceof Element) || !region) continue;
            const entry = { where: `${region.className} in ${region.parentElement?.className ?? ''}`, text: node.textContent?.trim() ?? '', at: performance.now(), gone: null };
            of.set(node, entry);
            heard.push(entry);
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
  const heard = () =>
    page.evaluate(() =>
      (window as unknown as { __heard: { where: string; text: string; at: number; gone: number | null }[] }).__heard.map((h) => ({
        where: h.where,
        text: h.text,
        stayed: (h.gone ?? performance.now()) - h.at,
      })),
    );

  // A reader reads a region whole some time after a node is added to it: a node that another takes
  // the place of at once is read as the one after it (said twice), or is gone when read (never said).
  const CHANGES: { name: string; reach: () => Promise<void>; act: () => Promise<void>; last: string }[] = [
    {
      name: 'a stop',
      reach: () => recording(),
      act: () => page.click('.rail >> text=Stop'),
      last: 'Stopped',
    },
    {
      name: 'a check that finds an update',
      reach: () => settings({ check_recorder_update: { value: OFFER } }),
      act: () => page.click('.updates >> text=Check for updates'),
      last: 'Version 0.2.0 is available.',
    },
    {
      name: 'a download that fails',
      reach: () => settings({ check_recorder_update: { value: OFFER }, install_recorder_update: { error: 'The update could not be installed. Try again.' } }),
      act: () => page.click('.updates >> text=Update and restart'),
      last: 'The update could not be installed. Try again.',
    },
  ];
  for (const change of CHANGES) {
    it(`adds one node for each message that holds, after ${change.name}`, async () => {
      await change.reach();
      await page.waitForTimeout(1_000);
      await listen();
      await change.act();
      await expect.poll(async () => (await heard()).map((h) => h.text)).toContain(change.last);
      await page.waitForTimeout(1_000);
      const all = await heard();
      for (const h of all) expect(h.stayed, JSON.stringify(all)).toBeGreaterThanOrEqual(300);
      const texts = all.map((h) => `${h.where}: ${h.text}`);
      expect(new Set(texts).size, JSON.stringify(texts)).toBe(texts.length);
    });
  }

  it('says the download’s phase once, not each percent', async () => {
    await settings({
      check_recorder_update: { value: OFFER },
      install_recorder_update: { pending: true },
    });
    await page.click('.updates >> text=Update and restart');
    /** What the status's live region holds: what a reader reads of it, whenever it does. */
    const spoken = () => page.locator('.update-detail [aria-live]').textContent();
    await expect.poll(spoken).toBe('Downloading update…');
    await page.locator('.update-detail [aria-live] > *').evaluate((el) => el.setAttribute('data-first', ''));
    for (const [downloaded, total] of [
      [10, 100],
      [55, 100],
      [100, 100],
    ]) {
      await emit(page, 'update-progress', { phase: 'downloading', downloaded, total });
      await expect.poll(() => page.locator('.update-status').textContent()).toBe(`Downloading update · ${downloaded}%`);
      expect(await spoken()).toBe('Downloading update…');
    }
    // One node for the phase, without the share, which the bar tells.
    expect(await page.locator('.update-detail [aria-live] > [data-first]').count()).toBe(1);
    expect(await page.getByRole('progressbar', { name: 'Update download' }).getAttribute('value')).toBe('100');
    await emit(page, 'update-progress', { phase: 'installing', downloaded: 100, total: 100 });
    await expect.poll(() => page.locator('.update-detail [aria-live] > :not([data-first])').textContent()).toBe('Installing update…');
  });

  it('says the Updates status as a new line, assertively an error, each in a region there before', async () => {
    await settings({ check_recorder_update: { error: 'offline' } });
    await expect.poll(() => page.locator('.update-said').textContent()).toBe('Couldn’t check for updates.');
    await markRegions();
    await page.locator('.update-said').evaluate((el) => el.setAttribute('data-first', ''));
    await page.click('.updates >> text=Check for updates');
    await expect.poll(() => page.locator('.update-said:not([data-first])').textContent()).toBe('Couldn’t check for updates.');
    expect(await inEarlierRegion('.update-said')).toBe(true);
  });

  it('names controls as they show: the account button without the avatar’s initial, the More menu, the rail’s holding box', async () => {
    await open();
    expect(await page.getByRole('button', { name: 'Ada Artist Settings and account', exact: true }).count()).toBe(1);
    await page.click(MORE);
    expect(await page.getByRole('menu', { name: 'More', exact: true }).count()).toBe(1);
    expect(await page.locator('.fade-swap').evaluate((el) => [el.getAttribute('role'), el.getAttribute('aria-label')])).toEqual(['group', 'Ready']);
  });

  it('keeps the keys typed while the window comes forward, and says the focused control', async () => {
    page = (await suite.open({ bridge: {} })).page;
    await goto(page);
    await page.locator('#email').focus();
    const focusEvents = () => page.evaluate(() => (window as unknown as { __focused?: number }).__focused ?? 0);
    await page.evaluate(() => {
      const email = document.querySelector('#email')!;
      email.addEventListener('focus', () => ((window as unknown as { __focused: number }).__focused = ((window as unknown as { __focused?: number }).__focused ?? 0) + 1));
      window.dispatchEvent(new Event('blur'));
      window.dispatchEvent(new Event('focus'));
    });
    await page.keyboard.type('ada@');
    await expect.poll(focusEvents).toBe(1);
    await page.keyboard.type('tavrin.test');
    expect(await page.locator('#email').inputValue()).toBe('ada@tavrin.test');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('email');
  });

  it('names what a number counts, a dimmed control’s reason, and Resume for what it does', async () => {
    await withClips();
    const syncButton = page.locator('.rail button:has-text("Sync")');
    expect(await syncButton.getAttribute('aria-label')).toMatch(/^Sync \d+ clips?$/);
    // A changed clip holds the sync back: the dimmed button's reason is its description.
    expect(await syncButton.isDisabled()).toBe(true);
    const reason = await syncButton.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby') ?? '')?.textContent ?? '');
    expect(reason).not.toBe('');
    expect(await page.getByRole('button', { name: 'Resume, record clip 4', exact: true }).count()).toBe(1);
    // (The browser's name may keep a space where the hidden words begin.)
    expect(await page.locator('.lrow.on').ariaSnapshot()).toMatch(/^- button "Harbor study \d+ clips? ?, \d+ to sync"/);
  });

  it('says the artwork made by Create', async () => {
    await open();
    await page.click('.lib-head button');
    await page.fill('dialog[aria-label="New artwork"] input', 'Tidal sketch');
    await page.click('dialog[aria-label="New artwork"] button:has-text("Create")');
    await saysAlone('Tidal sketch created');
  });

  const TAB_SCREENS = ['sign-in', 'permission', 'library and artwork page', 'artwork page with clips', 'recording rail', 'stopped decision', 'settings'];

  it.each(TAB_SCREENS)('takes Tab from the last control to the first and Shift+Tab back on the %s screen, never out of the page', async (name) => {
    const at = SCREENS.find((s) => s.name === name)!;
    await at.reach();
    await page.waitForSelector(at.ready);
    const ends = await page.evaluate(() => {
      const all = [...document.querySelectorAll<HTMLElement>('a[href], button, input, select, textarea, [tabindex]')].filter(
        (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && el.getClientRects().length > 0 && !el.closest('[inert]'),
      );
      all.at(-1)!.setAttribute('data-last', '');
      all[0]!.setAttribute('data-first', '');
      return all.length;
    });
    expect(ends).toBeGreaterThan(2);
    await page.keyboard.press('Shift');
    await page.locator('[data-first]').focus();
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.activeElement?.hasAttribute('data-last'))).toBe(true);
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.hasAttribute('data-first'))).toBe(true);
  });

  const DIALOGS = SCREENS.filter((s) => s.ready.startsWith('dialog'));

  it.each(DIALOGS.map((d) => d.name))('keeps Tab and Shift+Tab inside the %s, on its controls, twelve times each way', async (name) => {
    const at = DIALOGS.find((d) => d.name === name)!;
    await at.reach();
    await page.waitForSelector(at.ready);
    const where = () =>
      page.evaluate(() => {
        const active = document.activeElement as HTMLElement | null;
        const dialog = active?.closest('dialog[open]');
        return dialog && active !== dialog ? 'inside' : `${active?.tagName.toLowerCase()} "${active?.getAttribute('aria-label') ?? active?.textContent?.trim()}"`;
      });
    await expect.poll(where).toBe('inside');
    const seen = new Set<string>();
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let n = 0; n < 12; n++) {
        await page.keyboard.press(key);
        expect(await where(), `${key} ${n + 1}`).toBe('inside');
        seen.add(await page.evaluate(() => document.activeElement!.outerHTML));
      }
    }
    expect(seen.size).toBeGreaterThan(1);
  });
});

// What a reader hears of a control or a row, read as the application's web view reads it: the texts
// of its nodes, each apart from the next, hidden ones left out; a control's description; a dialog's
// live kind.
describe('what a reader hears of a control', () => {
  const spoken = (css: string) =>
    page
      .locator(css)
      .first()
      .evaluate((root) => {
        const parts: string[] = [];
        const walk = (node: Node) => {
          if (node.nodeType === Node.TEXT_NODE) {
            const text = node.textContent?.trim() ?? '';
            if (text !== '') parts.push(text);
            return;
          }
          if (!(node instanceof HTMLElement) || node.hidden || node.getAttribute('aria-hidden') === 'true') return;
          for (const child of node.childNodes) walk(child);
        };
        walk(root);
        return parts.join(' ');
      });
  const described = (css: string) =>
    page
      .locator(css)
      .first()
      .evaluate((el) =>
        (el.getAttribute('aria-describedby') ?? '')
          .split(/\s+/)
          .filter(Boolean)
          .map((id) => document.getElementById(id)?.textContent?.trim() ?? '')
          .join(' '),
      );
  /** The note shown on hover beside a control. */
  /** The element's name as its own attributes give it: the texts it is labelled by, else its label. */
  const named = (css: string) =>
    page
      .locator(css)
      .first()
      .evaluate((el) => {
        const by = el.getAttribute('aria-labelledby');
        if (by === null) return el.getAttribute('aria-label') ?? '';
        return by
          .split(/\s+/)
          .map((id) => document.getElementById(id)?.textContent?.trim() ?? '')
          .join(' ');
      });
  /** The text a reader reads inside the element: its visible text and what its style sheet draws, unless hidden from it. */
  const inside = (css: string) =>
    page
      .locator(css)
      .first()
      .evaluate((root) => {
        const parts: string[] = [];
        const walk = (el: Element) => {
          if (el.getAttribute('aria-hidden') === 'true') return;
          const drawn = getComputedStyle(el, '::before').content;
          if (drawn && drawn !== 'none' && drawn !== 'normal') parts.push(drawn.replace(/^"|"$/g, ''));
          for (const node of el.childNodes) {
            if (node.nodeType === Node.TEXT_NODE) parts.push(node.textContent?.trim() ?? '');
            else if (node instanceof Element) walk(node);
          }
        };
        walk(root);
        return parts.filter(Boolean).join(' ');
      });
  const noted = (css: string) =>
    page
      .locator(css)
      .first()
      .evaluate((el) => el.closest('.tip')?.querySelector(':scope > .tip-note')?.textContent?.trim() ?? '');
  const checking = async () => {
    await settings({ check_recorder_update: { pending: true } });
    if ((await page.locator('.updates .sr .btn').textContent()) !== 'Checking…') await page.click('.updates .sr .btn');
    await page.waitForSelector('.updates .sr .btn:has-text("Checking…")');
  };
  const live = (css: string) => page.locator(css).first().evaluate((el) => el.getAttribute('aria-live') ?? (el.getAttribute('role') === 'alertdialog' ? 'assertive' : ''));
  const NEW_TAKES = { list_takes: { value: [harborTake(1), harborTake(2)] } };
  const newArtwork = async () => {
    await open();
    await page.click('.lib-head button');
    await page.fill('dialog input[aria-label=Title]', '');
  };
  const signInScreen = async () => {
    page = (await suite.open({ bridge: {} })).page;
    await goto(page);
    await page.waitForSelector('text=Welcome back');
  };
  const downloading = async () => {
    await settings({ check_recorder_update: { value: OFFER }, install_recorder_update: { pending: true } });
    await page.click('.updates >> text=Update and restart');
    await page.waitForSelector('.updates progress');
  };
  const saverChosen = async () => {
    await open();
    await page.click('.rail-pop > .rb');
    await page.click('[role=menuitemradio]:has-text("Saver")');
  };
  const CASES: [string, () => Promise<void>, string, typeof spoken, string][] = [
    ['a row with clips to sync', () => open(NEW_TAKES), '.lrow:has-text("Harbor study")', spoken, 'Harbor study 2 clips, 2 to sync'],
    ['the row of a stopped clip, not yet to sync', stopped, '.lrow:has-text("Harbor study")', spoken, 'Harbor study 1 clip'],
    ['an enabled Sync', () => open(NEW_TAKES), '.rail .rb:has-text("Sync 2")', described, ''],
    ['the stopped clip’s Sync', stopped, '.rail .fade-layer.on .rb.big', described, ''],
    ['New while recording', recording, '.lib-head button', described, 'Stop recording before starting a new artwork.'],
    ['Change window while recording', recording, '.rb.win', described, 'Stop recording before changing the window.'],
    ['Quality while recording', recording, '.rail-pop > .rb', described, 'Stop recording before changing the quality.'],
    ['Quality’s note on hover while recording', recording, '.rail-pop > .rb', noted, 'Stop recording before changing the quality.'],
    ['Check for updates while it checks', checking, '.updates .sr .btn', described, 'Wait for the check to finish.'],
    ['Create with an empty title', newArtwork, 'dialog button[type=submit]', described, 'Type a title first.'],
    ['Log in with empty fields', signInScreen, 'button[type=submit]', described, 'Enter your email and password.'],
    ['Check for updates while downloading', downloading, '.updates .sr .btn', described, 'Wait for the update to finish.'],
    // The card's question is said with the card as the focus enters it; its menu describes nothing.
    ['a clip’s card', via(withClips, '[aria-label="Clip 1 options"]'), '.clip-card', described, ''],
    ['a clip’s card named', via(withClips, '[aria-label="Clip 1 options"]'), '.clip-card', named, 'Clip 1'],
    // The question names its card, as the stopped clip's question names its dialog.
    ['a clip’s delete question named', via(withClips, '[aria-label="Clip 1 options"]', '.clip-card .mi.dng'), '.clip-card', named, 'Delete this clip?'],
    ['a clip’s delete question', via(withClips, '[aria-label="Clip 1 options"]', '.clip-card .mi.dng'), '.clip-card', described, 'It leaves this computer.'],
    // Quality's short mark is for the eye: the button reads its label, its name the preset whole.
    ['Quality named', open, '.rail-pop > .rb', named, 'Quality, Normal, 1.1 GB/hr'],
    ['Quality read', open, '.rail-pop > .rb', inside, 'Quality'],
    ['Quality read as Saver', saverChosen, '.rail-pop > .rb', named, 'Quality, Saver, 315 MB/hr'],
    ['Quality read inside as Saver', saverChosen, '.rail-pop > .rb', inside, 'Quality'],
    ['the stopped clip’s delete question', via(stopped, '.rail button:has-text("Delete")'), 'dialog[aria-label="Delete this clip?"]', live, 'off'],
    ['the Move to Trash question', via(open, MORE, 'text=Move to Trash'), 'dialog[role=alertdialog]', live, 'off'],
  ];
  for (const [name, reach, css, read, heard] of CASES) {
    it(`${name}: ${heard === '' ? 'no description' : heard}`, async () => {
      await reach();
      await expect.poll(() => read(css)).toBe(heard);
    });
  }
});

describe('marks over a clip’s picture', () => {
  /** WCAG's contrast of two colours given as [r, g, b] in 0–255. */
  const contrast = (a: number[], b: number[]) => {
    const lum = (c: number[]) =>
      c.map((v) => v / 255).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i]!, 0);
    const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
    return (hi! + 0.05) / (lo! + 0.05);
  };
  /** The mark's colour and what lies under it, composited over a picture of the colour `picture`. */
  const over = (css: string, picture: number[]) =>
    page.locator(css).evaluate((el, under) => {
      const rgba = (text: string) => (text.match(/[\d.]+/g) ?? []).map(Number);
      const [r = 0, g = 0, b = 0, a = 1] = rgba(getComputedStyle(el).backgroundColor);
      const backing = under.map((v, i) => [r, g, b][i]! * a + v * (1 - a));
      return { ink: rgba(getComputedStyle(el).color).slice(0, 3), backing };
    }, picture);

  const PICTURES = [[255, 255, 255], [128, 128, 128], [0, 0, 0], [255, 255, 0]];

  // The worst pictures are the lightest for light marks; black and a mid grey for the rest.
  it('keep the duration’s text at 4.5:1 on any picture', async () => {
    await withClips();
    for (const picture of PICTURES) {
      const { ink, backing } = await over('.tmclip .du >> nth=0', picture);
      expect(contrast(ink, backing), `over rgb(${picture.join(', ')})`).toBeGreaterThanOrEqual(4.5);
    }
  });

  it.each(['ok', 'acc', 'warn'])('keep the sync mark (%s, "Needs a look" for warn) at 4.5:1 on any picture', async (kind) => {
    await withClips();
    // Each kind of mark in turn on a clip's tile ("ok" is the "Synced" mark).
    await page.locator('.tmclip .sti >> nth=0').evaluate((el, k) => el.setAttribute("class", `sti ${k}`), kind);
    for (const picture of PICTURES) {
      const { ink, backing } = await over('.tmclip .sti >> nth=0', picture);
      expect(contrast(ink, backing), `over rgb(${picture.join(', ')})`).toBeGreaterThanOrEqual(4.5);
    }
  });
});
