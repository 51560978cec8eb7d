import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ChooserConfirm, CurrentRecording } from '../src/bridge';
import { newGauge } from '../src/model/gauge';
import type { Mode } from '../src/model/modes';
import { WINDOWS_KEY } from '../src/storage';
import { onShortcut, onTrayAction } from '../src/stores/events';
import { connectPanel, createPanel, escapeSteps, updateBlockers, type Panel } from '../src/stores/panel';
import { UPLOADS_KEY, type UploadRecord } from '../src/sync/records';
import { UpdateController, updateBlocker } from '../src/updates/controller';
import { ART, artwork, OTHER, take } from './fixtures';
import { authOf, deferred, flush, platform, running, runs, sessionOf, WIN } from './panel-fakes';

// The upload run itself is tested in sync.test.ts; here only whether and for which artwork the queue
// starts one (see `runs`).
vi.mock('../src/sync/run', async (original) => ({
  ...(await original<typeof import('../src/sync/run')>()),
  runArtworkUpload: (await import('./panel-fakes')).fakeRun,
}));

/** What each test's panel leaves running: its session's subscription and the recording's clock. */
const stops: (() => void)[] = [];

beforeEach(() => {
  runs.length = 0;
});

afterEach(() => {
  for (const stop of stops.splice(0)) stop();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

/** A panel whose user is signed in at home (the library loads on request). */
async function panelAtHome(
  artworks = [artwork(ART, 'Fox', '2026-01-01T00:00:00Z')],
  updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) }),
) {
  const p = platform();
  p.answer('screen_access_granted', true);
  p.answer('list_takes', []);
  p.answer('list_windows', [WIN]);
  p.serve('/api/library', () => ({ artworks }));
  p.serve('/api/profiles/me', () => ({ displayName: 'A', avatarUrl: null }));
  const panel = createPanel(authOf(sessionOf('a')).api, updates);
  stops.push(panel.session.connect(), panel.recording.connect());
  await flush();
  expect(panel.place.mode.name).toBe('home');
  return { p, panel };
}

const libraryLoads = (p: ReturnType<typeof platform>) => p.fetched.filter((path) => path === '/api/library').length;

