import type { Session } from '@supabase/auth-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CurrentRecording } from '../src/bridge';
import { LayerStore } from '../src/stores/layers';
import { newGauge } from '../src/model/gauge';
import type { Mode } from '../src/model/modes';
import { ArtworkActions } from '../src/stores/artworks';
import { LibraryStore } from '../src/stores/library';
import { connectPanel, createPanel, escapeSteps, updateBlockers, type Panel } from '../src/stores/panel';
import { PlaceStore } from '../src/stores/place';
import { RecordingStore } from '../src/stores/recording';
import { PERMISSION_POLL_MS, SessionStore } from '../src/stores/session';
import { StatusStore, TOAST_MS } from '../src/stores/status';
import { TakeStore } from '../src/stores/take';
import { UploadRunner } from '../src/stores/runner';
import { UploadStore } from '../src/stores/uploads';
import { WAITING_NOT_STORED, WaitingStore } from '../src/stores/waiting';
import { WAITING_KEY } from '../src/model/waiting';
import { WindowStore } from '../src/stores/windows';
import { UPLOADS_KEY, type UploadRecords } from '../src/sync/records';
import { UpdateController } from '../src/updates/controller';
import type { AuthApi } from '../src/web/auth';
import { apiRequest, type LibraryArtwork } from '../src/web/client';
import { SIGN_OUT_BOUND_MS } from '../src/web/auth';
import { ART, artwork, MemoryStorage, OTHER } from './fixtures';
import { authOf, deferred, type Deferred, flush, platform, running, runs, sessionOf, signInService, WIN } from './panel-fakes';
import { makeSignInClient, sessionStorageKey } from '../src/web/signin-client';

// The upload run itself is tested in sync.test.ts; here only whether and for which artwork the queue
// starts one (see `runs`).
vi.mock('../src/sync/run', async (original) => ({
  ...(await original<typeof import('../src/sync/run')>()),
  runArtworkUpload: (await import('./panel-fakes')).fakeRun,
}));

beforeEach(() => {
  runs.length = 0;
});

