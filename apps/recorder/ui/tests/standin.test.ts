// The stand-in services (tools/standin) that the page's browser tests, local runs and the
// executable's upload tests talk to: their answers must have the real services' shapes, and the
// segment upload must really check what the web service checks.

import { type ChildProcess, spawn, spawnSync } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import {
  chmodSync,
  cpSync,
  existsSync,
  lstatSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  symlinkSync,
  truncateSync,
  writeFileSync,
} from 'node:fs';
import { once } from 'node:events';
import { createConnection, createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { lockName } from '../../../../tools/standin/lib/lock.mjs';
import { DEFAULT_USER, startStandin, type Standin } from '../../../../tools/standin/standin.mjs';

/** How a case runs the stand-in: the command before Node.js, and the script Node.js runs. */
type Runner = { command: string[]; script: string; remove?: () => void };

/**
 * The stand-in run as nobody's id (65534), from a copy of its folder that every user may read: the
 * checkout may lie in a folder that only its owner enters (root's home, a `mktemp -d` folder). The
 * copy lies in the temporary folder, where the cases make the state folders they give that user.
 * Answers why not when that user cannot run Node.js on the copy there.
 */
function asAnotherUser(folder: string): Runner | string {
  const command = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'];
  const copy = mkdtempSync(join(tmpdir(), 'standin-copy-'));
  const remove = () => rmSync(copy, { recursive: true, force: true });
  cpSync(folder, copy, { recursive: true });
  for (const name of ['', ...readdirSync(copy, { recursive: true, encoding: 'utf8' })]) {
    const path = join(copy, name);
    chmodSync(path, statSync(path).isDirectory() ? 0o755 : 0o644);
  }
  const script = join(copy, 'standin.mjs');
  // Loads every module the stand-in is made of without starting it.
  const probe = spawnSync(command[0] ?? '', [...command.slice(1), process.execPath, '--input-type=module', '-e', 'await import(process.env.STANDIN)'], {
    cwd: copy,
    env: { ...process.env, STANDIN: pathToFileURL(script).href },
    encoding: 'utf8',
  });
  if (probe.status === 0) return { command, script, remove };
  remove();
  // Node.js ends its report with its version: the error's own line says more.
  const lines = probe.stderr.trim().split('\n');
  const why = probe.error?.message ?? lines.find((line) => /^\w*Error\b/.test(line)) ?? lines.at(-1);
  return `nobody's id (65534) cannot run ${process.execPath} on a copy of the stand-in in ${tmpdir()}: ${why}`;
}

let standin: Standin;
let dist: string;
let outside: string;

beforeAll(async () => {
  dist = mkdtempSync(join(tmpdir(), 'standin-dist-'));
  outside = mkdtempSync(join(tmpdir(), 'standin-outside-'));
  writeFileSync(join(dist, 'index.html'), '<!doctype html><title>page</title>');
  mkdirSync(join(dist, 'assets'));
  writeFileSync(join(dist, 'assets', 'index-abc.js'), 'export {};');
  writeFileSync(join(outside, 'secret.txt'), 'secret');
  symlinkSync(join(outside, 'secret.txt'), join(dist, 'assets', 'link.txt'));
  standin = await startStandin({ sitePort: 0, authPort: 0, distDir: dist });
});

afterAll(async () => {
  await standin.close();
  rmSync(dist, { recursive: true, force: true });
  rmSync(outside, { recursive: true, force: true });
});

beforeEach(async () => {
  await fetch(`${standin.siteUrl}/__standin/reset`, { method: 'POST' });
});

async function control(path: string, body: unknown) {
  const response = await fetch(`${standin.siteUrl}/__standin/${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  expect(response.ok).toBe(true);
  return response.json();
}

function authPost(path: string, body: unknown, headers: Record<string, string> = {}) {
  return fetch(`${standin.authUrl}/auth/v1/${path}`, {
    method: 'POST',
    headers: { apikey: standin.authKey, 'content-type': 'application/json;charset=UTF-8', ...headers },
    body: JSON.stringify(body),
  });
}

async function signIn(email: string = DEFAULT_USER.email, password: string = DEFAULT_USER.password) {
  const response = await authPost('token?grant_type=password', { email, password, gotrue_meta_security: {} });
  expect(response.status).toBe(200);
  return (await response.json()) as { access_token: string; refresh_token: string; expires_in: number; expires_at: number };
}

function api(token: string | null, path: string, method = 'GET', body?: unknown) {
  const headers: Record<string, string> = { 'content-type': 'application/json' };
  if (token) headers.authorization = `Bearer ${token}`;
  return fetch(`${standin.siteUrl}${path}`, {
    method,
    headers,
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
}

describe('sign-in service', () => {
  it('answers a password grant with a whole session', async () => {
    const session = await signIn(' Artist@Tavrin.TEST', DEFAULT_USER.password);
    expect(session).toMatchObject({ token_type: 'bearer', expires_in: 3600 });
    expect(session.access_token.split('.')).toHaveLength(3);
    expect(session.expires_at).toBeGreaterThan(Date.now() / 1000);
  });

  it.each([
    ['a wrong password', { password: 'nope' }, 400, 'invalid_credentials'],
    ['an unknown address', { email: 'nobody@tavrin.test' }, 400, 'invalid_credentials'],
    ['an unconfirmed account', { email: 'new@tavrin.test', password: 'secret1' }, 400, 'email_not_confirmed'],
  ])('refuses %s with the service’s error shape', async (_name, change, status, code) => {
    await control('users', { email: 'new@tavrin.test', password: 'secret1', confirmed: false });
    const response = await authPost('token?grant_type=password', {
      email: DEFAULT_USER.email,
      password: DEFAULT_USER.password,
      ...change,
    });
    expect(response.status).toBe(status);
    expect(response.headers.get('x-supabase-api-version')).toBe('2024-01-01');
    expect(await response.json()).toMatchObject({ code, msg: expect.any(String) });
  });

  it('refuses a wrong project key', async () => {
    const response = await authPost('token?grant_type=password', { email: 'a', password: 'b' }, { apikey: 'other' });
    expect(response.status).toBe(401);
  });

  it('lets a page from another origin call it', async () => {
    const response = await fetch(`${standin.authUrl}/auth/v1/token?grant_type=password`, {
      method: 'OPTIONS',
      headers: {
        origin: 'tavrin://localhost',
        'access-control-request-method': 'POST',
        'access-control-request-headers': 'apikey,content-type,x-client-info,x-supabase-api-version',
      },
    });
    expect(response.status).toBe(204);
    expect(response.headers.get('access-control-allow-origin')).toBe('tavrin://localhost');
    expect(response.headers.get('access-control-allow-headers')).toContain('x-supabase-api-version');
    expect(response.headers.get('access-control-expose-headers')).toContain('x-supabase-api-version');
  });

  it('refreshes a session and ends it on sign-out', async () => {
    const first = await signIn();
    const refreshed = await authPost('token?grant_type=refresh_token', { refresh_token: first.refresh_token });
    expect(refreshed.status).toBe(200);
    const second = (await refreshed.json()) as { access_token: string; refresh_token: string };
    expect((await api(second.access_token, '/api/profiles/me')).status).toBe(200);

    const out = await authPost('logout?scope=global', {}, { authorization: `Bearer ${second.access_token}` });
    expect(out.status).toBe(204);
    expect((await api(second.access_token, '/api/profiles/me')).status).toBe(401);
    const again = await authPost('token?grant_type=refresh_token', { refresh_token: second.refresh_token });
    expect(again.status).toBe(400);
    expect(await again.json()).toMatchObject({ code: 'refresh_token_not_found' });
  });

  it('sends reset mail only to accounts it knows, and says so with user_not_found', async () => {
    const known = await authPost(`recover?redirect_to=${encodeURIComponent('http://x/auth/callback')}`, {
      email: DEFAULT_USER.email,
    });
    expect(known.status).toBe(200);
    const unknown = await authPost('recover', { email: 'nobody@tavrin.test' });
    expect(unknown.status).toBe(404);
    expect(await unknown.json()).toMatchObject({ code: 'user_not_found' });
    const mail = await (await fetch(`${standin.siteUrl}/__standin/mail`)).json();
    expect(mail).toEqual([expect.objectContaining({ to: DEFAULT_USER.email, redirectTo: 'http://x/auth/callback' })]);
  });
});

describe('web service', () => {
  it('answers every failure in the envelope', async () => {
    const response = await api(null, '/api/library');
    expect(response.status).toBe(401);
    expect(await response.json()).toEqual({ error: { message: 'Sign in required.' } });
    const { access_token } = await signIn();
    const missing = await api(access_token, '/api/nothing');
    expect(await missing.json()).toEqual({ error: { message: 'Not found.' } });
  });

  it('creates, renames by slug and trashes artworks', async () => {
    const { access_token: token } = await signIn();
    const created = await api(token, '/api/artworks', 'POST', { title: 'Night sea', minutes: 0, caption: '', tags: [] });
    const artwork = (await created.json()).data;
    expect(artwork).toMatchObject({ title: 'Night sea', published: false, imagePath: null, segments: [] });

    await control('library', {
      email: DEFAULT_USER.email,
      artworks: [{ ...artwork }, { title: 'Odd', slug: 'a b/c' }],
    });
    const renamed = await api(token, `/api/artworks/${encodeURIComponent('a b/c')}`, 'PATCH', { title: 'Even' });
    expect((await renamed.json()).data.title).toBe('Even');

    const trashed = await api(token, `/api/artworks/${artwork.id}/trash`, 'POST');
    expect(trashed.status).toBe(200);
    expect(await trashed.json()).toEqual({ data: { trashed: true } });
    const library = (await (await api(token, '/api/library')).json()).data.artworks;
    expect(library.map((a: { title: string }) => a.title)).toEqual(['Even']);
  });

  it('answers forced failures and delays, and logs the requests', async () => {
    const { access_token: token } = await signIn();
    await control('force', { path: '/api/library', status: 503, body: { error: { message: 'Down for a moment.' } } });
    const forced = await api(token, '/api/library');
    expect(forced.status).toBe(503);
    expect(await forced.json()).toEqual({ error: { message: 'Down for a moment.' } });
    expect((await api(token, '/api/library')).status).toBe(200); // consumed

    await control('force', { path: '/api/profiles/me', status: 200, body: 'not json', raw: true });
    expect(await (await api(token, '/api/profiles/me')).text()).toBe('not json');

    const log = await (await fetch(`${standin.siteUrl}/__standin/log?service=site`)).json();
    expect(log.map((e: { path: string }) => e.path)).toEqual(['/api/library', '/api/library', '/api/profiles/me']);
    expect(log[0].authorization).toBe('bearer');
  });

  it('serves the page, and nothing outside its folder', async () => {
    const index = await fetch(`${standin.siteUrl}/`);
    expect(index.headers.get('content-type')).toContain('text/html');
    const script = await fetch(`${standin.siteUrl}/assets/index-abc.js`);
    expect(script.headers.get('content-type')).toContain('text/javascript');
    for (const path of ['/%2e%2e/%2e%2e/etc/passwd', '/assets/link.txt', '/assets/%00']) {
      expect((await fetch(`${standin.siteUrl}${path}`)).status).toBe(404);
    }
  });

  // The swapper runs in a process of its own, so that its renames land between the service's
  // checks and its opening of the file. Each case swaps a path of the page folder between what lies
  // there and a link to the folder outside: the file asked for, or a folder on its way.
  const swaps: [name: string, asked: string, code: string][] = [
    [
      'the file asked for',
      '/swapped.txt',
      `for (;;) {
        fs.symlinkSync(path.join(outside, 'swapped.txt'), path.join(dist, 'link.tmp'));
        fs.renameSync(path.join(dist, 'link.tmp'), path.join(dist, 'swapped.txt'));
        fs.writeFileSync(path.join(dist, 'file.tmp'), 'inside');
        fs.renameSync(path.join(dist, 'file.tmp'), path.join(dist, 'swapped.txt'));
      }`,
    ],
    [
      'a folder on its way',
      '/swapped/swapped.txt',
      `fs.mkdirSync(path.join(dist, 'swapped'));
      fs.writeFileSync(path.join(dist, 'swapped', 'swapped.txt'), 'inside');
      for (;;) {
        fs.renameSync(path.join(dist, 'swapped'), path.join(dist, 'away'));
        fs.symlinkSync(outside, path.join(dist, 'swapped'));
        fs.unlinkSync(path.join(dist, 'swapped'));
        fs.renameSync(path.join(dist, 'away'), path.join(dist, 'swapped'));
      }`,
    ],
  ];
  it.each(swaps)('serves nothing outside its folder while a link is swapped in for %s', async (_name, asked, code) => {
    writeFileSync(join(outside, 'swapped.txt'), 'secret');
    const swapper = spawn(process.execPath, ['-e', `const fs = require('node:fs'), path = require('node:path'); const [dist, outside] = process.argv.slice(1); ${code}`, dist, outside], {
      stdio: 'ignore',
    });
    const ended = new Promise((done) => swapper.once('close', (_code, signal) => done(signal)));
    const bodies = new Map<string, number>();
    try {
      for (let round = 0; round < 250; round += 1) {
        const answers = await Promise.all(
          Array.from({ length: 8 }, async () => {
            const response = await fetch(`${standin.siteUrl}${asked}`);
            return response.status === 200 ? await response.text() : String(response.status);
          }),
        );
        for (const body of answers) bodies.set(body, (bodies.get(body) ?? 0) + 1);
      }
    } finally {
      swapper.kill('SIGKILL');
      // Killed while it swapped: a swapper that failed would have ended with an error of its own.
      expect(await ended).toBe('SIGKILL');
      for (const name of ['swapped.txt', 'swapped', 'away', 'link.tmp', 'file.tmp']) rmSync(join(dist, name), { recursive: true, force: true });
    }
    expect(bodies.get('secret'), JSON.stringify([...bodies])).toBeUndefined();
  }, 60_000);

  // A second request waits on the same connection: an answer that ended short and kept the
  // connection would have the next answer read as the rest of its body.
  it('ends the connection when a file shrinks while it is sent', async () => {
    const size = 64 * 1024 * 1024;
    writeFileSync(join(dist, 'shrinking.bin'), '');
    truncateSync(join(dist, 'shrinking.bin'), size);
    try {
      const socket = createConnection(Number(new URL(standin.siteUrl).port), '127.0.0.1');
      const chunks: Buffer[] = [];
      const closed = new Promise((done) => socket.once('close', done));
      socket.write('GET /shrinking.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
      chunks.push((await once(socket, 'data'))[0] as Buffer);
      // Held while the file shrinks, so that most of it is still to be read.
      socket.pause();
      truncateSync(join(dist, 'shrinking.bin'), 0);
      socket.write('GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
      socket.on('data', (chunk: Buffer) => chunks.push(chunk));
      socket.resume();
      await closed;
      const answer = Buffer.concat(chunks);
      const head = answer.indexOf('\r\n\r\n');
      expect(answer.subarray(0, head).toString('latin1')).toMatch(new RegExp(`^HTTP/1.1 200 OK\r\n[^]*content-length: ${size}\r\n`, 'i'));
      const body = answer.subarray(head + 4);
      expect(body.length).toBeLessThan(size);
      const foreign = body.findIndex((byte) => byte !== 0);
      expect(foreign, body.subarray(foreign, foreign + 40).toString('latin1')).toBe(-1);
    } finally {
      rmSync(join(dist, 'shrinking.bin'), { force: true });
    }
  }, 30_000);
});

describe('update endpoint', () => {
  it('serves a release put up with a pace at that pace, whole, and refuses a pace that is not a number', async () => {
    const archive = Buffer.alloc(3000, 7);
    const put = (query: string) => fetch(`${standin.siteUrl}/__standin/releases/next.tar.gz${query}`, { method: 'PUT', body: archive });
    expect((await put('?pace=0')).status).toBe(400);
    expect((await put('?pace=fast')).status).toBe(400);
    expect((await put('?pace=10000')).ok).toBe(true);
    // A piece every 100 ms: 1000 bytes each, the last one 200 ms after the first.
    const started = Date.now();
    const response = await fetch(`${standin.siteUrl}/releases/next.tar.gz`);
    expect(response.headers.get('content-length')).toBe('3000');
    expect(Buffer.from(await response.arrayBuffer()).equals(archive)).toBe(true);
    expect(Date.now() - started).toBeGreaterThanOrEqual(150);
    // Put up again without one, it goes at once.
    expect((await put('')).ok).toBe(true);
    expect(Buffer.from(await (await fetch(`${standin.siteUrl}/releases/next.tar.gz`)).arrayBuffer()).equals(archive)).toBe(true);
  });
});

describe('segment upload', () => {
  const { publicKey, privateKey } = generateKeyPairSync('ec', { namedCurve: 'prime256v1' });
  const keyText = publicKey.export({ format: 'der', type: 'spki' }).toString('base64');
  const video = Buffer.from('....ftypisom and some frames');
  const uploadHash = createHash('sha256').update(video).digest('hex');

  async function prepare() {
    const { access_token: token } = await signIn();
    const artwork = (await (await api(token, '/api/artworks', 'POST', { title: 'Study' })).json()).data;
    const device = (await (await api(token, '/api/recorder/devices', 'POST', { publicKey: keyText })).json()).data;
    const segment = (await (await api(token, '/api/recorder/segments', 'POST', { artworkId: artwork.id, deviceId: device.id })).json()).data;
    // Canonical: keys in order, no spaces; the empty previous hash is left out.
    const manifest =
      `{"aiUse":"clear","artworkId":"${artwork.id}","captureHash":"${'ab'.repeat(32)}","deviceId":"${device.id}",` +
      `"nonce":"${segment.nonce}","recordedApp":"macos.tavrin","recordedDuration":63,` +
      `"segmentId":"${segment.segmentId}","uploadHash":"${uploadHash}"}`;
    const signature = sign('sha256', Buffer.from(manifest), { key: privateKey, dsaEncoding: 'ieee-p1363' }).toString('base64');
    return { token, artwork, device, segment, manifest, signature };
  }

  // The form as curl sends it, built as bytes: the platform's own form encoder takes most of a
  // minute over an 80 MB file.
  function send(token: string, artworkId: string, parts: [string, string | Buffer][]) {
    const boundary = '------------------------tavrin1234567890';
    const chunks = parts.flatMap(([name, value]) => [
      Buffer.from(
        typeof value === 'string'
          ? `--${boundary}\r\ncontent-disposition: form-data; name="${name}"\r\n\r\n`
          : `--${boundary}\r\ncontent-disposition: form-data; name="${name}"; filename="upload-1.mp4"\r\ncontent-type: video/mp4\r\n\r\n`,
      ),
      Buffer.from(value),
      Buffer.from('\r\n'),
    ]);
    return fetch(`${standin.siteUrl}/api/artworks/${artworkId}/segment`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}`, 'content-type': `multipart/form-data; boundary=${boundary}` },
      body: Buffer.concat([...chunks, Buffer.from(`--${boundary}--\r\n`)]),
    });
  }

  function upload(token: string, artworkId: string, manifest: string, signature: string, file = video) {
    return send(token, artworkId, [['file', file], ['manifest', manifest], ['signature', signature]]);
  }

  it('registers the same key as the same device', async () => {
    const { token, device } = await prepare();
    const again = (await (await api(token, '/api/recorder/devices', 'POST', { publicKey: keyText })).json()).data;
    expect(again.id).toBe(device.id);
    expect(device.id).not.toContain(':');
    expect(keyText).toHaveLength(124);
  });

  async function received() {
    return (await (await fetch(`${standin.siteUrl}/__standin/uploads`)).json()) as {
      segmentId: string | null;
      signatureVerified: boolean;
      digestVerified: boolean;
      outcome: string;
      status: number | null;
      message: string | null;
    }[];
  }

  it('accepts a signed upload once, lists it as the artwork’s segment and refuses a second', async () => {
    const { token, artwork, segment, manifest, signature } = await prepare();
    const accepted = await upload(token, artwork.id, manifest, signature);
    expect(accepted.status).toBe(200);
    const library = (await (await api(token, '/api/library')).json()).data.artworks;
    expect(library[0].segments).toEqual([
      { source: `segment-${segment.segmentId}.mp4`, recordedAt: expect.any(String), seconds: 63 },
    ]);
    const twice = await upload(token, artwork.id, manifest, signature);
    expect(twice.status).toBe(409);
    expect(await twice.json()).toEqual({ error: { message: 'This segment already has its recording.' } });
    expect(await received()).toEqual([
      expect.objectContaining({ segmentId: segment.segmentId, signatureVerified: true, digestVerified: true, outcome: 'accepted', status: 200 }),
      expect.objectContaining({ signatureVerified: true, digestVerified: true, outcome: 'refused', status: 409 }),
    ]);
  });

  it('accepts only one of two uploads racing for the same segment', async () => {
    const { token, artwork, manifest, signature } = await prepare();
    const answers = await Promise.all([0, 1, 2].map(() => upload(token, artwork.id, manifest, signature)));
    expect(answers.map((a) => a.status).sort()).toEqual([200, 409, 409]);
  });

  it('takes a retried upload under a segment that was closed after a failed send', async () => {
    const { token, artwork, segment, manifest, signature } = await prepare();
    // Broken off halfway: no answer at all, and the segment is still open to the same upload.
    await control('uploads/fail', { count: 1 });
    await expect(upload(token, artwork.id, manifest, signature, Buffer.alloc(256 * 1024, 1))).rejects.toThrow();
    // A service failure after the whole upload was read and checked.
    await control('uploads/fail', { count: 1, mode: 'status', status: 502, message: 'Storage is busy.' });
    const failed = await upload(token, artwork.id, manifest, signature);
    expect(failed.status).toBe(502);
    expect(await failed.json()).toEqual({ error: { message: 'Storage is busy.' } });

    expect((await api(token, `/api/recorder/segments/${segment.segmentId}/close`, 'POST')).status).toBe(200);
    expect((await upload(token, artwork.id, manifest, signature)).status).toBe(200);
    expect((await received()).map((r) => [r.outcome, r.status])).toEqual([
      ['dropped', null],
      ['failed', 502],
      ['accepted', 200],
    ]);
  });

  it('refuses a failure switch it cannot honour', async () => {
    for (const body of [{ count: -1 }, { count: 1.5 }, { mode: 'slow' }, { mode: 'status', status: 404 }]) {
      const response = await fetch(`${standin.siteUrl}/__standin/uploads/fail`, { method: 'POST', body: JSON.stringify(body) });
      expect(response.status, JSON.stringify(body)).toBe(400);
    }
  });

  it.each([
    ['a manifest with spaces', (m: string) => m.replace(',', ', '), null, null, 400, 'The manifest is not in canonical form.', [false, false]],
    ['a manifest signed by another key', null, 'other-key', null, 400, 'The manifest signature does not verify.', [false, true]],
    ['a changed file', null, null, Buffer.from('other bytes'), 400, 'The file does not match its manifest.', [true, false]],
    ['a decimal duration', (m: string) => m.replace('"recordedDuration":63', '"recordedDuration":63.5'), null, null, 400, 'A manifest number must be an integer.', [false, false]],
    ['another recorder', (m: string) => m.replace('macos.tavrin', 'macos.other'), null, null, 400, 'The manifest names another recorder.', [false, false]],
    ['an upper-case digest', (m: string) => m.replace(uploadHash, uploadHash.toUpperCase()), null, null, 400, 'The manifest digests are not SHA-256 digests.', [false, false]],
    ['an empty file', null, null, Buffer.alloc(0), 400, 'The file is empty.', [false, false]],
  ])('refuses %s', async (_name, editManifest, signer, file, status, message, [signatureVerified, digestVerified]) => {
    const prepared = await prepare();
    const manifest = editManifest ? editManifest(prepared.manifest) : prepared.manifest;
    const key = signer ? generateKeyPairSync('ec', { namedCurve: 'prime256v1' }).privateKey : privateKey;
    const signature = sign('sha256', Buffer.from(manifest), { key, dsaEncoding: 'ieee-p1363' }).toString('base64');
    const response = await upload(prepared.token, prepared.artwork.id, manifest, signature, file ?? video);
    expect(response.status).toBe(status);
    expect(await response.json()).toEqual({ error: { message } });
    expect(await received()).toEqual([expect.objectContaining({ signatureVerified, digestVerified, outcome: 'refused', status, message })]);
    // Nothing refused fills the segment: the right upload still goes in.
    expect((await upload(prepared.token, prepared.artwork.id, prepared.manifest, prepared.signature)).status).toBe(200);
  });

  it('refuses a form with a part missing, repeated or of the wrong kind', async () => {
    const { token, artwork, manifest, signature } = await prepare();
    const forms: [string, string | Buffer][][] = [
      [['file', video], ['manifest', manifest], ['signature', signature], ['signature', signature]],
      [['file', video], ['file', video], ['manifest', manifest], ['signature', signature]],
      [['file', 'text, not a file'], ['manifest', manifest], ['signature', signature]],
      [['file', video], ['manifest', manifest]],
    ];
    for (const parts of forms) {
      const response = await send(token, artwork.id, parts);
      expect(await response.json()).toEqual({ error: { message: 'The upload needs one file, one manifest and one signature.' } });
    }
  });

  it('refuses an upload under another artwork or without a sign-in', async () => {
    const { token, manifest, signature } = await prepare();
    const other = (await (await api(token, '/api/artworks', 'POST', { title: 'Other' })).json()).data;
    const wrong = await upload(token, other.id, manifest, signature);
    expect(await wrong.json()).toEqual({ error: { message: 'The manifest names another artwork.' } });
    expect((await upload('nope', other.id, manifest, signature)).status).toBe(401);
  });

  // A local run keeps its services' state in a file; the shared stand-in above stays in memory.
  describe('kept in a state file', () => {
    let shared: Standin;
    let folder: string;
    let file: string;
    let lines: string[];
    const restart = async () => {
      if (standin !== shared) await standin.close();
      standin = await startStandin({ sitePort: 0, authPort: 0, stateFile: file, log: (line) => lines.push(line) });
    };

    beforeEach(() => {
      shared = standin;
      folder = mkdtempSync(join(tmpdir(), 'standin-state-'));
      file = join(folder, 'state.json');
      lines = [];
    });

    afterEach(async () => {
      if (standin !== shared) await standin.close();
      standin = shared;
      chmodSync(folder, 0o700);
      rmSync(folder, { recursive: true, force: true });
    });

    it('finds its sign-ins, artworks, devices and segments again after a restart', async () => {
      await restart();
      const { token, artwork, segment, manifest, signature } = await prepare();
      await restart();
      // The token, the registered device and the segment opened before the restart all still hold.
      expect((await upload(token, artwork.id, manifest, signature)).status).toBe(200);
      await restart();
      const library = (await (await api(token, '/api/library')).json()).data.artworks;
      expect(library).toEqual([
        expect.objectContaining({ id: artwork.id, title: 'Study', segments: [expect.objectContaining({ source: `segment-${segment.segmentId}.mp4` })] }),
      ]);
      expect(lines.at(-1)).toBe(`standin: state loaded from ${file}`);
      expect(statSync(file).mode & 0o777).toBe(0o600);
    });

    it.each([
      ['missing', null, /no saved state in .* yet; starting afresh$/],
      ['not JSON', '{"version":1,', /is not usable \(.*\); starting afresh, kept as state\.json\.unreadable$/],
      ['of another shape', '{"version":1,"secret":"c2hvcnQ=","users":[]}', /is not usable \(no signing secret\); starting afresh, kept as state\.json\.unreadable$/],
    ])('starts afresh from a file that is %s, and says so', async (_name, content, line) => {
      if (content !== null) writeFileSync(file, content);
      await restart();
      expect(lines).toEqual([expect.stringMatching(line)]);
      expect(existsSync(`${file}.unreadable`)).toBe(content !== null);
      const { access_token: token } = await signIn();
      expect((await (await api(token, '/api/library')).json()).data.artworks).toEqual([]);
      await api(token, '/api/artworks', 'POST', { title: 'Fresh' });
      expect(JSON.parse(readFileSync(file, 'utf8')).libraries).toEqual([[expect.any(String), [expect.objectContaining({ title: 'Fresh' })]]]);
    });

    it('leaves no temporary file behind when a save cannot take the file’s place, and says so', async () => {
      await restart();
      mkdirSync(file);
      await signIn();
      await expect.poll(() => lines.at(-1)).toMatch(/^standin: the state could not be saved in .* \(EISDIR: .*\); the file keeps what it held before$/);
      expect(readdirSync(folder).sort()).toEqual(['state.json', 'state.json.lock']);
    });

    // Whatever answers on the lock's name holds the file; only a Linux process id (below 2^22)
    // names a process, whether the holder answers it or FILE.lock (the fallback) says it.
    it.each([
      ['4194303', '4194303', ' (process 4194303)'],
      ['23 digits', '1'.repeat(23), ''],
      ['one past the highest id', '4194304', ''],
      ['a number past what a double holds exactly', '9007199254740993', ''],
    ])('names the holder that answers %s as a process only when that is a Linux process id', async (_name, answer, named) => {
      const holder = createNetServer((socket) => socket.end(`${answer}\n`));
      await new Promise<void>((listening) => holder.listen({ path: lockName(file) }, listening));
      writeFileSync(`${file}.lock`, `${answer}\n`);
      const refusal = await restart().then(
        () => 'it started',
        (error: Error) => error.message,
      );
      holder.close();
      expect(refusal.split(': ')[0]).toBe(`another stand-in${named} keeps its state in ${file}`);
    });

    // What a local run meets: the stand-in as its own process, as tools/run starts it.
    describe('as a process started with --state', () => {
      const script = fileURLToPath(new URL('../../../../tools/standin/standin.mjs', import.meta.url));
      // Permission bits do not stop root from reading, so as root the stand-in runs as nobody's id.
      let other: Runner | string;
      beforeAll(() => {
        other = process.getuid?.() === 0 ? asAnotherUser(dirname(script)) : { command: [], script };
      });
      afterAll(() => {
        if (typeof other !== 'string') other.remove?.();
      });
      /** How a case that needs another user runs the stand-in; the case is skipped when it cannot. */
      const asAnother = (skip: (note: string) => never) => (typeof other === 'string' ? skip(other) : other);

      /** Starts it; resolves with null once it serves (as `standin`), or with its exit status. */
      const launch = (command: string[] = [], entry = script) =>
        new Promise<number | null>((resolve, reject) => {
          const [program = '', ...rest] = [...command, process.execPath, entry, '--site-port', '0', '--auth-port', '0', '--state', file];
          const child = spawn(program, rest, { cwd: dirname(entry), stdio: ['ignore', 'ignore', 'pipe'] });
          const ended = new Promise<void>((done) => child.once('exit', () => done()));
          const timer = setTimeout(() => {
            child.kill('SIGKILL');
            reject(new Error(`the stand-in neither served nor ended within 10 s: ${lines.join('\n')}`));
          }, 10_000);
          let rest_ = '';
          child.stderr.setEncoding('utf8');
          child.stderr.on('data', (data: string) => {
            const parts = (rest_ + data).split('\n');
            rest_ = parts.pop() ?? '';
            for (const line of parts) {
              lines.push(line);
              const served = /^standin: web service (\S+), sign-in (\S+)$/.exec(line);
              if (!served) continue;
              clearTimeout(timer);
              const close = () => {
                child.kill('SIGTERM');
                return ended;
              };
              standin = { ...shared, siteUrl: served[1] ?? '', authUrl: served[2] ?? '', close };
              resolve(null);
            }
          });
          // Once its output is read to the end, which may come after its exit.
          child.once('close', (status) => {
            clearTimeout(timer);
            resolve(status);
          });
        });

      /** A state file from an earlier run, with an artwork in its library. */
      const keptState = async () => {
        await restart();
        const { access_token: token } = await signIn();
        await api(token, '/api/artworks', 'POST', { title: 'Kept' });
        await standin.close();
        standin = shared;
        lines = [];
        return readFileSync(file);
      };
      const digest = (path: string) => createHash('sha256').update(readFileSync(path)).digest('hex');
      // The lock is there while a stand-in runs; the cases of the lock look at it.
      const listing = () => readdirSync(folder).filter((name) => name !== 'state.json.lock').sort();

      it('loads a good file, and keeps it whole when a save is cut short by a file size limit', async () => {
        const kept = await keptState();
        // Every change makes the file larger than it is now, so no save fits under this limit.
        expect(await launch(['prlimit', `--fsize=${kept.length}`])).toBeNull();
        expect(lines).toContain(`standin: state loaded from ${file}`);
        const { access_token: token } = await signIn();
        await expect.poll(() => lines.find((line) => line.includes('could not be saved'))).toMatch(
          /^standin: the state could not be saved in .* \(only \d+ of \d+ bytes were written: EFBIG: .*\); the file keeps what it held before$/,
        );
        expect(readFileSync(file)).toEqual(kept);
        expect(listing()).toEqual(['state.json']);
        const library = (await (await api(token, '/api/library')).json()).data.artworks;
        expect(library).toEqual([expect.objectContaining({ title: 'Kept' })]);
      });

      // Each file as the stand-in meets it: what is in it, whether it may be read, whether an earlier
      // copy is already aside.
      const unusable: [string, (kept: Buffer) => void, { locked?: boolean; earlier?: boolean }, RegExp][] = [
        ['cut short', (kept) => writeFileSync(file, kept.subarray(0, kept.length >> 1)), {}, /is not usable \(.*JSON.*\)/],
        ['not JSON', () => writeFileSync(file, 'not a state at all'), {}, /is not usable \(.*JSON.*\)/],
        ['not one it may read', (kept) => writeFileSync(file, kept), { locked: true }, /could not be read \(EACCES: .*\)/],
        [
          'larger than 64 MiB',
          () => {
            writeFileSync(file, '{');
            truncateSync(file, 64 * 1024 * 1024 + 1);
          },
          {},
          /could not be read \(it holds 67108865 bytes, more than the 67108864 a state file may\)/,
        ],
        ['unusable after an earlier unusable one', () => writeFileSync(file, 'the second one'), { earlier: true }, /is not usable \(.*JSON.*\)/],
      ];
      it.for(unusable)('starts afresh from a file that is %s, keeping it aside under a name of its own', async ([, make, { locked, earlier }, why], { skip }) => {
        const runner = locked ? asAnother(skip) : undefined;
        make(await keptState());
        if (earlier) writeFileSync(`${file}.unreadable`, 'the first one');
        const before = new Map(listing().map((name) => [name, digest(join(folder, name))]));
        const aside = earlier ? 'state.json.unreadable.1' : 'state.json.unreadable';
        if (locked) {
          chmodSync(file, 0o000);
          chmodSync(folder, 0o777);
        }
        expect(await launch(runner?.command, runner?.script)).toBeNull();
        expect(lines).toContainEqual(expect.stringMatching(new RegExp(`^standin: the saved state in ${file} ${why.source}; starting afresh, kept as ${aside}$`)));
        // Moved aside whole before anything is saved; an earlier copy stays as it was.
        expect(existsSync(file)).toBe(false);
        chmodSync(join(folder, aside), 0o600);
        for (const [name, sum] of before) expect(digest(join(folder, name === 'state.json' ? aside : name))).toBe(sum);
        await signIn();
        await expect.poll(() => existsSync(file)).toBe(true);
        expect(JSON.parse(readFileSync(file, 'utf8')).sessions).toHaveLength(1);
        expect(statSync(file).mode & 0o777).toBe(0o600);
        expect(listing()).toEqual([...before.keys(), aside].sort());
      });

      // Anything but a plain file in its place, and an unusable file that cannot be moved aside, end
      // the stand-in at start; whatever is there is neither followed, waited on nor changed.
      const refused: [string, (kept: Buffer, another: () => Runner) => Runner | void, RegExp][] = [
        [
          'a symbolic link to a state file',
          (kept) => {
            writeFileSync(join(folder, 'elsewhere.json'), kept);
            symlinkSync('elsewhere.json', file);
          },
          /is a symbolic link, not a plain file: .* does not start/,
        ],
        ['a symbolic link to itself', () => symlinkSync('state.json', file), /is a symbolic link, not a plain file: .* does not start/],
        ['a folder', () => void mkdirSync(file), /is a folder, not a plain file: .* does not start/],
        ['a named pipe', () => void spawnSync('mkfifo', [file]), /is a named pipe \(FIFO\), not a plain file: .* does not start/],
        [
          'a file it may not read, in a folder it may not change',
          (kept, another) => {
            writeFileSync(file, kept);
            chmodSync(file, 0o000);
            chmodSync(folder, 0o555);
            return another();
          },
          /could not be read \(EACCES: .*\) and cannot be moved aside \(EACCES: .*\): the stand-in leaves it as it is and does not start/,
        ],
      ];
      it.for(refused)('refuses to start on %s, leaving it as it is', async ([, make, why], { skip }) => {
        const kept = await keptState();
        rmSync(file);
        const runner = make(kept, () => asAnother(skip));
        const look = () =>
          listing().map((name) => {
            const { ino, mode, size, mtimeMs } = lstatSync(join(folder, name));
            return { name, ino, mode, size, mtimeMs };
          });
        const before = look();
        expect(await launch(runner?.command, runner?.script)).toBe(1);
        expect(lines.at(-1)).toMatch(new RegExp(`^standin: .*${file} ${why.source}`));
        expect(look()).toEqual(before);
      });

      /** The process a running stand-in's lock file names, as it names it. */
      const lock = () => readFileSync(`${file}.lock`, 'utf8');
      const holderOf = () => Number(/^\d+/.exec(lock())?.[0]);
      const refusal = (pid: number, state = file) =>
        new RegExp(`^standin: another stand-in \\(process ${pid}\\) keeps its state in ${state}: .* so this one does not start \\(stop that one`);
      /** A line a process that is gone could have left: its id and a start time. */
      const gone = '2147483646 100\n';

      it('keeps its file to itself while it runs: a second stand-in on it does not start, one after a killed one does', async () => {
        const kept = await keptState();
        expect(await launch()).toBeNull();
        expect(lock()).toMatch(/^[1-9]\d*\n$/);
        const first = Number(lock());
        const running = standin;
        expect(await launch()).toBe(1);
        expect(lines.at(-1)).toMatch(refusal(first));
        expect(readFileSync(file)).toEqual(kept);
        expect(lock()).toBe(`${first}\n`);
        // Ended in order, it takes its lock away; killed, it leaves only the file that named it.
        await running.close();
        expect(existsSync(`${file}.lock`)).toBe(false);
        expect(await launch()).toBeNull();
        const second = Number(lock());
        process.kill(second, 'SIGKILL');
        await expect.poll(() => existsSync(`/proc/${second}`)).toBe(false);
        lines = [];
        expect(await launch()).toBeNull();
        expect(lines).toContain(`standin: state loaded from ${file}`);
        expect(Number(lock())).not.toBe(second);
        const { access_token: token } = await signIn();
        expect((await (await api(token, '/api/library')).json()).data.artworks).toEqual([expect.objectContaining({ title: 'Kept' })]);
      }, 60_000);

      /**
       * The stand-in run where /proc shows nothing (a mount namespace of its own with an empty /proc);
       * answers why not where that cannot be made.
       */
      const withoutProc = (): string[] | string => {
        const command = [
          'unshare',
          ...(process.getuid?.() === 0 ? [] : ['--map-root-user']),
          '--mount',
          '--propagation',
          'private',
          'sh',
          '-c',
          'mount -t tmpfs none /proc && exec "$@"',
          'sh',
        ];
        const probe = spawnSync(command[0] ?? '', [...command.slice(1), 'sh', '-c', 'test ! -e /proc/self'], { encoding: 'utf8' });
        return probe.status === 0 ? command : `no mount namespace without /proc can be made here: ${probe.error?.message ?? probe.stderr.trim()}`;
      };
      // Whatever its lock file says, and whether or not /proc can tell which processes run.
      const procs: [string, () => string[] | string][] = [
        ['with /proc', () => []],
        ['without /proc', withoutProc],
      ];
      it.for(procs)('never takes over a stand-in that holds the file, %s', { timeout: 60_000 }, async ([, make], { skip }) => {
        const command = make();
        if (typeof command === 'string') return skip(command);
        expect(await launch(command)).toBeNull();
        const holder = holderOf();
        const changes = [() => {}, () => writeFileSync(`${file}.lock`, gone), () => writeFileSync(`${file}.lock`, `${holder} 1\n`), () => rmSync(`${file}.lock`)];
        for (const change of changes) {
          change();
          expect(await launch(command)).toBe(1);
          expect(lines.at(-1)).toMatch(refusal(holder));
        }
      });

      // A lock file left in place holds nothing, whatever it names, even the newcomer itself (whose
      // id a left file can name once ids come round again): the newcomer serves and names itself.
      const ownId = () => [
        'sh',
        '-c',
        // Its start time is the 22nd field of its /proc line, the 20th after its name.
        `started() { shift 19; echo "$1"; }; read -r stat </proc/$$/stat; printf '%s %s\\n' $$ "$(started \${stat##*) })" >'${file}.lock'; exec "$@"`,
        'sh',
      ];
      it.each([
        ['this process, which runs', () => writeFileSync(`${file}.lock`, `${process.pid} ${readFileSync('/proc/self/stat', 'utf8').split(') ')[1]?.split(' ')[19]}\n`)],
        ['a process that is gone', () => writeFileSync(`${file}.lock`, gone)],
        ['an id now taken by another process', () => writeFileSync(`${file}.lock`, `${process.pid} 1\n`)],
        ['nothing readable', () => writeFileSync(`${file}.lock`, '')],
        ['the newcomer itself', ownId],
      ])('meets a lock file left naming %s, and takes the file', async (_name, leave) => {
        await keptState();
        const command = leave() ?? [];
        expect(await launch(command)).toBeNull();
        expect(lines).toContain(`standin: state loaded from ${file}`);
        expect(listing()).toEqual(['state.json']);
      });

      /** What one of the stand-ins started together did: served (and runs on), or ended. */
      type Outcome = { pid: number; served: boolean; status: number | null; said: string; child: ChildProcess };
      /**
       * Starts `count` stand-ins on `state` at one instant: each loads the stand-in's modules first,
       * says so and waits in a preloaded module for a byte on its input, which all get at once, so
       * they meet at the lock together. Resolves once each has served or ended.
       */
      const startTogether = async (count: number, state: string) => {
        const modules = readdirSync(join(dirname(script), 'lib')).map((name) => pathToFileURL(join(dirname(script), 'lib', name)).href);
        const wait = [
          ...modules.map((url) => `await import(${JSON.stringify(url)});`),
          "const { readSync } = await import('node:fs');",
          "process.stdout.write('ready\\n');",
          'readSync(0, Buffer.alloc(1));',
        ].join('');
        const args = ['--import', `data:text/javascript,${encodeURIComponent(wait)}`, script, '--site-port', '0', '--auth-port', '0', '--state', state];
        const children = Array.from({ length: count }, () => spawn(process.execPath, args, { stdio: ['pipe', 'pipe', 'pipe'] }));
        const outcomes = children.map(
          (child) =>
            new Promise<Outcome>((resolve, reject) => {
              let said = '';
              const timer = setTimeout(() => {
                child.kill('SIGKILL');
                reject(new Error(`a stand-in neither served nor ended within 10 s: ${said}`));
              }, 10_000);
              const end = (served: boolean, status: number | null) => {
                clearTimeout(timer);
                resolve({ pid: child.pid ?? 0, served, status, said, child });
              };
              child.stderr?.setEncoding('utf8');
              child.stderr?.on('data', (data: string) => {
                said += data;
                if (/^standin: web service /m.test(said)) end(true, null);
              });
              child.once('close', (status) => end(false, status)); // its output read to the end
            }),
        );
        await Promise.all(children.map((child) => new Promise((ready) => child.stdout?.once('data', ready))));
        for (const child of children) child.stdin?.end('go');
        return Promise.all(outcomes);
      };
      // However many start at once, and whatever a killed one left, exactly one serves; the others
      // end at once naming it. The rounds run in four lanes, each on a state file of its own.
      const crowds: [number, boolean][] = [
        [2, false],
        [4, false],
        [2, true],
        [4, true],
      ];
      it.for(crowds)('lets exactly one of %i stand-ins started at one instant serve (a lock file left: %s), 40 times over', { timeout: 120_000 }, async ([count, left]) => {
        const lane = async (name: string) => {
          mkdirSync(join(folder, name));
          const state = join(folder, name, 'state.json');
          for (let round = 0; round < 10; round += 1) {
            if (left) writeFileSync(`${state}.lock`, gone);
            const outcomes = await startTogether(count, state);
            const serving = outcomes.filter((outcome) => outcome.served);
            await Promise.all(
              serving.map(({ child }) => {
                const ended = new Promise((done) => child.once('exit', done));
                child.kill('SIGTERM');
                return ended;
              }),
            );
            const report = `${name}, round ${round}: ${outcomes.map(({ pid, status, said }) => `${pid} (${status}): ${said}`).join('\n')}`;
            expect(serving, report).toHaveLength(1);
            for (const { served, status, said } of outcomes) {
              if (!served) expect([status, said.trim()], report).toEqual([1, expect.stringMatching(refusal(serving[0]?.pid ?? 0, state))]);
            }
            expect(existsSync(`${state}.lock`), report).toBe(false);
          }
        };
        await Promise.all(['a', 'b', 'c', 'd'].map(lane));
      });

      it('removes at start the temporary files that killed saves and locks of its file left beside it, and nothing else', async () => {
        await keptState();
        const saves = ['.state.json.4242.0123456789ab.tmp', '.state.json.17.ffffffffffff.tmp'];
        // A write of the lock file cut short, and the moved-aside locks of killed takeovers.
        const locks = ['.state.json.lock.4242.0123456789ab.tmp', '.state.json.lock.17.ffffffffffff.left', '.state.json.lock.9.aaaaaaaaaaaa.left'];
        const leftovers = [...saves, ...locks];
        const others = [
          '.other.json.4242.0123456789ab.tmp', // another state file's
          '.state.json.4242.0123.tmp', // not named as a save names them
          'state.json.4242.0123456789ab.tmp',
          '.state.json.4242.0123456789ab.tmp.keep',
          '.state.json.lock.4242.0123456789ab.keep',
        ];
        for (const name of [...leftovers, ...others]) writeFileSync(join(folder, name), 'the signing secret');
        mkdirSync(join(folder, '.state.json.1.aaaaaaaaaaaa.tmp'));
        writeFileSync(join(outside, 'kept'), 'elsewhere');
        symlinkSync(join(outside, 'kept'), join(folder, '.state.json.2.bbbbbbbbbbbb.tmp'));
        mkdirSync(join(folder, 'beneath'));
        writeFileSync(join(folder, 'beneath', leftovers[0] ?? ''), 'not beside it');
        const before = listing().filter((name) => !leftovers.includes(name));
        expect(await launch()).toBeNull();
        expect(lines).toContain(`standin: removed 2 temporary files that earlier saves of ${file} left behind`);
        expect(lines).toContain(`standin: removed 3 files that earlier locks of ${file} left behind`);
        expect(listing()).toEqual(before);
        expect(readFileSync(join(outside, 'kept'), 'utf8')).toBe('elsewhere');
        expect(readdirSync(join(folder, 'beneath'))).toEqual([leftovers[0]]);
      });

      /** Changes the first user of the kept state file as `change` says. */
      const editUser = (change: (user: Record<string, unknown>) => void) => {
        const saved = JSON.parse(readFileSync(file, 'utf8'));
        change(saved.users[0]);
        writeFileSync(file, JSON.stringify(saved));
      };
      // Files a stand-in of this kind never wrote, each moved aside at start like any unusable state.
      const lacking = /is not usable \(a user \(.*\) lacks what signing in needs\)/;
      const hostile: [string, () => void, RegExp][] = [
        [
          'a user without a password',
          () => editUser((user) => delete user.password),
          /is not usable \(a user \(artist@tavrin\.test\) lacks what signing in needs\)/,
        ],
        ['a user without an id', () => editUser((user) => (user.id = '')), lacking],
        ['a user whose address differs from what a sign-in looks up', () => editUser((user) => (user.email = 'Artist@tavrin.test')), lacking],
        ['a user neither confirmed nor unconfirmed', () => editUser((user) => delete user.confirmed), lacking],
        [
          '64 MiB of nested arrays',
          () => writeFileSync(file, `${'['.repeat(32 * 1024 * 1024)}${']'.repeat(32 * 1024 * 1024)}`),
          /is not usable \(it nests deeper than the 64 levels a state file may\)/,
        ],
        [
          'a million empty objects',
          () => writeFileSync(file, `{"version":1,"uploads":[${'{},'.repeat(1_000_000)}{}]}`),
          /is not usable \(it holds more than the 1000000 values a state file may\)/,
        ],
      ];
      it.each(hostile)('moves aside a file with %s at start, and the account signs in afresh', async (_name, make, why) => {
        await keptState();
        make();
        expect(await launch()).toBeNull();
        expect(lines).toContainEqual(expect.stringMatching(new RegExp(`^standin: the saved state in ${file} ${why.source}; starting afresh, kept as state.json.unreadable$`)));
        const { access_token: token } = await signIn();
        expect((await (await api(token, '/api/library')).json()).data.artworks).toEqual([]);
      }, 60_000);
    });
  });
});

