// The stand-ins' shared memory: accounts, sessions, libraries, devices, segments, the request log
// and the answers a test forces. Everything lives in memory; saved.mjs keeps the lasting part in a
// file when the stand-in is given one.

import { createHmac, randomBytes, randomUUID } from 'node:crypto';

export const DEFAULT_USER = Object.freeze({
  email: 'artist@tavrin.test',
  password: 'tavrin-artist',
  displayName: 'Ada Artist',
});

const LOG_LIMIT = 2000;

function base64url(buffer) {
  return Buffer.from(buffer).toString('base64url');
}

export function slugify(title) {
  const base = title
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 48);
  return `${base || 'artwork'}-${randomBytes(3).toString('hex')}`;
}

export class StandinState {
  constructor() {
    this.secret = randomBytes(32);
    this.reset();
  }

  reset() {
    this.users = new Map(); // email -> user
    this.sessions = new Map(); // session id -> { userId, revoked }
    this.refreshTokens = new Map(); // token -> { sessionId, usedAt }
    this.libraries = new Map(); // user id -> artwork[]
    this.devices = new Map(); // public key text -> { id, userId }
    this.segments = new Map(); // segment id -> record
    this.uploads = []; // accepted segment and process uploads
    this.received = []; // every segment upload received, with what was verified and its outcome
    this.uploadFailures = []; // how the next segment uploads fail, one entry each
    this.forced = []; // answers forced by tests
    this.log = [];
    this.mail = []; // password-reset mails "sent"
    this.expiresIn = 3600;
    this.update = new Map(); // "<target>-<arch>" -> manifest
    this.releases = new Map(); // archive name -> bytes, served under /releases/
    this.releasePace = new Map(); // archive name -> bytes a second it is served at, when held back
    this.addUser(DEFAULT_USER);
  }

  addUser({ email, password, displayName = '', avatarUrl = null, confirmed = true }) {
    const key = String(email).trim().toLowerCase();
    const existing = this.users.get(key);
    const user = {
      id: existing?.id ?? randomUUID(),
      email: key,
      password: String(password),
      displayName: String(displayName ?? ''),
      avatarUrl: avatarUrl ?? null,
      confirmed: confirmed !== false,
      createdAt: existing?.createdAt ?? new Date().toISOString(),
    };
    this.users.set(key, user);
    if (!this.libraries.has(user.id)) this.libraries.set(user.id, []);
    return user;
  }

  userById(id) {
    for (const user of this.users.values()) if (user.id === id) return user;
    return null;
  }

  // ---- sessions and tokens -------------------------------------------------------------------

  sign(payload) {
    const header = base64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
    const body = base64url(JSON.stringify(payload));
    const mac = createHmac('sha256', this.secret).update(`${header}.${body}`).digest('base64url');
    return `${header}.${body}.${mac}`;
  }

  /** The user of a valid, unexpired access token of a live session, or null. */
  verify(token) {
    if (typeof token !== 'string') return null;
    const parts = token.split('.');
    if (parts.length !== 3) return null;
    const mac = createHmac('sha256', this.secret).update(`${parts[0]}.${parts[1]}`).digest('base64url');
    if (mac !== parts[2]) return null;
    let payload;
    try {
      payload = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    } catch {
      return null;
    }
    if (typeof payload.exp !== 'number' || payload.exp * 1000 <= Date.now()) return null;
    const session = this.sessions.get(payload.session_id);
    if (!session || session.revoked) return null;
    return this.userById(payload.sub);
  }

  /** A new token pair for the user, in the sign-in service's answer shape. */
  issueSession(user, sessionId = randomUUID()) {
    if (!this.sessions.has(sessionId)) this.sessions.set(sessionId, { userId: user.id, revoked: false });
    const now = Math.floor(Date.now() / 1000);
    const expiresAt = now + this.expiresIn;
    const accessToken = this.sign({
      aud: 'authenticated',
      role: 'authenticated',
      sub: user.id,
      email: user.email,
      iat: now,
      exp: expiresAt,
      aal: 'aal1',
      session_id: sessionId,
    });
    const refreshToken = randomBytes(16).toString('hex');
    this.refreshTokens.set(refreshToken, { sessionId, usedAt: null });
    return {
      access_token: accessToken,
      token_type: 'bearer',
      expires_in: this.expiresIn,
      expires_at: expiresAt,
      refresh_token: refreshToken,
      user: this.userRecord(user),
    };
  }

