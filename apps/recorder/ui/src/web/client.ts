// The makers' web service as the page speaks it: the shared request machinery (time-out, access
// token, reply envelope, texts) and every call the page makes. Each operation rejects with an Error
// whose message is the text to show; an empty message means "use your own fallback text".

import type { Session } from '@supabase/auth-js';
import { hasBridge, webFetch } from '../bridge';
import { siteUrl } from '../config';
import type { AuthApi } from './auth';
import { shownText } from './text';

export const TIMEOUT_TEXT = 'The request timed out. Check your connection and try again.';
export const SIGN_IN_REQUIRED = 'Sign in required.';
export const SOMETHING_WENT_WRONG = 'Something went wrong.';

/** Tokens are reused until this close to their expiry. */
const TOKEN_MARGIN_MS = 30_000;
const DEFAULT_LIMIT_MS = 30_000;

/**
 * The base that API paths are appended to: the site inside the application; empty in an ordinary
 * browser, where the page's own host serves the API.
 */
export function apiBase(): string {
  return hasBridge() ? siteUrl : '';
}

/**
 * Runs a request with an abort signal and a time limit. When the limit passes first, it fails with
 * TIMEOUT_TEXT and then aborts the request; whatever the request does later is ignored.
 */
export function withTimeout<T>(request: (signal: AbortSignal) => Promise<T>, ms = DEFAULT_LIMIT_MS): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      reject(new Error(TIMEOUT_TEXT));
      controller.abort();
    }, ms);
  });
  const run = Promise.resolve().then(() => request(controller.signal));
  return Promise.race([run, timeout]).finally(() => clearTimeout(timer));
}

/**
 * An access token for the given session (else the sign-in client's current one), refreshed first
 * when it expires within 30 s. The refresh is not cancelled by the time limit, only ignored.
 */
export function accessToken(auth: AuthApi, session?: Session | null): Promise<string> {
  return withTimeout(async () => {
    const current = session ?? (await auth.getSession()).data.session;
    if (!current) throw new Error(SIGN_IN_REQUIRED);
    if ((current.expires_at ?? 0) * 1000 > Date.now() + TOKEN_MARGIN_MS) return current.access_token;
    if (justRefreshed(current.access_token)) return current.access_token;
    const { data, error } = await auth.refreshSession();
    if (error || !data.session) throw new Error(SIGN_IN_REQUIRED);
    lastRefresh = { token: data.session.access_token, at: Date.now() };
    return data.session.access_token;
  });
}

// A token that a refresh handed out moments ago is used as it is, even when it already looks close
// to its expiry. That happens when this computer's clock runs ahead of the sign-in service's (or
// tokens are very short-lived); refreshing again would change the session, which reloads what
// depends on it, which would refresh again, without end.
const FRESH_MS = 10_000;
let lastRefresh: { token: string; at: number } | null = null;

function justRefreshed(token: string): boolean {
  return lastRefresh !== null && lastRefresh.token === token && Date.now() - lastRefresh.at < FRESH_MS;
}

/**
 * Who is told when the web service refuses a call's access token (status 401): the session store,
 * which renews the session or ends it. The token refused is handed over.
 */
const refusals = new Set<(token: string) => void>();

export function onTokenRefused(listener: (token: string) => void): () => void {
  refusals.add(listener);
  return () => refusals.delete(listener);
}

/** A call the web service answered 401: its access token was refused. The text is the service's. */
export class TokenRefused extends Error {
  readonly token: string;

  constructor(message: string, token: string) {
    super(message);
    this.token = token;
  }
}

export interface RequestOptions {
  method?: string;
  /** Any JSON value; sent as JSON text. No body when absent. */
  body?: unknown;
}

/**
 * One call of the web service. Every reply is a JSON envelope: `data` on 2xx, else `error.message`.
 * A reply that is not JSON fails with the JSON reader's own text.
 */
export function apiRequest<T = unknown>(path: string, token: string, options: RequestOptions = {}): Promise<T> {
  return withTimeout(async (signal) => {
    const init: RequestInit = {
      method: options.method ?? 'GET',
      headers: { Authorization: `Bearer ${token}`, 'content-type': 'application/json' },
      signal,
    };
    if (options.body !== undefined) init.body = JSON.stringify(options.body);
    const response = await webFetch(apiBase() + path, init);
    const envelope: unknown = await response.json();
    const reply = envelope && typeof envelope === 'object' ? (envelope as Record<string, unknown>) : {};
    if (!response.ok) {
      if (response.status === 401) for (const listener of refusals) listener(token);
      const error = reply.error && typeof reply.error === 'object' ? (reply.error as Record<string, unknown>) : {};
      // The service's words, without what could hide or turn them around.
      const message = typeof error.message === 'string' ? shownText(error.message) : '';
      const text = message !== '' ? message : SOMETHING_WENT_WRONG;
      throw response.status === 401 ? new TokenRefused(text, token) : new Error(text);
    }
    return reply.data as T;
  });
}

// ---------------------------------------------------------------------------------------------
// Records

export interface RemoteSegment {
  source: string;
  recordedAt: string;
  seconds: number;
}

export interface LibraryArtwork {
  id: string;
  slug: string;
  title: string;
  published: boolean;
  imagePath: string | null;
  createdAt: string;
  segments?: RemoteSegment[];
}

export interface AccountProfile {
  displayName: string;
  avatarUrl: string | null;
}

export interface SegmentIssue {
  segmentId: string;
  nonce?: string;
  previousHash?: string;
}

function text(value: unknown, fallback = ''): string {
  return typeof value === 'string' ? value : fallback;
}

/** A malformed answer fails with an empty text, so the caller shows its own fallback. */
function malformed(): Error {
  return new Error('');
}

