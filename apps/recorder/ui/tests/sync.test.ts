import { afterEach, describe, expect, it, vi } from 'vitest';
import { canonicalJson as serviceCanonicalJson } from '../../../../tools/standin/standin.mjs';
import type { PreparedSegment, TakeEntry } from '../src/bridge';
import type { WorkGauge } from '../src/model/gauge';
import { buildManifest, canonicalJson, MANIFEST_NUMBER_TEXT, recordedDuration } from '../src/sync/manifest';
import { parseUploads, queuedRecord, type RunningUpload, type UploadRecords } from '../src/sync/records';
import { NO_CLIPS_TEXT, runArtworkUpload, UPLOAD_FALLBACK_TEXT, type RunPanel } from '../src/sync/run';
import { CHANGED_UPLOAD_TEXT, transferKey, transferText, type PendingTransfer } from '../src/sync/transfers';
import { nativePorts, type SyncPorts } from '../src/sync/upload';
import { isSending, nextQueued, problemOf, syncProblem, trayUploads } from '../src/sync/queue';
import { artworkStatusLine, clipNote, clipStatus, mergeClips } from '../src/library/clips';
import { decisionOffers } from '../src/sync/offer';
import { buildTrayModel } from '../src/recording/tray';
import { registerDevice, type LibraryArtwork } from '../src/web/client';
import { connectPanel, createPanel, updateBlockers, type Panel } from '../src/stores/panel';
import { UPLOADS_KEY } from '../src/sync/records';
import { UpdateController, updateBlocker } from '../src/updates/controller';
import { ART, artwork, DEVICE, MemoryStorage, OTHER, take } from './fixtures';
import { authOf, deferred, flush, platform, REFUSED, running, sessionOf, WIN, type Deferred } from './panel-fakes';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the upload answer', () => {
  it('is shown without control and direction characters, and keeps its words', async () => {
    const answer = 'Upload \u202Edeliaf\u202C.\r\nQuota\u0000 full\u001b[0m';
    const invoke = vi.fn(async () => Promise.reject(answer));
    vi.stubGlobal('window', { __TAVRIN__: { invoke } });
    const args = { path: '/p', url: 'http://127.0.0.1:3000/api', token: 't', manifest: '{}', signature: 's' };
    await expect(nativePorts.send(args)).rejects.toThrow(/^Upload deliaf\. Quota full\[0m$/);
    expect(invoke).toHaveBeenCalledWith('upload_segment', args);
  });
});

describe('the canonical manifest text', () => {
  const full = {
    uploadHash: 'u'.repeat(64),
    segmentId: 'seg',
    recordedDuration: 63,
    previousHash: 'p',
    nonce: 'n',
    deviceId: 'dev',
    captureHash: 'c'.repeat(64),
    artworkId: 'art',
    aiUse: 'app:codex',
  };

  it.each([
    [
      'every field, in key order',
      buildManifest(full),
      `{"aiUse":"app:codex","artworkId":"art","captureHash":"${'c'.repeat(64)}","deviceId":"dev","nonce":"n","previousHash":"p","recordedApp":"macos.tavrin","recordedDuration":63,"segmentId":"seg","uploadHash":"${'u'.repeat(64)}"}`,
    ],
    [
      'an empty nonce and previous hash are left out',
      buildManifest({ ...full, aiUse: 'clear', nonce: '', previousHash: '' }),
      `{"aiUse":"clear","artworkId":"art","captureHash":"${'c'.repeat(64)}","deviceId":"dev","recordedApp":"macos.tavrin","recordedDuration":63,"segmentId":"seg","uploadHash":"${'u'.repeat(64)}"}`,
    ],
    [
      'a take without a verdict has no aiUse',
      buildManifest({ ...full, aiUse: null, nonce: undefined, previousHash: null }),
      `{"artworkId":"art","captureHash":"${'c'.repeat(64)}","deviceId":"dev","recordedApp":"macos.tavrin","recordedDuration":63,"segmentId":"seg","uploadHash":"${'u'.repeat(64)}"}`,
    ],
    ['keys by UTF-16 code unit, not by locale', canonicalJson({ b: 1, a: 2, B: 3, Z: 4, é: 5, '\u{1F600}': 6, '\uFFFD': 7 }), '{"B":3,"Z":4,"a":2,"b":1,"é":5,"\u{1F600}":6,"\uFFFD":7}'],
    ['the largest safe integer and a negative one', canonicalJson({ big: 2 ** 53 - 1, low: -3, zero: -0 }), '{"big":9007199254740991,"low":-3,"zero":0}'],
    [
      'short escapes, lower-case hexadecimal for other control characters, the rest as it is',
      canonicalJson({ s: '"\\\b\f\n\r\t\u0001\u001f\u007f/é\u{1F600}\u2028' }),
      '{"s":"\\"\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\u007f/é\u{1F600}\u2028"}',
    ],
    ['other values as JSON; undefined members left out', canonicalJson({ t: true, n: null, u: undefined }), '{"n":null,"t":true}'],
  ])('%s', (_, text, expected) => {
    expect(text).toBe(expected);
  });

  it('is the text the web service rebuilds from the fields it receives', () => {
    const manifest = buildManifest({ ...full, nonce: 'a\u0001"b', aiUse: 'é\u{1F600}' });
    expect(serviceCanonicalJson(JSON.parse(manifest) as Record<string, unknown>)).toBe(manifest);
  });

  it.each([1.5, 2 ** 53, -(2 ** 53), Number.NaN, Number.POSITIVE_INFINITY])('refuses the number %d', (n) => {
    expect(() => canonicalJson({ n })).toThrow(MANIFEST_NUMBER_TEXT);
  });

  it.each([
    [62.5, 63],
    [62.4, 62],
    [0.5, 1],
    [-0.4, 0],
    [-7, 0],
  ])('a clip of %d s is recorded as %d s', (seconds, whole) => {
    expect(recordedDuration(seconds)).toBe(whole);
    expect(buildManifest({ ...full, recordedDuration: recordedDuration(seconds) })).toContain(`"recordedDuration":${whole},`);
  });
});

