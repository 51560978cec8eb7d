// Syncing an artwork in a browser, signed in against the stand-in. The executable's part (the device
// key, the prepared upload copy, the signature and the file upload) is played by the test itself:
// it signs with a P-256 key of its own and posts the signed form to the stand-in, which checks the
// manifest's form, the signature and the file's digest as the web service does.

import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { browserSuite, calls, control, goto, requestLog, signIn, standin, USER } from './browser';
import type { FakeAnswer } from './fake-bridge';
import { harborTake, ORCHARD, remembered, studio } from './studio';

const HARBOR = '11111111-1111-4111-8111-111111111111';
const TITLE = 'Harbor study';
const RECORDED_AT = Date.UTC(2026, 4, 28, 9, 0, 0);
const TAKE = `/home/artist/Videos/Tavrin/${HARBOR}/${RECORDED_AT}.mp4`;
const UPLOAD_COPY = `/home/artist/Videos/Tavrin/${HARBOR}/upload-${RECORDED_AT}.mp4`;
const COPY_BYTES = Buffer.from('the upload copy of the take');
const sha256 = (data: Buffer | string) => createHash('sha256').update(data).digest('hex');

interface UploadArgs {
  path: string;
  url: string;
  token: string;
  manifest: string;
  signature: string;
}

/** The executable's sync commands, with a send that can be held until the test lets it go. */
function fakeExecutable() {
  const keys = generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const sends: UploadArgs[] = [];
  let release: () => void = () => {};
  let held: Promise<void> | null = null;
  const handler = async (cmd: string, args: Record<string, unknown> | null): Promise<{ value?: unknown; error?: string }> => {
    switch (cmd) {
      case 'recorder_public_key':
        return { value: keys.publicKey.export({ type: 'spki', format: 'der' }).toString('base64') };
      case 'prepare_segment_file':
        if (args?.path !== TAKE && args?.path !== STOPPED) return { error: 'This segment could not be uploaded.' };
        return {
          value: { captureHash: sha256(`take ${args.path}`), uploadPath: UPLOAD_COPY, uploadHash: sha256(COPY_BYTES), aiUse: 'clear', seconds: 3, bytes: COPY_BYTES.length },
        };
      case 'sign_message':
        return { value: sign('sha256', Buffer.from(String(args?.message), 'utf8'), { key: keys.privateKey, dsaEncoding: 'ieee-p1363' }).toString('base64') };
      case 'upload_segment': {
        const upload = args as unknown as UploadArgs;
        sends.push(upload);
        if (held) await held;
        const form = new FormData();
        form.append('file', new Blob([COPY_BYTES], { type: 'video/mp4' }), `upload-${RECORDED_AT}.mp4`);
        form.append('manifest', upload.manifest);
        form.append('signature', upload.signature);
        const response = await fetch(upload.url, { method: 'POST', headers: { Authorization: `Bearer ${upload.token}` }, body: form });
        if (response.ok) return { value: null };
        const body = (await response.json().catch(() => ({}))) as { error?: { message?: string } };
        return { error: body.error?.message ?? 'This segment could not be uploaded. The full recording stays on this computer.' };
      }
      default:
        return { error: `unexpected command ${cmd}` };
    }
  };
  return {
    handler,
    sends,
    hold() {
      held = new Promise((resolve) => (release = resolve));
    },
    release() {
      held = null;
      release();
    },
  };
}

const suite = browserSuite();
let page: Page;

async function openSignedIn(executable: ReturnType<typeof fakeExecutable>, answers: Record<string, FakeAnswer> = {}, artwork: Record<string, unknown> = {}) {
  await control('library', { email: USER.email, artworks: [{ id: HARBOR, title: TITLE, createdAt: '2026-05-01T10:00:00Z', ...artwork }] });
  const take = { artworkId: HARBOR, path: TAKE, recordedAt: RECORDED_AT, seconds: 12.5, sealed: true, integrity: 'ok', aiUse: 'clear' };
  const byNode = { node: '__executable' };
  const ctx = await suite.open({
    bridge: {
      answers: {
        list_takes: { value: [take] },
        recorder_public_key: byNode,
        prepare_segment_file: byNode,
        sign_message: byNode,
        upload_segment: byNode,
        ...answers,
      },
    },
  });
  page = ctx.page;
  await ctx.context.exposeFunction('__executable', executable.handler);
  await goto(page);
  await signIn(page);
  await page.waitForSelector('.tkhead >> text=Harbor study');
}

