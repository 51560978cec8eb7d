// Recording from the panel in a browser, signed in against the stand-in and with the fake bridge in
// place of the executable: choosing the window, starting, pausing and stopping, the stop's failures,
// what the status item is sent, its actions and the shortcuts, and the active bar.

import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { argsOf as argsIn, browserSuite, commandNames, control, doubleClickAt, emit as emitTo, modeOf, setAnswer as setAnswerIn, SETTLED_MS, storage, twoClicksAt, USER } from './browser';
import type { FakeAnswer } from './fake-bridge';
import { SIZES } from './shots';
import { HARBOR, harborTake, openSignedIn as open, ORCHARD, remembered, studio, TAKE, win, WINDOWS } from './studio';

const suite = browserSuite();
let page: Page;

async function openSignedIn(answers: Record<string, FakeAnswer>, storage: Record<string, string> = {}) {
  page = await open(suite, answers, storage);
}

async function signedIn(answers: Record<string, FakeAnswer> = {}, storage: Record<string, string> = {}) {
  page = await studio(suite, answers, storage);
}

const mode = () => modeOf(page);
const count = async (cmd: string) => (await commandNames(page)).filter((c) => c === cmd).length;
const argsOf = (cmd: string) => argsIn(page, cmd);
const setAnswer = (cmd: string, answer: FakeAnswer) => setAnswerIn(page, cmd, answer);
const emit = (event: string, payload: unknown) => emitTo(page, event, payload);
const banner = () => page.locator('[role=alert] > .banner');
const record = () => page.click('.rail .rb.big');

describe('starting a recording', () => {
  it('asks for a window when none is remembered, and starts with the one chosen', async () => {
    await signedIn();
    await record();
    await page.waitForSelector('dialog[aria-label="Choose a window"]');
    // The art programs come first and the first of them is preselected.
    const options = await page.locator('.wopt').evaluateAll((all) => all.map((o) => o.getAttribute('aria-label')));
    expect(options).toEqual(['Art program, krita, harbor.kra', 'Art program, krita, orchard.kra', 'xterm, bash']);
    expect(await page.locator('.wopt.on').getAttribute('aria-label')).toBe('Art program, krita, harbor.kra');
    expect(await page.locator('.wopt .chip').count()).toBe(2);
    expect(await count('start_recording')).toBe(0);

    await page.dblclick('[aria-label="Art program, krita, orchard.kra"]');
    await expect.poll(mode).toBe('recording');
    const [args] = await argsOf('start_recording');
    expect(args).toMatchObject({
      artworkId: HARBOR,
      windowId: 9,
      microphone: false,
      systemAudio: false,
      showsCursor: true,
      quality: 'normal',
      title: 'Harbor study',
      source: 'krita · orchard.kra',
      shot: null,
      take: 1,
    });
    expect(await count('start_recording')).toBe(1);
    // Minimize on record is on by default: the panel hides once a reader has been told so.
    await expect.poll(() => count('hide_window')).toBe(1);
    expect(JSON.parse(await page.evaluate(() => localStorage.getItem('tavrin-recorder-windows') ?? '{}'))).toEqual({
      [HARBOR]: { app: 'krita', title: 'orchard.kra' },
    });
    await page.waitForSelector('.float-tag >> text=REC');
    expect(await page.locator('.tkhead .state').textContent()).toBe('Recording');
  });

  it('starts at once with the remembered window, and a second press while it starts is ignored', async () => {
    await signedIn({ start_recording: { pending: true } }, remembered('krita', 'harbor.kra'));
    await emit('tray-action', `record:${HARBOR}`);
    await emit('tray-action', `record:${HARBOR}`);
    await expect.poll(() => count('start_recording')).toBe(1);
    await page.waitForTimeout(300);
    expect(await count('start_recording')).toBe(1);
    expect((await argsOf('start_recording'))[0]).toMatchObject({ windowId: 8 });
  });

  it('reopens the picker without an error when the window has gone', async () => {
    await signedIn(
      { start_recording: { error: 'That window is no longer open.', kind: 'window_gone' } },
      remembered('krita', 'harbor.kra'),
    );
    await record();
    await page.waitForSelector('dialog[aria-label="Choose a window"]');
    expect(await count('start_recording')).toBe(1);
    expect(await banner().count()).toBe(0);
    expect(await mode()).toBe('takes');
    expect(await page.locator('.wopt.on').getAttribute('aria-label')).toBe('Art program, krita, harbor.kra');
  });

  it('shows the listing failure and opens the window', async () => {
    await signedIn({ list_windows: { error: '' } });
    await record();
    await expect.poll(() => banner().textContent()).toBe('The windows could not be listed.');
    expect(await page.locator('dialog').count()).toBe(0);
  });
});