describe('RecordingStore', () => {
  it('ignores a second start while one waits', async () => {
    const { p, panel } = await panelAtHome();
    const start = deferred();
    p.answer('start_recording', () => start.promise);
    panel.windows.rememberWindow(ART, WIN);
    const first = panel.recording.begin(ART, 'Fox', WIN);
    expect(panel.recording.starting).toBe(true);
    await panel.recording.begin(ART, 'Fox', WIN);
    await panel.recording.record(ART, 'Fox');
    expect(p.calls('start_recording')).toHaveLength(1);
    expect(p.calls('list_windows')).toHaveLength(0);
    start.resolve(null);
    await first;
    expect(panel.take.rec).toMatchObject({ artworkId: ART, take: 1 });
    expect(panel.place.mode.name).toBe('recording');
    expect(panel.status.busy).toBe(false);
  });

  it('sends one pause change at a time', async () => {
    const { p, panel } = await panelAtHome();
    panel.take.set(running());
    const answer = deferred();
    p.answer('set_recording_paused', () => answer.promise);
    const first = panel.recording.togglePause();
    await panel.recording.togglePause();
    expect(p.calls('set_recording_paused')).toHaveLength(1);
    answer.resolve(null);
    await first;
    expect(panel.take.rec?.pausedAt).not.toBeNull();
    p.answer('set_recording_paused', null);
    await panel.recording.togglePause();
    expect(p.calls('set_recording_paused')).toHaveLength(2);
    expect(panel.take.rec?.pausedAt).toBeNull();
  });

  // The last column: the panel comes forward with the outcome (the stop may come from the status
  // item or the shortcut while it is hidden).
  it.each([
    ['success: the stopped clip waits', { path: '/takes/fox-1.mp4', warning: null }, 'stopped', false, 1, true],
    ['a take kept and sealed without its facts: the stopped clip waits and the error line says what was lost',
      { path: '/takes/fox-1.mp4', warning: 'The clip is kept and sealed, but its length and AI check could not be saved with it.' },
      'stopped', false, 1, true],
    ['an unsealed take: one of the clips', { error: 'The take could not be sealed.', kind: 'not_sealed' }, 'takes', false, 1, true],
    ['a take in which nothing changed: no clip, as after a discard',
      { error: 'Nothing changed in the window while recording, so no clip was kept.', kind: 'empty_take' }, 'takes', false, 1, true],
    ['another failure of a take the executable still records: the recording continues',
      { error: 'The recorder did not answer.', kind: 'other' }, 'recording', true, 0, false],
    ['“no recording” from an executable that has none: the page’s take ends too',
      { error: 'There is no recording in progress.' }, 'takes', false, 1, false],
  ] as const)('stop, %s', async (_name, answer, mode, continues, loads, forward) => {
    const { p, panel } = await panelAtHome();
    const opened = p.calls('open_window').length;
    const rec = running();
    panel.take.set(rec);
    panel.place.changeMode({ name: 'recording' });
    p.answer('stop_recording', () => ('path' in answer ? answer : Promise.reject(answer)));
    // What the executable reports once the stop has answered.
    p.answer('current_recording', continues ? rec : null);
    const before = libraryLoads(p);
    await panel.recording.stop();
    // The stopped take is listed at once, before the library load that follows answers.
    const listed = panel.library.state.takes.map((t) => t.path);
    expect(listed.includes('path' in answer ? answer.path : '')).toBe(mode === 'stopped');
    await flush();
    expect(panel.place.mode).toMatchObject({ name: mode, ...(mode === 'recording' ? {} : { artworkId: ART }) });
    expect(panel.take.rec).toEqual(continues ? rec : null);
    expect(panel.recording.work).toBeNull();
    expect(panel.status.state.error).toBe('path' in answer ? (answer.warning ?? '') : answer.error);
    expect(libraryLoads(p) - before).toBe(loads);
    if (mode === 'stopped') {
      expect(panel.place.mode).toMatchObject({ path: answer.path, take: 1 });
    }
    expect(p.calls('open_window').length > opened).toBe(forward);
  });

  it.each([
    ['while idle', () => {}, 'saver'],
    ['while a start waits', (panel: Panel, p: ReturnType<typeof platform>) => {
      p.answer('start_recording', () => new Promise(() => {}));
      void panel.recording.begin(ART, 'Fox', WIN);
    }, 'normal'],
    ['while a take records', (panel: Panel) => panel.take.set(running()), 'normal'],
    ['while a gauge runs', (panel: Panel) => panel.recording.setWork(newGauge(ART, 3, 'save', Date.now())), 'normal'],
    [
      'while a stopped clip waits',
      (panel: Panel) => panel.place.changeMode({ name: 'stopped', artworkId: ART, title: 'Fox', take: 1, seconds: 3, path: '/x.mp4' }),
      'normal',
    ],
  ] as const)('sets the quality %s', async (_name, arrange, quality) => {
    const { p, panel } = await panelAtHome();
    arrange(panel, p);
    panel.recording.setQuality('saver');
    expect(panel.recording.state.quality).toBe(quality);
    expect(p.storage.getItem('tavrin-recorder-quality') ?? 'normal').toBe(quality);
  });

  it.each([
    ['has none: the page’s take ends and its artwork’s clips show', false],
    ['still records it: the take and the question stay', true],
  ])('a discard answered “There is no recording in progress.” by an executable that %s', async (_name, still) => {
    const { p, panel } = await panelAtHome();
    const rec = running();
    panel.take.set(rec);
    panel.place.changeMode({ name: 'recording' });
    panel.layers.askDiscard();
    p.answer('discard_recording', () => Promise.reject('There is no recording in progress.'));
    p.answer('current_recording', still ? rec : null);
    await panel.recording.discard();
    expect(panel.take.rec).toEqual(still ? rec : null);
    expect(panel.place.mode).toEqual(still ? { name: 'recording' } : { name: 'takes', artworkId: ART, title: 'Fox' });
    expect(panel.layers.state.confirmDiscard).toBe(still);
    expect(panel.status.state.error).toBe('There is no recording in progress.');
    expect(updateBlockers(panel).recording).toBe(still);
  });

  const CHOICE: ChooserConfirm = { artworkId: ART, title: 'Fox', window: WIN, showsCursor: true, microphone: false, systemAudio: false, remember: false, select: false };
  const startPaths: [string, (panel: Panel) => Promise<unknown> | void][] = [
    ['Record', (panel) => panel.recording.record(ART, 'Fox')],
    ['the status item’s record', (panel) => onTrayAction(panel, `record:${ART}`)],
    ['the shortcut', (panel) => onShortcut(panel, 'record')],
    ['the status item’s screen', (panel) => onTrayAction(panel, 'screen')],
    ['the chooser window', (panel) => panel.recording.applyChooser(CHOICE)],
    [
      'the window picker',
      async (panel) => {
        await panel.windows.openPicker(ART, 'Fox', 'record');
        await panel.recording.usePickedWindow();
      },
    ],
  ];

  it.each(startPaths)('refuses a start from %s while a sync holds the gauge, and says why where it is seen', async (path, start) => {
    const { p, panel } = await panelAtHome();
    p.answer('list_takes', [take(ART, 1)]);
    await panel.library.load();
    panel.windows.rememberWindow(ART, WIN);
    panel.artworkActions.open(ART, 'Fox');
    panel.recording.setWork(newGauge(ART, 3, 'read', Date.now()));
    const listed = p.calls('list_windows').length;
    await start(panel);
    await flush();
    expect(p.calls('start_recording')).toHaveLength(0);
    // Only the picker that was open already had listed the windows.
    expect(p.calls('list_windows').length - listed).toBe(path === 'the window picker' ? 1 : 0);
    expect(panel.status.state.toast).toBe('Wait for syncing to finish before recording.');
    // The status item and the shortcuts are used while the panel may be hidden: it comes forward
    // with the reason.
    expect(p.calls('open_window').length).toBeGreaterThan(0);
    // Once the gauge is free the same start goes.
    panel.recording.setWork(null);
    await start(panel);
    await flush();
    // The status item's screen asks for a window first.
    expect(p.calls('start_recording')).toHaveLength(path === 'the status item’s screen' ? 0 : 1);
  });
});

describe('WindowStore', () => {
  async function picked(intent: 'record' | 'remember', remember: boolean, mode: Mode) {
    const h = await panelAtHome();
    h.panel.place.changeMode(mode);
    await h.panel.windows.openPicker(ART, 'Fox', intent);
    expect(h.panel.windows.state.picker).toMatchObject({ intent, selectedId: WIN.id });
    h.panel.windows.setRemember(remember);
    await h.panel.recording.usePickedWindow();
    return h;
  }

  it.each([true, false])('remembers the picked window only with remember on (%s)', async (remember) => {
    const { p, panel } = await picked('record', remember, { name: 'home' });
    const stored = p.storage.getItem(WINDOWS_KEY);
    expect(stored === null ? {} : JSON.parse(stored)).toEqual(remember ? { [ART]: { app: 'Painter', title: 'Canvas 1' } } : {});
    expect(panel.windows.remembered(ART) !== null).toBe(remember);
    // Used in this run either way.
    expect(panel.windows.windowOf(ART)).toEqual({ app: 'Painter', title: 'Canvas 1' });
    expect(panel.windows.state.picker).toBeNull();
    expect(p.calls('start_recording')).toHaveLength(1);
  });

  it.each([
    ['at home: the artwork’s clips show', { name: 'home' }, 'takes'],
    ['while recording: the recording stays', { name: 'recording' }, 'recording'],
  ] as const)('with intent remember changes no recording, %s', async (_name, mode, after) => {
    const { p, panel } = await picked('remember', true, mode);
    expect(p.calls('start_recording')).toHaveLength(0);
    expect(panel.place.mode.name).toBe(after);
    expect(panel.windows.remembered(ART)).toEqual({ app: 'Painter', title: 'Canvas 1' });
  });
});

