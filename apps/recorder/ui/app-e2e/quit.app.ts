// Ending Tavrin during a take: "Quit Tavrin" in the status menu, and INT (Ctrl+C), TERM and HUP
// (the terminal closed) as a terminal or a service manager sends them. Each takes the one quit
// path: the take keeps what a Stop keeps (a playable file, its facts with the time it recorded,
// pauses left out, and the input watch's verdict, and its seal), and the next start lists it with
// that length.

import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { appSuite, executable, startDisplay, startSessionBus } from './app';
import { createArtwork, press, recordWindow, signIn } from './flows';
import { devicePublicKey, listTakes, probeTake, sealFaults, sealPathFor, takeFaults } from './takes';
import { clickTray } from './tray';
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

/**
 * The most seconds a take can have recorded by `ended` (ms since the epoch, once Tavrin was seen
 * gone), less `paused` (ms): its file is named after the moment it began. A loaded machine
 * stretches a test's steps, so the bound counts the time that really passed, not their waits.
 */
function recordedAtMost(path: string, ended: number, paused = 0): number {
  const began = Number(/(\d+)\.mp4$/.exec(path)![1]);
  return Math.ceil((ended - began - paused) / 1000);
}

/** A take's facts as the executable writes them beside it. */
interface Facts {
  seconds: number;
  aiUse?: string;
  timelapse: boolean;
}

describe.skipIf(suite.why !== null)('ending Tavrin during a take', () => {
  // HUP comes after a pause: 6 s recorded over 9 s.
  it.each(['Quit Tavrin', 'SIGINT', 'SIGTERM', 'SIGHUP'] as const)('%s ends Tavrin in order, keeping the take as a Stop does', { timeout: 300_000 }, async (signal) => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session, testWindow, env } = app;
    await testWindow.command('animate 15');
    await signIn(session);
    await createArtwork(session, 'Harbour lights');
    await recordWindow(session, 'Canvas');
    let paused = 0;  // at least, in ms
    if (signal === 'SIGHUP') {
      await wait(3_000);
      await press(session, '.rail button.rb', 'Pause');
      await session.waitForText('.rail button.rb', 'Resume', 30_000);
      const pausedFrom = Date.now();
      await wait(3_000);
      paused = Date.now() - pausedFrom;
      await press(session, '.rail button.rb', 'Resume');
      await session.waitForText('.rail button.rb', 'Pause', 30_000);
      await wait(3_000);
    } else {
      await wait(6_000);
    }

    const pid = processIn(app.home);
    expect(pid).toBeDefined();
    if (signal === 'Quit Tavrin') await clickTray(env, signal);
    else process.kill(pid!, signal);
    await poll('Tavrin to end', 60_000, async () => (alive(pid!) ? undefined : true));
    const ended = Date.now();
    await session.delete().catch(() => {});

    // The take is a whole file: every frame it holds decodes, from the first.
    const folders = readdirSync(app.recordings);
    expect(folders).toHaveLength(1);
    const folder = `${app.recordings}/${folders[0]}`;
    const files = readdirSync(folder).filter((name) => name.endsWith('.mp4'));
    expect(files).toHaveLength(1);
    const path = `${folder}/${files[0]}`;
    const probe = await probeTake(path);
    expect(probe.frameTimes.length).toBeGreaterThan(0);
    expect(takeFaults(probe)).toEqual([]);

    // Its facts hold the time it recorded, counted by the executable (the pause left out), and the
    // input watch's verdict.
    const facts = JSON.parse(readFileSync(path.replace(/\.mp4$/, '.json'), 'utf8')) as Facts;
    expect(facts.seconds).toBeGreaterThanOrEqual(5);
    expect(facts.seconds).toBeLessThanOrEqual(recordedAtMost(path, ended, paused));
    expect(facts.aiUse).toMatch(/^[a-z0-9,:_-]+$/);

    // The next start lists it with that length and verdict, sealed by this device.
    const next = await Session.create(app.driverUrl, { 'webkitgtk:browserOptions': { binary: executable(), args: ['--automation'] } });
    app.defer(() => next.delete());
    const takes = await poll('the take listed', 60_000, async () => {
      const listed = await listTakes(next).catch(() => []);
      return listed.length > 0 ? listed : undefined;
    });
    expect(takes).toHaveLength(1);
    expect(takes[0]).toMatchObject({ path, seconds: facts.seconds, aiUse: facts.aiUse, sealed: true, integrity: 'ok' });
    expect(await sealFaults(sealPathFor(app.appData, path), path, await devicePublicKey(next))).toEqual([]);
  });
});

