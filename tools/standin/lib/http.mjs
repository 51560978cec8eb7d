// Small HTTP helpers shared by the stand-in services (Node's own modules only).

import { constants } from 'node:fs';
import { open, readlink } from 'node:fs/promises';
import { sep } from 'node:path';
import { pipeline } from 'node:stream';

/** Headers that let a page from any origin (the app scheme, a dev server, a test page) call us. */
export function corsHeaders(req) {
  const origin = req.headers.origin;
  return {
    'access-control-allow-origin': origin && origin !== 'null' ? origin : '*',
    'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'access-control-allow-headers':
      req.headers['access-control-request-headers'] ??
      'authorization, content-type, apikey, x-client-info, x-supabase-api-version',
    'access-control-expose-headers': 'x-supabase-api-version, content-type, content-length',
    'access-control-max-age': '600',
    vary: 'Origin',
  };
}

export function send(req, res, status, body, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const payload = body === null || body === undefined ? null : Buffer.isBuffer(body) ? body : Buffer.from(body);
  res.writeHead(status, {
    ...corsHeaders(req),
    'cache-control': 'no-store',
    ...(payload ? { 'content-length': String(payload.length) } : {}),
    ...headers,
  });
  res.end(payload ?? undefined);
}

/**
 * Answers with the file at `path`, streamed as it is read (with the headers send() gives a body), so
 * that a large file costs a buffer, not its size; HEAD answers the headers alone, as send() does.
 * Resolves to false, answering nothing, when the file cannot be opened, is no regular file or, with
 * `within` given, does not lie inside that folder as opened. `path` is opened without following a
 * link in its last part. The size is the opened file's: a file that grows meanwhile is sent as it
 * was; one cut short ends the connection once its bytes run out, since the answer cannot be whole.
 */
export async function sendFile(req, res, path, headers = {}, within = null) {
  // Without blocking: a named pipe in the folder would hold the open until something writes to it.
  const file = await open(path, constants.O_RDONLY | constants.O_NONBLOCK | constants.O_NOFOLLOW).catch(() => null);
  const info = await file?.stat().catch(() => null);
  if (!file || !info?.isFile() || (within !== null && !(await opensWithin(file, within)))) {
    await file?.close();
    return false;
  }
  if (req.method === 'HEAD' || info.size === 0 || res.headersSent || res.destroyed) {
    await file.close();
    send(req, res, 200, req.method === 'HEAD' ? null : Buffer.alloc(0), headers);
    return true;
  }
  res.writeHead(200, { ...corsHeaders(req), 'cache-control': 'no-store', 'content-length': String(info.size), ...headers });
  const stream = file.createReadStream({ start: 0, end: info.size - 1 });
  // Before the pipeline's own end: a short body on a connection kept open would take the next
  // answer on it for the rest of this one.
  stream.once('end', () => {
    if (stream.bytesRead < info.size) res.destroy();
  });
  // The stream closes the file, and a client that goes away ends the stream.
  pipeline(stream, res, () => {});
  return true;
}

/**
 * Whether the opened `file` lies inside the folder `root` (a real path): the path the system keeps
 * for its descriptor, so a link swapped into the path after any check of it is seen.
 */
async function opensWithin(file, root) {
  const opened = await readlink(`/proc/self/fd/${file.fd}`).catch(() => null);
  return opened !== null && opened.startsWith(root.endsWith(sep) ? root : root + sep);
}

export function sendJson(req, res, status, value, headers = {}) {
  send(req, res, status, JSON.stringify(value), { 'content-type': 'application/json; charset=utf-8', ...headers });
}

/** Error raised while reading a request, answered with its status and text. */
export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

/** The whole request body, refusing one larger than `limit` bytes. */
export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length'] ?? 0);
    if (declared > limit) {
      reject(new HttpError(413, 'The request is too large.'));
      req.resume();
      return;
    }
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new HttpError(413, 'The request is too large.'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

/** A JSON request body, or HttpError 400. An empty body reads as `fallback`. */
export async function readJson(req, limit = 1 << 20, fallback = undefined) {
  const body = await readBody(req, limit);
  if (body.length === 0) {
    if (fallback !== undefined) return fallback;
    throw new HttpError(400, 'The request needs a JSON body.');
  }
  try {
    return JSON.parse(body.toString('utf8'));
  } catch {
    throw new HttpError(400, 'The request body is not JSON.');
  }
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export function bearerToken(req) {
  const header = req.headers.authorization ?? '';
  const match = /^Bearer\s+(\S+)$/i.exec(header);
  return match ? match[1] : null;
}

/**
 * The parts of a multipart/form-data body: a Map from each part's name to its list of
 * { filename (null for a text part), data (Buffer) }, or null when the body is not a well-formed
 * form of that boundary. Works on the bytes as they are, so large files cost one pass.
 */
export function parseMultipart(contentType, body) {
  const match = /;\s*boundary=(?:"([^"]+)"|([^\s;]+))/i.exec(contentType);
  const boundary = match?.[1] ?? match?.[2];
  if (!boundary || boundary.length > 70) return null;
  const delimiter = Buffer.from(`\r\n--${boundary}`);
  // The first delimiter has no line break before it.
  if (!body.subarray(0, delimiter.length - 2).equals(delimiter.subarray(2))) return null;
  const parts = new Map();
  let at = delimiter.length - 2;
  for (;;) {
    const tail = body.subarray(at, at + 2).toString('latin1');
    if (tail === '--') return parts;
    if (tail !== '\r\n') return null;
    const headEnd = body.indexOf('\r\n\r\n', at + 2);
    if (headEnd < 0) return null;
    const head = body.subarray(at + 2, headEnd).toString('utf8');
    const next = body.indexOf(delimiter, headEnd + 4);
    if (next < 0) return null;
    const disposition = /^content-disposition:\s*form-data(.*)$/im.exec(head);
    const name = disposition && /;\s*name="([^"]*)"/i.exec(disposition[1]);
    if (!name) return null;
    const filename = /;\s*filename="([^"]*)"/i.exec(disposition[1]);
    const list = parts.get(name[1]) ?? [];
    list.push({ filename: filename ? filename[1] : null, data: body.subarray(headEnd + 4, next) });
    parts.set(name[1], list);
    at = next + delimiter.length;
  }
}
