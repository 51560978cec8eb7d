import { describe, expect, it } from 'vitest';
import type { TakeEntry } from '../src/bridge';
import {
  aiUseFindings,
  aiUseSentence,
  artworkProblem,
  artworkStatusLine,
  clipListText,
  clipNote,
  clipStatus,
  mergeClips,
  segmentIdOf,
  uploadGate,
  type ClipItem,
} from '../src/library/clips';
import type { LibraryArtwork } from '../src/web/client';

const DAY = 86_400_000;
const T0 = Date.UTC(2026, 8, 1);
const day = (n: number) => T0 + n * DAY;
const id = (n: number) => `0000000${n}-aaaa-4bbb-8ccc-${String(n).padStart(12, '0')}`;
const seg = (n: number, d: number, seconds = 10) => ({
  source: `segment-${id(n)}.mp4`,
  recordedAt: new Date(day(d)).toISOString(),
  seconds,
});
const art = (...segments: ReturnType<typeof seg>[]): LibraryArtwork => ({
  id: 'art',
  slug: 'art',
  title: 'Art',
  published: false,
  imagePath: null,
  createdAt: new Date(T0).toISOString(),
  segments,
});
const take = (name: string, at: number, extra: Partial<TakeEntry> = {}): TakeEntry => ({
  artworkId: 'art',
  path: `/home/a/takes/${name}`,
  recordedAt: at,
  seconds: 5,
  sealed: true,
  integrity: 'ok',
  aiUse: null,
  ...extra,
});
const brief = (items: ClipItem[]) => items.map((c) => `${c.n}:${c.name}:${c.state}`);

describe('mergeClips', () => {
  it('numbers local takes by time when nothing is synced', () => {
    const s = mergeClips(art(), [take('b.mp4', day(2)), take('a.mp4', day(1), { seconds: null })]);
    expect(brief(s.items)).toEqual(['1:a.mp4:new', '2:b.mp4:new']);
    expect(s.seconds).toBe(5);
    expect(s.last).toBe(day(2));
    expect(uploadGate(s)).toEqual({ kind: 'append', takes: s.fresh });
  });

  it('marks an unlinked take recorded between synced segments as early and blocks the sync', () => {
    const s = mergeClips(art(seg(1, 1), seg(2, 10)), [take('x.mp4', day(5))]);
    expect(brief(s.items)).toEqual([`1:segment-${id(1)}.mp4:remote`, '2:x.mp4:early', `3:segment-${id(2)}.mp4:remote`]);
    expect(uploadGate(s)).toEqual({ kind: 'blocked', reason: 'Remove clip 2 to upload.' });
    expect(artworkProblem(null, s)).toBe('Recorded before the uploaded clips.');
  });

  it('takes the threshold from the local take linked to the last segment', () => {
    const linked = take('mine.mp4', day(10) - 60_000, { aiUse: 'clear', integrity: 'ok' });
    const later = take('later.mp4', day(10) - 30_000);
    const s = mergeClips(art(seg(1, 10)), [linked, later], [{ name: 'mine.mp4', segmentId: id(1) }]);
    expect(brief(s.items)).toEqual([`1:segment-${id(1)}.mp4:online`, '2:later.mp4:new']);
    expect(s.items[0]).toMatchObject({ recordedAt: linked.recordedAt, path: linked.path, aiUse: 'clear', seconds: 10 });
  });

  it('links stored transfers only to listed segments, and hides takes linked to vanished segments', () => {
    const s = mergeClips(
      art(seg(1, 1)),
      [take('a.mp4', day(2)), take('gone.mp4', day(3)), take('b.mp4', day(4))],
      [{ name: 'gone.mp4', segmentId: id(9) }],
      [
        { name: 'a.mp4', segmentId: id(1) },
        { name: 'b.mp4', segmentId: id(8) },
      ],
    );
    expect(brief(s.items)).toEqual([`1:segment-${id(1)}.mp4:online`, '2:b.mp4:new']);
  });

  it('treats an unparsable service time as the epoch rather than breaking the order', () => {
    const s = mergeClips(art({ source: 'x.mp4', recordedAt: 'soon', seconds: 1 }), [take('a.mp4', day(1))]);
    expect(brief(s.items)).toEqual(['1:x.mp4:remote', '2:a.mp4:new']);
  });

  it('reads segment ids regardless of case and only from the exact name', () => {
    expect(segmentIdOf(`SEGMENT-${id(1).toUpperCase()}.MP4`)).toBe(id(1).toUpperCase());
    expect(segmentIdOf(`segment-${id(1)}.mp4.part`)).toBeNull();
  });
});