/** The one take being recorded under `recordings`, once its file exists. */
async function takeBeingRecorded(recordings: string): Promise<string> {
  return poll('the take file', 30_000, async () => {
    for (const folder of existsSync(recordings) ? readdirSync(recordings) : []) {
      const take = readdirSync(`${recordings}/${folder}`).find((name) => /^\d+\.mp4$/.test(name));
      if (take) return `${recordings}/${folder}/${take}`;
    }
    return undefined;
  });
}

/** Signs in, makes an artwork and records the changing test window; answers the take's path. */
async function recordingATake(app: Awaited<ReturnType<typeof suite.start>>): Promise<string> {
  await app.testWindow.command('animate 15');
  await signIn(app.session);
  await createArtwork(app.session, 'Harbour lights');
  await recordWindow(app.session, 'Canvas');
  return takeBeingRecorded(app.recordings);
}

describe.skipIf(suite.why !== null)('ending Tavrin while a take cannot be kept whole', () => {
  it('a take whose facts cannot be written: standard error names it and what it lost, the next start lists its length', { timeout: 300_000 }, async () => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session } = app;
    const path = await recordingATake(app);
    // A folder where the take's facts go: they cannot be written.
    mkdirSync(path.replace(/\.mp4$/, '.json'));
    await wait(6_000);

    const pid = processIn(app.home);
    expect(pid).toBeDefined();
    process.kill(pid!, 'SIGTERM');
    await poll('Tavrin to end', 60_000, async () => (alive(pid!) ? undefined : true));
    const ended = Date.now();
    await session.delete().catch(() => {});
    const line = app.errors().split('\n').find((l) => l.startsWith(`tavrin-recorder: the take ${path} lost its facts`));
    expect(line).toMatch(/ lost its facts \((\d+) s recorded, AI check "[a-z0-9,:_-]+"\): they could not be written beside it; its seal keeps its length\.$/);
    const seconds = Number(/\((\d+) s recorded/.exec(line!)![1]);
    expect(seconds).toBeGreaterThanOrEqual(5);
    expect(seconds).toBeLessThanOrEqual(recordedAtMost(path, ended));

    // The next start lists the take sealed, with the length its seal keeps; its verdict is lost.
    const next = await Session.create(app.driverUrl, { 'webkitgtk:browserOptions': { binary: executable(), args: ['--automation'] } });
    app.defer(() => next.delete());
    const takes = await poll('the take listed', 60_000, async () => {
      const listed = await listTakes(next).catch(() => []);
      return listed.length > 0 ? listed : undefined;
    });
    expect(takes).toHaveLength(1);
    expect(takes[0]).toMatchObject({ path, seconds, aiUse: null, sealed: true, integrity: 'ok' });
  });

  it("a quit during a page's Stop that seals for long ends within the quit's bound", { timeout: 300_000 }, async () => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session } = app;
    const path = await recordingATake(app);
    // The take grows to 40 GiB of unwritten space (the recorder writes on where it was): its
    // digest reads it all, far longer than the quit's bound of 10 s.
    truncateSync(path, 40 * 2 ** 30);
    await wait(3_000);
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    // The facts are written first, then the seal's digest begins.
    await poll('the take facts', 60_000, async () => (existsSync(path.replace(/\.mp4$/, '.json')) ? true : undefined));

    const pid = processIn(app.home);
    expect(pid).toBeDefined();
    const asked = Date.now();
    process.kill(pid!, 'SIGTERM');
    await poll('Tavrin to end', 120_000, async () => (alive(pid!) ? undefined : true));
    const took = (Date.now() - asked) / 1000;
    await session.delete().catch(() => {});
    expect(took).toBeLessThan(30);
    expect(app.errors()).toContain(
      `tavrin-recorder: the take ${path} was still being sealed by its Stop after 10 s; Tavrin ends without waiting longer, and the take stays as it is (perhaps unsealed).`,
    );
    expect(existsSync(sealPathFor(app.appData, path))).toBe(false);
    truncateSync(path, 0);
  });
});

