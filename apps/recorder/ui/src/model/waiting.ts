// The stopped clips that wait for their decision (Keep here, Sync or Delete), as they are stored: one
// JSON object under "tavrin-recorder-stopped", keyed by the id of the account whose take it was, each
// a list of clips in the order they were stopped. Each change below is a pure function of the stored
// value as it stands.

import type { StoppedView } from './activity';

export const WAITING_KEY = 'tavrin-recorder-stopped';

/**
 * More clips than an artwork is ever given, and a take longer than any (a week): a stored number
 * beyond them was not written by the panel.
 */
const MAX_TAKE = 1_000_000;
const MAX_SECONDS = 7 * 24 * 3600;

/** A stopped clip as its decision shows it: the fields of the panel's `stopped` mode. */
export type WaitingClip = StoppedView;

export type WaitingClips = Readonly<Record<string, readonly WaitingClip[]>>;

function toClip(value: unknown): WaitingClip | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const item = value as Record<string, unknown>;
  const { artworkId, title, take, seconds, path } = item;
  if (typeof artworkId !== 'string' || typeof path !== 'string' || path === '') return null;
  // A field of another type, or a number no take could have, is not read as a default: the entry is
  // unreadable, and kept aside whole. One that is absent is the default.
  const number = (n: unknown, fits: (n: number) => boolean) => (n === undefined ? 0 : typeof n === 'number' && fits(n) ? n : null);
  const takeNumber = number(take, (n) => Number.isSafeInteger(n) && n >= 1 && n <= MAX_TAKE);
  const length = number(seconds, (n) => Number.isFinite(n) && n >= 0 && n <= MAX_SECONDS);
  if (takeNumber === null || length === null || (title !== undefined && typeof title !== 'string')) return null;
  return { artworkId, title: title ?? '', take: takeNumber, seconds: length, path };
}

/** A map keyed by account id: without a prototype, so no id (not even "__proto__") is anything but a key. */
function accounts(): Record<string, readonly WaitingClip[]> {
  return Object.create(null) as Record<string, readonly WaitingClip[]>;
}

/**
 * The clips of a stored value, and whether all of it was read: a value that is not a map of lists,
 * or an entry that is not a clip, is left out.
 */
export function readWaiting(value: unknown): { clips: WaitingClips; whole: boolean } {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { clips: accounts(), whole: false };
  const out = accounts();
  let whole = true;
  for (const [account, list] of Object.entries(value)) {
    const clips = Array.isArray(list) ? list.map(toClip).filter((c): c is WaitingClip => c !== null) : [];
    if (!Array.isArray(list) || clips.length !== list.length) whole = false;
    if (clips.length > 0) out[account] = clips;
  }
  return { clips: out, whole };
}

/** The stored clips; a missing or unreadable value reads as none, unreadable entries are left out. */
export function parseWaiting(text: string | null): WaitingClips {
  let value: unknown;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    return accounts();
  }
  return readWaiting(value).clips;
}

/** `clip` waits for `account`'s decision, in place of an entry with its path. */
export function withClip(all: WaitingClips, account: string, clip: WaitingClip): WaitingClips {
  const { artworkId, title, take, seconds, path } = clip;
  const kept = (all[account] ?? []).filter((c) => c.path !== path);
  const out = Object.assign(accounts(), all);
  out[account] = [...kept, { artworkId, title, take, seconds, path }];
  return out;
}

/** The clips at `paths` wait no more, for any account; an account left without one leaves the map. */
export function withoutClips(all: WaitingClips, paths: ReadonlySet<string>): WaitingClips {
  const out = accounts();
  for (const [account, clips] of Object.entries(all)) {
    const kept = clips.filter((c) => !paths.has(c.path));
    if (kept.length > 0) out[account] = kept;
  }
  return out;
}

/**
 * The clips `kept` on disk by the executable joined to `stored`, the page's own: the executable's
 * copy is written at once, whereas the page's storage may have lost its last writes with the web
 * view's process. A clip of `kept` waits in place of an entry with its path, unless its decision was
 * taken meanwhile (its path is in `decided`); the page's other clips wait as they were.
 */
export function joinWaiting(stored: WaitingClips, kept: WaitingClips, decided: ReadonlySet<string>): WaitingClips {
  let out = stored;
  for (const [account, clips] of Object.entries(kept)) {
    for (const clip of clips) if (!decided.has(clip.path)) out = withClip(out, account, clip);
  }
  return out;
}
