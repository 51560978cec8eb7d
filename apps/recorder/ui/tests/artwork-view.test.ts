import { describe, expect, it } from 'vitest';
import type { ClipItem } from '../src/library/clips';
import { clipHue, clipLabel, clipPaint, liveSlotLabel, pageView, placeCard, posterSeek, windowLabel, type PageInput } from '../src/artwork/view';
import { clockText, durationText } from '../src/format';
import { decisionOffers } from '../src/sync/offer';

const clip = (n: number, state: ClipItem['state'], path: string | null = `/t/${n}.mp4`): ClipItem => ({
  name: `${n}.mp4`,
  recordedAt: n * 1000,
  seconds: 30,
  state,
  path,
  integrity: 'ok',
  aiUse: null,
  n,
});

const idle: PageInput = { summary: { items: [] }, rec: null, work: null, stopped: null, sending: false, problem: null, locked: false };
const recView = { artworkId: 'a', title: 'T', source: 'krita · a.kra', shot: null, take: 1, paused: false, elapsed: 65_000 };
const saving = { phase: 'save', seconds: 42 };

describe('the artwork page state', () => {
  it.each<[string, PageInput, Record<string, unknown>]>([
    ['no clips', idle, { state: 'idle', timeCode: '00:00', stateWord: 'Ready', railLabel: 'Ready', railMode: 'ready', railHeight: 70, clipTotal: 0, live: false }],
    ['clips, none new', { ...idle, summary: { items: [clip(1, 'online')] } }, { toSync: 0, railHeight: 70, syncEnabled: false }],
    ['two new clips', { ...idle, summary: { items: [clip(1, 'online'), clip(2, 'new'), clip(3, 'new')] } }, { toSync: 2, railHeight: 132, syncEnabled: true, syncNote: 'Sync 2 clips' }],
    ['one new clip', { ...idle, summary: { items: [clip(1, 'new')] } }, { toSync: 1, syncEnabled: true, syncNote: 'Sync 1 clip' }],
    ['a new clip beside a cut-off one', { ...idle, summary: { items: [clip(1, 'unfinished'), clip(2, 'new')] } }, { toSync: 1, clipTotal: 2 }],
    ['a new clip with a problem', { ...idle, problem: 'Remove clip 1 to upload.', summary: { items: [clip(1, 'new')] } }, { toSync: 1, syncEnabled: false, syncNote: 'Remove clip 1 to upload.' }],
    ['two new clips while an update installs', { ...idle, locked: true, summary: { items: [clip(1, 'new'), clip(2, 'new')] } }, { toSync: 2, syncEnabled: false, syncNote: 'Installing an update…' }],
    ['recording', { ...idle, rec: recView }, { state: 'rec', stateClass: 'rec', description: 'Recording', timeCode: '01:05', stateWord: 'Recording', railLabel: 'Rec', railMode: 'rec', liveLayer: true, clipTotal: 1 }],
    ['paused', { ...idle, rec: { ...recView, paused: true } }, { stateClass: 'rec paused', description: 'Paused', stateWord: 'Paused', railLabel: 'Paused' }],
    ['saving', { ...idle, work: saving }, { state: 'work', description: 'Saving', timeCode: '0:42', railLabel: 'Save', railMode: 'save', liveLayer: true, live: true, railHeight: 132 }],
    ['uploading', { ...idle, work: { phase: 'up', seconds: 5 }, sending: true }, { state: 'up', railLabel: 'Sync', railMode: 'ready', live: false, liveLayer: false }],
    ['queued', { ...idle, sending: true }, { state: 'up', stateWord: 'Syncing', railLabel: 'Syncing', railMode: 'ready' }],
    [
      'queued, waiting its turn',
      { ...idle, sending: true, waiting: true, summary: { items: [clip(1, 'new')] } },
      { state: 'up', stateWord: 'Waiting to upload', railLabel: 'Waiting', syncEnabled: false, syncNote: 'Waiting to upload' },
    ],
    ['time-lapse', { ...idle, work: { phase: 'lapse', seconds: 5 } }, { railLabel: 'Lapse', stateWord: 'Time-lapse' }],
  ])('%s', (_, input, expected) => {
    expect(pageView(input)).toMatchObject(expected);
  });

  it('shows a stopped clip once, in the live slot, and counts it once', () => {
    const items = [clip(1, 'online'), clip(2, 'new', '/t/stopped.mp4')];
    const view = pageView({ ...idle, summary: { items }, stopped: { seconds: 12, path: '/t/stopped.mp4' } });
    expect(view.clips.map((c) => c.path)).toEqual(['/t/1.mp4']);
    expect(view).toMatchObject({ clipTotal: 2, toSync: 1, state: 'stopped', stateWord: 'Stopped', railHeight: 128, timeCode: '0:12', liveLayer: false });
  });
});

