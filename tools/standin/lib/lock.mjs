// The lock that keeps a state file to one stand-in: two stand-ins saving over each other would lose
// whatever the first one kept, without a word.
//
// Node has no flock, so the lock is a file beside the state file, FILE.lock, created exclusively and
// holding its stand-in's process id and that process's start time (from /proc): a lock whose
// process is gone, or whose id now belongs to another process, was left by a stand-in that was
// killed, and is taken over. A takeover first renames the lock to a name of its own and looks at
// what it moved, so of two stand-ins taking over the same left lock, the one that would remove the
// other's fresh lock puts it back instead.

import { randomBytes } from 'node:crypto';
import { closeSync, constants, linkSync, openSync, readFileSync, renameSync, rmSync, writeSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { StateFileRefused } from './saved.mjs';

/**
 * The start time of process `pid` in clock ticks since boot: undefined when no such process runs,
 * null when /proc cannot tell.
 */
function startTime(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  } catch (error) {
    return error.code === 'ENOENT' ? undefined : null;
  }
  // The command name, in parentheses, may hold spaces and parentheses of its own.
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return fields[19] ?? null; // field 22 of the whole line
}

/** What this process writes into its lock. */
function holderText() {
  return `${process.pid} ${startTime(process.pid) ?? '-'}\n`;
}

/**
 * Whether the holder a lock names still runs. A lock that names none was left by a stand-in killed
 * between creating and writing it (or by something else): nothing holds it.
 */
function holderRuns(text) {
  const match = /^([1-9]\d*) (\d+|-)\n$/.exec(text);
  if (!match) return false;
  const pid = Number(match[1]);
  const started = startTime(pid);
  if (started === undefined) return false;
  if (started !== null && match[2] !== '-') return started === match[2];
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

function readLock(path) {
  try {
    return readFileSync(path, { encoding: 'utf8', flag: constants.O_RDONLY | constants.O_NOFOLLOW | constants.O_NONBLOCK });
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
}

function held(file, lock, text) {
  const pid = /^\d+/.exec(text)?.[0];
  return new StateFileRefused(
    `another stand-in${pid ? ` (process ${pid})` : ''} keeps its state in ${file}: two stand-ins on one state file would save over each other, so this one does not start (stop that one, or name another file with --state; ${basename(lock)} beside it names the process)`,
  );
}

/** Creates the lock afresh; false when a lock is already there. */
function create(lock, text) {
  let fd;
  try {
    fd = openSync(lock, constants.O_WRONLY | constants.O_CREAT | constants.O_EXCL | constants.O_NOFOLLOW, 0o644);
  } catch (error) {
    if (error.code === 'EEXIST') return false;
    throw error;
  }
  try {
    writeSync(fd, text);
  } finally {
    closeSync(fd);
  }
  return true;
}

/**
 * Moves the left lock whose holder no longer runs out of the way. When what it moved is a live
 * stand-in's fresh lock (taken in the meantime), it is put back and that stand-in holds the file.
 */
function takeOver(file, lock) {
  const moved = join(dirname(lock), `.${basename(lock)}.${process.pid}.${randomBytes(6).toString('hex')}.left`);
  try {
    renameSync(lock, moved);
  } catch (error) {
    if (error.code === 'ENOENT') return; // another stand-in moved it first
    throw error;
  }
  const text = readLock(moved);
  if (!holderRuns(text ?? '')) {
    rmSync(moved, { force: true });
    return;
  }
  try {
    linkSync(moved, lock);
  } finally {
    rmSync(moved, { force: true });
  }
  throw held(file, lock, text);
}

/** The lock cannot be made because nothing may be made in the folder: no save could be either. */
const unwritable = new Set(['EACCES', 'EPERM', 'EROFS']);

/**
 * Takes the lock of the state file `file`, or throws `StateFileRefused` saying who holds it (or why
 * it cannot be taken). Returns `release()`, which removes the lock while it is still this one's.
 * In a folder where this stand-in may not make files it goes on without the lock, saying so: it
 * cannot save over the file there either, so it reads the state as before and each save fails.
 */
export function lockStateFile(file, log) {
  const lock = `${file}.lock`;
  const text = holderText();
  let taken = false;
  try {
    for (let attempt = 0; attempt < 5 && !taken; attempt += 1) {
      try {
        taken = create(lock, text);
      } catch (error) {
        if (!unwritable.has(error.code)) throw error;
        log(`standin: no lock can be made beside ${file} (${error.message}); the state cannot be saved there either`);
        return () => {};
      }
      if (taken) break;
      const left = readLock(lock);
      if (left === null) continue; // removed meanwhile
      if (holderRuns(left)) throw held(file, lock, left);
      takeOver(file, lock);
    }
  } catch (error) {
    if (error instanceof StateFileRefused) throw error;
    throw new StateFileRefused(
      `the lock ${lock}, which keeps the state file to one stand-in, cannot be taken (${error.message}): the stand-in does not start (name a file in a folder you may write in with --state)`,
    );
  }
  if (!taken) throw held(file, lock, readLock(lock) ?? '');
  // Another stand-in that took over meanwhile may have moved this lock aside: then it holds it.
  const now = readLock(lock);
  if (now !== text) throw held(file, lock, now ?? '');
  let released = false;
  const release = () => {
    if (released) return;
    released = true;
    process.off('exit', release);
    try {
      if (readLock(lock) === text) rmSync(lock, { force: true });
    } catch {
      // Left behind, it is taken over by the next stand-in, whose check finds this process gone.
    }
  };
  process.on('exit', release);
  return release;
}
