// The self-update as the user makes it: an installed copy of this build runs under WebDriver, the
// stand-in offers the next version (this build's program with its patch number raised, signed
// with the local build's test key and served over https), the page shows it on the sign-in
// screen, and "Update and restart" installs it and restarts the same process as the new program,
// whose page then shows the new version.

import { execFile } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync } from 'node:fs';
import { machine, tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { afterEach, describe, expect, it } from 'vitest';
import { appSuite, buildConfig, buildDir } from './app';
import { poll, Session } from './webdriver';

const run = promisify(execFile);
const top = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', '..');
const nextProgram = () => join(buildDir(), 'tests', 'tavrin-recorder-next');
const suite = appSuite();

let work: string | undefined;
let pid: number | undefined;
let restarted: Session | undefined;

afterEach(async () => {
  await restarted?.delete().catch(() => {});
  restarted = undefined;
  // The restarted program is no longer the driver's to end.
  if (pid !== undefined) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // already gone
    }
  }
  await suite.close();
  if (work) rmSync(work, { recursive: true, force: true });
  work = undefined;
  pid = undefined;
});

/** The processes whose program is `program` (as /proc shows it). */
function processesOf(program: string): number[] {
  const out: number[] = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readlinkSync(`/proc/${entry}/exe`) === program) out.push(Number(entry));
    } catch {
      // not ours, or gone
    }
  }
  return out;
}

describe.skipIf(suite.why !== null)('updating through the page', () => {
  it('shows the next version, installs it on "Update and restart" and restarts into it', { timeout: 300_000 }, async () => {
    work = mkdtempSync(join(tmpdir(), 'tavrin-update-'));
    const root = join(work, 'opt', 'tavrin');
    const installed = join(root, 'bin', 'tavrin-recorder');
    await run('cmake', ['--install', buildDir(), '--prefix', root, '--component', 'app', '--strip']);
    const next = join(work, 'next');
    cpSync(root, next, { recursive: true });
    await run('strip', ['-o', join(next, 'bin', 'tavrin-recorder'), nextProgram()]);
    const config = buildConfig();
    const current = readFileSync(join(buildDir(), 'CMakeCache.txt'), 'utf8').match(/^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m)![1]!;
    const [major, minor, patch] = current.split('.').map(Number);
    const version = `${major}.${minor}.${patch! + 1}`;
    const archiveName = `tavrin-recorder-${version}.tar.gz`;
    await run('tar', ['-C', next, '-czf', join(work, archiveName), '.']);
    await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', join(work, 'key.pem'), '-out', join(work, 'cert.pem'), '-days', '2', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1']);

    const app = await suite.start({
      binary: installed,
      tls: { cert: join(work, 'cert.pem'), key: join(work, 'key.pem') },
      // The local build trusts the stand-in's certificate through this variable only.
      env: { TAVRIN_UPDATE_CA_FILE: join(work, 'cert.pem') },
    });
    const { session, standin } = app;
    [pid] = processesOf(installed);
    expect(pid).toBeDefined();

    // The launch check found nothing; the release goes up, and the user checks again.
    const status = () => session.text('.standalone-updates .update-status');
    await poll('the launch check', 30_000, async () => ((await status()) === 'You’re up to date.' ? true : undefined));
    await run('node', [join(top, 'packaging', 'release.mjs'), '--archive', join(work, archiveName), '--version', version,
      '--pubkey', config.TAVRIN_UPDATE_PUBKEY!, '--secret-key', join(top, 'tests', 'keys', 'update-test-secret.pem'),
      '--url', `${standin.secureSiteUrl}/releases/${archiveName}`, '--notes', 'Steadier brushes', '--manifest', join(work, 'latest.json')]);
    const put = await fetch(`${standin.siteUrl}/__standin/releases/${archiveName}`, {
      method: 'PUT',
      body: readFileSync(join(work, archiveName)),
    });
    expect(put.ok).toBe(true);
    const offered = await fetch(`${standin.siteUrl}/__standin/update`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ platform: `linux-${machine()}`, manifest: JSON.parse(readFileSync(join(work, 'latest.json'), 'utf8')) }),
    });
    expect(offered.ok).toBe(true);

    await session.click(await session.waitForText('.standalone-updates button', 'Check for updates'));
    await poll('the update to show', 30_000, async () => ((await status()) === `Version ${version} is available.` ? true : undefined));
    expect(await session.text('.standalone-updates .release-notes')).toBe('Steadier brushes');
    expect(await session.text('.standalone-updates .sr .ell')).toContain(` · ${current}`);

    await session.click(await session.waitForText('.standalone-updates button', 'Update and restart'));
    // The same process runs the new program from the installed path.
    const nextBytes = readFileSync(join(next, 'bin', 'tavrin-recorder'));
    await poll('the restart into the new version', 240_000, async () =>
      readlinkSync(`/proc/${pid}/exe`) === installed && readFileSync(`/proc/${pid}/exe`).equals(nextBytes) ? true : undefined,
    );

    // The driver's session ended with the old image. The new one, started with the same flag,
    // waits for the driver at the same inspector address: a session there reaches its page.
    await session.delete().catch(() => {});
    const inspector = readFileSync(`/proc/${pid}/environ`, 'utf8')
      .split('\0')
      .find((v) => v.startsWith('WEBKIT_INSPECTOR_SERVER='))!
      .slice('WEBKIT_INSPECTOR_SERVER='.length);
    restarted = await poll('a session on the new program', 30_000, () =>
      Session.create(app.driverUrl, { 'webkitgtk:browserOptions': { targetAddress: inspector } }),
    );
    expect(restarted.capabilities.browserVersion).toBe(version);
    const page = restarted;
    await poll('the new version on the page', 60_000, async () =>
      (await page.text('.standalone-updates .sr .ell')).endsWith(` · ${version}`) ? true : undefined,
    );
    // Its launch check finds the offered version is its own.
    await poll('the launch check', 30_000, async () =>
      (await page.text('.standalone-updates .update-status')) === 'You’re up to date.' ? true : undefined,
    );
    expect(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')).toContain('--automation');
    // Nothing but the install folder is left beside it.
    expect(readdirSync(join(work, 'opt'))).toEqual(['tavrin']);
  });
});