describe('ArtworkActions', () => {
  const FOX = artwork(ART, 'Fox', '2026-06-01T00:00:00Z');
  const OWL = artwork(OTHER, 'Owl', '2026-01-01T00:00:00Z');

  it.each([
    ['goes to the next artwork in order', [FOX, OWL], true, { name: 'takes', artworkId: OTHER, title: 'Owl' }, OTHER],
    ['goes home after the last one', [FOX], true, { name: 'home' }, null],
    ['keeps the artwork when the service refuses', [FOX, OWL], false, { name: 'takes', artworkId: ART, title: 'Fox' }, ART],
  ] as const)('trash %s', async (_name, artworks, accepted, mode, selected) => {
    const { p, panel } = await panelAtHome([...artworks]);
    if (accepted) p.serve(`/api/artworks/${ART}/trash`, () => null);
    await panel.library.load();
    panel.artworkActions.open(ART, 'Fox');
    panel.layers.askTrash(ART);
    await panel.artworkActions.trash();
    expect(panel.place.mode).toEqual(mode);
    expect(panel.place.state.selectedId).toBe(selected);
    expect(panel.library.state.artworks.some((a) => a.id === ART)).toBe(!accepted);
    expect(panel.status.state.error).toBe(accepted ? '' : 'Not here.');
    expect(panel.layers.state.trashId).toBe(accepted ? null : ART);
  });

  it.each<[string, (panel: Panel) => unknown, string | null]>([
    ['its take records', (panel: Panel) => panel.take.set(running(ART)), 'Stop recording before moving this artwork to Trash.'],
    ['its take is being saved', (panel: Panel) => panel.take.beginStop(running(ART)), 'Wait for saving and syncing to finish before moving this artwork to Trash.'],
    [
      'its stopped clip waits',
      (panel: Panel) => panel.place.changeMode({ name: 'stopped', artworkId: ART, title: 'Fox', take: 1, seconds: 3, path: '/x.mp4' }),
      'Keep, sync or delete the stopped clip before moving this artwork to Trash.',
    ],
    ['another artwork records', (panel: Panel) => panel.take.set(running(OTHER)), null],
    ['its take starts', (panel: Panel) => void panel.recording.begin(ART, 'Fox', WIN), 'Stop recording before moving this artwork to Trash.'],
  ])('trash while %s', async (_name, arrange, refusal) => {
    const { p, panel } = await panelAtHome([FOX, OWL]);
    // A start waits for the executable for as long as the test runs.
    p.answer('start_recording', () => new Promise(() => {}));
    const trashed: string[] = [];
    p.serve(`/api/artworks/${ART}/trash`, () => trashed.push(ART) && null);
    await panel.library.load();
    panel.artworkActions.open(ART, 'Fox');
    panel.layers.askTrash(ART);
    arrange(panel);
    expect(panel.artworkActions.trashRefusal(ART)).toBe(refusal);
    await panel.artworkActions.trash();
    expect(trashed).toEqual(refusal === null ? [ART] : []);
    expect(panel.library.state.artworks.some((a) => a.id === ART)).toBe(refusal !== null);
    expect(panel.status.state.error).toBe(refusal ?? '');
    expect(panel.layers.state.trashId).toBeNull();
  });

  it.each([
    ['its own artwork’s closes', ART, null],
    ['another artwork’s stays', OTHER, OTHER],
  ])('a take that starts: the trash question of %s', async (_name, asked, after) => {
    const { panel } = await panelAtHome([FOX, OWL]);
    panel.layers.askTrash(asked);
    await panel.recording.begin(ART, 'Fox', WIN);
    expect(panel.take.rec).not.toBeNull();
    expect(panel.layers.state.trashId).toBe(after);
  });

  it('a take that starts closes the New artwork dialog, whose Create could make nothing under it, and keeps its title', async () => {
    const { panel } = await panelAtHome([FOX]);
    panel.artworkActions.startNew();
    panel.layers.newTitle('Hotel');
    await panel.recording.begin(ART, 'Fox', WIN);
    expect(panel.take.rec).not.toBeNull();
    expect(panel.artworkActions.mayCreate).toBe(false);
    expect(panel.layers.state).toMatchObject({ creating: false, newTitle: 'Hotel' });
  });

  it('creates an artwork with the trimmed title, first in the library and shown', async () => {
    const { p, panel } = await panelAtHome([OWL]);
    const posted: unknown[] = [];
    p.serve('/api/artworks', (_token, body) => {
      posted.push(body);
      return { ...FOX, title: 'Bear' };
    });
    await panel.library.load();
    panel.artworkActions.startNew();
    panel.layers.newTitle('  Bear  ');
    await panel.artworkActions.create();
    expect(posted).toEqual([expect.objectContaining({ title: 'Bear' })]);
    expect(panel.library.state.artworks.map((a) => a.id)).toEqual([ART, OTHER]);
    expect(panel.place.state.selectedId).toBe(ART);
    expect(panel.place.mode).toEqual({ name: 'takes', artworkId: ART, title: 'Bear' });
    expect(panel.layers.state).toMatchObject({ creating: false, newTitle: '' });
  });

  it('makes no artwork while a recording exists', async () => {
    const { p, panel } = await panelAtHome();
    const posted: unknown[] = [];
    p.serve('/api/artworks', (_token, body) => posted.push(body));
    panel.layers.openNew();
    panel.layers.newTitle('Bear');
    panel.take.set(running());
    panel.artworkActions.startNew();
    await panel.artworkActions.create();
    expect(posted).toEqual([]);
  });
});

