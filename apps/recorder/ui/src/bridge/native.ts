/*
 * The native bridge: what the executable's web view gives the page.
 *
 * Contract with the desktop layer (libs/desktop), which injects it into every window of the
 * application at document start, before any page script runs, as `window.__TAVRIN__`:
 *
 *   invoke(cmd: string, args?: object): Promise<unknown>
 *       Runs one of the executable's commands. `args` is a JSON object with camelCase keys (the page
 *       leaves out keys whose value is undefined). Resolves with the command's JSON answer (null for a
 *       command without one); rejects with the command's error text, exactly as the user should read
 *       it (a string, or an Error whose message is that text). A failure the page must tell apart
 *       also carries its kind (`window_gone`, `not_sealed`, `empty_take`): it rejects with an object
 *       `{error: text, kind}`, or an Error with that message and a `kind` property.
 *   listen(event: string, handler: (payload: unknown) => void): Promise<() => void>
 *       Starts delivering an event's payloads to the handler, in the order the executable sent them
 *       and in order with command answers. Resolves with the function that stops it.
 *   emitTo(label: string, event: string, payload?: unknown): Promise<void>
 *       Sends an event to the window with that label (the chooser confirms to "main").
 *   emit(event: string, payload?: unknown): Promise<void>
 *       Sends an event to every window.
 *   window: {
 *       label: string                          the window's label: "main" or "chooser"
 *       isVisible(): Promise<boolean>
 *       setTheme(theme: "dark" | "light" | null): Promise<void>
 *       close(): Promise<void>                 a close request (main hides, chooser is destroyed)
 *       startDragging(): Promise<void>         begins a window move with the pressed mouse button
 *   }
 *   openUrl(url: string): Promise<void>
 *       Opens http, https, mailto and tel addresses in the user's default program.
 *   convertFileSrc(path: string): string
 *       The address under which the web view can load a local take (for <video>).
 *   fetch(url: string, init: NativeFetchInit): Promise<Response>
 *       One HTTP request made by the executable (no CORS), allowed only to the application's HTTP
 *       allow-list. Resolves with a real `Response` carrying the status, status text, every response
 *       header and the body bytes (a null body for 204, 205 and 304). Aborting `init.signal` cancels
 *       the request and rejects with a DOMException named "AbortError". A request outside the
 *       allow-list or one that gets no answer rejects with a TypeError whose message says why.
 *
 * Nothing else of the page talks to a platform: every call goes through ./index.ts.
 */

export interface NativeFetchInit {
  /** Upper-case method name. */
  method: string;
  /** Request headers, one value per lower-case name. */
  headers: Record<string, string>;
  /** Text is sent as UTF-8; bytes as they are; no body when absent. */
  body?: string | Uint8Array;
  signal?: AbortSignal;
}

export interface NativeWindow {
  readonly label: string;
  isVisible(): Promise<boolean>;
  setTheme(theme: 'dark' | 'light' | null): Promise<void>;
  close(): Promise<void>;
  startDragging(): Promise<void>;
}

export interface NativeBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  emitTo(label: string, event: string, payload?: unknown): Promise<void>;
  emit(event: string, payload?: unknown): Promise<void>;
  readonly window: NativeWindow;
  openUrl(url: string): Promise<void>;
  convertFileSrc(path: string): string;
  fetch(url: string, init: NativeFetchInit): Promise<Response>;
}

declare global {
  interface Window {
    __TAVRIN__?: NativeBridge;
  }
}

/** The injected bridge, or null in an ordinary browser. */
export function nativeBridge(): NativeBridge | null {
  if (typeof window === 'undefined') return null;
  const bridge = window.__TAVRIN__;
  return bridge && typeof bridge.invoke === 'function' ? bridge : null;
}
