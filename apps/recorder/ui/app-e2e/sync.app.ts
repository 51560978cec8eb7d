// Syncing a take in the real application, against the stand-in web service through real curl: the
// executable prepares the sealed take and its upload copy, signs the page's manifest with the device
// key and sends the copy; the stand-in checks the manifest's form, the signature against the
// registered key and the file's digest. A send that breaks off midway leaves the signed upload
// stored, and the status menu's retry finishes it under the same segment.

import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { execFile } from 'node:child_process';
import { basename, dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { describe, expect, it } from 'vitest';
import { createArtwork, press, recordWindow, signIn, USER } from './flows';
import { appSuite } from './app';
import { devicePublicKey } from './takes';
import { clickTray, trayMenu } from './tray';
import { poll, type Session } from './webdriver';

const suite = appSuite();

interface ServiceState {
  devices: { publicKey: string; id: string }[];
  segments: { id: string; artworkId: string; deviceId: string; closed: boolean; filled: boolean }[];
  uploads: { kind: string; artworkId: string; segmentId: string; manifest: string; sha256: string }[];
  libraries: Record<string, { id: string; title: string; segments: { source: string }[] }[]>;
}

const sha256 = (file: string) => createHash('sha256').update(readFileSync(file)).digest('hex');

async function serviceState(siteUrl: string): Promise<ServiceState> {
  return (await (await fetch(`${siteUrl}/__standin/state`)).json()) as ServiceState;
}

/** Every segment upload the stand-in received, with what its checks found. */
interface ReceivedUpload {
  segmentId: string | null;
  signatureVerified: boolean;
  digestVerified: boolean;
  outcome: 'accepted' | 'refused' | 'failed' | 'dropped';
}

async function receivedUploads(siteUrl: string): Promise<ReceivedUpload[]> {
  return (await (await fetch(`${siteUrl}/__standin/uploads`)).json()) as ReceivedUpload[];
}

async function pageStorage(session: Session): Promise<Record<string, string>> {
  return session.execute<Record<string, string>>('return { ...localStorage };');
}

const transferKeys = (storage: Record<string, string>) => Object.keys(storage).filter((k) => k.startsWith('tavrin-recorder-transfer:'));

/**
 * Starts the application with the drawing window animating, signs in and creates an artwork titled
 * `title`; answers the application and the artwork's id on the web service.
 */
async function startOnArtwork(title: string) {
  const app = await suite.start({ windowTitle: 'Canvas' });
  await app.testWindow.command('animate 15');
  await signIn(app.session);
  await createArtwork(app.session, title);
  const artworkId = (await serviceState(app.standin.siteUrl)).libraries[USER.email]![0]!.id;
  return { app, artworkId };
}

describe.skipIf(suite.why !== null)('syncing through the application', () => {
  it('uploads a sealed take signed by the device key, and the retry finishes a send broken off midway', { timeout: 240_000 }, async () => {
    const { app, artworkId } = await startOnArtwork('Night harbour');
    const { session, testWindow, standin, env } = app;

    await recordWindow(session, 'Canvas');
    await new Promise((resolve) => setTimeout(resolve, 3_000));
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));

    // The first send breaks off midway: the service reads part of the file and drops the connection.
    const fail = await fetch(`${standin.siteUrl}/__standin/uploads/fail`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ count: 1, mode: 'drop' }),
    });
    expect(fail.ok).toBe(true);
    await press(session, '.rail button.rb.big', 'Sync');
    await session.waitForText('.rail-alert', 'This segment could not be uploaded.', 120_000);

    const refused = await serviceState(standin.siteUrl);
    expect(refused.uploads).toEqual([]);
    expect(refused.segments).toHaveLength(1);
    const segment = refused.segments[0]!;
    expect(segment).toMatchObject({ artworkId, closed: true, filled: false });
    expect(await receivedUploads(standin.siteUrl)).toMatchObject([{ outcome: 'dropped' }]);
    const stored = transferKeys(await pageStorage(session));
    expect(stored).toHaveLength(1);

    await clickTray(env, 'Retry Night harbour');
    const card = await poll('the clip to show as synced', 120_000, async () => {
      const label = await session.attribute('.tmc[role=group]', 'aria-label').catch(() => null);
      return label && label.endsWith(', Synced') ? label : undefined;
    });
    expect(card).toMatch(/^Clip 1,/);

    // The service took the file under the segment the first run opened, from this device.
    const done = await serviceState(standin.siteUrl);
    expect(done.segments).toHaveLength(1);
    expect(done.uploads).toHaveLength(1);
    const upload = done.uploads[0]!;
    expect(upload).toMatchObject({ kind: 'segment', artworkId, segmentId: segment.id });
    const publicKey = await devicePublicKey(session);
    const device = done.devices.find((d) => d.publicKey === publicKey);
    expect(device?.id).toBe(segment.deviceId);

    const [take] = await session.execute<{ path: string }[]>(`return await window.__TAVRIN__.invoke('list_takes', { artworkId: ${JSON.stringify(artworkId)} })`);
    const copy = join(dirname(take!.path), `upload-${basename(take!.path)}`);
    const manifest = JSON.parse(upload.manifest) as Record<string, unknown>;
    expect(manifest).toMatchObject({
      artworkId,
      deviceId: device!.id,
      segmentId: segment.id,
      recordedApp: 'macos.tavrin',
      captureHash: sha256(take!.path),
      uploadHash: sha256(copy),
    });
    expect(upload.sha256).toBe(sha256(copy));
    // The retry sent the stored manifest again, and the service verified it with the registered key.
    expect((await receivedUploads(standin.siteUrl))[1]).toMatchObject({
      segmentId: segment.id,
      signatureVerified: true,
      digestVerified: true,
      outcome: 'accepted',
    });
    expect(stored[0]).toBe(`tavrin-recorder-transfer:${device!.id}:${artworkId}:${basename(take!.path)}`);

    const storage = await pageStorage(session);
    expect(transferKeys(storage)).toEqual([]);
    expect(JSON.parse(storage['tavrin-recorder-uploads']!)[artworkId]).toMatchObject({
      status: 'done',
      linked: [{ name: basename(take!.path), segmentId: segment.id }],
    });
    expect(await session.findAll('.rail-alert')).toHaveLength(0);
  });

  it('takes Stop at once after a retry from the status item during a take, and syncs after the decision', { timeout: 300_000 }, async () => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session, testWindow, standin, env } = app;
    await testWindow.command('animate 15');
    await signIn(session);
    await createArtwork(session, 'Night harbour');

    // A first clip whose sync fails: the status menu offers "Retry Night harbour".
    await recordWindow(session, 'Canvas');
    await new Promise((resolve) => setTimeout(resolve, 2_000));
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    await fetch(`${standin.siteUrl}/__standin/uploads/fail`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ count: 1, mode: 'drop' }),
    });
    await press(session, '.rail button.rb.big', 'Sync');
    await session.waitForText('.rail-alert', 'This segment could not be uploaded.', 120_000);
    expect(await receivedUploads(standin.siteUrl)).toHaveLength(1);

    // The second take records; the retry pressed meanwhile waits, and Stop is taken at once.
    await press(session, '.rail button.rb.big');
    await session.waitForText('.rail button.rb', 'Pause', 30_000);
    await new Promise((resolve) => setTimeout(resolve, 2_000));
    await clickTray(env, 'Retry Night harbour');
    await poll('the status menu to say the sync waits', 15_000, async () =>
      (await trayMenu(env)).some((e) => e.label === 'Waiting to upload Night harbour') ? true : undefined,
    );
    await new Promise((resolve) => setTimeout(resolve, 2_000));
    expect(await receivedUploads(standin.siteUrl)).toHaveLength(1);
    expect(await session.attribute('main', 'data-mode')).toBe('recording');

    await clickTray(env, 'Stop');
    await session.waitFor('main[data-mode=stopped]', 30_000);
    await new Promise((resolve) => setTimeout(resolve, 2_000));
    expect(await receivedUploads(standin.siteUrl)).toHaveLength(1);

    // Kept here: the queued sync runs, with both clips.
    await press(session, '.rail [aria-label="Keep here"]');
    await poll('both clips to show as synced', 180_000, async () => {
      const labels = await session.execute<string[]>(
        "return [...document.querySelectorAll('.tmc[role=group]')].map((c) => c.getAttribute('aria-label'));",
      );
      return labels.length === 2 && labels.every((l) => l.endsWith(', Synced')) ? true : undefined;
    });
    const done = await serviceState(standin.siteUrl);
    expect(done.uploads).toHaveLength(2);
    expect((await receivedUploads(standin.siteUrl)).map((u) => u.outcome)).toEqual(['dropped', 'accepted', 'accepted']);
  });

  it('names a take that never finished saving as the clip to remove, and syncs once it is deleted', { timeout: 300_000 }, async () => {
    const app = await suite.start({ windowTitle: 'Canvas' });
    const { session, standin } = app;
    await app.testWindow.command('animate 15');
    await signIn(session);
    await createArtwork(session, 'Tide pools');
    const artworkId = (await serviceState(standin.siteUrl)).libraries[USER.email]![0]!.id;
    // What Tavrin killed during a take leaves: a take file cut off, with neither facts nor seal.
    mkdirSync(join(app.recordings, artworkId), { recursive: true });
    writeFileSync(join(app.recordings, artworkId, `${Date.now() - 60_000}.mp4`), Buffer.alloc(4096, 7));

    await recordWindow(session, 'Canvas');
    await new Promise((resolve) => setTimeout(resolve, 3_000));
    await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
    const REMOVE = 'Remove clip 1 to upload.';
    /** The Sync's state and its note, as the page shows them. */
    const syncShown = (css: string, label: string) =>
      poll(`${label} to be shown`, 60_000, async () => {
        const shown = await session.execute<{ disabled: boolean; note: string } | null>(
          `const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
           return b ? { disabled: b.disabled, note: b.closest('.tip')?.querySelector('.tip-note')?.textContent ?? '' } : null;`,
          css,
          label,
        );
        return shown ?? undefined;
      });
    await session.waitFor('main.app.player[data-mode=stopped]', 60_000);
    // The cut take is known once the takes are listed again after the stop, which a loaded machine
    // may hold up past the stopped clip's first showing.
    await expect.poll(() => syncShown('.rail button.rb.big', 'Sync'), { timeout: 60_000 }).toEqual({ disabled: true, note: REMOVE });
    expect(await session.text('.rail-alert')).toBe('Clip 1 did not finish saving.');

    await press(session, '.rail button.rb', 'Keep');
    await session.waitFor('main.app.player[data-mode=takes]', 30_000);
    await expect.poll(() => syncShown('.rail button.rb', 'Sync 1'), { timeout: 60_000 }).toEqual({ disabled: true, note: REMOVE });
    expect(await session.text('.lrow.on .n')).toBe('1');
    expect((await trayMenu(app.env)).some((e) => e.label.startsWith('Retry'))).toBe(false);

    // The cut clip's own menu deletes it; then the artwork syncs the kept clip.
    await session.click('button[aria-label="Clip 1 options"]');
    await press(session, '.clip-menu .mi', 'Delete');
    await press(session, '.clip-card button', 'Delete');
    await poll('Sync to be offered', 30_000, async () => ((await syncShown('.rail button.rb', 'Sync 1')).disabled ? undefined : true));
    await press(session, '.rail button.rb', 'Sync 1');
    const uploads = await poll('the kept clip to be sent', 120_000, async () => {
      const received = await receivedUploads(standin.siteUrl);
      return received.some((u) => u.outcome === 'accepted') ? received : undefined;
    });
    expect(uploads.map((u) => u.outcome)).toEqual(['accepted']);
  });

  it('offers no Delete on any clip of an artwork a held sync takes, flagged or not, refuses one pressed as it starts, and offers it again once the run ends', { timeout: 300_000 }, async () => {
    const { app, artworkId } = await startOnArtwork('Night harbour');
    const { session, testWindow, standin, env } = app;

    /** Records a take of a few seconds and keeps it; `during` runs while it records. */
    const keepTake = async (start: () => Promise<unknown>, during?: () => Promise<void>) => {
      await start();
      await new Promise((resolve) => setTimeout(resolve, 2_000));
      await during?.();
      await new Promise((resolve) => setTimeout(resolve, 1_000));
      await session.click(await session.waitForText('.rail button.rb.big', 'Stop', 30_000));
      await press(session, '.rail button.rb', 'Keep');
      await session.waitFor('main.app.player[data-mode=takes]', 60_000);
    };
    await keepTake(() => recordWindow(session, 'Canvas'));
    // Keys another program sends to the drawing window: the input watch flags the second take.
    await keepTake(
      async () => {
        await press(session, '.rail button.rb.big');
        await session.waitForText('.rail button.rb', 'Pause', 30_000);
      },
      () => promisify(execFile)('xdotool', ['key', '--window', String(testWindow.id), ...'abcdefghijkl'.split('')], { env, timeout: 15_000 }).then(() => {}),
    );
    const takes = () =>
      session.execute<{ path: string; aiUse: string }[]>(`return await window.__TAVRIN__.invoke('list_takes', { artworkId: ${JSON.stringify(artworkId)} })`);
    const before = await takes();
    expect(before.map((t) => t.aiUse.includes('input:synthetic')).sort()).toEqual([false, true]);

    /** Closes the open card with a press beside it, once the press guard lets it through. */
    const closeCard = async () => {
      await new Promise((resolve) => setTimeout(resolve, 700));
      await session.click('.tkhead h1');
      await session.waitGone('.clip-card');
    };
    /** The items of clip `n`'s menu, closed again. */
    const menuOf = async (n: number) => {
      await session.click(`button[aria-label="Clip ${n} options"]`);
      await session.waitFor('.clip-card .mi');
      const items = await session.execute<string[]>("return [...document.querySelectorAll('.clip-card .mi')].map((e) => e.textContent.trim());");
      await closeCard();
      return items;
    };
    await session.waitGone('.toast', 30_000);
    expect([await menuOf(1), await menuOf(2)]).toEqual([['View details', 'Delete'], ['View details', 'Delete']]);

    // Every send of the artwork's clips is held for a while and then refused: the run ends unsent.
    const held = await fetch(`${standin.siteUrl}/__standin/force`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ path: `/api/artworks/${artworkId}/segment`, exact: true, method: 'POST', delayMs: 25_000, status: 503, times: 0 }),
    });
    expect(held.ok).toBe(true);

    // Clip 1's question is open when Sync is pressed; its Delete lands in the same moment, before
    // the page has drawn the run: the store refuses it and says why.
    await session.click('button[aria-label="Clip 1 options"]');
    await press(session, '.clip-menu .mi', 'Delete');
    await session.waitForText('.clip-card button', 'Delete');
    await session.execute(`
      const named = (css, text) => [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text);
      named('.rail button.rb', 'Sync 2').click();
      named('.clip-card button', 'Delete').click();`);
    await session.waitForText('p.banner', 'This clip is being synced.');
    await closeCard();

    // While the run holds, neither clip offers Delete.
    expect([await menuOf(1), await menuOf(2)]).toEqual([['View details'], ['View details']]);
    expect((await receivedUploads(standin.siteUrl)).filter((u) => u.outcome === 'accepted')).toEqual([]);

    // Once the run ends, both offer it again; both takes are still there.
    await poll('Delete to be offered again', 120_000, async () => ((await menuOf(1)).includes('Delete') ? true : undefined));
    expect(await menuOf(2)).toEqual(['View details', 'Delete']);
    const after = await takes();
    expect(after.map((t) => t.path).sort()).toEqual(before.map((t) => t.path).sort());
    for (const take of after) expect(existsSync(take.path)).toBe(true);
  });
});