const clipLabel = () => page.locator('.tmc[role=group]').first().getAttribute('aria-label');
/** The items of clip n's menu, the menu shut again. */
const menuOf = async (n: number) => {
  await page.click(`[aria-label="Clip ${n} options"]`);
  const items = await page.locator('.clip-card .mi').allTextContents();
  await page.keyboard.press('Escape');
  await page.locator('.clip-card').waitFor({ state: 'detached' });
  return items;
};
const storage = () => page.evaluate(() => ({ ...localStorage }) as Record<string, string>);
const transferKeys = async () => Object.keys(await storage()).filter((k) => k.startsWith('tavrin-recorder-transfer:'));
const uploadRecord = async () => JSON.parse((await storage())['tavrin-recorder-uploads'] ?? '{}')[HARBOR];
const lastArgs = async (cmd: string) => (await calls(page)).filter((c) => c.cmd === cmd).at(-1)?.args;
const emit = (event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __fake: { emit(e: string, p: unknown): void } }).__fake.emit(e as string, p), [event, payload] as const);
const serviceUploads = async () =>
  ((await (await fetch(`${standin().siteUrl}/__standin/state`)).json()) as { uploads: { kind: string; artworkId: string; segmentId: string }[] }).uploads;
const segmentCalls = async (suffix: string) =>
  (await requestLog('site')).filter((e) => e.method === 'POST' && e.path.startsWith('/api/recorder/segments') && e.path.endsWith(suffix));