describe('the command', () => {
  const script = fileURLToPath(new URL('../../../../tools/standin/standin.mjs', import.meta.url));
  // Free ports before each case's own word: whatever it wrongly starts collides with nothing.
  const free = ['--site-port', '0', '--auth-port', '0'];
  it.each([
    ['--help', 0, /^usage: node tools\/standin\/standin\.mjs \[--help\]/, /^$/],
    ['-h', 0, /^usage: /, /^$/],
    ['--bogus', 2, /^$/, /^standin: unknown argument: --bogus\nusage: node tools\/standin\/standin\.mjs /],
    ['--state', 2, /^$/, /^standin: --state needs a value\nusage: /],
  ])('given %s, says so and ends with %i without starting', (arg, status, out, err) => {
    const result = spawnSync(process.execPath, [script, ...free, arg], { encoding: 'utf8', timeout: 10_000, killSignal: 'SIGKILL' });
    expect([result.status, result.stdout, result.stderr]).toEqual([status, expect.stringMatching(out), expect.stringMatching(err)]);
  });

  // A path left empty (a shell variable unset) names nothing, and a certificate or key is read only
  // from a regular file small enough to be one: a device or a pipe would be read without end or
  // waited on.
  const folder = mkdtempSync(join(tmpdir(), 'standin-command-'));
  afterAll(() => rmSync(folder, { recursive: true, force: true }));
  const fifo = join(folder, 'fifo.pem');
  const large = join(folder, 'large.pem');
  beforeAll(() => {
    spawnSync('mkfifo', [fifo]);
    writeFileSync(large, '');
    truncateSync(large, 1024 * 1024 + 1);
  });
  const key = ['--tls-key', '/nonexistent/key.pem'];
  it.each([
    ['an empty --state', ['--state', ''], 'standin: --state "" names nothing: give a file'],
    ['an empty --dist', ['--dist', ''], 'standin: --dist "" names nothing: give a folder'],
    ['an empty --tls-cert', ['--tls-cert', '', ...key], 'standin: --tls-cert "" names nothing: give a file'],
    ['an empty --tls-key', ['--tls-cert', '/nonexistent/cert.pem', '--tls-key', ''], 'standin: --tls-key "" names nothing: give a file'],
    ['a device as the certificate', ['--tls-cert', '/dev/zero', ...key], 'standin: --tls-cert: /dev/zero is not a regular file'],
    ['a named pipe as the certificate', ['--tls-cert', fifo, ...key], `standin: --tls-cert: ${fifo} is not a regular file`],
    ['a certificate of over 1 MiB', ['--tls-cert', large, ...key], `standin: --tls-cert: ${large} holds more than 1048576 bytes, more than a certificate or key`],
    ['a certificate that is not there', ['--tls-cert', '/nonexistent/cert.pem', ...key], 'standin: --tls-cert: /nonexistent/cert.pem cannot be read (ENOENT)'],
    ['a page folder that is not there', ['--dist', '/nonexistent/dist'], 'standin: --dist: /nonexistent/dist cannot be read (ENOENT)'],
    ['a plain file as the page folder', ['--dist', large], `standin: --dist: ${large} is not a folder`],
    ['a device as the page folder', ['--dist', '/dev/zero'], 'standin: --dist: /dev/zero is not a folder'],
    ['a named pipe as the page folder', ['--dist', fifo], `standin: --dist: ${fifo} is not a folder`],
    ['an option given twice', ['--dist', folder, '--dist', folder], 'standin: --dist is given twice: give it once'],
    ['a --dist whose value was left out', ['--dist', '--site-port', '0'], 'standin: --dist needs a value (--site-port reads as an option)'],
    ['a --state whose value was left out', ['--state', '--tls-port', '0'], 'standin: --state needs a value (--tls-port reads as an option)'],
    ['a --tls-cert whose value was left out', ['--tls-cert', '-h', ...key], 'standin: --tls-cert needs a value (-h reads as an option)'],
  ])('refuses %s, and ends with 2 without starting', (_name, args, said) => {
    const result = spawnSync(process.execPath, [script, ...free, ...args], { encoding: 'utf8', timeout: 10_000, killSignal: 'SIGKILL' });
    const [line, usage = ''] = result.stderr.split('\n');
    expect([result.status, result.stdout, line, usage.startsWith('usage: ')]).toEqual([2, '', said, true]);
  });

  it('streams a large file of its page folder: its memory stays far below the file’s size', async () => {
    const dist = join(folder, 'dist');
    mkdirSync(dist);
    const size = 512 * 1024 * 1024;
    writeFileSync(join(dist, 'large.bin'), '');
    truncateSync(join(dist, 'large.bin'), size);
    const child = spawn(process.execPath, [script, ...free, '--dist', dist], { stdio: ['ignore', 'ignore', 'pipe'] });
    const ended = new Promise((done) => child.once('close', done));
    try {
      let said = '';
      child.stderr.setEncoding('utf8');
      const siteUrl = await new Promise<string>((resolve, reject) => {
        child.stderr.on('data', (data: string) => {
          said += data;
          const served = /^standin: web service (\S+),/m.exec(said);
          if (served) resolve(served[1] ?? '');
        });
        child.once('close', () => reject(new Error(`the stand-in ended: ${said}`)));
      });
      const curl = spawnSync('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code} %{size_download}', `${siteUrl}/large.bin`], { encoding: 'utf8', timeout: 60_000 });
      expect(curl.stdout).toBe(`200 ${size}`);
      const peak = Number(/^VmHWM:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${child.pid}/status`, 'utf8'))?.[1]) * 1024;
      expect(peak).toBeLessThan(size / 4);
    } finally {
      child.kill('SIGTERM');
      await ended;
    }
  }, 90_000);

  // A port is written in plain decimal digits: what Number() also reads (exponents, hexadecimal,
  // blanks, fractions) would listen somewhere the user did not ask for.
  const bad = ['1e3', '0x10', '65536', '-1', '1.5', '', ' 80', '80 ', '080', '+80'];
  // Certificate files that are not there: a port taken in spite of its value ends the stand-in with 1.
  const tls = ['--tls-cert', '/nonexistent/cert.pem', '--tls-key', '/nonexistent/key.pem'];
  type Port = [name: string, value: string, args: string[], env: Record<string, string>];
  /** The free ports but the one of `option`, which a case gives itself. */
  const freeBut = (option: string) => free.filter((_word, index) => ![free[index], free[index - 1]].includes(option));
  const options = ['--site-port', '--auth-port', '--tls-port'].flatMap((option) => bad.map((value): Port => [option, value, [...freeBut(option), ...tls, option, value], {}]));
  const variables = ['site', 'auth', 'tls'].map((service): Port => {
    const variable = `TAVRIN_STANDIN_${service.toUpperCase()}_PORT`;
    return [variable, '0x10', [...freeBut(`--${service}-port`), ...tls], { [variable]: '0x10' }];
  });
  it.each([...options, ...variables])('refuses %s %j as a port, and ends with 2 without starting', (name, value, args, env) => {
    const result = spawnSync(process.execPath, [script, ...args], { encoding: 'utf8', env: { ...process.env, ...env }, timeout: 10_000, killSignal: 'SIGKILL' });
    const [said, usage = ''] = result.stderr.split('\n');
    expect([result.status, result.stdout, said, usage.startsWith('usage: ')]).toEqual([
      2,
      '',
      `standin: ${name} ${JSON.stringify(value)} is not a port: give one from 1 to 65535 in plain decimal digits, or 0 for a free one`,
      true,
    ]);
  });
});
