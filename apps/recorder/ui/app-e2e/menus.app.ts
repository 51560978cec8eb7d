// Menus in the real application, with real X input (xdotool) on the panel read through its
// accessibility tree, as a person gives it:
// - a double click on More's Rename: the menu shuts under the pointer and the title field takes
//   its place in the header; the second press of the double click, which lands on what the shut
//   menu uncovers, must not take the keyboard from the field, so what is typed next is the title;
// - a clip's menu offers Delete only for a clip on this computer that is neither on the web service
//   nor being sent, whatever the input watch found: a synced clip that it flagged offers none, also
//   while the artwork's next clip is being sent.

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { Desktop, desktopUnavailable } from './desktop';
import { USER } from './flows';

const why = desktopUnavailable();
if (why) console.warn(`app-e2e: menus skipped: ${why}`);

/** What the stand-in web service accepted of the recorder's segment uploads. */
async function accepted(desk: Desktop): Promise<number> {
  const uploads = (await (await fetch(`${desk.stage.standin.siteUrl}/__standin/uploads`)).json()) as { outcome: string }[];
  return uploads.filter((u) => u.outcome === 'accepted').length;
}

/**
 * Records a take of a few seconds from the rail's Record (or Resume) and keeps it; `during` runs
 * while it records.
 */
async function keepTake(desk: Desktop, button: 'Record' | 'Resume', during?: () => Promise<unknown>): Promise<void> {
  await desk.step(`${button} and Keep here`, async () => {
    await desk.click('push button', button === 'Resume' ? /^Resume, record clip \d+$/ : button);
    if (button === 'Record') {
      await desk.click('toggle button', /, Canvas$/);
      await desk.click('push button', 'Start recording');
    }
    await desk.until('the panel to step aside', 30_000, async () => ((await desk.panelShown()) ? undefined : true));
    await desk.idle(1_500);
    await during?.();
    await desk.idle(1_000);
    await desk.launchAgain();
    await desk.click('push button', 'Stop');
    await desk.waitFor('push button', 'Keep here');
    // Past the while in which the decision takes no press.
    await desk.idle(700);
    await desk.click('push button', 'Keep here');
    await desk.waitGone('push button', 'Keep here');
  });
}

/** The items of clip `n`'s menu, opened with its options button and shut again with Escape. */
async function menuOf(desk: Desktop, n: number): Promise<string[]> {
  return desk.step(`reading clip ${n}'s menu`, async () => {
    await desk.click('push button', `Clip ${n} options`);
    await desk.waitFor('push button', 'View details');
    const items = (await desk.elements()).filter((e) => e.role === 'push button' && (e.name === 'View details' || e.name === 'Delete'));
    await desk.idle(700);
    await desk.key('Escape');
    await desk.waitGone('push button', 'View details');
    return items.map((e) => e.name);
  });
}

describe.skipIf(why !== null)('menus in the application', () => {
  it("double-clicking More's Rename, 90 and 50 ms apart, leaves the keyboard in the title field", { timeout: 240_000 }, async () => {
    const desk = await Desktop.start();
    try {
      await desk.signIn(USER);
      await desk.createArtwork('Tide pools');
      for (const [i, gapMs] of [90, 50].entries()) {
        const title = `Tide pools ${i + 2}`;
        await desk.step(`double-clicking Rename, ${gapMs} ms apart, and typing`, async () => {
          await desk.click('combo box', 'More');
          await desk.waitFor('menu item', 'Rename');
          // Past the while in which the menu just opened takes no press made where More's was.
          await desk.idle(700);
          await desk.doubleClick('menu item', 'Rename', gapMs);
          await desk.waitFor('entry', 'Title');
          await desk.idle(300);
          await desk.type(title);
          await desk.until('the title field to hold what was typed', 10_000, async () =>
            (await desk.find('entry', 'Title'))?.text === title ? true : undefined,
          );
          await desk.key('Return');
          await desk.waitGone('entry', 'Title');
        });
        expect(await desk.find('heading', title)).toBeDefined();
      }
    } finally {
      await desk.close();
    }
  });

  it('offers no Delete for a synced clip the input watch flagged, also while the artwork syncs', { timeout: 420_000 }, async () => {
    const desk = await Desktop.start({ windowTitle: 'Canvas' });
    const site = desk.stage.standin.siteUrl;
    try {
      await desk.stage.testWindow.command('animate 15');
      await desk.signIn(USER);
      await desk.createArtwork('Tide pools');
      await keepTake(desk, 'Record');
      // Keys another program sends to the drawing window: the input watch flags clip 2.
      await keepTake(desk, 'Resume', () =>
        promisify(execFile)('xdotool', ['key', '--window', String(desk.stage.testWindow.id), ...'abcdefghijkl'.split('')], {
          env: desk.stage.env,
          timeout: 15_000,
        }),
      );
      await desk.waitFor('toggle button', /^Clip 2, .*, Needs a look$/);
      expect(await menuOf(desk, 2)).toEqual(['View details', 'Delete']);

      await desk.step('syncing both clips', async () => {
        await desk.click('push button', 'Sync 2 clips');
        await desk.until('both clips to be on the web service', 120_000, async () => ((await accepted(desk)) === 2 ? true : undefined));
      });
      await desk.waitFor('toggle button', /^Clip 1, .*, Synced$/);
      expect(await desk.find('toggle button', /^Clip 2, .*, Needs a look$/)).toBeDefined();
      expect([await menuOf(desk, 1), await menuOf(desk, 2)]).toEqual([['View details'], ['View details']]);

      // Clip 3's sync is held at the service for a while, then refused.
      await keepTake(desk, 'Resume');
      const artworkId = ((await (await fetch(`${site}/__standin/state`)).json()) as { libraries: Record<string, { id: string }[]> }).libraries[USER.email]![0]!.id;
      const held = await fetch(`${site}/__standin/force`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ path: `/api/artworks/${artworkId}/segment`, exact: true, method: 'POST', delayMs: 30_000, status: 503, times: 1 }),
      });
      expect(held.ok).toBe(true);
      await desk.click('push button', 'Sync 1 clip');
      await desk.waitFor('toggle button', /^Clip 3, .*, Syncing$/);
      expect([await menuOf(desk, 1), await menuOf(desk, 2), await menuOf(desk, 3)]).toEqual([['View details'], ['View details'], ['View details']]);
      expect(await desk.find('toggle button', /^Clip 3, .*, Syncing$/)).toBeDefined();
      expect(await accepted(desk)).toBe(2);
    } finally {
      await desk.close();
    }
  });
});