describe('syncing an artwork', () => {
  it('shows the clip syncing with its progress, then synced once the service took it', async () => {
    const executable = fakeExecutable();
    await openSignedIn(executable);
    await expect.poll(clipLabel).toMatch(/, To sync$/);

    executable.hold();
    await page.click('.rail button:has-text("Sync 1")');
    await page.waitForSelector('text=Syncing to cloud');
    await expect.poll(() => executable.sends.length).toBe(1);
    await expect.poll(clipLabel).toMatch(/, Syncing$/);
    expect(await page.locator('.tkhead .state').textContent()).toBe('Reading');
    await expect.poll(() => lastArgs('set_tray_label')).toEqual({ label: 'Reading' });
    expect((await lastArgs('set_tray_menu'))?.model).toMatchObject({ notes: [`Uploading ${TITLE}`], retry: [] });
    // The signed upload is stored before it is sent.
    expect(await transferKeys()).toHaveLength(1);

    // The executable's send progress reaches the gauge, the sidebar and the status item's title.
    await emit('recorder-progress', { phase: 'up', done: 37, total: 80, bytes: 80, outputSeconds: 0 });
    const row = page.locator('.lrow', { hasText: TITLE });
    await expect.poll(() => row.locator('.lrow-line').textContent()).toBe('Syncing');
    expect(await row.locator('.pct').textContent()).toBe('46%');
    await expect.poll(() => lastArgs('set_tray_label')).toEqual({ label: 'Syncing' });

    executable.release();
    await expect.poll(clipLabel).toMatch(/, Synced$/);
    const [upload] = await serviceUploads();
    expect(upload).toMatchObject({ kind: 'segment', artworkId: HARBOR });
    expect(JSON.parse(executable.sends[0]!.manifest)).toMatchObject({ recordedApp: 'macos.tavrin', recordedDuration: 13, segmentId: upload!.segmentId });
    expect(await transferKeys()).toEqual([]);
    expect(await uploadRecord()).toMatchObject({ status: 'done', title: TITLE, linked: [{ name: `${RECORDED_AT}.mp4`, segmentId: upload!.segmentId }] });
    await expect.poll(() => lastArgs('set_tray_label')).toEqual({ label: '' });
    expect((await lastArgs('set_tray_menu'))?.model).toMatchObject({ notes: [], retry: [] });
  });

  it('says a sync once, by its toast, and its end once, by the focused place told anew, and says why Resume waits meanwhile', async () => {
    const executable = fakeExecutable();
    await openSignedIn(executable);
    await expect.poll(clipLabel).toMatch(/, To sync$/);
    // Every text the page's hidden region says from now on.
    await page.evaluate(() => {
      const said: string[] = [];
      (window as unknown as { __said: string[] }).__said = said;
      new MutationObserver((records) => {
        for (const record of records) for (const node of record.addedNodes) said.push(node.textContent ?? '');
      }).observe(document.querySelector('.announcements')!, { childList: true });
      // And the name of each element given the focus, as a reader says it.
      const focused: string[] = [];
      (window as unknown as { __focused: string[] }).__focused = focused;
      document.addEventListener('focusin', (event) => focused.push((event.target as Element).getAttribute('aria-label') ?? ''));
    });
    const said = () => page.evaluate(() => (window as unknown as { __said: string[] }).__said);
    const focusedOn = () => page.evaluate(() => (window as unknown as { __focused: string[] }).__focused);

    executable.hold();
    await page.click('.rail button:has-text("Sync 1")');
    await expect.poll(() => page.locator('.toast').textContent()).toBe('Syncing to cloud');
    await expect.poll(() => executable.sends.length).toBe(1);
    const resume = page.locator('.rail .fade-layer.on .rb.big');
    expect(await resume.isDisabled()).toBe(true);
    const reason = () => resume.evaluate((el) => document.getElementById(el.getAttribute('aria-describedby') ?? '')?.textContent ?? '');
    await expect.poll(reason).toBe('Wait for syncing to finish before recording.');
    // The steps of a sync, each held long enough to be said on its own: reading, sending, reading again.
    await page.waitForTimeout(600);
    await emit('recorder-progress', { phase: 'up', done: 40, total: 80, bytes: 80, outputSeconds: 0 });
    await page.waitForTimeout(600);
    await emit('recorder-progress', { phase: 'read', done: 10, total: 80, bytes: 0, outputSeconds: 0 });
    await page.waitForTimeout(600);
    executable.release();
    await expect.poll(clipLabel).toMatch(/, Synced$/);
    await page.waitForTimeout(2_500);
    // The pressed Sync went with the sync's start, so the rail's place held the focus: it took it
    // back told anew as "Ready", which is then not said again as news. The toast said the sync: the
    // state word "Syncing" is not said after it in other words.
    expect(await said()).toEqual([]);
    expect((await focusedOn()).filter((name) => name === 'Ready')).toHaveLength(1);
  });

  it('keeps a failed send for the retry, which sends the same signed upload under the same segment', async () => {
    const executable = fakeExecutable();
    await openSignedIn(executable);
    await control('force', { method: 'POST', path: `/api/artworks/${HARBOR}/segment`, status: 503, body: { error: { message: 'The service is busy.' } } });
    await page.click('.rail button:has-text("Sync 1")');

    await page.waitForSelector('.rail-alert >> text=The service is busy.');
    await expect.poll(clipLabel).toMatch(/, To sync$/);
    expect((await lastArgs('set_tray_menu'))?.model).toMatchObject({ notes: [], retry: [{ id: HARBOR, title: TITLE }] });
    expect(await transferKeys()).toHaveLength(1);
    const [issued] = await segmentCalls('/segments');
    expect(issued).toBeDefined();
    expect(await segmentCalls('/close')).toHaveLength(1);
    expect(await serviceUploads()).toEqual([]);

    await emit('tray-action', `retry:${HARBOR}`);
    await expect.poll(clipLabel).toMatch(/, Synced$/);
    expect(await page.locator('.rail-alert').count()).toBe(0);
    expect(executable.sends).toHaveLength(2);
    expect(executable.sends[1]).toEqual(executable.sends[0]);
    expect(await segmentCalls('/segments')).toHaveLength(1);
    expect(await serviceUploads()).toHaveLength(1);
    expect(await transferKeys()).toEqual([]);
  });

  it('while an update installs, offers no Sync, says why, and queues nothing', async () => {
    const executable = fakeExecutable();
    const offer = { currentVersion: '0.1.0', configured: true, update: { version: '0.2.0', notes: '' } };
    await openSignedIn(executable, { check_recorder_update: { value: offer }, install_recorder_update: { pending: true } });
    await page.click('.acct');
    await page.click('.updates button:has-text("Update and restart")');
    await page.waitForSelector('.updates button:has-text("Updating…")');
    await page.locator('.lrow', { hasText: TITLE }).click();

    const sync = page.locator('.rail button:has-text("Sync 1")');
    expect(await sync.isDisabled()).toBe(true);
    expect(await page.locator('.rail .tip:has(button:has-text("Sync 1")) .tip-note').textContent()).toBe('Installing an update…');
    await sync.click({ force: true });
    await page.waitForTimeout(300);
    expect(await page.locator('.toast').count()).toBe(0);
    expect(await uploadRecord()).toBeUndefined();
    expect(await calls(page).then((all) => all.filter((c) => c.cmd === 'recorder_public_key'))).toEqual([]);
  });

  it('offers no Delete for a clip the run takes, flagged or not, until the run ends', async () => {
    const executable = fakeExecutable();
    let letGo: () => void = () => {};
    const held = new Promise<void>((resolve) => (letGo = resolve));
    // The run holds at its first clip's upload copy, then fails it.
    const holding = {
      ...executable,
      handler: async (cmd: string, args: Record<string, unknown> | null) => {
        if (cmd !== 'prepare_segment_file') return executable.handler(cmd, args);
        await held;
        return { error: 'This segment could not be uploaded.' };
      },
    };
    const take = { artworkId: HARBOR, path: TAKE, recordedAt: RECORDED_AT, seconds: 12.5, sealed: true, integrity: 'ok', aiUse: 'clear' };
    const flagged = { ...take, path: STOPPED, recordedAt: RECORDED_AT + 60_000, aiUse: 'input:synthetic' };
    await openSignedIn(holding, { list_takes: { value: [take, flagged] } });
    expect([await menuOf(1), await menuOf(2)]).toEqual([['View details', 'Delete'], ['View details', 'Delete']]);

    await page.click('.rail button:has-text("Sync 2")');
    await expect.poll(() => calls(page).then((all) => all.filter((c) => c.cmd === 'prepare_segment_file').length)).toBe(1);
    expect([await menuOf(1), await menuOf(2)]).toEqual([['View details'], ['View details']]);

    letGo();
    await page.waitForSelector('.rail-alert >> text=This segment could not be uploaded.');
    expect([await menuOf(1), await menuOf(2)]).toEqual([['View details', 'Delete'], ['View details', 'Delete']]);
    expect(await calls(page).then((all) => all.filter((c) => c.cmd === 'remove_take'))).toEqual([]);
  });

  it('offers no Delete for a synced clip the input watch flagged, also while its artwork syncs', async () => {
    const executable = fakeExecutable();
    const segment = '22222222-2222-4222-8222-222222222222';
    const recordedAt = RECORDED_AT - 60_000;
    const synced = {
      artworkId: HARBOR,
      path: `/home/artist/Videos/Tavrin/${HARBOR}/segment-${segment}.mp4`,
      recordedAt,
      seconds: 8,
      sealed: true,
      integrity: 'ok',
      aiUse: 'input:synthetic',
    };
    const take = { artworkId: HARBOR, path: TAKE, recordedAt: RECORDED_AT, seconds: 12.5, sealed: true, integrity: 'ok', aiUse: 'clear' };
    await openSignedIn(
      executable,
      { list_takes: { value: [synced, take] } },
      { segments: [{ source: `segment-${segment}.mp4`, recordedAt: new Date(recordedAt).toISOString(), seconds: 8 }] },
    );
    await expect.poll(clipLabel).toMatch(/, Needs a look$/);
    expect([await menuOf(1), await menuOf(2)]).toEqual([['View details'], ['View details', 'Delete']]);

    executable.hold();
    await page.click('.rail button:has-text("Sync 1")');
    await expect.poll(() => executable.sends.length).toBe(1);
    expect([await menuOf(1), await menuOf(2)]).toEqual([['View details'], ['View details']]);
    executable.release();
    await expect.poll(async () => (await uploadRecord())?.status).toBe('done');
    expect([await menuOf(1), await menuOf(2)]).toEqual([['View details'], ['View details']]);
  });
});