/**
 * A library to preload into Tavrin whose tavrin_capture_stop never returns once the file that
 * TAVRIN_TEST_HOLD_STOP names exists, and otherwise is the capture library's own; built in `work`.
 */
function heldCaptureStop(work: string): string {
  const source = join(work, 'held_stop.c');
  const library = join(work, 'held_stop.so');
  writeFileSync(
    source,
    `#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>
int32_t tavrin_capture_stop(void) {
  const char* hold = getenv("TAVRIN_TEST_HOLD_STOP");
  if (hold && access(hold, F_OK) == 0) for (;;) pause();
  int32_t (*stop)(void) = (int32_t (*)(void))dlsym(RTLD_NEXT, "tavrin_capture_stop");
  return stop ? stop() : 0;
}
`,
  );
  const built = spawnSync('cc', ['-shared', '-fPIC', '-o', library, source, '-ldl'], { encoding: 'utf8' });
  if (built.status !== 0) throw new Error(`the held stop could not be built: ${built.stderr}`);
  return library;
}

/** Waits until the executable says that a Stop holds the take. */
async function stopUnderWay(session: Session): Promise<void> {
  await poll('the Stop under way', 30_000, async () => {
    const now = await session.execute<{ stopping?: boolean } | null>("return await window.__TAVRIN__.invoke('current_recording', {})");
    return now?.stopping === true ? true : undefined;
  });
}

/**
 * Tavrin with the held capture stop, recording a take for a few seconds and then pressed Stop in
 * the page, whose capture stop now never returns until `hold` is removed.
 */
async function stopHeldInTheCapture() {
  const work = mkdtempSync(join(tmpdir(), 'tavrin-hold-'));
  const hold = join(work, 'hold');
  const shim = heldCaptureStop(work);
  const app = await suite.start({ windowTitle: 'Canvas', env: { LD_PRELOAD: shim, TAVRIN_TEST_HOLD_STOP: hold } });
  app.defer(() => rmSync(work, { recursive: true, force: true }));
  const path = await recordingATake(app);
  await wait(3_000);
  const pid = processIn(app.home);
  expect(pid).toBeDefined();
  writeFileSync(hold, '');
  await app.session.click(await app.session.waitForText('.rail button.rb.big', 'Stop', 30_000));
  await stopUnderWay(app.session);
  return { app, path, pid: pid!, hold };
}

