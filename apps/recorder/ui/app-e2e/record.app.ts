// A whole take in the real application: the artist picks the drawing window from the artwork page,
// records, pauses, resumes and stops; the clip is listed sealed, its file is a sound take with a
// seal the device key verifies, and it plays in the page. A quality picked while the take records,
// on another artwork's page, changes nothing. A take of a window that never changed is not kept.
// A take whose facts cannot be written is kept and sealed, and the page says what it lost. A take
// under a videos folder whose name is not UTF-8 records, plays and is deleted like any other.

import { existsSync, mkdirSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { createArtwork, press, recordWindow, signIn, USER } from './flows';
import { appSuite } from './app';
import { devicePublicKey, listTakes, playVideo, probeTake, sealFaults, sealPathFor, takeFaults } from './takes';
import { poll } from './webdriver';

const suite = appSuite();

const recordFor = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The application beside a drawing window that keeps changing, signed in. */
async function signedIn(options: { videos?: string | Buffer } = {}) {
  const app = await suite.start({ windowTitle: 'Canvas', ...options });
  await app.testWindow.command('animate 15');
  await signIn(app.session);
  return app;
}

describe.skipIf(suite.why !== null)('recording through the application', () => {
  it('records the picked window with a pause, seals the take and plays it in the artwork page', { timeout: 150_000 }, async () => {
    // Under a videos folder whose name holds a percent sign and a space.
    const app = await signedIn({ videos: 'Videos 100%' });
    const { session } = app;

    await createArtwork(session, 'Night harbour');

    // Record on an artwork with no window yet asks for one.
    const started = await recordWindow(session, 'Canvas');
    await recordFor(4_000);
    await session.click(await session.waitForText('.rail button.rb', 'Pause', 30_000));
    await session.waitForText('.rail button.rb', 'Resume', 30_000);
    await recordFor(2_000);
    await session.click(await session.waitForText('.rail button.rb', 'Resume', 30_000));
    await session.waitForText('.rail button.rb', 'Pause', 30_000);
    await recordFor(2_000);
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    const stopped = Date.now();

    // The stopped clip waits for a decision; keeping it makes it the artwork's first clip.
    await press(session, '.rail button[aria-label="Keep here"]');
    const card = await session.waitFor('.tmc[role=group][aria-label^="Clip 1, added"]', 30_000);
    expect(await session.attribute(card, 'aria-label')).toMatch(/, To sync$/);

    const takes = await listTakes(session);
    expect(takes).toHaveLength(1);
    const take = takes[0]!;
    expect(take).toMatchObject({ sealed: true, integrity: 'ok' });
    // Six seconds recorded at least, and the pause (two seconds at least) is left out of the time
    // between the clicks on Start recording and Stop, however slow the machine made the clicks.
    expect(take.seconds).toBeGreaterThan(5.5);
    expect(take.seconds).toBeLessThan((stopped - started) / 1000 - 2 + 0.5);

    const probe = await probeTake(take.path);
    expect(takeFaults(probe)).toEqual([]);
    // The take is a time-lapse after its first second: one to ten seconds of activity give 15 frames.
    expect(take.seconds).toBeLessThan(10.6);
    expect(probe.frameTimes).toHaveLength(15);
    expect(await sealFaults(sealPathFor(app.appData, take.path), take.path, await devicePublicKey(session))).toEqual([]);

    const played = await poll('the clip to play', 30_000, async () => {
      const { before, after } = await playVideo(session, '.tmc[role=group] video.film');
      return after > before ? { before, after } : undefined;
    });
    expect(played.after).toBeGreaterThan(played.before);
  });

  it('records, plays and deletes a take under a videos folder whose name is not UTF-8', { timeout: 150_000 }, async () => {
    const name = Buffer.from([0x56, 0xff, 0xfe]); // "V", then two bytes that are no UTF-8
    const app = await signedIn({ videos: name });
    const { session } = app;
    await createArtwork(session, 'Night harbour');
    await recordWindow(session, 'Canvas');
    await recordFor(2_000);
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    await press(session, '.rail button[aria-label="Keep here"]');
    await session.waitFor('.tmc[role=group][aria-label^="Clip 1, added"]', 30_000);

    // The page is given the path with each byte that is not UTF-8 as U+FFFD and its hex digits.
    const [take, ...others] = await listTakes(session);
    expect(others).toEqual([]);
    const folder = `${app.home}/V\uFFFDFF\uFFFDFE/Tavrin/${take!.artworkId}`;
    expect(dirname(take!.path)).toBe(folder);
    expect(take).toMatchObject({ sealed: true, integrity: 'ok' });
    const file = Buffer.concat([Buffer.from(`${app.home}/`), name, Buffer.from(take!.path.slice(`${app.home}/V\uFFFDFF\uFFFDFE`.length))]);
    expect(existsSync(file)).toBe(true);

    const played = await poll('the clip to play', 30_000, async () => {
      const { before, after } = await playVideo(session, '.tmc[role=group] video.film');
      return after > before ? { before, after } : undefined;
    });
    expect(played.after).toBeGreaterThan(played.before);

    expect(await session.execute('return await window.__TAVRIN__.invoke("remove_take", { path: arguments[0] })', take!.path)).toBeNull();
    expect(existsSync(file)).toBe(false);
  });

  it('keeps the quality while a take records, also when it is picked on another artwork', { timeout: 150_000 }, async () => {
    const { session } = await signedIn();
    await createArtwork(session, 'Orchard');
    await createArtwork(session, 'Night harbour');
    await recordWindow(session, 'Canvas');

    const stored = () => session.execute<string | null>("return localStorage.getItem('tavrin-recorder-quality')");
    const shown = async () => session.attribute(await session.waitFor('.rail button[aria-label^="Quality"]'), 'aria-label');
    const pickSaver = async () => {
      await press(session, '.rail button[aria-label^="Quality"]');
      await session.waitForText('.qpop [role=menuitemradio]', 'Saver');
      await press(session, '.qpop [role=menuitemradio]:last-child');
    };

    // Orchard's page is idle, so its menu opens; the take of Night harbour keeps the quality.
    await session.click(await session.waitForText('.lrow', 'Orchard', 30_000));
    await session.waitForText('.tkhead h1', 'Orchard', 30_000);
    await pickSaver();
    expect(await stored()).toBeNull();
    expect(await shown()).toBe('Quality, Normal, 1.1 GB/hr');

    // Once the take is kept, the same choice holds.
    await session.click(await session.waitForText('footer.bar button', 'Go to Night harbour', 30_000));
    // The rail's controls fade in with the page.
    await session.waitForText('.rail button.rb.big', 'Stop', 30_000);
    await press(session, '.rail button.rb.big');
    await press(session, '.rail button[aria-label="Keep here"]');
    await session.waitFor('.tmc[role=group]', 30_000);
    await pickSaver();
    expect(await stored()).toBe('saver');
    expect(await shown()).toBe('Quality, Saver, 315 MB/hr');
  });

  it('keeps no clip of a window that never changed, and keeps and sends the next take once it does', { timeout: 240_000 }, async () => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session, standin, testWindow } = app;
    await signIn(session);
    await createArtwork(session, 'Still life');
    const state = (await (await fetch(`${standin.siteUrl}/__standin/state`)).json()) as { libraries: Record<string, { id: string }[]> };
    const artworkId = state.libraries[USER.email]![0]!.id;

    // The window is painted once and left alone while it records.
    await recordWindow(session, 'Canvas');
    await recordFor(3_000);
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    await session.waitForText('[role=alert]', 'Nothing changed in the window while recording, so no clip was kept.', 60_000);
    // As after a discard: the artwork's clips, none of them, and Record again; no stopped clip waits.
    await session.waitFor('main.app.player[data-mode=takes]', 30_000);
    await session.waitForText('.rail button.rb.big', 'Record', 30_000);
    expect(await session.findAll('.tmc[role=group]')).toHaveLength(0);
    expect(await listTakes(session)).toEqual([]);
    expect(readdirSync(join(app.recordings, artworkId))).toEqual([]);
    expect(existsSync(join(app.appData, 'seals', artworkId))).toBe(false);

    // Once the window changes, the take is kept and Sync sends it. The picker remembered the window.
    await testWindow.command('animate 15');
    // The rail's controls fade in again after the stop.
    await poll('Record to take a click', 30_000, async () => {
      await session.click(await session.waitForText('.rail button.rb.big', 'Record', 30_000));
      return true;
    });
    await session.waitForText('.rail button.rb', 'Pause', 30_000);
    await recordFor(3_000);
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    await press(session, '.rail button.rb.big', 'Sync');
    const uploads = await poll('the take to be sent', 120_000, async () => {
      const received = (await (await fetch(`${standin.siteUrl}/__standin/uploads`)).json()) as { outcome: string }[];
      return received.some((u) => u.outcome === 'accepted') ? received : undefined;
    });
    expect(uploads).toMatchObject([{ outcome: 'accepted', signatureVerified: true, digestVerified: true }]);
    const takes = await listTakes(session);
    expect(takes).toHaveLength(1);
    expect(takes[0]).toMatchObject({ sealed: true, integrity: 'ok' });
  });

  it('keeps and seals a take whose facts cannot be written, and the page says what was lost', { timeout: 150_000 }, async () => {
    const app = await signedIn();
    const { session } = app;
    await createArtwork(session, 'Harbour lights');
    await recordWindow(session, 'Canvas');
    const take = await poll('the take file', 30_000, async () => {
      for (const folder of readdirSync(app.recordings)) {
        const name = readdirSync(join(app.recordings, folder)).find((n) => /^\d+\.mp4$/.test(n));
        if (name) return join(app.recordings, folder, name);
      }
      return undefined;
    });
    // A folder where the take's facts go.
    mkdirSync(take.replace(/\.mp4$/, '.json'));
    await recordFor(4_000);
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    await session.waitForText('[role=alert]', 'The clip is kept and sealed, but its length and AI check could not be saved with it.', 60_000);
    // The clip waits for its decision as after any Stop, and is listed sealed with its seal's length.
    await session.waitForText('.rail button.rb.big', 'Sync', 30_000);
    const takes = await listTakes(session);
    expect(takes).toHaveLength(1);
    expect(takes[0]).toMatchObject({ path: take, sealed: true, integrity: 'ok', aiUse: null });
    expect(takes[0]!.seconds).toBeGreaterThanOrEqual(3);
    expect(takes[0]!.seconds).toBeLessThanOrEqual(6);
  });
});
