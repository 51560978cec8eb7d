// The sign-in client, made once when the page script loads. Its HTTP requests take the page's one
// HTTP route, so inside the application they reach only the allowed addresses. The session lives in
// the web view's local storage under the library's own key; the page never stores it itself.

import { createClient, type SupabaseClient } from '@supabase/supabase-js';
import { webFetch } from '../bridge';
import { authKey, authUrl } from '../config';
import type { AuthApi } from './auth';

let client: SupabaseClient | null = null;

export function signInClient(): SupabaseClient {
  client ??= createClient(authUrl, authKey, {
    global: { fetch: webFetch },
    auth: {
      persistSession: true,
      autoRefreshToken: true,
      detectSessionInUrl: false,
      storage: window.localStorage,
    },
  });
  return client;
}

/** The sign-in operations of the page's client. */
export function auth(): AuthApi {
  return signInClient().auth;
}
