// The stopped clips that wait for their decision (Keep here, Sync or Delete), as they are stored: one
// JSON object under "tavrin-recorder-stopped", keyed by the id of the account whose take it was, each
// a list of clips in the order they were stopped. Each change below is a pure function of the stored
// value as it stands.

import type { StoppedView } from './activity';

export const WAITING_KEY = 'tavrin-recorder-stopped';

/** A stopped clip as its decision shows it: the fields of the panel's `stopped` mode. */
export type WaitingClip = StoppedView;

export type WaitingClips = Readonly<Record<string, readonly WaitingClip[]>>;

function toClip(value: unknown): WaitingClip | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const item = value as Record<string, unknown>;
  const { artworkId, title, take, seconds, path } = item;
  if (typeof artworkId !== 'string' || typeof path !== 'string' || path === '') return null;
  const number = (n: unknown) => (typeof n === 'number' && Number.isFinite(n) ? n : 0);
  return { artworkId, title: typeof title === 'string' ? title : '', take: number(take), seconds: number(seconds), path };
}

/** The stored clips; a missing or unreadable value reads as none, unreadable entries are left out. */
export function parseWaiting(text: string | null): WaitingClips {
  let value: unknown;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    return {};
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: Record<string, WaitingClip[]> = {};
  for (const [account, list] of Object.entries(value)) {
    const clips = Array.isArray(list) ? list.map(toClip).filter((c): c is WaitingClip => c !== null) : [];
    if (clips.length > 0) out[account] = clips;
  }
  return out;
}

/** `clip` waits for `account`'s decision, in place of an entry with its path. */
export function withClip(all: WaitingClips, account: string, clip: WaitingClip): WaitingClips {
  const { artworkId, title, take, seconds, path } = clip;
  const kept = (all[account] ?? []).filter((c) => c.path !== path);
  return { ...all, [account]: [...kept, { artworkId, title, take, seconds, path }] };
}

/** The clips at `paths` wait no more, for any account; an account left without one leaves the map. */
export function withoutClips(all: WaitingClips, paths: ReadonlySet<string>): WaitingClips {
  const out: Record<string, readonly WaitingClip[]> = {};
  for (const [account, clips] of Object.entries(all)) {
    const kept = clips.filter((c) => !paths.has(c.path));
    if (kept.length > 0) out[account] = kept;
  }
  return out;
}
