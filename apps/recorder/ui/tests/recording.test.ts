import { describe, expect, it } from 'vitest';
import type { CurrentRecording } from '../src/bridge';
import type { Mode } from '../src/model/modes';
import { activityNow } from '../src/model/activity';
import { elapsedMs, togglePaused, trayClockText } from '../src/model/clock';
import { newGauge } from '../src/model/gauge';
import { buildTrayModel, parseTrayAction, trayTitle, type TrayInput } from '../src/recording/tray';
import { readChooserConfirm, shortcutAction } from '../src/recording/events';

const rec: CurrentRecording = {
  artworkId: 'a1',
  title: 'Harbor study',
  source: 'krita · harbor.kra',
  shot: null,
  take: 3,
  startedAt: 1_000_000,
  pausedMs: 0,
  pausedAt: null,
};

describe('the recording clock', () => {
  it('leaves paused time out: pause at 10 s, resume at 25 s, stop at 40 s counts 25 s', () => {
    const t0 = rec.startedAt;
    const paused = togglePaused(rec, t0 + 10_000);
    expect(paused).toMatchObject({ pausedAt: t0 + 10_000, pausedMs: 0 });
    expect(elapsedMs(paused, t0 + 20_000)).toBe(10_000);
    const resumed = togglePaused(paused, t0 + 25_000);
    expect(resumed).toMatchObject({ pausedAt: null, pausedMs: 15_000 });
    expect(elapsedMs(resumed, t0 + 25_000)).toBe(10_000);
    expect(elapsedMs(resumed, t0 + 40_000) / 1000).toBe(25);
  });

  it('counts a stop while paused only up to the pause, and never below zero', () => {
    const paused = togglePaused({ ...rec, pausedMs: 2_000 }, rec.startedAt + 9_500);
    expect(elapsedMs(paused, rec.startedAt + 60_000)).toBe(7_500);
    expect(elapsedMs(rec, rec.startedAt - 5_000)).toBe(0);
  });

  it.each([
    [0, '00:00'],
    [59_999, '00:59'],
    [61_000, '01:01'],
    [3_599_999, '59:59'],
    [3_600_000, '1:00:00'],
    [3_723_000, '1:02:03'],
    [36_000_000 + 5_000, '10:00:05'],
    [-5, '00:00'],
  ])('the status item clock of %i ms reads %s', (ms, text) => {
    expect(trayClockText(ms)).toBe(text);
  });
});

describe('the status item title', () => {
  const at = rec.startedAt + 65_000;
  const stopped = { name: 'stopped', artworkId: rec.artworkId, title: 'Fox', take: 1, seconds: 3, path: '/x.mp4' } as const;
  it.each([
    ['a discard under way', true, rec, null, { name: 'recording' }, ''],
    ['paused', false, { ...rec, pausedAt: rec.startedAt + 1 }, null, { name: 'recording' }, 'Paused'],
    ['running', false, rec, null, { name: 'recording' }, '01:05'],
    ['saving', false, null, 'save', { name: 'recording' }, 'Saving'],
    ['building a time-lapse', false, null, 'lapse', { name: 'home' }, 'Time-lapse'],
    ['a stopped clip waiting', false, null, null, stopped, ''],
    ['idle', false, null, null, { name: 'home' }, ''],
  ] as const)('%s', (_, discarding, take, phase, mode, title) => {
    const work = phase === null ? null : newGauge(rec.artworkId, 3, phase, at);
    expect(trayTitle(discarding, activityNow(take, at, work, mode))).toBe(title);
  });
});

