// The page's one way to the platform. Every command, event, window operation, link, local file
// address and HTTP request goes through here, so the page also runs in an ordinary browser (no
// bridge): there, commands that need the executable fail with NO_BRIDGE and the others answer
// harmless defaults, which lets the page run signed in without ever asking for permission.
// The contract with the executable is in ./native.ts.

import { siteUrl } from '../config';
import { nativeBridge, type NativeFetchInit, type NativeWindow } from './native';
import type { Command, Commands } from './commands';
import type { ChooserConfirm, RecorderProgress, UpdateProgress } from './types';

export type * from './types';
export type { Command, Commands } from './commands';
export type { NativeWindow } from './native';

/** The rejection of every command that needs the executable, in an ordinary browser. */
export const NO_BRIDGE = 'Open Tavrin from the menu bar or tray.';

/** Where a plain browser is sent for the screen-recording settings. */
export const SCREEN_SETTINGS_URL =
  'x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture';

export function hasBridge(): boolean {
  return nativeBridge() !== null;
}

// ---------------------------------------------------------------------------------------------
// Commands (the transport; the table is in ./commands.ts)

type ArgsOf<K extends Command> = Commands[K]['args'] extends undefined
  ? []
  : undefined extends Commands[K]['args']
    ? [args?: Commands[K]['args']]
    : [args: Commands[K]['args']];

/** What a command does in an ordinary browser. */
type Fallback = { kind: 'fail' } | { kind: 'answer'; value: () => unknown } | { kind: 'open'; url: string };

const fail: Fallback = { kind: 'fail' };
const answer = (value: () => unknown): Fallback => ({ kind: 'answer', value });
const nothing = answer(() => null);

const WITHOUT_BRIDGE: Record<Command, Fallback> = {
  list_windows: fail,
  list_takes: answer(() => []),
  recording_preview: nothing,
  start_recording: fail,
  current_recording: nothing,
  set_recording_paused: fail,
  stop_recording: fail,
  discard_recording: fail,
  remove_take: fail,
  reveal_recording: nothing,
  set_tray_label: nothing,
  set_tray_menu: nothing,
  screen_access_granted: answer(() => true),
  request_screen_access: answer(() => true),
  input_access_granted: answer(() => true),
  request_input_access: answer(() => true),
  open_window: nothing,
  hide_window: nothing,
  chooser_session: nothing,
  relaunch: nothing,
  open_screen_settings: { kind: 'open', url: SCREEN_SETTINGS_URL },
  // The page never asks without the bridge; a caller that does gets the usual refusal.
  glass_active: fail,
  recorder_public_key: fail,
  prepare_segment_file: fail,
  sign_message: fail,
  upload_segment: fail,
  check_recorder_update: answer(() => ({ currentVersion: '', configured: false, update: null })),
  install_recorder_update: fail,
};

/** Turns any rejection into an Error whose message is the text to show (possibly empty). */
export function asError(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  if (typeof reason === 'string') return new Error(reason);
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return new Error((reason as { message: string }).message);
  }
  return new Error('');
}

