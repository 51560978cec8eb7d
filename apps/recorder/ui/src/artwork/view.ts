// What the artwork page shows, derived from the values the panel hands it: the state of the page and
// its rail, the window it records, the clips' paint and labels, and where the clip cards sit.

import { clockText, durationText, phaseWord, relativeTime } from '../format';
import { WAITING_TO_UPLOAD, type ClipItem, type ClipSummary } from '../library/clips';
import { activityKind, type RecView, type StoppedView } from '../model/activity';
import { syncOffer } from '../sync/offer';
import type { WorkGauge } from '../model/gauge';
import type { RememberedWindow, WindowMemory } from '../storage';

export type PageState = 'rec' | 'up' | 'work' | 'stopped' | 'idle';
export type RailMode = 'ready' | 'rec' | 'save' | 'stopped';

export interface PageInput {
  summary: Pick<ClipSummary, 'items'>;
  rec: RecView | null;
  work: Pick<WorkGauge, 'phase' | 'seconds'> | null;
  stopped: Pick<StoppedView, 'seconds' | 'path'> | null;
  sending: boolean;
  /** It waits in the queue, nothing of it sent yet (`isWaiting`). */
  waiting?: boolean;
  /** Why the artwork's clips may not sync (`syncProblem`), or null. */
  problem: string | null;
  /** An update holds the panel: nothing may queue. */
  locked: boolean;
}

export interface PageView {
  state: PageState;
  stateClass: string;
  description: string;
  live: boolean;
  clips: ClipItem[];
  toSync: number;
  clipTotal: number;
  timeCode: string;
  syncEnabled: boolean;
  /** The Sync button's note: what it syncs, or why it may not. */
  syncNote: string;
  stateWord: string;
  /**
   * The state word as a screen reader is told it: a sync's steps (reading, time-lapse, sending each
   * clip) are one state, "Syncing", so that its end is heard as "Ready" alone, not after a step
   * that held a moment before it.
   */
  saidWord: string;
  railLabel: string;
  liveLayer: boolean;
  railMode: RailMode;
  railHeight: number;
}

const RAIL_WORDS: Record<string, string> = { lapse: 'Lapse', up: 'Sync', read: 'Read' };

export function pageView(input: PageInput): PageView {
  const { summary, rec, work, stopped, sending, waiting = false, problem, locked } = input;
  // The page's own activity, ranked as every view ranks it; an upload of this artwork shows as
  // syncing, not as work of a take.
  const kind = activityKind(input);
  const gauge = kind === 'saving' || kind === 'syncing' ? work : null;
  const state: PageState =
    kind === 'recording' ? 'rec' : gauge ? (gauge.phase === 'up' ? 'up' : 'work') : kind === 'stopped' ? 'stopped' : sending ? 'up' : 'idle';
  const live = kind === 'recording' || kind === 'stopped' || (gauge !== null && !sending);
  const clips = kind === 'stopped' && stopped ? summary.items.filter((c) => c.path !== stopped.path) : [...summary.items];
  const toSync = clips.filter((c) => c.state === 'new').length + (kind === 'stopped' ? 1 : 0);
  const sync = syncOffer({ locked, sending, waiting, problem }, toSync);
  // A queued sync that waits its turn (another's runs, or a take is under way) sends nothing yet.
  const sendingWord = waiting ? WAITING_TO_UPLOAD : 'Syncing';
  const railMode: RailMode = kind === 'recording' ? 'rec' : kind === 'stopped' ? 'stopped' : gauge && !sending ? 'save' : 'ready';
  const workWord = gauge ? phaseWord(gauge.phase) : '';
  const stateWord =
    kind === 'recording' ? (rec!.paused ? 'Paused' : 'Recording') : gauge ? workWord : kind === 'stopped' ? 'Stopped' : sending ? sendingWord : 'Ready';
  const railLabel =
    kind === 'recording'
      ? rec!.paused
        ? 'Paused'
        : 'Rec'
      : gauge
        ? (RAIL_WORDS[gauge.phase] ?? 'Save')
        : kind === 'stopped'
          ? 'Stopped'
          : sending
            ? waiting
              ? 'Waiting'
              : 'Syncing'
            : 'Ready';
  return {
    state,
    stateClass: rec?.paused ? `${state} paused` : state,
    description: kind === 'recording' ? (rec!.paused ? 'Paused' : 'Recording') : workWord,
    live,
    clips,
    toSync,
    clipTotal: clips.length + (live ? 1 : 0),
    timeCode: kind === 'recording' ? clockText(rec!.elapsed) : gauge ? durationText(gauge.seconds) : kind === 'stopped' ? durationText(stopped!.seconds) : '00:00',
    syncEnabled: !sync.disabled,
    syncNote: sync.note,
    stateWord,
    saidWord: kind === 'syncing' ? 'Syncing' : stateWord,
    railLabel,
    liveLayer: kind === 'recording' || (gauge !== null && !sending),
    railMode,
    railHeight: railMode === 'stopped' ? 128 : railMode === 'ready' && toSync === 0 ? 70 : 132,
  };
}

