// A stand-in for the executable's page bridge, injected before the page's scripts exactly where the
// real one is (`window.__TAVRIN__`). It logs every command with its arguments, answers from a table
// that a test can change at any time (`window.__fake.set`), delivers events a test emits
// (`window.__fake.emit`), and makes HTTP requests with the browser's own fetch.

/** How the fake answers one command. */
export type FakeAnswer =
  | { value: unknown }
  /** A failure: its text, and its kind where the executable names one (`window_gone`, `not_sealed`, `empty_take`). */
  | { error: string; kind?: string }
  | { pending: true }
  /**
   * Answered by a function the test exposed to the page under this name (playwright's
   * exposeFunction), called with the command and its arguments; it answers `{ value }` or
   * `{ error, kind? }`.
   */
  | { node: string }
  /** One answer per call, in order; the last one repeats. */
  | { sequence: FakeAnswer[] };

export interface FakeBridgeConfig {
  label?: string;
  visible?: boolean;
  answers?: Record<string, FakeAnswer>;
}

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown> | null;
}

/** The answers of a healthy executable on a desktop where screen recording is allowed. */
export const HEALTHY: Record<string, FakeAnswer> = {
  current_recording: { value: null },
  screen_access_granted: { value: true },
  request_screen_access: { value: true },
  input_access_granted: { value: true },
  glass_active: { value: false },
  list_takes: { value: [] },
  list_windows: { value: [] },
  check_recorder_update: { value: { currentVersion: '0.1.0', configured: true, update: null } },
};

/** Runs inside the page (serialised by playwright): keep it self-contained. */
export function installFakeBridge(config: FakeBridgeConfig): void {
  type Answer = FakeAnswer;
  const w = window as unknown as Record<string, unknown>;
  const answers: Record<string, Answer> = { ...(config.answers ?? {}) };
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake = {
    calls: [] as { cmd: string; args: Record<string, unknown> | null }[],
    opened: [] as string[],
    emitted: [] as { label: string | null; event: string; payload: unknown }[],
    themes: [] as unknown[],
    drags: 0,
    closes: 0,
    visible: config.visible !== false,
    set(cmd: string, answer: Answer) {
      answers[cmd] = answer;
    },
    setAll(table: Record<string, Answer>) {
      Object.assign(answers, table);
    },
    emit(event: string, payload: unknown) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    listenerCount(event: string) {
      return listeners.get(event)?.size ?? 0;
    },
    count(cmd: string) {
      return fake.calls.filter((c) => c.cmd === cmd).length;
    },
  };
  w.__fake = fake;

  // As the executable's bridge rejects: with the text, or with the text and its kind.
  const failure = (error: string, kind?: string): Promise<never> =>
    Promise.reject(kind === undefined ? error : { error, kind });
  const respond = (answer: Answer | undefined, cmd: string, args?: Record<string, unknown>): Promise<unknown> => {
    if (answer === undefined) return Promise.resolve(null);
    if ('pending' in answer) return new Promise(() => {});
    if ('node' in answer) {
      const handler = w[answer.node] as (
        cmd: string,
        args: unknown,
      ) => Promise<{ value?: unknown; error?: string; kind?: string }>;
      return handler(cmd, args ?? null).then((r) =>
        r.error !== undefined ? failure(r.error, r.kind) : (r.value ?? null),
      );
    }
    if ('error' in answer) return failure(answer.error, answer.kind);
    if ('sequence' in answer) {
      const next = answer.sequence.length > 1 ? answer.sequence.shift() : answer.sequence[0];
      return respond(next, cmd, args);
    }
    return Promise.resolve(JSON.parse(JSON.stringify(answer.value ?? null)));
  };

  w.__TAVRIN__ = {
    invoke(cmd: string, args?: Record<string, unknown>) {
      fake.calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      return respond(answers[cmd], cmd, args);
    },
    listen(event: string, handler: (payload: unknown) => void) {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      set.add(handler);
      return Promise.resolve(() => set.delete(handler));
    },
    emitTo(label: string, event: string, payload?: unknown) {
      fake.emitted.push({ label, event, payload });
      return Promise.resolve();
    },
    emit(event: string, payload?: unknown) {
      fake.emitted.push({ label: null, event, payload });
      return Promise.resolve();
    },
    window: {
      label: config.label ?? 'main',
      isVisible: () => Promise.resolve(fake.visible),
      setTheme: (theme: unknown) => {
        fake.themes.push(theme);
        return Promise.resolve();
      },
      close: () => {
        fake.closes += 1;
        return Promise.resolve();
      },
      startDragging: () => {
        fake.drags += 1;
        return Promise.resolve();
      },
    },
    openUrl(url: string) {
      fake.opened.push(url);
      return Promise.resolve();
    },
    convertFileSrc(path: string) {
      return `http://127.0.0.1:9/asset/${encodeURIComponent(path)}`;
    },
    fetch(url: string, init: { method: string; headers: Record<string, string>; body?: string | Uint8Array; signal?: AbortSignal }) {
      return fetch(url, {
        method: init.method,
        headers: init.headers,
        body: init.body as BodyInit | undefined,
        signal: init.signal ?? null,
      });
    },
  };
}
