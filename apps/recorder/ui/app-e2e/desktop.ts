// A person at the application's desktop, without WebDriver: the executable started as a user starts
// it (no --automation), its panel read through the accessibility tree a screen reader reads
// (AT-SPI, through atspi.py), and real X input sent to the display with xdotool (XTEST): clicks at
// an element's centre, typing, the global shortcuts, and a second launch of the executable, which
// shows the panel. Every wait also watches the application, so a crash ends the test at once with
// the signal and the step it died in.

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { accessibilityBusLauncher, buildConfig, executable, startStage, type Stage, type StageOptions } from './app';

const run = promisify(execFile);
const helper = join(dirname(fileURLToPath(import.meta.url)), 'atspi.py');
const eventsHelper = join(dirname(fileURLToPath(import.meta.url)), 'atspi_events.py');
/** Debian's Python, where python3-gi and the AT-SPI typelib are installed. */
const python = '/usr/bin/python3';

/** One showing widget or page element, as atspi.py reports it. */
export interface Element {
  role: string;
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  depth: number;
  enabled: boolean;
  focused: boolean;
  checked: boolean;
  pressed: boolean;
  selected: boolean;
  /** The text of an entry. */
  text?: string;
}

/** An element's accessible name: exactly this text, or matching this pattern. */
export type Name = string | RegExp;

const named = (element: Element, name: Name) => (typeof name === 'string' ? element.name === name : name.test(element.name));

/** One event a screen reader is told of, as atspi_events.py reports it. */
export interface Told {
  type: string;
  detail1: number;
  role: string;
  name: string;
  /** The source's live-region politeness ("polite", "assertive"), or '' outside a live region. */
  live: string;
  /** The child added, for `object:children-changed:add`. */
  child?: { role: string; name: string; text: string };
  /** The source's whole text, for `object:children-changed:add`: what a reader reading the region whole says. */
  text?: string;
  data?: string;
  /** When the listener heard it (the test's clock). */
  at: number;
}

/** What a screen reader is told by the application while it listens. */
export class Listener {
  readonly told: Told[] = [];
  private trees: ((elements: Element[]) => void)[] = [];
  private constructor(private readonly process: ChildProcess) {}

  static async start(desk: Desktop, pid: number): Promise<Listener> {
    const child = spawn(python, [eventsHelper, String(pid)], { env: desk.stage.env, stdio: ['pipe', 'pipe', 'inherit'] });
    const listener = new Listener(child);
    desk.stage.defer(() => listener.stop());
    let rest = '';
    const started = new Promise<void>((resolve) => {
      child.stdout!.setEncoding('utf8');
      child.stdout!.on('data', (chunk: string) => {
        const lines = (rest + chunk).split('\n');
        rest = lines.pop()!;
        for (const line of lines.filter((l) => l.trim() !== '')) {
          const event = JSON.parse(line) as Told & { elements?: Element[] };
          if (event.type === 'listening') resolve();
          else if (event.type === 'tree') listener.trees.shift()?.(event.elements!);
          else listener.told.push({ ...event, at: Date.now() });
        }
      });
    });
    await desk.until('the accessibility events listener to start', 30_000, async () =>
      (await Promise.race([started.then(() => true), sleep(250).then(() => undefined)])) ?? undefined,
    );
    return listener;
  }

  /**
   * The application's showing elements as this listener reads them: through its own cache, which
   * holds what it was told since it began, as a screen reader that has read them before.
   */
  read(): Promise<Element[]> {
    const tree = new Promise<Element[]>((resolve) => this.trees.push(resolve));
    this.process.stdin!.write('read\n');
    return tree;
  }

  /** The events told since `from` (an index into `told`). */
  since(from: number): Told[] {
    return this.told.slice(from);
  }

  async stop(): Promise<void> {
    if (this.process.exitCode !== null || this.process.signalCode !== null) return;
    const gone = new Promise<void>((resolve) => this.process.once('exit', () => resolve()));
    this.process.kill('SIGTERM');
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 5_000);
    await gone;
    clearTimeout(timer);
  }
}

/** How the application is started, beside its stage. */
export interface DesktopOptions extends StageOptions {
  /**
   * The application leads a process group of its own, as a program started in a terminal does:
   * its web view's processes join it, and `signalGroup` reaches them all at once.
   */
  ownGroup?: boolean;
}