function withoutUndefined(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

/**
 * Invokes a command of the executable. Rejects with an Error carrying the executable's text, or
 * NO_BRIDGE in an ordinary browser for the commands that need the executable.
 */
export async function invoke<K extends Command>(cmd: K, ...rest: ArgsOf<K>): Promise<Commands[K]['result']> {
  const args = rest[0] as Record<string, unknown> | undefined;
  const bridge = nativeBridge();
  if (!bridge) {
    const fallback = WITHOUT_BRIDGE[cmd];
    if (fallback.kind === 'fail') throw new Error(NO_BRIDGE);
    if (fallback.kind === 'open') {
      openInBrowser(fallback.url);
      return null as Commands[K]['result'];
    }
    return fallback.value() as Commands[K]['result'];
  }
  try {
    const value = await (args === undefined ? bridge.invoke(cmd) : bridge.invoke(cmd, withoutUndefined(args)));
    return value as Commands[K]['result'];
  } catch (reason) {
    throw asError(reason);
  }
}

// Commands with rules of their own go through these wrappers, so the transport stays the same for all.

/**
 * Stops the running recording after `seconds`: whole seconds, halves up, never negative (the
 * executable takes an unsigned integer). Answers the take's path.
 */
export function stopRecording(seconds: number): Promise<string> {
  return invoke('stop_recording', { seconds: Number.isFinite(seconds) ? Math.max(0, Math.round(seconds)) : 0 });
}

/** Shows a recording in the file manager; an empty path is never sent. */
export async function revealRecording(path: string): Promise<void> {
  if (path === '') return;
  await invoke('reveal_recording', { path });
}

// ---------------------------------------------------------------------------------------------
// Events

/** Every event the page listens to or emits, with its payload. */
export interface Events {
  'recorder-progress': RecorderProgress;
  'tray-action': string;
  shortcut: string;
  'chooser-confirm': ChooserConfirm;
  'chooser-refresh': null;
  'update-progress': UpdateProgress;
}

export type EventName = keyof Events;
export type Unlisten = () => void;

/**
 * Listens to an event of the executable; resolves with the function that stops it. In an ordinary
 * browser no listener is set up and the stop function does nothing.
 */
export async function listen<E extends EventName>(
  event: E,
  handler: (payload: Events[E]) => void,
): Promise<Unlisten> {
  const bridge = nativeBridge();
  if (!bridge) return () => {};
  const unlisten = await bridge.listen(event, (payload) => handler(payload as Events[E]));
  let done = false;
  return () => {
    if (done) return;
    done = true;
    try {
      unlisten();
    } catch {
      // The listener is gone either way.
    }
  };
}

/**
 * Listens for as long as the returned cleanup has not run, for effects: `listen` settles later, so a
 * cleanup that runs first (React's strict mode mounts twice) must still stop the late registration,
 * or a handler would run twice per event.
 */
export function subscribe<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Unlisten {
  let stopped = false;
  let unlisten: Unlisten | null = null;
  listen(event, (payload) => {
    if (!stopped) handler(payload);
  }).then(
    (stop) => {
      if (stopped) stop();
      else unlisten = stop;
    },
    () => {},
  );
  return () => {
    stopped = true;
    unlisten?.();
    unlisten = null;
  };
}

/** Sends an event to the window with that label; nothing in an ordinary browser. */
export async function emitTo<E extends EventName>(label: string, event: E, payload: Events[E]): Promise<void> {
  const bridge = nativeBridge();
  if (!bridge) return;
  try {
    await bridge.emitTo(label, event, payload);
  } catch (reason) {
    throw asError(reason);
  }
}

// ---------------------------------------------------------------------------------------------
// The current window (the on-demand window module)

let windowModule: Promise<typeof import('./window')> | null = null;

/**
 * The current window's interface. Loads the window module the first time (only inside the
 * application); rejects without the bridge or when the module cannot be loaded.
 */
export function currentWindow(): Promise<NativeWindow> {
  if (!hasBridge()) return Promise.reject(new Error(NO_BRIDGE));
  windowModule ??= import('./window').catch((reason: unknown) => {
    windowModule = null; // a later call may try again
    throw reason;
  });
  return windowModule.then((module) => module.getCurrentWindow());
}

/** Whether the current window is visible; when that cannot be told, it counts as visible. */
export async function windowVisible(): Promise<boolean> {
  if (!hasBridge()) return true;
  try {
    return (await (await currentWindow()).isVisible()) !== false;
  } catch {
    return true;
  }
}

/**
 * Asks `ask` in rounds: `visibleMs` apart while the current window is visible; while it is hidden a
 * round asks nothing and the next comes `hiddenMs` later. A failed ask gives no answer, and an answer
 * that arrives after the returned stop is dropped.
 */
export function pollWhileVisible<T>(ask: () => Promise<T>, onAnswer: (answer: T) => void, visibleMs: number, hiddenMs: number): () => void {
  let live = true;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const round = async () => {
    const visible = await windowVisible();
    if (!live) return;
    if (visible) {
      let answer: { value: T } | null = null;
      try {
        answer = { value: await ask() };
      } catch {
        answer = null;
      }
      if (!live) return;
      if (answer) onAnswer(answer.value);
    }
    timer = setTimeout(() => void round(), visible ? visibleMs : hiddenMs);
  };
  void round();
  return () => {
    live = false;
    clearTimeout(timer);
  };
}

/** Asks the current window for the dark theme; failures are dropped. */
export function requestDarkTheme(): void {
  if (!hasBridge()) return;
  currentWindow()
    .then((win) => win.setTheme('dark'))
    .catch(() => {});
}

/** Asks the current window to close; when that fails the window stays open. */
export async function closeWindow(): Promise<void> {
  try {
    await (await currentWindow()).close();
  } catch {
    // Nothing else to do: the window stays.
  }
}

/**
 * Makes elements marked with `data-drag-region` move the window when pressed directly (not through a
 * control inside them). Only inside the application; returns the function that removes it.
 */
export function installDragRegions(doc: Document = document): () => void {
  if (!hasBridge()) return () => {};
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail > 1) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-drag-region')) return;
    currentWindow()
      .then((win) => win.startDragging())
      .catch(() => {});
  };
  doc.addEventListener('mousedown', onMouseDown);
  return () => doc.removeEventListener('mousedown', onMouseDown);
}

