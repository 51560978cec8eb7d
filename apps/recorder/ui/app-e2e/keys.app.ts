// Keys held and keys after a click in the real application, with real X input (XTEST, through
// xdotool):
// - Enter held on Pause or Resume, the X server repeating it, is one press: the take changes once,
//   and a reader is told of the focus on the toggle in its new name once;
// - a control that a key focuses by script shows the keyboard's focus even when a click put the
//   focus where it was (WebKitGTK shows such a focus only if the one it leaves was shown): the
//   toggle after a click and Enter, and the item a menu opens on.

import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { appSuite } from './app';
import { Desktop, desktopUnavailable, type Told } from './desktop';
import { createArtwork, recordWindow, signIn, USER } from './flows';
import { poll, type Session } from './webdriver';

const run = promisify(execFile);
const why = desktopUnavailable();
if (why) console.warn(`app-e2e: keys skipped: ${why}`);
const suite = appSuite();

/** The X server repeats a key held: after 300 ms, 30 times a second. */
async function autoRepeat(env: NodeJS.ProcessEnv): Promise<void> {
  await run('xset', ['r', 'on'], { env, timeout: 10_000 });
  await run('xset', ['r', 'rate', '300', '30'], { env, timeout: 10_000 });
  const { stdout } = await run('xset', ['q'], { env, timeout: 10_000 });
  expect(stdout).toMatch(/auto repeat:\s+on/);
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 700));

const toggleFocused = (e: Told) =>
  e.type === 'object:state-changed:focused' && e.detail1 === 1 && (e.name === 'Pause' || e.name === 'Resume');

describe.skipIf(why !== null)('a key held in the application', () => {
  it('pauses and resumes once for Enter held 2 s on the toggle, the X server repeating it', { timeout: 6 * 60_000 }, async () => {
    const desk = await Desktop.start({ windowTitle: 'Canvas' });
    try {
      await autoRepeat(desk.stage.env);
      await desk.stage.testWindow.command('animate 15');
      await desk.signIn(USER);
      await desk.createArtwork('Held');
      const ears = await desk.listen();
      await desk.step('recording the drawing window and showing the panel again', async () => {
        await desk.click('push button', 'Record');
        await desk.click('toggle button', /, Canvas$/);
        await desk.click('push button', 'Start recording');
        await desk.until('the panel to step aside', 30_000, async () => ((await desk.panelShown()) ? undefined : true));
        await desk.launchAgain();
        // The toggle takes the keyboard by a click (which pauses), and the take goes on by keys.
        await desk.click('push button', 'Pause');
        await desk.waitFor('push button', 'Resume');
        await desk.idle(700);
      });
      for (const [held, after] of [
        ['Resume', 'Pause'],
        ['Pause', 'Resume'],
      ] as const) {
        await desk.step(`holding Enter 2 s on ${held}`, async () => {
          const focused = (await desk.elements()).find((e) => e.focused && e.role === 'push button');
          expect(focused?.name).toBe(held);
          const from = ears.told.length;
          await desk.keyDown('Return');
          await desk.idle(2_000);
          await desk.keyUp('Return');
          await desk.idle(1_500);
          await desk.waitFor('push button', after);
          expect(await desk.find('push button', held)).toBeUndefined();
          expect(ears.since(from).filter(toggleFocused).map((e) => e.name)).toEqual([after]);
        });
      }
    } finally {
      await desk.close();
    }
  });
});

/** Sends `keys` to the panel's window with the keyboard's focus on it. */
async function keyToPanel(env: NodeJS.ProcessEnv, keys: string): Promise<void> {
  await run('xdotool', ['search', '--onlyvisible', '--name', '^Tavrin$', 'windowfocus', '--sync'], { env, timeout: 10_000 });
  await run('xdotool', ['key', '--clearmodifiers', keys], { env, timeout: 10_000 });
}

/** The focused element's own text, once it is `text` and shown as the keyboard's focus (or after 5 s). */
async function keyboardFocusOn(session: Session, text: string): Promise<{ text: string; visible: boolean }> {
  const read = () =>
    session.execute<{ text: string; visible: boolean }>(
      `const active = document.activeElement;
       return { text: active?.textContent?.trim() ?? '', visible: !!active && active.matches(':focus-visible') };`,
    );
  try {
    return await poll(`the keyboard's focus on "${text}"`, 5_000, async () => {
      const now = await read();
      return now.text === text && now.visible ? now : undefined;
    });
  } catch {
    return read();
  }
}

describe.skipIf(suite.why !== null)('the keyboard focus after a click', () => {
  async function start(): Promise<{ session: Session; env: NodeJS.ProcessEnv }> {
    const app = await suite.start({ windowTitle: 'Canvas' });
    await app.testWindow.command('animate 15');
    await signIn(app.session);
    await createArtwork(app.session, 'Rings');
    return app;
  }

  it.each([
    ['Quality', '.rail-pop > .rb', 'Normal1.1 GB/hr'],
    ['More', 'button[aria-label="More"]', 'Open on the web'],
  ])('shows on the item the %s menu opens on', { timeout: 5 * 60_000 }, async (_menu, opener, first) => {
    const { session, env } = await start();
    // The button, clicked open and shut, keeps the focus; Enter opens its menu on its first item.
    const button = await session.waitFor(opener);
    await session.click(button);
    await session.waitFor('[role=menu]');
    // Past the while in which a menu just opened takes no press.
    await settle();
    await session.click(button);
    await session.waitGone('[role=menu]');
    await keyToPanel(env, 'Return');
    await session.waitFor('[role=menu]');
    expect(await keyboardFocusOn(session, first)).toEqual({ text: first, visible: true });
  });

  it('shows on the toggle in its new name', { timeout: 5 * 60_000 }, async () => {
    const { session, env } = await start();
    await recordWindow(session, 'Canvas');
    await session.execute(`await window.__TAVRIN__.invoke('open_window')`);
    await session.click(await session.waitForText('.rail button.rb', 'Pause'));
    await session.waitForText('.rail button.rb', 'Resume');
    await settle();
    await keyToPanel(env, 'Return');
    await session.waitForText('.rail button.rb', 'Pause');
    expect(await keyboardFocusOn(session, 'Pause')).toEqual({ text: 'Pause', visible: true });
  });
});