/** What a test's panel leaves running. */
const stops: (() => void)[] = [];

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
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
    expect(status.state).toEqual({ busy: false, error: shown, toast: '', toastSerial: 0 });
  });

  it('keeps busy through the sign-in form’s request for a stop that still runs', async () => {
    const status = new StatusStore();
    const stop = deferred<void>();
    const stopping = status.busyAction('Fallback.', () => stop.promise, { join: true });
    status.formBusy(true);
    status.formBusy(false);
    expect(status.busy).toBe(true);
    status.formBusy(true);
    stop.resolve();
    await stopping;
    expect(status.busy).toBe(true);
    status.formBusy(false);
    expect(status.busy).toBe(false);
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

describe('the layers over the panel', () => {
  /** A signed-in panel with its executable listing one window. */
  async function panel(): Promise<Panel> {
    const p = platform();
    p.answer('list_windows', [WIN]);
    p.answer('screen_access_granted', true);
    const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
    const made = createPanel(authOf(sessionOf('a')).api, updates);
    stops.push(made.session.connect());
    await flush();
    return made;
  }

  /** One Escape press: the first open layer closes. */
  const escape = (panel: Panel) => escapeSteps(panel).find(([open]) => open)?.[1]();

  it('closes one layer per Escape, in order', async () => {
    const p = await panel();
    const { layers, windows } = p;
    layers.startRename();
    layers.openNew();
    layers.askTrash(ART);
    layers.askDiscard();
    layers.toggleMore();
    await windows.openPicker(ART, 'Fox');
    const open = () => {
      const s = layers.state;
      return { picker: windows.state.picker !== null, creating: s.creating, trash: s.trashId !== null, discard: s.confirmDiscard, more: s.moreOpen, renaming: s.renaming };
    };
    expect(Object.values(open()).every(Boolean)).toBe(true);
    const closed: string[] = [];
    for (let press = 0; press < 6; press++) {
      const before = open();
      escape(p);
      const after = open();
      const gone = (Object.keys(before) as (keyof typeof before)[]).filter((key) => before[key] && !after[key]);
      expect(gone).toHaveLength(1);
      closed.push(gone[0]!);
    }
    expect(closed).toEqual(['picker', 'creating', 'trash', 'discard', 'more', 'renaming']);
    expect(escapeSteps(p).some(([isOpen]) => isOpen)).toBe(false);
  });

  it.each([
    ['nothing open', async () => {}, false],
    ['the picker', (p: Panel) => p.windows.openPicker(ART, 'Fox'), true],
    ['New artwork', async (p: Panel) => p.layers.openNew(), true],
    ['the title field', async (p: Panel) => p.layers.startRename(), true],
    ['the trash question', async (p: Panel) => p.layers.askTrash(ART), true],
    ['the More menu', async (p: Panel) => p.layers.toggleMore(), false],
    ['the discard question', async (p: Panel) => p.layers.askDiscard(), false],
    ['a search', async (p: Panel) => p.layers.query('fox'), false],
  ])('pending with %s: %s', async (_name, open, pending) => {
    const p = await panel();
    await open(p);
    expect(updateBlockers(p).pending).toBe(pending);
  });

  /** What the layers show, the window picker's view with them. */
  const shown = ({ layers, windows }: Panel) => ({ ...layers.state, picker: windows.state.picker });
  const CLOSED = { query: '', moreOpen: false, renaming: false, creating: false, newTitle: '', trashId: null, confirmDiscard: false, picker: null };

  const openings: [string, (p: Panel) => unknown][] = [
    ['New artwork with a typed title', (p) => (p.layers.openNew(), p.layers.newTitle('Bear'))],
    ['the trash question', (p) => p.layers.askTrash(ART)],
    ['the discard question', (p) => p.layers.askDiscard()],
    ['the title field', (p) => p.layers.startRename()],
    ['the More menu', (p) => p.layers.toggleMore()],
    ['a search', (p) => p.layers.query('fox')],
    ['the window picker', (p) => p.windows.openPicker(ART, 'Fox')],
  ];
  const endings: ['closes' | 'stays', string, Session | null][] = [
    ['closes', 'a sign-out', null],
    ['closes', 'a change of account', sessionOf('b')],
    ['stays', 'a token refresh', sessionOf('a', 'tok-a2')],
  ];

  it.each(endings.flatMap(([outcome, ending, next]) => openings.map(([layer, open]) => [layer, outcome, ending, next, open] as const)))(
    '%s %s after %s',
    async (_layer, outcome, _ending, next, open) => {
      const p = platform();
      p.answer('list_windows', [WIN]);
      p.answer('screen_access_granted', true);
      p.answer('list_takes', []);
      p.serve('/api/library', () => ({ artworks: [artwork(ART, 'Fox')] }));
      const auth = authOf(sessionOf('a'));
      const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
      const made = createPanel(auth.api, updates);
      // Connected as the page runs it: the layers follow the session only there.
      stops.push(connectPanel(made));
      await flush();
      await open(made);
      const before = shown(made);
      expect(before).not.toEqual(CLOSED);
      auth.change(next);
      // The next account signs in after a sign-out; it sees nothing the previous one left open or typed.
      if (!next) auth.change(sessionOf('b'));
      await flush();
      expect(made.place.mode.name).toBe('home');
      expect(shown(made)).toEqual(outcome === 'closes' ? CLOSED : before);
    },
  );
});

describe('SessionStore', () => {
  function sessionStore(stored: Session | null) {
    const auth = authOf(stored);
    const place = new PlaceStore();
    const take = new TakeStore();
    const adopted: CurrentRecording[] = [];
    take.subscribe(() => take.rec && take.rec !== adopted.at(-1) && adopted.push(take.rec));
    stops.push(take.connect());
    const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
    const store = new SessionStore({ api: auth.api, status: new StatusStore(), layers: new LayerStore(), place, take, updates });
    return { auth, store, place, adopted };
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
    const { store, place, adopted } = sessionStore(sessionOf('a'));
    const stop = store.connect();
    await flush();
    expect(place.mode.name).toBe(mode);
    expect(adopted).toEqual(recording && !(recording instanceof Error) ? [recording] : []);
    expect(p.calls('open_window').length > 0).toBe(opened);
    stop();
  });

  it('signs out here within a few seconds when the sign-in service does not answer, shown under way', async () => {
    vi.useFakeTimers();
    const p = platform();
    p.answer('screen_access_granted', true);
    const { store, place, auth } = sessionStore(sessionOf('a'));
    store.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(place.mode.name).toBe('home');
    const out = store.signOut();
    expect(store.state.signingOut).toBe(true);
    void store.signOut();
    await vi.advanceTimersByTimeAsync(SIGN_OUT_BOUND_MS - 1);
    expect(auth.signOuts).toEqual(['global']);
    expect(store.session).not.toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    await out;
    expect(auth.signOuts).toEqual(['global', 'forgotten']);
    expect(store.session).toBeNull();
    expect(place.mode.name).toBe('signed-out');
    expect(store.state.signingOut).toBe(false);
  });

  describe('Log out through the real sign-in client', () => {
    const PROJECT = 'http://127.0.0.1:54321';

    /** A session store over the real client, signed in through the service with a token of `lifetime` seconds. */
    async function signedInThroughService(lifetime: number) {
      platform().answer('screen_access_granted', true);
      const storage = new MemoryStorage() as unknown as Storage;
      const service = signInService(lifetime);
      const client = () => makeSignInClient({ url: PROJECT, key: 'key', storage, fetch: service.fetch });
      const api = client();
      await api.signInWithPassword({ email: 'ada@tavrin.test', password: 'secret' });
      const place = new PlaceStore();
      const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
      const store = new SessionStore({ api, status: new StatusStore(), layers: new LayerStore(), place, take: new TakeStore(), updates });
      stops.push(store.connect());
      await vi.advanceTimersByTimeAsync(0);
      expect(place.mode.name).toBe('home');
      return { api, client, storage, service, store, place };
    }

    it.each([
      ['a fresh token, the service answers', 3600, 'answers', 0],
      ['a fresh token, connections refused', 3600, 'refuses', 0],
      ['a fresh token, a silent service', 3600, 'silent', 0],
      ['an expired token, connections refused', 600, 'refuses', 900_000],
      ['an expired token, a silent service', 600, 'silent', 900_000],
    ] as const)('%s: the session ends here within the bound, for good', async (_name, lifetime, mood, offline) => {
      vi.useFakeTimers();
      const { api, client, storage, service, store, place } = await signedInThroughService(lifetime);
      const key = sessionStorageKey(PROJECT);
      service.state.mood = mood;
      await vi.advanceTimersByTimeAsync(offline);
      expect(store.session?.access_token).toBe('tok-1');

      let ended = false;
      void store.signOut().then(() => (ended = true));
      await vi.advanceTimersByTimeAsync(SIGN_OUT_BOUND_MS);
      expect(ended).toBe(true);
      expect(store.session).toBeNull();
      expect(place.mode.name).toBe('signed-out');
      expect(storage.getItem(key)).toBeNull();
      // A restart is not signed in.
      expect((await client().getSession()).data.session).toBeNull();

      // The service comes back and the person signs in again: what the first sign-out still had
      // under way (a renewal, a logout) ends or undoes nothing.
      service.state.mood = 'answers';
      const reached = service.state.reached.length;
      await api.signInWithPassword({ email: 'ada@tavrin.test', password: 'secret' });
      await vi.advanceTimersByTimeAsync(60_000);
      expect(service.state.reached.slice(reached)).toEqual(['token:password']);
      expect(JSON.parse(storage.getItem(key) ?? 'null')?.access_token).toBe('tok-2');
      expect(store.session?.access_token).toBe('tok-2');
    });
  });

  it('starts signed out without a stored session', async () => {
    const p = platform();
    const { store, place } = sessionStore(null);
    store.connect();
    await flush();
    expect(place.mode.name).toBe('signed-out');
    expect(p.calls('current_recording')).toHaveLength(0);
  });

  it('leaves the mode alone when the user signs out while the start question waits', async () => {
    const p = platform();
    const question = deferred<CurrentRecording | null>();
    p.answer('current_recording', () => question.promise);
    const { store, place, auth, adopted } = sessionStore(sessionOf('a'));
    store.connect();
    await flush();
    auth.change(null);
    expect(place.mode.name).toBe('signed-out');
    question.resolve(running());
    await flush();
    expect(place.mode.name).toBe('signed-out');
    expect(adopted).toEqual([]);
  });

  it('polls on the permission screen every 1500 ms until access is granted, then stops', async () => {
    vi.useFakeTimers();
    const p = platform();
    let granted = false;
    p.answer('screen_access_granted', () => granted);
    const { store, place } = sessionStore(sessionOf('a'));
    store.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(place.mode.name).toBe('permission');
    const asked = p.calls('screen_access_granted').length;
    await vi.advanceTimersByTimeAsync(PERMISSION_POLL_MS);
    expect(p.calls('screen_access_granted')).toHaveLength(asked + 1);
    expect(place.mode.name).toBe('permission');
    granted = true;
    await vi.advanceTimersByTimeAsync(PERMISSION_POLL_MS);
    expect(place.mode.name).toBe('home');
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
        forgetSession: () => asked.push('forget'),
      };
      const place = new PlaceStore();
      const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
      const store = new SessionStore({
        api: api as unknown as AuthApi,
        status: new StatusStore(),
        layers: new LayerStore(),
        place,
        take: new TakeStore(),
        updates,
        keepAddress: (email) => kept.push(email),
      });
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
      return { store, place, asked, kept, refuse, stop };
    }

    it('renews it once and keeps the renewed session', async () => {
      const { store, place, asked, kept, refuse, stop } = await refusing([() => signedIn('tok-2')], ['tok-1']);
      await refuse('tok-1');
      expect(asked).toEqual(['refresh']);
      expect(store.session?.access_token).toBe('tok-2');
      expect(place.mode.name).toBe('home');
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
      const { store, place, asked, kept, refuse, stop } = await refusing(renewal, unknown);
      await refuse('tok-1');
      // One renewal, never a second one for the token it gave.
      expect(asked).toEqual(['refresh', 'forget']);
      expect(store.session).toBeNull();
      expect(place.mode.name).toBe('signed-out');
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
    const place = new PlaceStore();
    place.changeMode({ name: 'home' });
    const current: { session: Session | null } = { session: sessionOf('a') };
    // The account moves on a sign-out and on another user's session, as the session store's does.
    const session = {
      get session() {
        return current.session;
      },
      get account() {
        return current.session?.user?.id ?? 'signed out';
      },
      hold: () => () => true,
    } as unknown as SessionStore;
    const status = new StatusStore();
    const errors: string[] = [];
    status.subscribe(() => status.state.error !== '' && errors.push(status.state.error));
    const uploads = new UploadStore(new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) }));
    const store = new LibraryStore({ api: auth.api, status, session, place, uploads });
    const answer = async (index: number, artworks: LibraryArtwork[]) => {
      requests[index]!.answer.resolve({ artworks });
      await flush();
    };
    return { p, store, place, current, requests, answer, errors };
  }

  const OLD = artwork('old', 'old', '2026-01-01T00:00:00Z');
  const NEW = artwork('new', 'new', '2026-06-01T00:00:00Z');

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
    const { store, place, current, requests, answer } = libraryStore();
    store.followSession();
    await flush();
    await answer(0, [OLD, NEW]);
    place.select('old');
    current.session = sessionOf('b');
    store.followSession();
    expect(store.state).toMatchObject({ artworks: [], owner: null, loaded: false });
    expect(place.state.selectedId).toBeNull();
    await flush();
    expect(requests.map((r) => r.token)).toEqual(['tok-a', 'tok-b']);
    await answer(1, [NEW]);
    expect(store.state.owner).toBe('b');
    expect(place.state.selectedId).toBe('new');
  });

  it('keeps the selected artwork while it is listed, else takes the first in order', async () => {
    const { store, place, answer } = libraryStore();
    void store.load();
    await flush();
    await answer(0, [OLD, NEW]);
    expect(place.state.selectedId).toBe('new'); // newest first, not the service's order
    place.select('old');
    store.add(artwork('newer', 'newer', '2026-09-01T00:00:00Z'));
    expect(place.state.selectedId).toBe('old');
    store.remove('old');
    expect(place.state.selectedId).toBe('newer');
  });

  it.each([
    ['at home: on every new session', 'home', [true, false, true]],
    ['while recording: only until loaded', 'recording', [true, false, false]],
    ['on the permission screen: never', 'permission', [false, false, false]],
  ] as const)('loads %s', async (_name, mode, loads) => {
    const { store, place, current, requests, answer } = libraryStore();
    place.changeMode({ name: mode });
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

describe('the upload queue', () => {
  const record = (status: 'queued' | 'done' | 'failed', title = 'Fox') => ({ status, title, takes: [], counted: [], at: 1 });

  /** What the queue's runner reads of the other stores, as a test sets it. */
  interface World {
    session(): Session | null;
    library(): { owner: string | null; artworks: LibraryArtwork[] };
    locked(): boolean;
    /** Work of a take is under way: the queue waits. */
    wait(): boolean;
  }

  function uploadStore(over: Partial<World> = {}, records: UploadRecords = {}) {
    const p = platform();
    p.storage.setItem(UPLOADS_KEY, JSON.stringify(records));
    const world: World = {
      session: () => sessionOf('a'),
      library: () => ({ owner: 'a', artworks: [artwork(ART, ART, ''), artwork(OTHER, OTHER, '')] }),
      locked: () => false,
      wait: () => false,
      ...over,
    };
    const updates = { get locked() { return world.locked(); } } as UpdateController;
    const store = new UploadStore(updates);
    const runner = new UploadRunner({
      api: authOf(null).api,
      uploads: store,
      session: world.session,
      hold: () => () => true,
      own: () => {
        const { owner, artworks } = world.library();
        return owner === world.session()?.user?.id ? artworks : [];
      },
      replaceTakes: () => {},
      listSegment: () => {},
      loadLibrary: () => {},
      underWay: world.wait,
      waiting: () => new Set(),
      setWork: () => {},
      locked: world.locked,
    });
    return { p, store, runner };
  }

  it('queues a sync into storage, and refuses, saying why, what may not sync: locked, sending or with a problem', () => {
    let locked = true;
    const { p, store } = uploadStore({ locked: () => locked });
    expect(store.queueUpload(ART, 'Fox', null)).toBe('Installing an update…');
    expect(store.state.records).toEqual({});
    expect(p.storage.getItem(UPLOADS_KEY)).toBe('{}');
    locked = false;
    expect(store.queueUpload(ART, 'Fox', 'Remove clip 2 to upload.')).toBe('Remove clip 2 to upload.');
    expect(store.state.records).toEqual({});
    expect(store.queueUpload(ART, 'Fox', null)).toBeNull();
    expect(store.state.records[ART]).toMatchObject({ status: 'queued', title: 'Fox' });
    expect(JSON.parse(p.storage.getItem(UPLOADS_KEY)!)).toEqual(store.state.records);
    // Queued, or under way in a run: a second sync is refused, and the record is not written again.
    const at = store.state.records[ART]!.at;
    expect(store.queueUpload(ART, 'Fox', null)).toBe('Syncing');
    store.writeRecords({ [ART]: { ...store.state.records[ART]!, status: 'done' } });
    store.setRunning({ artworkId: ART, phase: 'uploading' });
    expect(store.queueUpload(ART, 'Fox', null)).toBe('Syncing');
    expect(store.state.records[ART]).toMatchObject({ status: 'done', at });
  });

  const mine = { [OTHER]: record('done'), [ART]: record('queued') };
  it.each([
    ['the first queued record of the own library', {}, mine, ART],
    ['skipping an artwork of another library', {}, { [OTHER]: record('queued'), [ART]: record('queued') }, ART],
    ['nothing while the library is another user’s', { library: () => ({ owner: 'b', artworks: [artwork(ART, ART, '')] }) }, mine, null],
    ['nothing when signed out', { session: () => null }, mine, null],
    ['nothing while work of a take is under way', { wait: () => true }, mine, null],
    ['nothing without a queued record', {}, { [ART]: record('failed') }, null],
  ] as [string, Partial<World>, UploadRecords, string | null][])('kick starts %s', async (_name, over, records, started) => {
    const library = over.library ?? (() => ({ owner: 'a', artworks: [artwork(ART, ART, '')] }));
    const { runner } = uploadStore({ ...over, library }, records);
    runner.kick();
    await flush();
    expect(runs.map((r) => r.artworkId)).toEqual(started === null ? [] : [started]);
  });

  it('starts one run per due moment, none while one is under way, and syncs until it ends', async () => {
    const { runner } = uploadStore({}, { [ART]: record('queued') });
    runner.kick();
    runner.kick();
    await flush();
    expect(runs).toHaveLength(1);
    expect(runner.syncing()).toBe(true);
    runner.kick();
    await flush();
    expect(runs).toHaveLength(1);
    // The run has written its record done but is not over yet; then it ends.
    const { panel } = runs[0]!;
    panel.writeRecords({ [ART]: record('done') });
    expect(runner.syncing()).toBe(true);
    panel.setRunning(null);
    expect(runner.syncing()).toBe(false);
  });

  it("counts only the user's own queued records as syncing", () => {
    const { runner } = uploadStore(
      { library: () => ({ owner: 'a', artworks: [artwork(ART, ART, '')] }) },
      { [OTHER]: record('queued') },
    );
    expect(runner.syncing()).toBe(false);
  });
});

/** The stores the flows below are given, made by hand: no panel joins them. */
function givenStores() {
  const p = platform();
  // An update is offered; installing it holds the panel for as long as the test runs.
  const offer = { currentVersion: '0.1.0', configured: true, update: { version: '0.2.0', notes: '' } };
  const updates = new UpdateController({ check: async () => offer, install: () => new Promise(() => {}) });
  const status = new StatusStore();
  const layers = new LayerStore();
  const place = new PlaceStore();
  const take = new TakeStore();
  stops.push(take.connect());
  const uploads = new UploadStore(updates);
  const signedIn = { session: sessionOf('a') as Session | null };
  const session = {
    get session() {
      return signedIn.session;
    },
    get account() {
      return signedIn.session?.user?.id ?? 'signed out';
    },
    hold: () => {
      const at = signedIn.session;
      return () => at !== null && signedIn.session === at;
    },
  } as unknown as SessionStore;
  return { p, updates, status, layers, place, take, uploads, session, signedIn };
}

describe('PlaceStore', () => {
  const takes = { name: 'takes', artworkId: OTHER, title: 'Owl' } as const;
  const stopped = { name: 'stopped', artworkId: OTHER, title: 'Owl', take: 1, seconds: 3, path: '/x.mp4' } as const;
  it.each([
    [{ name: 'home' }, { name: 'takes', artworkId: ART, title: 'Fox' }, { name: 'settings' }],
    [{ name: 'settings' }, { name: 'takes', artworkId: ART, title: 'Fox' }, { name: 'settings' }],
    [takes, { name: 'takes', artworkId: ART, title: 'Fox' }, { name: 'settings' }],
    [{ name: 'permission' }, { name: 'takes', artworkId: ART, title: 'Fox' }, { name: 'settings' }],
    [{ name: 'recording' }, { name: 'recording' }, { name: 'recording' }],
    [stopped, stopped, stopped],
    [{ name: 'signed-out' }, { name: 'signed-out' }, { name: 'signed-out' }],
    [{ name: 'boot' }, { name: 'boot' }, { name: 'boot' }],
  ] as [Mode, Mode, Mode][])('navigation from %j: an artwork gives %j, the settings %j', (from, artwork, settings) => {
    const place = new PlaceStore();
    place.changeMode(from);
    place.showArtwork(ART, 'Fox');
    expect(place.state).toEqual({ mode: artwork, place: 'artwork', selectedId: ART });
    place.changeMode(from);
    place.showSettings();
    expect(place.state).toMatchObject({ mode: settings, place: 'settings' });
  });

  it('gives a take its own step whatever the mode, and a renamed artwork its title in the mode', () => {
    const place = new PlaceStore();
    place.changeMode(stopped);
    place.showArtwork(OTHER, 'Owl', takes);
    expect(place.state).toEqual({ mode: takes, place: 'artwork', selectedId: OTHER });
    place.retitle(ART, 'Fox at dusk');
    expect(place.mode).toEqual(takes);
    place.retitle(OTHER, 'Owl at dawn');
    expect(place.mode).toEqual({ ...takes, title: 'Owl at dawn' });
  });
});

describe('TakeStore', () => {
  it('ticks its clock while the take runs, telling only its own readers', async () => {
    vi.useFakeTimers();
    platform();
    const stores = createPanel(authOf(null).api, new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) }));
    stops.push(stores.take.connect());
    stores.take.set(running());
    const told = new Map<string, number>();
    for (const [name, store] of Object.entries({ take: stores.take, recording: stores.recording, place: stores.place, library: stores.library, status: stores.status })) {
      store.subscribe(() => told.set(name, (told.get(name) ?? 0) + 1));
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(Object.fromEntries(told)).toEqual({ take: 4 });
    stores.take.set({ ...stores.take.rec!, pausedAt: Date.now() });
    told.clear();
    await vi.advanceTimersByTimeAsync(1000);
    expect(told.size).toBe(0);
  });
});