// ---------------------------------------------------------------------------------------------
// Links and local files

let openerModule: Promise<typeof import('./opener')> | null = null;

function openInBrowser(url: string): void {
  window.open(url, '_blank', 'noopener');
}

/**
 * Opens an address in the user's browser: through the executable inside the application (a failure,
 * also of loading the opener module, leaves the link unopened), else in a new tab without an opener.
 */
export async function openUrl(url: string): Promise<void> {
  if (!hasBridge()) {
    openInBrowser(url);
    return;
  }
  try {
    openerModule ??= import('./opener').catch((reason: unknown) => {
      openerModule = null;
      throw reason;
    });
    await (await openerModule).openUrl(url);
  } catch {
    // The link is not opened; nothing on the page depends on it.
  }
}

/** Opens a page of the makers' site ("/signup", "/library", "/library/<id>"). */
export function openSitePage(path: string): Promise<void> {
  return openUrl(siteUrl + path);
}

/** The address under which the page can load a local take; empty outside the application. */
export function convertFileSrc(path: string): string {
  const bridge = nativeBridge();
  return bridge ? bridge.convertFileSrc(path) : '';
}

// ---------------------------------------------------------------------------------------------
// HTTP

async function bodyOf(body: BodyInit | null | undefined): Promise<string | Uint8Array | undefined> {
  if (body === null || body === undefined) return undefined;
  if (typeof body === 'string') return body;
  if (body instanceof URLSearchParams) return body.toString();
  if (body instanceof ArrayBuffer) return new Uint8Array(body);
  if (ArrayBuffer.isView(body)) return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
  if (body instanceof Blob) return new Uint8Array(await body.arrayBuffer());
  throw new TypeError('This kind of request body cannot be sent.');
}

/**
 * The one route of the page's HTTP requests, with the arguments and answer of `fetch`. Inside the
 * application the executable makes the request (only to the allowed addresses); in an ordinary
 * browser it is the browser's own fetch.
 */
export async function webFetch(input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> {
  const bridge = nativeBridge();
  if (!bridge) return fetch(input, init);

  const request = input instanceof Request ? input : null;
  const url = request ? request.url : input instanceof URL ? input.href : String(input);
  const headers: Record<string, string> = {};
  if (request) request.headers.forEach((value, name) => (headers[name] = value));
  new Headers(init.headers).forEach((value, name) => (headers[name] = value));
  let body = await bodyOf(init.body);
  if (body === undefined && request && request.body) body = new Uint8Array(await request.arrayBuffer());
  if (init.body instanceof URLSearchParams && !('content-type' in headers)) {
    headers['content-type'] = 'application/x-www-form-urlencoded;charset=UTF-8';
  }
  const options: NativeFetchInit = {
    method: (init.method ?? request?.method ?? 'GET').toUpperCase(),
    headers,
  };
  if (body !== undefined) options.body = body;
  const signal = init.signal ?? request?.signal;
  if (signal) options.signal = signal;
  return bridge.fetch(url, options);
}
