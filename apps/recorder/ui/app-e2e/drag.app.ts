// The windows' drag areas in the real application, with real X input (xdotool, XTEST): a quick
// click on the sidebar's head, the artwork page's head or the chooser's top leaves its window where
// it is however the pointer moves afterwards, and a press held there and dragged moves the window
// with the pointer; on the bare display, and under a window manager, which moves windows itself.

import { execFile, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { appSuite, type TavrinApp } from './app';
import { createArtwork, openChooser, signIn } from './flows';
import { poll } from './webdriver';

const run = promisify(execFile);
const suite = appSuite();
const OPENBOX = '/usr/bin/openbox';

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

interface Point {
  x: number;
  y: number;
}

async function xdotool(env: NodeJS.ProcessEnv, args: (string | number)[]): Promise<string> {
  return (await run('xdotool', args.map(String), { env, timeout: 15_000 })).stdout;
}

/** The application's shown X window titled `title`. */
async function windowId(env: NodeJS.ProcessEnv, title: string): Promise<string> {
  const found = await xdotool(env, ['search', '--onlyvisible', '--class', '^Art\\.tavrin\\.recorder$']);
  let id: string | undefined;
  for (const candidate of found.split('\n').filter((line) => line !== '')) {
    if ((await xdotool(env, ['getwindowname', candidate])).trim() === title) id = candidate;
  }
  if (!id) throw new Error(`no window "${title}" is shown`);
  return id;
}

/** Where the application's X window titled `title` has its view on the screen. */
async function windowAt(env: NodeJS.ProcessEnv, title: string): Promise<Point> {
  const id = await windowId(env, title);
  const { stdout } = await run('xwininfo', ['-id', id], { env, timeout: 15_000 });
  const x = /Absolute upper-left X:\s+(-?\d+)/.exec(stdout);
  const y = /Absolute upper-left Y:\s+(-?\d+)/.exec(stdout);
  if (!x || !y) throw new Error(`no position for the window "${title}" in:\n${stdout}`);
  return { x: Number(x[1]), y: Number(y[1]) };
}

/** A point of the view where the element `css` itself takes the press, not text or a control in it. */
async function spotOn(app: TavrinApp, css: string): Promise<Point> {
  const spot = await app.session.execute<Point | null>(`
    const area = document.querySelector(${JSON.stringify(css)});
    const r = area.getBoundingClientRect();
    const y = Math.round(r.top + r.height / 2);
    for (let x = Math.round(r.right) - 6; x > r.left; x -= 4) {
      if (document.elementFromPoint(x, y) === area) return { x, y };
    }
    return null;`);
  if (!spot) throw new Error(`"${css}" has no spot of its own to press`);
  return spot;
}

/**
 * On the drag area `css` of the window titled `title` (the session's current window): a click,
 * then the pointer far away, leaves the window in place; a press, a drag and a release move it.
 */
async function checkDragArea(app: TavrinApp, title: string, css: string): Promise<void> {
  const { env } = app;
  const home = await windowAt(env, title);
  const spot = await spotOn(app, css);
  const at = { x: home.x + spot.x, y: home.y + spot.y };

  await xdotool(env, ['mousemove', '--sync', at.x, at.y, 'click', 1]);
  // The page's request takes a round trip; the pointer moves on only once it has surely arrived.
  await wait(1_000);
  await xdotool(env, ['mousemove', '--sync', 1800, 1000]);
  await wait(1_000);
  expect(await windowAt(env, title), `${css}: a click moved the window`).toEqual(home);

  await xdotool(env, ['mousemove', '--sync', at.x, at.y, 'mousedown', 1]);
  await wait(500);
  for (let step = 1; step <= 5; step++) {
    await xdotool(env, ['mousemove', '--sync', at.x + 30 * step, at.y + 16 * step]);
    await wait(50);
  }
  await xdotool(env, ['mouseup', 1]);
  const moved = { x: home.x + 150, y: home.y + 80 };
  await poll(`${css}: the window to follow the drag to ${moved.x},${moved.y}`, 10_000, async () => {
    const now = await windowAt(env, title);
    return now.x === moved.x && now.y === moved.y ? true : undefined;
  });
}

/** The panel's drag areas (the sidebar's head, the artwork page's head) and the chooser's top. */
async function checkEveryDragArea(app: TavrinApp): Promise<void> {
  const { session } = app;
  await signIn(session);
  await checkDragArea(app, 'Tavrin', '.lib .brand');
  await createArtwork(session, 'Harbor study');
  await checkDragArea(app, 'Tavrin', '.tkhead');
  await session.switchToWindow((await openChooser(session, 'Harbor study')).chooser);
  await session.waitFor('.top', 30_000);
  await checkDragArea(app, 'Choose a window', '.top');
}

describe.skipIf(suite.why !== null)('the drag areas in the application', () => {
  it('move a window only while the button that pressed them is down', { timeout: 240_000 }, async () => {
    await checkEveryDragArea(await suite.start());
  });

  it.skipIf(!existsSync(OPENBOX))('do the same under a window manager', { timeout: 240_000 }, async () => {
    const app = await suite.start();
    const wm = spawn(OPENBOX, [], { env: app.env, stdio: 'ignore' });
    app.defer(() => {
      wm.kill('SIGTERM');
    });
    // It frames the panel, which was shown before it started.
    await poll('the window manager to frame the panel', 15_000, async () => {
      const panel = await windowId(app.env, 'Tavrin');
      const { stdout } = await run('xprop', ['-id', panel, '_NET_FRAME_EXTENTS'], { env: app.env, timeout: 5_000 });
      return stdout.includes('=') ? true : undefined;
    });
    await checkEveryDragArea(app);
  });
});
