import { describe, expect, it } from 'vitest';
import { readAccess, requestAccess, type AccessCommand } from '../src/model/access';
import { shortcutKeys } from '../src/settings/keys';

/** An executable answering each access command from a table; a missing entry fails. */
function ask(answers: Partial<Record<AccessCommand, unknown>>) {
  const asked: AccessCommand[] = [];
  const fn = async (command: AccessCommand) => {
    asked.push(command);
    if (!(command in answers)) throw new Error('Screen Recording settings could not be opened.');
    return answers[command];
  };
  return { fn, asked };
}

describe('access on the settings page', () => {
  it('reads screen access, then input access, and gives both together', async () => {
    const exe = ask({ screen_access_granted: true, input_access_granted: false });
    expect(await readAccess(exe.fn)).toEqual({ screen: true, input: false });
    expect(exe.asked).toEqual(['screen_access_granted', 'input_access_granted']);
  });

  it('gives nothing when either question fails, so the rows stay as they were', async () => {
    expect(await readAccess(ask({ input_access_granted: true }).fn)).toBeNull();
    expect(await readAccess(ask({ screen_access_granted: true }).fn)).toBeNull();
  });

  it.each([
    ['screen', { request_screen_access: true }, true],
    ['screen', { request_screen_access: false }, false],
    // No settings pane to open: the request fails, and that counts as not granted.
    ['screen', {}, false],
    ['input', { request_input_access: true }, true],
    ['input', { request_input_access: 'yes' }, false],
    ['input', {}, false],
  ] as const)('a %s request answered %j counts as %s', async (kind, answers, granted) => {
    expect(await requestAccess(ask(answers).fn, kind)).toBe(granted);
  });
});

describe('the shortcut key caps', () => {
  it.each([
    ['mac', ['⌃', '⌥', 'P'], ['⌃', '⌥', 'R']],
    ['win', ['Ctrl', 'Alt', 'P'], ['Ctrl', 'Alt', 'R']],
  ] as const)('%s', (os, pause, stop) => {
    expect(shortcutKeys(os)).toEqual({ pause, stop });
  });
});