// ---- the run over an artwork, against a fake executable and web service ------------------------

const T0 = Date.UTC(2026, 8, 1);
const segmentId = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

const takeOf = (artworkId: string, n: number, seconds = 10): TakeEntry =>
  take(artworkId, T0 + n, { path: `/home/a/Videos/Tavrin/${artworkId}/${T0 + n}.mp4`, seconds, aiUse: 'clear' });
const nameOf = (take: TakeEntry) => take.path.slice(take.path.lastIndexOf('/') + 1);

/** A library artwork that lists these segments (by id) as already on the web service. */
const art = (id: string, title: string, segments: string[] = []): LibraryArtwork =>
  artwork(id, title, new Date(T0 - 1000).toISOString(), {
    segments: segments.map((s, i) => ({ source: `segment-${s}.mp4`, recordedAt: new Date(T0 - 500 + i).toISOString(), seconds: 10 })),
  });

interface Sent {
  path: string;
  url: string;
  token: string;
  manifest: string;
  signature: string;
}

/** The executable and the web service as a run sees them, with the failures a test scripts. */
function fakeWorld() {
  const storage = new MemoryStorage();
  const world = {
    storage,
    issued: 0,
    signed: [] as string[],
    sent: [] as Sent[],
    closed: [] as string[],
    prepared: [] as string[],
    registered: 0,
    deviceId: DEVICE,
    /** Paths whose send fails with this text. */
    failSend: new Map<string, string>(),
    /** Upload-copy digests by take path (a rebuilt copy changes it). */
    uploadHash: new Map<string, string>(),
    ports: null as unknown as SyncPorts,
  };
  world.ports = {
    publicKey: async () => 'KEY',
    registerDevice: async (token, key) => {
      expect([token, key]).toEqual(['token-1', 'KEY']);
      world.registered += 1;
      return { id: world.deviceId };
    },
    prepare: async (path): Promise<PreparedSegment> => {
      world.prepared.push(path);
      return {
        captureHash: `c-${path}`,
        uploadPath: path.replace(/(\d+\.mp4)$/, 'upload-$1'),
        uploadHash: world.uploadHash.get(path) ?? `u-${path}`,
        aiUse: 'clear',
        seconds: 3,
        bytes: 100,
      };
    },
    issue: async () => {
      world.issued += 1;
      return { segmentId: segmentId(world.issued), nonce: `n${world.issued}`, previousHash: '' };
    },
    sign: async (message) => {
      world.signed.push(message);
      return `sig-${world.signed.length}`;
    },
    send: async (args) => {
      world.sent.push(args);
      const failure = world.failSend.get(args.path);
      if (failure) throw new Error(failure);
    },
    close: async (_token, id) => {
      world.closed.push(id);
    },
    storage: () => storage,
  };
  return world;
}

type World = ReturnType<typeof fakeWorld>;

/** The panel around a run: records, library, takes, the gauge and the run state, all in memory. */
function fakePanel(world: World, library: LibraryArtwork[], takes: TakeEntry[], records: UploadRecords = {}) {
  const state = {
    records,
    running: [] as (RunningUpload | null)[],
    work: [] as (WorkGauge | null)[],
    takes: [...takes],
    libraryLoads: 0,
    locked: false,
    /** The paths of stopped clips that wait for their decision. */
    waiting: new Set<string>(),
  };
  let clock = T0 + 1_000_000;
  const panel: RunPanel = {
    ports: world.ports,
    siteUrl: 'http://127.0.0.1:3000',
    locked: () => state.locked,
    running: () => state.running.at(-1) ?? null,
    setRunning: (r) => state.running.push(r),
    records: () => state.records,
    writeRecords: (next) => {
      state.records = next;
    },
    artwork: (id) => library.find((a) => a.id === id) ?? null,
    listTakes: async (id) => state.takes.filter((t) => t.artworkId === id),
    replaceTakes: () => {},
    listSegment: (id, segment) => {
      const listed = library.find((a) => a.id === id);
      if (listed) listed.segments = [...(listed.segments ?? []), segment];
    },
    setWork: (w) => state.work.push(w),
    underWay: () => false,
    waiting: () => state.waiting,
    account: () => () => true,
    token: async () => 'token-1',
    refused: () => {},
    loadLibrary: () => {
      state.libraryLoads += 1;
    },
    now: () => ++clock,
  };
  return { state, panel };
}

const queued = (title: string): UploadRecords => ({ [ART]: queuedRecord(undefined, title, T0) });
const keyOf = (take: TakeEntry, device = DEVICE, art = ART) => transferKey(device, art, nameOf(take));

