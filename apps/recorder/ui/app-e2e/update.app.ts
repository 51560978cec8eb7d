// The self-update as the user makes it: an installed copy of this build runs under WebDriver, the
// stand-in offers the next version (this build's program with its patch number raised, signed
// with the local build's test key and served over https), the page shows it on the sign-in
// screen, and "Update and restart" installs it and restarts the same process as the new program,
// whose page then shows the new version.

import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { cpSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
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

/** A self-signed certificate for the stand-in's https site, in `dir`. */
async function certificate(dir: string): Promise<{ cert: string; key: string }> {
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  await run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1']);
  return { cert, key };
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
    const tls = await certificate(work);

    const app = await suite.start({
      binary: installed,
      tls,
      // The local build trusts the stand-in's certificate through this variable only.
      env: { TAVRIN_UPDATE_CA_FILE: tls.cert },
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

  it('keeps the focus on "Update and restart" while a slow download runs and after it fails', { timeout: 180_000 }, async () => {
    work = mkdtempSync(join(tmpdir(), 'tavrin-update-'));
    const tls = await certificate(work);
    const app = await suite.start({ tls, env: { TAVRIN_UPDATE_CA_FILE: tls.cert } });
    const { session, standin } = app;
    // A signed archive that is no program: it downloads over about four seconds, then fails.
    const archiveName = 'tavrin-recorder-99.0.0.tar.gz';
    writeFileSync(join(work, archiveName), randomBytes(40_000));
    await run('node', [join(top, 'packaging', 'release.mjs'), '--archive', join(work, archiveName), '--version', '99.0.0',
      '--pubkey', buildConfig().TAVRIN_UPDATE_PUBKEY!, '--secret-key', join(top, 'tests', 'keys', 'update-test-secret.pem'),
      '--url', `${standin.secureSiteUrl}/releases/${archiveName}`, '--notes', 'Steadier brushes', '--manifest', join(work, 'latest.json')]);
    const put = await fetch(`${standin.siteUrl}/__standin/releases/${archiveName}?pace=10000`, { method: 'PUT', body: readFileSync(join(work, archiveName)) });
    expect(put.ok).toBe(true);
    const offered = await fetch(`${standin.siteUrl}/__standin/update`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ platform: `linux-${machine()}`, manifest: JSON.parse(readFileSync(join(work, 'latest.json'), 'utf8')) }),
    });
    expect(offered.ok).toBe(true);
    await session.click(await session.waitForText('.standalone-updates button', 'Check for updates'));
    const install = await session.waitForText('.standalone-updates button', 'Update and restart', 30_000);

    // Enter on the button, as a keyboard user presses it; where the focus is, every quarter second.
    await session.type(install, '\uE007');
    const focus = () =>
      session.execute<string>(`const a = document.activeElement;
        return a === document.body ? 'body' : (a.id ? '#' + a.id : '') + ' ' + (a.getAttribute('aria-label') || a.textContent.trim());`);
    const seen: string[] = [];
    const alert = () => session.execute<string>(`return document.querySelector('.standalone-updates [role=alert]')?.textContent ?? ''`);
    await poll('the failure', 60_000, async () => {
      seen.push(await focus());
      await new Promise((resolve) => setTimeout(resolve, 250));
      return (await alert()) !== '' ? true : undefined;
    });
    await new Promise((resolve) => setTimeout(resolve, 1_000));
    seen.push(await focus());
    // The download took longer than a control disabled for a moment keeps its place.
    expect(seen.filter((at) => at === ' Updating…').length, seen.join(', ')).toBeGreaterThan(8);
    expect(seen.filter((at) => at !== ' Updating…' && at !== ' Update and restart'), seen.join(', ')).toEqual([]);
    expect(seen.at(-1)).toBe(' Update and restart');
  });
});
