// What the status item shows: its title and the menu model the executable builds its menu from, both
// derived from the panel's state; and how the status item's and the shortcuts' payloads read.

import type { CurrentRecording, TrayArtwork, TrayModel } from '../bridge';
import { phaseWord } from '../format';
import { activityKind, type Activity } from '../model/activity';
import type { Mode } from '../model/modes';
import { trayClockText } from '../model/clock';

/** The status item's title: blank while a discard runs, else by the panel's activity. */
export function trayTitle(discarding: boolean, activity: Activity): string {
  if (discarding) return '';
  switch (activityKind(activity)) {
    case 'recording':
      return activity.rec!.paused ? 'Paused' : trayClockText(activity.rec!.elapsed);
    case 'saving':
    case 'syncing':
      return phaseWord(activity.work!.phase);
    default:
      return '';
  }
}

/** What the menu needs of an upload record. */
export interface TrayUpload {
  artworkId: string;
  title: string;
  status: string;
  /** A failed upload that a run may try again. */
  retry: boolean;
}

export interface TrayRunning {
  artworkId: string;
  phase: string;
}

export interface TrayInput {
  signedIn: boolean;
  rec: CurrentRecording | null;
  mode: Mode;
  selectedArtworkId: string | null;
  /** The library in sidebar order. */
  ordered: readonly TrayArtwork[];
  /** The artwork with the newest take, or null. */
  resume: TrayArtwork | null;
  uploads: readonly TrayUpload[];
  running: TrayRunning | null;
}

function notesOf({ ordered, uploads, running }: TrayInput): string[] {
  const notes: string[] = [];
  if (running) {
    const title =
      ordered.find((a) => a.id === running.artworkId)?.title ??
      uploads.find((u) => u.artworkId === running.artworkId)?.title ??
      'Artwork';
    notes.push(running.phase === 'building' ? `Building time-lapse for ${title}` : `Uploading ${title}`);
  }
  for (const upload of uploads) {
    if (upload.status === 'queued' && upload.artworkId !== running?.artworkId) {
      notes.push(`Waiting to upload ${upload.title}`);
    }
  }
  return notes;
}

function selectedOf({ signedIn, mode, rec, selectedArtworkId }: TrayInput): string | null {
  if (!signedIn) return null;
  if (mode.name === 'stopped' || mode.name === 'takes') return mode.artworkId;
  return rec?.artworkId ?? selectedArtworkId;
}

/** The most characters of a title a menu entry shows: a longer one ends in an ellipsis. */
export const MENU_TITLE_MAX = 48;

/** A title as a menu entry shows it, cut whole characters at a time, never inside a pair. */
export function menuTitle(title: string): string {
  const chars = Array.from(title);
  return chars.length <= MENU_TITLE_MAX ? title : `${chars.slice(0, MENU_TITLE_MAX - 1).join('').trimEnd()}…`;
}

export function buildTrayModel(input: TrayInput): TrayModel {
  const { signedIn, rec } = input;
  return {
    recording: rec
      ? { title: rec.title, detail: `Clip ${rec.take} · ${rec.source}`, paused: rec.pausedAt !== null }
      : null,
    resume: signedIn && input.resume ? { id: input.resume.id, title: input.resume.title } : null,
    selectedId: selectedOf(input),
    artworks: signedIn ? input.ordered.map((a) => ({ id: a.id, title: menuTitle(a.title) })) : [],
    notes: notesOf(input),
    retry: input.uploads.filter((u) => u.retry).map((u) => ({ id: u.artworkId, title: u.title })),
  };
}

export type TrayAction =
  | { verb: 'pause' | 'stop' | 'discard' | 'web' | 'screen' | 'new' | 'quit' }
  | { verb: 'resume' | 'record' | 'retry'; id: string }
  | { verb: 'none' };

const PLAIN = new Set(['pause', 'stop', 'discard', 'web', 'screen', 'new', 'quit']);
const WITH_ID = new Set(['resume', 'record', 'retry']);

/** A `tray-action` payload, "<verb>" or "<verb>:<artwork id>"; anything else reads as none. */
export function parseTrayAction(payload: unknown): TrayAction {
  if (typeof payload !== 'string') return { verb: 'none' };
  const at = payload.indexOf(':');
  const verb = at < 0 ? payload : payload.slice(0, at);
  if (at < 0 && PLAIN.has(verb)) return { verb } as TrayAction;
  if (at >= 0 && WITH_ID.has(verb)) return { verb, id: payload.slice(at + 1) } as TrayAction;
  return { verb: 'none' };
}
