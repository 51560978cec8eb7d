// The makers' web service: the API the page calls (every answer a {data} or {error: {message}}
// envelope), the signed segment upload the executable sends, stills and avatars, the site pages the
// page links to, the update endpoint with the release archives tests put up, and the built page itself when a folder is given.

import { createHash, createPublicKey, randomBytes, randomUUID, verify } from 'node:crypto';
import { realpath } from 'node:fs/promises';
import { extname, join, sep } from 'node:path';
import { canonicalJson } from './canonical.mjs';
import { bearerToken, HttpError, parseMultipart, readBody, readJson, send, sendFile, sendJson } from './http.mjs';

/** Largest upload copy the service takes (80 MiB). */
export const MAX_SEGMENT_BYTES = 83_886_080;
const FORM_OVERHEAD = 1 << 20;
/** The recorder that every manifest names. */
const RECORDED_APP = 'macos.tavrin';
const HEX_DIGEST = /^[0-9a-f]{64}$/;

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ico': 'image/x-icon',
  '.map': 'application/json; charset=utf-8',
};

// A 2 x 2 PNG (four grey pixels): what every still and avatar address answers.
const PICTURE = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGNoaGhgYGBgYGBgYGBgAAAIDgGB0Lh8fgAAAABJRU5ErkJggg==',
  'base64',
);

function ok(req, res, data, status = 200) {
  sendJson(req, res, status, { data });
}

/** Sends a release a tenth of `pace` at a time, ten times a second, until it is whole or the client goes. */
function sendPaced(res, archive, pace, headers) {
  res.writeHead(200, { 'cache-control': 'no-store', ...headers });
  const piece = Math.max(1, Math.floor(pace / 10));
  const next = (at) => {
    if (res.destroyed) return;
    const end = Math.min(archive.length, at + piece);
    res.write(archive.subarray(at, end));
    if (end < archive.length) setTimeout(() => next(end), 100);
    else res.end();
  };
  next(0);
}

function page(req, res, title) {
  const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${title}</title></head><body><h1>${title}</h1><p>Stand-in page of the makers' site.</p></body></html>`;
  send(req, res, 200, html, { 'content-type': 'text/html; charset=utf-8' });
}

function publicArtwork(artwork) {
  const { trashed, ...rest } = artwork;
  return rest;
}

/** The DER key of a device public key text (base64 SPKI of a P-256 key), or null. */
function deviceKey(text) {
  if (typeof text !== 'string' || !/^[A-Za-z0-9+/]+={0,2}$/.test(text) || text.length !== 124) return null;
  try {
    const key = createPublicKey({ key: Buffer.from(text, 'base64'), format: 'der', type: 'spki' });
    if (key.asymmetricKeyType !== 'ec' || key.asymmetricKeyDetails?.namedCurve !== 'prime256v1') return null;
    return key;
  } catch {
    return null;
  }
}