describe('an upload run', () => {
  it('sends each new clip signed, links it, and marks the record done', async () => {
    const world = fakeWorld();
    const takes = [takeOf(ART, 1, 62.5), takeOf(ART, 2, 4)];
    const { state, panel } = fakePanel(world, [art(ART, 'Harbor')], takes, queued('Harbor'));
    await runArtworkUpload(ART, panel);

    expect(world.registered).toBe(1);
    expect(world.sent.map((s) => [s.path, s.url, s.token, s.signature])).toEqual([
      [takes[0]!.path.replace(/\d+\.mp4$/, `upload-${T0 + 1}.mp4`), `http://127.0.0.1:3000/api/artworks/${ART}/segment`, 'token-1', 'sig-1'],
      [takes[1]!.path.replace(/\d+\.mp4$/, `upload-${T0 + 2}.mp4`), `http://127.0.0.1:3000/api/artworks/${ART}/segment`, 'token-1', 'sig-2'],
    ]);
    // What was signed is what was sent: the manifest of the first clip, with its rounded length.
    expect(world.sent[0]!.manifest).toBe(world.signed[0]);
    expect(JSON.parse(world.signed[0]!)).toEqual({
      aiUse: 'clear',
      artworkId: ART,
      captureHash: `c-${takes[0]!.path}`,
      deviceId: DEVICE,
      nonce: 'n1',
      recordedApp: 'macos.tavrin',
      recordedDuration: 63,
      segmentId: segmentId(1),
      uploadHash: `u-${takes[0]!.path}`,
    });
    expect(world.storage.keys()).toEqual([]);
    expect(world.closed).toEqual([]);
    const record = state.records[ART]!;
    expect(record).toMatchObject({
      status: 'done',
      title: 'Harbor',
      takes: takes.map(nameOf),
      counted: takes.map(nameOf),
      linked: [
        { name: nameOf(takes[0]!), segmentId: segmentId(1) },
        { name: nameOf(takes[1]!), segmentId: segmentId(2) },
      ],
    });
    expect(record.message).toBeUndefined();
    expect(state.running).toEqual([
      { artworkId: ART, phase: 'building' },
      { artworkId: ART, phase: 'uploading' },
      null,
    ]);
    expect(state.work[0]).toMatchObject({ artworkId: ART, phase: 'read', seconds: 66.5, done: 0, total: 0 });
    expect(state.work.at(-1)).toBeNull();
    expect(state.libraryLoads).toBe(1);
    expect(panel.running()).toBeNull();
    // Before the library loads again, the clips the service took are counted, synced.
    const summary = mergeClips(panel.artwork(ART), takes, record.linked);
    expect(summary.items.map((c) => [c.path, c.state, c.seconds])).toEqual([
      [takes[0]!.path, 'online', 63],
      [takes[1]!.path, 'online', 4],
    ]);
  });

  it.each([
    ['sends the others, and the record is done', [takeOf(ART, 1), takeOf(ART, 2)], [takeOf(ART, 1)]],
    ['has nothing to send: done, nothing sent', [takeOf(ART, 2)], []],
  ])('leaves out a stopped clip that waits for its decision: %s', async (_name, takes, sent) => {
    const world = fakeWorld();
    const { state, panel } = fakePanel(world, [art(ART, 'Harbor')], takes, queued('Harbor'));
    state.waiting.add(takeOf(ART, 2).path);
    await runArtworkUpload(ART, panel);
    expect(world.prepared).toEqual(sent.map((t) => t.path));
    expect(state.records[ART]).toMatchObject({ status: 'done', takes: sent.map(nameOf) });
  });

  it('keeps a failed send for the next run, which sends the same signed text under the same segment', async () => {
    const world = fakeWorld();
    const takes = [takeOf(ART, 1), takeOf(ART, 2), takeOf(ART, 3)];
    const upload2 = takes[1]!.path.replace(/\d+\.mp4$/, `upload-${T0 + 2}.mp4`);
    world.failSend.set(upload2, 'The website is not running, so this segment is waiting on this computer.');
    const { state, panel } = fakePanel(world, [art(ART, 'Harbor')], takes, queued('Harbor'));
    await runArtworkUpload(ART, panel);

    // The first clip is linked and its transfer gone; the second's stays and its segment is closed;
    // the third is not tried.
    expect(world.prepared).toEqual([takes[0]!.path, takes[1]!.path]);
    expect(world.closed).toEqual([segmentId(2)]);
    expect(world.storage.keys()).toEqual([keyOf(takes[1]!)]);
    const stored = JSON.parse(world.storage.getItem(keyOf(takes[1]!))!) as PendingTransfer;
    expect(Object.keys(stored)).toEqual(['deviceId', 'segmentId', 'manifest', 'signature', 'captureHash', 'uploadHash']);
    expect(stored).toMatchObject({ deviceId: DEVICE, segmentId: segmentId(2), signature: 'sig-2' });
    expect(state.records[ART]).toMatchObject({
      status: 'failed',
      message: 'The website is not running, so this segment is waiting on this computer.',
      linked: [{ name: nameOf(takes[0]!), segmentId: segmentId(1) }],
      counted: [nameOf(takes[0]!)],
    });
    expect(state.work.at(-1)).toBeNull();

    // The retry: no new segment for the second clip and no signing, the stored text sent again.
    world.failSend.clear();
    const sentBefore = world.sent.length;
    state.records = { ...state.records, [ART]: queuedRecord(state.records[ART], 'Harbor', T0) };
    await runArtworkUpload(ART, panel);
    const resent = world.sent[sentBefore]!;
    expect([resent.path, resent.manifest, resent.signature]).toEqual([upload2, stored.manifest, 'sig-2']);
    expect(world.issued).toBe(3); // segments 1 and 2 in the first run, 3 for the third clip now
    expect(world.signed).toHaveLength(3);
    expect(world.storage.keys()).toEqual([]);
    expect(state.records[ART]).toMatchObject({
      status: 'done',
      linked: [1, 2, 3].map((n) => ({ name: nameOf(takes[n - 1]!), segmentId: segmentId(n) })),
    });
    expect(state.records[ART]!.message).toBeUndefined();
  });

  it('refuses, every time, a stored upload whose take or upload copy changed, and keeps it', async () => {
    const world = fakeWorld();
    const take = takeOf(ART, 1);
    const transfer: PendingTransfer = {
      deviceId: DEVICE,
      segmentId: segmentId(9),
      manifest: '{}',
      signature: 'old',
      captureHash: `c-${take.path}`,
      uploadHash: 'the copy before it was rebuilt',
    };
    world.storage.setItem(keyOf(take), transferText(transfer));
    const { state, panel } = fakePanel(world, [art(ART, 'Harbor')], [take], queued('Harbor'));
    for (let i = 0; i < 2; i++) {
      state.records = { ...state.records, [ART]: queuedRecord(state.records[ART], 'Harbor', T0) };
      await runArtworkUpload(ART, panel);
      expect(state.records[ART]).toMatchObject({ status: 'failed', message: CHANGED_UPLOAD_TEXT });
    }
    expect(world.storage.getItem(keyOf(take))).toBe(transferText(transfer));
    expect([world.issued, world.signed.length, world.sent.length, world.closed.length]).toEqual([0, 0, 0, 0]);
  });

  it('closes the issued segment when the manifest cannot be built, and stores nothing', async () => {
    const world = fakeWorld();
    const { state, panel } = fakePanel(world, [art(ART, 'Harbor')], [takeOf(ART, 1, 2 ** 53)], queued('Harbor'));
    await runArtworkUpload(ART, panel);
    expect(state.records[ART]).toMatchObject({ status: 'failed', message: MANIFEST_NUMBER_TEXT });
    expect(world.closed).toEqual([segmentId(1)]);
    expect(world.signed).toEqual([]);
    expect(world.storage.keys()).toEqual([]);
  });

  it('fails with the JSON reader\'s text on a stored upload that is not JSON', async () => {
    const world = fakeWorld();
    const take = takeOf(ART, 1);
    world.storage.setItem(keyOf(take), '{not json');
    const { state, panel } = fakePanel(world, [art(ART, 'Harbor')], [take], queued('Harbor'));
    await runArtworkUpload(ART, panel);
    expect(state.records[ART]!.status).toBe('failed');
    expect(state.records[ART]!.message).toMatch(/JSON/);
    expect(world.prepared).toEqual([]);
  });

  it('takes a device id only when it looks like an id (it becomes part of a storage key)', async () => {
    const world = fakeWorld();
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(JSON.stringify({ data: { id: `${DEVICE}:${OTHER}` } }), { status: 200 })),
    );
    world.ports.registerDevice = registerDevice;
    const { state, panel } = fakePanel(world, [art(ART, 'Harbor')], [takeOf(ART, 1)], queued('Harbor'));
    await runArtworkUpload(ART, panel);
    expect(state.records[ART]).toMatchObject({ status: 'failed', message: UPLOAD_FALLBACK_TEXT });
    expect([world.prepared.length, world.issued, world.storage.length]).toEqual([0, 0, 0]);
  });

  it('links a stored upload that the library already lists instead of sending it again', async () => {
    const world = fakeWorld();
    const takes = [takeOf(ART, 1), takeOf(ART, 2)];
    const transfer = { deviceId: 'an-older-device-id', segmentId: segmentId(7), manifest: '{}', signature: 's', captureHash: 'c', uploadHash: 'u' };
    world.storage.setItem(transferKey(transfer.deviceId, ART, nameOf(takes[0]!)), transferText(transfer));
    const { state, panel } = fakePanel(world, [art(ART, 'Harbor', [segmentId(7)])], takes, queued('Harbor'));
    await runArtworkUpload(ART, panel);
    expect(world.prepared).toEqual([takes[1]!.path]);
    expect(state.records[ART]).toMatchObject({
      status: 'done',
      linked: [
        { name: nameOf(takes[0]!), segmentId: segmentId(7) },
        { name: nameOf(takes[1]!), segmentId: segmentId(1) },
      ],
    });
  });

  it.each([
    ['only synced clips: done, without registering the device', [takeOf(ART, 1)], [segmentId(7)], { status: 'done' }],
    ['no clips at all', [], [], { status: 'failed', message: NO_CLIPS_TEXT }],
    ['a changed clip blocks the run', [{ ...takeOf(ART, 1), integrity: 'changed' as const }], [], { status: 'failed', message: 'Changed after it was saved.' }],
  ])('%s', async (_, takes, segments, outcome) => {
    const world = fakeWorld();
    const linked = segments.length > 0 && takes[0] ? [{ name: nameOf(takes[0]), segmentId: segments[0]! }] : undefined;
    const start = { [ART]: { ...queuedRecord(undefined, 'Harbor', T0), ...(linked ? { linked } : {}) } };
    const { state, panel } = fakePanel(world, [art(ART, 'Harbor', segments)], takes, start);
    await runArtworkUpload(ART, panel);
    expect(state.records[ART]).toMatchObject(outcome);
    expect(world.registered).toBe(0);
    expect(state.running).toEqual([{ artworkId: ART, phase: 'building' }, null]);
    expect(state.work).toEqual([]);
  });

  it('does nothing while an update holds the panel, or while another run is under way', async () => {
    const world = fakeWorld();
    const { state, panel } = fakePanel(world, [art(ART, 'Harbor')], [takeOf(ART, 1)], queued('Harbor'));
    state.locked = true;
    await runArtworkUpload(ART, panel);
    state.locked = false;
    panel.running = () => ({ artworkId: OTHER, phase: 'uploading' });
    await runArtworkUpload(ART, panel);
    expect(state.records[ART]!.status).toBe('queued');
    expect(state.running).toEqual([]);
  });
});