async function recording(answers: Record<string, FakeAnswer> = {}) {
  await signedIn({ ...answers }, remembered('krita', 'harbor.kra'));
  await record();
  await expect.poll(mode).toBe('recording');
}

/** The executable reports the take that the page started as still recording. */
async function stillRecorded() {
  const [args] = await argsOf('start_recording');
  const { artworkId, title, source, shot, take, startedAt } = args as Record<string, unknown>;
  await setAnswer('current_recording', { value: { artworkId, title, source, shot, take, startedAt, pausedMs: 0, pausedAt: null } });
}

describe('stopping', () => {
  it('ends the take when the executable has none to stop, and keeps it while the executable still records it', async () => {
    await recording({ stop_recording: { error: 'The recording could not be stopped.' } });
    await stillRecorded();
    await page.click('.rail >> text=Stop');
    await expect.poll(() => banner().textContent()).toBe('The recording could not be stopped.');
    expect(await mode()).toBe('recording');
    expect(await page.locator('.tkhead .state').textContent()).toBe('Recording');

    await setAnswer('stop_recording', { error: 'There is no recording in progress.' });
    await setAnswer('current_recording', { value: null });
    await page.click('.rail >> text=Stop');
    await expect.poll(mode).toBe('takes');
    expect(await banner().textContent()).toBe('There is no recording in progress.');
    expect(await page.locator('.tkhead .state').textContent()).toBe('Ready');
  });

  it('leaves the banner to the next flow: revealing the recordings clears it', async () => {
    await recording({ stop_recording: { error: 'There is no recording in progress.' } });
    await page.click('.rail >> text=Stop');
    await banner().waitFor();
    await page.click('button[aria-label=More]');
    await page.click('text=Show recordings folder');
    await banner().waitFor({ state: 'detached' });
  });

  it('counts an unsealed take among the clips and loads the library again', async () => {
    await recording({ stop_recording: { error: 'The recording could not be sealed.', kind: 'not_sealed' } });
    const loads = await count('list_takes');
    await page.click('.rail >> text=Stop');
    await expect.poll(mode).toBe('takes');
    expect(await banner().textContent()).toBe('The recording could not be sealed.');
    await expect.poll(() => count('list_takes')).toBe(loads + 1);
  });

  it('keeps the recording on a failure that only reads like the unsealed one', async () => {
    await recording({ stop_recording: { error: 'The recording could not be sealed.' } });
    await stillRecorded();
    await page.click('.rail >> text=Stop');
    await expect.poll(() => banner().textContent()).toBe('The recording could not be sealed.');
    expect(await mode()).toBe('recording');
  });

  it('stops into the stopped clip, and keeping it shows it as just added', async () => {
    await recording();
    await page.click('.rail >> text=Stop');
    await expect.poll(mode).toBe('stopped');
    expect((await argsOf('stop_recording'))[0]).toEqual({ seconds: expect.any(Number) });
    expect(await page.locator('.tkhead .state').textContent()).toBe('Stopped');
    await page.click('.rail [aria-label="Keep here"]');
    await expect.poll(mode).toBe('takes');
    await page.waitForSelector('.toast >> text=Kept on this computer');
  });
});

