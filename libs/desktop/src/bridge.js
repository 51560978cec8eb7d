// The page bridge, injected into the top frame of every window at document start. The native side
// replaces the four %NAME% placeholders with JSON strings before injecting it.
//
// window.__TAVRIN__:
//   invoke(cmd, args?)            -> Promise of the command's value; rejects with its error text,
//                                    or {error, kind} for a failure that names its kind
//   listen(event, handler)        -> Promise of an unlisten function; handler(payload)
//   emit(event, payload?)         -> Promise; the event goes to every window
//   emitTo(label, event, payload?) -> Promise; the event goes to the window with that label
//   window: {label, isVisible(), setTheme(theme), close(), startDragging()}
//   openUrl(url)                  -> Promise; mailto:, tel:, http and https addresses only
//   convertFileSrc(path)          -> the address under which the page can load a local take
//   fetch(input, init?)           -> Promise of a Response, made by the application's HTTP service
(() => {
  'use strict';
  const LABEL = %LABEL%;
  const TOKEN = %TOKEN%;
  const ASSET_BASE = %ASSET_BASE%;
  const EVENT_FN = %EVENT_FN%;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.tavrin;
  if (!handler || Object.prototype.hasOwnProperty.call(window, '__TAVRIN__')) return;
  const post = handler.postMessage.bind(handler);
  const { parse, stringify } = JSON;

  const errorText = (e) => (typeof e === 'string' ? e : e && e.message ? e.message : String(e));

  function send(message) {
    message.token = TOKEN;
    let text;
    try {
      text = stringify(message);
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    // The answer comes back as the reply's message text, which settles the promise as its
    // rejection: the envelope {ok, value} or {ok: false, error, kind?}. A rejection that is no
    // envelope is WebKit's own failure; a resolution means nobody answered.
    return post(text).then(
      () => {
        throw 'The command did not answer.';
      },
      (e) => {
        const message = errorText(e);
        let r;
        try {
          r = parse(message);
        } catch {
          throw message;
        }
        if (!r || typeof r !== 'object' || typeof r.ok !== 'boolean') throw message;
        if (r.ok) return r.value;
        // A failure the page tells apart keeps its kind beside the text.
        throw typeof r.kind === 'string' ? { error: r.error, kind: r.kind } : r.error;
      });
  }
  const service = (op, args) => send({ kind: 'fw', op, args: args === undefined ? {} : args });

  function toBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  }
  function fromBase64(text) {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  function invoke(cmd, args) {
    const message = { kind: 'invoke', cmd: String(cmd) };
    if (args instanceof ArrayBuffer) {
      message.raw = toBase64(new Uint8Array(args));
    } else if (ArrayBuffer.isView(args)) {
      message.raw = toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
    } else {
      message.args = args === undefined ? {} : args;
    }
    return send(message);
  }

  // Events: the native side calls window[EVENT_FN](event, payload) in each receiving window.
  const listeners = new Map();
  let nextListener = 1;
  function listen(event, callback) {
    const name = String(event);
    const id = nextListener++;
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Map()));
    set.set(id, callback);
    return Promise.resolve(() => {
      const s = listeners.get(name);
      if (s && s.delete(id) && s.size === 0) listeners.delete(name);
    });
  }
  Object.defineProperty(window, EVENT_FN, {
    value: (event, payload) => {
      const set = listeners.get(event);
      if (!set) return 0;
      for (const callback of [...set.values()]) {
        try {
          callback(payload);
        } catch (e) {
          console.error(e);
        }
      }
      return set.size;
    },
  });

  const emit = (event, payload) =>
    service('emit', { event: String(event), payload: payload === undefined ? null : payload });
  const emitTo = (label, event, payload) =>
    service('emit_to', {
      label: String(label),
      event: String(event),
      payload: payload === undefined ? null : payload,
    });

  const currentWindow = Object.freeze({
    label: LABEL,
    isVisible: () => service('window.is_visible'),
    setTheme: (theme) => service('window.set_theme', { theme: theme == null ? null : String(theme) }),
    close: () => service('window.close'),
    startDragging: () => service('window.start_dragging'),
  });

  const openUrl = (url) => service('opener.open_url', { url: String(url) });

  function convertFileSrc(path) {
    const p = String(path);
    const segments = (p.startsWith('/') ? p.slice(1) : p).split('/').map(encodeURIComponent);
    return ASSET_BASE + '/' + segments.join('/');
  }

  const abortError = (signal) =>
    signal.reason !== undefined ? signal.reason : new DOMException('The operation was aborted.', 'AbortError');
  const requestId = () =>
    crypto.randomUUID ? crypto.randomUUID() : String(Date.now()) + String(Math.random()).slice(2);

  async function bridgeFetch(input, init) {
    let request;
    try {
      request = new Request(input, init);
    } catch (e) {
      throw new TypeError(errorText(e));
    }
    const signal = request.signal;
    if (signal.aborted) throw abortError(signal);
    const headers = [];
    request.headers.forEach((value, name) => headers.push([name, value]));
    let body = null;
    if (request.method !== 'GET' && request.method !== 'HEAD' && request.body !== null) {
      body = toBase64(new Uint8Array(await request.arrayBuffer()));
    }
    const id = requestId();
    let onAbort;
    const aborted = new Promise((_, reject) => {
      onAbort = () => {
        service('http.cancel', { id }).catch(() => {});
        reject(abortError(signal));
      };
      signal.addEventListener('abort', onAbort, { once: true });
    });
    try {
      const call = service('http.fetch', {
        id,
        method: request.method,
        url: request.url,
        headers,
        body,
        redirect: request.redirect,
      }).catch((e) => {
        throw new TypeError(errorText(e));
      });
      call.catch(() => {});  // after an abort nobody waits for it
      const r = await Promise.race([call, aborted]);
      const nullBody = [101, 204, 205, 304].includes(r.status) || request.method === 'HEAD';
      const response = new Response(nullBody ? null : fromBase64(r.body), {
        status: r.status,
        statusText: r.statusText,
        headers: r.headers,
      });
      Object.defineProperty(response, 'url', { value: r.url });
      Object.defineProperty(response, 'redirected', { value: r.redirected });
      return response;
    } finally {
      signal.removeEventListener('abort', onAbort);
    }
  }

  Object.defineProperty(window, '__TAVRIN__', {
    value: Object.freeze({
      invoke,
      listen,
      emit,
      emitTo,
      window: currentWindow,
      openUrl,
      convertFileSrc,
      fetch: bridgeFetch,
    }),
    enumerable: true,
  });
})();
