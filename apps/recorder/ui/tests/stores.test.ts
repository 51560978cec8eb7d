import type { Session } from '@supabase/auth-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CaptureWindow, CurrentRecording } from '../src/bridge';
import type { Mode } from '../src/model/modes';
import { WINDOWS_KEY } from '../src/storage';
import { LayerStore, type PickerView } from '../src/stores/layers';
import { LibraryStore } from '../src/stores/library';
import { createPanel, type Panel } from '../src/stores/panel';
import { SessionStore, PERMISSION_POLL_MS } from '../src/stores/session';
import { StatusStore, TOAST_MS } from '../src/stores/status';
import { UploadStore, type UploadInputs } from '../src/stores/uploads';
import type { RunPanel } from '../src/sync/run';
import { UPLOADS_KEY, type UploadRecords } from '../src/sync/records';
import { UpdateController } from '../src/updates/controller';
import type { AuthApi } from '../src/web/auth';
import type { LibraryArtwork } from '../src/web/client';

// The upload run itself is tested in sync.test.ts; here only whether and for which artwork the queue
// starts one. A started run holds the run flag until the test ends it.
const runs: { artworkId: string; panel: RunPanel }[] = [];
vi.mock('../src/sync/run', async (original) => ({
  ...(await original<typeof import('../src/sync/run')>()),
  runArtworkUpload: vi.fn(async (artworkId: string, panel: RunPanel) => {
    panel.runFlag.current = true;
    runs.push({ artworkId, panel });
  }),
}));

// ---- the fakes: the executable behind the injected bridge, the web service behind its fetch, the
// sign-in client and local storage ------------------------------------------------------------------

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

/** An answer: a value, or a function of the arguments whose result (a promise too) is the answer. */
type Answer = unknown | ((args?: Record<string, unknown>) => unknown);

class MemoryStorage {
  readonly items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
  removeItem(key: string) {
    this.items.delete(key);
  }
}

/**
 * The executable and the web service. `answer(cmd, …)` sets a command's answer (every command without
 * one answers null); `serve(path, …)` a web route's `data`, called with the request's access token.
 */
