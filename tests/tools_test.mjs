// tools/run and tools/setup as a newcomer meets them. tools/run's own desktop code
// (tools/lib/desktop.sh, which it sources) is run as it is: the virtual display gets a tray in
// which the real executable's status item docks (without a GTK critical), the banner suggests
// only what the set-up installs, and the end of the application is told (exit status, signal,
// core). tools/run waits for the stand-ins' own word that they serve. tools/setup stops at once on
// a Node.js older than the page's tools need.
//
// usage: node tools_test.mjs <repository> <tavrin-recorder executable>

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { after, describe, test } from 'node:test';

const [top, recorder] = process.argv.slice(2).map((path) => resolve(path));
const desktop = join(top, 'tools', 'lib', 'desktop.sh');
const work = mkdtempSync(join(tmpdir(), 'tavrin-tools-'));
after(() => rmSync(work, { recursive: true, force: true }));

/** Runs a bash script with tools/run's desktop code sourced, ending what it started. */
function withDesktop(script, { env = {}, cwd = work, timeout = 120_000 } = {}) {
  const full = `set -euo pipefail
started=()
trap 'for p in "\${started[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
source "$DESKTOP_SH"
${script}`;
  const base = { ...process.env };
  delete base.DISPLAY;
  delete base.DBUS_SESSION_BUS_ADDRESS;
  return spawnSync('bash', ['-c', full], {
    cwd,
    env: { ...base, DESKTOP_SH: desktop, ...env },
    encoding: 'utf8',
    timeout,
  });
}