describe('RecordingStore', () => {
  function recordingStore() {
    const given = givenStores();
    const { status, layers, place, take, session, updates, uploads } = given;
    const library = new LibraryStore({ api: authOf(null).api, status, session, place, uploads });
    const waiting = new WaitingStore({ session, status, place, library, take });
    const windows = new WindowStore({ status, place, session, updates });
    const recording = new RecordingStore({ status, layers, place, take, session, windows, library, uploads, waiting, updates });
    place.changeMode({ name: 'home' });
    return { ...given, library, waiting, windows, recording };
  }

  type Stores = ReturnType<typeof recordingStore>;
  it.each([
    ['nothing in the way', () => {}, null],
    ['a take records', (s: Stores) => s.take.set(running()), 'A recording is already in progress.'],
    ['a start is under way', (s: Stores) => {
      s.p.answer('start_recording', () => new Promise(() => {}));
      void s.recording.begin(ART, 'Fox', WIN);
    }, 'A recording is already in progress.'],
    ['a stop is under way', (s: Stores) => s.take.beginStop(running()), 'Wait for the clip to finish saving before recording.'],
    ['a sync holds the gauge', (s: Stores) => s.recording.setWork(newGauge(ART, 3, 'read', 0)), 'Wait for syncing to finish before recording.'],
    ['a stopped clip shows', (s: Stores) => s.place.changeMode({ name: 'stopped', artworkId: ART, title: 'Fox', take: 1, seconds: 3, path: '/x.mp4' }),
      'Keep, sync or delete the stopped clip before recording.'],
    ['the account has a stopped clip waiting, not shown yet', (s: Stores) => s.waiting.wait('a', { artworkId: ART, title: 'Fox', take: 1, seconds: 3, path: '/x.mp4' }),
      'Keep, sync or delete the stopped clip before recording.'],
    ['another account has a stopped clip waiting', (s: Stores) => s.waiting.wait('b', { artworkId: ART, title: 'Fox', take: 1, seconds: 3, path: '/x.mp4' }), null],
    ['an update installs', async (s: Stores) => {
      await s.updates.check();
      void s.updates.install(() => null);
    }, 'Wait for the update to finish before recording.'],
  ] as [string, (s: Stores) => unknown, string | null][])('may record with %s: refused with %s', async (_name, arrange, refusal) => {
    const stores = recordingStore();
    await arrange(stores);
    expect(stores.recording.startRefusal).toBe(refusal);
    expect(stores.recording.mayRecord).toBe(refusal === null);
    expect(stores.recording.underWay).toBe(refusal !== null && !stores.updates.locked);
  });

  it('starts with the window for its artwork, shown recording, and the next take number', async () => {
    const { p, recording, take, place, windows, library } = recordingStore();
    p.answer('list_takes', [{ artworkId: ART, path: '/t/1.mp4', recordedAt: 1, seconds: 2, sealed: true, integrity: 'ok', aiUse: null }]);
    p.serve('/api/library', () => ({ artworks: [artwork(ART, 'Fox')] }));
    await library.load();
    await recording.begin(ART, 'Fox', WIN);
    expect(p.calls('start_recording')[0]![1]).toMatchObject({ artworkId: ART, windowId: WIN.id, take: 2, microphone: false, showsCursor: true });
    expect(take.rec).toMatchObject({ artworkId: ART, take: 2, source: 'Painter · Canvas 1' });
    expect(place.state).toMatchObject({ mode: { name: 'recording' }, selectedId: ART, place: 'artwork' });
    expect(windows.windowOf(ART)).toEqual({ app: 'Painter', title: 'Canvas 1' });
    expect(p.calls('hide_window')).toHaveLength(1);
    expect(recording.starting).toBe(false);
  });

  it('holds busy until the last of a stop and a discard pressed together has ended', async () => {
    const { p, recording, take, status, place } = recordingStore();
    const discarded = deferred();
    const stopped = deferred();
    p.answer('discard_recording', () => discarded.promise);
    p.answer('stop_recording', () => stopped.promise);
    take.set(running());
    place.changeMode({ name: 'recording' });
    const discard = recording.discard();
    const stop = recording.stop();
    stopped.reject('There is no recording in progress.');
    await stop;
    expect(status.busy).toBe(true);
    discarded.resolve(null);
    await discard;
    expect(status.busy).toBe(false);
  });
});

