// Loopback web server for the updater's tests: node serve.mjs <root> <cert> <key>
// Prints "ports <http> <https>" once both listen.
import { createServer as createHttp } from 'node:http';
import { createServer as createHttps } from 'node:https';
import { appendFileSync, existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const [root, cert, key] = process.argv.slice(2);
let httpPort = 0;

// While root/stall exists, the manifest and /stall/ downloads send the first half of their body and
// then nothing, holding the connection open: a server gone silent.
const stalled = () => existsSync(join(root, 'stall'));
function sendStalling(res, headers, body) {
  res.writeHead(200, { ...headers, 'content-length': body.length });
  if (!stalled()) { res.end(body); return; }
  res.write(body.subarray(0, Math.floor(body.length / 2)));
}

function handle(req, res) {
  const path = new URL(req.url, 'http://x').pathname;
  appendFileSync(join(root, 'requests.log'), `${path}\n`);
  const file = (prefix) => {
    const name = path.slice(prefix.length);
    if (name.includes('/') || name.includes('..')) return null;
    const at = join(root, name);
    return existsSync(at) ? readFileSync(at) : null;
  };
  let m;
  if (/^\/velmo\/[A-Za-z0-9_-]+\/latest\.json$/.test(path)) {
    const manifest = join(root, 'manifest.json');
    const body = existsSync(manifest) ? readFileSync(manifest) : null;
    if (!body) { res.writeHead(204); res.end(); return; }
    sendStalling(res, { 'content-type': 'application/json' }, body);
  } else if (path.startsWith('/files/') && (m = file('/files/'))) {
    res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': m.length });
    res.end(m);
  } else if (path.startsWith('/chunked/') && (m = file('/chunked/'))) {
    res.writeHead(200, { 'content-type': 'application/gzip' });
    const half = Math.floor(m.length / 2);
    res.write(m.subarray(0, half));
    setTimeout(() => res.end(m.subarray(half)), 20);
  } else if (path.startsWith('/stall/') && (m = file('/stall/'))) {
    sendStalling(res, { 'content-type': 'application/gzip' }, m);
  } else if (path.startsWith('/slow/') && (m = file('/slow/'))) {
    // Slow but moving: 4 KiB every 250 ms.
    res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': m.length });
    const step = (at) => {
      if (res.destroyed) return;
      const end = Math.min(m.length, at + 4096);
      res.write(m.subarray(at, end));
      if (end < m.length) setTimeout(() => step(end), 250);
      else res.end();
    };
    step(0);
  } else if ((m = /^\/hops\/(\d+)\/(.*)$/.exec(path))) {
    // Silent for ?wait=<ms>, then a redirect to the next hop; the last one answers /files/<name>.
    const url = new URL(req.url, 'http://x');
    const [, hops, name] = m;
    setTimeout(() => {
      if (res.destroyed) return;
      const next = Number(hops) === 0 ? `/files/${name}` : `/hops/${Number(hops) - 1}/${name}${url.search}`;
      res.writeHead(302, { location: next });
      res.end();
    }, Number(url.searchParams.get('wait') ?? 0));
  } else if (path.startsWith('/bursts/') && (m = file('/bursts/'))) {
    // ?bytes=<n> every ?every=<ms>, the first at once.
    const url = new URL(req.url, 'http://x');
    const size = Number(url.searchParams.get('bytes'));
    const every = Number(url.searchParams.get('every'));
    res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': m.length });
    const step = (at) => {
      if (res.destroyed) return;
      const end = Math.min(m.length, at + size);
      res.write(m.subarray(at, end));
      if (end < m.length) setTimeout(() => step(end), every);
      else res.end();
    };
    step(0);
  } else if (path.startsWith('/to-http/')) {
    res.writeHead(302, { location: `http://127.0.0.1:${httpPort}/files/${path.slice(9)}` });
    res.end();
  } else {
    res.writeHead(404);
    res.end('not found');
  }
}

const plain = createHttp(handle);
const secure = createHttps({ cert: readFileSync(cert), key: readFileSync(key) }, handle);
plain.listen(0, '127.0.0.1', () => {
  httpPort = plain.address().port;
  secure.listen(0, '127.0.0.1', () => {
    process.stdout.write(`ports ${httpPort} ${secure.address().port}\n`);
  });
});
