// The stand-ins' state kept in a file, for local runs that should find their accounts, artworks,
// segments, devices and sign-ins again after a restart. The request log, forced answers, failure
// switches, mails, update manifests and release archives are a test's business and stay in memory.
// The file is replaced whole (written beside it, synced, renamed over it), so a run killed halfway
// leaves the previous state; a file that cannot be read is moved aside and the run starts afresh.

import { closeSync, fsyncSync, openSync, readFileSync, renameSync, rmSync, writeSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { DEFAULT_USER } from './state.mjs';

const VERSION = 1;

const isRecord = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);
const isPairList = (value) => Array.isArray(value) && value.every((p) => Array.isArray(p) && p.length === 2 && typeof p[0] === 'string' && isRecord(p[1]));
const isRecordList = (value) => Array.isArray(value) && value.every(isRecord);

/** The part of `state` that outlives a restart, as plain JSON. */
export function savedForm(state) {
  return {
    version: VERSION,
    secret: state.secret.toString('base64'),
    users: [...state.users.values()],
    sessions: [...state.sessions.entries()],
    // A refresh token used more than a few seconds ago can never be used again.
    refreshTokens: [...state.refreshTokens.entries()].filter(([, t]) => t.usedAt === null || Date.now() - t.usedAt <= 10_000),
    libraries: [...state.libraries.entries()],
    devices: [...state.devices.entries()],
    segments: [...state.segments.values()],
    uploads: state.uploads,
    received: state.received,
  };
}

/** Puts a saved form back into `state`; throws (changing nothing) when the form is not one. */
export function restore(state, saved) {
  if (!isRecord(saved) || saved.version !== VERSION) throw new Error('not a saved state of this version');
  const secret = typeof saved.secret === 'string' ? Buffer.from(saved.secret, 'base64') : null;
  if (!secret || secret.length !== 32) throw new Error('no signing secret');
  for (const key of ['sessions', 'refreshTokens', 'devices']) {
    if (!isPairList(saved[key])) throw new Error(`its ${key} are not a list of pairs`);
  }
  if (!Array.isArray(saved.libraries) || !saved.libraries.every((p) => Array.isArray(p) && p.length === 2 && typeof p[0] === 'string' && isRecordList(p[1]))) {
    throw new Error('its libraries are not a list of artwork lists');
  }
  for (const key of ['users', 'segments', 'uploads', 'received']) {
    if (!isRecordList(saved[key])) throw new Error(`its ${key} are not a list of records`);
  }
  if (!saved.users.every((u) => typeof u.email === 'string' && typeof u.id === 'string')) throw new Error('a user has no email or id');
  if (!saved.segments.every((s) => typeof s.id === 'string')) throw new Error('a segment has no id');

  state.secret = secret;
  state.users = new Map(saved.users.map((u) => [u.email, u]));
  state.sessions = new Map(saved.sessions);
  state.refreshTokens = new Map(saved.refreshTokens);
  state.libraries = new Map(saved.libraries);
  state.devices = new Map(saved.devices);
  state.segments = new Map(saved.segments.map((s) => [s.id, s]));
  state.uploads = saved.uploads;
  state.received = saved.received;
  if (!state.users.has(DEFAULT_USER.email)) state.addUser(DEFAULT_USER);
}

/**
 * Loads `file` into `state`. A missing file leaves the fresh state; one that cannot be read is
 * moved aside to FILE.unreadable. Either way `log` is told, and nothing is thrown.
 */
export function load(state, file, log) {
  let text;
  try {
    text = readFileSync(file, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') log(`standin: no saved state in ${file} yet; starting afresh`);
    else log(`standin: the saved state in ${file} could not be read (${error.message}); starting afresh`);
    return;
  }
  try {
    restore(state, JSON.parse(text));
    log(`standin: state loaded from ${file}`);
  } catch (error) {
    let aside = '';
    try {
      renameSync(file, `${file}.unreadable`);
      aside = `, kept as ${basename(file)}.unreadable`;
    } catch {
      // It is replaced at the first change anyway.
    }
    log(`standin: the saved state in ${file} is not usable (${error.message}); starting afresh${aside}`);
  }
}

/** Replaces `file` with the state, atomically; the file is private to the user. */
export function save(state, file) {
  const temporary = join(dirname(file), `.${basename(file)}.${process.pid}.tmp`);
  const fd = openSync(temporary, 'w', 0o600);
  try {
    writeSync(fd, JSON.stringify(savedForm(state)));
    fsyncSync(fd);
  } catch (error) {
    closeSync(fd);
    rmSync(temporary, { force: true });
    throw error;
  }
  closeSync(fd);
  renameSync(temporary, file);
}
