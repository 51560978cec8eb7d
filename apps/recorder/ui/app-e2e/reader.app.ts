// What a screen reader hears of the application, told over AT-SPI by the real web view: a person
// signs in and records the drawing window, with a listener on the accessibility bus. The panel
// shown again by a second launch must put the focus, as told, on a named control (not only on the
// unnamed web view); Pause, Stop and Keep here must each be told as a node added inside a live
// region (the form of a change the web view reports).

import { describe, expect, it } from 'vitest';
import { Desktop, desktopUnavailable, type Listener, type Told } from './desktop';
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

describe.skipIf(why !== null)('what a screen reader hears in the application', () => {
  it('hears the panel shown again on a named control, and Pause, Stop and Keep here in live regions', { timeout: 10 * 60_000 }, async () => {
    const desk = await Desktop.start({ windowTitle: 'Canvas' });
    try {
      // The window changes while it records, so that its take is kept.
      await desk.stage.testWindow.command('animate 15');
      await desk.signIn(USER);
      await desk.createArtwork('Heard');
      const ears = await desk.listen();

      await desk.step('recording the drawing window (the panel hides)', async () => {
        await desk.click('push button', 'Record');
        await desk.click('toggle button', /, Canvas$/);
        await desk.click('push button', 'Start recording');
        await desk.until('the panel to hide', 30_000, async () => ((await desk.panelShown()) ? undefined : true));
      });

      await desk.step('showing the panel again by a second launch', async () => {
        const from = ears.told.length;
        await desk.launchAgain();
        await desk.waitFor('push button', 'Pause');
        const focus = await told(desk, ears, from, 'the focus on a named control', focusOnNamedControl);
        expect(focus.name).not.toBe('');
      });

      await desk.step('pausing on the panel', async () => {
        const from = ears.told.length;
        await desk.click('push button', 'Pause');
        await desk.waitFor('push button', 'Resume');
        await told(desk, ears, from, '"Paused" in a live region', saidInRegion('Paused'));
        await told(desk, ears, from, '"Resume" in a live region', saidInRegion('Resume'));
        await desk.click('push button', 'Resume');
        await desk.waitFor('push button', 'Pause');
      });
      await desk.step('recording', () => desk.idle(2_000));

      await desk.step('stopping and keeping the take', async () => {
        let from = ears.told.length;
        await desk.click('push button', 'Stop');
        await desk.waitFor('push button', 'Keep here');
        await told(desk, ears, from, '"Stopped" in a live region', saidInRegion('Stopped'));
        from = ears.told.length;
        await desk.click('push button', 'Keep here');
        const toast = await told(desk, ears, from, 'the Keep toast in a live region', saidInRegion('Kept on this computer'));
        expect(toast.live).toBe('polite');
      });
    } finally {
      await desk.close();
    }
  });
});
