// The sign-in client, made once when the page script loads. Its HTTP requests take the page's one
// HTTP route, so inside the application they reach only the allowed addresses. The session lives in
// the web view's local storage under the key the sign-in service's clients use for this project; the
// page never stores it itself, and only forgets it (the sign-out's end on this computer).
//
// Only the service's auth client is built in: the page signs in and keeps its session, and talks to
// nothing else of the service.

import { AuthClient } from '@supabase/auth-js';
import { webFetch } from '../bridge';
import { authKey, authUrl } from '../config';
import type { AuthApi } from './auth';

/** Where the session is stored: "sb-<first label of the project's host>-auth-token". */
export function sessionStorageKey(projectUrl: string): string {
  return `sb-${new URL(projectUrl).hostname.split('.')[0]}-auth-token`;
}

type Fetch = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

export interface SignInClientOptions {
  /** The sign-in service's project address. */
  url: string;
  /** Its publishable key. */
  key: string;
  storage: Storage;
  fetch: Fetch;
}

/** Whether a request renews a session's token or ends the session: the requests of a sign-out. */
function endsOrRenews(input: RequestInfo | URL): boolean {
  const url = new URL(input instanceof Request ? input.url : String(input));
  const last = url.pathname.split('/').at(-1);
  return last === 'logout' || (last === 'token' && url.searchParams.get('grant_type') === 'refresh_token');
}

/**
 * The sign-in client over `options`. A sign-out's renewal and logout requests are given up when its
 * bound aborts, and so is every one it would still send afterwards: by then the session has ended
 * here, and an answer that came later must not end, or bring back, whatever session is stored then.
 */
export function makeSignInClient({ url, key, storage, fetch }: SignInClientOptions): AuthApi {
  let bound: AbortSignal | null = null;
  const send: Fetch = (input, init = {}) => {
    if (!bound || !endsOrRenews(input)) return fetch(input, init);
    const signal = init.signal ? AbortSignal.any([init.signal, bound]) : bound;
    return fetch(input, { ...init, signal });
  };
  const storageKey = sessionStorageKey(url);
  const client = new AuthClient({
    url: `${url}/auth/v1`,
    headers: { Authorization: `Bearer ${key}`, apikey: key },
    storageKey,
    storage,
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    fetch: send,
  });
  return {
    getSession: client.getSession.bind(client),
    refreshSession: client.refreshSession.bind(client),
    onAuthStateChange: client.onAuthStateChange.bind(client),
    signInWithPassword: client.signInWithPassword.bind(client),
    resetPasswordForEmail: client.resetPasswordForEmail.bind(client),
    signOut: async (signal) => {
      bound = signal;
      try {
        return await client.signOut();
      } finally {
        if (bound === signal) bound = null;
      }
    },
    forgetSession: () => {
      for (const item of [storageKey, `${storageKey}-user`, `${storageKey}-code-verifier`]) storage.removeItem(item);
    },
  };
}

let client: AuthApi | null = null;

/** The page's sign-in client (made on the first call). */
export function signInClient(): AuthApi {
  client ??= makeSignInClient({ url: authUrl, key: authKey, storage: window.localStorage, fetch: webFetch });
  return client;
}

/** The sign-in operations of the page's client. */
export function auth(): AuthApi {
  return signInClient();
}
