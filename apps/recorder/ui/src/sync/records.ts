// The upload queue's records: one per artwork, in one JSON object stored under
// "tavrin-recorder-uploads" and keyed by artwork id. The key order is the queue's order (the order
// in which artworks first got a record); records are never deleted. Each change below is a pure
// function from the record as it stands to the next one.

import type { ClipLink } from '../library/clips';

export const UPLOADS_KEY = 'tavrin-recorder-uploads';

export type UploadStatus = 'queued' | 'done' | 'failed';

export interface UploadRecord {
  status: UploadStatus;
  /** The artwork's title when the record was last written (the status menu shows it). */
  title: string;
  /** Clips that finished runs sent. */
  takes: string[];
  /** Clips known to be on the web service through this recorder. */
  counted: string[];
  /** Takes that became segments, one link per segment id. */
  linked?: ClipLink[];
  /** The failure shown as the artwork's problem line; failed records only. */
  message?: string;
  /** Time of the last change, ms since the epoch. */
  at: number;
}

export type UploadRecords = Readonly<Record<string, UploadRecord>>;

/** The upload run in progress, not stored. */
export interface RunningUpload {
  artworkId: string;
  phase: 'building' | 'uploading';
}

const STATUSES = new Set<string>(['queued', 'done', 'failed']);

const texts = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];

function toLinks(value: unknown): ClipLink[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (l): l is ClipLink => !!l && typeof l === 'object' && typeof l.name === 'string' && typeof l.segmentId === 'string',
  );
}

/** One stored record as the page reads it, or null when it cannot be one. */
function toRecord(value: unknown): UploadRecord | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
  const item = value as Record<string, unknown>;
  if (typeof item.status !== 'string' || !STATUSES.has(item.status)) return null;
  const record: UploadRecord = {
    status: item.status as UploadStatus,
    title: typeof item.title === 'string' ? item.title : '',
    takes: texts(item.takes),
    counted: texts(item.counted),
    at: typeof item.at === 'number' && Number.isFinite(item.at) ? item.at : 0,
  };
  if (item.linked !== undefined) record.linked = toLinks(item.linked);
  if (typeof item.message === 'string') record.message = item.message;
  return record;
}

/** The stored records; a missing or unreadable value reads as none, unreadable entries are left out. */
export function parseUploads(text: string | null): Record<string, UploadRecord> {
  if (text === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return {};
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return {};
  const out: Record<string, UploadRecord> = {};
  for (const [id, item] of Object.entries(value)) {
    const record = toRecord(item);
    if (record) out[id] = record;
  }
  return out;
}

/** `a` followed by the items of `b` it does not hold yet. */
export function joined(a: readonly string[], b: readonly string[]): string[] {
  const out = [...a];
  for (const item of b) if (!out.includes(item)) out.push(item);
  return out;
}

/** `old` then `added`, one link per segment id: a later link replaces an earlier one in its place. */
export function joinedLinks(old: readonly ClipLink[], added: readonly ClipLink[]): ClipLink[] {
  const out: ClipLink[] = [];
  for (const link of [...old, ...added]) {
    const at = out.findIndex((l) => l.segmentId === link.segmentId);
    if (at >= 0) out[at] = link;
    else out.push(link);
  }
  return out;
}

function withoutMessage(record: UploadRecord): UploadRecord {
  const { message: _message, ...rest } = record;
  return rest;
}

/** A sync action or a retry: queued with the given title, its lists and links kept. */
export function queuedRecord(record: UploadRecord | undefined, title: string, now: number): UploadRecord {
  const next: UploadRecord = { status: 'queued', title, takes: record?.takes ?? [], counted: record?.counted ?? [], at: now };
  if (record?.linked) next.linked = record.linked;
  return next;
}

/** A failed run whose clips changed since: it no longer stands for the artwork (done, no message). */
export function clearedRecord(record: UploadRecord, now: number): UploadRecord {
  return { ...withoutMessage(record), status: 'done', at: now };
}

/** A run found accepted uploads that the library lists: their takes are linked (still queued). */
export function linkedRecord(record: UploadRecord | undefined, title: string, links: readonly ClipLink[], now: number): UploadRecord {
  return {
    ...record,
    status: 'queued',
    title,
    takes: record?.takes ?? [],
    counted: joined(record?.counted ?? [], links.map((l) => l.name)),
    linked: joinedLinks(record?.linked ?? [], links),
    at: now,
  };
}

/** A run that had nothing to send. */
export function idleRecord(record: UploadRecord | undefined, title: string, now: number): UploadRecord {
  return { ...record, status: 'done', title, takes: record?.takes ?? [], counted: record?.counted ?? [], at: now };
}

/** One clip of a run was accepted: linked at once, so a later failure keeps it. */
export function acceptedRecord(record: UploadRecord | undefined, title: string, link: ClipLink, now: number): UploadRecord {
  return withoutMessage({
    ...record,
    status: record?.status ?? 'queued',
    title,
    takes: record?.takes ?? [],
    counted: joined(record?.counted ?? [], [link.name]),
    linked: joinedLinks(record?.linked ?? [], [link]),
    at: now,
  });
}

/** Every clip of a run went through. */
export function finishedRecord(
  record: UploadRecord | undefined,
  start: UploadRecord | undefined,
  title: string,
  sent: readonly string[],
  accepted: readonly ClipLink[],
  now: number,
): UploadRecord {
  const startLinks = start?.linked ?? [];
  return withoutMessage({
    ...record,
    status: 'done',
    title,
    takes: joined(record?.takes ?? [], sent),
    counted: joined(record?.counted ?? [], [...accepted, ...startLinks].map((l) => l.name)),
    linked: record?.linked ?? joinedLinks(startLinks, accepted),
    at: now,
  });
}

/** A run failed: the failure becomes the artwork's problem line. */
export function failedRecord(
  record: UploadRecord | undefined,
  start: UploadRecord | undefined,
  title: string,
  message: string,
  now: number,
): UploadRecord {
  const held = record ?? start;
  const next: UploadRecord = {
    status: 'failed',
    title,
    takes: held?.takes ?? [],
    counted: held?.counted ?? [],
    message,
    at: now,
  };
  if (held?.linked) next.linked = held.linked;
  return next;
}
