// The soak: the application used as a person uses it, for minutes, with real clicks and keys and no
// WebDriver (WebDriver's automation keeps WebKit's shared JavaScript context alive, and so hides
// what a quiet spell does to the page bridge's replies: WebKit releases that context after about
// 10 s without traffic and makes it anew). The artist waits on the sign-in screen and signs in
// while the sign-in service takes 12 s to answer, creates an artwork, records the drawing window
// (the panel hides itself), pauses and resumes with the panel hidden (Ctrl+Alt+P) and shown again
// (a second launch), renames the artwork while paused (answered after 12 s, the only traffic in
// that time), pauses and resumes on the panel with spells of over 10 s, stops and keeps the take,
// syncs it and moves the artwork to Trash (both answered slowly too). After every step, and all
// through every wait, the application must still live.
//
// The suite runs one round; TAVRIN_SOAK_MINUTES=N repeats rounds for N minutes at least.

import { describe, expect, it } from 'vitest';
import { AppDied, Desktop, desktopUnavailable } from './desktop';
import { USER } from './flows';
import { trayMenu } from './tray';

const why = desktopUnavailable();
if (why) console.warn(`app-e2e: soak skipped: ${why}`);

const minutes = Number(process.env.TAVRIN_SOAK_MINUTES ?? 0);
/** Longer than WebKit's timer that releases the bridge's JavaScript context (about 10 s). */
const QUIET_MS = 12_000;
const SLOW_ANSWER_MS = 12_000;

/** Makes the stand-in answer the next request to `path` (a prefix) only after a delay. */
async function slowAnswer(desk: Desktop, request: { service?: 'site' | 'auth'; method: string; path: string }): Promise<void> {
  const answer = await fetch(`${desk.stage.standin.siteUrl}/__standin/force`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ service: 'site', ...request, delayMs: SLOW_ANSWER_MS }),
  });
  expect(answer.ok).toBe(true);
}

/** The service's id of the signed-in artist's artwork titled `title`. */
async function artworkId(desk: Desktop, title: string): Promise<string> {
  const state = (await (await fetch(`${desk.stage.standin.siteUrl}/__standin/state`)).json()) as {
    libraries: Record<string, { id: string; title: string }[]>;
  };
  const artwork = state.libraries[USER.email]!.find((a) => a.title === title);
  if (!artwork) throw new Error(`no artwork "${title}" in the service's library`);
  return artwork.id;
}

/** How many segment uploads of the artwork the service accepted. */
async function acceptedUploads(desk: Desktop, id: string): Promise<number> {
  const received = (await (await fetch(`${desk.stage.standin.siteUrl}/__standin/uploads`)).json()) as {
    artworkId: string;
    outcome: string;
  }[];
  return received.filter((u) => u.artworkId === id && u.outcome === 'accepted').length;
}

/** Waits until the status menu (read over the session bus) says the take is `state`. */
async function trayShows(desk: Desktop, state: 'Recording' | 'Paused', title: string): Promise<void> {
  await desk.until(`the status menu to say "${state} · ${title}"`, 30_000, async () =>
    (await trayMenu(desk.stage.env)).some((e) => e.label === `${state} · ${title}`) ? true : undefined,
  );
}

async function signIn(desk: Desktop): Promise<void> {
  await desk.step('waiting on the sign-in screen', () => desk.idle(QUIET_MS));
  await desk.step('signing in (the sign-in service answers slowly)', async () => {
    await desk.fill('entry', 'Email', USER.email);
    await desk.fill('password text', 'Password', USER.password);
    await slowAnswer(desk, { service: 'auth', method: 'POST', path: '/auth/v1/token' });
    await desk.click('push button', 'Log in');
    await desk.waitFor('heading', 'Artworks', { timeoutMs: 60_000 });
  });
}

/** Pause or Resume on the panel's rail; waits for the other one to show. */
async function railToggle(desk: Desktop, press: 'Pause' | 'Resume'): Promise<void> {
  await desk.step(`${press} on the panel`, async () => {
    await desk.click('push button', press);
    await desk.waitFor('push button', press === 'Pause' ? 'Resume' : 'Pause');
  });
}

/** What the soak has done so far. */
interface Tally {
  rounds: number;
  takes: number;
}

