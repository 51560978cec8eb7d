// What a screen reader hears of the application, told over AT-SPI by the real web view: a person
// signs in and records the drawing window, with a listener on the accessibility bus. The panel
// shown again by a second launch must put the focus, as told, on a named control (not only on the
// unnamed web view). Each change of a take (its start, pause, resume and stop, Keep here, Sync and
// the sync's end) must be told as a node added inside a live region (the form of a change the web
// view reports) and heard once: a reader reads the region whole when it is told of a node added,
// so the region's text as the listener reads it on each addition is what it says, and no text is
// said twice. A dialog that asks is no live region. The clip's card and its delete question keep
// Tab and Shift+Tab on their own controls. Shift+Tab from the first control reaches the last and
// Tab in an open dialog stays on its controls, as the reader is told, never on the web view. A take
// that hides the panel says so, with the way back, before the panel goes.

import { describe, expect, it } from 'vitest';
import { Desktop, desktopUnavailable, type Listener, type Name, type Told } from './desktop';
import { USER } from './flows';

const why = desktopUnavailable();
if (why) console.warn(`app-e2e: screen reader skipped: ${why}`);

const TOLD_MS = 30_000;

/** A node added inside a live region, reading `text`. */
const saidInRegion = (text: string | RegExp) => (e: Told) =>
  e.type === 'object:children-changed:add' &&
  e.live !== '' &&
  e.child !== undefined &&
  (typeof text === 'string' ? e.child.text.trim() === text : text.test(e.child.text));

/** A node added inside a live region, reading `text`, with nothing else in the region said with it. */
const saidAlone = (text: string) => (e: Told) => saidInRegion(text)(e) && e.text?.trim() === text;

/** A live region as the web view tells it: an alert dialog says "off" of itself. */
const isLive = (e: Told) => e.live !== '' && e.live !== 'off';

/** What a reader that reads a region whole on each node added to it says, in order. */
const heard = (ears: Listener, from: number): string[] =>
  ears
    .since(from)
    .filter((e) => e.type === 'object:children-changed:add' && isLive(e) && e.child !== undefined)
    .map((e) => (e.text ?? '').trim())
    .filter((text) => text !== '');

/** Whether the web view built the page's tree anew since `from` (its root added again). */
const rebuilt = (ears: Listener, from: number): boolean =>
  ears.since(from).some((e) => e.type === 'object:children-changed:add' && e.role === 'filler' && e.child?.role === 'scroll pane');

/** The focus given to a named control of the page. */
const focusOnNamedControl = (e: Told) =>
  e.type === 'object:state-changed:focused' && e.detail1 === 1 && e.name !== '' && !['filler', 'frame', 'document web'].includes(e.role);

async function told(desk: Desktop, ears: Listener, from: number, what: string, test: (e: Told) => boolean): Promise<Told> {
  return desk.until(what, TOLD_MS, async () => ears.since(from).find(test)).catch((error: unknown) => {
    const heard = ears
      .since(from)
      .map((e) => `  ${e.type} ${e.detail1} ${e.role} "${e.name}" ${e.live} ${e.child ? JSON.stringify(e.child) : ''}`)
      .join('\n');
    throw new Error(`${String(error)}\ntold meanwhile:\n${heard}`);
  });
}

/**
 * Waits until `text` is said, and a while for anything said after it; then `text` was said once and
 * no text twice since `from`.
 */
async function heardOnce(desk: Desktop, ears: Listener, from: number, text: string): Promise<void> {
  await told(desk, ears, from, `"${text}" in a live region`, (e) => saidInRegion(text)(e) && isLive(e));
  await desk.idle(1_500);
  const all = heard(ears, from);
  expect(all.filter((t) => t === text), JSON.stringify(all)).toHaveLength(1);
  expect(new Set(all).size, `said twice: ${JSON.stringify(all)}`).toBe(all.length);
}

/**
 * Waits for the sync's end to be told; then "Ready" was heard once, by the focus on the place named
 * for the state (told anew) or in a live region, and no text twice. Returns how it was heard.
 */
