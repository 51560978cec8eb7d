import { describe, expect, it } from 'vitest';
import type { UpdateCheck, UpdateProgress } from '../src/bridge/types';
import {
  CHECK_FAILED,
  INSTALL_FAILED,
  isUpdateAvailable,
  UpdateController,
  updateBlocker,
  type UpdateState,
} from '../src/updates/controller';
import { updatePercent, updateStatusLine } from '../src/updates/text';

/** A transport whose calls wait until the test answers them. */
function harness() {
  const pending = {
    check: null as null | { resolve(v: UpdateCheck): void; reject(r: unknown): void },
    install: null as null | { resolve(v: unknown): void; reject(r: unknown): void },
    progress: null as null | ((p: UpdateProgress) => void),
    checks: 0,
    installs: 0,
  };
  const controller = new UpdateController({
    check: () => {
      pending.checks += 1;
      return new Promise((resolve, reject) => (pending.check = { resolve, reject }));
    },
    install: (onProgress) => {
      pending.installs += 1;
      pending.progress = onProgress;
      return new Promise((resolve, reject) => (pending.install = { resolve, reject }));
    },
  });
  return { controller, pending };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const OFFER: UpdateCheck = { currentVersion: '1.0.0', configured: true, update: { version: '1.1.0', notes: 'Faster.' } };

type Step =
  | ['check']
  | ['answer', UpdateCheck]
  | ['checkFails', unknown]
  | ['install', string | null]
  | ['progress', UpdateProgress]
  | ['installAnswers']
  | ['installFails', unknown];

async function run(steps: Step[]) {
  const h = harness();
  for (const step of steps) {
    switch (step[0]) {
      case 'check':
        void h.controller.check();
        break;
      case 'answer':
        h.pending.check!.resolve(step[1]);
        break;
      case 'checkFails':
        h.pending.check!.reject(step[1]);
        break;
      case 'install': {
        const text = step[1];
        void h.controller.install(() => text);
        break;
      }
      case 'progress':
        h.pending.progress!(step[1]);
        break;
      case 'installAnswers':
        h.pending.install!.resolve(null);
        break;
      case 'installFails':
        h.pending.install!.reject(step[1]);
        break;
    }
    await flush();
  }
  return h;
}

const offered: Step[] = [['check'], ['answer', OFFER]];
const installing: Step[] = [...offered, ['install', null]];

// [case, steps, expected state keys, status line, locked]
const table: [string, Step[], Partial<UpdateState>, string, boolean][] = [
  ['before any check', [], { phase: 'idle' }, 'Check for a new version of Tavrin Velmo.', false],
  ['checking', [['check']], { phase: 'checking', error: '' }, 'Checking for updates…', false],
  ['an update offered', offered, { phase: 'available', currentVersion: '1.0.0', update: OFFER.update }, 'Version 1.1.0 is available.', false],
  ['no update', [['check'], ['answer', { ...OFFER, update: null }]], { phase: 'current', update: null }, 'You’re up to date.', false],
  [
    'not configured',
    [['check'], ['answer', { currentVersion: '', configured: false, update: null }]],
    { phase: 'unconfigured', currentVersion: '' },
    'Updates aren’t configured in this build.',
    false,
  ],
  [
    'a failed check keeps the earlier offer',
    [...offered, ['check'], ['checkFails', 'Updates could not be checked. Check your connection and try again.']],
    { phase: 'error', update: OFFER.update, error: 'Updates could not be checked. Check your connection and try again.' },
    'Couldn’t check for updates.',
    false,
  ],
  ['a check failing without a text', [['check'], ['checkFails', new Error('')]], { phase: 'error', error: CHECK_FAILED }, 'Couldn’t check for updates.', false],
  ['install started', installing, { phase: 'downloading', downloaded: 0, total: null, error: '' }, 'Downloading update…', true],
  [
    'downloading with a total',
    [...installing, ['progress', { phase: 'downloading', downloaded: 512, total: 1024 }]],
    { phase: 'downloading', downloaded: 512, total: 1024 },
    'Downloading update · 50%',
    true,
  ],
  [
    'downloading without a total',
    [...installing, ['progress', { phase: 'downloading', downloaded: 512, total: null }]],
    { phase: 'downloading', downloaded: 512, total: null },
    'Downloading update…',
    true,
  ],
  [
    'installing',
    [...installing, ['progress', { phase: 'downloading', downloaded: 700, total: null }], ['progress', { phase: 'installing', downloaded: 700, total: 700 }]],
    { phase: 'installing', downloaded: 700, total: 700 },
    'Installing update…',
    true,
  ],
  ['the install command answers', [...installing, ['installAnswers']], { phase: 'restarting' }, 'Restarting Tavrin…', true],
  [
    'failed: back to available, the last numbers kept',
    [...installing, ['progress', { phase: 'downloading', downloaded: 300, total: 900 }], ['installFails', 'The update could not be downloaded or verified. Try again.']],
    { phase: 'available', downloaded: 300, total: 900, error: 'The update could not be downloaded or verified. Try again.' },
    'Version 1.1.0 is available.',
    false,
  ],
  ['failed without a text', [...installing, ['installFails', {}]], { phase: 'available', error: INSTALL_FAILED }, 'Version 1.1.0 is available.', false],
  [
    'late progress after a failure is ignored',
    [...installing, ['installFails', 'No.'], ['progress', { phase: 'downloading', downloaded: 10, total: 20 }]],
    { phase: 'available', downloaded: 0, total: null, error: 'No.' },
    'Version 1.1.0 is available.',
    false,
  ],
  [
    'late progress after the answer is ignored',
    [...installing, ['installAnswers'], ['progress', { phase: 'installing', downloaded: 5, total: 5 }]],
    { phase: 'restarting', downloaded: 0 },
    'Restarting Tavrin…',
    true,
  ],
  [
    'a blocker keeps the offer and shows its text',
    [...offered, ['install', 'Finish the current action before updating.']],
    { phase: 'available', error: 'Finish the current action before updating.' },
    'Version 1.1.0 is available.',
    false,
  ],
];

describe('the update controller', () => {
  it.each(table)('%s', async (_name, steps, expected, status, locked) => {
    const { controller } = await run(steps);
    expect(controller.snapshot()).toMatchObject(expected);
    expect(updateStatusLine(controller.snapshot())).toBe(status);
    expect(controller.locked).toBe(locked);
  });

  it('ignores a second check while checking and every check or install while locked', async () => {
    const checking = await run([['check'], ['check']]);
    expect(checking.pending.checks).toBe(1);

    const locked = await run([...installing, ['check'], ['install', null]]);
    expect(locked.pending.checks).toBe(1);
    expect(locked.pending.installs).toBe(1);
    expect(locked.controller.snapshot().phase).toBe('downloading');
  });

  it('installs only an offered update, and not past a blocker', async () => {
    const current = await run([['check'], ['answer', { ...OFFER, update: null }], ['install', null]]);
    expect(current.pending.installs).toBe(0);
    const blocked = await run([...offered, ['install', 'Wait.']]);
    expect(blocked.pending.installs).toBe(0);
    // A failed install can be retried at once.
    const retried = await run([...installing, ['installFails', 'No.'], ['install', null]]);
    expect(retried.pending.installs).toBe(2);
    expect(retried.controller.snapshot()).toMatchObject({ phase: 'downloading', error: '' });
  });

  it('replaces the state object on every change and tells every listener', async () => {
    const h = harness();
    const seen: UpdateState[] = [];
    const stop = h.controller.subscribe(() => seen.push(h.controller.snapshot()));
    const first = h.controller.snapshot();
    void h.controller.check();
    h.pending.check!.resolve(OFFER);
    await flush();
    expect(seen.map((s) => s.phase)).toEqual(['checking', 'available']);
    expect(first.phase).toBe('idle');
    expect(seen[0]).not.toBe(seen[1]);
    expect(isUpdateAvailable(seen[1]!)).toBe(true);
    stop();
    void h.controller.check();
    expect(seen).toHaveLength(2);
  });
});

describe('the download percentage', () => {
  it.each([
    [0, null, null],
    [5, 0, null],
    [1, 200, 1],
    [1, 300, 0],
    [5, 1000, 1],
    [1024, 1024, 100],
    [2000, 1024, 100],
  ])('%i of %s bytes: %s', (downloaded, total, percent) => {
    expect(updatePercent({ downloaded, total })).toBe(percent);
  });
});

describe('the update blockers', () => {
  const none = { recording: false, processing: false, syncing: false, stopped: false, pending: false };
  it.each([
    [{}, null],
    [{ recording: true, processing: true, pending: true }, 'Stop recording before updating. Paused recordings must also be stopped.'],
    [{ processing: true, stopped: true }, 'Wait for processing and syncing to finish before updating.'],
    [{ syncing: true }, 'Wait for processing and syncing to finish before updating.'],
    [{ stopped: true, pending: true }, 'Keep, sync or delete the stopped clip before updating.'],
    [{ pending: true }, 'Finish the current action before updating.'],
  ])('%j', (flags, text) => {
    expect(updateBlocker({ ...none, ...flags })).toBe(text);
  });
});