describe('the window of an artwork', () => {
  const none = { rec: null, chosen: {}, memory: {}, thumbs: {} };
  it('reads the recording source, else the chosen or remembered window, else asks for one', () => {
    expect(windowLabel('a', { ...none, rec: { artworkId: 'a', source: 'krita · a.kra', shot: 'data:s' } })).toEqual({ app: 'krita', doc: 'a.kra', shot: 'data:s', chosen: true });
    expect(windowLabel('a', { ...none, rec: { artworkId: 'a', source: '', shot: null }, thumbs: { a: 'data:t' } })).toEqual({ app: 'Recording', doc: 'Only this window is recorded', shot: 'data:t', chosen: true });
    const remembered = { ...none, memory: { a: { app: 'krita', title: '' } } };
    expect(windowLabel('a', remembered)).toEqual({ app: 'krita', doc: 'Only this window is recorded', shot: null, chosen: true });
    expect(windowLabel('a', { ...remembered, chosen: { a: { app: 'Gimp-2.10', title: 'x.xcf' } } }).app).toBe('Gimp-2.10');
    expect(windowLabel('b', remembered)).toEqual({ app: 'Choose a window', doc: 'Only this window is recorded', shot: null, chosen: false });
    expect(windowLabel('toString', none).chosen).toBe(false);
  });
});

describe('clip pictures and cards', () => {
  it('seeds the hue from the artwork id and the place of the clip', () => {
    // "a:0" = 97·31² + 58·31 + 48 = 95063; 95063 mod 360 = 23.
    expect(clipHue('a', 0)).toBe(23);
    const long = 'f'.repeat(40);
    let h = 0;
    for (const c of `${long}:7`) h = Number((BigInt(h) * 31n + BigInt(c.charCodeAt(0))) % 2n ** 32n);
    expect(clipHue(long, 7)).toBe(h % 360);
    expect(clipPaint('a', 0)).toContain('hsl(23, 70%, 62%)');
    expect(clipPaint('a', 0)).toContain('hsl(243, 28%, 14%)');
  });

  it.each([
    [0.04, 0, null],
    [Number.NaN, 0, null],
    [1, 0, 0.05],
    [4, 0, 0.2],
    [20, 0, 0.5],
    [20, 0.505, null],
  ])('poster of a %s s film at %s s: %s', (duration, current, at) => {
    expect(posterSeek(duration, current)).toBe(at);
  });

  const panel = { left: 100, top: 50, bottom: 650, width: 800 };
  it.each([
    ['below a slot 56 px from the top', { left: 300, top: 106, bottom: 170, width: 96 }, { left: 200, top: 128 }],
    ['above a slot 57 px from the top', { left: 300, top: 107, bottom: 171, width: 96 }, { left: 200, bottom: 551 }],
    ['clamped at the left edge', { left: 90, top: 60, bottom: 124, width: 96 }, { left: 8, top: 82 }],
    ['clamped at the right edge', { left: 880, top: 60, bottom: 124, width: 96 }, { left: 624, top: 82 }],
  ])('places a card %s', (_, slot, place) => {
    expect(placeCard(slot, panel, 168, 56)).toEqual(place);
  });
});

describe('clip names', () => {
  // A tile shows its clip's duration (or the live clock); its name holds that text as shown, past
  // an hour too, so that a name spoken or searched for matches what is on screen.
  it.each([
    ['a clip', clipLabel(2, { recordedAt: 0, seconds: 94 }, 'new', 90_000), durationText(94), 'Clip 2, added 1 minute ago, raw 1:34, To sync'],
    ['a clip past an hour', clipLabel(1, { recordedAt: 0, seconds: 4500 }, 'online', 0), durationText(4500), 'Clip 1, added just now, raw 75:00, Synced'],
    ['the take recording', liveSlotLabel(3, true, null, clockText(65_000)), clockText(65_000), 'Clip 3, recording, 01:05'],
    ['the take saving', liveSlotLabel(3, false, 'save', durationText(42)), durationText(42), 'Clip 3, Saving, raw 0:42'],
    ['the take stopped', liveSlotLabel(3, false, null, durationText(7)), durationText(7), 'Clip 3, just added, raw 0:07'],
  ])('%s', (_name, label, shown, want) => {
    expect(label).toContain(shown);
    expect(label).toBe(want);
  });
});

describe('the stopped clip\'s decision, on the rail and in the active bar alike', () => {
  const free = { busy: false, locked: false, sending: false, problem: null };
  const DELETE = { disabled: false, note: 'Delete' };
  // Held while busy, each saying why.
  const BUSY = { disabled: true, note: 'Wait for the current action to finish.' };
  const UPDATING = { disabled: true, note: 'Wait for the update to finish.' };
  it.each([
    ['free', free, { sync: { disabled: false, note: 'Sync' }, held: false, heldNote: null, remove: DELETE }],
    ['busy', { ...free, busy: true }, { sync: BUSY, held: true, heldNote: BUSY.note, remove: BUSY }],
    ['with a cut-off clip', { ...free, problem: 'Remove clip 2 to upload.' }, { sync: { disabled: true, note: 'Remove clip 2 to upload.' }, held: false, heldNote: null, remove: DELETE }],
    ['while its artwork is sent', { ...free, sending: true }, { sync: { disabled: true, note: 'Syncing' }, held: false, heldNote: null, remove: DELETE }],
    ['while an update installs (busy too)', { ...free, busy: true, locked: true, sending: true }, { sync: { disabled: true, note: 'Installing an update…' }, held: true, heldNote: UPDATING.note, remove: UPDATING }],
    [
      'with a clip the delete rule refuses',
      { ...free, deleteRefusal: 'That clip could not be removed.' },
      { sync: { disabled: false, note: 'Sync' }, held: false, heldNote: null, remove: { disabled: true, note: 'That clip could not be removed.' } },
    ],
  ])('%s', (_name, input, offers) => {
    expect(decisionOffers(input)).toEqual(offers);
  });
});