describe('WindowStore', () => {
  const KRITA = { ...WIN, id: 8, app: 'krita', title: 'fox.kra' };

  function windowStore() {
    const given = givenStores();
    const windows = new WindowStore({ status: given.status, place: given.place, session: given.session, updates: given.updates });
    given.place.changeMode({ name: 'home' });
    return { ...given, windows };
  }

  it('opens the picker on the remembered window first, preselected, with remember on', async () => {
    const { p, windows } = windowStore();
    p.answer('list_windows', [WIN, KRITA]);
    windows.rememberWindow(ART, { app: 'Painter', title: 'Canvas 1' });
    windows.setRemember(false);
    await windows.openPicker(ART, 'Fox', 'remember');
    expect(windows.state.picker).toMatchObject({ artworkId: ART, intent: 'remember', selectedId: WIN.id });
    expect(windows.state.picker!.windows.map((w) => w.id)).toEqual([WIN.id, KRITA.id]);
    expect(windows.state.remember).toBe(true);
    expect(p.calls('open_window')).toHaveLength(1);
  });

  it('keeps an open picker’s list when listing again fails, and shows the failure', async () => {
    const { p, windows, status } = windowStore();
    p.answer('list_windows', [KRITA]);
    await windows.openPicker(ART, 'Fox');
    p.answer('list_windows', () => Promise.reject(''));
    windows.refreshPicker();
    await flush();
    expect(windows.state.picker!.windows).toEqual([KRITA]);
    expect(status.state).toMatchObject({ busy: false, error: 'The windows could not be listed.' });
  });

  it('drops a listing that answers after the account signed out', async () => {
    const { p, windows, status, signedIn } = windowStore();
    const listed = deferred();
    p.answer('list_windows', () => listed.promise);
    const opening = windows.openPicker(ART, 'Fox');
    signedIn.session = null;
    listed.resolve([WIN]);
    await opening;
    expect(windows.state.picker).toBeNull();
    expect(status.state).toMatchObject({ busy: false, error: '' });
  });

  it.each([
    ['at home, remembered: the artwork’s clips show', { name: 'home' }, true, 'takes'],
    ['with a stopped clip, not remembered: the clip keeps the panel', { name: 'stopped', artworkId: OTHER, title: 'Owl', take: 1, seconds: 3, path: '/x.mp4' }, false, 'stopped'],
  ] as [string, Mode, boolean, string][])('takes the picked window %s', async (_name, mode, remember, after) => {
    const { p, windows, place } = windowStore();
    expect(windows.takePicked()).toBeNull();
    p.answer('list_windows', [WIN, KRITA]);
    await windows.openPicker(ART, 'Fox');
    place.changeMode(mode);
    windows.pickWindow(WIN.id);
    windows.setRemember(remember);
    expect(windows.takePicked()).toEqual({ artworkId: ART, title: 'Fox', intent: 'record', window: WIN });
    expect(windows.state.picker).toBeNull();
    expect(windows.windowOf(ART)).toEqual({ app: 'Painter', title: 'Canvas 1' });
    expect(windows.remembered(ART) !== null).toBe(remember);
    expect(place.state).toMatchObject({ selectedId: ART, place: 'artwork', mode: { name: after } });
  });
});