describe("tools/run's virtual display", () => {
  test("has a tray in which the status item's window docks and opens its menu", () => {
    const home = join(work, 'home');
    mkdirSync(home, { recursive: true });
    // What tools/run does without a display, then the application; the windows under the tray's
    // panel are listed once one of them belongs to the application.
    const result = withDesktop(
      `start_virtual_display
start_tray_host
start_session_bus
"$RECORDER" >"$HOME/app.log" 2>&1 &
app=$!
started+=($app)
echo "app $app"
for _ in $(seq 1 600); do
  panel=$(xwininfo -root -tree | awk '/\\("panel" "trayer"\\)/ {print $1; exit}')
  if [ -n "$panel" ]; then
    docked=$(xwininfo -tree -id "$panel" | grep -o '^ *0x[0-9a-f]*' | tr -d ' ' | tail -n +2)
    for w in $docked; do
      if xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q "= $app$"; then
        echo "docked $w"
        xprop -id "$w" WM_NAME _XEMBED_INFO
        # A click on it opens the status item's menu, as on a desktop.
        xdotool mousemove --window "$w" 8 8 click 1
        for _ in $(seq 1 100); do
          for m in $(xwininfo -root -children | grep -o '^ *0x[0-9a-f]*'); do
            if xprop -id "$m" _NET_WM_PID _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q POPUP_MENU &&
              xprop -id "$m" _NET_WM_PID | grep -q "= $app$" &&
              xwininfo -id "$m" | grep -q IsViewable; then
              echo "menu $m"
              # What the application said meanwhile: the tray has mapped its icon by now.
              echo "--- log"
              cat "$HOME/app.log"
              exit 0
            fi
          done
          sleep 0.1
        done
        exit 0
      fi
    done
  fi
  sleep 0.1
done
echo "panel \${panel:-none}"
xwininfo -root -tree
cat "$HOME/app.log"
exit 1`,
      {
        env: {
          RECORDER: recorder,
          HOME: home,
          XDG_DATA_HOME: join(home, 'data'),
          XDG_CACHE_HOME: join(home, 'cache'),
          XDG_CONFIG_HOME: join(home, 'config'),
          NO_AT_BRIDGE: '1',
        },
      },
    );
    assert.equal(result.status, 0, `the status item did not dock in the tray:\n${result.stdout}\n${result.stderr}`);
    // The docked window is the status item's ("Tavrin"), mapped by the tray (XEmbed's mapped flag).
    assert.match(result.stdout, /WM_NAME\(STRING\) = "Tavrin"/);
    assert.match(result.stdout, /_XEMBED_INFO\(_XEMBED_INFO\) = 0x[0-9a-f]+, 0x1/);
    assert.match(result.stdout, /^menu 0x/m, `a click on the docked icon opened no menu:\n${result.stdout}`);
    // Docking leaves GTK's window updates balanced (a tray icon named after it was shown is made
    // twice, and its second window thawed once too often as the tray maps it).
    assert.doesNotMatch(result.stdout, /Gdk-CRITICAL/, `the application logged a critical:\n${result.stdout}`);
  });

  test('is described with a way to see it and a window to record there, both of which the set-up installs', () => {
    const result = withDesktop('DISPLAY=:99; describe_display');
    assert.equal(result.status, 0, result.stderr);
    const viewers = [...result.stdout.matchAll(/([\w.-]+) -display :99/g)].map((m) => m[1]);
    assert.ok(viewers.length > 0, `the banner suggests no way to see the display:\n${result.stdout}`);
    const windows = [...result.stdout.matchAll(/DISPLAY=:99 ([\w.-]+)/g)].map((m) => m[1]);
    assert.ok(windows.length > 0, `the banner suggests no window to record:\n${result.stdout}`);
    const commands = [...viewers, ...windows];
    const wanted = readFileSync(join(top, 'tools', 'debian-packages'), 'utf8')
      .split('\n')
      .filter((line) => line && !line.startsWith('#'));
    for (const command of commands) {
      // The package that holds the command, as installed here by tools/setup.
      const path = spawnSync('bash', ['-c', `command -v ${command}`], { encoding: 'utf8' }).stdout.trim();
      assert.ok(path, `${command} is not installed`);
      const owner = spawnSync('dpkg', ['-S', path], { encoding: 'utf8' }).stdout.split(':')[0];
      assert.ok(wanted.includes(owner), `${command} (${owner || 'no package'}) is not in tools/debian-packages`);
    }
  });

  test('is described with a window to record that Tavrin lists', () => {
    // The banner's command, run as it is printed, then the windows Tavrin would offer there.
    const result = withDesktop(
      `start_virtual_display
command=$(describe_display | grep -o "DISPLAY=$DISPLAY .* &$")
echo "$command"
eval "$command"
started+=($!)
for _ in $(seq 1 100); do
  listed=$("$RECORDER" --list-windows)
  [ "$listed" != "[]" ] && break
  sleep 0.1
done
echo "$listed"`,
      { env: { RECORDER: recorder, NO_AT_BRIDGE: '1' } },
    );
    assert.equal(result.status, 0, result.stderr);
    const [command = '', listed = ''] = result.stdout.trim().split('\n');
    assert.match(command, /^DISPLAY=:\d+ \w+/);
    assert.notDeepEqual(JSON.parse(listed), [], `Tavrin lists no window after ${command}`);
  });
});

describe("the scripts' command lines", () => {
  // Copies of the scripts whose set-up only leaves a mark: asking for help must not reach it.
  const tree = join(work, 'scripts');
  mkdirSync(join(tree, 'tools', 'lib'), { recursive: true });
  for (const name of ['run', 'test']) copyFileSync(join(top, 'tools', name), join(tree, 'tools', name));
  copyFileSync(desktop, join(tree, 'tools', 'lib', 'desktop.sh'));
  const mark = join(work, 'setup-ran');
  writeFileSync(join(tree, 'tools', 'setup'), `#!/bin/sh\ntouch "${mark}"\nexit 1\n`);
  chmodSync(join(tree, 'tools', 'setup'), 0o755);

  const cases = [
    ['run', ['--help'], 0],
    ['run', ['-h'], 0],
    ['run', ['--lsit-windows'], 2],
    ['run', ['--list-windows', 'extra'], 2],
    ['test', ['--help'], 0],
    ['test', ['--verbose'], 2],
  ];
  for (const [script, args, status] of cases) {
    test(`tools/${script} ${args.join(' ')} ${status === 0 ? 'prints its usage' : 'is refused'} before anything runs`, () => {
      rmSync(mark, { force: true });
      const result = spawnSync(join(tree, 'tools', script), args, { encoding: 'utf8', timeout: 30_000 });
      assert.equal(result.status, status, result.stderr);
      const usage = status === 0 ? result.stdout : result.stderr;
      assert.match(usage, new RegExp(`^usage: tools/${script} `, 'm'));
      if (status !== 0) assert.match(result.stderr, new RegExp(`unknown argument: ${args.at(-1)}`));
      assert.equal(existsSync(mark), false, 'the set-up ran');
    });
  }
});