describe('the status item menu', () => {
  const base: TrayInput = {
    signedIn: true,
    rec: null,
    mode: { name: 'home' },
    selectedArtworkId: 'a2',
    ordered: [
      { id: 'a2', title: 'Orchard' },
      { id: 'a1', title: 'Harbor study' },
    ],
    resume: { id: 'a1', title: 'Harbor study' },
    uploads: [
      { artworkId: 'a1', title: 'Harbor study', status: 'queued', retry: false },
      { artworkId: 'gone', title: 'Old piece', status: 'failed', retry: true },
      { artworkId: 'a2', title: 'Orchard', status: 'queued', retry: false },
      { artworkId: 'a3', title: 'Done', status: 'done', retry: false },
    ],
    running: null,
  };

  it('lists the library, the newest-take artwork, the waiting uploads and the failed ones', () => {
    expect(buildTrayModel(base)).toEqual({
      recording: null,
      resume: { id: 'a1', title: 'Harbor study' },
      selectedId: 'a2',
      artworks: base.ordered,
      notes: ['Waiting to upload Harbor study', 'Waiting to upload Orchard'],
      retry: [{ id: 'gone', title: 'Old piece' }],
    });
  });

  it('describes the recording and puts the running upload first', () => {
    const model = buildTrayModel({
      ...base,
      rec: { ...rec, pausedAt: 5 },
      mode: { name: 'recording' },
      running: { artworkId: 'a1', phase: 'building' },
    });
    expect(model.recording).toEqual({ title: 'Harbor study', detail: 'Clip 3 · krita · harbor.kra', paused: true });
    expect(model.selectedId).toBe('a1');
    expect(model.notes).toEqual(['Building time-lapse for Harbor study', 'Waiting to upload Orchard']);
    const unknown = buildTrayModel({ ...base, running: { artworkId: 'zz', phase: 'upload' } });
    expect(unknown.notes[0]).toBe('Uploading Artwork');
    const fromRecord = buildTrayModel({ ...base, ordered: [], running: { artworkId: 'a2', phase: 'upload' } });
    expect(fromRecord.notes[0]).toBe('Uploading Orchard');
  });

  it.each<[string, Mode, string | null]>([
    ['takes', { name: 'takes', artworkId: 'a9', title: 'x' }, 'a9'],
    ['stopped', { name: 'stopped', artworkId: 'a8', title: 'x', take: 1, seconds: 2, path: '/p' }, 'a8'],
    ['settings', { name: 'settings' }, 'a2'],
  ])('selects the artwork of the mode %s', (_, mode, selected) => {
    expect(buildTrayModel({ ...base, mode }).selectedId).toBe(selected);
  });

  it('ends a long title of a Record entry in an ellipsis, cutting no character in two', () => {
    const long = `${'a'.repeat(46)}🎨🎨 study`;
    const { artworks } = buildTrayModel({ ...base, ordered: [{ id: 'a1', title: long }, { id: 'a2', title: 'b'.repeat(48) }] });
    expect(artworks.map((a) => a.title)).toEqual([`${'a'.repeat(46)}🎨…`, 'b'.repeat(48)]);
  });

  it('signed out, empties the library entries but keeps the notes and the retry list', () => {
    const model = buildTrayModel({ ...base, signedIn: false });
    expect(model).toMatchObject({ resume: null, selectedId: null, artworks: [] });
    expect(model.notes).toHaveLength(2);
    expect(model.retry).toHaveLength(1);
  });
});

describe('status item payloads', () => {
  it.each([
    ['pause', { verb: 'pause' }],
    ['screen', { verb: 'screen' }],
    ['resume:a1', { verb: 'resume', id: 'a1' }],
    ['record:a1', { verb: 'record', id: 'a1' }],
    ['retry:', { verb: 'retry', id: '' }],
    ['pause:a1', { verb: 'none' }],
    ['record', { verb: 'none' }],
    ['open', { verb: 'none' }],
    ['', { verb: 'none' }],
    [null, { verb: 'none' }],
  ])('%j reads as %j', (payload, action) => {
    expect(parseTrayAction(payload)).toEqual(action);
  });
});

describe('shortcut and chooser payloads', () => {
  it.each([
    ['pause', { recording: false, signedIn: false, hasNewest: false }, 'pause'],
    ['record', { recording: true, signedIn: true, hasNewest: true }, 'stop'],
    ['anything', { recording: true, signedIn: false, hasNewest: false }, 'stop'],
    ['record', { recording: false, signedIn: false, hasNewest: true }, 'none'],
    ['record', { recording: false, signedIn: true, hasNewest: true }, 'record'],
    ['record', { recording: false, signedIn: true, hasNewest: false }, 'open'],
  ] as const)('%j with %j does %s', (payload, state, action) => {
    expect(shortcutAction(payload, state)).toBe(action);
  });

  const window = { id: 7, app: 'krita', title: 'a.kra', width: 10, height: 20, thumbnail: null };
  const confirm = { artworkId: 'a1', title: 'T', window, showsCursor: true, microphone: false, systemAudio: false, remember: true, select: false };

  it('reads a chooser choice and refuses payloads of another shape', () => {
    expect(readChooserConfirm(confirm)).toEqual(confirm);
    expect(readChooserConfirm({ ...confirm, remember: 'yes', microphone: 1 })).toMatchObject({ remember: false, microphone: false });
    for (const bad of [null, 'x', { ...confirm, artworkId: 3 }, { ...confirm, window: { ...window, id: '7' } }, { ...confirm, window: { ...window, id: 1.5 } }, { ...confirm, window: null }]) {
      expect(readChooserConfirm(bad)).toBeNull();
    }
  });
});
