#!/usr/bin/env node
// Stand-ins for the services outside the recorder, on loopback, for development and tests:
//   - the makers' web service (default 127.0.0.1:3000): the page's API, the executable's segment
//     upload with its manifest and signature checked, stills, site pages, the update endpoint, the
//     built page when --dist is given, and the test control API under /__standin/;
//   - the same web service over https (only when a certificate is given: --tls-cert FILE
//     --tls-key FILE [--tls-port N], also TAVRIN_STANDIN_TLS_PORT; default 3443), without the
//     control API, for the update downloads, which must be https;
//   - the hosted sign-in service (default 127.0.0.1:54321): password and refresh grants, the reset
//     mail and sign-out under /auth/v1.
// No dependencies beyond Node itself. Run: node tools/standin/standin.mjs [--dist DIR]
//   [--site-port N] [--auth-port N] [--state FILE] (--help prints every option); the ports also
//   come from TAVRIN_STANDIN_SITE_PORT and TAVRIN_STANDIN_AUTH_PORT, the project key from
//   TAVRIN_STANDIN_AUTH_KEY. A first account is always there: artist@tavrin.test with the password
//   "tavrin-artist" (test data only). Everything is kept in memory, unless --state names a file
//   that keeps the accounts, artworks, segments, devices and sign-ins across restarts. With
//   --state, anything but a plain file in its place, an unusable file that cannot be moved aside,
//   or another stand-in that keeps its state in the same file (it holds the file's lock, lock.mjs),
//   ends the stand-in at start with a line that says why and exit status 1.

import { closeSync, constants, fstatSync, openSync, readSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createSecureServer } from 'node:https';
import { pathToFileURL } from 'node:url';
import { authHandler } from './lib/auth.mjs';
import { controlHandler } from './lib/control.mjs';
import { HttpError, send, sendJson, sleep } from './lib/http.mjs';
import { lockStateFile } from './lib/lock.mjs';
import { load, removeLeftovers, save } from './lib/saved.mjs';
import { siteHandler } from './lib/site.mjs';
import { DEFAULT_USER, StandinState } from './lib/state.mjs';

export { DEFAULT_USER };
export { canonicalJson } from './lib/canonical.mjs';

/** The publishable key that local builds of the page carry (not a secret). */
export const DEFAULT_AUTH_KEY = 'sb_publishable_tavrin_local_standin_key_000001';

function summary(service, req, url) {
  const entry = { service, method: req.method, path: url.pathname, query: url.search };
  const auth = req.headers.authorization;
  entry.authorization = auth ? 'bearer' : 'none';
  return entry;
}

function serve(service, state, handler, tls = null, changed = null) {
  const sockets = new Set();
  const respond = async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://standin.invalid');
    // Whatever a request other than a read changed is kept once it has been answered (or dropped).
    if (changed && req.method !== 'GET' && req.method !== 'HEAD' && req.method !== 'OPTIONS') res.once('close', changed);
    try {
      if (req.method === 'OPTIONS') {
        send(req, res, 204, null);
        return;
      }
      const control = service !== 'auth' && url.pathname.startsWith('/__standin/');
      if (!control) {
        state.record(summary(service, req, url));
        const forced = state.takeForced(service, req.method ?? 'GET', url.pathname);
        if (forced) {
          if (forced.hang) return; // never answered: the client's own time limit must end it
          if (forced.delayMs > 0) await sleep(forced.delayMs);
          if (forced.status !== null) {
            req.resume();
            if (forced.raw) {
              send(req, res, forced.status, forced.body === undefined ? null : String(forced.body), forced.headers);
            } else {
              const headers = service === 'auth' ? { 'x-supabase-api-version': '2024-01-01', ...forced.headers } : forced.headers;
              sendJson(req, res, forced.status, forced.body ?? null, headers);
            }
            return;
          }
        }
      }
      await handler(req, res, url);
    } catch (error) {
      const status = error instanceof HttpError ? error.status : 500;
      const message = error instanceof HttpError ? error.message : 'The stand-in failed.';
      if (!(error instanceof HttpError)) console.error(`standin ${service}:`, error);
      if (service === 'auth') sendJson(req, res, status, { code: 'unexpected_failure', msg: message });
      else sendJson(req, res, status, { error: { message } });
    }
  };
  const server = tls ? createSecureServer(tls, respond) : createServer(respond);
  server.on(tls ? 'secureConnection' : 'connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return { server, sockets };
}