describe('the error line as it shows', () => {
  const WARNING = 'The clip is kept and sealed, but its length and AI check could not be saved with it.';
  /** Where each control of the page column is, and the boxes of the error line, once nothing moves. */
  const layout = async () => {
    let before = await place();
    for (;;) {
      await page.waitForTimeout(250);
      const now = await place();
      if (JSON.stringify(now) === JSON.stringify(before) && !now.moving) return now;
      before = now;
    }
  };
  const place = () =>
    page.evaluate(() => {
      const box = (el: Element) => {
        const { x, y, width, height } = el.getBoundingClientRect();
        return { x, y, width, height };
      };
      return {
        // A layer fading out, a transition or an animation that ends.
        moving:
          document.querySelector('.rail .fade-layer:not(.on)') !== null ||
          document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations !== Infinity),
        controls: Array.from(document.querySelectorAll('.page :is(button, input)'), (el) => `${el.className} ${JSON.stringify(box(el))}`),
        line: Array.from(document.querySelectorAll('.page .banner'), box),
      };
    });
  type Box = { x: number; y: number; width: number; height: number };
  const overlaps = (a: Box, b: Box) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

  it.each(SIZES)('moves no control of the page at %o, and lies over none', async (size) => {
    const stopped = async (warning: string | null) => {
      await recording({ stop_recording: { value: { path: TAKE, warning } } });
      await page.setViewportSize(size);
      await page.click('.rail >> text=Stop');
      await expect.poll(mode).toBe('stopped');
      return layout();
    };
    const plain = await stopped(null);
    const warned = await stopped(WARNING);
    expect(await banner().textContent()).toBe(WARNING);
    expect(plain.line).toEqual([]);
    expect(warned.controls).toEqual(plain.controls);
    const boxes = await page.locator('.page :is(button, input)').evaluateAll((all) => all.map((el) => el.getBoundingClientRect().toJSON() as Box));
    expect(boxes.filter((b) => overlaps(b, warned.line[0]!))).toEqual([]);
  });
});

const uploadRecords = async () => JSON.parse((await storage(page))['tavrin-recorder-uploads'] ?? '{}') as Record<string, { title: string }>;

describe('the stopped clip', () => {
  async function stopped(answers: Record<string, FakeAnswer> = {}) {
    await recording(answers);
    await page.click('.rail >> text=Stop');
    await expect.poll(mode).toBe('stopped');
  }

  it('is deleted after the question, from its file, and leaves for the artwork\'s clips', async () => {
    await stopped();
    await page.click('.rail button:has-text("Delete")');
    await page.click('dialog[aria-label="Delete this clip?"] button:text-is("Delete")');
    await expect.poll(mode).toBe('takes');
    expect(await argsOf('remove_take')).toEqual([{ path: TAKE }]);
    expect(await page.locator('.toast').textContent()).toBe('Clip deleted');
    expect(await page.locator('dialog[aria-label="Delete this clip?"]').count()).toBe(0);
  });

  it('stays stopped with the question open when its file cannot be removed', async () => {
    await stopped({ remove_take: { error: '' } });
    await page.click('.rail button:has-text("Delete")');
    await page.click('dialog[aria-label="Delete this clip?"] button:text-is("Delete")');
    await expect.poll(() => banner().textContent()).toBe('That clip could not be removed.');
    expect(await mode()).toBe('stopped');
    expect(await page.locator('dialog[aria-label="Delete this clip?"]').count()).toBe(1);
  });

  it('is queued for syncing and shown as just added', async () => {
    await recording();
    // The library the stop loads again lists the take.
    await setAnswer('list_takes', { value: [{ artworkId: HARBOR, path: TAKE, recordedAt: Date.now(), seconds: 3, sealed: true, integrity: 'ok', aiUse: null }] });
    await page.click('.rail >> text=Stop');
    await expect.poll(mode).toBe('stopped');
    await page.click('.rail button.rb.big:has-text("Sync")');
    await expect.poll(mode).toBe('takes');
    expect(await page.locator('.toast').textContent()).toBe('Syncing to cloud');
    expect((await uploadRecords())[HARBOR]).toMatchObject({ title: 'Harbor study' });
    await page.waitForSelector('.tmclip[data-fresh=true]');
  });
});

