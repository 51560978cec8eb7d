// A small W3C WebDriver client over plain HTTP, for WebKitWebDriver driving the real application.
// Only what the application's tests use: elements by CSS, clicks, typing, text, attributes,
// scripts in the page, window handles, window size and screenshots.

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

// The key of an element reference in W3C answers.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export type ElementRef = { [ELEMENT]: string };

async function call(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const response = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let value: unknown = null;
  try {
    value = (JSON.parse(text) as { value: unknown }).value;
  } catch {
    throw new WebDriverError('unreadable answer', `${response.status} ${text.slice(0, 200)}`);
  }
  if (!response.ok) {
    const e = (value ?? {}) as { error?: string; message?: string };
    throw new WebDriverError(e.error ?? String(response.status), e.message ?? text.slice(0, 200));
  }
  return value;
}

export class Session {
  private constructor(
    private readonly driver: string,
    readonly id: string,
    readonly capabilities: Record<string, unknown>,
  ) {}

  /** Opens a session on the driver at `driver` (http://127.0.0.1:port) with these capabilities. */
  static async create(driver: string, alwaysMatch: Record<string, unknown>): Promise<Session> {
    const value = (await call(driver, 'POST', '/session', { capabilities: { alwaysMatch } })) as {
      sessionId: string;
      capabilities: Record<string, unknown>;
    };
    return new Session(driver, value.sessionId, value.capabilities);
  }

  private send(method: string, path: string, body?: unknown) {
    return call(this.driver, method, `/session/${this.id}${path}`, body);
  }

  async delete(): Promise<void> {
    await call(this.driver, 'DELETE', `/session/${this.id}`);
  }

  /** The element that `css` selects; fails with "no such element" when none does. */
  async find(css: string): Promise<ElementRef> {
    return (await this.send('POST', '/element', { using: 'css selector', value: css })) as ElementRef;
  }

  async findAll(css: string): Promise<ElementRef[]> {
    return (await this.send('POST', '/elements', { using: 'css selector', value: css })) as ElementRef[];
  }

  async click(element: ElementRef | string): Promise<void> {
    const ref = typeof element === 'string' ? await this.find(element) : element;
    await this.send('POST', `/element/${ref[ELEMENT]}/click`, {});
  }

  /** Types `text` into the element, as key presses. */
  async type(element: ElementRef | string, text: string): Promise<void> {
    const ref = typeof element === 'string' ? await this.find(element) : element;
    await this.send('POST', `/element/${ref[ELEMENT]}/value`, { text });
  }

  async clear(element: ElementRef | string): Promise<void> {
    const ref = typeof element === 'string' ? await this.find(element) : element;
    await this.send('POST', `/element/${ref[ELEMENT]}/clear`, {});
  }

  /** The element's rendered text (innerText: WebKit's own element text leaves out clipped text). */
  async text(element: ElementRef | string): Promise<string> {
    const ref = typeof element === 'string' ? await this.find(element) : element;
    return this.execute<string>('return arguments[0].innerText', ref);
  }

  async attribute(element: ElementRef | string, name: string): Promise<string | null> {
    const ref = typeof element === 'string' ? await this.find(element) : element;
    return (await this.send('GET', `/element/${ref[ELEMENT]}/attribute/${encodeURIComponent(name)}`)) as
      | string
      | null;
  }

  async enabled(element: ElementRef | string): Promise<boolean> {
    const ref = typeof element === 'string' ? await this.find(element) : element;
    return (await this.send('GET', `/element/${ref[ELEMENT]}/enabled`)) as boolean;
  }

  /** Runs `body` as a function body in the page (arguments as `arguments[i]`); awaits promises. */
  async execute<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
    return (await this.send('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (async function () { ${body} }).apply(null, Array.from(arguments).slice(0, -1)))
          .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message || e) }));`,
      args,
    }).then((r) => {
      const result = r as { ok: boolean; v?: T; e?: string };
      if (!result.ok) throw new WebDriverError('javascript error', result.e ?? '');
      return result.v as T;
    })) as T;
  }

  async windowHandles(): Promise<string[]> {
    return (await this.send('GET', '/window/handles')) as string[];
  }

  async windowHandle(): Promise<string> {
    return (await this.send('GET', '/window')) as string;
  }

  async switchToWindow(handle: string): Promise<void> {
    await this.send('POST', '/window', { handle });
  }

  async title(): Promise<string> {
    return (await this.send('GET', '/title')) as string;
  }

  async url(): Promise<string> {
    return (await this.send('GET', '/url')) as string;
  }

  /** Sets the current window's outer size (W3C "Set Window Rect"); gives back the size it took. */
  async setWindowSize(width: number, height: number): Promise<{ width: number; height: number }> {
    return (await this.send('POST', '/window/rect', { width, height })) as { width: number; height: number };
  }

  async screenshot(): Promise<Buffer> {
    return Buffer.from((await this.send('GET', '/screenshot')) as string, 'base64');
  }

  /** Waits until `css` selects an element and gives it back. */
  async waitFor(css: string, timeoutMs = 15_000): Promise<ElementRef> {
    return poll(`"${css}" to appear`, timeoutMs, async () => {
      const found = await this.findAll(css);
      return found[0];
    });
  }

  /** Waits until nothing matches `css`. */
  async waitGone(css: string, timeoutMs = 15_000): Promise<void> {
    await poll(`"${css}" to go`, timeoutMs, async () => ((await this.findAll(css)).length === 0 ? true : undefined));
  }

  /** The first element matching `css` whose text contains `text` (waits for it). */
  async waitForText(css: string, text: string, timeoutMs = 15_000): Promise<ElementRef> {
    return poll(`"${css}" with "${text}"`, timeoutMs, async () => {
      for (const element of await this.findAll(css)) {
        if ((await this.text(element).catch(() => '')).includes(text)) return element;
      }
      return undefined;
    });
  }
}

/** Calls `probe` until it gives something other than undefined; fails after `timeoutMs`. */
export async function poll<T>(what: string, timeoutMs: number, probe: () => Promise<T | undefined>): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}${last ? ` (last error: ${String(last)})` : ''}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