describe('connectPanel', () => {
  it('follows the session, the status item and the executable’s events until it is stopped', async () => {
    const p = platform();
    p.answer('screen_access_granted', true);
    p.answer('list_takes', []);
    p.serve('/api/library', () => ({ artworks: [artwork(ART, 'Fox', '2026-01-01T00:00:00Z')] }));
    p.serve('/api/profiles/me', () => ({ displayName: 'A', avatarUrl: null }));
    p.storage.setItem(UPLOADS_KEY, JSON.stringify({ [ART]: { status: 'failed', title: 'Fox', takes: [], counted: [], at: 1 } }));
    const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
    const panel = createPanel(authOf(sessionOf('a')).api, updates);
    const stop = connectPanel(panel);
    stops.push(stop);
    await flush();
    expect(panel.place.mode.name).toBe('home');
    expect(panel.library.state.loaded).toBe(true);
    expect(panel.place.state.selectedId).toBe(ART);
    // The status item gets each text once, and the menu offers the failed upload again.
    const menus = p.calls('set_tray_menu').map(([, args]) => JSON.stringify(args));
    expect(new Set(menus).size).toBe(menus.length);
    expect(JSON.parse(menus.at(-1)!).model).toMatchObject({ artworks: [{ id: ART, title: 'Fox' }], retry: [{ id: ART, title: 'Fox' }] });
    expect(p.calls('set_tray_label')).toHaveLength(1);

    p.emit('tray-action', `retry:${OTHER}`);
    expect(panel.uploads.state.records[OTHER]).toBeUndefined();
    p.emit('tray-action', `retry:${ART}`);
    expect(panel.uploads.state.records[ART]?.status).toBe('queued');
    await flush();
    expect(runs.map((r) => r.artworkId)).toEqual([ART]);

    p.emit('tray-action', 'new');
    expect(panel.layers.state.creating).toBe(true);
    panel.layers.closeNew();
    stop();
    p.emit('tray-action', 'new');
    expect(panel.layers.state.creating).toBe(false);
  });
});

describe('the New artwork dialog', () => {
  const CHOICE: ChooserConfirm = { artworkId: ART, title: 'Fox', window: WIN, showsCursor: true, microphone: false, systemAudio: false, remember: true, select: true };
  type Opener = (p: ReturnType<typeof platform>, panel: Panel) => void;
  const openers: [string, Opener][] = [
    ['the panel\'s New', (_p, panel) => panel.artworkActions.startNew()],
    ['the status item', (p) => p.emit('tray-action', 'new')],
    ['the chooser window', (p) => p.emit('chooser-confirm', CHOICE)],
  ];

  // One rule for every opener: no artwork is made while a take starts or records.
  it.each([
    ['nothing in the way', async () => {}, true],
    ['a start is under way', async (p: ReturnType<typeof platform>, panel: Panel) => {
      p.answer('start_recording', () => new Promise(() => {}));
      void panel.recording.begin(ART, 'Fox', WIN);
      await flush();
    }, false],
    ['a take records', async (_p: ReturnType<typeof platform>, panel: Panel) => panel.take.set(running(OTHER)), false],
  ] as const)('with %s, opens from each of its openers or from none', async (_name, arrange, opens) => {
    for (const [way, open] of openers) {
      const p = platform();
      p.answer('screen_access_granted', true);
      p.answer('list_takes', []);
      p.serve('/api/library', () => ({ artworks: [artwork(ART, 'Fox', '2026-01-01T00:00:00Z')] }));
      p.serve('/api/profiles/me', () => ({ displayName: 'A', avatarUrl: null }));
      const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
      const panel = createPanel(authOf(sessionOf('a')).api, updates);
      const stop = connectPanel(panel);
      await flush();
      await arrange(p, panel);
      open(p, panel);
      expect([way, panel.layers.state.creating, panel.artworkActions.mayCreate]).toEqual([way, opens, opens]);
      stop();
    }
  });
});

