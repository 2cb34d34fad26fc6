// The page's server: the right types for the page's files, and nothing
// from outside its root.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';

import { serve } from '../serve.mjs';
import { site } from './support.mjs';

let served;

before(async () => {
  served = await serve(site);
});

after(() => served.server.close());

// A GET of `path` exactly as written, without the client folding "..".
function get(path) {
  const { port } = served.server.address();
  return new Promise((resolve, reject) => {
    http.get({ host: '127.0.0.1', port, path }, (response) => {
      response.resume();
      response.on('end', () => resolve({
        status: response.statusCode, type: response.headers['content-type'],
      }));
    }).on('error', reject);
  });
}

test('the server listens on 127.0.0.1 only', () => {
  assert.equal(served.server.address().address, '127.0.0.1');
  assert.match(served.url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
});

test('the server gives each file of the page its type and refuses the rest', async () => {
  const cases = [
    { path: '/', status: 200, type: 'text/html; charset=utf-8' },
    { path: '/main.mjs', status: 200, type: 'text/javascript; charset=utf-8' },
    { path: '/symtab.wasm', status: 200, type: 'application/wasm' },
    { path: '/style.css', status: 200, type: 'text/css; charset=utf-8' },
    { path: '/missing.html', status: 404 },
    // The site is build/web/site: three levels up is the repository.
    { path: '/../../../Makefile', status: 404 },
    { path: '/%2e%2e/%2e%2e/%2e%2e/Makefile', status: 404 },
    { path: '/..%2f..%2f..%2fMakefile', status: 404 },
    { path: '/%E0%A4%A', status: 400 },
  ];
  for (const { path, status, type } of cases) {
    const response = await get(path);
    assert.equal(response.status, status, path);
    if (type) assert.equal(response.type, type, path);
  }
});
