// The test-only control API under /__standin/ on the site port: seed accounts and libraries, force
// the next answers of either service, make the next segment uploads fail, read the request log, the
// received uploads and the sent mails, end sessions, put an update manifest and release archives
// up (a download that takes a while, to stop the service in the middle of, with ?pace=<bytes a
// second>), and reset everything.

import { HttpError, readBody, readJson, sendJson } from './http.mjs';

/** The largest release archive a test may put up. */
const MAX_RELEASE_BYTES = 1 << 30;

export function controlHandler(state) {
  return async (req, res, url) => {
    const path = url.pathname.slice('/__standin'.length);
    const method = req.method ?? 'GET';
    let match;
    if (method === 'PUT' && (match = /^\/releases\/([A-Za-z0-9._-]+)$/.exec(path))) {
      // A release archive (the request body as it is), served at /releases/<name> over both
      // http and https; a manifest put up through /update names it.
      if (match[1].startsWith('.')) throw new HttpError(400, 'A release name may not start with a dot.');
      const pace = url.searchParams.get('pace');
      if (pace !== null && !/^[1-9][0-9]{0,9}$/.test(pace)) throw new HttpError(400, 'The pace is a whole number of bytes a second.');
      state.releases.set(match[1], await readBody(req, MAX_RELEASE_BYTES));
      if (pace === null) state.releasePace.delete(match[1]);
      else state.releasePace.set(match[1], Number(pace));
      return sendJson(req, res, 200, { path: `/releases/${match[1]}` });
    }
    const body = method === 'POST' ? await readJson(req, 1 << 20, {}) : null;

    if (method === 'POST' && path === '/reset') {
      state.reset();
      return sendJson(req, res, 200, { ok: true });
    }
    if (method === 'POST' && path === '/users') {
      if (typeof body.email !== 'string' || typeof body.password !== 'string') {
        throw new HttpError(400, 'A user needs an email and a password.');
      }
      const user = state.addUser(body);
      return sendJson(req, res, 200, { id: user.id, email: user.email });
    }
    if (method === 'POST' && path === '/library') {
      const user = state.users.get(String(body.email ?? '').toLowerCase());
      if (!user) throw new HttpError(404, 'No such user.');
      const artworks = (Array.isArray(body.artworks) ? body.artworks : []).map((a) => state.makeArtwork(a));
      state.libraries.set(user.id, artworks);
      return sendJson(req, res, 200, { artworks });
    }
    if (method === 'POST' && path === '/force') {
      for (const spec of Array.isArray(body) ? body : [body]) state.force(spec);
      return sendJson(req, res, 200, { ok: true });
    }
    if (method === 'POST' && path === '/settings') {
      if (body.expiresIn !== undefined) state.expiresIn = Math.max(1, Math.floor(Number(body.expiresIn)) || 3600);
      return sendJson(req, res, 200, { expiresIn: state.expiresIn });
    }
    if (method === 'POST' && path === '/revoke') {
      const user = state.users.get(String(body.email ?? '').toLowerCase());
      if (!user) throw new HttpError(404, 'No such user.');
      state.revokeUser(user.id);
      return sendJson(req, res, 200, { ok: true });
    }
    if (method === 'POST' && path === '/update') {
      if (body.manifest) state.update.set(String(body.platform), body.manifest);
      else state.update.delete(String(body.platform));
      return sendJson(req, res, 200, { ok: true });
    }
    if (method === 'GET' && path === '/uploads') return sendJson(req, res, 200, state.received);
    if (method === 'POST' && path === '/uploads/fail') {
      const count = body.count ?? 1;
      const mode = body.mode ?? 'drop';
      const status = body.status ?? 503;
      const message = body.message ?? 'The upload could not be stored.';
      if (!Number.isInteger(count) || count < 0 || count > 1000) throw new HttpError(400, 'The count is a whole number from 0 to 1000.');
      if (mode !== 'drop' && mode !== 'status') throw new HttpError(400, 'The mode is "drop" or "status".');
      if (!Number.isInteger(status) || status < 500 || status > 599) throw new HttpError(400, 'The status is from 500 to 599.');
      if (typeof message !== 'string') throw new HttpError(400, 'The message is a text.');
      state.failUploads({ count, mode, status, message });
      return sendJson(req, res, 200, { pending: count });
    }
    if (method === 'GET' && path === '/log') {
      const service = url.searchParams.get('service');
      return sendJson(req, res, 200, service ? state.log.filter((e) => e.service === service) : state.log);
    }
    if (method === 'POST' && path === '/log/clear') {
      state.log.length = 0;
      return sendJson(req, res, 200, { ok: true });
    }
    if (method === 'GET' && path === '/mail') return sendJson(req, res, 200, state.mail);
    if (method === 'GET' && path === '/state') {
      return sendJson(req, res, 200, {
        devices: [...state.devices.entries()].map(([publicKey, d]) => ({ publicKey, ...d })),
        segments: [...state.segments.values()],
        uploads: state.uploads,
        libraries: Object.fromEntries(
          [...state.users.values()].map((u) => [u.email, state.library(u.id)]),
        ),
      });
    }
    throw new HttpError(404, 'No such control.');
  };
}