describe('a flow that answers after the world moved on', () => {
  /** A connected panel at home for user a, as the page runs it, with its sign-in client. */
  async function connectedAtHome(arrange?: (p: ReturnType<typeof platform>) => void) {
    const p = platform();
    arrange?.(p);
    p.answer('screen_access_granted', true);
    p.answer('list_takes', []);
    p.answer('list_windows', [WIN]);
    const libraryTokens: string[] = [];
    p.serve('/api/library', (token) => {
      libraryTokens.push(token);
      return { artworks: [artwork(ART, 'Fox', '2026-01-01T00:00:00Z')] };
    });
    p.serve('/api/profiles/me', () => ({ displayName: 'A', avatarUrl: null }));
    const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
    const auth = authOf(sessionOf('a'));
    const panel = createPanel(auth.api, updates);
    stops.push(connectPanel(panel));
    await flush();
    expect(panel.place.mode.name).toBe('home');
    return { p, panel, auth, libraryTokens };
  }

  const flows = {
    /** A stop of a recording whose answer the test holds. */
    stop: async (p: ReturnType<typeof platform>, panel: Panel) => {
      const answer = deferred();
      p.answer('stop_recording', () => answer.promise);
      panel.take.set(running());
      panel.place.changeMode({ name: 'recording' });
      const done = panel.recording.stop();
      return { finish: () => answer.resolve({ path: '/takes/fox-1.mp4', warning: null }), done };
    },
    /** An artwork creation whose answer the test holds. */
    create: async (p: ReturnType<typeof platform>, panel: Panel) => {
      const answer = deferred();
      p.serve('/api/artworks', () => answer.promise);
      panel.artworkActions.startNew();
      panel.layers.newTitle('Bear');
      const done = panel.artworkActions.create();
      await flush();
      return { finish: () => answer.resolve(artwork(OTHER, 'Bear', '2026-06-01T00:00:00Z')), done };
    },
  };

  it.each([
    ['a stop', 'a sign-out', 'stop'],
    ['a stop', 'a change of account', 'stop'],
    ['an artwork creation', 'a sign-out', 'create'],
    ['an artwork creation', 'a change of account', 'create'],
  ] as const)('%s answered after %s changes nothing the next account sees', async (_flow, ending, flow) => {
    const { p, panel, auth, libraryTokens } = await connectedAtHome();
    const pending = await flows[flow](p, panel);
    const asked = p.calls('screen_access_granted').length;
    if (ending === 'a sign-out') {
      auth.change(null);
      expect(panel.place.mode.name).toBe('signed-out');
    } else {
      auth.change(sessionOf('b'));
    }
    pending.finish();
    await pending.done;
    await flush();
    if (ending === 'a sign-out') {
      expect(panel.place.mode.name).toBe('signed-out');
      auth.change(sessionOf('b'));
    }
    await flush();
    // The next account starts on its own: at home, its library loaded once, screen access asked.
    expect(panel.place.mode.name).toBe('home');
    expect(libraryTokens.filter((token) => token === 'tok-b')).toHaveLength(1);
    expect(p.calls('screen_access_granted').length).toBeGreaterThan(asked);
    expect(updateBlockers(panel)).toMatchObject({ stopped: false, processing: false });
    expect(panel.library.state.artworks.map((a) => a.id)).toEqual([ART]);
    expect(panel.place.state.place).toBe('artwork');
    expect(panel.status.state.error).toBe('');
  });

  it('runs a queued sync once a start that found its window gone has ended', async () => {
    const { p, panel } = await connectedAtHome();
    panel.windows.rememberWindow(ART, WIN);
    panel.uploads.writeRecords({ [ART]: { status: 'failed', title: 'Fox', takes: [], counted: [], at: 1 } });
    const start = deferred();
    p.answer('start_recording', () => start.promise);
    const recording = panel.recording.record(ART, 'Fox');
    await flush();
    expect(panel.recording.starting).toBe(true);
    p.emit('tray-action', `retry:${ART}`);
    await flush();
    expect(runs).toEqual([]);
    start.reject({ error: 'That window is no longer open.', kind: 'window_gone' });
    await recording;
    expect(panel.windows.state.picker).not.toBeNull();
    escapeSteps(panel).find(([open]) => open)?.[1]();
    await flush();
    expect(runs.map((r) => r.artworkId)).toEqual([ART]);
  });

  const failed: UploadRecord = { status: 'failed', title: 'Fox', takes: [], counted: [], message: 'The service is busy.', at: 1 };
  const lastMenu = (p: ReturnType<typeof platform>) => p.calls('set_tray_menu').at(-1)?.[1]?.model as { retry: unknown[]; notes: string[] };

  it('holds a retry pressed during a take until the stopped clip is decided, and Stop stops at once', async () => {
    const { p, panel } = await connectedAtHome();
    panel.uploads.writeRecords({ [ART]: failed });
    panel.take.set(running());
    panel.place.changeMode({ name: 'recording' });
    p.emit('tray-action', `retry:${ART}`);
    await flush();
    expect(panel.uploads.state.records[ART]?.status).toBe('queued');
    expect(lastMenu(p).notes).toEqual(['Waiting to upload Fox']);
    expect(runs).toEqual([]);

    p.answer('stop_recording', { path: '/takes/fox-1.mp4', warning: null });
    p.emit('tray-action', 'stop');
    await flush();
    expect(p.calls('stop_recording')).toHaveLength(1);
    expect(panel.place.mode.name).toBe('stopped');
    expect(updateBlockers(panel)).toMatchObject({ stopped: true, syncing: true });
    expect(runs).toEqual([]);

    panel.recording.keep();
    await flush();
    expect(runs.map((r) => r.artworkId)).toEqual([ART]);
  });

  // Tavrin may end during a Stop's save (a quit from the status item or a signal), before the page
  // has its answer: the clip already waits, and the next start asks for its decision. A Stop that
  // fails takes it back.
  it('has the clip wait for its decision from the press of Stop, not from its answer', async () => {
    const { p, panel } = await connectedAtHome();
    panel.windows.rememberWindow(ART, WIN);
    p.answer('start_recording', '/takes/fox-1.mp4');
    await panel.recording.record(ART, 'Fox');
    expect(panel.take.rec?.path).toBe('/takes/fox-1.mp4');
    const stored = () => JSON.stringify(JSON.parse(localStorage.getItem('tavrin-recorder-stopped') ?? '{}'));

    // The executable's copy, which it writes to disk before it answers.
    const copies = () => p.invoked.filter(([cmd]) => cmd === 'write_stopped_clips' || cmd === 'stop_recording');
    const clips = (args: Record<string, unknown> | undefined) => ({ ...(args!.clips as object) });

    const saved = deferred();
    p.answer('stop_recording', () => saved.promise);
    const stopping = panel.recording.stop();
    await flush();
    const waits = { a: [expect.objectContaining({ artworkId: ART, path: '/takes/fox-1.mp4' })] };
    expect(JSON.parse(localStorage.getItem('tavrin-recorder-stopped') ?? '{}')).toEqual(waits);
    // Asked for before the stop: a signal that ends Tavrin during the stop finds it on disk.
    expect(copies().map(([cmd, args]) => [cmd, cmd === 'stop_recording' ? undefined : clips(args)])).toEqual([
      ['write_stopped_clips', waits],
      ['stop_recording', undefined],
    ]);
    saved.reject({ error: 'The recording could not be stopped.' });
    p.answer('current_recording', panel.take.state.ending);
    await stopping;
    await flush();
    expect(panel.take.rec).not.toBeNull();
    expect(stored()).toBe('{}');
    expect(clips(copies().at(-1)![1])).toEqual({});
  });

  it('starts no run until the executable’s copy of the waiting clips has been read', async () => {
    const copy = deferred();
    const { p, panel } = await connectedAtHome((p) => p.answer('read_stopped_clips', () => copy.promise));
    panel.uploads.writeRecords({ [ART]: failed });
    p.emit('tray-action', `retry:${ART}`);
    await flush();
    expect(panel.uploads.state.records[ART]?.status).toBe('queued');
    expect(runs).toEqual([]);
    copy.resolve(null);
    await flush();
    expect(runs.map((r) => r.artworkId)).toEqual([ART]);
  });

  it('offers no retry of a signed-out account’s artworks, and takes none', async () => {
    const { p, panel, auth } = await connectedAtHome();
    panel.uploads.writeRecords({ [ART]: failed });
    expect(lastMenu(p).retry).toEqual([{ id: ART, title: 'Fox' }]);
    auth.change(null);
    await flush();
    expect(lastMenu(p).retry).toEqual([]);
    p.emit('tray-action', `retry:${ART}`);
    expect(panel.uploads.state.records[ART]?.status).toBe('failed');
  });

  it('says what a Stop could not save beside its clip when the account changed while it stopped', async () => {
    const { p, panel, auth } = await connectedAtHome();
    const rec = running();
    panel.take.set(rec);
    panel.place.changeMode({ name: 'recording' });
    const saved = deferred();
    p.answer('stop_recording', () => saved.promise);
    p.answer('current_recording', null);
    const stopping = panel.recording.stop();
    await flush();
    auth.change(sessionOf('b'));
    await flush();
    const warning = 'The clip is kept and sealed, but its length and AI check could not be saved with it.';
    saved.resolve({ path: '/takes/fox-1.mp4', warning });
    await stopping;
    await flush();
    expect(panel.status.state.error).toBe(warning);
  });

  it('takes up no take whose stop is under way: a sign-in during a stop from the status item shows its clip', async () => {
    const { p, panel, auth } = await connectedAtHome();
    const rec = running();
    panel.take.set(rec);
    panel.place.changeMode({ name: 'recording' });
    auth.change(null);
    // The executable reports the take until its stop has ended.
    let reported: CurrentRecording | null = rec;
    p.answer('current_recording', () => reported);
    const saved = deferred();
    p.answer('stop_recording', () => saved.promise);
    p.emit('tray-action', 'stop');
    await flush();
    auth.change(sessionOf('a'));
    await flush();
    expect(panel.take.rec).toBeNull();
    expect(panel.place.mode.name).not.toBe('recording');

    reported = null;
    p.answer('list_takes', [take(ART, rec.startedAt, { path: '/takes/fox-1.mp4' })]);
    saved.resolve({ path: '/takes/fox-1.mp4', warning: null });
    await flush();
    expect(panel.take.rec).toBeNull();
    expect(panel.place.mode).toMatchObject({ name: 'stopped', artworkId: ART, path: '/takes/fox-1.mp4' });
    expect(updateBlockers(panel)).toMatchObject({ recording: false, processing: false, stopped: true });
  });

  /** A new page, signed in, to which the executable reports `reported()` as its take and `takes()` as its clips. */
  function newPage(reported: () => CurrentRecording | null, takes: () => ReturnType<typeof take>[]) {
    const p = platform();
    p.answer('current_recording', reported);
    p.answer('screen_access_granted', true);
    p.answer('list_takes', takes);
    p.serve('/api/library', () => ({ artworks: [artwork(ART, 'Fox', '2026-01-01T00:00:00Z')] }));
    p.serve('/api/profiles/me', () => ({ displayName: 'A', avatarUrl: null }));
    const updates = new UpdateController({ check: () => new Promise(() => {}), install: () => new Promise(() => {}) });
    const panel = createPanel(authOf(sessionOf('a')).api, updates);
    stops.push(connectPanel(panel));
    return { p, panel };
  }

  // A page that starts over while the executable stops a take for the page before it: the take is
  // not taken up (the clock would run for a take that records no more), and once the stop has ended
  // the saved clip's decision shows, if its artwork is one of this account's and it was kept.
  it.each([
    ['a clip of this account’s artwork: its decision shows', ART, true, 'stopped'],
    ['a take in which nothing changed: no clip, no decision', ART, false, 'home'],
    ['another account’s artwork: no decision here', OTHER, true, 'home'],
  ] as const)('a new page during a stop: %s', async (_name, artworkId, kept, mode) => {
    vi.useFakeTimers();
    const path = '/takes/fox-1.mp4';
    let reported: CurrentRecording | null = { ...running(artworkId), stopping: true, path };
    const { panel } = newPage(() => reported, () => (kept ? [take(artworkId, 1, { path })] : []));
    await vi.advanceTimersByTimeAsync(2000);
    expect(panel.take.rec).toBeNull();
    expect(panel.place.mode.name).not.toBe('recording');
    // The stop is under way: no take starts and no run sends meanwhile.
    expect(panel.recording.underWay).toBe(true);

    reported = null;
    await vi.advanceTimersByTimeAsync(2000);
    expect(panel.take.state.ending).toBeNull();
    expect(panel.place.mode).toMatchObject(mode === 'stopped' ? { name: 'stopped', artworkId: ART, path, take: 1 } : { name: mode });
    expect(panel.waiting.mine.map((c) => c.path)).toEqual(mode === 'stopped' ? [path] : []);
  });

  // The stop the page before began fails: the executable keeps recording the take and lists it
  // without `stopping`. The page takes it up as it stands and asks no more.
  it('a new page during a stop that fails: the take records on, shown with its Stop', async () => {
    vi.useFakeTimers();
    const rec = running();
    let reported: CurrentRecording | null = { ...rec, stopping: true, path: '/takes/fox-1.mp4' };
    let listed: ReturnType<typeof take>[] = [];
    const { p, panel } = newPage(() => reported, () => listed);
    await vi.advanceTimersByTimeAsync(2000);
    expect(panel.place.mode.name).toBe('boot');

    reported = { ...rec, title: 'Fox, renamed' };
    await vi.advanceTimersByTimeAsync(2000);
    expect(panel.take.state).toMatchObject({ ending: null, elsewhere: null, rec: reported });
    expect(panel.place.mode.name).toBe('recording');
    expect(panel.place.state.selectedId).toBe(ART);
    expect(updateBlockers(panel)).toMatchObject({ recording: true, stopped: false });
    // The following has ended: no further question every half second.
    const asked = p.calls('current_recording').length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.calls('current_recording')).toHaveLength(asked);
    // Its Stop is the page's own, and saves the clip.
    reported = null;
    p.answer('stop_recording', { path: '/takes/fox-1.mp4', warning: null });
    listed = [take(ART, rec.startedAt, { path: '/takes/fox-1.mp4' })];
    await panel.recording.stop();
    await vi.advanceTimersByTimeAsync(100);
    expect(panel.place.mode).toMatchObject({ name: 'stopped', artworkId: ART, path: '/takes/fox-1.mp4' });
  });

  it('leaves the next sign-in its own start after a status-item discard while signed out', async () => {
    const { p, panel, auth } = await connectedAtHome();
    panel.take.set(running());
    panel.place.changeMode({ name: 'recording' });
    auth.change(null);
    p.emit('tray-action', 'discard');
    expect(panel.place.mode.name).toBe('signed-out');
    expect(panel.layers.state.confirmDiscard).toBe(false);
    p.answer('stop_recording', { path: '/takes/fox-1.mp4', warning: null });
    p.emit('tray-action', 'stop');
    await flush();
    expect(panel.take.rec).toBeNull();
    auth.change(sessionOf('a'));
    await flush();
    expect(panel.place.mode.name).toBe('home');
  });

  it.each([
    ['answered on its page, goes when another page opens', false],
    ['answered after another page opened, never shows', true],
  ])('a failed Show in folder %s', async (_name, late) => {
    const { p, panel } = await connectedAtHome();
    const answer = deferred();
    p.answer('reveal_recording', () => answer.promise);
    panel.artworkActions.reveal('/takes/fox-1.mp4');
    if (!late) {
      answer.reject('That recording could not be shown.');
      await flush();
      expect(panel.status.state.error).toBe('That recording could not be shown.');
    }
    panel.artworkActions.openSettings();
    answer.reject('That recording could not be shown.');
    await flush();
    expect(panel.status.state.error).toBe('');
    panel.artworkActions.open(ART, 'Fox');
    expect(panel.status.state.error).toBe('');
  });

  it('sends the status item the clock, then the phase word, with no empty title between', async () => {
    const { p, panel } = await connectedAtHome();
    const answer = deferred();
    p.answer('stop_recording', () => answer.promise);
    panel.take.set(running());
    panel.place.changeMode({ name: 'recording' });
    const stop = panel.recording.stop();
    answer.resolve({ path: '/takes/fox-1.mp4', warning: null });
    await stop;
    const titles = p.calls('set_tray_label').map(([, args]) => args?.label);
    // The panel starts with no title; the take's clock gives way to the save's word in one change.
    expect(titles.at(-2)).toBe('Saving');
    expect(titles.slice(1, -1)).not.toContain('');
    expect(titles.at(-1)).toBe('');
  });

  it('keeps a recording that a discard ended when a stop pressed meanwhile fails', async () => {
    const { p, panel } = await connectedAtHome();
    const discarded = deferred();
    const stopped = deferred();
    p.answer('discard_recording', () => discarded.promise);
    p.answer('stop_recording', () => stopped.promise);
    panel.take.set(running());
    panel.place.changeMode({ name: 'recording' });
    const discard = panel.recording.discard();
    const stop = panel.recording.stop();
    discarded.resolve(null);
    await discard;
    stopped.reject('There is no recording in progress.');
    await stop;
    expect(panel.take.rec).toBeNull();
    expect(panel.place.mode).toMatchObject({ name: 'takes', artworkId: ART });
  });

  it('keeps a pause that a rename overtook', async () => {
    const { p, panel } = await connectedAtHome();
    const paused = deferred();
    p.answer('set_recording_paused', () => paused.promise);
    p.serve(`/api/artworks/${ART}`, () => ({ title: 'Fox at dusk' }));
    panel.take.set(running());
    panel.place.changeMode({ name: 'recording' });
    const pause = panel.recording.togglePause();
    expect(await panel.artworkActions.rename(ART, ART, 'Fox at dusk')).toBe(true);
    paused.resolve(null);
    await pause;
    expect(panel.take.rec).toMatchObject({ title: 'Fox at dusk' });
    expect(panel.take.rec?.pausedAt).not.toBeNull();
  });
});

