// An artwork's clips live in two places: takes recorded on this computer and segments already on the
// web service. This module merges them into one numbered list, decides whether the artwork may be
// synced now, and words the sync state for the library and the artwork page. Everything is derived.

import type { Integrity, TakeEntry } from '../bridge';
import { clipCountText, clockText, phaseWord } from '../format';
import type { IconName } from '../components';
import type { LibraryArtwork } from '../web/client';

/** A local take and the segment it became on the service. */
export interface ClipLink {
  name: string;
  segmentId: string;
}

/**
 * `unfinished`: a local take whose saving never finished (Tavrin ended during its take or its stop:
 * a power cut, a kill, a crash). It has no take facts and no seal, and no playable file: it never
 * syncs, and its artwork syncs again once it is removed.
 */
export type ClipState = 'online' | 'remote' | 'new' | 'early' | 'unfinished';

export interface ClipItem {
  name: string;
  recordedAt: number;
  seconds: number;
  state: ClipState;
  path: string | null;
  integrity: Integrity;
  aiUse: string | null;
  n: number;
}

export interface ClipSummary {
  items: ClipItem[];
  online: ClipItem[];
  fresh: ClipItem[];
  remote: ClipItem[];
  early: ClipItem[];
  unfinished: ClipItem[];
  seconds: number;
  last: number;
}

export type UploadGate = { kind: 'blocked'; reason: string } | { kind: 'idle' } | { kind: 'append'; takes: ClipItem[] };

export const CHANGED_TEXT = 'Changed after it was saved.';
export const UNCONFIRMED_TEXT = 'Could not be confirmed.';
export const EARLY_TEXT = 'Recorded before the uploaded clips.';
export const UPLOAD_FAILED_TEXT = 'The time-lapse could not be uploaded.';
export const UNFINISHED_NOTE = 'This recording did not finish saving and cannot be synced.';
export const UNFINISHED_COPY_NOTE = 'The copy on this computer did not finish saving.';

export function clipFileName(path: string): string {
  const name = path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
  return name !== '' ? name : path;
}

const SEGMENT_NAME = /^segment-([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})\.mp4$/i;

export function segmentIdOf(name: string): string | null {
  return SEGMENT_NAME.exec(name)?.[1] ?? null;
}

/** A service time that cannot be parsed counts as the epoch, so sorting and the threshold stay sane. */
function serviceTime(text: string): number {
  const t = Date.parse(text);
  return Number.isFinite(t) ? t : 0;
}

const byName = (a: string, b: string) => a.localeCompare(b);

/**
 * A take whose saving never finished: the stop writes the take's facts (its seconds) as soon as the
 * file is complete, and seals it after, so a take with neither was cut off before its file was.
 */
export function takeUnfinished(take: Pick<TakeEntry, 'sealed' | 'seconds'>): boolean {
  return !take.sealed && take.seconds === null;
}

export function mergeClips(
  artwork: LibraryArtwork | null | undefined,
  takes: readonly TakeEntry[],
  recordLinks: readonly ClipLink[] = [],
  transferLinks: readonly ClipLink[] = [],
): ClipSummary {
  const remote = artwork?.segments ?? [];
  const listed = new Set(remote.map((s) => segmentIdOf(s.source)).filter((id): id is string => id !== null));
  const links = [...recordLinks, ...transferLinks.filter((l) => listed.has(l.segmentId))];

  const takeByName = new Map<string, TakeEntry>();
  for (const take of takes) takeByName.set(clipFileName(take.path), take);
  const nameBySegment = new Map<string, string>();
  for (const link of links) nameBySegment.set(link.segmentId, link.name);
  const linkedNames = new Set(links.map((l) => l.name));

  const localOf = (source: string): TakeEntry | undefined => {
    const direct = takeByName.get(source);
    if (direct) return direct;
    const id = segmentIdOf(source);
    const linked = id === null ? undefined : nameBySegment.get(id);
    return linked === undefined ? undefined : takeByName.get(linked);
  };

  const lastSegment = remote[remote.length - 1];
  const threshold = lastSegment
    ? (localOf(lastSegment.source)?.recordedAt ?? serviceTime(lastSegment.recordedAt))
    : Number.NEGATIVE_INFINITY;

  const clips: Omit<ClipItem, 'n'>[] = [];
  const sources = new Set<string>();
  for (const segment of remote) {
    sources.add(segment.source);
    const take = localOf(segment.source);
    clips.push(
      take
        ? {
            name: segment.source,
            recordedAt: take.recordedAt,
            seconds: segment.seconds,
            state: 'online',
            path: take.path,
            integrity: take.integrity ?? 'ok',
            aiUse: take.aiUse ?? null,
          }
        : {
            name: segment.source,
            recordedAt: serviceTime(segment.recordedAt),
            seconds: segment.seconds,
            state: 'remote',
            path: null,
            integrity: 'ok',
            aiUse: null,
          },
    );
  }
  for (const take of takes) {
    const name = clipFileName(take.path);
    if (sources.has(name) || linkedNames.has(name)) continue;
    clips.push({
      name,
      recordedAt: take.recordedAt,
      seconds: take.seconds ?? 0,
      state: takeUnfinished(take) ? 'unfinished' : take.recordedAt < threshold ? 'early' : 'new',
      path: take.path,
      integrity: take.integrity ?? 'ok',
      aiUse: take.aiUse ?? null,
    });
  }

  clips.sort((a, b) => a.recordedAt - b.recordedAt || byName(a.name, b.name));
  const items = clips.map((clip, i) => ({ ...clip, n: i + 1 }));
  const of = (state: ClipState) => items.filter((c) => c.state === state);
  return {
    items,
    online: of('online'),
    fresh: of('new'),
    remote: of('remote'),
    early: of('early'),
    unfinished: of('unfinished'),
    seconds: items.reduce((sum, c) => sum + c.seconds, 0),
    last: items.length > 0 ? items[items.length - 1]!.recordedAt : 0,
  };
}