function record(value: unknown): Record<string, unknown> {
  if (!value || typeof value !== 'object' || Array.isArray(value)) throw malformed();
  return value as Record<string, unknown>;
}

/** Reads the fields the page uses, so a missing title or date never breaks ordering or display. */
export function toArtwork(value: unknown): LibraryArtwork {
  const item = record(value);
  if (typeof item.id !== 'string' || item.id === '') throw malformed();
  const artwork: LibraryArtwork = {
    id: item.id,
    slug: text(item.slug),
    title: text(item.title),
    published: item.published === true,
    imagePath: typeof item.imagePath === 'string' && item.imagePath !== '' ? item.imagePath : null,
    createdAt: text(item.createdAt),
  };
  if (Array.isArray(item.segments)) {
    artwork.segments = item.segments
      .filter((s): s is Record<string, unknown> => !!s && typeof s === 'object')
      .map((s) => ({
        source: text(s.source),
        recordedAt: text(s.recordedAt),
        seconds: typeof s.seconds === 'number' && Number.isFinite(s.seconds) ? s.seconds : 0,
      }));
  }
  return artwork;
}

/**
 * Ids from the service's answers that the page puts into a request path. A value other than a UUID
 * could change which path is requested ("/", "..", "?"), so it is refused before anything is sent.
 */
export function isUuidLike(id: string): boolean {
  return /^[0-9A-Fa-f-]{36}$/.test(id);
}

// ---------------------------------------------------------------------------------------------
// The calls

export async function fetchProfile(token: string): Promise<AccountProfile> {
  const data = record(await apiRequest('/api/profiles/me', token));
  return {
    displayName: text(data.displayName),
    avatarUrl: typeof data.avatarUrl === 'string' && data.avatarUrl !== '' ? data.avatarUrl : null,
  };
}

/** The library's unpublished artworks, in the service's order. */
export async function fetchLibrary(token: string): Promise<LibraryArtwork[]> {
  const data = record(await apiRequest('/api/library', token));
  if (!Array.isArray(data.artworks)) throw malformed();
  // An item the page cannot read is left out rather than hiding the whole library.
  return data.artworks.flatMap((item: unknown) => {
    try {
      const artwork = toArtwork(item);
      return artwork.published ? [] : [artwork];
    } catch {
      return [];
    }
  });
}

export async function postArtwork(token: string, title: string): Promise<LibraryArtwork> {
  const data = await apiRequest('/api/artworks', token, {
    method: 'POST',
    body: { title, minutes: 0, caption: '', tags: [] },
  });
  return toArtwork(data);
}

/** Renames an artwork; the answer's `title` is the only field read. */
export async function patchArtworkTitle(token: string, slug: string, title: string): Promise<{ title: string }> {
  const data = await apiRequest(`/api/artworks/${encodeURIComponent(slug)}`, token, {
    method: 'PATCH',
    body: { title },
  });
  const answer = data && typeof data === 'object' ? (data as Record<string, unknown>) : {};
  return { title: typeof answer.title === 'string' ? answer.title : title };
}

export async function postArtworkTrash(token: string, id: string): Promise<void> {
  if (!isUuidLike(id)) throw malformed();
  await apiRequest(`/api/artworks/${id}/trash`, token, { method: 'POST' });
}

/**
 * Registers the device key and answers the device id. The id becomes part of the storage keys of
 * signed uploads, which are split at ":", so only an id of the usual form is taken.
 */
export async function registerDevice(token: string, publicKey: string): Promise<{ id: string }> {
  const data = record(await apiRequest('/api/recorder/devices', token, { method: 'POST', body: { publicKey } }));
  if (typeof data.id !== 'string' || !isUuidLike(data.id)) throw malformed();
  return { id: data.id };
}

export async function issueSegment(token: string, artworkId: string, deviceId: string): Promise<SegmentIssue> {
  const data = record(
    await apiRequest('/api/recorder/segments', token, { method: 'POST', body: { artworkId, deviceId } }),
  );
  if (typeof data.segmentId !== 'string' || data.segmentId === '') throw malformed();
  const issue: SegmentIssue = { segmentId: data.segmentId };
  if (typeof data.nonce === 'string') issue.nonce = data.nonce;
  if (typeof data.previousHash === 'string') issue.previousHash = data.previousHash;
  return issue;
}

/** Closes a segment whose upload failed; never fails. */
export async function closeSegment(token: string, segmentId: string): Promise<void> {
  if (!isUuidLike(segmentId)) return;
  try {
    await apiRequest(`/api/recorder/segments/${segmentId}/close`, token, { method: 'POST' });
  } catch {
    // The service forgets an unfilled segment on its own.
  }
}

/**
 * The address where the executable sends a segment file: always the site, also in a browser.
 */
export function segmentUploadUrl(artworkId: string): string {
  return `${siteUrl}/api/artworks/${artworkId}/segment`;
}

/**
 * An artwork's still image, or null when the service answers with a failure status. Stills under
 * /api/stills/ are asked for at width 1200. The bearer token goes only to the site itself: a still
 * address from the library may point anywhere the allow-list reaches, and must not collect the
 * user's token there. No time limit; an address that cannot be parsed or a request that gets no
 * answer rejects.
 */
export async function fetchStill(path: string, token: string | null): Promise<Blob | null> {
  const url = new URL(path.startsWith('http') ? path : siteUrl + path);
  if (url.pathname.includes('/api/stills/')) url.searchParams.set('w', '1200');
  const headers: Record<string, string> = {};
  if (token && url.origin === new URL(siteUrl).origin) headers.Authorization = `Bearer ${token}`;
  const response = await webFetch(url.href, { headers });
  if (!response.ok) return null;
  return response.blob();
}
