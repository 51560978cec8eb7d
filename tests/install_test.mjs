// `cmake --install` as a user runs it: under any umask the installed folders and files are not
// writable by the group or other users; a relative --prefix reaches the desktop entry as an
// absolute path; the desktop entry names the windows' class and PNG icons stand beside the SVG; a
// prefix that the entry could not name (a double quote, a backslash, a line break, $, %, a
// backtick) is refused before anything is copied, also on a retry, whether the whole install or
// the menu's entry alone is installed.
//
// usage: node install_test.mjs <build folder>
// Exit status 77 (skipped) when the build carries only the placeholder page.

import { spawnSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const build = process.argv[2];
const work = mkdtempSync(join(tmpdir(), 'tavrin-install-'));
let failures = 0;
function check(ok, what) {
  if (!ok) {
    console.error(`FAILED: ${what}`);
    failures += 1;
  }
}

// cmake --install under umask 000, from `cwd`, with a home folder of its own (every prefix lies
// in it, so the menu's files go to its data folder, also for root).
const home = join(work, 'home');
function install(prefix, cwd = home, component = '') {
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data') };
  delete env.TAVRIN_DESKTOP_DATA_DIR;
  delete env.DESTDIR;
  const only = component ? ` --component ${component}` : '';
  return spawnSync('sh', ['-c', `umask 000; exec cmake --install "$0" --prefix "$1"${only}`, build, prefix],
                   { cwd, env, encoding: 'utf8' });
}

// Every path below `root` whose mode lets the group or other users write (links aside).
function sharedWritable(root) {
  const out = [];
  const walk = (path) => {
    const st = lstatSync(path);
    if (st.isSymbolicLink()) return;
    if (st.mode & 0o022) out.push(`${path} ${(st.mode & 0o777).toString(8)}`);
    if (st.isDirectory()) for (const name of readdirSync(path)) walk(join(path, name));
  };
  walk(root);
  return out;
}

function pngSize(path) {
  const bytes = readFileSync(path);
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
}

try {
  mkdirSync(home);
  const prefix = join(home, 'opt', 'tavrin');
  const first = install(prefix);
  if (first.status !== 0 && first.stderr.includes('placeholder page')) {
    console.log('skipped: a build without the page');
    process.exit(77);
  }
  check(first.status === 0, `install:\n${first.stderr}`);
  const data = join(home, 'data');
  check(sharedWritable(prefix).length === 0, `the install folder is private to write: ${sharedWritable(prefix)}`);
  check(sharedWritable(data).length === 0, `the menu's files are private to write: ${sharedWritable(data)}`);
  const entry = readFileSync(join(data, 'applications', 'art.tavrin.recorder.desktop'), 'utf8');
  check(entry.includes(`\nExec="${prefix}/bin/tavrin-recorder"\n`), `the entry runs the installed program:\n${entry}`);
  check(entry.includes('\nStartupWMClass=Art.tavrin.recorder\n'), `the entry names the windows' class:\n${entry}`);
  for (const root of [join(prefix, 'share'), data]) {
    check(existsSync(join(root, 'icons', 'hicolor', 'scalable', 'apps', 'art.tavrin.recorder.svg')), `the SVG icon in ${root}`);
    for (const size of [48, 128, 256]) {
      const png = join(root, 'icons', 'hicolor', `${size}x${size}`, 'apps', 'art.tavrin.recorder.png');
      check(existsSync(png) && pngSize(png) === `${size}x${size}`, `the ${size} px icon in ${root}`);
    }
  }

  // A relative prefix is the folder below where cmake ran.
  mkdirSync(join(home, 'here'));
  const relative = install('rel/tavrin', join(home, 'here'));
  check(relative.status === 0, `install to a relative prefix:\n${relative.stderr}`);
  const relativeEntry = readFileSync(join(data, 'applications', 'art.tavrin.recorder.desktop'), 'utf8');
  check(relativeEntry.includes(`\nExec="${join(home, 'here', 'rel', 'tavrin')}/bin/tavrin-recorder"\n`),
        `a relative prefix is named absolute:\n${relativeEntry}`);

  // A single quote and a space are fine: the entry quotes the path with double quotes.
  const quoted = join(home, 'opt', "Ada's work");
  const apostrophe = install(quoted);
  check(apostrophe.status === 0, `install to a path with a single quote:\n${apostrophe.stderr}`);
  const quotedEntry = readFileSync(join(data, 'applications', 'art.tavrin.recorder.desktop'), 'utf8');
  check(quotedEntry.includes(`\nExec="${quoted}/bin/tavrin-recorder"\n`), `the entry names it:\n${quotedEntry}`);

  // Refused, and refused again: nothing was copied the first time, and the menu's entry is still
  // the last good one. A backslash is refused as it is given, before the path is made absolute
  // (which would turn it into a slash).
  const entryPath = join(data, 'applications', 'art.tavrin.recorder.desktop');
  const lastEntry = readFileSync(entryPath, 'utf8');
  for (const component of ['', 'menu']) {
    for (const name of ['say "cheese"', 'back\\slash', 'two\nlines', 'a$HOME', '100%f', 'a`id`']) {
      const refused = join(home, 'opt', name);
      const what = `${component || 'the whole install'} to ${JSON.stringify(refused)}`;
      for (const attempt of ['first', 'retry']) {
        const result = install(refused, home, component);
        check(result.status !== 0 && result.stderr.includes('may not hold double quotes'), `the ${attempt} ${what} is refused:\n${result.stderr}`);
        for (const made of [refused, join(home, 'opt', 'back', 'slash')]) {
          check(!existsSync(made) || readdirSync(made).length === 0, `the ${attempt} refusal of ${what} copied nothing to ${made}`);
        }
        check(readFileSync(entryPath, 'utf8') === lastEntry, `the ${attempt} refusal of ${what} left the menu's entry as it was`);
      }
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

if (failures > 0) process.exit(1);
console.log('the install is private to write and names itself for the menu');