function platform() {
  const answers = new Map<string, Answer>();
  const routes = new Map<string, (token: string) => unknown>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const invoked: [string, Record<string, unknown> | undefined][] = [];
  const fetched: string[] = [];
  const bridge = {
    invoke: async (cmd: string, args?: Record<string, unknown>) => {
      invoked.push([cmd, args]);
      const answer = answers.get(cmd);
      return typeof answer === 'function' ? answer(args) : (answer ?? null);
    },
    listen: async (event: string, handler: (payload: unknown) => void) => {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    emitTo: async () => {},
    emit: async () => {},
    window: { label: 'main', isVisible: async () => true },
    openUrl: async () => {},
    convertFileSrc: (path: string) => path,
    fetch: async (url: string, init: { headers: Record<string, string> }) => {
      const path = new URL(url).pathname;
      fetched.push(path);
      const route = routes.get(path);
      if (!route) return new Response(JSON.stringify({ error: { message: 'Not here.' } }), { status: 404 });
      const token = (init.headers.authorization ?? init.headers.Authorization ?? '').replace('Bearer ', '');
      const data = await route(token);
      return new Response(JSON.stringify({ data }), { status: 200 });
    },
  };
  const storage = new MemoryStorage();
  vi.stubGlobal('window', { __TAVRIN__: bridge, open: () => {} });
  vi.stubGlobal('localStorage', storage);
  return {
    storage,
    invoked,
    fetched,
    answer: (cmd: string, answer: Answer) => answers.set(cmd, answer),
    serve: (path: string, route: (token: string) => unknown) => routes.set(path, route),
    calls: (cmd: string) => invoked.filter(([name]) => name === cmd),
    emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((handler) => handler(payload)),
  };
}

const FAR = 4_000_000_000; // seconds: a token that never needs a refresh

function sessionOf(user: string, token = `tok-${user}`, expiresAt = FAR): Session {
  return { access_token: token, expires_at: expiresAt, user: { id: user } } as unknown as Session;
}

/** The sign-in client: a stored session, its change events and a refresh the test may hold. */
function authOf(stored: Session | null) {
  let onChange: ((event: string, session: Session | null) => void) | null = null;
  let refresh: Deferred<Session> | null = null;
  const api = {
    getSession: async () => ({ data: { session: stored }, error: null }),
    onAuthStateChange: (callback: (event: string, session: Session | null) => void) => {
      onChange = callback;
      return { data: { subscription: { unsubscribe: () => (onChange = null) } } };
    },
    refreshSession: async () => {
      refresh = deferred<Session>();
      const session = await refresh.promise;
      return { data: { session }, error: null };
    },
  };
  return {
    api: api as unknown as AuthApi,
    change: (session: Session | null) => onChange?.(session ? 'TOKEN_REFRESHED' : 'SIGNED_OUT', session),
    finishRefresh: (session: Session) => refresh?.resolve(session),
  };
}

/** Lets every answer that is ready settle (a web answer's body is read in later tasks). */
const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

const artwork = (id: string, createdAt: string, title = id): LibraryArtwork => ({
  id,
  slug: id,
  title,
  published: false,
  imagePath: null,
  createdAt,
});

const ART = '11111111-1111-4111-8111-111111111111';
const OTHER = '22222222-2222-4222-8222-222222222222';
const WIN: CaptureWindow = { id: 7, app: 'Painter', title: 'Canvas 1', width: 800, height: 600, thumbnail: null };

function running(artworkId = ART): CurrentRecording {
  return { artworkId, title: 'Fox', source: 'Painter — Canvas 1', shot: null, take: 1, startedAt: Date.now() - 5000, pausedMs: 0, pausedAt: null };
}

beforeEach(() => {
  runs.length = 0;
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

// ---- the stores ------------------------------------------------------------------------------------

describe('StatusStore', () => {
  it('runs one busy action at a time and clears the error before it', async () => {
    const status = new StatusStore();
    status.setError('Old.');
    const first = deferred<void>();
    const running = status.busyAction('Fallback.', () => first.promise);
    expect(status.state).toMatchObject({ busy: true, error: '' });
    const second = vi.fn(async () => {});
    expect(await status.busyAction('Fallback.', second)).toBe(false);
    expect(second).not.toHaveBeenCalled();
    first.resolve();
    expect(await running).toBe(true);
    expect(status.state).toMatchObject({ busy: false, error: '' });
  });

  it.each([
    ['its own text', new Error('The disk is full.'), 'The disk is full.'],
    ['a plain text', 'No window.', 'No window.'],
    ['the fallback for an empty text', new Error(''), 'Fallback.'],
    ['the fallback for no text at all', undefined, 'Fallback.'],
  ])('shows a failure with %s', async (_name, reason, shown) => {
    const status = new StatusStore();
    expect(await status.busyAction('Fallback.', () => Promise.reject(reason))).toBe(false);
    expect(status.state).toEqual({ busy: false, error: shown, toast: '' });
  });

  it('hides a toast 2400 ms after the last one was shown', () => {
    vi.useFakeTimers();
    const status = new StatusStore();
    status.showToast('Clip removed');
    vi.advanceTimersByTime(TOAST_MS - 400);
    status.showToast('Clip deleted');
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(status.state.toast).toBe('Clip deleted');
    vi.advanceTimersByTime(1);
    expect(status.state.toast).toBe('');
  });
});

describe('LayerStore', () => {
  const picker: PickerView = { artworkId: ART, title: 'Fox', intent: 'record', windows: [WIN], selectedId: 7 };

  /** One Escape press: the first open layer closes. */
  const escape = (layers: LayerStore) => layers.escapeSteps().find(([open]) => open)?.[1]();

  it('closes one layer per Escape, in order', () => {
    const layers = new LayerStore();
    layers.startRename();
    layers.openNew();
    layers.askTrash(ART);
    layers.askDiscard();
    layers.toggleMore();
    layers.showPicker(picker);
    const open = () => {
      const s = layers.state;
      return { picker: s.picker !== null, creating: s.creating, trash: s.trashId !== null, discard: s.confirmDiscard, more: s.moreOpen, renaming: s.renaming };
    };
    expect(Object.values(open()).every(Boolean)).toBe(true);
    const closed: string[] = [];
    for (let press = 0; press < 6; press++) {
      const before = open();
      escape(layers);
      const after = open();
      const gone = (Object.keys(before) as (keyof typeof before)[]).filter((key) => before[key] && !after[key]);
      expect(gone).toHaveLength(1);
      closed.push(gone[0]!);
    }
    expect(closed).toEqual(['picker', 'creating', 'trash', 'discard', 'more', 'renaming']);
    expect(layers.escapeSteps().some(([isOpen]) => isOpen)).toBe(false);
  });

  it.each([
    ['nothing open', () => {}, false],
    ['the picker', (l: LayerStore) => l.showPicker(picker), true],
    ['New artwork', (l: LayerStore) => l.openNew(), true],
    ['the title field', (l: LayerStore) => l.startRename(), true],
    ['the trash question', (l: LayerStore) => l.askTrash(ART), true],
    ['the More menu', (l: LayerStore) => l.toggleMore(), false],
    ['the discard question', (l: LayerStore) => l.askDiscard(), false],
    ['a search', (l: LayerStore) => l.query('fox'), false],
  ])('pending with %s: %s', (_name, open, pending) => {
    const layers = new LayerStore();
    open(layers);
    expect(layers.pending).toBe(pending);
  });
});

describe('SessionStore', () => {
  function sessionStore(stored: Session | null) {
    const auth = authOf(stored);
    const adopted: CurrentRecording[] = [];
    const errors: string[] = [];
    const store = new SessionStore({ api: auth.api, adopt: (r) => adopted.push(r), setError: (t) => errors.push(t) });
    return { auth, store, adopted, errors };
  }

  it.each([
    ['a running recording is adopted', running(), true, 'recording', true],
    ['access granted', null, true, 'home', false],
    ['access refused', null, false, 'permission', true],
    ['the recording question fails', new Error('gone'), true, 'home', false],
    ['the access question fails', null, new Error('gone'), 'permission', true],
  ] as const)('start state: %s', async (_name, recording, granted, mode, opened) => {
    const p = platform();
    p.answer('current_recording', () => (recording instanceof Error ? Promise.reject(recording) : recording));
    p.answer('screen_access_granted', () => (granted instanceof Error ? Promise.reject(granted) : granted));
    const { store, adopted } = sessionStore(sessionOf('a'));
    const stop = store.connect();
    await flush();
    expect(store.mode.name).toBe(mode);
    expect(adopted).toEqual(recording && !(recording instanceof Error) ? [recording] : []);
    expect(p.calls('open_window').length > 0).toBe(opened);
    stop();
  });

  it('starts signed out without a stored session', async () => {
    const p = platform();
    const { store } = sessionStore(null);
    store.connect();
    await flush();
    expect(store.mode.name).toBe('signed-out');
    expect(p.calls('current_recording')).toHaveLength(0);
  });

  it('leaves the mode alone when the user signs out while the start question waits', async () => {
    const p = platform();
    const question = deferred<CurrentRecording | null>();
    p.answer('current_recording', () => question.promise);
    const { store, auth, adopted } = sessionStore(sessionOf('a'));
    store.connect();
    await flush();
    auth.change(null);
    expect(store.mode.name).toBe('signed-out');
    question.resolve(running());
    await flush();
    expect(store.mode.name).toBe('signed-out');
    expect(adopted).toEqual([]);
  });

  it('polls on the permission screen every 1500 ms until access is granted, then stops', async () => {
    vi.useFakeTimers();
    const p = platform();
    let granted = false;
    p.answer('screen_access_granted', () => granted);
    const { store } = sessionStore(sessionOf('a'));
    store.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(store.mode.name).toBe('permission');
    const asked = p.calls('screen_access_granted').length;
    await vi.advanceTimersByTimeAsync(PERMISSION_POLL_MS);
    expect(p.calls('screen_access_granted')).toHaveLength(asked + 1);
    expect(store.mode.name).toBe('permission');
    granted = true;
    await vi.advanceTimersByTimeAsync(PERMISSION_POLL_MS);
    expect(store.mode.name).toBe('home');
    const after = p.calls('screen_access_granted').length;
    await vi.advanceTimersByTimeAsync(PERMISSION_POLL_MS * 4);
    expect(p.calls('screen_access_granted')).toHaveLength(after);
  });

  it('drops the profile and still token of a session that was replaced', async () => {
    const p = platform();
    p.answer('screen_access_granted', true);
    p.serve('/api/profiles/me', (token) => ({ displayName: `Name of ${token}`, avatarUrl: null }));
    // Session a needs a refresh, which the test holds until session b has loaded.
    const { store, auth } = sessionStore(sessionOf('a', 'tok-a', 1));
    store.connect();
    await flush();
    auth.change(sessionOf('b'));
    await flush();
    expect(store.state).toMatchObject({ stillToken: 'tok-b', profile: { displayName: 'Name of tok-b' } });
    auth.finishRefresh(sessionOf('a', 'tok-a2'));
    await flush();
    expect(store.state).toMatchObject({ stillToken: 'tok-b', profile: { displayName: 'Name of tok-b' } });
    auth.change(null);
    expect(store.state).toMatchObject({ profile: null, stillToken: null });
  });
});

describe('LibraryStore', () => {
  /** A library store whose session and mode the test sets; each library request waits for the test. */
  function libraryStore() {
    const p = platform();
    const requests: { token: string; answer: Deferred<unknown> }[] = [];
    p.serve('/api/library', (token) => {
      const answer = deferred();
      requests.push({ token, answer });
      return answer.promise;
    });
    p.answer('list_takes', []);
    const auth = authOf(null);
    const current: { session: Session | null; mode: Mode } = { session: sessionOf('a'), mode: { name: 'home' } };
    const errors: string[] = [];
    const store = new LibraryStore({
      api: auth.api,
      session: () => current,
      setError: (text) => errors.push(text),
      records: () => ({}),
    });
    const answer = async (index: number, artworks: LibraryArtwork[]) => {
      requests[index]!.answer.resolve({ artworks });
      await flush();
    };
    return { p, store, current, requests, answer, errors };
  }

  const OLD = artwork('old', '2026-01-01T00:00:00Z');
  const NEW = artwork('new', '2026-06-01T00:00:00Z');

  it('applies only the latest-started load', async () => {
    const { store, answer } = libraryStore();
    void store.load();
    void store.load();
    await flush();
    await answer(1, [NEW]);
    await answer(0, [OLD]);
    expect(store.state.artworks.map((a) => a.id)).toEqual(['new']);
    expect(store.state).toMatchObject({ loaded: true, owner: 'a' });
  });

  it('drops a load, or its failure, that ends after the sign-out', async () => {
    const { store, current, requests, errors } = libraryStore();
    void store.load();
    void store.load();
    await flush();
    current.session = null;
    requests[0]!.answer.resolve({ artworks: [OLD] });
    requests[1]!.answer.reject(new Error('offline'));
    await flush();
    expect(store.state).toMatchObject({ artworks: [], loaded: false });
    expect(errors).toEqual([]);
  });

  it('shows a failed load and counts the library as loaded', async () => {
    const { store, p, errors } = libraryStore();
    p.answer('list_takes', () => Promise.reject('The takes could not be listed.'));
    await store.load();
    expect(errors).toEqual(['The takes could not be listed.']);
    expect(store.state.loaded).toBe(true);
  });

  it("empties the library for another user's session", async () => {
    const { store, current, requests, answer } = libraryStore();
    store.followSession();
    await flush();
    await answer(0, [OLD, NEW]);
    store.select('old');
    current.session = sessionOf('b');
    store.followSession();
    expect(store.state).toMatchObject({ artworks: [], owner: null, loaded: false, selectedId: null });
    await flush();
    expect(requests.map((r) => r.token)).toEqual(['tok-a', 'tok-b']);
    await answer(1, [NEW]);
    expect(store.state).toMatchObject({ owner: 'b', selectedId: 'new' });
  });

  it('keeps the selected artwork while it is listed, else takes the first in order', async () => {
    const { store, answer } = libraryStore();
    void store.load();
    await flush();
    await answer(0, [OLD, NEW]);
    expect(store.state.selectedId).toBe('new'); // newest first, not the service's order
    store.select('old');
    store.add(artwork('newer', '2026-09-01T00:00:00Z'));
    expect(store.state.selectedId).toBe('old');
    store.remove('old');
    expect(store.state.selectedId).toBe('newer');
  });

  it.each([
    ['at home: on every new session', 'home', [true, false, true]],
    ['while recording: only until loaded', 'recording', [true, false, false]],
    ['on the permission screen: never', 'permission', [false, false, false]],
  ] as const)('loads %s', async (_name, mode, loads) => {
    const { store, current, requests, answer } = libraryStore();
    current.mode = { name: mode };
    /** Follows the session as the panel's subscriptions do, answering each load, until nothing more starts. */
    const settle = async () => {
      for (let done = 0; done < requests.length; ) {
        await answer(done++, [OLD]);
        store.followSession();
        await flush();
      }
    };
    const seen: boolean[] = [];
    // The first session, the same session again, a refreshed session of the same user.
    for (const session of [current.session, current.session, sessionOf('a', 'tok-a2')]) {
      await settle();
      const before = requests.length;
      current.session = session;
      store.followSession();
      await flush();
      seen.push(requests.length > before);
    }
    expect(seen).toEqual(loads);
  });
});

describe('UploadStore', () => {
  const record = (status: 'queued' | 'done' | 'failed', title = 'Fox') => ({ status, title, takes: [], counted: [], at: 1 });

  function uploadStore(over: Partial<UploadInputs> = {}, records: UploadRecords = {}) {
    const p = platform();
    p.storage.setItem(UPLOADS_KEY, JSON.stringify(records));
    const store = new UploadStore({
      api: authOf(null).api,
      session: () => sessionOf('a'),
      library: () => ({ owner: 'a', artworks: [artwork(ART, ''), artwork(OTHER, '')] }),
      loadLibrary: () => {},
      replaceTakes: () => {},
      setWork: () => {},
      locked: () => false,
      wait: () => false,
      ...over,
    });
    return { p, store };
  }

  it('queues a sync into storage, and nothing while an update holds the panel', () => {
    let locked = true;
    const { p, store } = uploadStore({ locked: () => locked });
    store.queueUpload(ART, 'Fox');
    expect(store.state.records).toEqual({});
    expect(p.storage.getItem(UPLOADS_KEY)).toBe('{}');
    locked = false;
    store.queueUpload(ART, 'Fox');
    expect(store.state.records[ART]).toMatchObject({ status: 'queued', title: 'Fox' });
    expect(JSON.parse(p.storage.getItem(UPLOADS_KEY)!)).toEqual(store.state.records);
  });

  const mine = { [OTHER]: record('done'), [ART]: record('queued') };
  it.each([
    ['the first queued record of the own library', {}, mine, ART],
    ['skipping an artwork of another library', {}, { [OTHER]: record('queued'), [ART]: record('queued') }, ART],
    ['nothing while the library is another user’s', { library: () => ({ owner: 'b', artworks: [artwork(ART, '')] }) }, mine, null],
    ['nothing when signed out', { session: () => null }, mine, null],
    ['nothing while a start, stop or gauge holds it', { wait: () => true }, mine, null],
    ['nothing without a queued record', {}, { [ART]: record('failed') }, null],
  ] as [string, Partial<UploadInputs>, UploadRecords, string | null][])('kick starts %s', async (_name, over, records, started) => {
    const library = over.library ?? (() => ({ owner: 'a', artworks: [artwork(ART, '')] }));
    const { store } = uploadStore({ ...over, library }, records);
    store.kick();
    await flush();
    expect(runs.map((r) => r.artworkId)).toEqual(started === null ? [] : [started]);
  });

  it('starts one run per due moment, none while one is under way, and syncs until it ends', async () => {
    const { store } = uploadStore({}, { [ART]: record('queued') });
    store.kick();
    store.kick();
    await flush();
    expect(runs).toHaveLength(1);
    expect(store.syncing()).toBe(true);
    store.kick();
    await flush();
    expect(runs).toHaveLength(1);
    // The run ends: its record is done and the flag is down.
    const { panel } = runs[0]!;
    panel.writeRecords({ [ART]: record('done') });
    panel.runFlag.current = false;
    expect(store.syncing()).toBe(false);
  });

  it("counts only the user's own queued records as syncing", () => {
    const { store } = uploadStore(
      { library: () => ({ owner: 'a', artworks: [artwork(ART, '')] }) },
      { [OTHER]: record('queued') },
    );
    expect(store.syncing()).toBe(false);
  });
});

// ---- the stores joined: recording and windows ------------------------------------------------------

/** A panel whose user is signed in at home (the library loads on request). */
async function panelAtHome() {
  const p = platform();
  p.answer('screen_access_granted', true);
  p.answer('list_takes', []);
  p.answer('list_windows', [WIN]);
  p.serve('/api/library', () => ({ artworks: [artwork(ART, '2026-01-01T00:00:00Z', 'Fox')] }));
  p.serve('/api/profiles/me', () => ({ displayName: 'A', avatarUrl: null }));
  const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
  const panel = createPanel(authOf(sessionOf('a')).api, updates);
  const stop = panel.session.connect();
  await flush();
  expect(panel.session.mode.name).toBe('home');
  return { p, panel, stop };
}

const libraryLoads = (p: ReturnType<typeof platform>) => p.fetched.filter((path) => path === '/api/library').length;

describe('RecordingStore', () => {
  it('ignores a second start while one waits', async () => {
    const { p, panel } = await panelAtHome();
    const start = deferred();
    p.answer('start_recording', () => start.promise);
    panel.windows.rememberWindow(ART, WIN);
    const first = panel.recording.begin(ART, 'Fox', WIN);
    expect(panel.recording.starting).toBe(true);
    await panel.recording.begin(ART, 'Fox', WIN);
    await panel.recording.record(ART, 'Fox');
    expect(p.calls('start_recording')).toHaveLength(1);
    expect(p.calls('list_windows')).toHaveLength(0);
    start.resolve(null);
    await first;
    expect(panel.recording.rec).toMatchObject({ artworkId: ART, take: 1 });
    expect(panel.session.mode.name).toBe('recording');
    expect(panel.status.busy).toBe(false);
  });

  it('sends one pause change at a time', async () => {
    const { p, panel } = await panelAtHome();
    panel.recording.adopt(running());
    const answer = deferred();
    p.answer('set_recording_paused', () => answer.promise);
    const first = panel.recording.togglePause();
    await panel.recording.togglePause();
    expect(p.calls('set_recording_paused')).toHaveLength(1);
    answer.resolve(null);
    await first;
    expect(panel.recording.rec?.pausedAt).not.toBeNull();
    p.answer('set_recording_paused', null);
    await panel.recording.togglePause();
    expect(p.calls('set_recording_paused')).toHaveLength(2);
    expect(panel.recording.rec?.pausedAt).toBeNull();
  });

  it.each([
    ['success: the stopped clip waits', '/takes/fox-1.mp4', 'stopped', false, 1],
    ['an unsealed take: one of the clips', { error: 'The take could not be sealed.', kind: 'not_sealed' }, 'takes', false, 1],
    ['another failure: the recording continues', { error: 'The recorder did not answer.', kind: 'other' }, 'recording', true, 0],
  ] as const)('stop, %s', async (_name, answer, mode, continues, loads) => {
    const { p, panel } = await panelAtHome();
    const rec = running();
    panel.recording.adopt(rec);
    panel.session.changeMode({ name: 'recording' });
    p.answer('stop_recording', () => (typeof answer === 'string' ? answer : Promise.reject(answer)));
    const before = libraryLoads(p);
    await panel.recording.stop();
    // The stopped take is listed at once, before the library load that follows answers.
    const listed = panel.library.state.takes.map((t) => t.path);
    expect(listed.includes(answer as string)).toBe(mode === 'stopped');
    await flush();
    expect(panel.session.mode).toMatchObject({ name: mode, ...(mode === 'recording' ? {} : { artworkId: ART }) });
    expect(panel.recording.rec).toEqual(continues ? rec : null);
    expect(panel.recording.work).toBeNull();
    expect(panel.status.state.error).toBe(typeof answer === 'string' ? '' : answer.error);
    expect(libraryLoads(p) - before).toBe(loads);
    if (mode === 'stopped') {
      expect(panel.session.mode).toMatchObject({ path: answer, take: 1 });
    }
  });

  it.each([
    ['while idle', () => {}, 'saver'],
    ['while a take records', (panel: Panel) => panel.recording.adopt(running()), 'normal'],
    ['while a gauge runs', (panel: Panel) => panel.recording.setWork({} as never), 'normal'],
    [
      'while a stopped clip waits',
      (panel: Panel) => panel.session.changeMode({ name: 'stopped', artworkId: ART, title: 'Fox', take: 1, seconds: 3, path: '/x.mp4' }),
      'normal',
    ],
  ] as const)('sets the quality %s', async (_name, arrange, quality) => {
    const { p, panel } = await panelAtHome();
    arrange(panel);
    panel.recording.setQuality('saver');
    expect(panel.recording.state.quality).toBe(quality);
    expect(p.storage.getItem('tavrin-recorder-quality') ?? 'normal').toBe(quality);
  });
});

describe('WindowStore', () => {
  async function picked(intent: 'record' | 'remember', remember: boolean, mode: Mode) {
    const h = await panelAtHome();
    h.panel.session.changeMode(mode);
    h.panel.layers.showPicker({ artworkId: ART, title: 'Fox', intent, windows: [WIN], selectedId: WIN.id });
    h.panel.layers.setRemember(remember);
    await h.panel.windows.usePickedWindow();
    return h;
  }

  it.each([true, false])('remembers the picked window only with remember on (%s)', async (remember) => {
    const { p, panel } = await picked('record', remember, { name: 'home' });
    const stored = p.storage.getItem(WINDOWS_KEY);
    expect(stored === null ? {} : JSON.parse(stored)).toEqual(remember ? { [ART]: { app: 'Painter', title: 'Canvas 1' } } : {});
    expect(panel.windows.remembered(ART) !== null).toBe(remember);
    // Used in this run either way.
    expect(panel.windows.windowOf(ART)).toEqual({ app: 'Painter', title: 'Canvas 1' });
    expect(panel.layers.state.picker).toBeNull();
    expect(p.calls('start_recording')).toHaveLength(1);
  });

  it.each([
    ['at home: the artwork’s clips show', { name: 'home' }, 'takes'],
    ['while recording: the recording stays', { name: 'recording' }, 'recording'],
  ] as const)('with intent remember changes no recording, %s', async (_name, mode, after) => {
    const { p, panel } = await picked('remember', true, mode);
    expect(p.calls('start_recording')).toHaveLength(0);
    expect(panel.session.mode.name).toBe(after);
    expect(panel.windows.remembered(ART)).toEqual({ app: 'Painter', title: 'Canvas 1' });
  });
});

