import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AuthApi } from '../src/web/auth';
import {
  accessToken,
  apiRequest,
  closeSegment,
  fetchLibrary,
  fetchProfile,
  fetchStill,
  issueSegment,
  patchArtworkTitle,
  postArtwork,
  postArtworkTrash,
  SIGN_IN_REQUIRED,
  SOMETHING_WENT_WRONG,
  TIMEOUT_TEXT,
  withTimeout,
} from '../src/web/client';

// No page bridge in these tests: requests go through the global fetch, to paths on the page's own
// host ('' + path), and the site is the default local stand-in.
interface Sent {
  url: string;
  init: RequestInit;
}

let sent: Sent[];

function answer(status: number, body: string | null, headers: Record<string, string> = {}) {
  return vi.fn(async (url: RequestInfo | URL, init: RequestInit = {}) => {
    sent.push({ url: String(url), init });
    return new Response(body, { status, headers });
  });
}

const json = (value: unknown) => JSON.stringify(value);

beforeEach(() => {
  sent = [];
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('withTimeout', () => {
  it('fails at the limit with the time-out text, aborts the request and ignores its late result', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    let finish: (value: string) => void = () => {};
    const late = vi.fn();
    const result = withTimeout((s) => {
      signal = s;
      return new Promise<string>((resolve) => (finish = resolve)).then((v) => {
        late(v);
        return v;
      });
    });
    const settled = expect(result).rejects.toThrow(TIMEOUT_TEXT);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await settled;
    expect(signal?.aborted).toBe(true);
    finish('too late');
    await vi.runAllTimersAsync();
    expect(late).toHaveBeenCalled(); // the request ran to its end ...
    await expect(result).rejects.toThrow(TIMEOUT_TEXT); // ... and changed nothing
  });

  it('clears its timer when the request settles', async () => {
    vi.useFakeTimers();
    await expect(withTimeout(async () => 'done', 1000)).resolves.toBe('done');
    expect(vi.getTimerCount()).toBe(0);
    await expect(withTimeout(async () => Promise.reject(new Error('refused')), 1000)).rejects.toThrow('refused');
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('accessToken', () => {
  function fakeAuth(refreshed: { session: unknown; error: unknown } = { session: { access_token: 'new' }, error: null }) {
    const refreshSession = vi.fn(async () => ({ data: refreshed, error: refreshed.error }));
    const getSession = vi.fn(async () => ({ data: { session: null }, error: null }));
    return { auth: { refreshSession, getSession } as unknown as AuthApi, refreshSession, getSession };
  }

  const now = 1_800_000_000_000;
  const session = (expiresInMs: number | null) =>
    ({
      access_token: 'old',
      expires_at: expiresInMs === null ? undefined : (now + expiresInMs) / 1000,
    }) as never;

  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
  });

  it.each([
    ['31 s before expiry: reused', 31_000, 'old', 0],
    ['exactly 30 s before expiry: refreshed', 30_000, 'new', 1],
    ['29 s before expiry: refreshed', 29_000, 'new', 1],
    ['no expiry time: refreshed', null, 'new', 1],
  ])('%s', async (_name, expiresIn, token, refreshes) => {
    const { auth, refreshSession } = fakeAuth();
    await expect(accessToken(auth, session(expiresIn))).resolves.toBe(token);
    expect(refreshSession).toHaveBeenCalledTimes(refreshes);
  });

  it('does not refresh a token that a refresh just gave, even when it looks close to expiry', async () => {
    // A clock running ahead of the service's makes every new token look old: refreshing again on
    // the session change that the refresh itself caused would never end.
    const fresh = { access_token: 'fresh', expires_at: (now + 5_000) / 1000 };
    const { auth, refreshSession } = fakeAuth({ session: fresh, error: null });
    await expect(accessToken(auth, session(0))).resolves.toBe('fresh');
    await expect(accessToken(auth, fresh as never)).resolves.toBe('fresh');
    expect(refreshSession).toHaveBeenCalledTimes(1);
    vi.setSystemTime(now + 10_000);
    await accessToken(auth, fresh as never);
    expect(refreshSession).toHaveBeenCalledTimes(2);
  });

  it('asks the client for its session when none is given, and needs one', async () => {
    const { auth, getSession } = fakeAuth();
    await expect(accessToken(auth)).rejects.toThrow(SIGN_IN_REQUIRED);
    expect(getSession).toHaveBeenCalled();
  });

  it.each([
    ['an error', { session: { access_token: 'x' }, error: new Error('Invalid Refresh Token') }],
    ['no session', { session: null, error: null }],
  ])('a refresh with %s means sign in again', async (_name, refreshed) => {
    const { auth } = fakeAuth(refreshed);
    await expect(accessToken(auth, session(0))).rejects.toThrow(SIGN_IN_REQUIRED);
  });
});

describe('apiRequest', () => {
  it.each([
    ['500 with a message', 500, json({ error: { message: 'The library is being moved.' } }), 'The library is being moved.'],
    ['500 with an empty object', 500, json({}), SOMETHING_WENT_WRONG],
    ['404 with an empty message', 404, json({ error: { message: '' } }), SOMETHING_WENT_WRONG],
    ['401 with a message that is not text', 401, json({ error: { message: 42 } }), SOMETHING_WENT_WRONG],
  ])('fails for %s', async (_name, status, body, text) => {
    vi.stubGlobal('fetch', answer(status, body));
    await expect(apiRequest('/api/library', 'tok')).rejects.toThrow(text);
  });

  it.each([
    ['a NUL and an escape sequence', 'Library\u0000 moved.\u001b[2J', 'Library moved.[2J'],
    ['line breaks between words', 'Sync failed.\r\nTry again\tlater.\n', 'Sync failed. Try again later.'],
    ['direction overrides and isolates', '\u202Edelbasid\u202C tnuocca \u2067x\u2069 DEL\u007f C1\u0085\u009b', 'delbasid tnuocca x DEL C1'],
    ['words of any script', 'Échec : שגיאה — 失败', 'Échec : שגיאה — 失败'],
    ['only characters that are not shown', '\u0000\r\n\u202E', SOMETHING_WENT_WRONG],
  ])('shows a message with %s as its words alone', async (_name, message, text) => {
    vi.stubGlobal('fetch', answer(500, json({ error: { message } })));
    const failure = await apiRequest('/api/library', 'tok').catch((e: Error) => e);
    expect((failure as Error).message).toBe(text);
  });

  it.each([
    ['a 200 reply that is not JSON', 200, '<html>'],
    ['a 204 reply without a body', 204, null],
  ])('fails with the JSON reader on %s', async (_name, status, body) => {
    vi.stubGlobal('fetch', answer(status, body));
    const failure = await apiRequest('/api/artworks/x/trash', 'tok', { method: 'POST' }).catch((e: Error) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).not.toBe('');
  });

  it('sends the token and JSON content type on every request, a body only when given', async () => {
    vi.stubGlobal('fetch', answer(200, json({ data: { ok: 1 } })));
    await expect(apiRequest('/api/library', 'tok')).resolves.toEqual({ ok: 1 });
    await apiRequest('/api/artworks', 'tok', { method: 'POST', body: { title: 'A' } });
    const [get, post] = sent;
    expect(get!.url).toBe('/api/library');
    expect(get!.init.method).toBe('GET');
    expect(get!.init.headers).toEqual({ Authorization: 'Bearer tok', 'content-type': 'application/json' });
    expect(get!.init.body).toBeUndefined();
    expect(get!.init.signal).toBeInstanceOf(AbortSignal);
    expect(post!.init.body).toBe('{"title":"A"}');
  });

  it('times out after 30 s and aborts the fetch', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    vi.stubGlobal(
      'fetch',
      vi.fn((_url: string, init: RequestInit) => {
        signal = init.signal ?? undefined;
        return new Promise(() => {});
      }),
    );
    const result = expect(apiRequest('/api/library', 'tok')).rejects.toThrow(TIMEOUT_TEXT);
    await vi.advanceTimersByTimeAsync(30_000);
    await result;
    expect(signal?.aborted).toBe(true);
  });
});

describe('the calls', () => {
  it('leaves published artworks and unreadable items out of the library', async () => {
    const artwork = (id: string, published: boolean) => ({
      id,
      slug: id,
      title: id,
      published,
      imagePath: null,
      createdAt: '2026-01-01T00:00:00Z',
    });
    vi.stubGlobal(
      'fetch',
      answer(200, json({ data: { artworks: [artwork('a', false), artwork('b', true), { title: 'no id' }, 7] } })),
    );
    const library = await fetchLibrary('tok');
    expect(library.map((a) => a.id)).toEqual(['a']);
  });

  it('fails a library answer without a list with an empty text, for the caller’s own words', async () => {
    vi.stubGlobal('fetch', answer(200, json({ data: {} })));
    await expect(fetchLibrary('tok')).rejects.toThrow(/^$/);
  });

  it('creates an artwork with the fixed fields', async () => {
    vi.stubGlobal('fetch', answer(201, json({ data: { id: 'n', slug: 'n', title: 'New', published: false } })));
    const created = await postArtwork('tok', 'New');
    expect(created.title).toBe('New');
    expect(JSON.parse(String(sent[0]!.init.body))).toEqual({ title: 'New', minutes: 0, caption: '', tags: [] });
  });

  it('sends a slug as one encoded path segment and keeps the typed title when the answer has none', async () => {
    vi.stubGlobal('fetch', answer(200, json({ data: {} })));
    await expect(patchArtworkTitle('tok', 'a b/c', 'Dawn')).resolves.toEqual({ title: 'Dawn' });
    expect(sent[0]!.url).toBe('/api/artworks/a%20b%2Fc');
    expect(sent[0]!.init.method).toBe('PATCH');
  });

  it('sends a trash id unencoded, and refuses one that is not an id before sending', async () => {
    vi.stubGlobal('fetch', answer(200, json({ data: null })));
    const id = '0f8fad5b-d9cb-469f-a165-70867728950e';
    await postArtworkTrash('tok', id);
    expect(sent[0]!.url).toBe(`/api/artworks/${id}/trash`);
    await expect(postArtworkTrash('tok', '../../api/profiles/me')).rejects.toThrow(/^$/);
    expect(sent).toHaveLength(1);
  });

  it('closes a segment without ever failing, even on a 204 without a body', async () => {
    vi.stubGlobal('fetch', answer(204, null));
    await expect(closeSegment('tok', '0f8fad5b-d9cb-469f-a165-70867728950e')).resolves.toBeUndefined();
    expect(sent[0]!.url).toBe('/api/recorder/segments/0f8fad5b-d9cb-469f-a165-70867728950e/close');
  });

  it('reads a segment issue without nonce or previous hash', async () => {
    vi.stubGlobal('fetch', answer(200, json({ data: { segmentId: 's-1' } })));
    await expect(issueSegment('tok', 'a', 'd')).resolves.toEqual({ segmentId: 's-1' });
    expect(JSON.parse(String(sent[0]!.init.body))).toEqual({ artworkId: 'a', deviceId: 'd' });
  });

  it('reads a profile with an empty name and no avatar', async () => {
    vi.stubGlobal('fetch', answer(200, json({ data: { displayName: '', avatarUrl: null } })));
    await expect(fetchProfile('tok')).resolves.toEqual({ displayName: '', avatarUrl: null });
  });
});

describe('fetchStill', () => {
  it('asks for stills at width 1200 from the site, with the token', async () => {
    vi.stubGlobal('fetch', answer(200, 'PNG', { 'content-type': 'image/png' }));
    const still = await fetchStill('/api/stills/x.png?w=200&v=3', 'tok');
    expect(await still?.text()).toBe('PNG');
    expect(sent[0]!.url).toBe('http://127.0.0.1:3000/api/stills/x.png?w=1200&v=3');
    expect(sent[0]!.init.headers).toEqual({ Authorization: 'Bearer tok' });
  });

  it('fetches another address unchanged and without the token', async () => {
    vi.stubGlobal('fetch', answer(200, 'PNG'));
    await fetchStill('https://images.example.test/a/b.png?w=200', 'tok');
    expect(sent[0]!.url).toBe('https://images.example.test/a/b.png?w=200');
    expect(sent[0]!.init.headers).toEqual({});
  });

  it('gives nothing for a failure status and rejects an address it cannot read', async () => {
    vi.stubGlobal('fetch', answer(404, json({ error: { message: 'gone' } })));
    await expect(fetchStill('/api/stills/x.png', 'tok')).resolves.toBeNull();
    await expect(fetchStill('http://', 'tok')).rejects.toThrow();
  });
});
