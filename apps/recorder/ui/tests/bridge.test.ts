import { readdirSync, readFileSync } from 'node:fs';
import { join, sep } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorText } from '../src/errors';
import {
  executable,
  failureKind,
  invoke,
  NO_BRIDGE,
  openUrl,
  pollWhileVisible,
  revealRecording,
  stopRecording,
  subscribe,
  webFetch,
  type Command,
} from '../src/bridge';
import type { NativeBridge } from '../src/bridge/native';

afterEach(() => {
  vi.unstubAllGlobals();
});

/** An ordinary browser: a window without the injected bridge. */
function browser() {
  const open = vi.fn();
  vi.stubGlobal('window', { open });
  return { open };
}

function injected(overrides: Partial<NativeBridge> = {}) {
  const bridge = {
    invoke: vi.fn(async () => null),
    listen: vi.fn(async () => () => {}),
    emitTo: vi.fn(async () => {}),
    emit: vi.fn(async () => {}),
    window: { label: 'main' },
    openUrl: vi.fn(async () => {}),
    convertFileSrc: vi.fn((p: string) => `http://127.0.0.1:9/${p}`),
    fetch: vi.fn(async () => new Response('{}')),
    ...overrides,
  };
  vi.stubGlobal('window', { __TAVRIN__: bridge, open: vi.fn() });
  return bridge;
}