describe('beside a take whose saving never finished', () => {
  // Its file has neither facts nor a seal: it blocks the artwork's sync until it is removed.
  const cut = { ...harborTake(1), seconds: null, sealed: false };
  const REMOVE = 'Remove clip 1 to upload.';
  /** Whether a Sync may be pressed, and the note over it. */
  const offered = (sync: string) =>
    page.locator(sync).evaluate((el) => ({ disabled: (el as HTMLButtonElement).disabled, note: el.closest('.tip')?.querySelector('.tip-note')?.textContent ?? null }));

  it('every Sync, the decision\'s on the rail and in the active bar and the clips\' own, says which clip to remove', async () => {
    await recording({ list_takes: { value: [cut] } });
    await setAnswer('list_takes', { value: [cut, { ...harborTake(2, 3), path: TAKE }] });
    await page.click('.rail >> text=Stop');
    await expect.poll(mode).toBe('stopped');
    await expect.poll(() => offered('.rail button.rb.big:has-text("Sync")')).toEqual({ disabled: true, note: REMOVE });
    expect(await page.locator('.rail-alert').textContent()).toBe('Clip 1 did not finish saving.');

    await page.click('.lrow:has-text("Orchard")');
    expect(await offered('footer.bar button:has-text("Sync")')).toEqual({ disabled: true, note: REMOVE });
    await page.click('footer.bar >> text=Go to Harbor study');
    await page.click('.rail [aria-label="Keep here"]');
    await expect.poll(mode).toBe('takes');
    await expect.poll(() => offered('.rail button.rb:has-text("Sync 1")')).toEqual({ disabled: true, note: REMOVE });
    // The sidebar counts the kept clip alone as to sync.
    expect(await page.locator('.lrow:has-text("Harbor study") .n').textContent()).toBe('1');

    // The note opens beside the rail, over none of its buttons.
    await page.hover('.rail .tip:has(button:has-text("Sync 1"))');
    const note = page.locator('.rail .tip:has(button:has-text("Sync 1")) .tip-note');
    await expect.poll(() => note.evaluate((el) => getComputedStyle(el).opacity)).toBe('1');
    const box = (await note.boundingBox())!;
    const others = await page.locator('.rail :is(.rb, .lbl, .tc):not(:has-text("Sync 1"))').evaluateAll((all) => all.map((el) => el.getBoundingClientRect().toJSON() as DOMRect));
    expect(others.length).toBeGreaterThan(0);
    const meets = (r: DOMRect) => r.x < box.x + box.width && box.x < r.x + r.width && r.y < box.y + box.height && box.y < r.y + r.height;
    expect(others.filter(meets)).toEqual([]);
  });
});

describe('Move to Trash under the artwork\'s take', () => {
  it('shows as not available, and says why, while the take records and while its stopped clip waits', async () => {
    const looks = () =>
      page.locator('.pwrap [role=menuitem]:has-text("Move to Trash")').evaluate((el) => ({ disabled: (el as HTMLButtonElement).disabled, why: (el as HTMLButtonElement).title, opacity: getComputedStyle(el).opacity }));
    await recording();
    await page.click('button[aria-label=More]');
    expect(await looks()).toEqual({ disabled: true, why: 'Stop recording before moving this artwork to Trash.', opacity: '0.4' });
    // A second press right away would be a double click's, which leaves the menu open.
    await page.waitForTimeout(SETTLED_MS);
    await page.click('button[aria-label=More]');

    await page.click('.rail >> text=Stop');
    await expect.poll(mode).toBe('stopped');
    await page.click('button[aria-label=More]');
    expect(await looks()).toEqual({
      disabled: true,
      why: 'Keep, sync or delete the stopped clip before moving this artwork to Trash.',
      opacity: '0.4',
    });
    await page.waitForTimeout(SETTLED_MS);
    await page.click('button[aria-label=More]');

    await page.click('.rail [aria-label="Keep here"]');
    await expect.poll(mode).toBe('takes');
    await page.click('button[aria-label=More]');
    expect(await looks()).toEqual({ disabled: false, why: '', opacity: '1' });
  });
});

describe('a double click on Stop', () => {
  // The rail's big Sync takes the place of Stop as soon as the stop is saved: the second press of
  // the double click lands on it.
  it.each([
    [120, 0],
    [250, 0],
    [120, 800],
  ])('%i ms apart (the page busy for %i ms meanwhile) stops and offers the decision, sending nothing', async (gapMs, busyMs) => {
    await recording();
    const stop = page.locator('.rail .rb.big:has-text("Stop")');
    await expect.poll(() => stop.count()).toBe(1);
    // Stop took Record's place: a first press too soon after it showed would be swallowed, and the
    // second press of the double click would then be the one that stops.
    await page.waitForTimeout(SETTLED_MS);
    const box = (await stop.boundingBox())!;
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    // Each press carries the time it stands for, as the system's input does, whatever the load on
    // the machine between them.
    const cdp = await page.context().newCDPSession(page);
    const start = Date.now() / 1000;
    const send = (type: 'mousePressed' | 'mouseReleased', clickCount: number, atMs: number) =>
      cdp.send('Input.dispatchMouseEvent', { type, x, y, button: 'left', buttons: type === 'mousePressed' ? 1 : 0, clickCount, timestamp: start + atMs / 1000 });
    await page.mouse.move(x, y);
    await send('mousePressed', 1, 0);
    await send('mouseReleased', 1, 10);
    if (busyMs > 0) {
      // Busy drawing the decision, the page handles the second press only long after it was made.
      await page.waitForFunction(() => document.querySelector('main')?.dataset.mode === 'stopped');
      void page.evaluate((ms) => {
        const end = performance.now() + ms;
        while (performance.now() < end);
      }, busyMs);
    }
    await page.waitForTimeout(gapMs);
    await send('mousePressed', 2, gapMs);
    await send('mouseReleased', 2, gapMs + 10);
    await cdp.detach();

    await expect.poll(mode).toBe('stopped');
    await page.waitForTimeout(300);
    expect(await mode()).toBe('stopped');
    expect((await uploadRecords())[HARBOR]).toBeUndefined();
    const sent = (await commandNames(page)).filter((c) => ['recorder_public_key', 'prepare_segment_file', 'upload_segment'].includes(c));
    expect(sent).toEqual([]);
    expect(await page.locator('.rail [aria-label="Keep here"]').count()).toBe(1);
    expect(await page.locator('.rail button:has-text("Delete")').count()).toBe(1);

    // A press once the decision has shown for a moment is taken.
    await page.waitForTimeout(400);
    await page.mouse.click(x, y);
    await expect.poll(mode).toBe('takes');
    expect((await uploadRecords())[HARBOR]).toMatchObject({ title: 'Harbor study' });
  });
});

