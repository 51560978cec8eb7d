import { describe, expect, it } from 'vitest';
import {
  clipCountText,
  clockText,
  dayStart,
  durationText,
  estimateText,
  exactDateTime,
  hourlyBytes,
  hourlySizeText,
  longDurationText,
  normalizeQuality,
  oneDecimal,
  phaseWord,
  progressLabels,
  QUALITY_PRESETS,
  relativeTime,
  sizeText,
  timeLeftText,
} from '../src/format';

// The tests run in America/New_York (vitest.config.ts).
const at = (text: string) => new Date(text).getTime();

describe('relativeTime', () => {
  it.each([
    ['59 s ago', at('2026-09-12T15:00:00'), at('2026-09-12T15:00:59'), 'just now'],
    ['a time in the future', at('2026-09-12T15:05:00'), at('2026-09-12T15:00:00'), 'just now'],
    ['exactly a minute', at('2026-09-12T15:00:00'), at('2026-09-12T15:01:00'), '1 minute ago'],
    ['59 minutes', at('2026-09-12T14:01:00'), at('2026-09-12T15:00:30'), '59 minutes ago'],
    ['61 minutes on the same day', at('2026-09-12T13:59:00'), at('2026-09-12T15:00:00'), '1 hour ago'],
    ['hours on the same day', at('2026-09-12T01:00:00'), at('2026-09-12T23:30:00'), '22 hours ago'],
    ['23:50 seen at 00:05', at('2026-09-11T23:50:00'), at('2026-09-12T00:05:00'), 'yesterday'],
    ['3 calendar days', at('2026-09-09T23:00:00'), at('2026-09-12T01:00:00'), '3 days ago'],
    // The clocks went forward on 2026-03-08: that day has 23 hours, still one calendar day.
    ['across the spring change', at('2026-03-07T12:00:00'), at('2026-03-09T12:00:00'), '2 days ago'],
    ['across the autumn change', at('2026-10-31T22:00:00'), at('2026-11-01T23:30:00'), 'yesterday'],
  ])('%s', (_name, from, to, text) => {
    expect(relativeTime(from, to)).toBe(text);
  });

  it('is empty for times that are not numbers', () => {
    expect(relativeTime(Number.NaN, Date.now())).toBe('');
    expect(relativeTime(0, Number.POSITIVE_INFINITY)).toBe('');
  });

  it('starts each day at local midnight', () => {
    expect(new Date(dayStart(at('2026-03-08T15:00:00'))).toString()).toContain('00:00:00');
  });
});

describe('exactDateTime', () => {
  it('writes US English date and time', () => {
    // The platform may put a narrow no-break space before AM or PM.
    expect(exactDateTime(at('2026-09-12T15:04:00')).replace(/\u202f/g, ' ')).toBe('Sep 12, 2026, 3:04 PM');
  });

  it('is empty for invalid times', () => {
    expect(exactDateTime(Number.NaN)).toBe('');
    expect(exactDateTime(8.64e15 + 1)).toBe('');
  });
});

describe('durations and counts', () => {
  it.each([
    [clockText(3_599_999), '59:59'],
    [clockText(4_500_000), '75:00'],
    [clockText(-5), '00:00'],
    [clockText(Number.NaN), '00:00'],
    [durationText(59.5), '1:00'],
    [durationText(7), '0:07'],
    [durationText(750), '12:30'],
    [longDurationText(3600), '1:00:00'],
    [longDurationText(59), '0:59'],
    [longDurationText(3725.5), '1:02:06'],
    [clipCountText(0), 'No clips yet'],
    [clipCountText(1), '1 clip'],
    [clipCountText(12), '12 clips'],
  ])('%s', (actual, expected) => {
    expect(actual).toBe(expected);
  });

  it.each([
    ['save', 'Saving'],
    ['read', 'Reading'],
    ['lapse', 'Time-lapse'],
    ['up', 'Syncing'],
    ['anything', 'Syncing'],
  ])('phaseWord(%s)', (phase, word) => {
    expect(phaseWord(phase)).toBe(word);
  });
});

