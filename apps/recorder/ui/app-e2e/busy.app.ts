// A double click on Stop in the real application while its page is busy, with real X input
// (xdotool, XTEST) on the WebKitGTK view: the page handles the second press long after it was made,
// by which time the stopped clip's decision (its big Sync in Stop's place) has shown. The press is
// timed against the first one on the events' own clock, so it is not taken: nothing is sent, the
// decision waits, and a press on it made on purpose later is taken.

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { appSuite, type TavrinApp } from './app';
import { createArtwork, press, recordWindow, signIn } from './flows';

const run = promisify(execFile);
const suite = appSuite();
const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** How long the page stays busy once the decision shows: well past the settle time. */
const BUSY_MS = 1_500;

async function xdotool(env: NodeJS.ProcessEnv, args: (string | number)[]): Promise<void> {
  await run('xdotool', args.map(String), { env, timeout: 15_000 });
}

/** Where the panel's view is on the screen. */
async function panelAt(env: NodeJS.ProcessEnv): Promise<{ x: number; y: number }> {
  const { stdout: found } = await run('xdotool', ['search', '--onlyvisible', '--class', '^Art\\.tavrin\\.recorder$'], { env, timeout: 15_000 });
  let id: string | undefined;
  for (const candidate of found.split('\n').filter((line) => line !== '')) {
    const { stdout: name } = await run('xdotool', ['getwindowname', candidate], { env, timeout: 15_000 });
    if (name.trim() === 'Tavrin') id = candidate;
  }
  if (!id) throw new Error('the panel is not shown');
  const { stdout } = await run('xwininfo', ['-id', id], { env, timeout: 15_000 });
  const x = /Absolute upper-left X:\s+(-?\d+)/.exec(stdout);
  const y = /Absolute upper-left Y:\s+(-?\d+)/.exec(stdout);
  if (!x || !y) throw new Error(`no position for the panel in:\n${stdout}`);
  return { x: Number(x[1]), y: Number(y[1]) };
}

/** What the stand-in web service has of the recorder's syncs. */
async function sent(app: TavrinApp): Promise<{ segments: number; uploads: number }> {
  const site = app.standin.siteUrl;
  const state = (await (await fetch(`${site}/__standin/state`)).json()) as { segments?: unknown[] };
  const uploads = (await (await fetch(`${site}/__standin/uploads`)).json()) as unknown[];
  return { segments: state.segments?.length ?? 0, uploads: uploads.length };
}

describe.skipIf(suite.why !== null)('a double click on Stop while the page is busy', () => {
  it('120 ms apart: the decision is not taken and nothing is sent', { timeout: 240_000 }, async () => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session, env } = app;
    await app.testWindow.command('animate 15');
    await signIn(session);
    await createArtwork(session, 'Tide pools');
    // The panel stays shown while it records, for the pointer to reach Stop.
    await session.execute(`localStorage.setItem('tavrin-recorder-minimize-on-record', 'off')`);
    await recordWindow(session, 'Canvas');
    await wait(2_000);

    const stop = await session.execute<{ x: number; y: number }>(`
      const r = [...document.querySelectorAll('.rail button.rb.big')].find((b) => b.textContent.includes('Stop')).getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
    // Busy drawing the decision: the page runs nothing else for a while once it shows.
    await session.execute(`
      new MutationObserver((_, observer) => {
        if (document.querySelector('main')?.dataset.mode !== 'stopped') return;
        observer.disconnect();
        const end = performance.now() + ${BUSY_MS};
        while (performance.now() < end);
      }).observe(document.documentElement, { subtree: true, attributes: true, attributeFilter: ['data-mode'] });`);
    const view = await panelAt(env);
    const at = { x: view.x + stop.x, y: view.y + stop.y };
    await xdotool(env, ['mousemove', '--sync', at.x, at.y]);
    await xdotool(env, ['click', '--repeat', 2, '--delay', 120, 1]);

    await session.waitFor('.rail button[aria-label="Keep here"]', 30_000);
    // Long enough for a sync to open its segment and send the file.
    await wait(4_000);
    expect(await session.execute<string>(`return document.querySelector('main').dataset.mode`)).toBe('stopped');
    expect(await sent(app)).toEqual({ segments: 0, uploads: 0 });

    await press(session, '.rail button[aria-label="Keep here"]');
    await session.waitFor('.tmc[role=group][aria-label^="Clip 1, added"]', 30_000);
    expect(await sent(app)).toEqual({ segments: 0, uploads: 0 });
  });
});