export function siteHandler(state, options) {
  /** The signed-in user of the request, or HttpError 401. */
  function userOf(req) {
    const user = state.verify(bearerToken(req));
    if (!user) throw new HttpError(401, 'Sign in required.');
    return user;
  }

  async function serveStatic(req, res, pathname) {
    if (!options.distDir) return false;
    let relative;
    try {
      relative = decodeURIComponent(pathname);
    } catch {
      return false;
    }
    if (relative.includes('\0')) return false;
    const root = await realpath(options.distDir);
    const wanted = relative === '' || relative.endsWith('/') ? `${relative}index.html` : relative;
    let file;
    try {
      file = await realpath(join(root, wanted));
    } catch {
      return false;
    }
    // Checked before opening, so that nothing outside is opened (a device may act on an open), and
    // again as opened: a link may be swapped in meanwhile.
    if (file !== root && !file.startsWith(root + sep)) return false;
    const type = TYPES[extname(file).toLowerCase()] ?? 'application/octet-stream';
    return sendFile(req, res, file, { 'content-type': type }, root);
  }

  // The multipart form of an upload, at most the upload limit plus the form's own overhead.
  async function readUploadForm(req, what) {
    const type = req.headers['content-type'] ?? '';
    if (!type.startsWith('multipart/form-data')) throw new HttpError(400, `Send the ${what} as a multipart form.`);
    const body = await readBody(req, MAX_SEGMENT_BYTES + FORM_OVERHEAD);
    const form = parseMultipart(type, body);
    if (!form) throw new HttpError(400, 'The upload form could not be read.');
    return form;
  }

  // The one file part `name` of a form, or null when it is missing, repeated or a text.
  function onlyFile(form, name) {
    const values = form.get(name) ?? [];
    return values.length === 1 && values[0].filename !== null ? values[0].data : null;
  }

  // The one text part `name` of a form, or null when it is missing, repeated or a file.
  function onlyText(form, name) {
    const values = form.get(name) ?? [];
    if (values.length !== 1 || values[0].filename !== null) return null;
    const text = new TextDecoder('utf-8', { fatal: true });
    try {
      return text.decode(values[0].data);
    } catch {
      return null;
    }
  }

  // Whether `signature` (base64 of r||s) verifies over the exact manifest bytes with the device's
  // registered key.
  function signatureVerifies(publicKeyText, manifestText, signature) {
    const key = deviceKey(publicKeyText);
    if (!key || !/^[A-Za-z0-9+/]{86}==$/.test(signature)) return false;
    const bytes = Buffer.from(signature, 'base64');
    return bytes.length === 64 && verify('sha256', Buffer.from(manifestText, 'utf8'), { key, dsaEncoding: 'ieee-p1363' }, bytes);
  }

  // Reads part of the body, then drops the connection without an answer: a send that breaks off.
  function dropMidway(req) {
    return new Promise((resolve) => {
      const declared = Number(req.headers['content-length'] ?? 0);
      const stopAt = Math.max(1, Math.floor(declared / 2));
      let seen = 0;
      const drop = () => {
        req.socket.destroy();
        resolve(seen);
      };
      req.on('data', (chunk) => {
        seen += chunk.length;
        if (seen >= stopAt) drop();
      });
      req.on('end', drop);
      req.on('error', drop);
    });
  }

  // Every segment upload that reaches the service is listed (state.received) with what was
  // verified, whether it was accepted, refused or broken off.
  async function segmentUpload(req, res, artworkId) {
    const entry = { kind: 'segment', at: Date.now(), artworkId, segmentId: null, manifest: null, bytes: null, sha256: null, signatureVerified: false, digestVerified: false, outcome: 'refused', status: null, message: null };
    state.received.push(entry);
    const failure = state.takeUploadFailure();
    if (failure?.mode === 'drop') {
      entry.outcome = 'dropped';
      entry.bytes = await dropMidway(req);
      return;
    }
    try {
      await checkSegmentUpload(req, artworkId, entry, failure);
    } catch (error) {
      if (error instanceof HttpError) {
        entry.status = error.status;
        entry.message = error.message;
      }
      throw error;
    }
    const { segment, artwork, manifest } = entry.accepted;
    delete entry.accepted;
    entry.outcome = 'accepted';
    entry.status = 200;
    state.uploads.push({ kind: 'segment', artworkId, segmentId: segment.id, manifest: entry.manifest, bytes: entry.bytes, sha256: entry.sha256 });
    artwork.segments.push({
      source: `segment-${segment.id}.mp4`,
      recordedAt: new Date().toISOString(),
      seconds: manifest.recordedDuration,
    });
    ok(req, res, { segmentId: segment.id });
  }

  // The checks of a segment upload, in the order a careful service makes them. Fills `entry` with
  // what it learns; leaves the segment, artwork and manifest of an acceptable upload in
  // entry.accepted, with the segment already marked as filled. A `failure` a test asked for fails
  // an upload that would have been accepted, and leaves its segment open to a retry.
  async function checkSegmentUpload(req, artworkId, entry, failure) {
    const user = userOf(req);
    const artwork = state.artwork(user.id, artworkId);
    if (!artwork) throw new HttpError(404, 'Artwork not found.');
    const form = await readUploadForm(req, 'segment');
    const file = onlyFile(form, 'file');
    const manifestText = onlyText(form, 'manifest');
    const signature = onlyText(form, 'signature');
    if (!file || manifestText === null || signature === null) {
      throw new HttpError(400, 'The upload needs one file, one manifest and one signature.');
    }
    entry.manifest = manifestText;
    entry.bytes = file.length;
    if (file.length > MAX_SEGMENT_BYTES) throw new HttpError(413, 'The file is larger than 80 MB.');
    if (file.length === 0) throw new HttpError(400, 'The file is empty.');
    entry.sha256 = createHash('sha256').update(file).digest('hex');

    let manifest;
    try {
      manifest = JSON.parse(manifestText);
    } catch {
      throw new HttpError(400, 'The manifest is not JSON.');
    }
    if (!manifest || typeof manifest !== 'object' || Array.isArray(manifest)) {
      throw new HttpError(400, 'The manifest is not a record.');
    }
    let canonical;
    try {
      canonical = canonicalJson(manifest);
    } catch (error) {
      throw new HttpError(400, error.message);
    }
    if (canonical !== manifestText) throw new HttpError(400, 'The manifest is not in canonical form.');
    for (const key of ['artworkId', 'captureHash', 'deviceId', 'recordedApp', 'segmentId', 'uploadHash']) {
      if (typeof manifest[key] !== 'string' || manifest[key] === '') {
        throw new HttpError(400, `The manifest has no ${key}.`);
      }
    }
    for (const key of ['aiUse', 'nonce', 'previousHash']) {
      if (manifest[key] !== undefined && (typeof manifest[key] !== 'string' || manifest[key] === '')) {
        throw new HttpError(400, `The manifest's ${key} is not a text.`);
      }
    }
    if (!Number.isSafeInteger(manifest.recordedDuration) || manifest.recordedDuration < 0) {
      throw new HttpError(400, 'The manifest has no recorded duration.');
    }
    if (manifest.recordedApp !== RECORDED_APP) throw new HttpError(400, 'The manifest names another recorder.');
    if (!HEX_DIGEST.test(manifest.captureHash) || !HEX_DIGEST.test(manifest.uploadHash)) {
      throw new HttpError(400, 'The manifest digests are not SHA-256 digests.');
    }
    entry.segmentId = manifest.segmentId;
    if (manifest.artworkId !== artworkId) throw new HttpError(400, 'The manifest names another artwork.');

    const device = [...state.devices.entries()].find(([, d]) => d.id === manifest.deviceId && d.userId === user.id);
    entry.signatureVerified = device !== undefined && signatureVerifies(device[0], manifestText, signature);
    entry.digestVerified = entry.sha256 === manifest.uploadHash;

    const segment = state.segments.get(manifest.segmentId);
    if (!segment || segment.userId !== user.id || segment.artworkId !== artworkId) {
      throw new HttpError(400, 'This segment was not issued for this artwork.');
    }
    if (segment.deviceId !== manifest.deviceId) throw new HttpError(400, 'This segment was issued to another device.');
    if ((segment.nonce || undefined) !== manifest.nonce || (segment.previousHash || undefined) !== manifest.previousHash) {
      throw new HttpError(400, 'The manifest does not match its segment.');
    }
    if (!device) throw new HttpError(400, 'This device is not registered.');
    if (!entry.signatureVerified) throw new HttpError(400, 'The manifest signature does not verify.');
    if (!entry.digestVerified) throw new HttpError(400, 'The file does not match its manifest.');
    // Checked and marked in one step, after the last wait: of two uploads racing for one segment
    // only one can be accepted. A segment closed without its file still takes it (a retried send).
    if (segment.filled) throw new HttpError(409, 'This segment already has its recording.');
    if (failure) {
      entry.outcome = 'failed';
      throw new HttpError(failure.status, failure.message);
    }
    segment.filled = true;
    segment.closed = true;
    entry.accepted = { segment, artwork, manifest };
  }

  async function processUpload(req, res, artworkId) {
    const user = userOf(req);
    if (!state.artwork(user.id, artworkId)) throw new HttpError(404, 'Artwork not found.');
    const form = await readUploadForm(req, 'time-lapse');
    const file = onlyFile(form, 'file');
    const minutes = onlyText(form, 'minutes');
    const takes = onlyText(form, 'takes');
    if (!file || minutes === null || takes === null) {
      throw new HttpError(400, 'The upload needs a file, minutes and takes.');
    }
    if (!/^-?\d+$/.test(minutes)) throw new HttpError(400, 'The minutes are not a whole number.');
    let list;
    try {
      list = JSON.parse(takes);
    } catch {
      throw new HttpError(400, 'The takes are not JSON.');
    }
    if (!Array.isArray(list)) throw new HttpError(400, 'The takes are not a list.');
    state.uploads.push({ kind: 'process', artworkId, bytes: file.length, minutes: Number(minutes), takes: list });
    ok(req, res, { processed: true });
  }

  async function api(req, res, url) {
    const path = url.pathname;
    const method = req.method ?? 'GET';
    let match;

    if (method === 'GET' && path === '/api/profiles/me') {
      const user = userOf(req);
      ok(req, res, { displayName: user.displayName, avatarUrl: user.avatarUrl });
      return;
    }
    if (method === 'GET' && path === '/api/library') {
      const user = userOf(req);
      ok(req, res, { artworks: state.library(user.id).filter((a) => !a.trashed).map(publicArtwork) });
      return;
    }
    if (method === 'POST' && path === '/api/artworks') {
      const user = userOf(req);
      const body = await readJson(req);
      if (typeof body?.title !== 'string') throw new HttpError(400, 'Give the artwork a title.');
      const title = body.title.trim() === '' ? 'Untitled' : body.title.trim().slice(0, 200);
      const artwork = state.makeArtwork({ title });
      state.library(user.id).unshift(artwork);
      ok(req, res, publicArtwork(artwork), 201);
      return;
    }
    if (method === 'PATCH' && (match = /^\/api\/artworks\/([^/]+)$/.exec(path))) {
      const user = userOf(req);
      let slug;
      try {
        slug = decodeURIComponent(match[1]);
      } catch {
        throw new HttpError(400, 'That artwork address is not valid.');
      }
      const artwork = state.library(user.id).find((a) => a.slug === slug && !a.trashed);
      if (!artwork) throw new HttpError(404, 'Artwork not found.');
      const body = await readJson(req);
      if (typeof body?.title !== 'string' || body.title.trim() === '') throw new HttpError(400, 'Give the artwork a title.');
      artwork.title = body.title.trim().slice(0, 200);
      ok(req, res, publicArtwork(artwork));
      return;
    }
    if (method === 'POST' && (match = /^\/api\/artworks\/([^/]+)\/trash$/.exec(path))) {
      const user = userOf(req);
      const artwork = state.artwork(user.id, match[1]);
      if (!artwork) throw new HttpError(404, 'Artwork not found.');
      artwork.trashed = true;
      ok(req, res, { trashed: true });
      return;
    }
    if (method === 'POST' && (match = /^\/api\/artworks\/([^/]+)\/segment$/.exec(path))) {
      await segmentUpload(req, res, match[1]);
      return;
    }
    if (method === 'POST' && (match = /^\/api\/artworks\/([^/]+)\/process$/.exec(path))) {
      await processUpload(req, res, match[1]);
      return;
    }
    if (method === 'POST' && path === '/api/recorder/devices') {
      const user = userOf(req);
      const body = await readJson(req);
      if (!deviceKey(body?.publicKey)) throw new HttpError(400, 'That is not a device public key.');
      let device = state.devices.get(body.publicKey);
      if (device && device.userId !== user.id) throw new HttpError(409, 'This device belongs to another account.');
      if (!device) {
        device = { id: randomUUID(), userId: user.id }; // colon-free: it becomes part of storage keys
        state.devices.set(body.publicKey, device);
      }
      ok(req, res, { id: device.id });
      return;
    }
    if (method === 'POST' && path === '/api/recorder/segments') {
      const user = userOf(req);
      const body = await readJson(req);
      const artwork = typeof body?.artworkId === 'string' ? state.artwork(user.id, body.artworkId) : null;
      if (!artwork) throw new HttpError(404, 'Artwork not found.');
      const device = [...state.devices.values()].find((d) => d.id === body.deviceId && d.userId === user.id);
      if (!device) throw new HttpError(400, 'This device is not registered.');
      const previous = [...state.uploads].reverse().find((u) => u.kind === 'segment' && u.artworkId === artwork.id);
      const segment = {
        id: randomUUID(),
        userId: user.id,
        artworkId: artwork.id,
        deviceId: device.id,
        nonce: randomBytes(12).toString('hex'),
        previousHash: previous?.sha256 ?? '',
        closed: false,
        filled: false,
      };
      state.segments.set(segment.id, segment);
      ok(req, res, { segmentId: segment.id, nonce: segment.nonce, previousHash: segment.previousHash });
      return;
    }
    if (method === 'POST' && (match = /^\/api\/recorder\/segments\/([^/]+)\/close$/.exec(path))) {
      const user = userOf(req);
      const segment = state.segments.get(match[1]);
      if (!segment || segment.userId !== user.id) throw new HttpError(404, 'Segment not found.');
      // A closed segment that never got its file may still take it later (a retried upload).
      segment.closed = true;
      ok(req, res, { closed: true });
      return;
    }
    if (method === 'GET' && path.startsWith('/api/stills/')) {
      userOf(req);
      send(req, res, 200, PICTURE, { 'content-type': 'image/png' });
      return;
    }
    throw new HttpError(404, 'Not found.');
  }

  return async (req, res, url) => {
    const path = url.pathname;
    const method = req.method ?? 'GET';
    if (path.startsWith('/api/')) {
      await api(req, res, url);
      return;
    }
    if ((method === 'GET' || method === 'HEAD') && path.startsWith('/avatars/')) {
      send(req, res, 200, PICTURE, { 'content-type': 'image/png' });
      return;
    }
    let match;
    if (method === 'GET' && (match = /^\/velmo\/([A-Za-z0-9_-]+)\/latest\.json$/.exec(path))) {
      // The update endpoint: a manifest a test put there, else "no update".
      const manifest = state.update.get(match[1]);
      if (manifest) sendJson(req, res, 200, manifest);
      else send(req, res, 204, null);
      return;
    }
    if ((method === 'GET' || method === 'HEAD') && (match = /^\/releases\/([A-Za-z0-9._-]+)$/.exec(path))) {
      // Release archives a test put up, for the manifests' download addresses.
      const archive = state.releases.get(match[1]);
      const headers = { 'content-type': 'application/gzip', 'content-length': String(archive?.length) };
      const pace = state.releasePace.get(match[1]);
      if (!archive) send(req, res, 404, 'Not found', { 'content-type': 'text/plain; charset=utf-8' });
      else if (method === 'GET' && pace) sendPaced(res, archive, pace, headers);
      else send(req, res, 200, method === 'HEAD' ? null : archive, headers);
      return;
    }
    if (method === 'GET' && path === '/signup') return page(req, res, 'Sign up');
    if (method === 'GET' && path === '/library') return page(req, res, 'Library');
    if (method === 'GET' && /^\/library\/[^/]+$/.test(path)) return page(req, res, 'Artwork');
    if (method === 'GET' && path === '/auth/callback') return page(req, res, 'Reset your password');
    if ((method === 'GET' || method === 'HEAD') && (await serveStatic(req, res, path))) return;
    send(req, res, 404, 'Not found', { 'content-type': 'text/plain; charset=utf-8' });
  };
}