// ---- a sync and a take: the queue waits while a take starts, records, saves or waits to be decided --

const STOPPED = `/home/artist/Videos/Tavrin/${HARBOR}/${RECORDED_AT + 60_000}.mp4`;
const held = () => {
  let release: () => void = () => {};
  const promise = new Promise<void>((resolve) => (release = resolve));
  return { promise, release };
};

/**
 * Signed in with a failed sync of Harbor study stored and its window remembered. The take's commands
 * answer from the test: the run's first listing of the artwork's takes, the start and the stop each
 * wait until the test lets them go; the stopped clip is listed until it is removed.
 */
async function withFailedSync(executable: ReturnType<typeof fakeExecutable>) {
  const gates = { listing: held(), start: held(), stop: held() };
  const disk = { stopped: false };
  let listings = 0;
  const take = { artworkId: HARBOR, path: TAKE, recordedAt: RECORDED_AT, seconds: 12.5, sealed: true, integrity: 'ok', aiUse: 'clear' };
  const takeCommands = async (cmd: string, args: Record<string, unknown> | null) => {
    switch (cmd) {
      case 'list_takes':
        if (args?.artworkId && listings++ === 0) await gates.listing.promise;
        return { value: disk.stopped ? [take, { ...take, path: STOPPED, recordedAt: RECORDED_AT + 60_000 }] : [take] };
      case 'start_recording':
        await gates.start.promise;
        return { value: STOPPED };
      case 'stop_recording':
        await gates.stop.promise;
        disk.stopped = true;
        return { value: { path: STOPPED, warning: null } };
      case 'remove_take':
        if (args?.path === STOPPED) disk.stopped = false;
        return { value: null };
      default:
        return executable.handler(cmd, args);
    }
  };
  await control('library', { email: USER.email, artworks: [{ id: HARBOR, title: TITLE, createdAt: '2026-05-01T10:00:00Z' }] });
  const byNode = { node: '__executable' };
  const ctx = await suite.open({
    bridge: {
      answers: {
        list_windows: { value: [{ id: 8, app: 'krita', title: 'harbor.kra', width: 800, height: 600, thumbnail: null }] },
        ...Object.fromEntries(
          ['list_takes', 'start_recording', 'stop_recording', 'remove_take', 'recorder_public_key', 'prepare_segment_file', 'sign_message', 'upload_segment'].map(
            (cmd) => [cmd, byNode],
          ),
        ),
      },
    },
  });
  page = ctx.page;
  await ctx.context.exposeFunction('__executable', takeCommands);
  const failed = { [HARBOR]: { status: 'failed', title: TITLE, takes: [], counted: [], message: 'The service is busy.', at: 1 } };
  await ctx.context.addInitScript((records) => {
    localStorage.setItem('tavrin-recorder-uploads', records);
    localStorage.setItem('tavrin-recorder-windows', JSON.stringify({ '11111111-1111-4111-8111-111111111111': { app: 'krita', title: 'harbor.kra' } }));
  }, JSON.stringify(failed));
  await goto(page);
  await signIn(page);
  await page.waitForSelector('.tkhead >> text=Harbor study');
  return gates;
}

