// The build's configured addresses and sign-in key reach the page: a separate build folder is
// configured with values of its own, only the embedded page is built, and its JavaScript (read
// back out of the generated asset table) must carry them. A key without the publishable form is
// refused at configure time.
//
// usage: node page_config_test.mjs <source folder>
// Exit status 77 (skipped) when the page's npm packages are not installed.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

const source = process.argv[2];
const ui = join(source, 'apps', 'recorder', 'ui');
if (!existsSync(join(ui, 'node_modules'))) {
  console.log("skipped: the page's npm packages are not installed (run tools/setup)");
  process.exit(77);
}

const wanted = {
  TAVRIN_SITE_URL: 'https://studio.config-test.example',
  TAVRIN_SITE_HOST: 'studio.config-test.example',
  TAVRIN_AUTH_URL: 'https://project.signin.config-test.example',
  TAVRIN_AUTH_DOMAIN: 'signin.config-test.example',
  TAVRIN_AUTH_KEY: 'sb_publishable_ConfigTest-key_42',
};

const work = mkdtempSync(join(tmpdir(), 'tavrin-page-config-'));
let failures = 0;
function check(ok, what) {
  if (!ok) {
    console.error(`FAILED: ${what}`);
    failures += 1;
  }
}
function cmake(args) {
  return spawnSync('cmake', args, { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
}
function defines(values) {
  return Object.entries(values).map(([name, value]) => `-D${name}=${value}`);
}

// The JavaScript files of a generated asset table, inflated.
function embeddedScripts(tablePath) {
  const table = readFileSync(tablePath, 'utf8');
  const arrays = new Map();
  for (const m of table.matchAll(/const unsigned char (k\d+)\[\] = \{([^}]*)\};/g)) {
    const bytes = m[2].split(',').map((s) => s.trim()).filter((s) => s !== '').map(Number);
    arrays.set(m[1], Buffer.from(bytes));
  }
  const scripts = [];
  for (const m of table.matchAll(/\{"([^"]*)", (k\d+), sizeof k\d+, \d+u\}/g)) {
    if (m[1].endsWith('.js')) scripts.push(inflateSync(arrays.get(m[2])).toString('utf8'));
  }
  return scripts;
}

try {
  const build = join(work, 'build');
  const configured = cmake(['-S', source, '-B', build, '-G', 'Ninja', ...defines(wanted)]);
  check(configured.status === 0, `configure with other values:\n${configured.stdout}${configured.stderr}`);
  if (configured.status === 0) {
    const built = cmake(['--build', build, '--target', 'tavrin_page_table']);
    check(built.status === 0, `build of the page:\n${built.stdout}${built.stderr}`);
    const table = join(build, 'apps', 'recorder', 'app', 'shell', 'generated', 'page_assets.cpp');
    const scripts = existsSync(table) ? embeddedScripts(table) : [];
    check(scripts.length > 0, 'the embedded page holds JavaScript');
    const text = scripts.join('\n');
    for (const name of ['TAVRIN_SITE_URL', 'TAVRIN_AUTH_URL', 'TAVRIN_AUTH_KEY']) {
      check(text.includes(wanted[name]), `the page's JavaScript carries ${name} (${wanted[name]})`);
    }
  }

  // A secret key of the sign-in service must never ship inside the page.
  const secret = 'sb_secret_ConfigTest_42';
  const refused = cmake(['-S', source, '-B', join(work, 'refused'), '-G', 'Ninja', `-DTAVRIN_AUTH_KEY=${secret}`]);
  check(
    refused.status !== 0 && refused.stderr.includes('TAVRIN_AUTH_KEY must be a publishable key'),
    `configure refuses the key ${secret}`,
  );
} finally {
  rmSync(work, { recursive: true, force: true });
}

if (failures > 0) process.exit(1);
console.log('the configured values reach the page');
