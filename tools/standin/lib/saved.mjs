// The stand-ins' state kept in a file, for local runs that should find their accounts, artworks,
// segments, devices and sign-ins again after a restart. The request log, forced answers, failure
// switches, mails, update manifests and release archives are a test's business and stay in memory.
//
// The file is never lost: it is replaced whole (written in full to a new private file beside it,
// synced, renamed over it), so a failed or killed save leaves the previous state. A file that cannot
// be read or used is moved aside under a name of its own before anything is saved; one that cannot
// be moved aside, and anything but a plain file in its place (a link, a folder, a pipe), is refused
// at start, so nothing of the person's is followed, waited on or replaced. A file far larger, deeper
// or more crowded than a saved state is unusable before it is parsed, so a start takes seconds
// whatever is in the file; so is one with an account that cannot sign in. The temporary files of
// saves cut short by a kill are removed at the next start (by the stand-in that holds the file's
// lock, lock.mjs).

import { isUtf8 } from 'node:buffer';
import { randomBytes } from 'node:crypto';
import {
  closeSync,
  constants,
  fstatSync,
  fsyncSync,
  lstatSync,
  openSync,
  readdirSync,
  readSync,
  renameSync,
  rmSync,
  unlinkSync,
  writeSync,
} from 'node:fs';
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

const isText = (value) => typeof value === 'string' && value !== '';

/**
 * Whether a saved user has what a password sign-in and its answer read: the lower-case address
 * the sign-in looks up, an id, a password, whether the address is confirmed and when the account
 * was made. Every user this stand-in saves has them.
 */