describe('the queue with two accounts on one computer', () => {
  it("runs, lists and retries only the signed-in user's records; the other's stay as they were", async () => {
    const world = fakeWorld();
    const mine = art(ART, 'Harbor');
    const theirs = art(OTHER, 'Orchard');
    const theirRecord = { status: 'queued' as const, title: 'Orchard', takes: [], counted: [], at: T0 - 5 };
    const theirFailed = { ...theirRecord, status: 'failed' as const, message: 'Sign in required.' };
    const theirTransfer = transferKey(DEVICE, OTHER, `${T0 + 9}.mp4`);
    world.storage.setItem(theirTransfer, transferText({ deviceId: DEVICE, segmentId: segmentId(9), manifest: '{}', signature: 's', captureHash: 'c', uploadHash: 'u' }));

    // Their record came first in the queue; with my library, mine runs and theirs is skipped.
    const records: UploadRecords = { [OTHER]: theirRecord, ...queued('Harbor') };
    const own = new Set([mine.id]);
    expect(nextQueued(records, own)).toBe(ART);
    const { state, panel } = fakePanel(world, [mine], [takeOf(ART, 1), takeOf(OTHER, 9)], records);
    await runArtworkUpload(ART, panel);
    expect(state.records[OTHER]).toBe(theirRecord);
    expect(world.storage.getItem(theirTransfer)).not.toBeNull();
    expect(world.prepared).toEqual([takeOf(ART, 1).path]);
    expect(nextQueued(state.records, own)).toBeNull();

    // The status menu shows neither their waiting record nor their failed one.
    const tray = (all: UploadRecords, library: LibraryArtwork[]) =>
      buildTrayModel({
        signedIn: true,
        rec: null,
        mode: { name: 'home' },
        selectedArtworkId: null,
        ordered: library,
        resume: null,
        uploads: trayUploads(all, library, () => mergeClips(null, [])),
        running: null,
      });
    const withFailed = { ...state.records, [OTHER]: theirFailed, [ART]: { ...state.records[ART]!, status: 'failed' as const } };
    expect(tray(withFailed, [mine])).toMatchObject({ notes: [], retry: [{ id: ART, title: 'Harbor' }] });

    // Signed in as the other account, their record runs.
    expect(nextQueued(state.records, new Set([theirs.id]))).toBe(OTHER);
    expect(tray(state.records, [theirs]).notes).toEqual(['Waiting to upload Orchard']);
  });

  it('reads stored records back in their order, leaving out what is not a record', () => {
    const text = JSON.stringify({
      b: { status: 'queued', title: 'B', takes: ['1.mp4', 2], counted: [], at: 5 },
      a: { status: 'done', title: 'A', takes: [], counted: [], linked: [{ name: 'x', segmentId: 's' }, 'bad'], at: 1 },
      c: { status: 'lost' },
      d: 'text',
    });
    const records = parseUploads(text);
    expect(Object.keys(records)).toEqual(['b', 'a']);
    expect(records.b!.takes).toEqual(['1.mp4']);
    expect(records.a!.linked).toEqual([{ name: 'x', segmentId: 's' }]);
    expect(parseUploads('{broken')).toEqual({});
    expect(parseUploads(null)).toEqual({});
  });
});