describe('the end of the application', () => {
  const pattern = readFileSync('/proc/sys/kernel/core_pattern', 'utf8').trim();
  const cases = [
    { name: 'an exit status', body: 'exit 3', status: 3, line: /^run: Tavrin ended with exit status 3\.$/m },
    {
      name: 'a crash without a core',
      limit: '0',
      body: 'kill -SEGV $$',
      status: 139,
      line: /^run: Tavrin was ended by the signal SIGSEGV; no core was dumped \(the core size limit is 0: run 'ulimit -c unlimited' before tools\/run to keep one\)\.$/m,
    },
    {
      name: 'a crash with a core',
      limit: 'unlimited',
      body: 'kill -ABRT $$',
      status: 134,
      line: pattern.includes('systemd-coredump')
        ? /^run: Tavrin was ended by the signal SIGABRT; its core was dumped to systemd-coredump \(coredumpctl info \d+\)\.$/m
        : pattern.startsWith('|')
          ? /^run: Tavrin was ended by the signal SIGABRT; its core was dumped to the program \S+ /m
          : /^run: Tavrin was ended by the signal SIGABRT; its core was dumped to (\/.+)\.$/m,
    },
    { name: 'a kill', body: 'kill -KILL $$', status: 137, line: /^run: Tavrin was ended by the signal SIGKILL\.$/m },
  ];
  for (const c of cases) {
    test(`is told: ${c.name}`, () => {
      const folder = join(work, `end-${c.status}`);
      mkdirSync(folder, { recursive: true });
      // A stand-in for the executable, under its name (a core pattern may name the program).
      const program = join(folder, 'tavrin-recorder');
      writeFileSync(program, `#!/bin/sh\n${c.body}\n`);
      chmodSync(program, 0o755);
      const result = withDesktop(
        `${c.limit ? `ulimit -c ${c.limit}` : ''}
status=0
run_app "$PROGRAM" || status=$?
echo "status $status"
describe_end`,
        { env: { PROGRAM: program }, cwd: folder },
      );
      assert.equal(result.status, 0, result.stderr);
      assert.match(result.stdout, new RegExp(`^status ${c.status}$`, 'm'));
      const line = result.stdout.match(c.line);
      assert.ok(line, `no such line:\n${result.stdout}`);
      if (line[1]) assert.ok(existsSync(line[1]), `no core at ${line[1]}`);
    });
  }
});