  userRecord(user) {
    return {
      id: user.id,
      aud: 'authenticated',
      role: 'authenticated',
      email: user.email,
      email_confirmed_at: user.confirmed ? user.createdAt : null,
      app_metadata: { provider: 'email', providers: ['email'] },
      user_metadata: {},
      identities: [],
      created_at: user.createdAt,
      updated_at: user.createdAt,
      is_anonymous: false,
    };
  }

  /**
   * A refresh: the token must belong to a live session. Like the hosted service, a token may be used
   * again within a few seconds (two tabs or a retry racing each other), never later.
   */
  refresh(token) {
    const entry = this.refreshTokens.get(token);
    if (!entry) return null;
    const session = this.sessions.get(entry.sessionId);
    if (!session || session.revoked) return null;
    if (entry.usedAt !== null && Date.now() - entry.usedAt > 10_000) return null;
    entry.usedAt ??= Date.now();
    const user = this.userById(session.userId);
    return user ? this.issueSession(user, entry.sessionId) : null;
  }

  /** Ends every session of the user (sign-out everywhere). */
  revokeUser(userId) {
    for (const session of this.sessions.values()) if (session.userId === userId) session.revoked = true;
  }

  // ---- the library -----------------------------------------------------------------------------

  library(userId) {
    let list = this.libraries.get(userId);
    if (!list) {
      list = [];
      this.libraries.set(userId, list);
    }
    return list;
  }

  makeArtwork(fields = {}) {
    const title = typeof fields.title === 'string' && fields.title.trim() !== '' ? fields.title : 'Untitled';
    return {
      id: fields.id ?? randomUUID(),
      slug: fields.slug ?? slugify(title),
      title,
      published: fields.published === true,
      imagePath: fields.imagePath ?? null,
      createdAt: fields.createdAt ?? new Date().toISOString(),
      segments: Array.isArray(fields.segments) ? fields.segments : [],
      trashed: fields.trashed === true,
    };
  }

  /** The artwork of the user with that id (not trashed), or null. */
  artwork(userId, id) {
    return this.library(userId).find((a) => a.id === id && !a.trashed) ?? null;
  }

  // ---- the request log and forced answers --------------------------------------------------------

  record(entry) {
    this.log.push({ at: Date.now(), ...entry });
    if (this.log.length > LOG_LIMIT) this.log.splice(0, this.log.length - LOG_LIMIT);
  }

  /** The forced answer for this request, if a test queued one (consumed as it is used). */
  takeForced(service, method, path) {
    const index = this.forced.findIndex(
      (f) =>
        f.service === service &&
        (!f.method || f.method.toUpperCase() === method) &&
        (f.exact ? path === f.path : path.startsWith(f.path)),
    );
    if (index < 0) return null;
    const forced = this.forced[index];
    if (forced.times !== Infinity) {
      forced.times -= 1;
      if (forced.times <= 0) this.forced.splice(index, 1);
    }
    return forced;
  }

  /** How the next segment upload fails, if a test asked for that (consumed as it is used). */
  takeUploadFailure() {
    return this.uploadFailures.shift() ?? null;
  }

  /**
   * Makes the next `count` segment uploads fail (replacing what an earlier call asked for; 0 ends
   * it): "drop" reads part of the body and closes the
   * connection without an answer; "status" reads and checks the whole upload, then answers
   * `status` with `message` in the error envelope instead of accepting it.
   */
  failUploads({ count = 1, mode = 'drop', status = 503, message = 'The upload could not be stored.' }) {
    this.uploadFailures = Array.from({ length: count }, () => ({ mode, status, message }));
  }

  force(spec) {
    const times = spec.times === undefined ? 1 : spec.times === 0 || spec.times === null ? Infinity : Number(spec.times);
    this.forced.push({
      service: spec.service === 'auth' ? 'auth' : 'site',
      method: spec.method ?? null,
      path: String(spec.path ?? '/'),
      exact: spec.exact === true,
      status: spec.status ?? null,
      body: spec.body,
      raw: spec.raw === true,
      headers: spec.headers ?? {},
      delayMs: Number(spec.delayMs ?? 0),
      hang: spec.hang === true,
      times,
    });
  }
}
