// Recording without the page's own buttons: the status item's menu over the session bus and the
// global shortcuts sent to the X server as key presses (XTEST, through xdotool) start, pause and
// stop takes; the page follows each change and every take lands on disk, sealed.

import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { createArtwork, press, signIn } from './flows';
import { appSuite } from './app';
import { listTakes, probeTake, takeFaults } from './takes';
import { clickTray, trayMenu } from './tray';
import { poll, type Session } from './webdriver';

const run = promisify(execFile);
const suite = appSuite();

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Presses a key combination ("ctrl+alt+r") on the application's display. */
async function shortcut(env: NodeJS.ProcessEnv, keys: string): Promise<void> {
  await run('xdotool', ['key', '--clearmodifiers', keys], { env, timeout: 10_000 });
}

/** The labels of the status menu's entries, waiting until one of them is `label`. */
async function trayShows(env: NodeJS.ProcessEnv, label: string): Promise<string[]> {
  return poll(`the status menu to show "${label}"`, 30_000, async () => {
    const labels = (await trayMenu(env)).map((e) => e.label);
    return labels.includes(label) ? labels : undefined;
  });
}

/** Waits for the page to show a running recording: the rail offers Pause. */
async function recording(session: Session): Promise<void> {
  await session.waitForText('.rail button.rb', 'Pause', 30_000);
}

/** Waits for the stopped clip and keeps it, so the next recording may start. */
async function keepStoppedClip(session: Session, clip: number): Promise<void> {
  await press(session, '.rail button[aria-label="Keep here"]');
  await session.waitFor(`.tmc[role=group][aria-label^="Clip ${clip}, added"]`, 30_000);
}

describe.skipIf(suite.why !== null)('recording from the status menu and the global shortcuts', () => {
  it('starts, pauses and stops takes without the page and lands each on disk', { timeout: 300_000 }, async () => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session, env, testWindow } = app;
    await testWindow.command('animate 15');
    await signIn(session);
    await createArtwork(session, 'Harbour lights');

    // Record › the artwork, with no window remembered for it, asks for one; the picker remembers it.
    await clickTray(env, 'Harbour lights');
    await session.click(await session.waitFor('dialog[aria-label="Choose a window"] .wopt[aria-label$=", Canvas"]', 30_000));
    const start = await session.waitForText('dialog[aria-label="Choose a window"] button.rec', 'Start recording', 30_000);
    await poll('"Start recording" to be enabled', 30_000, async () => ((await session.enabled(start)) ? true : undefined));
    await session.click(start);
    await recording(session);
    expect(await trayShows(env, 'Stop')).toContain('Recording · Harbour lights');
    await wait(2_000);
    await clickTray(env, 'Stop');
    await keepStoppedClip(session, 1);

    // Ctrl+Alt+R records the newest take's artwork in its remembered window, at once; Ctrl+Alt+P
    // pauses and resumes; Ctrl+Alt+R stops.
    await trayShows(env, 'Resume Harbour lights');
    await shortcut(env, 'ctrl+alt+r');
    await recording(session);
    expect(await session.findAll('dialog[aria-label="Choose a window"]')).toEqual([]);
    await wait(2_000);
    await shortcut(env, 'ctrl+alt+p');
    await session.waitForText('.rail button.rb', 'Resume', 30_000);
    expect(await trayShows(env, 'Resume')).toContain('Paused · Harbour lights');
    await shortcut(env, 'ctrl+alt+p');
    await recording(session);
    await trayShows(env, 'Pause');
    await wait(1_000);
    await shortcut(env, 'ctrl+alt+r');
    await keepStoppedClip(session, 2);

    // Record › the artwork now starts in the remembered window without asking; the shortcut stops.
    await clickTray(env, 'Harbour lights');
    await recording(session);
    expect(await session.findAll('dialog[aria-label="Choose a window"]')).toEqual([]);
    await wait(2_000);
    await shortcut(env, 'ctrl+alt+r');
    await keepStoppedClip(session, 3);

    const takes = await listTakes(session);
    expect(takes).toHaveLength(3);
    for (const take of takes) {
      expect(take).toMatchObject({ sealed: true, integrity: 'ok' });
      expect(existsSync(take.path)).toBe(true);
      expect(take.path.startsWith(`${app.recordings}/`)).toBe(true);
      const probe = await probeTake(take.path);
      expect(takeFaults(probe)).toEqual([]);
    }
  });
});