describe.skipIf(suite.why !== null)("a quit during the page's Stop", () => {
  // The page's window goes as the quit begins, and the page's warning with it: the quit says what
  // the page's Stop lost, as it says what its own stop loses.
  // A TERM while the Stop seals a take grown by 8 GiB of unwritten space (its digest takes a few
  // seconds), and an INT at once, as Ctrl+C right after Stop (the Stop may have ended by then).
  it.each([
    ['a TERM while it seals the take', 'SIGTERM', true],
    ['an INT at once', 'SIGINT', false],
  ] as const)("names the facts the page's Stop could not write: %s", { timeout: 300_000 }, async (_name, signal, sealing) => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session } = app;
    const path = await recordingATake(app);
    mkdirSync(path.replace(/\.mp4$/, '.json'));
    await wait(6_000);
    if (sealing) truncateSync(path, 8 * 2 ** 30);

    const pid = processIn(app.home);
    expect(pid).toBeDefined();
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    if (sealing) await stopUnderWay(session);
    process.kill(pid!, signal);
    await poll('Tavrin to end', 60_000, async () => (alive(pid!) ? undefined : true));
    const ended = Date.now();
    await session.delete().catch(() => {});
    const line = app.errors().split('\n').find((l) => l.startsWith(`tavrin-recorder: the take ${path} lost its facts`));
    // Sealed by its Stop, or still being sealed when the quit's bound passed.
    expect(line).toMatch(/ lost its facts \((\d+) s recorded, AI check "[a-z0-9,:_-]+"\): they could not be written beside it(; its seal keeps its length)?\.$/);
    const seconds = Number(/\((\d+) s recorded/.exec(line!)![1]);
    expect(seconds).toBeGreaterThanOrEqual(5);
    expect(seconds).toBeLessThanOrEqual(recordedAtMost(path, ended));
    truncateSync(path, 0);
  });

  // A capture library whose stop never returns (as when the display stops answering it): the quit
  // ends within its bound all the same and says what became of the take.
  it('ends within its bound when the capture never ends', { timeout: 300_000 }, async () => {
    const { app, path, pid } = await stopHeldInTheCapture();
    const { session } = app;
    await wait(1_000);
    const asked = Date.now();
    process.kill(pid, 'SIGTERM');
    await poll('Tavrin to end', 120_000, async () => (alive(pid) ? undefined : true));
    expect((Date.now() - asked) / 1000).toBeLessThan(30);
    await session.delete().catch(() => {});
    expect(app.errors()).toContain(
      `tavrin-recorder: the take ${path} was still being finished by the recorder after 10 s; Tavrin ends without waiting longer, and the take stays as it is, without its facts and seal (it may not play).`,
    );
  });

  // A launch while Tavrin ends shows nothing of the copy that ends: it waits for it, then starts
  // afresh, so a Tavrin runs once the launch is done.
  it('a launch meanwhile waits for it to end and starts afresh', { timeout: 300_000 }, async () => {
    const { app, pid, hold } = await stopHeldInTheCapture();
    const { session } = app;
    rmSync(hold);
    process.kill(pid, 'SIGTERM');
    await wait(1_000);
    const launch = spawn(executable(), [], { env: app.env, stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    launch.stderr!.on('data', (data: Buffer) => {
      said += data.toString();
    });
    app.defer(() => {
      launch.kill('SIGKILL');
    });
    await poll('Tavrin to end', 60_000, async () => (alive(pid) ? undefined : true));
    await session.delete().catch(() => {});
    const next = await poll('a Tavrin started afresh', 60_000, async () => {
      const now = processIn(app.home);
      return now !== undefined && now !== pid ? now : undefined;
    });
    expect(said).toContain('tavrin-recorder: waiting for the Tavrin that is ending to end');
    await wait(3_000);
    expect(alive(next)).toBe(true);
    process.kill(next, 'SIGTERM');
    await poll('the new Tavrin to end', 60_000, async () => (alive(next) ? undefined : true));
  });

  // What ran Tavrin may take the launch's session away once Tavrin has ended (tools/run stops its
  // bus and display): the launch then does not start where nothing shows it or can end it, but
  // says why and ends. Its own bus, and with the display row its own display, end while it waits.
  it.each([
    ['session bus', false, 'the session bus'],
    ['display and session bus', true, 'the display'],
  ] as const)('a launch meanwhile whose %s end while it waits says why and ends', { timeout: 300_000 }, async (_what, ownDisplay, named) => {
    const { app, pid, hold } = await stopHeldInTheCapture();
    const { session } = app;
    const runtime = mkdtempSync(join(app.home, 'launch-'));
    app.defer(() => rmSync(runtime, { recursive: true, force: true }));
    const bus = await startSessionBus(runtime, runtime);
    app.defer(() => bus.stop());
    const x = ownDisplay ? await startDisplay() : undefined;
    if (x) app.defer(() => x.stop());
    const env = { ...app.env, DBUS_SESSION_BUS_ADDRESS: bus.address, ...(x ? { DISPLAY: x.display } : {}) };

    rmSync(hold);
    process.kill(pid, 'SIGTERM');
    await wait(1_000);
    const launch = spawn(executable(), [], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    launch.stderr!.on('data', (data: Buffer) => {
      said += data.toString();
    });
    let status: number | null | undefined;
    launch.once('exit', (code, signal) => {
      status = signal ? 128 : code;
    });
    app.defer(() => {
      launch.kill('SIGKILL');
    });
    await poll('the launch to wait', 30_000, async () => (said.includes('tavrin-recorder: waiting for the Tavrin that is ending to end') ? true : undefined));
    expect(alive(pid)).toBe(true);
    await x?.stop();
    await bus.stop();

    await poll('Tavrin to end', 60_000, async () => (alive(pid) ? undefined : true));
    await session.delete().catch(() => {});
    await poll('the launch to end', 60_000, async () => (status !== undefined ? true : undefined)).catch(() => {});
    const where = named === 'the display' ? x!.display : bus.address;
    expect(said).toContain(
      `Tavrin did not start: ${named} it was launched on (${where}) ended with the Tavrin that was ending. Launch it again from a running session.`,
    );
    expect(status).toBe(1);
    expect(processIn(app.home)).toBeUndefined();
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
