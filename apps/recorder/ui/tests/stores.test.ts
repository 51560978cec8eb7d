import type { Session } from '@supabase/auth-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CurrentRecording } from '../src/bridge';
import type { Mode } from '../src/model/modes';
import { LayerStore, type PickerView } from '../src/stores/layers';
import { LibraryStore } from '../src/stores/library';
import { PERMISSION_POLL_MS, SessionStore } from '../src/stores/session';
import { StatusStore, TOAST_MS } from '../src/stores/status';
import { UploadStore, type UploadInputs } from '../src/stores/uploads';
import { UPLOADS_KEY, type UploadRecords } from '../src/sync/records';
import type { AuthApi } from '../src/web/auth';
import { apiRequest, type LibraryArtwork } from '../src/web/client';
import { ART, artwork, authOf, deferred, type Deferred, flush, OTHER, platform, running, runs, sessionOf, WIN } from './panel-fakes';

// The upload run itself is tested in sync.test.ts; here only whether and for which artwork the queue
// starts one (see `runs`).
vi.mock('../src/sync/run', async (original) => ({
  ...(await original<typeof import('../src/sync/run')>()),
  runArtworkUpload: (await import('./panel-fakes')).fakeRun,
}));

beforeEach(() => {
  runs.length = 0;
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('StatusStore', () => {
  it('runs one busy action at a time and clears the error before it', async () => {
    const status = new StatusStore();
    status.setError('Old.');
    const first = deferred<void>();
    const action = status.busyAction('Fallback.', () => first.promise);
    expect(status.state).toMatchObject({ busy: true, error: '' });
    const second = vi.fn(async () => {});
    expect(await status.busyAction('Fallback.', second)).toBe(false);
    expect(second).not.toHaveBeenCalled();
    first.resolve();
    expect(await action).toBe(true);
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

  describe('when the web service refuses the session’s token', () => {
    const signedIn = (token: string) =>
      ({ ...sessionOf('a', token), user: { id: 'a', email: 'ada@tavrin.test' } }) as unknown as Session;

    /**
     * A signed-in store whose sign-in client renews with `renewal` (null: the renewal fails), against
     * a web service that refuses the tokens in `unknown`.
     */
    async function refusing(renewal: (() => Session | null)[], unknown: string[]) {
      const p = platform();
      p.answer('screen_access_granted', true);
      const asked: string[] = [];
      const kept: string[] = [];
      let onChange: ((event: string, session: Session | null) => void) | null = null;
      const api = {
        getSession: async () => ({ data: { session: signedIn('tok-1') }, error: null }),
        onAuthStateChange: (callback: typeof onChange) => {
          onChange = callback;
          return { data: { subscription: { unsubscribe: () => (onChange = null) } } };
        },
        refreshSession: async () => {
          asked.push('refresh');
          const session = renewal.shift()?.() ?? null;
          if (session) onChange?.('TOKEN_REFRESHED', session);
          return session ? { data: { session }, error: null } : { data: { session: null }, error: { message: 'Invalid Refresh Token' } };
        },
        signOut: async (options?: { scope?: string }) => {
          asked.push(`sign out ${options?.scope}`);
          onChange?.('SIGNED_OUT', null);
          return { error: null };
        },
      };
      const store = new SessionStore({ api: api as unknown as AuthApi, adopt: () => {}, setError: () => {}, keepAddress: (email) => kept.push(email) });
      const stop = store.connect();
      await flush();
      (window as unknown as { __TAVRIN__: { fetch: unknown } }).__TAVRIN__.fetch = async (
        _url: string,
        init: { headers: Record<string, string> },
      ) =>
        unknown.includes((init.headers.authorization ?? init.headers.Authorization ?? '').replace('Bearer ', ''))
          ? new Response(JSON.stringify({ error: { message: 'Sign in required.' } }), { status: 401 })
          : new Response(JSON.stringify({ data: { displayName: '', avatarUrl: null } }), { status: 200 });
      const refuse = async (token: string) => {
        await expect(apiRequest('/api/library', token)).rejects.toThrow('Sign in required.');
        await flush();
      };
      return { store, asked, kept, refuse, stop };
    }

    it('renews it once and keeps the renewed session', async () => {
      const { store, asked, kept, refuse, stop } = await refusing([() => signedIn('tok-2')], ['tok-1']);
      await refuse('tok-1');
      expect(asked).toEqual(['refresh']);
      expect(store.session?.access_token).toBe('tok-2');
      expect(store.mode.name).toBe('home');
      // A late refusal of the token the session no longer holds changes nothing.
      await refuse('tok-1');
      expect(asked).toEqual(['refresh']);
      expect(kept).toEqual([]);
      stop();
    });

    it.each([
      ['the renewal fails', [() => null], ['tok-1']],
      ['the renewed token is refused too', [() => signedIn('tok-2')], ['tok-1', 'tok-2']],
    ])('ends it on this computer and keeps its address when %s', async (_name, renewal, unknown) => {
      const { store, asked, kept, refuse, stop } = await refusing(renewal, unknown);
      await refuse('tok-1');
      // One renewal, never a second one for the token it gave.
      expect(asked).toEqual(['refresh', 'sign out local']);
      expect(store.session).toBeNull();
      expect(store.mode.name).toBe('signed-out');
      expect(kept).toEqual(['ada@tavrin.test']);
      stop();
    });

    it('is left alone once the panel has stopped following the session', async () => {
      const { store, asked, refuse, stop } = await refusing([() => null], ['tok-1']);
      stop();
      await refuse('tok-1');
      expect(asked).toEqual([]);
      expect(store.session?.access_token).toBe('tok-1');
    });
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

  it('loads once for a new session at home: the load arriving starts no second one', async () => {
    const { store, requests, answer } = libraryStore();
    store.followSession();
    await flush();
    expect(requests).toHaveLength(1);
    await answer(0, [OLD]);
    store.followSession();
    await flush();
    expect(store.state.loaded).toBe(true);
    expect(requests).toHaveLength(1);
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
    // The run has written its record done but is not over yet; then it ends.
    const { panel } = runs[0]!;
    panel.writeRecords({ [ART]: record('done') });
    expect(store.syncing()).toBe(true);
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