describe('a double click on what opens a dialog', () => {
  // The first press opens the dialog; the second, 90 ms later, lands on its backdrop.
  it.each([
    ['New', () => signedIn(), '.lib-head button', 'dialog[aria-label="New artwork"]'],
    ['Record with no window remembered', () => signedIn(), '.rail .rb.big', 'dialog[aria-label="Choose a window"]'],
    ["the stopped clip's Delete", () => recording().then(() => page.click('.rail >> text=Stop')), '.rail button:has-text("Delete")', 'dialog[aria-label="Delete this clip?"]'],
    ['More ▸ Move to Trash', () => signedIn().then(() => page.click('button[aria-label=More]')), '[role=menuitem]:has-text("Move to Trash")', 'dialog:has(button:has-text("Move to Trash"))'],
  ])('on %s leaves the dialog open', async (_name, reach, opener, dialog) => {
    await reach();
    await page.waitForSelector(opener);
    await page.waitForTimeout(SETTLED_MS);
    const box = (await page.locator(opener).boundingBox())!;
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    // Every dialog that closes is counted: one closed by the second press may open again on its
    // click, which lands on the opener once the dialog has gone.
    await page.evaluate(() => {
      (window as unknown as { closedDialogs: number }).closedDialogs = 0;
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.removedNodes) {
            if (node instanceof HTMLDialogElement) (window as unknown as { closedDialogs: number }).closedDialogs += 1;
          }
        }
      }).observe(document.body, { childList: true, subtree: true });
    });
    await page.mouse.move(x, y);
    await doubleClickAt(page, x, y, 90);
    await page.waitForSelector(dialog);
    await page.waitForTimeout(SETTLED_MS);
    expect(await page.locator(dialog).count()).toBe(1);
    expect(await page.evaluate(() => (window as unknown as { closedDialogs: number }).closedDialogs)).toBe(0);
    // A press on the backdrop once the dialog has shown for a moment closes it.
    const frame = (await page.locator('dialog.scrim').boundingBox())!;
    await page.mouse.click(frame.x + 4, frame.y + 4);
    await expect.poll(() => page.locator(dialog).count()).toBe(0);
  });
});

describe('a double click on the decision', () => {
  // Keep here's place goes to the rail's small Sync, and the decision's Sync's to Record: the second
  // press of a double click on either lands there.
  it.each([
    ['Keep here', '.rail [aria-label="Keep here"]', 'takes'],
    ['Sync', '.rail button.rb.big:has-text("Sync")', 'takes'],
  ])('on %s is not taken by the control that takes its place', async (name, css, after) => {
    await recording();
    await setAnswer('list_takes', { value: [{ artworkId: HARBOR, path: TAKE, recordedAt: Date.now(), seconds: 3, sealed: true, integrity: 'ok', aiUse: null }] });
    await page.click('.rail >> text=Stop');
    await expect.poll(mode).toBe('stopped');
    await page.waitForTimeout(600);
    const box = (await page.locator(css).boundingBox())!;
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    const queued = Object.keys(await uploadRecords()).length;
    const starts = await count('start_recording');
    await page.mouse.click(x, y);
    await page.waitForTimeout(120);
    await page.mouse.click(x, y, { clickCount: 2 });

    await expect.poll(mode).toBe(after);
    await page.waitForTimeout(300);
    expect(await count('start_recording')).toBe(starts);
    expect(await page.locator('dialog[aria-label="Choose a window"]').count()).toBe(0);
    if (name === 'Keep here') expect(Object.keys(await uploadRecords()).length).toBe(queued);
  });
});

