// The fakes the store tests drive the panel's stores with: the executable behind the injected bridge,
// the web service behind the bridge's fetch, the sign-in client and local storage. Only types come
// from the page, so a module mock may load this file.

import type { Session } from '@supabase/auth-js';
import { vi } from 'vitest';
import type { CaptureWindow, CurrentRecording } from '../src/bridge';
import type { RunPanel } from '../src/sync/run';
import type { AuthApi } from '../src/web/auth';
import { ART, MemoryStorage } from './fixtures';

/** The upload runs the queue started; a started run stays under way until the test ends it. */
export const runs: { artworkId: string; panel: RunPanel }[] = [];

export async function fakeRun(artworkId: string, panel: RunPanel): Promise<void> {
  panel.setRunning({ artworkId, phase: 'building' });
  runs.push({ artworkId, panel });
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

/** What a web route answers to refuse the request's access token (status 401). */
export const REFUSED = Symbol('refused');

/** An answer: a value, or a function of the arguments whose result (a promise too) is the answer. */
type Answer = unknown | ((args?: Record<string, unknown>) => unknown);

/**
 * The executable and the web service. `answer(cmd, …)` sets a command's answer (every command without
 * one answers null); `serve(path, …)` a web route's `data`, called with the request's access token
 * and its JSON body.
 */
export function platform() {
  const answers = new Map<string, Answer>();
  const routes = new Map<string, (token: string, body: unknown) => unknown>();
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
    fetch: async (url: string, init: { headers: Record<string, string>; body?: string }) => {
      const path = new URL(url).pathname;
      fetched.push(path);
      const route = routes.get(path);
      if (!route) return new Response(JSON.stringify({ error: { message: 'Not here.' } }), { status: 404 });
      const token = (init.headers.authorization ?? init.headers.Authorization ?? '').replace('Bearer ', '');
      const data = await route(token, init.body === undefined ? undefined : JSON.parse(init.body));
      if (data === REFUSED) return new Response(JSON.stringify({ error: { message: 'Sign in required.' } }), { status: 401 });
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
    serve: (path: string, route: (token: string, body: unknown) => unknown) => routes.set(path, route),
    calls: (cmd: string) => invoked.filter(([name]) => name === cmd),
    emit: (event: string, payload: unknown) => listeners.get(event)?.forEach((handler) => handler(payload)),
  };
}

const FAR = 4_000_000_000; // seconds: a token that never needs a refresh

export function sessionOf(user: string, token = `tok-${user}`, expiresAt = FAR): Session {
  return { access_token: token, expires_at: expiresAt, user: { id: user } } as unknown as Session;
}

/**
 * The sign-in client: a stored session, its change events, a refresh the test may hold, and a
 * sign-out the service itself never answers, while the stored session is forgotten at once.
 */
export function authOf(stored: Session | null) {
  let onChange: ((event: string, session: Session | null) => void) | null = null;
  let current = stored;
  const refreshes: Deferred<Session>[] = [];
  const signOuts: string[] = [];
  const change = (session: Session | null) => {
    current = session;
    onChange?.(session ? 'TOKEN_REFRESHED' : 'SIGNED_OUT', session);
  };
  const api = {
    getSession: async () => ({ data: { session: current }, error: null }),
    onAuthStateChange: (callback: (event: string, session: Session | null) => void) => {
      onChange = callback;
      return { data: { subscription: { unsubscribe: () => (onChange = null) } } };
    },
    refreshSession: async () => {
      const refresh = deferred<Session>();
      refreshes.push(refresh);
      const session = await refresh.promise;
      return { data: { session }, error: null };
    },
    signOut: () => {
      signOuts.push('global');
      return new Promise(() => {});
    },
    forgetSession: () => {
      signOuts.push('forgotten');
      current = null;
    },
  };
  return {
    api: api as unknown as AuthApi,
    signOuts,
    change,
    finishRefresh: (session: Session) => refreshes.forEach((refresh) => refresh.resolve(session)),
  };
}

/** Lets every answer that is ready settle (a web answer's body is read in later tasks). */
export const flush = async () => {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
};

export const WIN: CaptureWindow = { id: 7, app: 'Painter', title: 'Canvas 1', width: 800, height: 600, thumbnail: null };

export function running(artworkId = ART): CurrentRecording {
  return { artworkId, title: 'Fox', source: 'Painter — Canvas 1', shot: null, take: 1, startedAt: Date.now() - 5000, pausedMs: 0, pausedAt: null };
}


/** How the stand-in sign-in service behaves: it answers, its connections are refused, or it is silent. */
export type ServiceMood = 'answers' | 'refuses' | 'silent';

/**
 * The sign-in service's HTTP side as the real client meets it: password sign-in and token renewal
 * answer with a new session (an access token that lasts `lifetime` seconds), logout with 204; a
 * refused connection fails as the transport does; a silent service never answers, and a request
 * given up fails as an aborted one. `reached` lists the requests that reached the service, by last
 * path segment and grant type.
 */
export function signInService(lifetime = 3600) {
  const state = { mood: 'answers' as ServiceMood, reached: [] as string[], issued: 0 };
  const aborted = () => new DOMException('The operation was aborted.', 'AbortError');
  const fetch = (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = new URL(input instanceof Request ? input.url : String(input));
    const grant = url.searchParams.get('grant_type');
    const what = `${url.pathname.split('/').at(-1)}${grant ? `:${grant}` : ''}`;
    const signal = init.signal;
    if (signal?.aborted) return Promise.reject(aborted());
    if (state.mood === 'refuses') return Promise.reject(new TypeError('Failed to fetch'));
    if (state.mood === 'silent') {
      return new Promise((_resolve, reject) => signal?.addEventListener('abort', () => reject(aborted()), { once: true }));
    }
    state.reached.push(what);
    if (what === 'logout') return Promise.resolve(new Response(null, { status: 204 }));
    const token = `tok-${++state.issued}`;
    const user = { id: 'u1', aud: 'authenticated', email: 'ada@tavrin.test', app_metadata: {}, user_metadata: {}, created_at: '2026-01-01T00:00:00Z' };
    const body = {
      access_token: token,
      refresh_token: `refresh-${state.issued}`,
      token_type: 'bearer',
      expires_in: lifetime,
      expires_at: Math.floor(Date.now() / 1000) + lifetime,
      user,
    };
    return Promise.resolve(new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } }));
  };
  return { state, fetch };
}
