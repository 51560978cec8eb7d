// The real application under test: the built executable on a virtual X display of its own, with a
// private session bus, a temporary home, the stand-in services at the addresses it was built for,
// a drawing test window, and a WebDriver session through WebKitWebDriver (the soak starts the
// executable as a person does instead, see desktop.ts).

import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { afterEach } from 'vitest';
import { startStandin, type Standin } from '../../../../tools/standin/standin.mjs';
import { poll, Session } from './webdriver';

const run = promisify(execFile);
const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..');

/** The build folder: $TAVRIN_BUILD_DIR, else build/ at the top of the repository. */
export function buildDir(): string {
  return process.env.TAVRIN_BUILD_DIR ?? join(top, 'build');
}

export const executable = () => join(buildDir(), 'bin', 'tavrin-recorder');
export const testWindowProgram = () => join(buildDir(), 'apps', 'recorder', 'capture', 'tests', 'tavrin_test_window');

/** The build's configuration (CMake cache): the addresses and key the executable and page carry. */
export function buildConfig(): Record<string, string> {
  const cache = readFileSync(join(buildDir(), 'CMakeCache.txt'), 'utf8');
  const out: Record<string, string> = {};
  for (const line of cache.split('\n')) {
    const m = /^(TAVRIN_[A-Z_]+):[A-Z]+=(.*)$/.exec(line);
    if (m) out[m[1]!] = m[2]!;
  }
  return out;
}

/** host and port of a loopback http address, or null for anything else. */
function loopbackPort(url: string | undefined): number | null {
  const m = /^http:\/\/127\.0\.0\.1:(\d+)$/.exec(url ?? '');
  return m ? Number(m[1]) : null;
}

/** Why the suite cannot run against this build, or null when it can. */
export function unavailable(): string | null {
  if (!existsSync(executable())) return `no executable at ${executable()}`;
  if (!existsSync('/usr/bin/WebKitWebDriver')) return 'WebKitWebDriver is not installed (webkit2gtk-driver)';
  const config = buildConfig();
  if (!/^(ON|1|TRUE|YES)$/i.test(config.TAVRIN_AUTOMATION ?? '')) return 'the build has TAVRIN_AUTOMATION off';
  if (loopbackPort(config.TAVRIN_SITE_URL) === null || loopbackPort(config.TAVRIN_AUTH_URL) === null) {
    return 'the build does not use loopback stand-ins';
  }
  return null;
}