/**
 * An update offered to a panel; `install` presses Update and restart, with the panel's blockers, and
 * the install it starts holds the panel until the test fails it.
 */
function offeredUpdate() {
  const installs: ReturnType<typeof deferred>[] = [];
  const offer = { currentVersion: '0.1.0', configured: true, update: { version: '0.2.0', notes: '' } };
  const updates = new UpdateController({
    check: async () => offer,
    install: () => {
      const install = deferred();
      installs.push(install);
      return install.promise;
    },
  });
  const install = (panel: Panel) => updates.install(() => updateBlocker(updateBlockers(panel)));
  return { updates, installs, install };
}

describe('while an update holds the panel', () => {
  async function lockedPanel() {
    const { updates, installs, install } = offeredUpdate();
    const { p, panel } = await panelAtHome(undefined, updates);
    await updates.check();
    const installing = install(panel);
    expect(updates.locked).toBe(true);
    /** The install fails: the lock lifts. */
    const fail = async () => {
      installs[0]!.reject('The update could not be downloaded or verified. Try again.');
      await installing;
    };
    return { p, panel, updates, fail };
  }

  it('Sync says “Syncing to cloud” only when the sync queued', async () => {
    const { panel, fail } = await lockedPanel();
    const stopped = { name: 'stopped', artworkId: ART, title: 'Fox', take: 1, seconds: 3, path: '/t/fox-1.mp4' } as const;
    panel.place.changeMode(stopped);
    panel.recording.sync(ART, 'Fox');
    panel.recording.syncStopped();
    expect(panel.uploads.state.records).toEqual({});
    expect(panel.status.state.toast).toBe('Installing an update…');
    // The stopped clip still waits for its decision.
    expect(panel.place.mode).toEqual(stopped);

    await fail();
    panel.recording.syncStopped();
    expect(panel.uploads.state.records[ART]?.status).toBe('queued');
    expect(panel.status.state.toast).toBe('Syncing to cloud');
    expect(panel.place.mode).toEqual({ name: 'takes', artworkId: ART, title: 'Fox' });
  });

  it('the status item’s menu offers only what the lock allows, says why, and is whole again after', async () => {
    const { updates, installs, install } = offeredUpdate();
    const p = platform();
    p.answer('screen_access_granted', true);
    p.answer('list_takes', [take(ART, 1)]);
    p.serve('/api/library', () => ({ artworks: [artwork(ART, 'Fox', '2026-01-01T00:00:00Z')] }));
    p.serve('/api/profiles/me', () => ({ displayName: 'A', avatarUrl: null }));
    p.storage.setItem(UPLOADS_KEY, JSON.stringify({ [OTHER]: { status: 'failed', title: 'Owl', takes: [], counted: [], at: 1 } }));
    const panel = createPanel(authOf(sessionOf('a')).api, updates);
    stops.push(connectPanel(panel));
    await flush();
    await updates.check();
    const menu = () => (p.calls('set_tray_menu').at(-1)![1] as { model: Record<string, unknown> }).model;
    const whole = menu();
    expect(whole).toMatchObject({ resume: { id: ART }, selectedId: ART, artworks: [{ id: ART, title: 'Fox' }], notes: [] });

    const installing = install(panel);
    expect(menu()).toEqual({ recording: null, resume: null, selectedId: null, artworks: [], notes: ['Installing an update…'], retry: [] });
    // A menu item the executable still offers, or one of a menu sent before the lock: the panel says why.
    p.emit('tray-action', 'new');
    expect(panel.layers.state.creating).toBe(false);
    expect(panel.status.state.toast).toBe('Wait for the update to finish.');
    p.emit('tray-action', `record:${ART}`);
    expect(p.calls('list_windows')).toHaveLength(0);
    expect(panel.status.state.toast).toBe('Wait for the update to finish before recording.');
    // "Quit Tavrin", which the executable refuses while it installs and passes on to say why.
    p.emit('tray-action', 'quit');
    expect(panel.status.state.toast).toBe('Wait for the update to finish.');

    installs[0]!.reject('The update could not be downloaded or verified. Try again.');
    await installing;
    expect(menu()).toEqual(whole);
  });
});

