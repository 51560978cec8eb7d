// The lock that keeps a state file to one stand-in: two stand-ins saving over each other would lose
// whatever the first one kept, without a word.
//
// The lock is an abstract Unix socket (Linux), named from the state file's folder (its device and
// inode number) and the file's name. The kernel lets one socket at a time bind a name, and frees the
// name when its holder ends, however it ends: of any number of stand-ins started at once exactly one
// binds it, a holder that runs is never taken over, and a killed one leaves nothing to take over.
// The holder answers whoever connects with its process id, so a stand-in that is refused says which
// process holds the file. FILE.lock beside the state file names the holder's process too, for
// people; it is written once the lock is taken and removed when it is given back, and holds nothing:
// whatever is left in it, or in the files that other ways of locking left beside it, is replaced or
// removed by the next holder.
//
// Limits: abstract names belong to a network namespace, so stand-ins in two network namespaces
// (containers, say) that share one state file through a shared folder do not see each other. Any
// process in the namespace may bind a name: another user can keep a stand-in from starting on a
// file (it is refused as by a holder), never let two start.

import { createHash } from 'node:crypto';
import { constants, readFileSync, rmSync, statSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { basename, dirname } from 'node:path';
import { sleep } from './http.mjs';
import { StateFileRefused, removeBeside, replaceFile } from './saved.mjs';

/**
 * How long a stand-in that finds the name bound waits for the holder to name itself (it may be
 * reading a large state) or to let the name go, before it is refused all the same.
 */
const ASK_MS = 2_000;

/**
 * Linux's highest process id: ids stay below pid_max, which is at most 2^22 (on 64-bit kernels),
 * so a number above this names no process.
 */
const PID_MAX = 4_194_303;

/** The process id `text` gives in plain decimal digits, or null when it names none. */
function processId(text) {
  if (!/^[1-9][0-9]{0,6}$/.test(text ?? '')) return null;
  const pid = Number(text);
  return pid <= PID_MAX ? pid : null;
}

/**
 * The socket name of `file`'s lock. The folder's device and inode stand for it under every path it
 * is reached by (links, bind mounts); the file itself may not be there yet, and each save replaces it.
 */
export function lockName(file) {
  const folder = statSync(dirname(file), { bigint: true });
  const digest = createHash('sha256').update(`${folder.dev}:${folder.ino}/${basename(file)}`).digest('hex');
  return `\0tavrin-standin-state/${digest}`;
}

/** Binds `name`: the listening server, or null when another socket holds the name. */
function bind(name) {
  const server = createServer((socket) => {
    socket.on('error', () => {}); // an asker that went away
    socket.end(`${process.pid}\n`);
  });
  return new Promise((resolve, reject) => {
    server.once('error', (error) => (error.code === 'EADDRINUSE' ? resolve(null) : reject(error)));
    server.listen({ path: name }, () => {
      server.removeAllListeners('error');
      server.on('error', () => {}); // only a connection's own failures come after the bind
      server.unref(); // the services keep the stand-in running, not its lock
      resolve(server);
    });
  });
}

/**
 * The process id the holder of `name` answers with: null when it does not answer in time (busy, or
 * stopped) or answers something else, 'free' when nothing listens on the name (its holder just
 * ended, or has yet to listen).
 */
function askHolder(name, waitMs) {
  return new Promise((resolve) => {
    let text = '';
    const socket = createConnection({ path: name });
    const done = (answer) => {
      clearTimeout(timer);
      socket.destroy();
      resolve(answer);
    };
    const timer = setTimeout(() => done(null), waitMs);
    socket.setEncoding('utf8');
    socket.on('data', (data) => {
      text += data;
      if (text.length > 32) done(null);
    });
    socket.on('end', () => done(processId(/^([0-9]+)\n$/.exec(text)?.[1])));
    socket.on('error', (error) => done(error.code === 'ECONNREFUSED' || error.code === 'ENOENT' ? 'free' : null));
  });
}

/** The process id FILE.lock names, if it names one. */
function namedIn(lock) {
  try {
    const text = readFileSync(lock, { encoding: 'utf8', flag: constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK });
    return processId(/^([0-9]+)\s/.exec(text)?.[1]);
  } catch {
    return null;
  }
}

function held(file, lock, pid) {
  return new StateFileRefused(
    `another stand-in${pid ? ` (process ${pid})` : ''} keeps its state in ${file}: two stand-ins on one state file would save over each other, so this one does not start (stop that one, or name another file with --state; ${basename(lock)} beside it names the process)`,
  );
}

/** Binds the lock's name, or says who holds it. */
async function take(file, lock) {
  let name;
  try {
    name = lockName(file);
    const until = Date.now() + ASK_MS;
    for (;;) {
      const server = await bind(name);
      if (server) return server;
      const holder = await askHolder(name, Math.max(until - Date.now(), 0));
      if (typeof holder === 'number') throw held(file, lock, holder);
      if (holder === null || Date.now() >= until) throw held(file, lock, namedIn(lock));
      await sleep(10);
    }
  } catch (error) {
    if (error instanceof StateFileRefused) throw error;
    throw new StateFileRefused(
      `the lock that keeps ${file} to one stand-in cannot be taken (${error.message}): the stand-in does not start (name a file in a folder that is there with --state)`,
    );
  }
}

/**
 * Takes the lock of the state file `file`, or throws `StateFileRefused` saying who holds it (or why
 * it cannot be taken). Resolves with `release()`, which gives the lock back. Once taken, FILE.lock
 * names this process, and what earlier locks left beside the file is removed; a folder where
 * neither can be done keeps the lock all the same, saying so.
 */
export async function lockStateFile(file, log) {
  const lock = `${file}.lock`;
  const server = await take(file, lock);
  const text = `${process.pid}\n`;
  try {
    replaceFile(lock, Buffer.from(text), 0o644);
  } catch (error) {
    log(`standin: ${lock} cannot say which process holds the state file (${error.message}); the lock holds all the same`);
  }
  // Written by earlier holders' writes of FILE.lock, or by takeovers of a lock kept in a file.
  const removed = removeBeside(lock, /^\d+\.[0-9a-f]{12}\.(tmp|left)$/, log);
  if (removed > 0) log(`standin: removed ${removed} file${removed === 1 ? '' : 's'} that earlier locks of ${file} left behind`);
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    process.off('exit', release);
    // FILE.lock goes first: once the name is free, another holder may write its own.
    try {
      if (readFileSync(lock, { encoding: 'utf8', flag: constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK }) === text) rmSync(lock, { force: true });
    } catch {
      // Left behind, it names a process that holds nothing; the next holder replaces it.
    }
    server.close();
  };
  process.on('exit', release);
  return release;
}