/** The application ended while the person was using it. */
export class AppDied extends Error {}

/** Why the soak cannot run on this machine or build, or null when it can. */
export function desktopUnavailable(): string | null {
  if (!existsSync(executable())) return `no executable at ${executable()}`;
  const config = buildConfig();
  if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(config.TAVRIN_SITE_URL ?? '') || !/^http:\/\/127\.0\.0\.1:\d+$/.test(config.TAVRIN_AUTH_URL ?? '')) {
    return 'the build does not use loopback stand-ins';
  }
  if (!existsSync(accessibilityBusLauncher)) return 'the accessibility bus is not installed (at-spi2-core)';
  if (!existsSync(python)) return 'no python3 at /usr/bin (python3-gi, gir1.2-atspi-2.0)';
  if (!existsSync('/usr/bin/xdotool')) return 'xdotool is not installed';
  return null;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** The application's identifier: its name on the session bus. */
const APP_ID = 'art.tavrin.recorder';
/** The X window class of the application's windows (the panel's is titled "Tavrin"). */
const WINDOW_CLASS = 'Art.tavrin.recorder';
const WINDOW_CLASS_PATTERN = `^${WINDOW_CLASS.replaceAll('.', '\\.')}$`;
/**
 * How long the panel's X window may take to be mapped once asked for. Under heavy load the page
 * asks for it and it is mapped 16–19 s after the start.
 */
const WINDOW_MS = 60_000;
/**
 * How long the accessibility tree may lag its mapped window: it trails it by seconds under load,
 * and by more on a first launch, while the web view's accessibility bridge starts.
 */
const FIRST_TREE_MS = 90_000;
const TREE_MS = 30_000;

export class Desktop {
  /** Clicks, key combinations and typed characters sent to the display. */
  presses = 0;
  /** Launches of the executable after the first (each shows the panel). */
  launches = 0;
  /** What the person is doing now, for the report of a crash. */
  doing = 'starting the application';
  readonly started = Date.now();
  private ended: { code: number | null; signal: NodeJS.Signals | null } | null = null;
  private lastWords: string[] = [];

  private constructor(
    readonly stage: Stage,
    private app: ChildProcess,
    private readonly ownGroup: boolean,
  ) {
    this.watch(app);
  }

  private watch(app: ChildProcess): void {
    // Its last words on standard error are read to the end (or for two seconds: the web view's
    // processes share the stream and may outlive it briefly) before its end counts.
    app.once('exit', (code, signal) => {
      // Only the application that runs now: one started again is watched afresh.
      const settle = () => {
        if (this.app === app) this.ended ??= { code, signal };
      };
      app.stderr!.once('close', settle);
      setTimeout(settle, 2_000);
    });
    app.stderr!.setEncoding('utf8');
    app.stderr!.on('data', (chunk: string) => {
      this.lastWords = [...this.lastWords, ...chunk.split('\n').filter((l) => l.trim() !== '')].slice(-20);
    });
  }

  /**
   * Starts the stage with its accessibility bus and the executable as a user starts it: no
   * arguments, the same environment a second launch gets, its folder the temporary home.
   */
  static async start(options: DesktopOptions = {}): Promise<Desktop> {
    return (await Desktop.launch(options, false)).desk;
  }

  /** `start`, with a listener told of everything since the executable's first moment. */
  static async startListening(options: StageOptions = {}): Promise<{ desk: Desktop; ears: Listener }> {
    const { desk, ears } = await Desktop.launch(options, true);
    return { desk, ears: ears! };
  }

  private static async launch(options: DesktopOptions, listen: boolean): Promise<{ desk: Desktop; ears: Listener | null }> {
    const stage = await startStage({ ...options, accessible: true });
    const ownGroup = options.ownGroup ?? false;
    const desk = new Desktop(stage, Desktop.spawnApp(stage, ownGroup), ownGroup);
    stage.defer(() => desk.quit());
    try {
      const ears = listen ? await desk.listen() : null;
      await desk.waitForPanel(FIRST_TREE_MS);
      return { desk, ears };
    } catch (error) {
      await stage.close();
      throw error;
    }
  }

  private static spawnApp(stage: Stage, ownGroup: boolean): ChildProcess {
    return spawn(executable(), [], { env: stage.env, cwd: stage.home, stdio: ['ignore', 'ignore', 'pipe'], detached: ownGroup });
  }