describe('ArtworkActions', () => {
  function actions() {
    const given = givenStores();
    const { status, layers, place, take, session, updates, uploads } = given;
    const library = new LibraryStore({ api: authOf(null).api, status, session, place, uploads });
    const waiting = new WaitingStore({ session, status, place, library, take });
    const windows = new WindowStore({ status, place, session, updates });
    const recording = new RecordingStore({ status, layers, place, take, session, windows, library, uploads, waiting, updates });
    const artworkActions = new ArtworkActions({ api: authOf(null).api, status, layers, place, library, session, take, recording, uploads, windows, updates });
    given.p.serve('/api/library', () => ({ artworks: [artwork(ART, 'Fox', '2026-06-01T00:00:00Z'), artwork(OTHER, 'Owl')] }));
    given.p.answer('list_takes', []);
    place.changeMode({ name: 'home' });
    return { ...given, library, artworkActions };
  }

  it('opens an artwork with no clip picked or just added and no question open; the settings likewise', async () => {
    const { artworkActions, layers, library, place } = actions();
    await library.load();
    library.pick(`${ART}:0`);
    library.highlight('/t/1.mp4');
    layers.askTrash(ART);
    layers.startRename();
    artworkActions.open(OTHER, 'Owl');
    expect(place.state).toEqual({ mode: { name: 'takes', artworkId: OTHER, title: 'Owl' }, place: 'artwork', selectedId: OTHER });
    expect(library.state).toMatchObject({ pickedKey: null, highlightPath: null });
    expect(layers.state).toMatchObject({ trashId: null, renaming: false, moreOpen: false });
    layers.toggleMore();
    artworkActions.openSettings();
    expect(place.state).toMatchObject({ mode: { name: 'settings' }, place: 'settings' });
    expect(layers.state.moreOpen).toBe(false);
  });

  it('renames an artwork in the library, the mode and the take', async () => {
    const { p, artworkActions, library, place, take } = actions();
    const asked: unknown[] = [];
    p.serve(`/api/artworks/${ART}`, (_token, body) => {
      asked.push(body);
      return { title: 'Fox at dusk' };
    });
    await library.load();
    place.changeMode({ name: 'takes', artworkId: ART, title: 'Fox' });
    take.set(running(ART));
    expect(await artworkActions.rename(ART, ART, 'Fox at dusk')).toBe(true);
    expect(asked).toEqual([{ title: 'Fox at dusk' }]);
    expect(library.state.artworks.find((a) => a.id === ART)?.title).toBe('Fox at dusk');
    expect(place.mode).toMatchObject({ title: 'Fox at dusk' });
    expect(take.rec?.title).toBe('Fox at dusk');
  });

  it.each([
    ['a take records', (s: ReturnType<typeof actions>) => s.take.set(running())],
    [
      'an update installs',
      async (s: ReturnType<typeof actions>) => {
        await s.updates.check();
        void s.updates.install(() => null);
      },
    ],
  ])('makes no artwork while %s', async (_name, arrange) => {
    const stores = actions();
    const posted: unknown[] = [];
    stores.p.serve('/api/artworks', (_token, body) => posted.push(body));
    await arrange(stores);
    stores.artworkActions.startNew();
    expect(stores.layers.state.creating).toBe(false);
    stores.layers.openNew();
    stores.layers.newTitle('Bear');
    await stores.artworkActions.create();
    expect(posted).toEqual([]);
    expect(stores.artworkActions.mayCreate).toBe(false);
  });
});