describe('uploadGate', () => {
  it.each([
    ['a synced clip changed since', [take('a.mp4', day(1), { integrity: 'changed' })], true, 'Changed after it was saved.'],
    ['an unconfirmed new clip', [take('b.mp4', day(20), { integrity: 'unconfirmed' })], true, 'Could not be confirmed.'],
  ])('blocks %s', (_name, takes, linkFirst, reason) => {
    const s = mergeClips(art(seg(1, 1)), takes, linkFirst ? [{ name: 'a.mp4', segmentId: id(1) }] : []);
    expect(uploadGate(s)).toEqual({ kind: 'blocked', reason });
    expect(artworkProblem(null, s)).toBe(reason);
  });

  // A take cut off before its stop finished has neither facts (seconds) nor a seal.
  const cut = { seconds: null, sealed: false } as const;
  it.each([
    ['a cut-off take beside a new one', [take('c.mp4', day(20), cut), take('d.mp4', day(21))], ['3:c.mp4:unfinished', '4:d.mp4:new'], 'Remove clip 3 to upload.', 'Clip 3 did not finish saving.'],
    [
      'an early take and two cut-off ones',
      [take('x.mp4', day(2)), take('c.mp4', day(20), cut), take('d.mp4', day(21), cut)],
      ['2:x.mp4:early', '4:c.mp4:unfinished', '5:d.mp4:unfinished'],
      'Remove clips 2, 4 and 5 to upload.',
      'Clips 4 and 5 did not finish saving.',
    ],
    ['an unsealed take with its facts (its seal failed): it syncs', [take('u.mp4', day(20), { sealed: false })], ['3:u.mp4:new'], null, null],
  ])('%s', (_name, takes, clips, reason, problem) => {
    const s = mergeClips(art(seg(1, 1), seg(2, 10)), takes);
    expect(brief(s.items).filter((c) => !c.includes('segment-'))).toEqual(clips);
    expect(uploadGate(s)).toEqual(reason === null ? { kind: 'append', takes: s.fresh } : { kind: 'blocked', reason });
    expect(artworkProblem(null, s)).toBe(problem);
    expect(s.fresh.every((c) => c.state === 'new')).toBe(true);
  });

  it('is idle with only synced clips', () => {
    expect(uploadGate(mergeClips(art(seg(1, 1)), []))).toEqual({ kind: 'idle' });
  });

  it('puts a failed upload first in the problem line', () => {
    const s = mergeClips(art(), []);
    expect(artworkProblem({ status: 'failed', message: 'Quota reached.' }, s)).toBe('Quota reached.');
    expect(artworkProblem({ status: 'failed' }, s)).toBe('The time-lapse could not be uploaded.');
    expect(artworkProblem({ status: 'queued' }, s)).toBeNull();
  });
});

describe('clipListText', () => {
  it.each([
    [[3], 'clip 3'],
    [[2, 3, 4], 'clips 2–4'],
    [[2, 3], 'clips 2 and 3'],
    [[2, 4, 7], 'clips 2, 4 and 7'],
    [[2, 3, 5], 'clips 2, 3 and 5'],
  ])('%j reads %s', (numbers, text) => {
    expect(clipListText(numbers.map((n) => ({ n })))).toBe(text);
  });
});