// ---- the queue with the whole panel: a run beside a take, and the account a run belongs to -------

/**
 * A panel signed in as user a (token "token-1"), connected as the page runs it, whose upload runs use
 * the fake world. `disk` is what `list_takes` finds; the first listing of the artwork's takes for a
 * run waits until `listed` is resolved, so a test can act while the run decides.
 */
async function syncPanel(world: World, disk: TakeEntry[], records: UploadRecords = queued('Harbor'), segments: string[] = []) {
  const p = platform();
  const listed = deferred<void>();
  let first = true;
  p.answer('list_takes', async (args?: Record<string, unknown>) => {
    if (args?.artworkId && first) {
      first = false;
      await listed.promise;
    }
    return [...disk];
  });
  p.answer('remove_take', (args?: Record<string, unknown>) => {
    disk.splice(0, disk.length, ...disk.filter((t) => t.path !== args?.path));
  });
  p.answer('screen_access_granted', true);
  p.answer('list_windows', [WIN]);
  p.serve('/api/library', (token) => ({ artworks: token === 'tok-b' ? [art(OTHER, 'Orchard')] : [art(ART, 'Harbor', segments)] }));
  p.serve('/api/profiles/me', () => ({ displayName: 'A', avatarUrl: null }));
  p.storage.setItem(UPLOADS_KEY, JSON.stringify(records));
  const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
  const auth = authOf(sessionOf('a', 'token-1'));
  const panel = createPanel(auth.api, updates, world.ports);
  stops.push(connectPanel(panel));
  await flush();
  expect(panel.place.mode.name).toBe('home');
  return { p, panel, auth, release: () => listed.resolve() };
}

const stops: (() => void)[] = [];
afterEach(() => {
  for (const stop of stops.splice(0)) stop();
});

/** The status of the artwork's upload record. */
const statusOf = (panel: Panel) => panel.uploads.state.records[ART]?.status;