describe("tools/run's end", () => {
  // An INT, a TERM or an HUP sent to tools/run alone (as a script, a service manager or a closed
  // terminal sends it) while the application runs: it goes on to the application at once, and once
  // that has ended tools/run says how and ends what it started, with the status 130. The
  // application either ends by the signal or handles it (as Tavrin does, ending in order) and exits.
  /** tools/run's desktop code and its traps, for a script to follow: what it started ends on exit. */
  const toolsRunTraps = `set -euo pipefail
source "$DESKTOP_SH"
started=()
trap end_started EXIT
pass_signals_on`;
  /** Runs a script with tools/run's desktop code and its traps: what it started ends on exit. */
  const asToolsRun = (script, env = {}) =>
    spawnSync(
      'bash',
      [
        '-c',
        `${toolsRunTraps}
${script}`,
      ],
      { env: { ...process.env, DESKTOP_SH: desktop, ...env }, encoding: 'utf8', timeout: 30_000 },
    );
  const programs = [
    {
      name: 'ends by it',
      body: 'exec sleep 600',
      line: (signal) => `run: Tavrin was ended by the signal SIG${signal}.`,
    },
    {
      name: 'handles it',
      body: "trap 'exit 7' INT TERM HUP\nwhile :; do sleep 0.1; done",
      line: () => 'run: Tavrin ended with exit status 7.',
    },
  ];
  for (const signal of ['INT', 'TERM', 'HUP']) {
    for (const program of programs) {
      test(`after ${signal} to an application that ${program.name}, ends what it started`, () => {
        const path = join(work, `app-${signal}-${program.body.length}`);
        writeFileSync(path, `#!/bin/sh\n${program.body}\n`);
        chmodSync(path, 0o755);
        const result = asToolsRun(
          `sleep 600 &
started+=($!)
echo "helper $!"
(sleep 0.5; kill -${signal} $$) &
status=0
run_app "$PROGRAM" || status=$?
[ -z "\${signal_seen:-}" ] || status=130
exit "$status"`,
          { PROGRAM: path },
        );
        // Without passing it on, tools/run would wait for the application to end of itself.
        assert.equal(result.error, undefined, `tools/run did not end: ${result.error}`);
        assert.equal(result.status, 130, result.stderr);
        assert.ok(result.stdout.split('\n').includes(program.line(signal)), `no such line:\n${result.stdout}`);
        const helper = Number(result.stdout.match(/^helper (\d+)$/m)?.[1]);
        let alive = true;
        for (let i = 0; i < 50 && alive; i++) {
          alive = existsSync(`/proc/${helper}`) && !readFileSync(`/proc/${helper}/stat`, 'utf8').includes(') Z ');
          if (alive) spawnSync('sleep', ['0.1']);
        }
        assert.ok(!alive, `process ${helper} that tools/run started is still running`);
      });
    }
  }

  test("Ctrl+C in the terminal leaves the virtual display to the application until it has ended", async () => {
    // The terminal sends its INT to its whole foreground group: the application, tools/run and,
    // unless they are kept apart, the servers it started. An X server ends at an INT, which would
    // take the display from an application that still keeps its work as it ends.
    const path = join(work, 'app-ctrl-c');
    const ready = join(work, 'app-ctrl-c.ready');
    writeFileSync(
      path,
      `#!/bin/sh
trap 'trap "" INT; sleep 1; xdotool getdisplaygeometry >/dev/null 2>&1 && exit 0; exit 9' INT
touch "$READY"
while :; do sleep 0.1; done
`,
    );
    chmodSync(path, 0o755);
    const base = { ...process.env };
    delete base.DISPLAY;
    const group = spawn(
      'bash',
      [
        '-c',
        `${toolsRunTraps}
start_virtual_display
status=0
run_app "$PROGRAM" || status=$?
exit "$status"`,
      ],
      // A group of its own, as a terminal gives the command it runs.
      { env: { ...base, DESKTOP_SH: desktop, PROGRAM: path, READY: ready }, detached: true },
    );
    let stdout = '';
    group.stdout.on('data', (chunk) => (stdout += chunk));
    const ended = new Promise((done) => group.on('exit', (code) => done(code)));
    for (let i = 0; i < 200 && !existsSync(ready); i++) await new Promise((r) => setTimeout(r, 100));
    assert.ok(existsSync(ready), 'the application did not start');
    process.kill(-group.pid, 'SIGINT');
    await ended;
    assert.ok(stdout.split('\n').includes('run: Tavrin ended with exit status 0.'), `the display went first:\n${stdout}`);
  });

  test("ends, before its bus goes, the invoking user's copies launched again on its bus or display, and no other", () => {
    // A copy launched again while the first was ending starts afresh once that one has ended; it
    // is ended by its process id while the bus still carries it. A copy of the same program on
    // another bus, one on the display's number from before its server started (numbers are
    // reused), and, when this runs as root, another user's copy on the same bus are left alone.
    const folder = join(work, 'left');
    mkdirSync(folder, { recursive: true });
    // A program whose process is its own (its /proc exe is this path): a copy of bash, which
    // another user may run too.
    const program = join(folder, 'tavrin-recorder');
    copyFileSync('/bin/bash', program);
    for (const path of [work, folder]) chmodSync(path, 0o755);
    chmodSync(program, 0o755);
    const told = join(folder, 'told');
    const asRoot = process.getuid() === 0;
    const loop = "-c 'while :; do sleep 0.1; done'";
    const result = asToolsRun(
      `DISPLAY=:4242 "$PROGRAM" ${loop} >/dev/null 2>&1 &
echo "before-display $!"
sleep 0.05
# The display's server: started after that copy, as a display taken up again.
sleep 600 &
started+=($!)
own_display=:4242 own_display_server=$!
sleep 0.05
start_session_bus
# Launched again on this bus: at its TERM, says whether the bus is still there.
DBUS_SESSION_BUS_ADDRESS=$own_bus "$PROGRAM" -c 'trap "dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1 && echo bus-up >\"$TOLD\" || echo bus-gone >\"$TOLD\"; exit 0" TERM; while :; do sleep 0.1; done' >/dev/null 2>&1 &
echo "again $!"
DISPLAY=:4242 "$PROGRAM" ${loop} >/dev/null 2>&1 &
echo "on-display $!"
DBUS_SESSION_BUS_ADDRESS=unix:path=/nowhere "$PROGRAM" ${loop} >/dev/null 2>&1 &
echo "elsewhere $!"
if [ -n "$AS_ROOT" ]; then
  DBUS_SESSION_BUS_ADDRESS=$own_bus setpriv --reuid=65534 --regid=65534 --clear-groups "$PROGRAM" ${loop} >/dev/null 2>&1 &
  echo "other-user $!"
fi
run_app "$PROGRAM" -c 'sleep 0.5; exit 0'`,
      { PROGRAM: program, TOLD: told, AS_ROOT: asRoot ? '1' : '' },
    );
    const pid = (name) => Number(result.stdout.match(new RegExp(`^${name} (\\d+)$`, 'm'))?.[1]);
    const running = (id) => existsSync(`/proc/${id}`) && !readFileSync(`/proc/${id}/stat`, 'utf8').includes(') Z ');
    const left = ['before-display', 'elsewhere', ...(asRoot ? ['other-user'] : [])];
    try {
      assert.equal(result.status, 0, result.stderr);
      const ended = [pid('again'), pid('on-display')].sort((a, b) => a - b);
      assert.match(result.stdout, new RegExp(`^run: Tavrin launched again on this session runs on \\(process ${ended.join(' ')}\\); ending it too\\.$`, 'm'));
      assert.equal(readFileSync(told, 'utf8'), 'bus-up\n');
      for (const name of left) assert.ok(running(pid(name)), `the copy ${name} was ended`);
    } finally {
      for (const name of ['again', 'on-display', ...left]) if (pid(name)) spawnSync('kill', ['-KILL', String(pid(name))]);
    }
  });

  test('before the application has started, a TERM ends tools/run at once', () => {
    const result = asToolsRun(`(sleep 0.3; kill -TERM $$) &
sleep 5 & wait $!
echo "not ended"`);
    assert.equal(result.status, 130, result.stderr);
    assert.doesNotMatch(result.stdout, /not ended/);
  });
});