describe('the window picker', () => {
  it('reads the windows again on Refresh, back to the preselected window with remember on', async () => {
    await signedIn();
    await record();
    await page.click('[aria-label="xterm, bash"]');
    await page.click('dialog [role=checkbox]');
    expect(await page.locator('dialog [role=checkbox]').getAttribute('aria-checked')).toBe('false');
    await setAnswer('list_windows', { value: [win(11, 'krita', 'dusk.kra'), ...WINDOWS] });
    const lists = await count('list_windows');
    await page.click('dialog button:text-is("Refresh")');
    await expect.poll(() => page.locator('.wopt').count()).toBe(4);
    expect(await count('list_windows')).toBe(lists + 1);
    expect(await page.locator('.wopt.on').getAttribute('aria-label')).toBe('Art program, krita, dusk.kra');
    expect(await page.locator('dialog [role=checkbox]').getAttribute('aria-checked')).toBe('true');
    // Still the picker that records.
    await page.click('dialog button:text-is("Start recording")');
    await expect.poll(mode).toBe('recording');
    expect((await argsOf('start_recording'))[0]).toMatchObject({ windowId: 11 });
  });
});

describe('the chooser window\'s choice', () => {
  const choice = (over: Record<string, unknown>) => ({
    artworkId: ORCHARD,
    title: 'Orchard',
    window: WINDOWS[2],
    // The chooser's own recording options are not used: every start records the window alone.
    showsCursor: false,
    microphone: true,
    systemAudio: true,
    remember: true,
    select: false,
    ...over,
  });
  const memory = async () => JSON.parse((await storage(page))['tavrin-recorder-windows'] ?? '{}') as Record<string, unknown>;

  it.each([
    ['remembered', true, { [ORCHARD]: { app: 'krita', title: 'orchard.kra' } }],
    ['not remembered', false, {}],
  ])('records the chosen window for its artwork, %s', async (_name, remember, stored) => {
    await signedIn();
    const opened = await count('open_window');
    await emit('chooser-confirm', choice({ remember }));
    await expect.poll(mode).toBe('recording');
    expect(await page.locator('.tkhead h1').textContent()).toBe('Orchard');
    expect(await argsOf('start_recording')).toEqual([
      expect.objectContaining({ artworkId: ORCHARD, windowId: 9, title: 'Orchard', microphone: false, systemAudio: false, showsCursor: true }),
    ]);
    expect(await count('open_window')).toBe(opened + 1);
    expect(await memory()).toEqual(stored);
  });

  it('asks for a new artwork when it was chosen for one, recording nothing', async () => {
    await signedIn();
    await emit('chooser-confirm', choice({ select: true }));
    await page.waitForSelector('dialog[aria-label="New artwork"]');
    await expect.poll(() => count('open_window')).toBeGreaterThan(0);
    expect(await count('start_recording')).toBe(0);
  });

  it.each([
    ['a take records', () => recording()],
    ['a clip is stopped', async () => {
      await recording();
      await page.click('.rail >> text=Stop');
      await expect.poll(mode).toBe('stopped');
    }],
  ])('is ignored while %s', async (_name, reach) => {
    await reach();
    const modeBefore = await mode();
    await emit('chooser-confirm', choice({}));
    await page.waitForTimeout(300);
    expect(await count('start_recording')).toBe(1);
    expect(await mode()).toBe(modeBefore);
    expect(await page.locator('.tkhead h1').textContent()).toBe('Harbor study');
  });
});

