// The page's fixed English forms for times, durations, sizes, counts and progress, and the two
// capture quality presets. Plain functions without state. Rounding is to the nearest whole number
// with halves up (Math.round); a number that is not finite counts as 0 where no rule says otherwise.

export type QualityId = 'normal' | 'saver';

export interface QualityPreset {
  id: QualityId;
  name: string;
  /** Longest side of the captured picture, in pixels (describes the preset; not sent). */
  maxSide: number;
  /** Frames per second (describes the preset; not sent). */
  fps: number;
  /** Bits per second. */
  bitrate: number;
}

export const QUALITY_PRESETS: readonly QualityPreset[] = [
  { id: 'normal', name: 'Normal', maxSide: 1920, fps: 15, bitrate: 2_500_000 },
  { id: 'saver', name: 'Saver', maxSide: 960, fps: 8, bitrate: 700_000 },
];

export function qualityPreset(id: QualityId): QualityPreset {
  return QUALITY_PRESETS.find((preset) => preset.id === id) ?? QUALITY_PRESETS[0]!;
}

const MINUTE = 60_000;
const DAY = 86_400_000;

function finite(n: number): number {
  return Number.isFinite(n) ? n : 0;
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** The local time of 00:00 on the local calendar date of t. */
export function dayStart(t: number): number {
  const date = new Date(t);
  date.setHours(0, 0, 0, 0);
  return date.getTime();
}

/** "just now", "<n> minutes ago", "<n> hours ago", "yesterday", "<n> days ago"; calendar days decide. */
export function relativeTime(from: number, to: number): string {
  if (!Number.isFinite(from) || !Number.isFinite(to)) return '';
  const d = to - from;
  if (d < MINUTE) return 'just now';
  const days = Math.round((dayStart(to) - dayStart(from)) / DAY);
  if (days <= 0) {
    const m = Math.floor(d / MINUTE);
    if (m < 60) return m === 1 ? '1 minute ago' : `${m} minutes ago`;
    const h = Math.floor(m / 60);
    return h === 1 ? '1 hour ago' : `${h} hours ago`;
  }
  return days === 1 ? 'yesterday' : `${days} days ago`;
}

const EXACT = new Intl.DateTimeFormat('en-US', {
  month: 'short',
  day: 'numeric',
  year: 'numeric',
  hour: 'numeric',
  minute: '2-digit',
  hour12: true,
});

/** Local date and time in US English, e.g. "Sep 12, 2026, 3:04 PM"; empty for an invalid time. */
export function exactDateTime(t: number): string {
  if (!Number.isFinite(t)) return '';
  const date = new Date(t);
  if (Number.isNaN(date.getTime())) return '';
  return EXACT.format(date);
}

/** Minutes and seconds, two digits each; minutes are not wrapped into hours (75:00). */
export function clockText(ms: number): string {
  const s = Math.max(0, Math.floor(finite(ms) / 1000));
  return `${pad(Math.floor(s / 60))}:${pad(s % 60)}`;
}

/** Minutes, then two-digit seconds: 0:07, 12:30. */
export function durationText(seconds: number): string {
  const s = Math.max(0, Math.round(finite(seconds)));
  return `${Math.floor(s / 60)}:${pad(s % 60)}`;
}

/** h:mm:ss from an hour on, else m:ss. */
export function longDurationText(seconds: number): string {
  const s = Math.max(0, Math.round(finite(seconds)));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  return h > 0 ? `${h}:${pad(m)}:${pad(r)}` : `${m}:${pad(r)}`;
}

export function clipCountText(n: number): string {
  if (n === 0) return 'No clips yet';
  return n === 1 ? '1 clip' : `${n} clips`;
}

export function phaseWord(phase: string): string {
  switch (phase) {
    case 'save':
      return 'Saving';
    case 'read':
      return 'Reading';
    case 'lapse':
      return 'Time-lapse';
    default:
      return 'Syncing';
  }
}

/** A number with at most one decimal. */
export function oneDecimal(x: number): string {
  const y = Math.round(finite(x) * 10) / 10;
  return Number.isInteger(y) ? String(y) : y.toFixed(1);
}

/** Decimal megabytes, or gigabytes from 1,000,000,000 bytes on. */
export function sizeText(bytes: number): string {
  const b = Math.max(0, finite(bytes));
  if (b >= 1_000_000_000) {
    const x = b / 1_000_000_000;
    return x >= 10 ? `${Math.round(x)} GB` : `${oneDecimal(x)} GB`;
  }
  // Below a megabyte a size is told in tenths, never as "0 MB" while there is something to tell.
  if (b > 0 && b < 1_000_000) return `${oneDecimal(Math.max(0.1, b / 1_000_000))} MB`;
  return `${Math.round(b / 1_000_000)} MB`;
}

export function hourlyBytes(id: QualityId): number {
  return Math.round((qualityPreset(id).bitrate / 8) * 3600);
}

export function hourlySizeText(id: QualityId): string {
  return `${sizeText(hourlyBytes(id))}/hr`;
}

/** "saver" for exactly that text; "normal" for anything else, a missing value included. */
export function normalizeQuality(value: unknown): QualityId {
  return value === 'saver' ? 'saver' : 'normal';
}

export function timeLeftText(seconds: number): string {
  const s = Math.max(0, Math.round(finite(seconds)));
  if (s <= 1) return 'Almost done';
  if (s < 60) return `${s}s left`;
  return `${Math.round(s / 60)} min left`;
}

const ESTIMATING = 'Estimating…';

/** Time left from the share done so far (0 to 1) and the time spent on it. */
export function estimateText(startedAt: number, now: number, fraction: number): string {
  const f = finite(fraction);
  // All of it done leaves nothing to estimate, however soon: the text agrees with the full bar.
  if (f >= 1) return timeLeftText(0);
  if (f < 0.08) return ESTIMATING;
  const elapsed = Math.max(0, (finite(now) - finite(startedAt)) / 1000);
  if (elapsed < 0.4) return ESTIMATING;
  return timeLeftText((elapsed * (1 - f)) / f);
}

export interface ProgressInput {
  phase: string;
  done: number;
  total: number;
  bytes: number;
  outputSeconds: number;
  /** Length of the recording the work concerns, in seconds. */
  recordedSeconds: number;
  startedAt: number;
  now: number;
}

export interface ProgressLabels {
  label: string;
  /** Whole number from 0 to 100. */
  pct: number;
  main: string;
  left: string;
  note: string;
}

/** The texts of the progress gauge. */
export function progressLabels(p: ProgressInput): ProgressLabels {
  const total = finite(p.total);
  const done = finite(p.done);
  const bytes = finite(p.bytes);
  const f = total > 0 ? Math.min(1, Math.max(0, done / total)) : 0;
  const pct = Math.round(f * 100);

  if (p.phase === 'save' || p.phase === 'read') {
    const label = p.phase === 'save' ? 'Saving' : 'Reading';
    const verb = p.phase === 'save' ? 'Closing' : 'Reading';
    if (total <= 0) {
      return { label, pct: 0, main: bytes > 0 ? sizeText(bytes) : verb, left: `${verb}…`, note: '' };
    }
    return {
      label,
      pct,
      main: `${sizeText(done)} of ${sizeText(total)}`,
      left: estimateText(p.startedAt, p.now, f),
      note: '',
    };
  }

  if (p.phase === 'lapse') {
    const minutes = Math.max(1, Math.round(Math.max(0, finite(p.recordedSeconds)) / 60));
    const doneMinutes = Math.min(minutes, Math.round(minutes * f));
    const outputSeconds = finite(p.outputSeconds);
    return {
      label: 'Time-lapse',
      pct,
      main: total > 0 ? `${doneMinutes} of ${minutes} min` : 'Reading',
      left: total > 0 ? estimateText(p.startedAt, p.now, f) : ESTIMATING,
      note: outputSeconds > 0 || bytes > 0 ? `${durationText(outputSeconds)} · ${sizeText(bytes)}` : '',
    };
  }

  // The upload: a file sent whole is not yet synced (the web service has still to answer, and the
  // run may have more clips to send), so the gauge says so only by its 100 %.
  return {
    label: 'Uploading',
    pct,
    main: total > 0 ? `${sizeText(done)} of ${sizeText(total)}` : sizeText(bytes),
    left: total > 0 ? estimateText(p.startedAt, p.now, f) : ESTIMATING,
    note: '',
  };
}