function listen(server, host, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

/**
 * Starts both services. Port 0 picks free ports. Resolves with the addresses, the shared state (for
 * tests in the same process) and `close()`.
 */
export async function startStandin(options = {}) {
  const host = options.host ?? '127.0.0.1';
  const authKey = options.authKey ?? process.env.TAVRIN_STANDIN_AUTH_KEY ?? DEFAULT_AUTH_KEY;
  const state = new StandinState();
  const log = options.log ?? ((line) => console.error(line));
  let changed = null;
  let unlock = () => {};
  if (options.stateFile) {
    const file = options.stateFile;
    // Held from before the first look at the file until the services have closed: no other
    // stand-in reads, moves aside or saves it meanwhile.
    unlock = await lockStateFile(file, log);
    try {
      removeLeftovers(file, log);
      load(state, file, log);
    } catch (error) {
      unlock();
      throw error;
    }
    changed = () => {
      try {
        save(state, file);
      } catch (error) {
        log(`standin: the state could not be saved in ${file} (${error.message}); the file keeps what it held before`);
      }
    };
  }
  const site = siteHandler(state, { distDir: options.distDir ?? null });
  const control = controlHandler(state);
  const siteServer = serve('site', state, (req, res, url) =>
    url.pathname.startsWith('/__standin/') ? control(req, res, url) : site(req, res, url),
  null, changed);
  const authServer = serve('auth', state, authHandler(state, { authKey }), null, changed);
  const servers = [siteServer, authServer];
  // The secure site answers what the site answers, except the control API.
  const secureServer = options.tls
    ? serve('secure', state, (req, res, url) => {
        if (url.pathname.startsWith('/__standin/')) throw new HttpError(404, 'Not found.');
        return site(req, res, url);
      }, { cert: readPem(options.tls.cert), key: readPem(options.tls.key) })
    : null;
  if (secureServer) servers.push(secureServer);
  let sitePort, authPort, securePort = null;
  try {
    sitePort = await listen(siteServer.server, host, options.sitePort ?? 3000);
    authPort = await listen(authServer.server, host, options.authPort ?? 54321);
    if (secureServer) securePort = await listen(secureServer.server, host, options.tls.port ?? 3443);
  } catch (error) {
    for (const { server } of servers) if (server.listening) server.close();
    unlock();
    throw error;
  }
  const close = () =>
    Promise.all(
      servers.map(
        ({ server, sockets }) =>
          new Promise((resolve) => {
            server.close(() => resolve());
            for (const socket of sockets) socket.destroy();
          }),
      ),
    ).then(unlock);
  return {
    siteUrl: `http://${host}:${sitePort}`,
    authUrl: `http://${host}:${authPort}`,
    secureSiteUrl: securePort === null ? null : `https://${host}:${securePort}`,
    sitePort,
    authPort,
    securePort,
    authKey,
    state,
    close,
  };
}

/** The most a certificate or key file may hold: a PEM chain is a few KiB. */
const PEM_LIMIT = 1024 * 1024;

/**
 * The bytes of a certificate or key file: a regular file of at most PEM_LIMIT bytes, read no
 * further than that (a device such as /dev/zero, or a pipe, would be read without end or waited
 * on), else an Error that says why.
 */
function readPem(path) {
  const fd = openSync(path, constants.O_RDONLY | constants.O_NONBLOCK);
  try {
    const stat = fstatSync(fd);
    if (!stat.isFile()) throw new Error(`${path} is not a regular file`);
    if (stat.size > PEM_LIMIT) throw new Error(`${path} holds more than ${PEM_LIMIT} bytes, more than a certificate or key`);
    const bytes = Buffer.alloc(PEM_LIMIT + 1);
    let length = 0;
    for (let read; length < bytes.length && (read = readSync(fd, bytes, length, bytes.length - length, null)) > 0; ) length += read;
    // A file that grew since it was looked at.
    if (length > PEM_LIMIT) throw new Error(`${path} holds more than ${PEM_LIMIT} bytes, more than a certificate or key`);
    return bytes.subarray(0, length);
  } finally {
    closeSync(fd);
  }
}

const USAGE = `usage: node tools/standin/standin.mjs [--help] [--state FILE] [--dist DIR] [--site-port N]
         [--auth-port N] [--tls-cert FILE --tls-key FILE [--tls-port N]]

Starts the local stand-ins for the makers' web service and the hosted sign-in service on loopback,
until an INT or a TERM ends them. Sign in as artist@tavrin.test with the password tavrin-artist.

  --help           prints this and exits
  --state FILE     keeps the accounts, artworks, segments, devices and sign-ins in FILE across
                   restarts (without it, everything lives in memory); while it runs, the stand-in
                   holds a lock on FILE (a socket, which the system frees when the stand-in ends)
                   and names its process in FILE.lock; a second stand-in on FILE does not start
  --dist DIR       serves the built page in DIR (an existing folder) at the web service's root,
                   each file streamed as it is read
  --site-port N    the web service's port (default 3000, or TAVRIN_STANDIN_SITE_PORT)
  --auth-port N    the sign-in service's port (default 54321, or TAVRIN_STANDIN_AUTH_PORT)
  --tls-cert FILE  with --tls-key FILE, also serves the web service over https with that
                   certificate, without the control API (each a regular file of at most 1 MiB)
  --tls-port N     the https port (default 3443, or TAVRIN_STANDIN_TLS_PORT)

A port N is written in decimal digits, from 1 to 65535; 0 picks a free one. Each option is given
at most once, followed by its value; a value that begins with -- reads as an option left without
one (write a path of that name as ./--NAME).
`;

/** The options that take a value, each given as its own argument after the option. */
const VALUED = new Set(['--state', '--dist', '--site-port', '--auth-port', '--tls-cert', '--tls-key', '--tls-port']);

/** The options that name a file or a folder, with what they name. */
const NAMED = new Map([
  ['--state', 'file'],
  ['--dist', 'folder'],
  ['--tls-cert', 'file'],
  ['--tls-key', 'file'],
]);

function refuse(why) {
  console.error(`standin: ${why}`);
  process.stderr.write(USAGE);
  process.exit(2);
}

/** Whether a word reads as an option rather than as the value of the one before it. */
function isOption(word) {
  return word === '-h' || word.startsWith('--');
}

/** The options given, by name; --help prints the usage and ends, anything unknown is refused. */
function parseArguments(args) {
  const given = new Map();
  for (let index = 0; index < args.length; index += 1) {
    const arg = args[index] ?? '';
    if (arg === '-h' || arg === '--help') {
      process.stdout.write(USAGE);
      process.exit(0);
    }
    if (!VALUED.has(arg)) refuse(`unknown argument: ${arg}`);
    // Which of two values was meant is anyone's guess: the later one would win without a word.
    if (given.has(arg)) refuse(`${arg} is given twice: give it once`);
    if (index + 1 === args.length) refuse(`${arg} needs a value`);
    index += 1;
    // A value left out (an unset variable) would make the next option a path or a port; a path
    // that begins so is written ./--name.
    if (isOption(args[index])) refuse(`${arg} needs a value (${args[index]} reads as an option)`);
    // An empty path is a variable left unset, not a wish to go without the option.
    if (NAMED.has(arg) && args[index] === '') refuse(`${arg} "" names nothing: give a ${NAMED.get(arg)}`);
    given.set(arg, args[index]);
  }
  return given;
}

/**
 * The port given as `name` (an option, or the environment variable in its place): plain decimal
 * digits, which Number() alone would not insist on (it reads 1e3, 0x10 and " 80" as ports).
 */
function port(name, text) {
  if (/^(0|[1-9][0-9]{0,4})$/.test(text) && Number(text) <= 65535) return Number(text);
  refuse(`${name} ${JSON.stringify(text)} is not a port: give one from 1 to 65535 in plain decimal digits, or 0 for a free one`);
}

/** The port of `option`, else of the environment variable `variable`, else `fallback`. */
function portOf(given, option, variable, fallback) {
  if (given.has(option)) return port(option, given.get(option));
  const text = process.env[variable];
  // An empty variable is how a shell leaves it unset for one command.
  return text === undefined || text === '' ? fallback : port(variable, text);
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const given = parseArguments(process.argv.slice(2));
  const sitePort = portOf(given, '--site-port', 'TAVRIN_STANDIN_SITE_PORT', 3000);
  const authPort = portOf(given, '--auth-port', 'TAVRIN_STANDIN_AUTH_PORT', 54321);
  const tlsPort = portOf(given, '--tls-port', 'TAVRIN_STANDIN_TLS_PORT', 3443);
  const cert = given.get('--tls-cert');
  const key = given.get('--tls-key');
  if (Boolean(cert) !== Boolean(key)) {
    console.error('standin: --tls-cert and --tls-key go together');
    process.exit(2);
  }
  const dist = given.get('--dist');
  if (dist) {
    // Checked before anything starts: a file, a device or a pipe in its place would serve nothing.
    let info;
    try {
      info = statSync(dist);
    } catch (error) {
      refuse(`--dist: ${dist} cannot be read (${error.code ?? error.message})`);
    }
    if (!info.isDirectory()) refuse(`--dist: ${dist} is not a folder`);
  }
  for (const [option, path] of [['--tls-cert', cert], ['--tls-key', key]]) {
    if (!path) continue;
    try {
      readPem(path);
    } catch (error) {
      refuse(`${option}: ${error.code ? `${path} cannot be read (${error.code})` : error.message}`);
    }
  }
  const standin = await startStandin({
    distDir: dist ?? null,
    stateFile: given.get('--state') ?? null,
    tls: cert ? { cert, key, port: tlsPort } : null,
    sitePort,
    authPort,
  }).catch((error) => {
    console.error(`standin: ${error.message}`);
    process.exit(1);
  });
  console.error(`standin: web service ${standin.siteUrl}, sign-in ${standin.authUrl}`);
  if (standin.secureSiteUrl) console.error(`standin: secure web service ${standin.secureSiteUrl}`);
  console.error(`standin: account ${DEFAULT_USER.email} / ${DEFAULT_USER.password}`);
  const stop = () => standin.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