async function readyHeardOnce(desk: Desktop, ears: Listener, from: number): Promise<'focus' | 'region'> {
  const onReady = (e: Told) => e.type === 'object:state-changed:focused' && e.detail1 === 1 && e.name === 'Ready';
  await desk.until('the sync heard to end', 120_000, async () => (heard(ears, from).includes('Ready') || ears.since(from).some(onReady) ? true : undefined));
  await desk.idle(1_500);
  const all = heard(ears, from);
  const byFocus = ears.since(from).filter(onReady).length;
  expect(all.filter((t) => t === 'Ready').length + byFocus, `${byFocus} by the focus, then ${JSON.stringify(all)}`).toBe(1);
  expect(new Set(all).size, `said twice: ${JSON.stringify(all)}`).toBe(all.length);
  return byFocus === 1 ? 'focus' : 'region';
}

/** The control the reader is told has the focus after `keys`, once the focus has settled. */
async function focusAfter(desk: Desktop, ears: Listener, keys: string, what: string): Promise<Told> {
  const from = ears.told.length;
  const gotFocus = (e: Told) => e.type === 'object:state-changed:focused' && e.detail1 === 1;
  await desk.key(keys);
  await told(desk, ears, from, what, gotFocus);
  await desk.idle(1_000);
  return ears.since(from).filter(gotFocus).at(-1)!;
}

