// A double click on Stop in the real application, with real X input (xdotool) on the panel read
// through its accessibility tree, as a person gives it: the stop's big Sync takes the place of
// Stop, and the second press of the double click must not sync the clip. The decision stays
// offered, nothing reaches the web service, and Keep here, pressed on purpose, keeps the clip.
// The decision also outlives a Tavrin ended right after Stop, however the signal comes.

import { describe, expect, it } from 'vitest';
import { Desktop, desktopUnavailable } from './desktop';
import { USER } from './flows';

const why = desktopUnavailable();
if (why) console.warn(`app-e2e: decision skipped: ${why}`);

/** What the stand-in web service has of the recorder's syncs: segments opened, files received. */
async function sent(desk: Desktop): Promise<{ segments: number; uploads: number }> {
  const site = desk.stage.standin.siteUrl;
  const state = (await (await fetch(`${site}/__standin/state`)).json()) as { segments?: unknown[] };
  const uploads = (await (await fetch(`${site}/__standin/uploads`)).json()) as unknown[];
  return { segments: state.segments?.length ?? 0, uploads: uploads.length };
}

/** Record (or Resume) on the artwork page; the panel steps aside and a second launch shows it again. */
async function record(desk: Desktop, button: 'Record' | 'Resume'): Promise<void> {
  await desk.step(`${button} on the rail`, async () => {
    // Resume is named for the clip it records.
    await desk.click('push button', button === 'Resume' ? /^Resume, record clip \d+$/ : button);
    if (button === 'Record') {
      await desk.click('toggle button', /, Canvas$/);
      await desk.click('push button', 'Start recording');
    }
    await desk.until('the panel to step aside', 30_000, async () => ((await desk.panelShown()) ? undefined : true));
    await desk.launchAgain();
    await desk.waitFor('push button', 'Pause');
  });
}

/** Signs in, makes an artwork titled `title` and records the changing test window for 2 s. */
async function recordFor(desk: Desktop, title: string): Promise<void> {
  await desk.stage.testWindow.command('animate 15');
  await desk.signIn(USER);
  await desk.createArtwork(title);
  await record(desk, 'Record');
  await desk.step('recording', () => desk.idle(2_000));
}

describe.skipIf(why !== null)('the stopped clip\'s decision in the application', () => {
  it('is offered after a double click on Stop, 120 and 250 ms apart, and nothing is sent', { timeout: 300_000 }, async () => {
    const desk = await Desktop.start({ windowTitle: 'Canvas' });
    try {
      await desk.stage.testWindow.command('animate 15');
      await desk.signIn(USER);
      await desk.createArtwork('Tide pools');

      for (const [i, gapMs] of [120, 250].entries()) {
        await record(desk, i === 0 ? 'Record' : 'Resume');
        await desk.step('recording', () => desk.idle(2_000));
        await desk.step(`double-clicking Stop, ${gapMs} ms apart`, async () => {
          await desk.doubleClick('push button', 'Stop', gapMs);
          await desk.waitFor('push button', 'Keep here');
        });
        // Long enough for a sync to open its segment and send the file.
        await desk.step('leaving the decision open', () => desk.idle(4_000));
        expect(await desk.find('push button', 'Keep here')).toBeDefined();
        expect(await desk.find('push button', 'Delete')).toBeDefined();
        expect(await sent(desk)).toEqual({ segments: 0, uploads: 0 });
        await desk.step('keeping the clip', async () => {
          await desk.click('push button', 'Keep here');
          await desk.waitFor('toggle button', new RegExp(`^Clip ${i + 1}, added `));
        });
      }
      expect(await sent(desk)).toEqual({ segments: 0, uploads: 0 });
    } finally {
      await desk.close();
    }
  });
});

describe.skipIf(why !== null)('a screen reader\'s press on the decision while a key is held elsewhere', () => {
  it('opens the stopped clip\'s question with Enter held in the library\'s search, and the held key answers nothing', { timeout: 300_000 }, async () => {
    const desk = await Desktop.start({ windowTitle: 'Canvas' });
    try {
      await recordFor(desk, 'Held');
      await desk.step('stopping', async () => {
        await desk.click('push button', 'Stop');
        await desk.waitFor('push button', 'Keep here');
        await desk.idle(1_000);
      });
      await desk.step('holding Enter in the search and pressing Delete as a reader', async () => {
        await desk.click('entry', 'Search artworks');
        // The key goes where the focus is: to the search, not to the decision's first choice.
        await desk.until('the search to hold the focus', 10_000, async () => {
          if ((await desk.find('entry', 'Search artworks'))?.focused) return true;
          await desk.click('entry', 'Search artworks');
          return undefined;
        });
        await desk.keyDown('Return');
        try {
          // Past the display's delay before it repeats the key.
          await desk.idle(1_000);
          await desk.press('push button', 'Delete');
          await desk.waitFor('alert', 'Delete this clip?');
          // The key's repeats meanwhile answer the question neither way.
          await desk.idle(1_500);
        } finally {
          await desk.keyUp('Return');
        }
        await desk.idle(1_000);
        // Still asking: the held key pressed neither Keep nor Delete.
        expect(await desk.find('alert', 'Delete this clip?')).toBeDefined();
      });
    } finally {
      await desk.close();
    }
  });
});

// Tavrin ended right after Stop, as a terminal's Ctrl+C ends it: the signal reaches Tavrin and its
// web view's processes at once (the whole process group). The web view writes the page's storage
// to disk only a while after a change, and the signal ends the process that would write it.
describe.skipIf(why !== null)("the stopped clip's decision when Tavrin is ended right after Stop", () => {
  // INT is a Ctrl+C in its terminal.
  it.each(['SIGINT', 'SIGTERM'] as const)('waits at the next start after %s to its process group 0.3 s after Stop', { timeout: 300_000 }, async (signal) => {
    const desk = await Desktop.start({ windowTitle: 'Canvas', ownGroup: true });
    try {
      await recordFor(desk, 'Tide pools');
      await desk.step('stopping', () => desk.click('push button', 'Stop'));
      await new Promise((resolve) => setTimeout(resolve, 300));
      desk.doing = `ending Tavrin with ${signal} to its process group`;
      desk.signalGroup(signal);
      expect(await desk.waitForEnd()).toEqual({ code: 0, signal: null });
      await desk.startAgain();
      await desk.step('the decision', async () => {
        await desk.waitFor('push button', 'Keep here', { timeoutMs: 60_000 });
        expect(await desk.find('heading', 'Tide pools')).toBeDefined();
        expect(await desk.find('push button', 'Delete')).toBeDefined();
        expect(await desk.find('push button', /^Sync/)).toBeDefined();
      });
      expect(await sent(desk)).toEqual({ segments: 0, uploads: 0 });
    } finally {
      await desk.close();
    }
  });
});