/** "clip 3", "clips 2–5", "clips 2 and 3", "clips 2, 4 and 7". */
export function clipListText(clips: readonly Pick<ClipItem, 'n'>[]): string {
  const numbers = clips.map((c) => c.n);
  if (numbers.length === 1) return `clip ${numbers[0]}`;
  const run = numbers.every((n, i) => i === 0 || n === numbers[i - 1]! + 1);
  if (numbers.length > 2 && run) return `clips ${numbers[0]}–${numbers[numbers.length - 1]}`;
  return `clips ${numbers.slice(0, -1).join(', ')} and ${numbers[numbers.length - 1]}`;
}

/** The clips that only their removal lets the artwork sync past: early and unfinished ones, in order. */
function toRemove(summary: ClipSummary): ClipItem[] {
  return summary.items.filter((c) => c.state === 'early' || c.state === 'unfinished');
}

export function uploadGate(summary: ClipSummary): UploadGate {
  if (summary.items.some((c) => c.integrity === 'changed')) return { kind: 'blocked', reason: CHANGED_TEXT };
  if (summary.items.some((c) => c.integrity === 'unconfirmed')) return { kind: 'blocked', reason: UNCONFIRMED_TEXT };
  const remove = toRemove(summary);
  if (remove.length > 0) return { kind: 'blocked', reason: `Remove ${clipListText(remove)} to upload.` };
  if (summary.fresh.length === 0) return { kind: 'idle' };
  return { kind: 'append', takes: summary.fresh };
}

export function problemText(summary: ClipSummary): string | null {
  if (summary.items.some((c) => c.integrity === 'changed')) return CHANGED_TEXT;
  if (summary.items.some((c) => c.integrity === 'unconfirmed')) return UNCONFIRMED_TEXT;
  if (summary.unfinished.length > 0) {
    const list = clipListText(summary.unfinished);
    return `${list[0]!.toUpperCase()}${list.slice(1)} did not finish saving.`;
  }
  if (summary.early.length > 0) return EARLY_TEXT;
  return null;
}

/** What `artworkProblem` needs of an artwork's upload record. */
export interface UploadRecordState {
  status: string;
  message?: string | null;
}

/** The problem line of an artwork: a failed upload first, then what blocks its clips. */
export function artworkProblem(record: UploadRecordState | null | undefined, summary: ClipSummary): string | null {
  if (record?.status === 'failed') return record.message ? record.message : UPLOAD_FAILED_TEXT;
  return problemText(summary);
}

const AGENTS: Record<string, string> = {
  atlas: 'ChatGPT Atlas',
  chatgpt: 'ChatGPT',
  claude: 'Claude',
  'claude-code': 'Claude Code',
  codex: 'Codex',
  comet: 'Comet',
  openclaw: 'OpenClaw',
};

function verdictCodes(verdict: string | null | undefined): string[] {
  return (verdict ?? '').split(',');
}

export function aiUseFindings(verdict: string | null | undefined): string[] {
  const findings: string[] = [];
  for (const code of verdictCodes(verdict)) {
    if (code.startsWith('app:')) {
      const id = code.slice(4);
      findings.push(`${Object.hasOwn(AGENTS, id) ? AGENTS[id] : id} was open`);
    } else if (code === 'input:synthetic') findings.push('Another program sent mouse or keyboard input');
    else if (code === 'path:linear') findings.push('The cursor moved in perfectly straight lines');
    else if (code === 'path:teleport') findings.push('Clicks landed away from the cursor');
  }
  return findings;
}

const UNCHECKED_TEXT = 'Mouse and keyboard input was not checked.';

export function aiUseSentence(verdict: string | null | undefined): string | null {
  const findings = aiUseFindings(verdict);
  const unchecked = verdictCodes(verdict).includes('input:unchecked');
  if (findings.length === 0) return unchecked ? UNCHECKED_TEXT : null;
  const sentence = `Possible AI use: ${findings.join('; ')}. This is not proof either way.`;
  return unchecked ? `${sentence} ${UNCHECKED_TEXT}` : sentence;
}

