// Small HTTP helpers shared by the stand-in services (Node's own modules only).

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