const count = async (cmd: string) => (await calls(page)).filter((c) => c.cmd === cmd).length;
const modeNow = () => page.locator('main').getAttribute('data-mode');
const trayNotes = async () => ((await lastArgs('set_tray_menu'))?.model as { notes: string[] } | undefined)?.notes;

describe('a sync and a take', () => {
  it('shows a sync asked while another artwork records as waiting to upload, not as syncing', async () => {
    const orchardTake = { ...harborTake(1, 40), artworkId: ORCHARD, path: '/home/artist/Videos/Tavrin/orchard/take-1.mp4', recordedAt: Date.UTC(2026, 3, 1) };
    page = await studio(suite, { list_takes: { value: [orchardTake] } }, remembered('krita', 'harbor.kra'));
    await page.click('.rail .rb.big');
    await page.waitForSelector('main[data-mode=recording]');
    await page.click('.lrow:has-text("Orchard")');
    await page.click('.rail button:has-text("Sync 1")');
    await expect.poll(() => page.locator('.tkhead .state').textContent()).toBe('Waiting to upload');
    expect(await page.locator('.rail .lbl').textContent()).toBe('Waiting');
    expect(await page.locator('.lrow:has-text("Orchard") .lrow-line').textContent()).toBe('Waiting to upload');
    await page.waitForTimeout(300);
    expect(await count('recorder_public_key')).toBe(0);
  });

  it('runs a retry pressed while a take records only after the stopped clip is kept; Stop stops at once', async () => {
    const executable = fakeExecutable();
    const gates = await withFailedSync(executable);
    gates.start.release();
    gates.listing.release();
    await emit('tray-action', `record:${HARBOR}`);
    await expect.poll(modeNow).toBe('recording');

    await emit('tray-action', `retry:${HARBOR}`);
    await expect.poll(trayNotes).toEqual([`Waiting to upload ${TITLE}`]);
    await page.waitForTimeout(300);
    expect(await count('recorder_public_key')).toBe(0);

    gates.stop.release();
    await page.click('.rail button:has-text("Stop")');
    await expect.poll(modeNow).toBe('stopped');
    expect(await count('stop_recording')).toBe(1);
    await page.waitForTimeout(300);
    expect(await count('recorder_public_key')).toBe(0);

    // Kept, it is a clip like any other: it goes with the rest.
    await page.click('.rail [aria-label="Keep here"]');
    await expect.poll(() => uploadRecord().then((r) => r?.status)).toBe('done');
    expect(executable.sends).toHaveLength(2);
  });

  it('does not run a sync that met a start under way until the take is decided', async () => {
    const executable = fakeExecutable();
    const gates = await withFailedSync(executable);
    gates.stop.release();
    await emit('tray-action', `retry:${HARBOR}`);
    await expect.poll(trayNotes).toEqual([`Building time-lapse for ${TITLE}`]);
    await emit('tray-action', `record:${HARBOR}`);
    await expect.poll(() => count('start_recording')).toBe(1);
    // The run decides while the start is under way, then the take records.
    gates.listing.release();
    await expect.poll(trayNotes).toEqual([`Waiting to upload ${TITLE}`]);
    gates.start.release();
    await expect.poll(modeNow).toBe('recording');
    await page.waitForTimeout(300);
    expect(await count('recorder_public_key')).toBe(0);

    await page.click('.rail button:has-text("Stop")');
    await expect.poll(modeNow).toBe('stopped');
    await page.click('.rail [aria-label="Keep here"]');
    await expect.poll(() => uploadRecord().then((r) => r?.status)).toBe('done');
  });

  it('sends nothing of a clip deleted after a retry pressed during its save', async () => {
    const executable = fakeExecutable();
    const gates = await withFailedSync(executable);
    gates.start.release();
    gates.listing.release();
    await emit('tray-action', `record:${HARBOR}`);
    await expect.poll(modeNow).toBe('recording');
    await page.click('.rail button:has-text("Stop")');
    await expect.poll(() => count('stop_recording')).toBe(1);
    await emit('tray-action', `retry:${HARBOR}`);
    gates.stop.release();
    await expect.poll(modeNow).toBe('stopped');
    await page.waitForTimeout(300);
    expect(await count('recorder_public_key')).toBe(0);

    await page.click('.rail button:has-text("Delete")');
    await page.click('dialog[aria-label="Delete this clip?"] button:text-is("Delete")');
    await expect.poll(() => uploadRecord().then((r) => r?.status)).toBe('done');
    const prepared = (await calls(page)).filter((c) => c.cmd === 'prepare_segment_file').map((c) => c.args?.path);
    expect(prepared).toEqual([TAKE]);
  });
});