export type ClipStatus = 'flag' | 'sending' | 'online' | 'new';

export const CLIP_STATUS: Record<ClipStatus, { label: string; icon: IconName; detail: 'ok' | 'wait' | 'warn' }> = {
  online: { label: 'Synced', icon: 'cloudOk', detail: 'ok' },
  new: { label: 'To sync', icon: 'cloudUp', detail: 'wait' },
  sending: { label: 'Syncing', icon: 'cloudUp', detail: 'wait' },
  flag: { label: 'Needs a look', icon: 'warn', detail: 'warn' },
};

export function clipStatus(clip: ClipItem, sending: boolean): ClipStatus {
  if (clip.integrity !== 'ok' || clip.state === 'early' || clip.state === 'unfinished' || aiUseFindings(clip.aiUse).length > 0) {
    return 'flag';
  }
  if (sending && clip.state === 'new') return 'sending';
  if (clip.state === 'online' || clip.state === 'remote') return 'online';
  return 'new';
}

/** Why a clip may not be deleted: the upload run sends it, or will. */
export const CLIP_SYNCING_TEXT = 'This clip is being synced.';
/** Why a clip may not be deleted: the web service has it. */
export const CLIP_SYNCED_TEXT = 'This clip is synced.';
/** Why a clip may not be deleted: there is no file of it here. */
export const CLIP_NOT_LOCAL_TEXT = 'This clip is not on this computer.';

/**
 * The one rule of whether a clip may be deleted now, and why not: only a clip with a file on this
 * computer that is neither on the web service nor being sent, whatever its flag. A clip is being
 * sent while its artwork is sent or waits in the queue (`sending`), unless it waits for its decision
 * (`waits`: no run sends a waiting clip). Gives null when it may.
 */
export function clipDeleteRefusal(clip: Pick<ClipItem, 'path' | 'state'>, sending: boolean, waits: boolean): string | null {
  if (clip.path === null) return CLIP_NOT_LOCAL_TEXT;
  if (clip.state === 'online' || clip.state === 'remote') return CLIP_SYNCED_TEXT;
  return sending && !waits ? CLIP_SYNCING_TEXT : null;
}

export function clipNote(clip: Pick<ClipItem, 'integrity' | 'state' | 'aiUse'>): string | null {
  if (clip.integrity === 'changed') return CHANGED_TEXT;
  if (clip.integrity === 'unconfirmed') return UNCONFIRMED_TEXT;
  if (clip.state === 'unfinished') return UNFINISHED_NOTE;
  // A synced clip whose file here lost its facts and seal: the web service's copy is whole.
  if (clip.integrity === 'unfinished') return UNFINISHED_COPY_NOTE;
  return aiUseSentence(clip.aiUse);
}

export interface StatusLine {
  text: string;
  clock: boolean;
  mark: 'live' | 'pause' | 'pct' | 'count' | null;
  pct: string;
}

export interface StatusRecording {
  artworkId: string;
  paused: boolean;
  elapsed: number;
}

export interface StatusWork {
  artworkId: string;
  phase: string;
  done: number;
  total: number;
}

/** What an artwork queued while nothing of it is sent says, as the status item's menu says it. */
export const WAITING_TO_UPLOAD = 'Waiting to upload';

export function artworkStatusLine(
  artworkId: string,
  summary: ClipSummary,
  rec: StatusRecording | null,
  work: StatusWork | null,
  /** The stopped clip that waits for its decision: a clip of its artwork, but not one to sync yet. */
  stopped: { artworkId: string; path: string } | null,
  sending: boolean,
  /** It waits in the queue, nothing of it sent yet. */
  waiting = false,
): StatusLine {
  if (rec && rec.artworkId === artworkId) {
    return rec.paused
      ? { text: 'Paused', clock: false, mark: 'pause', pct: '' }
      : { text: clockText(rec.elapsed), clock: true, mark: 'live', pct: '' };
  }
  if (work && work.artworkId === artworkId) {
    const pct = work.total > 0 ? `${Math.min(100, Math.round((work.done / work.total) * 100))}%` : '';
    return { text: phaseWord(work.phase), clock: false, mark: 'pct', pct };
  }
  if (sending) return { text: waiting ? WAITING_TO_UPLOAD : 'Syncing', clock: false, mark: 'pct', pct: '' };
  // Counted once, listed yet or not, as the artwork's page counts it.
  const decision = stopped?.artworkId === artworkId ? stopped.path : null;
  const others = (clips: readonly ClipItem[]) => (decision === null ? clips : clips.filter((c) => c.path !== decision)).length;
  const fresh = others(summary.fresh);
  return {
    text: clipCountText(others(summary.items) + (decision === null ? 0 : 1)),
    clock: false,
    mark: fresh > 0 ? 'count' : null,
    pct: fresh > 0 ? String(fresh) : '',
  };
}