// ---- the window of an artwork ----------------------------------------------------------------

export interface WindowLabel {
  app: string;
  doc: string;
  shot: string | null;
  chosen: boolean;
}

const ONLY_THIS = 'Only this window is recorded';

export interface WindowSources {
  rec: Pick<RecView, 'artworkId' | 'source' | 'shot'> | null;
  /** Windows chosen since the page started, by artwork id. */
  chosen: Readonly<Record<string, RememberedWindow>>;
  memory: WindowMemory;
  /** The last window thumbnail of each artwork. */
  thumbs: Readonly<Record<string, string>>;
}

export function windowLabel(artworkId: string, { rec, chosen, memory, thumbs }: WindowSources): WindowLabel {
  const thumb = thumbs[artworkId] ?? null;
  if (rec && rec.artworkId === artworkId) {
    const [app, doc] = rec.source.split(' · ');
    return { app: app || 'Recording', doc: doc || ONLY_THIS, shot: rec.shot ?? thumb, chosen: true };
  }
  const window = (Object.hasOwn(chosen, artworkId) ? chosen[artworkId] : undefined) ??
    (Object.hasOwn(memory, artworkId) ? memory[artworkId] : undefined);
  if (window) return { app: window.app, doc: window.title || ONLY_THIS, shot: thumb, chosen: true };
  return { app: 'Choose a window', doc: ONLY_THIS, shot: null, chosen: false };
}

// ---- clips -----------------------------------------------------------------------------------

/** The seeded colours of a clip tile: a hue from the artwork id and the clip's place. */
export function clipHue(artworkId: string, index: number): number {
  const text = `${artworkId}:${index}`;
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h % 360;
}

export function clipPaint(artworkId: string, index: number): string {
  const h = clipHue(artworkId, index);
  return [
    `radial-gradient(70% 60% at 22% 28%, hsl(${h}, 70%, 62%), transparent 70%)`,
    `radial-gradient(60% 60% at 82% 30%, hsl(${(h + 42) % 360}, 55%, 58%), transparent 72%)`,
    `radial-gradient(80% 60% at 50% 108%, hsl(${(h + 188) % 360}, 62%, 52%), transparent 70%)`,
    `hsl(${(h + 220) % 360}, 28%, 14%)`,
  ].join(', ');
}

export const STATUS_TEXT = { online: 'Synced', new: 'To sync', sending: 'Syncing', flag: 'Needs a look' } as const;

/** A clip's name: its duration is the one its tile shows, so that the name holds the tile's text. */
export function clipLabel(n: number, clip: Pick<ClipItem, 'recordedAt' | 'seconds'>, status: keyof typeof STATUS_TEXT, now: number): string {
  return `Clip ${n}, added ${relativeTime(clip.recordedAt, now)}, raw ${durationText(clip.seconds)}, ${STATUS_TEXT[status]}`;
}

/** The name of the clip being made, holding the clock or duration its tile shows (`shown`). */
export function liveSlotLabel(n: number, rec: boolean, workPhase: string | null, shown: string): string {
  if (rec) return `Clip ${n}, recording, ${shown}`;
  if (workPhase !== null) return `Clip ${n}, ${phaseWord(workPhase)}, raw ${shown}`;
  return `Clip ${n}, just added, raw ${shown}`;
}

/** Where a clip's film shows its poster: 5 % in, between 0.05 s and 0.5 s; null to leave it. */
export function posterSeek(duration: number, current: number): number | null {
  if (!Number.isFinite(duration) || duration <= 0.05) return null;
  const at = Math.min(0.5, Math.max(0.05, duration * 0.05));
  return Math.abs(current - at) > 0.01 ? at : null;
}

export interface Box {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

/**
 * Where a card of width `w` sits for a slot, relative to the panel: clamped inside it, above the
 * slot when the slot is more than `threshold` px below the panel's top, else below it.
 */
export function placeCard(slot: Box, panel: Box, w: number, threshold: number): { left: number; top?: number; bottom?: number } {
  const left = Math.min(Math.max(8, slot.left - panel.left), Math.max(8, panel.width - w - 8));
  if (slot.top - panel.top > threshold) return { left, bottom: panel.bottom - slot.top + 8 };
  return { left, top: slot.bottom - panel.top + 8 };
}