describe.skipIf(why !== null)('what a screen reader hears in the application', () => {
  it('hears a whole take once each, the panel shown again on a named control, and the clip card by Tab', { timeout: 10 * 60_000 }, async () => {
    const desk = await Desktop.start({ windowTitle: 'Canvas' });
    try {
      // The window changes while it records, so that its take is kept.
      await desk.stage.testWindow.command('animate 15');
      await desk.signIn(USER);
      await desk.createArtwork('Heard');
      const ears = await desk.listen();

      await desk.step('recording the drawing window (the panel hides)', async () => {
        const from = ears.told.length;
        await desk.click('push button', 'Record');
        await desk.click('toggle button', /, Canvas$/);
        await desk.click('push button', 'Start recording');
        await desk.until('the panel to hide', 30_000, async () => ((await desk.panelShown()) ? undefined : true));
        await desk.idle(1_500);
        const all = heard(ears, from);
        expect(new Set(all).size, `said twice: ${JSON.stringify(all)}`).toBe(all.length);
      });

      await desk.step('showing the panel again by a second launch', async () => {
        const from = ears.told.length;
        await desk.launchAgain();
        await desk.waitFor('push button', 'Pause');
        const focus = await told(desk, ears, from, 'the focus on a named control', focusOnNamedControl);
        expect(focus.name).not.toBe('');
      });

      await desk.step('pausing and resuming on the panel', async () => {
        let from = ears.told.length;
        await desk.click('push button', 'Pause');
        await desk.waitFor('push button', 'Resume');
        await told(desk, ears, from, '"Paused" alone in a live region', saidAlone('Paused'));
        await heardOnce(desk, ears, from, 'Paused');
        from = ears.told.length;
        await desk.click('push button', 'Resume');
        await desk.waitFor('push button', 'Pause');
        await heardOnce(desk, ears, from, 'Recording');
      });
      await desk.step('recording', () => desk.idle(2_000));

      await desk.step('stopping and keeping the take', async () => {
        let from = ears.told.length;
        await desk.click('push button', 'Stop');
        await desk.waitFor('push button', 'Keep here');
        // The panel brought forward after a stop may have the web view build the page's whole tree
        // anew, its live regions with their text in them, which it does not report: then a reader is
        // told of the focus only, and nothing may be said twice.
        await desk.idle(1_500);
        if (rebuilt(ears, from)) {
          console.warn('app-e2e: the web view built the page anew after Stop; "Stopped" was not told');
          const all = heard(ears, from);
          expect(all.filter((t) => t === 'Stopped').length, JSON.stringify(all)).toBeLessThanOrEqual(1);
          expect(new Set(all).size, `said twice: ${JSON.stringify(all)}`).toBe(all.length);
        } else {
          await told(desk, ears, from, '"Stopped" alone in a live region', saidAlone('Stopped'));
          await heardOnce(desk, ears, from, 'Stopped');
        }
        from = ears.told.length;
        await desk.click('push button', 'Keep here');
        const toast = await told(desk, ears, from, 'the Keep toast alone in a live region', saidAlone('Kept on this computer'));
        expect(toast.live).toBe('polite');
        await heardOnce(desk, ears, from, 'Kept on this computer');
      });

      await desk.step('Tab and Shift+Tab in the clip’s card and its delete question', async () => {
        let from = ears.told.length;
        await desk.click('toggle button', /^Clip 1, /);
        await told(desk, ears, from, 'the focus on the clip', (e) => e.type === 'object:state-changed:focused' && e.detail1 === 1 && /^Clip 1, /.test(e.name));
        await desk.idle(1_000);
        const options = await focusAfter(desk, ears, 'Right', 'the focus on the clip’s options');
        expect(options.name, JSON.stringify(ears.since(from).filter((e) => e.type.includes('focused')))).toBe('Clip 1 options');
        from = ears.told.length;
        const steps: [string, string][] = [
          ['Return', 'View details'],
          ['Tab', 'Delete'],
          ['Tab', 'View details'],
          ['shift+Tab', 'Delete'],
          ['Return', 'Cancel'],
          ['Tab', 'Delete'],
          ['Tab', 'Cancel'],
          ['shift+Tab', 'Delete'],
          ['shift+Tab', 'Cancel'],
          ['Escape', 'Clip 1 options'],
        ];
        for (const [keys, name] of steps) {
          const now = await focusAfter(desk, ears, keys, `the focus after ${keys}`);
          expect(now.name, `${keys}: ${JSON.stringify(now)}`).toBe(name);
        }
        // Neither the card nor its question is a live region: nothing in them is said as news.
        expect(heard(ears, from)).toEqual([]);
      });

      await desk.step('syncing the kept clip until it is synced, the focus on the rail’s place', async () => {
        // The send is held at the service for a while, so that the place can be given the focus.
        const site = desk.stage.standin.siteUrl;
        const artworkId = ((await (await fetch(`${site}/__standin/state`)).json()) as { libraries: Record<string, { id: string }[]> }).libraries[USER.email]![0]!.id;
        const held = await fetch(`${site}/__standin/force`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify({ path: `/api/artworks/${artworkId}/segment`, exact: true, method: 'POST', delayMs: 8_000, times: 1 }),
        });
        expect(held.ok).toBe(true);
        const from = ears.told.length;
        await desk.click('push button', /^Sync 1/);
        await heardOnce(desk, ears, from, 'Syncing to cloud');
        // The rail's place, named for the state, takes the focus; as the sync ends it is told anew
        // as "Ready", which is then not said again as news.
        await desk.click('panel', /^(Syncing|Reading)$/);
        await desk.waitFor('push button', /^Resume/, { timeoutMs: 120_000 });
        const focused = () => JSON.stringify(ears.since(from).filter((e) => e.type === 'object:state-changed:focused' && e.detail1 === 1).map((e) => e.name));
        expect(await readyHeardOnce(desk, ears, from), focused()).toBe('focus');
        const stale = ears.since(from).find((e) => e.type === 'object:state-changed:focused' && e.detail1 === 1 && e.name === 'Stopped');
        expect(stale, JSON.stringify(stale)).toBeUndefined();
      });

      await desk.step('a second take, synced from the stopped clip’s decision', async () => {
        await desk.click('push button', /^Resume/);
        await desk.until('the panel to hide', 30_000, async () => ((await desk.panelShown()) ? undefined : true));
        await desk.idle(2_000);
        await desk.launchAgain();
        let from = ears.told.length;
        await desk.click('push button', 'Stop');
        await desk.waitFor('push button', 'Keep here');
        // Stop leaves the focus on the decision's Sync, which a reader presses by its key.
        const onSync = (e: Told) => e.type === 'object:state-changed:focused' && e.detail1 === 1 && e.name === 'Sync';
        await desk.idle(1_500);
        if (rebuilt(ears, from) && !ears.since(from).some(onSync)) {
          // The panel brought forward after the stop had the web view build the page anew, and the
          // focus went with the new tree: Sync is pressed by the pointer instead.
          console.warn('app-e2e: the web view built the page anew after Stop and the focus left Sync');
          from = ears.told.length;
          await desk.click('push button', 'Sync');
        } else {
          await told(desk, ears, from, 'the focus on Sync', onSync);
          await desk.idle(1_000);
          from = ears.told.length;
          await desk.key('Return');
        }
        await heardOnce(desk, ears, from, 'Syncing to cloud');
        // The focus is on Resume, not on a place named for the state: the state word is said as news.
        expect(await readyHeardOnce(desk, ears, from)).toBe('region');
        // The focus never rests on a place named for the state the sync left.
        const focused = ears.since(from).filter((e) => e.type === 'object:state-changed:focused' && e.detail1 === 1);
        expect(focused.filter((e) => e.name === 'Stopped'), JSON.stringify(focused)).toEqual([]);
      });
    } finally {
      await desk.close();
    }
  });

  // The web view tells no name changed in place, and a reader keeps the name it has (its cache holds
  // what it was told since it began): the listener, which reads through its own cache, is such a
  // reader. After a window is chosen and after a delete renumbers the clips, it has the new names.
  it('gives a reader that read the window button and the clips their new names', { timeout: 10 * 60_000 }, async () => {
    const desk = await Desktop.start({ windowTitle: 'Canvas' });
    try {
      await desk.stage.testWindow.command('animate 15');
      await desk.signIn(USER);
      await desk.createArtwork('Renamed');
      const ears = await desk.listen();
      /** The names of the push and toggle buttons the reader has now, matching `pattern`. */
      const names = async (pattern: RegExp) =>
        (await ears.read()).filter((e) => ['push button', 'toggle button'].includes(e.role) && pattern.test(e.name)).map((e) => e.name);
      const nowHas = async (what: string, pattern: RegExp, want: (found: string[]) => boolean) => {
        let last: string[] = [];
        return desk
          .until(what, 30_000, async () => {
            last = await names(pattern);
            return want(last) ? last : undefined;
          })
          .catch((error: unknown) => {
            throw new Error(`${String(error)}\nthe reader has: ${JSON.stringify(last)}`);
          });
      };

      await desk.step('choosing a window with the window button', async () => {
        expect(await names(/^Change window, /)).toEqual([expect.stringMatching(/^Change window, Choose a window/)]);
        const from = ears.told.length;
        await desk.click('push button', /^Change window, /);
        await desk.click('toggle button', /, Canvas$/);
        await desk.click('push button', 'Use this window');
        await desk.waitGone('push button', 'Use this window');
        await nowHas('the reader to have the window button’s new name', /^Change window, /, (found) => found.length === 1 && /Canvas/.test(found[0]!));
        // The focus back on it says it by its new name.
        await told(desk, ears, from, 'the focus on the window button by its new name', (e) => e.type === 'object:state-changed:focused' && e.detail1 === 1 && /^Change window, .*Canvas/.test(e.name));
      });

      for (const n of [1, 2]) {
        await desk.step(`recording and keeping clip ${n}`, async () => {
          await desk.click('push button', n === 1 ? 'Record' : /^Resume/);
          await desk.until('the panel to hide', 30_000, async () => ((await desk.panelShown()) ? undefined : true));
          await desk.idle(2_000);
          await desk.launchAgain();
          if (n === 1) {
            // The toggle, pressed by its key, keeps the keyboard and is said by its new name each time.
            await desk.click('push button', 'Pause');
            await desk.waitFor('push button', 'Resume');
            await desk.idle(1_000);
            for (const [from, to] of [
              ['Resume', 'Pause'],
              ['Pause', 'Resume'],
              ['Resume', 'Pause'],
            ] as const) {
              const at = ears.told.length;
              await desk.key('Return');
              await desk.waitFor('push button', to);
              await told(desk, ears, at, `the focus on the toggle as ${to} after Enter on ${from}`, (e) => e.type === 'object:state-changed:focused' && e.detail1 === 1 && e.name === to);
              await nowHas(`the reader to have the toggle as ${to}`, /^(Pause|Resume)$/, (found) => found.length === 1 && found[0] === to);
              await desk.idle(1_000);
            }
          }
          await desk.click('push button', 'Stop');
          await desk.click('push button', 'Keep here', { timeoutMs: 60_000 });
          await desk.waitFor('toggle button', new RegExp(`^Clip ${n}, `), { timeoutMs: 60_000 });
        });
      }

      await desk.step('deleting clip 1: the clips after it are renumbered', async () => {
        await nowHas('the reader to have read both clips', /^Clip \d, /, (found) => found.length === 2);
        expect(await names(/^Resume, /)).toEqual(['Resume, record clip 3']);
        await desk.click('push button', 'Clip 1 options');
        await desk.click('push button', 'Delete');
        await desk.click('push button', 'Delete');
        await desk.waitGone('toggle button', /^Clip 2, /);
        const tiles = await nowHas('the reader to have the renumbered clip', /^(Clip \d, |Clip \d options|Resume, )/, (found) => found.some((name) => name.startsWith('Resume, record clip 2')));
        expect(tiles.filter((name) => /^Clip 2/.test(name)), JSON.stringify(tiles)).toEqual([]);
        expect(tiles.filter((name) => /^Clip 1, /.test(name)), JSON.stringify(tiles)).toHaveLength(1);
        // Each clip's group is named as its tile is: the one left is clip 1, kept, no longer recording.
        const groups = (await ears.read()).filter((e) => !['push button', 'toggle button'].includes(e.role) && /^Clip \d, /.test(e.name)).map((e) => e.name);
        expect(groups, JSON.stringify(groups)).toEqual([expect.stringMatching(/^Clip 1, added .*, raw \d+:\d\d, /)]);
      });
    } finally {
      await desk.close();
    }
  });

  // A take started by Record hides the panel (Minimize on record): the reader is told so, with the
  // way back, before the window goes. Control+Alt+R then stops and starts takes while the panel is
  // hidden or shown, and each time the panel is in front the reader's last focus is the control
  // that has the focus, as the web view reads it afresh: three runs each way, since the order of
  // the view's focus event and the page's own moves differs from run to run.
  it('tells the panel’s hiding before it hides, and leaves a reader on the focused control after Ctrl+Alt+R', { timeout: 15 * 60_000 }, async () => {
    const desk = await Desktop.start({ windowTitle: 'Canvas' });
    try {
      await desk.stage.testWindow.command('animate 15');
      await desk.signIn(USER);
      await desk.createArtwork('Shortcut');
      const ears = await desk.listen();
      const hides = /^Recording\. The panel hides: press Control\+Alt\+R to stop, or choose Open Tavrin in the tray\.$/;

      /** Runs `start` and waits for the panel to hide: the reader heard why, and the way back, before. */
      const hiddenAfterHearing = async (start: () => Promise<void>) => {
        const from = ears.told.length;
        await start();
        const hidden = await told(desk, ears, from, 'the panel to hide', (e) => e.type === 'object:state-changed:showing' && e.detail1 === 0 && e.role === 'frame' && e.name === 'Tavrin');
        const said = ears.since(from).find((e) => saidInRegion(hides)(e) && isLive(e));
        expect(said, JSON.stringify(heard(ears, from))).toBeDefined();
        expect(said!.at).toBeLessThan(hidden.at);
        expect(said!.text?.trim()).toMatch(hides);
      };

      /** After `keys` bring the panel forward or change it, the reader's last focus is the focused control. */
      const endsOnFocused = async (keys: string, shows: Name) => {
        const from = ears.told.length;
        await desk.key(keys);
        await desk.waitForPanel();
        await desk.waitFor('push button', shows);
        await desk.idle(2_000);
        const focused = ears.since(from).filter((e) => e.type === 'object:state-changed:focused' && e.detail1 === 1);
        const has = (await desk.elements()).filter((e) => e.focused);
        const trail = `${JSON.stringify(focused.map((e) => `${e.role} "${e.name}"`))}, focused: ${JSON.stringify(has.map((e) => e.name))}`;
        expect(focusOnNamedControl(focused.at(-1)!), trail).toBe(true);
        // A name may hold the running clock, read at two times.
        const unclocked = (name: string) => name.replace(/\d+:\d\d/g, 'm:ss');
        expect(has.map((e) => unclocked(e.name)), trail).toContain(unclocked(focused.at(-1)!.name));
      };

      await desk.step('recording the drawing window by Record', () =>
        hiddenAfterHearing(async () => {
          await desk.click('push button', 'Record');
          await desk.click('toggle button', /, Canvas$/);
          await desk.click('push button', 'Start recording');
        }),
      );
      for (const run of [1, 2, 3]) {
        await desk.step(`stopping the hidden panel's take by Ctrl+Alt+R (run ${run})`, async () => {
          await desk.idle(1_000);
          await endsOnFocused('ctrl+alt+r', 'Keep here');
          await desk.click('push button', 'Keep here');
          await desk.waitFor('push button', /^Resume/);
        });
        await desk.step(`starting by Ctrl+Alt+R on the shown panel (run ${run})`, () => hiddenAfterHearing(() => desk.key('ctrl+alt+r')));
      }
      await desk.step('stopping, then turning Minimize on record off', async () => {
        await desk.key('ctrl+alt+r');
        await desk.click('push button', 'Keep here', { timeoutMs: 60_000 });
        await desk.click('push button', /Settings and account$/);
        await desk.click('toggle button', 'Minimize on record');
        await desk.click('push button', /^Shortcut/);
      });
      for (const run of [1, 2, 3]) {
        await desk.step(`starting and stopping by Ctrl+Alt+R on the shown panel (run ${run})`, async () => {
          await endsOnFocused('ctrl+alt+r', 'Stop');
          await desk.idle(1_000);
          await endsOnFocused('ctrl+alt+r', 'Keep here');
          await desk.click('push button', 'Keep here');
          await desk.waitFor('push button', /^Resume/);
        });
      }
    } finally {
      await desk.close();
    }
  });

  it('leaves a reader on the Email field at start, told once after the window', { timeout: 5 * 60_000 }, async () => {
    const { desk, ears } = await Desktop.startListening();
    try {
      await desk.waitFor('entry', 'Email');
      await desk.idle(2_000);
      const focused = ears.told.filter((e) => e.type === 'object:state-changed:focused' && e.detail1 === 1).map((e) => `${e.role} "${e.name}"`);
      expect(focused.at(-1), JSON.stringify(focused)).toBe('entry "Email"');
      expect(focused.filter((f) => f === 'entry "Email"'), JSON.stringify(focused)).toHaveLength(1);
      // The reader's cache agrees: the field it is on is the one that has the keyboard.
      expect((await ears.read()).filter((e) => e.focused).map((e) => e.name)).toContain('Email');
    } finally {
      await desk.close();
    }
  });

  it('takes Shift+Tab from the first control to the last and keeps Tab inside an open dialog', { timeout: 10 * 60_000 }, async () => {
    const desk = await Desktop.start();
    try {
      const ears = await desk.listen();

      await desk.step('Shift+Tab from the sign-in screen’s first control', async () => {
        await desk.click('entry', 'Email');
        await desk.until('the focus on Email', 10_000, async () => ((await desk.elements()).find((e) => e.focused && e.name === 'Email') ? true : undefined));
        const last = await focusAfter(desk, ears, 'shift+Tab', 'the focus after Shift+Tab');
        expect(focusOnNamedControl(last), JSON.stringify(last)).toBe(true);
        expect(last.name).not.toBe('Email');
        const first = await focusAfter(desk, ears, 'Tab', 'the focus after Tab');
        expect(first.name).toBe('Email');
      });

      await desk.signIn(USER);
      await desk.step('Tab and Shift+Tab in the New artwork dialog', async () => {
        await desk.click('push button', 'New');
        await desk.waitFor('entry', 'Title');
        const inside = ['Title', 'Cancel'];
        for (const keys of ['Tab', 'Tab', 'Tab', 'shift+Tab', 'shift+Tab', 'shift+Tab']) {
          const now = await focusAfter(desk, ears, keys, `the focus after ${keys}`);
          expect(inside, `${keys}: ${JSON.stringify(now)}`).toContain(now.name);
        }
      });
    } finally {
      await desk.close();
    }
  });
});
