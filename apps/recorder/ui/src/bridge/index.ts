// The page's one way to the platform. Every command, event, window operation, link, local file
// address and HTTP request goes through here, so the page also runs in an ordinary browser (no
// bridge): there, commands that need the executable fail with NO_BRIDGE and the others answer
// the harmless defaults their contracts give, which lets the page run signed in without ever asking
// for permission.
// The contract with the executable is in ./native.ts.

import { siteUrl } from '../config';
import { nativeBridge, type NativeFetchInit, type NativeWindow } from './native';
import { asError, NO_BRIDGE } from './transport';
import type { ChooserConfirm, RecorderProgress, UpdateProgress } from './types';

export type * from './types';
export type { Command, Commands } from './commands';
export type { NativeWindow } from './native';

export function hasBridge(): boolean {
  return nativeBridge() !== null;
}

// ---------------------------------------------------------------------------------------------
// Commands: the contracts are in ./commands.ts, the transport in ./transport.ts, and page code
// calls the typed wrappers of ./calls.ts.

export { asError, CommandError, failureKind, invoke, NO_BRIDGE, type FailureKind } from './transport';
export { bringPanelForward, executable, revealRecording, stopRecording } from './calls';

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