describe('a run and a take', () => {
  const older = takeOf(ART, 1);
  const stoppedTake = takeOf(ART, 5);

  it.each([
    ['Keep here', (panel: Panel) => panel.recording.keep(), [older, stoppedTake]],
    // Its artwork's sync is queued already: Sync is refused (the decision offers it dimmed), and
    // Keep here lets the queued sync send the clip too.
    ['Sync refused, then Keep here', (panel: Panel) => {
      panel.recording.syncStopped();
      expect([panel.place.mode.name, panel.status.state.toast]).toEqual(['stopped', 'Syncing']);
      panel.recording.keep();
    }, [older, stoppedTake]],
    ['Delete', (panel: Panel) => panel.recording.discard(), [older]],
  ] as const)('sends nothing of a stopped clip before its decision, %s', async (_name, decide, sent) => {
    const world = fakeWorld();
    const disk = [older];
    const { p, panel, release } = await syncPanel(world, disk);
    expect(panel.uploads.state.running).toEqual({ artworkId: ART, phase: 'building' });

    // While the run lists the takes, a recording is stopped: the save's gauge shows.
    const saved = deferred<{ path: string; warning: null }>();
    p.answer('stop_recording', () => saved.promise);
    panel.take.set(running(ART));
    panel.place.changeMode({ name: 'recording' });
    const stopping = panel.recording.stop();
    release();
    await flush();
    // The run found the take's work under way: it ended with its record still queued.
    expect(panel.recording.work?.phase).toBe('save');
    expect([statusOf(panel), panel.uploads.state.running, world.registered]).toEqual(['queued', null, 0]);

    disk.push(stoppedTake);
    saved.resolve({ path: stoppedTake.path, warning: null });
    await stopping;
    await flush();
    expect(panel.place.mode.name).toBe('stopped');
    expect([statusOf(panel), world.prepared]).toEqual(['queued', []]);

    await decide(panel);
    await flush();
    expect(panel.place.mode.name).toBe('takes');
    expect(statusOf(panel)).toBe('done');
    expect(world.prepared).toEqual(sent.map((t) => t.path));
    expect(panel.recording.work).toBeNull();
  });

  it('starts no run during a take that began while the run decided, and Stop stops at once', async () => {
    const world = fakeWorld();
    const disk = [older];
    const { p, panel, release } = await syncPanel(world, disk);
    const started = deferred();
    p.answer('start_recording', () => started.promise);
    panel.windows.rememberWindow(ART, WIN);
    const recording = panel.recording.record(ART, 'Harbor');
    await flush();
    expect(panel.recording.starting).toBe(true);
    release();
    await flush();
    expect([statusOf(panel), panel.uploads.state.running]).toEqual(['queued', null]);

    // The take records: the queue waits, the gauge stays free, and Stop is taken at once.
    started.resolve(null);
    await recording;
    await flush();
    expect(panel.take.rec).not.toBeNull();
    expect([panel.uploads.state.running, panel.recording.work, world.registered]).toEqual([null, null, 0]);
    disk.push(stoppedTake);
    p.answer('stop_recording', { path: stoppedTake.path, warning: null });
    p.emit('tray-action', 'stop');
    await flush();
    expect(p.calls('stop_recording')).toHaveLength(1);
    expect(panel.place.mode.name).toBe('stopped');
    expect(world.prepared).toEqual([]);

    panel.recording.keep();
    await flush();
    expect(statusOf(panel)).toBe('done');
    expect(world.prepared).toEqual([older.path, stoppedTake.path]);
  });
});

describe('a stopped clip waits for its decision', () => {
  const older = takeOf(ART, 1);
  const stoppedTake = takeOf(ART, 5);

  /** A panel at home whose take of Harbor has just stopped, with a sync queued during the take. */
  async function stoppedWithSyncQueued(world: World, disk: TakeEntry[]) {
    const made = await syncPanel(world, disk, {});
    made.release();
    const { p, panel } = made;
    panel.take.set(running(ART));
    panel.place.changeMode({ name: 'recording' });
    panel.uploads.queueUpload(ART, 'Harbor', null);
    disk.push(stoppedTake);
    p.answer('stop_recording', { path: stoppedTake.path, warning: null });
    await panel.recording.stop();
    await flush();
    expect(panel.place.mode).toMatchObject({ name: 'stopped', path: stoppedTake.path });
    return made;
  }

  /** The same account again, as a new sign-in or a page that started over. */
  const endings: [string, (made: Awaited<ReturnType<typeof syncPanel>>, world: World) => Promise<Panel>][] = [
    ['a sign-out', async ({ panel, auth }) => {
      auth.change(null);
      await flush();
      auth.change(sessionOf('a', 'token-1'));
      return panel;
    }],
    ['another account signing in', async ({ panel, auth }) => {
      auth.change(sessionOf('b', 'tok-b'));
      await flush();
      // Its own library, free to record: the first account's clip is not its decision.
      expect(panel.place.mode.name).toBe('home');
      expect(panel.recording.mayRecord).toBe(true);
      auth.change(sessionOf('a', 'token-1'));
      return panel;
    }],
    ['a reload of the page', async (_made, world) => {
      stops.splice(0).forEach((stop) => stop());
      const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
      const panel = createPanel(authOf(sessionOf('a', 'token-1')).api, updates, world.ports);
      stops.push(connectPanel(panel));
      return panel;
    }],
  ];

  it.each(endings)('through %s: shown again, and no run sends it before the decision', async (_name, ending) => {
    const world = fakeWorld();
    const disk = [older];
    const made = await stoppedWithSyncQueued(world, disk);
    const panel = await ending(made, world);
    await flush();
    expect(panel.place.mode).toMatchObject({ name: 'stopped', artworkId: ART, path: stoppedTake.path, take: 1 });
    expect([statusOf(panel), world.prepared]).toEqual(['queued', []]);
    expect(panel.recording.mayRecord).toBe(false);

    panel.recording.keep();
    await flush();
    expect(panel.place.mode.name).toBe('takes');
    expect(statusOf(panel)).toBe('done');
    expect(world.prepared).toEqual([older.path, stoppedTake.path]);
  });

  it('waits no more once its clip is gone from this computer: nothing is left stuck', async () => {
    const world = fakeWorld();
    const disk = [older];
    const { panel, auth } = await stoppedWithSyncQueued(world, disk);
    auth.change(null);
    await flush();
    disk.splice(disk.indexOf(stoppedTake), 1);
    auth.change(sessionOf('a', 'token-1'));
    await flush();
    expect(panel.place.mode.name).toBe('home');
    expect(panel.recording.mayRecord).toBe(true);
    expect(updateBlockers(panel).stopped).toBe(false);
    expect(statusOf(panel)).toBe('done');
    expect(world.prepared).toEqual([older.path]);
  });
});