describe('sizes and presets', () => {
  it.each([
    [1_125_000_000, '1.1 GB'],
    [12_400_000_000, '12 GB'],
    [2_000_000_000, '2 GB'],
    [999_600_000, '1000 MB'],
    [315_000_000, '315 MB'],
    [0, '0 MB'],
    [-10, '0 MB'],
    [420_000, '0.4 MB'],
    [7, '0.1 MB'],
    [960_000, '1 MB'],
  ])('sizeText(%d)', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('writes at most one decimal', () => {
    expect(oneDecimal(1.125)).toBe('1.1');
    expect(oneDecimal(1.96)).toBe('2');
    expect(oneDecimal(0.3)).toBe('0.3');
  });

  it('has the two presets with their hourly sizes', () => {
    expect(QUALITY_PRESETS.map((p) => [p.id, p.name, p.maxSide, p.fps, p.bitrate])).toEqual([
      ['normal', 'Normal', 1920, 15, 2_500_000],
      ['saver', 'Saver', 960, 8, 700_000],
    ]);
    expect(hourlyBytes('normal')).toBe(1_125_000_000);
    expect(hourlyBytes('saver')).toBe(315_000_000);
    expect(hourlySizeText('normal')).toBe('1.1 GB/hr');
    expect(hourlySizeText('saver')).toBe('315 MB/hr');
  });

  it.each([
    ['saver', 'saver'],
    ['normal', 'normal'],
    ['high', 'normal'],
    ['Saver', 'normal'],
    [null, 'normal'],
    [undefined, 'normal'],
  ])('normalizeQuality(%s)', (value, id) => {
    expect(normalizeQuality(value)).toBe(id);
  });
});

describe('time left and progress', () => {
  it.each([
    [1.4, 'Almost done'],
    [1.5, '2s left'],
    [59, '59s left'],
    [60, '1 min left'],
    [900, '15 min left'],
  ])('timeLeftText(%d)', (seconds, text) => {
    expect(timeLeftText(seconds)).toBe(text);
  });

  it.each([
    ['below 8 % done', 0, 100_000, 0.07, 'Estimating…'],
    ['within the first 0.4 s', 0, 399, 0.5, 'Estimating…'],
    ['half after 10 s', 0, 10_000, 0.5, '10s left'],
    ['a tenth after 100 s', 0, 100_000, 0.1, '15 min left'],
    ['all done within the first 0.4 s', 0, 100, 1, 'Almost done'],
  ])('estimateText: %s', (_name, startedAt, now, fraction, text) => {
    expect(estimateText(startedAt, now, fraction)).toBe(text);
  });

  const base = { done: 0, total: 0, bytes: 0, outputSeconds: 0, recordedSeconds: 0, startedAt: 0, now: 10_000 };

  it.each([
    ['saving before a total', { phase: 'save', bytes: 0 }, { label: 'Saving', pct: 0, main: 'Closing', left: 'Closing…', note: '' }],
    ['saving with bytes only', { phase: 'save', bytes: 52_000_000 }, { label: 'Saving', pct: 0, main: '52 MB', left: 'Closing…', note: '' }],
    [
      'reading half',
      { phase: 'read', done: 50_000_000, total: 100_000_000 },
      { label: 'Reading', pct: 50, main: '50 MB of 100 MB', left: '10s left', note: '' },
    ],
    [
      'time-lapse without a total',
      { phase: 'lapse', recordedSeconds: 600 },
      { label: 'Time-lapse', pct: 0, main: 'Reading', left: 'Estimating…', note: '' },
    ],
    [
      'time-lapse half way',
      { phase: 'lapse', done: 30, total: 60, recordedSeconds: 600, outputSeconds: 7, bytes: 3_000_000 },
      { label: 'Time-lapse', pct: 50, main: '5 of 10 min', left: '10s left', note: '0:07 · 3 MB' },
    ],
    [
      'a short recording counts as a minute',
      { phase: 'lapse', done: 1, total: 1, recordedSeconds: 10 },
      { label: 'Time-lapse', pct: 100, main: '1 of 1 min', left: 'Almost done', note: '' },
    ],
    [
      'an upload sent whole, its answer awaited',
      { phase: 'up', done: 5_000_000, total: 5_000_000, bytes: 5_000_000 },
      { label: 'Uploading', pct: 100, main: '5 MB of 5 MB', left: 'Almost done', note: '' },
    ],
    [
      'an upload before its total',
      { phase: 'up', bytes: 2_000_000 },
      { label: 'Uploading', pct: 0, main: '2 MB', left: 'Estimating…', note: '' },
    ],
    [
      'more done than the total',
      { phase: 'up', done: 7, total: 5 },
      { label: 'Uploading', pct: 100, main: '0.1 MB of 0.1 MB', left: 'Almost done', note: '' },
    ],
  ])('progressLabels: %s', (_name, input, labels) => {
    expect(progressLabels({ ...base, ...input })).toEqual(labels);
  });
});