export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolve(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

/** A child process that is ended (SIGTERM, then SIGKILL) when the test ends. */
class Owned {
  constructor(
    readonly name: string,
    readonly child: ChildProcess,
  ) {}

  async stop(): Promise<void> {
    const { child } = this;
    if (child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise<void>((resolve) => child.once('exit', () => resolve()));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 3_000);
    await gone;
    clearTimeout(timer);
  }
}

/** Starts `argv` and waits for the first line on `fd` (1 = standard output) that `match` accepts. */
async function startWithLine(
  argv: string[],
  env: NodeJS.ProcessEnv,
  fd: 1 | 3,
  match: (line: string) => boolean,
  quiet = false,
  timeoutMs = 15_000,
): Promise<{ owned: Owned; line: string }> {
  // Standard error goes to the test's output, except for the display and the bus, which only chatter.
  const stdio: ('ignore' | 'pipe' | 'inherit')[] =
    fd === 3 ? ['ignore', 'ignore', 'ignore', 'pipe'] : ['pipe', 'pipe', quiet ? 'ignore' : 'inherit'];
  const child = spawn(argv[0]!, argv.slice(1), { env, stdio });
  const owned = new Owned(argv[0]!, child);
  const stream = child.stdio[fd] as NodeJS.ReadableStream;
  const line = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${argv[0]} did not start in time`)), timeoutMs);
    const lines = createInterface({ input: stream });
    lines.on('line', (l) => {
      if (match(l)) {
        clearTimeout(timer);
        resolve(l);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`${argv[0]} ended at start (${code})`));
    });
    child.once('error', reject);
  }).catch(async (error) => {
    await owned.stop();
    throw error;
  });
  return { owned, line };
}

/** A real X window that draws: the capture tests' window, driven through its standard input. */
export class TestWindow {
  constructor(
    private readonly owned: Owned,
    readonly id: number,
  ) {}

  /** Sends one command ("animate 15", "paint ff0000", "resize 640 480"...) and waits for "ok". */
  async command(line: string): Promise<void> {
    const child = this.owned.child;
    const answered = new Promise<void>((resolve, reject) => {
      const lines = createInterface({ input: child.stdout! });
      lines.once('line', (l) => {
        lines.close();
        if (l === 'ok') resolve();
        else reject(new Error(`test window answered "${l}" to "${line}"`));
      });
    });
    child.stdin!.write(`${line}\n`);
    await answered;
  }

  stop() {
    return this.owned.stop();
  }
}

export interface StageOptions {
  /** Title of the drawing test window. */
  windowTitle?: string;
  /** Extra environment for the executable. */
  env?: NodeJS.ProcessEnv;
  /** The virtual screen's width, height and depth (Xvfb's form): 1920x1080x24 unless given. */
  screen?: string;
  /** Also serve the web service over https with this certificate (update downloads). */
  tls?: { cert: string; key: string };
  /**
   * Runs the accessibility bus of the session (AT-SPI) and lets the executable and its web view
   * publish their widgets and page on it, as a desktop with a screen reader does.
   */
  accessible?: boolean;
  /** The name of the XDG videos folder in the home: "Videos" unless given; bytes for a name that is not UTF-8. */
  videos?: string | Buffer;
}

export interface AppOptions extends StageOptions {
  /** Extra arguments for the executable (after --automation). */
  args?: string[];
  /** The program to start in place of the build's executable (an installed copy). */
  binary?: string;
}

/** Everything around the application: its display, session, home, services and a window to record. */
export interface Stage {
  /** The environment the application runs in (DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_*). */
  env: NodeJS.ProcessEnv;
  home: string;
  /** The addresses and folders the application asked the desktop to open, one a line. */
  opened(): string[];
  /** The recordings folder ("Tavrin" in the XDG videos folder), as text: U+FFFD for each byte of its name that is not UTF-8. */
  recordings: string;
  /** The application-data folder (seals, device key, page storage). */
  appData: string;
  standin: Standin;
  testWindow: TestWindow;
  /** Runs `undo` when the stage closes, before what was set up earlier is undone. */
  defer(undo: () => Promise<void> | void): void;
  close(): Promise<void>;
}

export interface TavrinApp extends Stage {
  session: Session;
  /** WebKitWebDriver's address (http://127.0.0.1:port), for further sessions. */
  driverUrl: string;
  /** What the executables the driver started (and the driver itself) wrote on standard error so far. */
  errors(): string;
}

/** Debian's launcher of the session's accessibility bus (at-spi2-core). */
export const accessibilityBusLauncher = '/usr/libexec/at-spi-bus-launcher';

/** Starts the session's accessibility bus and waits until it gives its address. */
async function startAccessibilityBus(env: NodeJS.ProcessEnv): Promise<Owned> {
  const launcher = new Owned(
    'at-spi-bus-launcher',
    spawn(accessibilityBusLauncher, ['--launch-immediately'], { env, stdio: 'ignore' }),
  );
  try {
    await poll('the accessibility bus', 15_000, async () => {
      const { stdout } = await run(
        'gdbus',
        ['call', '--address', env.DBUS_SESSION_BUS_ADDRESS!, '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus',
          '--method', 'org.a11y.Bus.GetAddress'],
        { env, timeout: 5_000 },
      );
      return stdout.includes('unix:') ? true : undefined;
    });
  } catch (error) {
    await launcher.stop();
    throw error;
  }
  return launcher;
}

/** Starts a virtual X display (Xvfb's screen form, 1920x1080x24 unless given); stop() ends it. */
export async function startDisplay(screen = '1920x1080x24'): Promise<{ display: string; stop(): Promise<void> }> {
  const x = await startWithLine(
    ['Xvfb', '-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset', '+extension', 'RECORD'],
    process.env,
    3,
    (l) => /^\d+$/.test(l),
  );
  return { display: `:${x.line}`, stop: () => x.owned.stop() };
}

/**
 * Starts a bus of the session kind that starts no services (no desktop portals behind the test's
 * back), its configuration in `folder` and its socket in `runtime`; stop() ends it.
 */
export async function startSessionBus(folder: string, runtime: string): Promise<{ address: string; stop(): Promise<void> }> {
  writeFileSync(
    join(folder, 'bus.conf'),
    `<busconfig><type>session</type><listen>unix:dir=${runtime}</listen>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
      '<allow own="*"/></policy></busconfig>',
  );
  const bus = await startWithLine(
    ['dbus-daemon', `--config-file=${join(folder, 'bus.conf')}`, '--nofork', '--print-address=1'],
    process.env,
    1,
    (l) => l.startsWith('unix:'),
    true,
  );
  return { address: bus.line, stop: () => bus.owned.stop() };
}

/**
 * Starts everything around the application, in this order: a virtual X display, a session bus
 * (and its accessibility bus when asked), a temporary home, the stand-ins and the drawing test
 * window. close() ends them in reverse and removes the home.
 */