describe('WaitingStore', () => {
  const CLIP = { artworkId: ART, title: 'Fox', take: 1, seconds: 3, path: '/x.mp4' };
  const OTHER_CLIP = { ...CLIP, path: '/y.mp4' };

  /** A waiting store over `stored` (the text under its key, if any), as the signed-in `user`. */
  function waitingStore(stored: string | null, user = 'a') {
    const given = givenStores();
    given.signedIn.session = sessionOf(user);
    if (stored !== null) given.p.storage.setItem(WAITING_KEY, stored);
    const { status, place, take, session, uploads } = given;
    const library = new LibraryStore({ api: authOf(null).api, status, session, place, uploads });
    const again = () => new WaitingStore({ session, status, place, library, take });
    return { ...given, waiting: again(), again };
  }

  it.each([
    ['an account id that names the prototype', `{"__proto__":${JSON.stringify([CLIP])}}`, '__proto__', [CLIP], null],
    ['a text that is not JSON', '{"a":[', 'a', [], '{"a":['],
    ['a value that is not a map', '[1,2]', 'a', [], '[1,2]'],
    ['a map with an entry that is not a clip', JSON.stringify({ a: [CLIP, 5] }), 'a', [CLIP], JSON.stringify({ a: [CLIP, 5] })],
    ['a clip whose take is a text', JSON.stringify({ a: [CLIP, { ...CLIP, path: '/z.mp4', take: '3' }] }), 'a', [CLIP], JSON.stringify({ a: [CLIP, { ...CLIP, path: '/z.mp4', take: '3' }] })],
    ['a clip whose seconds are a text', JSON.stringify({ a: [{ ...CLIP, seconds: '12' }] }), 'a', [], JSON.stringify({ a: [{ ...CLIP, seconds: '12' }] })],
  ])('reads %s: what can be read waits, the rest is kept aside from later writes', (_name, stored, user, mine, aside) => {
    const { waiting, p } = waitingStore(stored, user);
    expect(waiting.mine).toEqual(mine);
    expect([...waiting.paths()]).toEqual(mine.map((c) => c.path));
    waiting.wait(user, OTHER_CLIP);
    expect(waiting.mine).toEqual([...mine, OTHER_CLIP]);
    expect(JSON.parse(p.storage.getItem(WAITING_KEY)!)).toEqual({ [user]: [...mine, OTHER_CLIP] });
    expect(p.storage.getItem(`${WAITING_KEY}.unreadable`)).toBe(aside);
    // A new panel reads what was written, the prototype's name included.
    expect(waitingStore(p.storage.getItem(WAITING_KEY), user).waiting.mine).toEqual([...mine, OTHER_CLIP]);
  });

  it('keeps a second unreadable text beside the first', () => {
    const { p, again } = waitingStore('{"a":[');
    p.storage.setItem(WAITING_KEY, 'nope');
    again();
    expect(p.storage.getItem(`${WAITING_KEY}.unreadable`)).toBe('{"a":[');
    expect(p.storage.getItem(`${WAITING_KEY}.unreadable.1`)).toBe('nope');
  });

  /** Storage of `quota` characters in all, keys and values, as a web view's local storage is. */
  function quota(storage: MemoryStorage, limit: number): void {
    const setItem = storage.setItem.bind(storage);
    const size = () => storage.keys().reduce((n, k) => n + k.length + storage.getItem(k)!.length, 0);
    storage.setItem = (key: string, value: string) => {
      const before = storage.getItem(key);
      if (size() - (before === null ? 0 : key.length + before.length) + key.length + value.length > limit) {
        throw new DOMException('full', 'QuotaExceededError');
      }
      setItem(key, value);
    };
  }

  const unreadable = `{"a":[${JSON.stringify(CLIP)},"${'x'.repeat(2_700_000)}"]}`;
  it.each([
    ['storage is full', (storage: MemoryStorage) => quota(storage, 5 * 1024 * 1024)],
    [
      'every place to keep it is taken',
      (storage: MemoryStorage) => {
        for (let n = 0; n < 100; n += 1) storage.setItem(n === 0 ? `${WAITING_KEY}.unreadable` : `${WAITING_KEY}.unreadable.${n}`, `kept ${n}`);
      },
    ],
  ])('keeps an unreadable text where it is when it cannot be kept aside (%s), the clips waiting in memory', (_name, arrange) => {
    const given = givenStores();
    given.signedIn.session = sessionOf('a');
    given.p.storage.setItem(WAITING_KEY, unreadable);
    arrange(given.p.storage);
    const { status, place, take, session, uploads } = given;
    const library = new LibraryStore({ api: authOf(null).api, status, session, place, uploads });
    const waiting = new WaitingStore({ session, status, place, library, take });
    expect(status.state.error).toBe(WAITING_NOT_STORED);
    expect(waiting.mine).toEqual([CLIP]);
    status.clearError(WAITING_NOT_STORED);
    waiting.wait('a', OTHER_CLIP);
    expect(status.state.error).toBe(WAITING_NOT_STORED);
    expect(waiting.mine).toEqual([CLIP, OTHER_CLIP]);
    expect(given.p.storage.getItem(WAITING_KEY)).toBe(unreadable);
  });

  describe("joined with the executable's copy, which reaches the disk at once", () => {
    const KEPT = { ...CLIP, title: 'Fox, as kept' };
    /** A waiting store over the page's `stored` clips, the executable answering `kept` for its copy. */
    function joined(stored: object | null, kept: unknown | (() => unknown)) {
      const given = givenStores();
      given.p.answer('read_stopped_clips', kept);
      if (stored !== null) given.p.storage.setItem(WAITING_KEY, JSON.stringify(stored));
      const { status, place, take, session, uploads } = given;
      const library = new LibraryStore({ api: authOf(null).api, status, session, place, uploads });
      const waiting = new WaitingStore({ session, status, place, library, take });
      const storedNow = () => JSON.parse(given.p.storage.getItem(WAITING_KEY) ?? '{}') as unknown;
      const written = () => given.p.calls('write_stopped_clips').map(([, args]) => JSON.parse(JSON.stringify(args!.clips)) as unknown);
      return { ...given, waiting, storedNow, written };
    }

    it.each([
      // What the page's storage lost with the web view's process waits all the same.
      ['a clip only the executable kept', null, { a: [CLIP] }, { a: [CLIP] }, []],
      // The executable's copy lacks the page's clip (it could not be written, or predates it).
      ['a clip only the page stored', { a: [CLIP] }, null, { a: [CLIP] }, [{ a: [CLIP] }]],
      ['a clip both hold, told apart', { a: [CLIP] }, { a: [KEPT] }, { a: [KEPT] }, []],
      ['the clips of two accounts', { b: [OTHER_CLIP] }, { a: [CLIP] }, { a: [CLIP], b: [OTHER_CLIP] }, [{ a: [CLIP], b: [OTHER_CLIP] }]],
      // A copy of another shape, or with an entry that is not a clip, is read for what it holds.
      ['a copy that is not a map', { a: [CLIP] }, [CLIP], { a: [CLIP] }, [{ a: [CLIP] }]],
      ['a copy with an entry that is not a clip', null, { a: [{ path: 5 }, CLIP] }, { a: [CLIP] }, []],
    ])('%s: every clip waits, in both places', async (_name, stored, kept, clips, written) => {
      const { waiting, storedNow, written: sent } = joined(stored, kept);
      expect(waiting.state.loaded).toBe(false);
      await flush();
      expect(waiting.state.loaded).toBe(true);
      expect(JSON.parse(JSON.stringify(waiting.state.clips))).toEqual(clips);
      expect(storedNow()).toEqual(clips);
      expect(sent()).toEqual(written);
    });

    it('a clip decided before the copy is read waits no more, and the copy is written without it', async () => {
      const answer = deferred<unknown>();
      const { waiting, storedNow, written } = joined({ a: [CLIP] }, () => answer.promise);
      waiting.wait('a', OTHER_CLIP);
      waiting.decided(CLIP.path);
      // The copy may still hold clips the page has not seen: it is not written over meanwhile.
      expect(written()).toEqual([]);
      answer.resolve({ a: [CLIP, OTHER_CLIP] });
      await flush();
      expect(waiting.mine).toEqual([OTHER_CLIP]);
      expect(storedNow()).toEqual({ a: [OTHER_CLIP] });
      expect(written()).toEqual([{ a: [OTHER_CLIP] }]);
    });

    it('once joined, every change is written to the copy as it is made; a copy that cannot be written is said', async () => {
      const { waiting, written, status, p } = joined(null, null);
      await flush();
      waiting.wait('a', CLIP);
      waiting.wait('a', OTHER_CLIP);
      waiting.decided(CLIP.path);
      expect(written()).toEqual([{ a: [CLIP] }, { a: [CLIP, OTHER_CLIP] }, { a: [OTHER_CLIP] }]);
      expect(status.state.error).toBe('');
      p.answer('write_stopped_clips', () => Promise.reject(new Error('The stopped clips could not be kept on this computer.')));
      waiting.decided(OTHER_CLIP.path);
      await flush();
      expect(status.state.error).toBe(WAITING_NOT_STORED);
    });

    it('a copy that cannot be read leaves the page its own clips', async () => {
      const { waiting, written } = joined({ a: [CLIP] }, () => Promise.reject(new Error('Command read_stopped_clips not found')));
      await flush();
      expect(waiting.state.loaded).toBe(true);
      expect(waiting.mine).toEqual([CLIP]);
      expect(written()).toEqual([{ a: [CLIP] }]);
    });
  });

  it('says on the error line when storage refuses the clip, which still waits while the panel lives', () => {
    const { waiting, status, p } = waitingStore(null);
    p.storage.setItem = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
    waiting.wait('a', CLIP);
    expect(status.state.error).toBe(WAITING_NOT_STORED);
    expect(waiting.mine).toEqual([CLIP]);
  });
});
