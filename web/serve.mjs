// A static file server for the page, on 127.0.0.1 only. As a program:
//   node web/serve.mjs ROOT [PORT]
// serves ROOT until interrupted and prints the URL; the tests import serve()
// and close the server when they are done.
import fs from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const types = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.wasm': 'application/wasm',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

// What the page may reach: its own origin and nothing else. WebAssembly's
// compile needs 'wasm-unsafe-eval'; nothing else is evaluated from text.
// Workers take their policy from their own response, not the page's, so
// every file is served with it; index.html also carries it as a meta tag
// for a page opened some other way.
export const contentSecurityPolicy = [
  "default-src 'none'",
  "script-src 'self' 'wasm-unsafe-eval'",
  "worker-src 'self'",
  "connect-src 'self'",
  "style-src 'self'",
  "img-src 'self' data:",
  "base-uri 'none'",
  "form-action 'none'",
  "frame-ancestors 'none'",
].join('; ');

// Resolves with the listening server and its URL. Port 0 picks a free port.
export function serve(root, port = 0) {
  const base = path.resolve(root);
  const server = http.createServer(async (request, response) => {
    let file;
    try {
      const { pathname } = new URL(request.url, 'http://127.0.0.1');
      const wanted = decodeURIComponent(pathname.endsWith('/') ? `${pathname}index.html` : pathname);
      // normalize() folds every ".." of an absolute path at its root, so the
      // joined path cannot leave `base`.
      file = path.join(base, path.posix.normalize(wanted));
    } catch {
      response.writeHead(400, { 'Content-Type': 'text/plain' });
      response.end('bad request\n');
      return;
    }
    try {
      const body = await fs.readFile(file);
      response.writeHead(200, {
        'Content-Type': types[path.extname(file)] ?? 'application/octet-stream',
        'Cache-Control': 'no-cache',
        'Content-Security-Policy': contentSecurityPolicy,
      });
      response.end(body);
    } catch {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found\n');
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => {
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/` });
    });
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [root, port = '8765'] = process.argv.slice(2);
  if (!root) {
    console.error('usage: node web/serve.mjs ROOT [PORT]');
    process.exit(2);
  }
  try {
    const { url } = await serve(root, Number(port));
    console.log(`symtab's page is at ${url} (Ctrl-C stops the server)`);
  } catch (error) {
    console.error(`serve.mjs: cannot listen on 127.0.0.1:${port}: ${error.message}`);
    process.exit(1);
  }
}