/** One artwork's life: created, recorded with pauses, renamed, kept, synced and trashed. */
async function round(desk: Desktop, tally: Tally): Promise<void> {
  const title = `Soak ${tally.rounds + 1}`;
  await desk.step(`creating "${title}"`, async () => {
    await desk.click('push button', 'New');
    await desk.fill('entry', 'Title', title);
    await desk.click('push button', 'Create');
    await desk.waitFor('heading', title);
  });

  await desk.step('recording the drawing window (the panel hides)', async () => {
    await desk.click('push button', 'Record');
    await desk.click('toggle button', /, Canvas$/);
    await desk.click('push button', 'Start recording');
    await desk.until('the panel to hide', 30_000, async () => ((await desk.panelShown()) ? undefined : true));
    await trayShows(desk, 'Recording', title);
  });

  // The panel hidden: the global shortcut pauses and resumes.
  for (const [i, pausedMs] of [QUIET_MS, 3_000, QUIET_MS].entries()) {
    await desk.step(`recording with the panel hidden (${i + 1})`, () => desk.idle(3_000));
    await desk.step(`Ctrl+Alt+P to pause, panel hidden (${i + 1})`, async () => {
      await desk.key('ctrl+alt+p');
      await trayShows(desk, 'Paused', title);
    });
    await desk.step(`paused with the panel hidden (${i + 1})`, () => desk.idle(pausedMs));
    if (i < 2) {
      await desk.step(`Ctrl+Alt+P to resume, panel hidden (${i + 1})`, async () => {
        await desk.key('ctrl+alt+p');
        await trayShows(desk, 'Recording', title);
      });
    }
  }

  await desk.step('launching the application again to show the panel', async () => {
    await desk.launchAgain();
    await desk.waitFor('push button', 'Resume');
  });

  // Paused, nothing on the page asks the executable anything: the rename's answer is its only
  // traffic, 12 s after its request.
  const renamed = `${title} at dusk`;
  await desk.step('renaming while paused (the service answers slowly)', async () => {
    await slowAnswer(desk, { method: 'PATCH', path: '/api/artworks/' });
    await desk.click('combo box', 'More');
    await desk.click('menu item', 'Rename');
    await desk.fill('entry', 'Title', renamed);
    await desk.key('Return');
    await desk.waitFor('heading', renamed, { timeoutMs: 60_000 });
  });

  // The panel shown: its rail pauses and resumes. While the take records, the page asks for the
  // live picture four times a second; while it is paused, it asks nothing.
  for (const [i, pausedMs] of [QUIET_MS, 3_000, QUIET_MS, 2_000, QUIET_MS].entries()) {
    await railToggle(desk, 'Resume');
    await desk.step(`recording with the panel shown (${i + 1})`, () => desk.idle(10_000));
    await railToggle(desk, 'Pause');
    await desk.step(`paused with the panel shown (${i + 1})`, () => desk.idle(pausedMs));
  }

  await desk.step('stopping and keeping the take', async () => {
    await desk.click('push button', 'Stop');
    await desk.click('push button', 'Keep here');
    await desk.waitFor('toggle button', /^Clip 1, added /);
    tally.takes += 1;
  });

  const id = await artworkId(desk, renamed);
  await desk.step('syncing the take (the upload is answered slowly)', async () => {
    await slowAnswer(desk, { method: 'POST', path: `/api/artworks/${id}/segment` });
    await desk.click('push button', /^Sync 1/);
    await desk.until('the service to take the upload', 120_000, async () =>
      (await acceptedUploads(desk, id)) === 1 ? true : undefined,
    );
    await desk.waitGone('push button', /^Sync/);
  });

  await desk.step('moving the artwork to Trash (the service answers slowly)', async () => {
    await slowAnswer(desk, { method: 'POST', path: `/api/artworks/${id}/trash` });
    await desk.click('combo box', 'More');
    await desk.click('menu item', 'Move to Trash');
    await desk.waitFor('alert', /to Trash\?$/);
    await desk.click('push button', 'Move to Trash');
    await desk.waitGone('heading', renamed, 60_000);
  });

  await desk.step('leaving the library alone', () => desk.idle(QUIET_MS));
  tally.rounds += 1;
}

describe.skipIf(why !== null)('the application in long use, driven as a person does', () => {
  it(
    'lives through recording, pausing with the panel hidden and shown, quiet spells and slow answers',
    { timeout: (Math.max(minutes, 4) + 10) * 60_000 },
    async () => {
      const desk = await Desktop.start({ windowTitle: 'Canvas' });
      const tally: Tally = { rounds: 0, takes: 0 };
      const figures = (crashes: number) =>
        `soak: ${desk.presses} presses, ${desk.launches} second launches, ${tally.takes} takes, ` +
        `${tally.rounds} rounds, ${desk.minutes.toFixed(1)} minutes, ${crashes} crashes`;
      try {
        await desk.stage.testWindow.command('animate 15');
        await signIn(desk);
        do await round(desk, tally);
        while (desk.minutes < minutes);
        console.log(figures(0));
      } catch (error) {
        console.log(figures(error instanceof AppDied ? 1 : 0));
        throw error;
      } finally {
        await desk.close();
      }
    },
  );
});