describe('a run keeps the account it began with', () => {
  /** The tokens the run's web calls and sends went out with. */
  function tokenWorld() {
    const world = fakeWorld();
    const tokens: string[] = [];
    const send = world.ports.send;
    const sending = { held: null as Deferred<void> | null };
    world.ports.registerDevice = async (token) => {
      tokens.push(token);
      world.registered += 1;
      return { id: DEVICE };
    };
    world.ports.issue = async (token) => {
      tokens.push(token);
      world.issued += 1;
      return { segmentId: segmentId(world.issued), nonce: `n${world.issued}`, previousHash: '' };
    };
    world.ports.send = async (args) => {
      tokens.push(args.token);
      if (sending.held) await sending.held.promise;
      await send(args);
    };
    return { world, tokens, sending };
  }

  it.each([
    ['a sign-out before it sends: it waits for the account to sign in again', 'listing', null],
    ['another account before it sends: it waits for its own', 'listing', sessionOf('b', 'tok-b')],
    ['a sign-out while it sends: it carries on with its token', 'sending', null],
  ] as const)('%s', async (_name, when, next) => {
    const { world, tokens, sending } = tokenWorld();
    const { panel, auth, release } = await syncPanel(world, [takeOf(ART, 1)]);
    if (when === 'sending') {
      sending.held = deferred<void>();
      release();
      await flush();
      expect(world.sent).toHaveLength(0);
      expect(tokens).toEqual(['token-1', 'token-1', 'token-1']);
    }
    auth.change(next);
    await flush();
    if (when === 'sending') sending.held!.resolve();
    else release();
    await flush();
    expect(statusOf(panel)).toBe(when === 'sending' ? 'done' : 'queued');
    expect(panel.uploads.state.records[ART]?.message).toBeUndefined();
    expect(tokens.every((t) => t === 'token-1')).toBe(true);

    if (when === 'listing') {
      // Its account signs in again: the run comes, under its own token.
      auth.change(sessionOf('a', 'token-1'));
      await flush();
      expect(statusOf(panel)).toBe('done');
      expect(world.sent.map((s) => s.token)).toEqual(['token-1']);
    }
  });

  it('comes again with the renewed token when the service refused the one it had', async () => {
    const world = fakeWorld();
    const devices: string[] = [];
    world.ports.registerDevice = registerDevice;
    const { p, panel, auth, release } = await syncPanel(world, [takeOf(ART, 1)]);
    p.serve('/api/recorder/devices', (token) => {
      devices.push(token);
      return token === 'token-1' ? REFUSED : { id: DEVICE };
    });
    release();
    await flush();
    // The session is being renewed: the record waits, and no run asks again with the refused token.
    expect(devices).toEqual(['token-1']);
    expect([statusOf(panel), panel.uploads.state.records[ART]?.message]).toEqual(['queued', undefined]);
    auth.finishRefresh(sessionOf('a', 'token-2'));
    auth.change(sessionOf('a', 'token-2'));
    await flush();
    expect(devices).toEqual(['token-1', 'token-2']);
    expect(statusOf(panel)).toBe('done');
    expect(world.sent.map((s) => s.token)).toEqual(['token-2']);
    expect(panel.session.session?.access_token).toBe('token-2');
  });
});

describe('a take whose saving never finished', () => {
  // Tavrin ended during the take (a power cut, a kill): the file has no facts and no seal.
  const cut: TakeEntry = { ...takeOf(ART, 1), seconds: null, sealed: false };
  const good = takeOf(ART, 2);
  const REMOVE = 'Remove clip 1 to upload.';
  const menuOf = (p: ReturnType<typeof platform>) => p.calls('set_tray_menu').at(-1)?.[1]?.model as { retry: unknown[] };

  it('blocks its artwork naming it, is not counted to sync, leaves no retry; once deleted, the artwork syncs', async () => {
    const world = fakeWorld();
    const { p, panel, release } = await syncPanel(world, [cut, good]);
    const summaryOf = () => panel.library.state.summaryOf(ART);
    // The sidebar counts the good clip alone; the cut one is flagged, with its note.
    expect(artworkStatusLine(ART, summaryOf(), null, null, null, false)).toEqual({ text: '2 clips', clock: false, mark: 'count', pct: '1' });
    expect(summaryOf().items.map((c) => [clipStatus(c, false), clipNote(c)])).toEqual([
      ['flag', 'This recording did not finish saving and cannot be synced.'],
      ['new', null],
    ]);
    expect(problemOf(panel.uploads.state.records, summaryOf, ART)).toBe('Clip 1 did not finish saving.');
    expect(syncProblem(panel.uploads.state.records, summaryOf, ART)).toBe(REMOVE);

    // The queued run sends nothing: the gate stops it with the same reason, and nothing offers it again.
    release();
    await flush();
    expect(world.prepared).toEqual([]);
    expect(panel.uploads.state.records[ART]).toMatchObject({ status: 'failed', message: REMOVE });
    expect(menuOf(p).retry).toEqual([]);
    p.emit('tray-action', `retry:${ART}`);
    await flush();
    expect(statusOf(panel)).toBe('failed');

    expect(await panel.library.removeClip(cut.path)).toBe(true);
    await flush();
    expect(syncProblem(panel.uploads.state.records, summaryOf, ART)).toBeNull();
    panel.recording.sync(ART, 'Harbor');
    await flush();
    expect(statusOf(panel)).toBe('done');
    expect(world.prepared).toEqual([good.path]);
  });

  it('asks for the stopped clip\'s decision without offering its sync, naming the clip to remove', async () => {
    const world = fakeWorld();
    const { panel, release } = await syncPanel(world, [cut, good], {});
    release();
    await flush();
    panel.place.changeMode({ name: 'stopped', artworkId: ART, title: 'Harbor', take: 2, seconds: 10, path: good.path });
    expect(decisionOffers({ busy: false, locked: false, sending: false, problem: panel.recording.stoppedProblem }).sync).toEqual({ disabled: true, note: REMOVE });
    expect(panel.recording.startRefusal).toBe(`Keep or delete the stopped clip before recording. ${REMOVE}`);
    expect(panel.artworkActions.trashRefusal(ART)).toBe(`Keep or delete the stopped clip before moving this artwork to Trash. ${REMOVE}`);
    expect(updateBlocker(updateBlockers(panel))).toBe(`Keep or delete the stopped clip before updating. ${REMOVE}`);
  });
});