describe('a start pressed before Update and restart', () => {
  const CHOICE: ChooserConfirm = { artworkId: ART, title: 'Fox', window: WIN, showsCursor: true, microphone: false, systemAudio: false, remember: false, select: false };
  // Each path's first wait, which the test holds, and the press that starts it.
  const paths: [string, string, (panel: Panel) => Promise<unknown> | void][] = [
    ['Record', 'list_windows', (panel) => panel.recording.record(ART, 'Fox')],
    ['the status item’s record', 'list_windows', (panel) => onTrayAction(panel, `record:${ART}`)],
    ['the shortcut', 'list_windows', (panel) => onShortcut(panel, 'record')],
    ['the chooser window', 'open_window', (panel) => panel.recording.applyChooser(CHOICE)],
  ];

  it.each(paths)('from %s keeps the install waiting until it has started', async (_path, wait, press) => {
    const { updates, installs, install } = offeredUpdate();
    const { p, panel } = await panelAtHome(undefined, updates);
    p.answer('list_takes', [take(ART, 1)]);
    await panel.library.load();
    await updates.check();
    panel.windows.rememberWindow(ART, WIN);
    const held = deferred();
    p.answer(wait, () => held.promise);
    void press(panel);
    await flush();
    expect(p.calls(wait)).toHaveLength(1);

    void install(panel);
    await flush();
    expect(installs).toHaveLength(0);
    expect(updates.state).toMatchObject({ phase: 'available', error: 'Finish the current action before updating.' });

    p.answer(wait, wait === 'list_windows' ? [WIN] : null);
    held.resolve(wait === 'list_windows' ? [WIN] : null);
    await flush();
    expect(p.calls('start_recording')).toHaveLength(1);
    expect(panel.take.rec).toMatchObject({ artworkId: ART });
    expect(panel.recording.starting).toBe(false);
    expect(updateBlocker(updateBlockers(panel))).toBe('Stop recording before updating. Paused recordings must also be stopped.');
  });

  it('from Record without a remembered window: the picker it opens keeps the install waiting', async () => {
    const { updates, installs, install } = offeredUpdate();
    const { p, panel } = await panelAtHome(undefined, updates);
    await updates.check();
    const listed = deferred();
    p.answer('list_windows', () => listed.promise);
    const pressed = panel.recording.record(ART, 'Fox');
    void install(panel);
    await flush();
    expect(installs).toHaveLength(0);
    listed.resolve([WIN]);
    await pressed;
    void install(panel);
    await flush();
    expect(installs).toHaveLength(0);
    expect(panel.windows.state.picker).toMatchObject({ artworkId: ART, intent: 'record' });
    expect(panel.recording.starting).toBe(false);
  });
});