describe('a recording that runs when the panel starts', () => {
  it('is shown on its artwork\'s page, its clock counting from the stored start', async () => {
    await control('library', {
      email: USER.email,
      artworks: [
        { id: HARBOR, title: 'Harbor study', createdAt: '2026-05-01T10:00:00Z' },
        { id: ORCHARD, title: 'Orchard', createdAt: '2026-06-01T10:00:00Z' },
      ],
    });
    const running = { artworkId: HARBOR, title: 'Harbor study', source: 'krita · harbor.kra', shot: null, take: 3, startedAt: Date.now() - 65_000, pausedMs: 0, pausedAt: null };
    await openSignedIn({ current_recording: { value: running }, stop_recording: { value: { path: TAKE, warning: null } } });
    await expect.poll(mode).toBe('recording');
    // Orchard is newer and would be selected first; the recording's artwork is shown instead.
    await page.waitForSelector('.tkhead >> text=Harbor study');
    expect(await page.locator('.tkhead .state').textContent()).toBe('Recording');
    expect(await page.locator('footer.bar').count()).toBe(0);
    await expect.poll(async () => (await argsOf('set_tray_menu')).at(-1)).toMatchObject({
      model: { recording: { title: 'Harbor study', detail: 'Clip 3 · krita · harbor.kra', paused: false } },
    });
    const label = (await argsOf('set_tray_label')).at(-1) as { label: string };
    const [minutes, seconds] = label.label.split(':').map(Number);
    expect((minutes ?? 0) * 60 + (seconds ?? 0)).toBeGreaterThanOrEqual(65);
    await page.click('.rail >> text=Stop');
    await expect.poll(mode).toBe('stopped');
    expect((await argsOf('stop_recording'))[0]).toEqual({ seconds: expect.any(Number) });
    expect(((await argsOf('stop_recording'))[0] as { seconds: number }).seconds).toBeGreaterThanOrEqual(65);
  });
});

describe('pausing', () => {
  it('ignores a second press while the first pause waits', async () => {
    await recording({ set_recording_paused: { pending: true } });
    await emit('shortcut', 'pause');
    await emit('shortcut', 'pause');
    await emit('tray-action', 'pause');
    await page.waitForTimeout(300);
    expect(await argsOf('set_recording_paused')).toEqual([{ paused: true, pausedMs: 0, pausedAt: expect.any(Number) }]);
  });
});

describe('a double click or a key held on Pause or Resume', () => {
  // The toggle stays in place as it acts: a double click is one press of it, and presses further
  // apart than a double click are two. Rail and bar alike.
  const RAIL = '.rail .fade-layer.on .rb.sm';
  const BAR = 'footer.bar .b-c .btn:not(.pri)';
  /** A take recording, `toggle` shown on the rail or the bar and settled: answers the toggle's calls so far. */
  async function toggleShown(toggle: string, css: string): Promise<number> {
    await recording();
    if (css === BAR) await page.click('.lrow:has-text("Orchard")');
    if (toggle === 'Resume') {
      await page.click(css);
      await expect.poll(() => page.locator(css).textContent()).toBe('Resume');
    }
    await page.waitForTimeout(SETTLED_MS);
    return count('set_recording_paused');
  }

  it.each([
    ['Pause', RAIL, 'a single click', 1, 0],
    ['Pause', RAIL, 'a double click 50 ms apart', 1, 50],
    ['Pause', RAIL, 'a double click 90 ms apart', 1, 90],
    ['Pause', RAIL, 'two clicks 700 ms apart', 2, 700],
    ['Resume', RAIL, 'a single click', 1, 0],
    ['Resume', RAIL, 'a double click 50 ms apart', 1, 50],
    ['Resume', RAIL, 'a double click 90 ms apart', 1, 90],
    ['Resume', RAIL, 'two clicks 700 ms apart', 2, 700],
    ['Pause', BAR, 'a double click 90 ms apart', 1, 90],
    ['Resume', BAR, 'a double click 50 ms apart', 1, 50],
  ])('%s (%s), %s, acts %i time(s)', async (toggle, css, _gesture, times, gapMs) => {
    const before = await toggleShown(toggle, css);
    const box = (await page.locator(css).boundingBox())!;
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    await page.mouse.move(x, y);
    if (gapMs === 0) await page.mouse.click(x, y);
    else await twoClicksAt(page, x, y, gapMs, gapMs < 500);
    await expect.poll(() => count('set_recording_paused')).toBeGreaterThanOrEqual(before + times);
    await page.waitForTimeout(300);
    const sent = (await argsOf('set_recording_paused')).slice(before).map((args) => args?.paused);
    const pausing = toggle === 'Pause';
    expect(sent).toEqual(times === 1 ? [pausing] : [pausing, !pausing]);
    expect(await page.locator(css).textContent()).toBe(sent.at(-1) ? 'Resume' : 'Pause');
  });

  // A key held down is one press: its repeats reach the toggle that took the pressed one's place
  // (rail) or the same button under its new name (bar), and press neither.
  it.each([
    ['Enter', 'Pause', RAIL],
    ['Enter', 'Resume', RAIL],
    ['Space', 'Pause', RAIL],
    ['Enter', 'Pause', BAR],
    ['Enter', 'Resume', BAR],
    ['Space', 'Resume', BAR],
  ])('takes %s held on %s (%s) as one press', async (key, toggle, css) => {
    const before = await toggleShown(toggle, css);
    await page.focus(css);
    await page.keyboard.down(key);
    // The system's repeats, for about a second.
    for (let n = 0; n < 30; n++) {
      await page.waitForTimeout(33);
      await page.keyboard.down(key);
    }
    await page.keyboard.up(key);
    await page.waitForTimeout(300);
    const sent = (await argsOf('set_recording_paused')).slice(before).map((args) => args?.paused);
    expect(sent).toEqual([toggle === 'Pause']);
    expect(await page.locator(css).textContent()).toBe(toggle === 'Pause' ? 'Resume' : 'Pause');
  });

  it('takes every key press: Enter twice pauses and resumes', async () => {
    await recording();
    await page.waitForTimeout(SETTLED_MS);
    await page.focus('.rail .fade-layer.on .rb.sm');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(90);
    await page.keyboard.press('Enter');
    await expect.poll(() => argsOf('set_recording_paused').then((all) => all.map((args) => args?.paused))).toEqual([true, false]);
  });
});