describe("tools/run's stand-ins", () => {
  // tools/run's start of the stand-ins as it is (tools/lib/standins.sh), with the real stand-in and
  // with programs that take their time, end at once or never say that they serve.
  const standins = join(top, 'tools', 'lib', 'standins.sh');
  const script = join(top, 'tools', 'standin', 'standin.mjs');
  const state = join(work, 'standins', 'state.json');
  mkdirSync(join(work, 'standins'), { recursive: true });
  /** start_standins with the command after it; ends what it started. */
  const start = (name, command, env = {}) =>
    spawnSync(
      'bash',
      [
        '-c',
        `set -euo pipefail
source "$STANDINS_SH"
started=()
trap 'for p in "\${started[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
start_standins "$LOG" ${command}
echo started`,
      ],
      { env: { ...process.env, STANDINS_SH: standins, LOG: join(work, 'standins', `${name}.log`), ...env }, encoding: 'utf8', timeout: 60_000 },
    );
  const serves = 'echo "standin: web service http://127.0.0.1:1, sign-in http://127.0.0.1:2" >&2; exec sleep 600';
  const cases = [
    { name: 'the real stand-in', command: `node "${script}" --site-port 0 --auth-port 0 --state "${state}"`, started: true },
    // Longer than the fixed 5 s that a start once waited, after which it called them up.
    { name: 'stand-ins that take 6 s', command: `bash -c 'sleep 6; ${serves}'`, started: true, out: /^run: waiting for the stand-in services to start/m },
    {
      name: 'stand-ins that end at once',
      command: `bash -c 'echo "standin: another stand-in keeps its state there" >&2; exit 1'`,
      err: /^standin: another stand-in keeps its state there\nrun: the stand-in services did not start \(their log above is .*\)$/m,
    },
    {
      name: 'stand-ins that never say that they serve',
      command: "bash -c 'exec sleep 600'",
      env: { standin_wait: '2' },
      err: /^run: the stand-in services did not start within 2 s \(their log above is .*\)$/m,
    },
  ];
  for (const c of cases) {
    test(`with ${c.name}, ${c.started ? 'goes on once they say that they serve' : 'stops and says why'}`, () => {
      const result = start(c.name.replaceAll(' ', '-'), c.command, c.env);
      assert.equal(result.error, undefined, `the start did not end: ${result.error}`);
      assert.equal(result.status, c.started ? 0 : 1, result.stderr);
      assert.equal(result.stdout.includes('started'), Boolean(c.started), result.stdout);
      if (c.out) assert.match(result.stdout, c.out);
      if (c.err) assert.match(result.stderr, c.err);
    });
  }
});