function canSignIn(user) {
  return (
    isText(user.email) &&
    user.email === user.email.trim().toLowerCase() &&
    isText(user.id) &&
    typeof user.password === 'string' &&
    typeof user.confirmed === 'boolean' &&
    isText(user.createdAt)
  );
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
  const unusable = saved.users.find((u) => !canSignIn(u));
  if (unusable) throw new Error(`a user (${typeof unusable.email === 'string' ? unusable.email : 'without an email'}) lacks what signing in needs`);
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
 * The largest state file read: a local run's accounts, artworks and segment records stay far below
 * it, and a larger file is no state this stand-in wrote.
 */
export const MAX_STATE_BYTES = 64 * 1024 * 1024;

/**
 * How deep a state file may nest and how many values it may hold. A saved state nests about six
 * deep and holds some tens of values an account, artwork or upload. Parsing costs time and memory
 * by the value (a file of 64 MiB of nested or empty arrays took most of a minute and gigabytes),
 * so a file beyond these is refused after one quick pass over its text, before it is parsed.
 */
export const MAX_STATE_DEPTH = 64;
export const MAX_STATE_VALUES = 1_000_000;

/**
 * Throws when the JSON text in `bytes` nests deeper or holds more values than a state may; decodes
 * and parses nothing. Its marks are ASCII, and no byte of a UTF-8 sequence of more than one byte
 * is.
 */
function checkBounds(bytes) {
  let depth = 0;
  // Each container, and each comma and colon (one before every element, key and member's value
  // but a container's first), counts one: about the values and keys the text holds.
  let values = 0;
  for (let i = 0; i < bytes.length; i += 1) {
    const c = bytes[i];
    if (c === 0x22) {
      // Skips the string, its escaped characters with it.
      for (i += 1; i < bytes.length && bytes[i] !== 0x22; i += 1) if (bytes[i] === 0x5c) i += 1;
    } else if (c === 0x5b || c === 0x7b) {
      depth += 1;
      values += 1;
      if (depth > MAX_STATE_DEPTH) throw new Error(`it nests deeper than the ${MAX_STATE_DEPTH} levels a state file may`);
    } else if (c === 0x5d || c === 0x7d) {
      depth -= 1;
    } else if (c === 0x2c || c === 0x3a) {
      values += 1;
    }
    if (values > MAX_STATE_VALUES) throw new Error(`it holds more than the ${MAX_STATE_VALUES} values a state file may`);
  }
}

/** The stand-in cannot use `file` without following, waiting on or replacing something; it does not start. */
export class StateFileRefused extends Error {}

/**
 * Loads `file` into `state`. A missing file leaves the fresh state; one that cannot be read or used
 * is moved aside to the first free FILE.unreadable, FILE.unreadable.1, ... Either way `log` is
 * told. Throws `StateFileRefused` when anything but a plain file is in its place, or when an
 * unusable file cannot be moved aside.
 */
export function load(state, file, log) {
  let bytes;
  try {
    bytes = readState(file);
  } catch (error) {
    if (error instanceof StateFileRefused) throw error;
    setAside(file, `could not be read (${error.message})`, log);
    return;
  }
  if (bytes === null) {
    log(`standin: no saved state in ${file} yet; starting afresh`);
    return;
  }
  try {
    checkBounds(bytes);
    if (!isUtf8(bytes)) throw new Error('it is not UTF-8 text');
    restore(state, JSON.parse(bytes.toString('utf8')));
    log(`standin: state loaded from ${file}`);
  } catch (error) {
    setAside(file, `is not usable (${error.message})`, log);
  }
}

function kindOf(stats) {
  if (stats.isSymbolicLink()) return 'a symbolic link';
  if (stats.isDirectory()) return 'a folder';
  if (stats.isFIFO()) return 'a named pipe (FIFO)';
  if (stats.isSocket()) return 'a socket';
  return 'a device';
}

function notPlain(file, kind) {
  return new StateFileRefused(
    `${file} is ${kind}, not a plain file: the stand-in keeps its state only in a plain file, leaves this one as it is and does not start (move it away, or name another file with --state)`,
  );
}

/**
 * The file's bytes, or null when there is none. Nothing in its place is followed or waited on: the
 * open neither follows a link nor blocks on a pipe, and what was opened is checked again, since
 * the file may change between the look and the open.
 */
function readState(file) {
  let stats;
  try {
    stats = lstatSync(file);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw new StateFileRefused(`whether ${file} holds a saved state cannot be told (${error.message}); the stand-in does not start rather than replace it`);
  }
  if (!stats.isFile()) throw notPlain(file, kindOf(stats));
  let fd;
  try {
    fd = openSync(file, constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK);
  } catch (error) {
    if (error.code === 'ELOOP') throw notPlain(file, 'a symbolic link');
    throw error;
  }
  try {
    const opened = fstatSync(fd);
    if (!opened.isFile()) throw notPlain(file, kindOf(opened));
    const tooLarge = (size) => new Error(`it holds ${size} bytes, more than the ${MAX_STATE_BYTES} a state file may`);
    if (opened.size > MAX_STATE_BYTES) throw tooLarge(opened.size);
    // Read until the end, not to the size seen: the file may have grown since, which a byte
    // read beyond that size tells.
    const bytes = Buffer.allocUnsafe(opened.size + 1);
    let total = 0;
    for (;;) {
      const read = readSync(fd, bytes, total, bytes.length - total, null);
      if (read === 0) break;
      total += read;
      if (total > MAX_STATE_BYTES) throw tooLarge(`over ${MAX_STATE_BYTES}`);
      if (total === bytes.length) return readGrown(fd, bytes, tooLarge);
    }
    return bytes.subarray(0, total);
  } finally {
    closeSync(fd);
  }
}

/** The rest of a file that grew while it was read, after the `start` read so far. */
function readGrown(fd, start, tooLarge) {
  const chunks = [start];
  let total = start.length;
  for (;;) {
    const chunk = Buffer.allocUnsafe(1 << 16);
    const read = readSync(fd, chunk, 0, chunk.length, null);
    if (read === 0) break;
    total += read;
    if (total > MAX_STATE_BYTES) throw tooLarge(`over ${MAX_STATE_BYTES}`);
    chunks.push(chunk.subarray(0, read));
  }
  return Buffer.concat(chunks, total);
}

/** Moves the unusable `file` aside and says so; refuses to start when it cannot. */
function setAside(file, why, log) {
  let aside;
  try {
    aside = moveAside(file);
  } catch (error) {
    throw new StateFileRefused(
      `the saved state in ${file} ${why} and cannot be moved aside (${error.message}): the stand-in leaves it as it is and does not start (move it away, or name another file with --state)`,
    );
  }
  log(`standin: the saved state in ${file} ${why}; starting afresh, kept as ${basename(aside)}`);
}

/** Renames `file` to the first free FILE.unreadable[.N]; an earlier copy is never replaced. */
function moveAside(file) {
  for (let n = 0; n < 1000; n += 1) {
    const aside = n === 0 ? `${file}.unreadable` : `${file}.unreadable.${n}`;
    // Creating the name exclusively claims it, so the rename replaces only this empty file of ours.
    let fd;
    try {
      fd = openSync(aside, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL, 0o600);
    } catch (error) {
      if (error.code === 'EEXIST') continue;
      throw error;
    }
    closeSync(fd);
    try {
      renameSync(file, aside);
    } catch (error) {
      rmSync(aside, { force: true });
      throw error;
    }
    return aside;
  }
  throw new Error('a thousand earlier copies are in the way');
}

/**
 * Replaces `file` with the state, atomically; the file is private to the user. Throws when any step
 * fails, after removing its temporary file: `file` then keeps what it held before.
 */
export function save(state, file) {
  // Private from the start, since it holds the signing secret.
  replaceFile(file, Buffer.from(JSON.stringify(savedForm(state))), 0o600);
}

/**
 * Replaces `file` with `bytes` whole: written to a new file beside it (mode `mode`), synced and
 * renamed over it, so a reader finds the old bytes or the new, never a part. Throws when any step
 * fails, after removing its temporary file.
 */
export function replaceFile(file, bytes, mode) {
  // A name no earlier run can have left behind; created new, so never a link or another's file.
  const temporary = join(dirname(file), `${temporaryPrefix(file)}${process.pid}.${randomBytes(6).toString('hex')}.tmp`);
  const fd = openSync(temporary, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL | constants.O_NOFOLLOW, mode);
  try {
    writeWhole(fd, bytes);
    fsyncSync(fd);
  } catch (error) {
    try {
      closeSync(fd);
    } catch {
      // The write's failure is the one to tell.
    }
    rmSync(temporary, { force: true });
    throw error;
  }
  try {
    closeSync(fd);
    renameSync(temporary, file);
  } catch (error) {
    rmSync(temporary, { force: true });
    throw error;
  }
  syncFolder(dirname(file));
}

/** The start of the names of the temporary files that saves of `file` write beside it. */
function temporaryPrefix(file) {
  return `.${basename(file)}.`;
}

/**
 * Removes the temporary files that saves of `file` left beside it when their stand-in was killed
 * (each holds the signing secret). Only plain files named as this file's saves name them are
 * touched, and only while this stand-in holds the file's lock, when no other save of it runs.
 * Says how many it removed, and which it could not.
 */
export function removeLeftovers(file, log) {
  const removed = removeBeside(file, /^\d+\.[0-9a-f]{12}\.tmp$/, log);
  if (removed > 0) log(`standin: removed ${removed} temporary file${removed === 1 ? '' : 's'} that earlier saves of ${file} left behind`);
}

/**
 * Removes the plain files beside `file` named `.NAME.` followed by what `rest` matches, NAME being
 * `file`'s own; answers how many. Says which it could not remove, or that the folder cannot be
 * listed.
 */
export function removeBeside(file, rest, log) {
  const folder = dirname(file);
  const prefix = temporaryPrefix(file);
  let names;
  try {
    names = readdirSync(folder);
  } catch (error) {
    log(`standin: the folder of ${file} cannot be listed (${error.message}); files that earlier runs left beside it stay there`);
    return 0;
  }
  let removed = 0;
  for (const name of names) {
    if (!name.startsWith(prefix) || !rest.test(name.slice(prefix.length))) continue;
    const path = join(folder, name);
    try {
      if (!lstatSync(path).isFile()) continue;
      unlinkSync(path);
      removed += 1;
    } catch (error) {
      if (error.code !== 'ENOENT') log(`standin: ${name}, left by an earlier run beside ${file}, could not be removed (${error.message})`);
    }
  }
  return removed;
}

/** Writes all of `bytes`: a write that takes fewer is followed by another, one that takes none fails. */
function writeWhole(fd, bytes) {
  let done = 0;
  try {
    while (done < bytes.length) {
      const written = writeSync(fd, bytes, done, bytes.length - done);
      if (written <= 0) throw new Error('the file system took no more');
      done += written;
    }
  } catch (error) {
    throw new Error(`only ${done} of ${bytes.length} bytes were written: ${error.message}`);
  }
}

/** Makes the rename itself lasting, where the file system can sync a folder. */
function syncFolder(folder) {
  let fd;
  try {
    fd = openSync(folder, constants.O_RDONLY | constants.O_DIRECTORY);
    fsyncSync(fd);
  } catch {
    // The state is in place either way; only a crash of the whole system right now could undo it.
  } finally {
    if (fd !== undefined) closeSync(fd);
  }
}