describe('a clip that failed a run', () => {
  it('deleted, leaves the artwork able to sync the rest', async () => {
    const world = fakeWorld();
    const bad = takeOf(ART, 1);
    const good = takeOf(ART, 2);
    world.failSend.set(bad.path.replace(/\d+\.mp4$/, `upload-${T0 + 1}.mp4`), 'This recording did not finish saving and cannot be synced.');
    const { panel, release } = await syncPanel(world, [bad, good]);
    release();
    await flush();
    const problem = () => problemOf(panel.uploads.state.records, panel.library.state.summaryOf, ART);
    expect(statusOf(panel)).toBe('failed');
    expect(problem()).toBe('This recording did not finish saving and cannot be synced.');

    expect(await panel.library.removeClip(bad.path)).toBe(true);
    await flush();
    expect(problem()).toBeNull();
    expect(isSending(panel.uploads.state, ART)).toBe(false);
    expect(panel.library.state.summaryOf(ART).fresh.map((c) => c.path)).toEqual([good.path]);

    panel.uploads.queueUpload(ART, 'Harbor', null);
    await flush();
    expect(statusOf(panel)).toBe('done');
    expect(world.prepared.at(-1)).toBe(good.path);
  });
});

describe('a clip in a run', () => {
  it('cannot be deleted while the run has it, flagged or not, and can once the run has ended', async () => {
    const world = fakeWorld();
    const plain = takeOf(ART, 1);
    const flagged = { ...takeOf(ART, 2), aiUse: 'app:claude' };
    world.failSend.set(plain.path.replace(/\d+\.mp4$/, `upload-${T0 + 1}.mp4`), 'Something went wrong.');
    const { p, panel, release } = await syncPanel(world, [plain, flagged]);
    expect(panel.uploads.state.running).toMatchObject({ artworkId: ART });
    for (const clip of [plain, flagged]) {
      expect(await panel.recording.removeClip(clip.path)).toBe(false);
      expect(panel.status.state.error).toBe('This clip is being synced.');
    }
    expect(p.calls('remove_take')).toEqual([]);

    release();
    await flush();
    expect([statusOf(panel), panel.uploads.state.running]).toEqual(['failed', null]);
    expect(panel.recording.deleteRefusal(flagged.path)).toBeNull();
    expect(await panel.recording.removeClip(flagged.path)).toBe(true);
    expect(p.calls('remove_take')).toEqual([['remove_take', { path: flagged.path }]]);
  });
});

describe('the delete rule', () => {
  const SEGMENT = '0b6f3c2e-1d4a-4c8e-9f10-2a3b4c5d6e7f';
  // On the web service as its segment, flagged for what the input watch saw while it recorded.
  const synced: TakeEntry = { ...takeOf(ART, 1), path: `/home/a/Videos/Tavrin/${ART}/segment-${SEGMENT}.mp4`, aiUse: 'app:claude' };
  const fresh: TakeEntry = { ...takeOf(ART, 2), aiUse: 'input:synthetic' };

  it('refuses a synced clip whatever its flag, a clip being sent, and a clip it does not know', async () => {
    const world = fakeWorld();
    const { p, panel, release } = await syncPanel(world, [synced, fresh], queued('Harbor'), [SEGMENT]);
    const items = panel.library.state.summaryOf(ART).items;
    expect(items.map((c) => [c.path, c.state, clipStatus(c, true)])).toEqual([
      [synced.path, 'online', 'flag'],
      [fresh.path, 'new', 'flag'],
    ]);
    const refusals = () => [synced.path, fresh.path, `/home/a/Videos/Tavrin/${ART}/${T0 + 9}.mp4`, null].map((path) => panel.recording.deleteRefusal(path));
    // While the run holds the artwork, and once it has sent the new clip too.
    expect(refusals()).toEqual(['This clip is synced.', 'This clip is being synced.', 'That clip could not be removed.', 'This clip is not on this computer.']);
    release();
    await flush();
    expect(statusOf(panel)).toBe('done');
    // The sent clip is linked to its segment: no longer a new clip, it may not be deleted either.
    expect(refusals().map((r) => r !== null)).toEqual([true, true, true, true]);
    expect(refusals()[0]).toBe('This clip is synced.');
    for (const path of [synced.path, `/home/a/Videos/Tavrin/${ART}/${T0 + 9}.mp4`]) {
      expect(await panel.recording.removeClip(path)).toBe(false);
      expect(panel.status.state.error).toBe(panel.recording.deleteRefusal(path));
    }
    expect(p.calls('remove_take')).toEqual([]);
  });
});

describe('a sync asked for', () => {
  it('is refused with the text its Sync shows, and no “Syncing to cloud”, while sent or blocked', async () => {
    const world = fakeWorld();
    const changed = { ...takeOf(ART, 1), integrity: 'changed' as const };
    const { panel, release } = await syncPanel(world, [changed]);
    panel.recording.sync(ART, 'Harbor');
    expect(panel.status.state.toast).toBe('Syncing');
    release();
    await flush();
    expect(statusOf(panel)).toBe('failed');
    const at = panel.uploads.state.records[ART]!.at;
    panel.recording.sync(ART, 'Harbor');
    expect(panel.status.state.toast).toBe('Changed after it was saved.');
    expect(panel.uploads.state.records[ART]).toMatchObject({ status: 'failed', at });
  });
});
