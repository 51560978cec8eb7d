// The sign-in client, made once when the page script loads. Its HTTP requests take the page's one
// HTTP route, so inside the application they reach only the allowed addresses. The session lives in
// the web view's local storage under the key the sign-in service's clients use for this project; the
// page never stores it itself.
//
// Only the service's auth client is built in: the page signs in and keeps its session, and talks to
// nothing else of the service.

import { AuthClient, type GoTrueClient } from '@supabase/auth-js';
import { webFetch } from '../bridge';
import { authKey, authUrl } from '../config';
import { SIGN_OUT_BOUND_MS, type AuthApi } from './auth';

/** Where the session is stored: "sb-<first label of the project's host>-auth-token". */
export function sessionStorageKey(projectUrl: string): string {
  return `sb-${new URL(projectUrl).hostname.split('.')[0]}-auth-token`;
}

/**
 * The client's requests. A sign-out's request is given up after SIGN_OUT_BOUND_MS, when the session
 * has ended here anyway: one that answered later would end whatever session is stored by then.
 */
function clientFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const url = input instanceof Request ? input.url : String(input);
  if (init.signal || new URL(url).pathname.split('/').at(-1) !== 'logout') return webFetch(input, init);
  const bound = new AbortController();
  const timer = setTimeout(() => bound.abort(), SIGN_OUT_BOUND_MS);
  return webFetch(input, { ...init, signal: bound.signal }).finally(() => clearTimeout(timer));
}

let client: GoTrueClient | null = null;

export function signInClient(): GoTrueClient {
  client ??= new AuthClient({
    url: `${authUrl}/auth/v1`,
    headers: { Authorization: `Bearer ${authKey}`, apikey: authKey },
    storageKey: sessionStorageKey(authUrl),
    storage: window.localStorage,
    persistSession: true,
    autoRefreshToken: true,
    detectSessionInUrl: false,
    fetch: clientFetch,
  });
  return client;
}

/** The sign-in operations of the page's client. */
export function auth(): AuthApi {
  return signInClient();
}