describe('the status item', () => {
  it('is sent its title and menu only when they change', async () => {
    await signedIn();
    await expect.poll(() => count('set_tray_menu')).toBeGreaterThan(0);
    const menus = await argsOf('set_tray_menu');
    const last = menus[menus.length - 1] as { model: Record<string, unknown> };
    expect(last.model).toMatchObject({
      recording: null,
      resume: null,
      artworks: [
        { id: HARBOR, title: 'Harbor study' },
        { id: ORCHARD, title: 'Orchard' },
      ],
      notes: [],
      retry: [],
    });
    // Renders come and go (the clock, the toast); an unchanged model is not sent again.
    const sent = await count('set_tray_menu');
    await page.click('.lrow:has-text("Orchard")');
    await page.click('.lrow:has-text("Harbor study")');
    await page.waitForTimeout(500);
    // Each send differs from the one before it (the selection went to Orchard and back).
    const texts = (await argsOf('set_tray_menu')).map((a) => JSON.stringify(a));
    expect(texts.slice(1).every((text, i) => text !== texts[i])).toBe(true);
    expect(texts.length).toBe(sent + 2);
    expect(await argsOf('set_tray_label')).toEqual([{ label: '' }]);
  });

  it('ignores "screen" while recording, and the discard asks first', async () => {
    await recording();
    const lists = await count('list_windows');
    await emit('tray-action', 'screen');
    await page.waitForTimeout(300);
    expect(await count('list_windows')).toBe(lists);
    await emit('tray-action', 'discard');
    await page.waitForSelector('text=Delete this clip?');
    await page.click('dialog button:text-is("Delete")');
    await expect.poll(mode).toBe('takes');
    expect(await count('discard_recording')).toBe(1);
    await page.waitForSelector('.toast >> text=Clip deleted');
  });
});

describe('the shortcuts', () => {
  it('do nothing signed out, and only open the panel when there is nothing to resume', async () => {
    page = (await suite.load({ bridge: {} })).page;
    await page.waitForSelector('text=Welcome back');
    const before = await commandNames(page);
    await emit('shortcut', 'record');
    await page.waitForTimeout(300);
    expect(await commandNames(page)).toEqual(before);
    await page.context().close();

    await signedIn();
    const opened = await count('open_window');
    await emit('shortcut', 'record');
    await expect.poll(() => count('open_window')).toBe(opened + 1);
    expect(await count('list_windows')).toBe(0);
    expect(await count('start_recording')).toBe(0);
  });
});

describe('the active bar', () => {
  it('is hidden on the recorded artwork\'s page and shown elsewhere', async () => {
    await recording();
    expect(await page.locator('footer.bar').count()).toBe(0);
    await page.click('.lrow:has-text("Orchard")');
    await page.waitForSelector('footer.bar.rec >> text=Go to Harbor study');
    expect(await page.locator('footer.bar small').textContent()).toBe('Recording clip 1 · krita');
    await page.click('.acct');
    await page.waitForSelector('footer.bar');
    await page.click('footer.bar >> text=Go to Harbor study');
    await page.waitForSelector('footer.bar', { state: 'detached' });
    expect(await page.locator('.tkhead h1').textContent()).toBe('Harbor study');
  });
});