describe('tools/setup', () => {
  // A copy of what the set-up reads, so nothing of the real tree is installed or changed: its
  // Debian packages count as installed, and the page has no lock file to install from.
  const tree = join(work, 'setup');
  mkdirSync(join(tree, 'tools'), { recursive: true });
  mkdirSync(join(tree, 'apps', 'recorder', 'ui'), { recursive: true });
  copyFileSync(join(top, 'tools', 'setup'), join(tree, 'tools', 'setup'));
  copyFileSync(join(top, 'tools', 'debian-packages'), join(tree, 'tools', 'debian-packages'));
  copyFileSync(join(top, 'apps', 'recorder', 'ui', 'package.json'), join(tree, 'apps', 'recorder', 'ui', 'package.json'));
  const fakes = join(work, 'fake-bin');
  mkdirSync(fakes, { recursive: true });
  const asked = join(work, 'dpkg-asked');
  writeFileSync(join(fakes, 'dpkg-query'), `#!/bin/sh\necho "$@" >>"${asked}"\nprintf installed\n`);
  chmodSync(join(fakes, 'dpkg-query'), 0o755);

  const setupWith = (version) => {
    writeFileSync(join(fakes, 'node'), `#!/bin/sh\n[ "$1" = --version ] && echo ${version}\n`);
    chmodSync(join(fakes, 'node'), 0o755);
    rmSync(asked, { force: true });
    return spawnSync(join(tree, 'tools', 'setup'), [], {
      env: { ...process.env, PATH: `${fakes}:${process.env.PATH}` },
      encoding: 'utf8',
      timeout: 60_000,
    });
  };

  for (const version of ['v18.19.0', 'v20.18.3', 'v19.9.0']) {
    test(`stops at once on Node.js ${version}`, () => {
      const result = setupWith(version);
      assert.notEqual(result.status, 0);
      assert.match(
        result.stderr,
        new RegExp(`needs Node\\.js 20\\.19 or newer; ${version.slice(1).replaceAll('.', '\\.')} was found at ${fakes}/node`),
      );
      // Before anything else: no package was even looked at.
      assert.equal(existsSync(asked), false);
    });
  }

  for (const version of ['v20.19.0', 'v22.1.0', 'v24.0.0-pre']) {
    test(`goes on with Node.js ${version}`, () => {
      const result = setupWith(version);
      assert.equal(result.status, 0, result.stderr);
      assert.doesNotMatch(result.stderr, /needs Node\.js/);
    });
  }
});