  /**
   * Sends `signal` to the application's process group (started with `ownGroup`): the application
   * and its web view's processes at once, as a terminal's Ctrl+C (INT) does.
   */
  signalGroup(signal: NodeJS.Signals): void {
    if (!this.ownGroup) throw new Error('the application was not started in a process group of its own');
    process.kill(-this.app.pid!, signal);
  }

  /** Waits for the application to end, and gives how it ended. */
  async waitForEnd(timeoutMs = 60_000): Promise<{ code: number | null; signal: NodeJS.Signals | null }> {
    const end = Date.now() + timeoutMs;
    while (!this.ended) {
      if (Date.now() > end) throw new Error(`the application did not end within ${timeoutMs} ms while ${this.doing}`);
      await sleep(250);
    }
    return this.ended;
  }

  /**
   * Starts the application again once it has ended, as a user starts it, and shows its panel with
   * a second launch once it holds its name on the session bus (signed in, it starts in the tray).
   */
  async startAgain(): Promise<void> {
    await this.waitForEnd(0);
    this.ended = null;
    this.lastWords = [];
    this.doing = 'starting the application again';
    this.app = Desktop.spawnApp(this.stage, this.ownGroup);
    this.watch(this.app);
    await this.until('the application on the session bus', WINDOW_MS, async () => {
      const { stdout } = await run('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.NameHasOwner', `string:${APP_ID}`], {
        env: this.stage.env,
        timeout: 15_000,
      });
      return /boolean true/.test(stdout) ? true : undefined;
    });
    await this.launchAgain(FIRST_TREE_MS);
  }

  get minutes(): number {
    return (Date.now() - this.started) / 60_000;
  }

  /** Throws AppDied when the application has ended: its exit status or signal, the step, the time. */
  alive(): void {
    if (!this.ended) return;
    const how = this.ended.signal ? `of ${this.ended.signal}` : `with status ${this.ended.code}`;
    throw new AppDied(
      `the application died ${how} while ${this.doing}, after ${this.minutes.toFixed(1)} minutes and ` +
        `${this.presses} presses; its last words:\n  ${this.lastWords.join('\n  ')}`,
    );
  }

  /** Runs one step of the story under its name, and checks afterwards that the application lives. */
  async step<T>(doing: string, action: () => Promise<T>): Promise<T> {
    this.doing = doing;
    this.alive();
    const result = await action();
    this.alive();
    return result;
  }

  /** Starts listening to what a screen reader is told by the application. */
  listen(): Promise<Listener> {
    return Listener.start(this, this.app.pid!);
  }

  /** The application's showing elements, in tree order ([] while no window of it is shown). */
  async elements(): Promise<Element[]> {
    const { stdout } = await run(python, [helper, String(this.app.pid)], { env: this.stage.env, timeout: 30_000, maxBuffer: 16 << 20 });
    return JSON.parse(stdout) as Element[];
  }

  async find(role: string, name: Name): Promise<Element | undefined> {
    return (await this.elements()).find((e) => e.role === role && named(e, name));
  }

  /** Polls `probe` until it answers, watching the application; on time-out says what was shown. */
  async until<T>(what: string, timeoutMs: number, probe: () => Promise<T | undefined>): Promise<T> {
    const end = Date.now() + timeoutMs;
    let last: unknown;
    for (;;) {
      this.alive();
      try {
        const value = await probe();
        if (value !== undefined) return value;
      } catch (error) {
        last = error;
      }
      this.alive();
      if (Date.now() > end) {
        throw new Error(`timed out waiting for ${what} while ${this.doing}${last ? ` (${String(last)})` : ''}; ${await this.evidence()}`);
      }
      await sleep(250);
    }
  }

  /**
   * What the display shows, for a failure's message: the application's named elements, the named
   * X windows, and a picture of the screen kept in the temporary folder.
   */
  async evidence(): Promise<string> {
    const shown = await this.elements().then(
      (all) => all.filter((e) => e.name !== '').map((e) => `  ${'  '.repeat(e.depth)}${e.role} "${e.name}"`).join('\n'),
      (error: unknown) => String(error),
    );
    const windows = await run('xwininfo', ['-root', '-children'], { env: this.stage.env, timeout: 10_000 }).then(
      ({ stdout }) => stdout.split('\n').filter((l) => /^\s+0x[0-9a-f]+ "/.test(l)).map((l) => `  ${l.trim()}`).join('\n'),
      (error: unknown) => String(error),
    );
    const picture = join(tmpdir(), `tavrin-soak-${Date.now()}.png`);
    const taken = await run('ffmpeg', ['-loglevel', 'error', '-f', 'x11grab', '-i', this.stage.env.DISPLAY!, '-frames:v', '1', '-y', picture], {
      env: this.stage.env,
      timeout: 20_000,
    }).then(
      () => picture,
      (error: unknown) => `none (${String(error)})`,
    );
    return `shown:\n${shown}\nwindows:\n${windows}\nscreen: ${taken}`;
  }

  /** Waits for a showing element of that role and name (enabled, unless told otherwise). */
  async waitFor(role: string, name: Name, { timeoutMs = 30_000, enabled = true } = {}): Promise<Element> {
    return this.until(`${role} "${String(name)}"`, timeoutMs, async () => {
      const found = await this.find(role, name);
      return found && (found.enabled || !enabled) ? found : undefined;
    });
  }

  async waitGone(role: string, name: Name, timeoutMs = 30_000): Promise<void> {
    await this.until(`${role} "${String(name)}" to go`, timeoutMs, async () => ((await this.find(role, name)) ? undefined : true));
  }

  private async xdotool(args: string[]): Promise<void> {
    await run('xdotool', args, { env: this.stage.env, timeout: 15_000 });
  }

  /** Clicks the middle of the element once it shows and is enabled. */
  async click(role: string, name: Name, options: { timeoutMs?: number } = {}): Promise<void> {
    await this.clicks(role, name, 1, 0, options);
  }

  /** Clicks the middle of the element twice, `gapMs` apart, as a person's double click does. */
  async doubleClick(role: string, name: Name, gapMs: number, options: { timeoutMs?: number } = {}): Promise<void> {
    await this.clicks(role, name, 2, gapMs, options);
  }

  private async clicks(role: string, name: Name, count: number, gapMs: number, options: { timeoutMs?: number }): Promise<void> {
    const target = await this.waitFor(role, name, options);
    const x = Math.round(target.x + target.width / 2);
    const y = Math.round(target.y + target.height / 2);
    // A synced move waits for the pointer to move, which it never does when it already sits on
    // the target (a second click on the same spot): it is nudged off first.
    const { stdout } = await run('xdotool', ['getmouselocation', '--shell'], { env: this.stage.env, timeout: 15_000 });
    if (new RegExp(`^X=${x}$`, 'm').test(stdout) && new RegExp(`^Y=${y}$`, 'm').test(stdout)) {
      await this.xdotool(['mousemove', '--sync', String(x > 0 ? x - 1 : x + 1), String(y)]);
    }
    await this.xdotool(['mousemove', '--sync', String(x), String(y), 'click', '--repeat', String(count), '--delay', String(gapMs), '1']);
    this.presses += count;
  }

  /** Gives the keyboard to the window titled `title` (the display has no window manager to ask). */
  async focusWindow(title: string): Promise<void> {
    await this.xdotool(['search', '--name', title, 'windowfocus', '--sync']);
  }

  /** Presses a key or combination ("ctrl+alt+p", "Return") on the display. */
  async key(keys: string): Promise<void> {
    await this.xdotool(['key', '--clearmodifiers', keys]);
    this.presses += 1;
  }

  /** Holds a key down ("Return") until `keyUp`, as a person holding it: the display repeats it. */
  async keyDown(key: string): Promise<void> {
    await this.xdotool(['keydown', key]);
    this.presses += 1;
  }

  async keyUp(key: string): Promise<void> {
    await this.xdotool(['keyup', key]);
  }

  /** Presses the element as a screen reader's command does (its AT-SPI action), not by the pointer. */
  async press(role: string, name: string): Promise<void> {
    await this.waitFor(role, name);
    const { stdout } = await run(python, [helper, String(this.app.pid), '--press', role, name], { env: this.stage.env, timeout: 30_000 });
    if (JSON.parse(stdout) !== true) throw new Error(`no ${role} "${name}" to press while ${this.doing}`);
    this.presses += 1;
  }

  /** Types `text` wherever the keyboard is now. */
  async type(text: string): Promise<void> {
    await this.xdotool(['type', '--delay', '40', text]);
    this.presses += text.length;
  }

  /** Clicks into the entry, replaces its text with `text` by typing, and waits until it holds it. */
  async fill(role: string, name: Name, text: string): Promise<void> {
    await this.click(role, name);
    await this.key('ctrl+a');
    await this.xdotool(['type', '--delay', '40', text]);
    this.presses += text.length;
    await this.until(`${role} "${String(name)}" to hold what was typed`, 10_000, async () => {
      const entry = await this.find(role, name);
      // A password field reads as its bullets.
      return entry && (entry.text === text || (entry.role === 'password text' && entry.text?.length === text.length)) ? true : undefined;
    });
  }

  /** Signs `user` in on the sign-in screen and waits for the library. */
  async signIn(user: { email: string; password: string }): Promise<void> {
    await this.step('signing in', async () => {
      await this.fill('entry', 'Email', user.email);
      await this.fill('password text', 'Password', user.password);
      await this.click('push button', 'Log in');
      await this.waitFor('heading', 'Artworks', { timeoutMs: 60_000 });
    });
  }

  /** Creates an artwork titled `title` with the library's New, and waits for its page. */
  async createArtwork(title: string): Promise<void> {
    await this.step('creating an artwork', async () => {
      await this.click('push button', 'New');
      await this.fill('entry', 'Title', title);
      await this.click('push button', 'Create');
      await this.waitFor('heading', title);
    });
  }

  /** Whether the panel's X window is mapped (what the display shows; its accessibility tree lags). */
  async panelShown(): Promise<boolean> {
    const xdotool = (args: string[]) => run('xdotool', args, { env: this.stage.env, timeout: 15_000 });
    let found: string;
    try {
      // --all: every criterion must hold (xdotool's default takes any one of them).
      ({ stdout: found } = await xdotool(['search', '--all', '--onlyvisible', '--pid', String(this.app.pid), '--class', WINDOW_CLASS_PATTERN]));
    } catch (error) {
      // xdotool's status when no window matches.
      if ((error as { code?: unknown }).code === 1) return false;
      throw error;
    }
    // The chooser is a window of the same class, under another title.
    for (const id of found.split('\n').filter((line) => line !== '')) {
      if ((await xdotool(['getwindowname', id])).stdout.trim() === 'Tavrin') return true;
    }
    return false;
  }

  /**
   * Waits for the panel: first for its X window to be mapped, then, separately, for its
   * accessibility tree, so that a time-out says which of the two did not come.
   */
  async waitForPanel(treeMs = TREE_MS): Promise<void> {
    await this.until(`the panel's X window (class ${WINDOW_CLASS}) to be mapped`, WINDOW_MS, async () =>
      (await this.panelShown()) ? true : undefined,
    );
    await this.until("the panel's accessibility tree (its X window is mapped)", treeMs, async () =>
      (await this.find('frame', 'Tavrin')) ? true : undefined,
    );
  }

  /** Launches the executable again, as the README says to show the panel, and waits for it. */
  async launchAgain(treeMs = TREE_MS): Promise<void> {
    const second = spawn(executable(), [], { env: this.stage.env, cwd: this.stage.home, stdio: 'ignore' });
    const status = await new Promise<number | string>((resolve) => {
      const timer = setTimeout(() => second.kill('SIGKILL'), 20_000);
      second.once('exit', (code, signal) => {
        clearTimeout(timer);
        resolve(signal ?? code ?? -1);
      });
    });
    this.launches += 1;
    if (status !== 0) throw new Error(`the second launch ended with ${status} while ${this.doing}`);
    await this.waitForPanel(treeMs);
  }

  /** Does nothing for `ms`, as a person away from the keyboard, watching the application. */
  async idle(ms: number): Promise<void> {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      this.alive();
      await sleep(Math.min(500, end - Date.now()));
    }
    this.alive();
  }

  /** Ends the application (SIGTERM, then SIGKILL) unless it has ended. */
  async quit(): Promise<void> {
    const { app } = this;
    if (this.ended || app.exitCode !== null || app.signalCode !== null) return;
    const gone = new Promise<void>((resolve) => app.once('exit', () => resolve()));
    app.kill('SIGTERM');
    const timer = setTimeout(() => app.kill('SIGKILL'), 5_000);
    await gone;
    clearTimeout(timer);
  }

  close(): Promise<void> {
    return this.stage.close();
  }
}