describe('without the bridge', () => {
  const table: [Command, 'fails' | unknown][] = [
    ['list_windows', 'fails'],
    ['list_takes', []],
    ['recording_preview', null],
    ['start_recording', 'fails'],
    ['current_recording', null],
    ['set_recording_paused', 'fails'],
    ['stop_recording', 'fails'],
    ['discard_recording', 'fails'],
    ['remove_take', 'fails'],
    ['reveal_recording', null],
    ['set_tray_label', null],
    ['set_tray_menu', null],
    ['screen_access_granted', true],
    ['request_screen_access', true],
    ['input_access_granted', true],
    ['request_input_access', true],
    ['open_window', null],
    ['hide_window', null],
    ['chooser_session', null],
    ['relaunch', null],
    ['open_screen_settings', 'fails'],
    ['glass_active', 'fails'],
    ['recorder_public_key', 'fails'],
    ['prepare_segment_file', 'fails'],
    ['sign_message', 'fails'],
    ['upload_segment', 'fails'],
    ['check_recorder_update', { currentVersion: '', configured: false, update: null }],
    ['install_recorder_update', 'fails'],
  ];

  it.each(table)('%s', async (cmd, expected) => {
    browser();
    // The arguments do not matter without the bridge.
    const call = (invoke as (cmd: Command, args?: object) => Promise<unknown>)(cmd, { path: '/x', seconds: 1 });
    if (expected === 'fails') await expect(call).rejects.toThrow(NO_BRIDGE);
    else await expect(call).resolves.toEqual(expected);
  });

  it('opens no settings address in its place', async () => {
    const { open } = browser();
    await expect(executable.open_screen_settings()).rejects.toThrow(NO_BRIDGE);
    expect(open).not.toHaveBeenCalled();
  });

  it('opens links in a new tab without an opener', async () => {
    const { open } = browser();
    await openUrl('https://example.test/library');
    expect(open).toHaveBeenCalledWith('https://example.test/library', '_blank', 'noopener');
  });

  it('polls in rounds, passing over a failed ask and dropping an answer that arrives after stop', async () => {
    browser();
    vi.useFakeTimers();
    try {
      const answers: string[] = [];
      let late: (answer: string) => void = () => {};
      const ask = vi
        .fn<() => Promise<string>>()
        .mockRejectedValueOnce(new Error('not listed'))
        .mockResolvedValueOnce('first')
        .mockImplementationOnce(() => new Promise((resolve) => (late = resolve)));
      const stop = pollWhileVisible(ask, (answer) => answers.push(answer), 250, 500);
      await vi.advanceTimersByTimeAsync(0);
      expect(ask).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(250);
      expect(answers).toEqual(['first']);
      await vi.advanceTimersByTimeAsync(250);
      expect(ask).toHaveBeenCalledTimes(3);
      stop();
      late('late');
      await vi.advanceTimersByTimeAsync(2_000);
      expect(answers).toEqual(['first']);
      expect(ask).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('with the bridge', () => {
  it('drops undefined keys and hands the executable’s text over as the error', async () => {
    const bridge = injected({
      invoke: vi.fn(async (cmd: string) => {
        if (cmd === 'remove_take') throw 'That segment is still recording.';
        return null;
      }),
    });
    await invoke('list_takes', { artworkId: undefined });
    expect(bridge.invoke).toHaveBeenCalledWith('list_takes', {});
    await invoke('open_window');
    expect(bridge.invoke).toHaveBeenLastCalledWith('open_window');
    const failure = await invoke('remove_take', { path: '/p' }).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toBe('That segment is still recording.');
  });

  // The rejection keeps the executable's text for the page to show unchanged, and the failure's
  // kind where it has one; an unknown kind is no kind the page tells apart.
  it.each([
    ['a text alone', 'That segment is still recording.', null],
    ['an Error', new Error('The recording could not start.'), null],
    ['a text with its kind', { error: 'That window is no longer open.', kind: 'window_gone' }, 'window_gone'],
    ['an Error with its kind', Object.assign(new Error('The recording could not be sealed.'), { kind: 'not_sealed' }), 'not_sealed'],
    ['a text with the kind of an empty take', { error: 'Nothing changed in the window while recording, so no clip was kept.', kind: 'empty_take' }, 'empty_take'],
    ['a kind the page does not know', { message: 'Something else.', kind: 'disk_full' }, null],
  ])('keeps the text and the kind of %s', async (_name, rejection, kind) => {
    injected({ invoke: vi.fn(async () => Promise.reject(rejection)) });
    const failure = await executable.start_recording({} as never).catch((e: unknown) => e);
    const text = typeof rejection === 'string' ? rejection : (rejection as { message?: string; error?: string }).message ?? (rejection as { error: string }).error;
    expect(failure).toBeInstanceOf(Error);
    expect(errorText(failure, 'fallback')).toBe(text);
    expect(failureKind(failure)).toBe(kind);
  });

  it('sends each command through its typed wrapper', async () => {
    const bridge = injected();
    await executable.list_takes({ artworkId: 'a1' });
    await executable.hide_window();
    expect((bridge.invoke as ReturnType<typeof vi.fn>).mock.calls).toEqual([['list_takes', { artworkId: 'a1' }], ['hide_window']]);
  });

  it.each([
    [25.5, 26],
    [25.4, 25],
    [-3, 0],
    [Number.NaN, 0],
  ])('sends %d stopped seconds as %d', async (seconds, sent) => {
    const bridge = injected();
    await stopRecording(seconds);
    expect(bridge.invoke).toHaveBeenCalledWith('stop_recording', { seconds: sent });
  });

  it('never sends an empty path to be revealed', async () => {
    const bridge = injected();
    await expect(revealRecording('')).resolves.toBeUndefined();
    expect(bridge.invoke).not.toHaveBeenCalled();
  });

  it('stops a listener that registers after its effect was cleaned up', async () => {
    let registered: ((payload: unknown) => void) | null = null;
    const unlisten = vi.fn();
    let finishListen: () => void = () => {};
    injected({
      listen: vi.fn(
        (_event: string, handler: (payload: unknown) => void) =>
          new Promise<() => void>((resolve) => {
            registered = handler;
            finishListen = () => resolve(unlisten);
          }),
      ),
    });
    const handler = vi.fn();
    const stop = subscribe('shortcut', handler);
    stop(); // cleanup before the registration finished (strict mode's first mount)
    finishListen();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(unlisten).toHaveBeenCalledTimes(1);
    registered!('record');
    expect(handler).not.toHaveBeenCalled();
  });

  it('makes HTTP requests through the executable with plain headers and body bytes', async () => {
    const bridge = injected();
    const controller = new AbortController();
    await webFetch('http://127.0.0.1:3000/api/library', {
      method: 'post',
      headers: new Headers({ Authorization: 'Bearer t', 'Content-Type': 'application/json' }),
      body: new TextEncoder().encode('{"a":1}'),
      signal: controller.signal,
    });
    const [url, init] = (bridge.fetch as ReturnType<typeof vi.fn>).mock.calls[0]!;
    expect(url).toBe('http://127.0.0.1:3000/api/library');
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ authorization: 'Bearer t', 'content-type': 'application/json' });
    expect(new TextDecoder().decode(init.body)).toBe('{"a":1}');
    expect(init.signal).toBe(controller.signal);
  });

  it('sends a bodiless GET without a body', async () => {
    const bridge = injected();
    await webFetch(new URL('http://127.0.0.1:54321/auth/v1/user'));
    const [, init] = (bridge.fetch as ReturnType<typeof vi.fn>).mock.calls[0]!;
    expect(init).toEqual({ method: 'GET', headers: {} });
  });
});

describe('page code', () => {
  // The transport, the contracts and the wrappers are the bridge's; everything else calls a wrapper,
  // so no command is sent without its contract's types or a wrapper's own rule.
  it('calls commands through the typed wrappers only', () => {
    const src = join(__dirname, '../src');
    const files = (readdirSync(src, { recursive: true }) as string[]).filter((file) => /\.tsx?$/.test(file));
    expect(files).toContain('start.ts');
    const direct = files.filter(
      (file) => !file.startsWith(`bridge${sep}`) && /\binvoke\s*[(<]/.test(readFileSync(join(src, file), 'utf8')),
    );
    expect(direct).toEqual([]);
  });
});
