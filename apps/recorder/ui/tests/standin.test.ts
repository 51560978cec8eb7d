// The stand-in services (tools/standin) that the page's browser tests, local runs and the
// executable's upload tests talk to: their answers must have the real services' shapes, and the
// segment upload must really check what the web service checks.

import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { DEFAULT_USER, startStandin, type Standin } from '../../../../tools/standin/standin.mjs';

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

  function upload(token: string, artworkId: string, manifest: string, signature: string, file = video) {
    const form = new FormData();
    form.append('file', new Blob([file], { type: 'video/mp4' }), 'upload-1.mp4');
    form.append('manifest', manifest);
    form.append('signature', signature);
    return fetch(`${standin.siteUrl}/api/artworks/${artworkId}/segment`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token}` },
      body: form,
    });
  }

  it('registers the same key as the same device', async () => {
    const { token, device } = await prepare();
    const again = (await (await api(token, '/api/recorder/devices', 'POST', { publicKey: keyText })).json()).data;
    expect(again.id).toBe(device.id);
    expect(device.id).not.toContain(':');
    expect(keyText).toHaveLength(124);
  });

  it('accepts a signed upload once and lists it as the artwork’s segment', async () => {
    const { token, artwork, segment, manifest, signature } = await prepare();
    const accepted = await upload(token, artwork.id, manifest, signature);
    expect(accepted.status).toBe(200);
    const library = (await (await api(token, '/api/library')).json()).data.artworks;
    expect(library[0].segments).toEqual([
      { source: `segment-${segment.segmentId}.mp4`, recordedAt: expect.any(String), seconds: 63 },
    ]);
    const twice = await upload(token, artwork.id, manifest, signature);
    expect(twice.status).toBe(409);
  });

  it('takes a retried upload under a segment that was closed without its file', async () => {
    const { token, artwork, segment, manifest, signature } = await prepare();
    expect((await api(token, `/api/recorder/segments/${segment.segmentId}/close`, 'POST')).status).toBe(200);
    expect((await upload(token, artwork.id, manifest, signature)).status).toBe(200);
  });

  it.each([
    ['a manifest with spaces', (m: string) => m.replace(',', ', '), null, null, 'The manifest is not in canonical form.'],
    ['a manifest signed by another key', null, 'other-key', null, 'The manifest signature does not verify.'],
    ['a changed file', null, null, Buffer.from('other bytes'), 'The file does not match its manifest.'],
    ['a decimal duration', (m: string) => m.replace('"recordedDuration":63', '"recordedDuration":63.5'), null, null, 'A manifest number must be an integer.'],
  ])('refuses %s', async (_name, editManifest, signer, file, message) => {
    const prepared = await prepare();
    const manifest = editManifest ? editManifest(prepared.manifest) : prepared.manifest;
    const key = signer ? generateKeyPairSync('ec', { namedCurve: 'prime256v1' }).privateKey : privateKey;
    const signature = sign('sha256', Buffer.from(manifest), { key, dsaEncoding: 'ieee-p1363' }).toString('base64');
    const response = await upload(prepared.token, prepared.artwork.id, manifest, signature, file ?? video);
    expect(response.status).toBe(400);
    expect(await response.json()).toEqual({ error: { message } });
  });

  it('refuses an upload under another artwork or without a sign-in', async () => {
    const { token, manifest, signature } = await prepare();
    const other = (await (await api(token, '/api/artworks', 'POST', { title: 'Other' })).json()).data;
    const wrong = await upload(token, other.id, manifest, signature);
    expect(await wrong.json()).toEqual({ error: { message: 'The manifest names another artwork.' } });
    expect((await upload('nope', other.id, manifest, signature)).status).toBe(401);
  });
});
