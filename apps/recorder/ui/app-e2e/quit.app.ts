// Ending Tavrin during a take as a terminal or a service manager does: INT (Ctrl+C), TERM and HUP
// (the terminal closed) reach the running executable while it records. Each ends it as "Quit
// Tavrin" does: the capture is stopped first, so the take is a playable file, and the next start
// lists it with its length.

import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { appSuite, executable } from './app';
import { createArtwork, recordWindow, signIn } from './flows';
import { listTakes, probeTake, takeFaults } from './takes';
import { poll, Session } from './webdriver';

const suite = appSuite();

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The executable's process that runs with `home` as its HOME. */
function processIn(home: string): number | undefined {
  const program = executable();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) !== program) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // not ours, or gone
    }
  }
  return undefined;
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

describe.skipIf(suite.why !== null)('a signal during a take', () => {
  it.each(['SIGINT', 'SIGTERM', 'SIGHUP'] as const)('%s ends Tavrin in order, leaving a playable take listed with its length', { timeout: 300_000 }, async (signal) => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session, testWindow } = app;
    await testWindow.command('animate 15');
    await signIn(session);
    await createArtwork(session, 'Harbour lights');
    await recordWindow(session, 'Canvas');
    await wait(4_000);

    const pid = processIn(app.home);
    expect(pid).toBeDefined();
    process.kill(pid!, signal);
    await poll('Tavrin to end', 60_000, async () => (alive(pid!) ? undefined : true));
    await session.delete().catch(() => {});

    // The take is a whole file: every frame it holds decodes, from the first.
    const folders = readdirSync(app.recordings);
    expect(folders).toHaveLength(1);
    const files = readdirSync(`${app.recordings}/${folders[0]}`).filter((name) => name.endsWith('.mp4'));
    expect(files).toHaveLength(1);
    const path = `${app.recordings}/${folders[0]}/${files[0]}`;
    const probe = await probeTake(path);
    expect(probe.frameTimes.length).toBeGreaterThan(0);
    expect(takeFaults(probe)).toEqual([]);

    // The next start lists it with the length its frames give (no facts were written: the take did
    // not end through Stop).
    const next = await Session.create(app.driverUrl, { 'webkitgtk:browserOptions': { binary: executable(), args: ['--automation'] } });
    app.defer(() => next.delete());
    const takes = await poll('the take listed', 60_000, async () => {
      const listed = await listTakes(next).catch(() => []);
      return listed.length > 0 ? listed : undefined;
    });
    expect(takes).toHaveLength(1);
    expect(takes[0]).toMatchObject({ path });
    expect(takes[0]!.seconds).toBeGreaterThan(0);
  });
});

describe.skipIf(suite.why !== null)('USR1 during a take', () => {
  // The web engine's threads in Tavrin's process use another signal than USR1: a USR1 sent to
  // Tavrin does nothing, and the take records on until its Stop.
  it('does nothing: the take records on and its Stop keeps it', { timeout: 300_000 }, async () => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session, testWindow } = app;
    await testWindow.command('animate 15');
    await signIn(session);
    await createArtwork(session, 'Harbour lights');
    const started = await recordWindow(session, 'Canvas');
    await wait(2_000);

    const pid = processIn(app.home);
    expect(pid).toBeDefined();
    process.kill(pid!, 'SIGUSR1');
    await wait(3_000);
    expect(alive(pid!)).toBe(true);
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    const stopped = Date.now();
    const takes = await poll('the take listed', 60_000, async () => {
      const listed = await listTakes(session).catch(() => []);
      return listed.length > 0 ? listed : undefined;
    });
    expect(takes).toHaveLength(1);
    // Recorded through the signal: about 5 s of the time between Start recording and Stop.
    expect(takes[0]).toMatchObject({ sealed: true });
    expect(takes[0]!.seconds).toBeGreaterThan(4);
    expect(takes[0]!.seconds).toBeLessThan((stopped - started) / 1000 + 0.5);
    expect(alive(pid!)).toBe(true);
  });
});