export async function startStage(options: StageOptions = {}): Promise<Stage> {
  const stack: (() => Promise<void> | void)[] = [];
  const close = async () => {
    for (const undo of stack.reverse()) await Promise.resolve(undo()).catch(() => {});
  };
  try {
    const home = mkdtempSync(join(tmpdir(), 'tavrin-app-'));
    stack.push(() => rmSync(home, { recursive: true, force: true }));
    const runtime = join(home, 'run');
    const config = join(home, '.config');
    mkdirSync(runtime, { mode: 0o700 });
    mkdirSync(config);
    const videos = Buffer.from(options.videos ?? 'Videos');
    mkdirSync(Buffer.concat([Buffer.from(`${home}/`), videos]));
    writeFileSync(join(config, 'user-dirs.dirs'), Buffer.concat([Buffer.from('XDG_VIDEOS_DIR="$HOME/'), videos, Buffer.from('"\n')]));
    // Addresses and folders the application opens are written down, not handed to the desktop's
    // browser or file manager, which would outlive the stage and write into its home.
    const bin = join(home, 'bin');
    mkdirSync(bin);
    writeFileSync(join(bin, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$1" >>"$HOME/opened"\n', { mode: 0o755 });

    const x = await startDisplay(options.screen);
    stack.push(() => x.stop());
    if (process.env.TAVRIN_APP_E2E_WATCH) console.log(`app-e2e: display ${x.display} (x11vnc -display ${x.display} -viewonly)`);
    const bus = await startSessionBus(home, runtime);
    stack.push(() => bus.stop());

    const env: NodeJS.ProcessEnv = {
      PATH: `${bin}:${process.env.PATH}`,
      LANG: 'C.UTF-8',
      DISPLAY: x.display,
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      HOME: home,
      XDG_CONFIG_HOME: config,
      XDG_DATA_HOME: join(home, '.local', 'share'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_RUNTIME_DIR: runtime,
      ...(options.accessible ? {} : { NO_AT_BRIDGE: '1' }),
      GDK_BACKEND: 'x11',
      TMPDIR: home,
      ...options.env,
    };

    if (options.accessible) {
      const a11y = await startAccessibilityBus(env);
      stack.push(() => a11y.stop());
    }

    const built = buildConfig();
    const standin = await startStandin({
      host: '127.0.0.1',
      sitePort: loopbackPort(built.TAVRIN_SITE_URL)!,
      authPort: loopbackPort(built.TAVRIN_AUTH_URL)!,
      authKey: built.TAVRIN_AUTH_KEY,
      tls: options.tls ? { ...options.tls, port: 0 } : null,
    });
    stack.push(() => standin.close());

    const title = options.windowTitle ?? 'Canvas';
    const w = await startWithLine(
      [testWindowProgram(), '--size', '640', '480', '--pos', '40', '40', '--title', title, '--framed'],
      env,
      1,
      (l) => l.startsWith('window '),
    );
    stack.push(() => w.owned.stop());
    const testWindow = new TestWindow(w.owned, Number(w.line.split(' ')[1]));

    const opened = join(home, 'opened');
    return {
      env,
      home,
      opened: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
      recordings: join(home, videos.toString(), 'Tavrin'),
      appData: join(home, '.local', 'share', 'art.tavrin.recorder'),
      standin,
      testWindow,
      defer: (undo) => void stack.push(undo),
      close,
    };
  } catch (error) {
    await close();
    throw error;
  }
}

/**
 * Starts the stage (startStage), WebKitWebDriver, and a session that starts the executable with
 * --automation. close() ends them in reverse and removes the home.
 */
export async function startApp(options: AppOptions = {}): Promise<TavrinApp> {
  const stage = await startStage(options);
  try {
    const { env } = stage;
    const port = await freePort();
    const driver = new Owned('WebKitWebDriver', spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] }));
    stage.defer(() => driver.stop());
    // The executables it starts share its standard error: kept for the test, and shown as before.
    let errors = '';
    driver.child.stderr!.setEncoding('utf8');
    driver.child.stderr!.on('data', (chunk: string) => {
      errors += chunk;
      process.stderr.write(chunk);
    });
    const driverUrl = `http://127.0.0.1:${port}`;
    await poll('WebKitWebDriver to listen', 10_000, async () => ((await fetch(`${driverUrl}/status`)).ok ? true : undefined));

    const session = await Session.create(driverUrl, {
      'webkitgtk:browserOptions': { binary: options.binary ?? executable(), args: ['--automation', ...(options.args ?? [])] },
    });
    stage.defer(() => session.delete());
    return { ...stage, session, driverUrl, errors: () => errors };
  } catch (error) {
    await stage.close();
    throw error;
  }
}

/** A test file's hold on the application: one application a test, closed after each test. */
export interface AppSuite {
  /** Why the suite cannot run against this build, or null when it can. */
  readonly why: string | null;
  /** The running test's application; throws before `start`. */
  readonly app: TavrinApp;
  start(options?: AppOptions): Promise<TavrinApp>;
  /** Closes the running test's application, if any (again after each test). */
  close(): Promise<void>;
}

/** Sets up a test file of the suite: warns when it is skipped and closes the application after each test. */
export function appSuite(): AppSuite {
  const why = unavailable();
  if (why) console.warn(`app-e2e: skipped: ${why}`);
  let app: TavrinApp | undefined;
  const close = async () => {
    await app?.close();
    app = undefined;
  };
  afterEach(close);
  return {
    why,
    get app() {
      if (!app) throw new Error('no application started in this test');
      return app;
    },
    async start(options) {
      app = await startApp(options);
      return app;
    },
    close,
  };
}