describe('AI-use findings and clip status', () => {
  it.each([
    [
      'app:claude-code,path:linear',
      ['Claude Code was open', 'The cursor moved in perfectly straight lines'],
      'Possible AI use: Claude Code was open; The cursor moved in perfectly straight lines. This is not proof either way.',
    ],
    ['app:zed,input:unchecked', ['zed was open'], 'Possible AI use: zed was open. This is not proof either way. Mouse and keyboard input was not checked.'],
    ['input:unchecked', [], 'Mouse and keyboard input was not checked.'],
    ['clear', [], null],
    [null, [], null],
  ])('%s', (verdict, findings, sentence) => {
    expect(aiUseFindings(verdict)).toEqual(findings);
    expect(aiUseSentence(verdict)).toBe(sentence);
  });

  const clip = (extra: Partial<ClipItem>): ClipItem => ({
    name: 'a.mp4',
    recordedAt: 0,
    seconds: 1,
    state: 'new',
    path: '/a.mp4',
    integrity: 'ok',
    aiUse: null,
    n: 1,
    ...extra,
  });
  it.each([
    ['remote only', clip({ state: 'remote', path: null }), false, 'online'],
    ['new while sending', clip({}), true, 'sending'],
    ['new', clip({}), false, 'new'],
    ['early', clip({ state: 'early' }), false, 'flag'],
    ['synced but changed', clip({ state: 'online', integrity: 'changed' }), false, 'flag'],
    ['unchecked input only', clip({ aiUse: 'input:unchecked' }), false, 'new'],
    ['an agent open', clip({ aiUse: 'app:codex' }), true, 'flag'],
  ])('%s', (_name, item, sending, status) => {
    expect(clipStatus(item, sending)).toBe(status);
  });

  it.each([
    [{ integrity: 'unconfirmed', aiUse: 'app:codex' }, 'Could not be confirmed.'],
    [{ state: 'early' }, null],
    [{ state: 'unfinished', integrity: 'unfinished' }, 'This recording did not finish saving and cannot be synced.'],
    // Synced, and its file here lost its facts and seal since.
    [{ state: 'online', integrity: 'unfinished' }, 'The copy on this computer did not finish saving.'],
  ] as const)('notes why a clip is flagged: %j', (extra, note) => {
    expect(clipStatus(clip(extra), false)).toBe('flag');
    expect(clipNote(clip(extra))).toBe(note);
  });
});

describe('artworkStatusLine', () => {
  const none = mergeClips(art(), []);
  const two = mergeClips(art(seg(1, 1)), [take('a.mp4', day(2)), take('b.mp4', day(3))]);
  const waits = mergeClips(art(seg(1, 1)), [take('a.mp4', day(2)), take('b.mp4', day(3)), take('c.mp4', day(4))]);
  const alone = mergeClips(art(), [take('c.mp4', day(4))]);
  it.each([
    ['recording', { artworkId: 'art', paused: false, elapsed: 125_000 }, null, null, false, none, { text: '02:05', clock: true, mark: 'live', pct: '' }],
    ['paused', { artworkId: 'art', paused: true, elapsed: 1 }, null, null, false, none, { text: 'Paused', clock: false, mark: 'pause', pct: '' }],
    ['another artwork recording, syncing here', { artworkId: 'x', paused: false, elapsed: 1 }, { artworkId: 'art', phase: 'up', done: 37, total: 80 }, null, false, none, { text: 'Syncing', clock: false, mark: 'pct', pct: '46%' }],
    ['saving, total unknown', null, { artworkId: 'art', phase: 'save', done: 0, total: 0 }, null, false, none, { text: 'Saving', clock: false, mark: 'pct', pct: '' }],
    ['past the total', null, { artworkId: 'art', phase: 'lapse', done: 9, total: 4 }, null, false, none, { text: 'Time-lapse', clock: false, mark: 'pct', pct: '100%' }],
    // The clip that waits for its decision is one of the artwork's clips, but not one to sync yet.
    ['a stopped clip beside kept ones', null, null, { artworkId: 'art', path: '/home/a/takes/c.mp4' }, false, waits, { text: '4 clips', clock: false, mark: 'count', pct: '2' }],
    ['a stopped clip alone', null, null, { artworkId: 'art', path: '/home/a/takes/c.mp4' }, false, alone, { text: '1 clip', clock: false, mark: null, pct: '' }],
    ['a stopped clip not listed yet', null, null, { artworkId: 'art', path: '/home/a/takes/c.mp4' }, false, none, { text: '1 clip', clock: false, mark: null, pct: '' }],
    ['another artwork’s stopped clip', null, null, { artworkId: 'x', path: '/home/a/takes/c.mp4' }, false, waits, { text: '4 clips', clock: false, mark: 'count', pct: '3' }],
    ['sending', null, null, null, true, none, { text: 'Syncing', clock: false, mark: 'pct', pct: '' }],
    ['waiting its turn', null, null, null, true, none, { text: 'Waiting to upload', clock: false, mark: 'pct', pct: '' }, true],
    ['no clips', null, null, null, false, none, { text: 'No clips yet', clock: false, mark: null, pct: '' }],
    ['fresh clips', null, null, null, false, two, { text: '3 clips', clock: false, mark: 'count', pct: '2' }],
  ] as const)('%s', (_name, rec, work, stopped, sending, summary, line, waiting: boolean = false) => {
    expect(artworkStatusLine('art', summary, rec, work, stopped, sending, waiting)).toEqual(line);
  });
});
