// What the page's tests share: where the builds are, a fresh instance of the
// WebAssembly build in Node, and the console run on a given input.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';

import { serve } from '../serve.mjs';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// SYMTAB_WEB_SITE names another site to serve, such as the page on a
// student's table (make web-build TABLE=dir prints its folder), for the
// speed figures on it.
export const site = path.resolve(repo, process.env.SYMTAB_WEB_SITE ?? 'build/web/site');
export const symtabProgram = path.join(repo, 'build/default/symtab');

// A new instance each time: rand()'s sequence starts afresh in each.
export async function freshSymtab() {
  const { loadSymtab } = await import(path.join(site, 'symtab-loader.mjs'));
  return loadSymtab(fs.readFileSync(path.join(site, 'symtab.wasm')));
}

export function golden(name) {
  return fs.readFileSync(path.join(repo, 'tests/golden', name));
}

const kKeyPrompt = 'enter a new or existing key string? ';
const kValuePrompt = 'Enter an integer value for the new key (or enter d to delete key,  or g to get key\'s value)? ';

// Runs the console on `buckets` and then `commands` (pairs of words), and
// returns the bytes it wrote after each command's second word: the `g`
// line, if any, and the listing.
export function consoleTexts(buckets, commands) {
  const input = `${buckets}\n${commands.map((pair) => pair.join(' ')).join('\n')}\n`;
  const output = execFileSync(symtabProgram, { input: Buffer.from(input, 'utf8') });
  const texts = [];
  let at = output.indexOf(kValuePrompt);
  while (at >= 0) {
    const start = at + Buffer.byteLength(kValuePrompt);
    const end = output.indexOf(kKeyPrompt, start);
    texts.push(output.subarray(start, end));
    at = output.indexOf(kValuePrompt, start);
  }
  return texts;
}

// Debian's chromium from PATH, never a browser download. As root it cannot
// start its sandbox, and only then goes without it.
export async function launchChromium() {
  const { chromium } = await import('playwright-core');
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const args = process.getuid?.() === 0 ? ['--no-sandbox'] : [];
  return chromium.launch({ executablePath, args });
}

// A page on `url`, once the table is loaded.
export async function openPage(browser, url, viewport = { width: 1280, height: 720 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(url);
  await page.waitForSelector('body[data-ready]');
  page.errors = errors;
  return page;
}

export async function build(page, text) {
  await page.fill('#buckets', text);
  await page.press('#buckets', 'Enter');
}

export async function command(page, text) {
  await page.fill('#command', text);
  await page.press('#command', 'Enter');
}

// Serves the page and starts Chromium before the file's tests, and stops
// both after them. The returned object's url and browser are set by then.
export function pageUnderTest() {
  const state = {};
  before(async () => {
    ({ server: state.server, url: state.url } = await serve(site));
    state.browser = await launchChromium();
  });
  after(async () => {
    await state.browser?.close();
    state.server?.close();
  });
  return state;
}
