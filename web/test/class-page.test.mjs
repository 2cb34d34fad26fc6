// The class page, RESULTS/index.html, in headless Chromium as a teacher
// opens it: from the disk, with no server, for a class that the real
// symtab-grade graded, one of whose submissions is named as markup and
// prints and throws a script.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { gradeClass } from './class-support.mjs';
import { launchChromium, repo } from './support.mjs';

const kHostileName = '<img src=x onerror=alert(1)>';
const kScript = '</script><script>alert(2)</script>';

// Its table writes the script in every table it builds and throws it from
// the third key it inserts.
const kHostileHooks = `#include <iostream>
#include <stdexcept>
#define SYMTAB_HOOK_BUILD() std::cout << "${kScript}" << std::endl
#define SYMTAB_HOOK_INSERT(key) \\
  { static int inserted = 0; \\
    if (++inserted == 3) throw std::runtime_error("${kScript}<img src=x onerror=alert(3)>"); }`;

const kClass = {
  alice: 'sound',
  'Émile': 'sound',
  [kHostileName]: { hooks: kHostileHooks },
  zed: 'null-deref',
  bob: 'misnamed-method',
};

const state = {};
before(async () => {
  state.graded = gradeClass(path.join(repo, 'build/web/class-page-test'), kClass);
  state.browser = await launchChromium();
});
after(async () => {
  await state.browser?.close();
});

// The page from the disk, with every dialog, console error, page error
// and request it makes kept on it.
async function openClassPage(url = state.graded.url) {
  const page = await state.browser.newPage({ viewport: { width: 1280, height: 900 } });
  page.seen = { dialogs: [], errors: [], requests: [] };
  page.on('dialog', (dialog) => {
    page.seen.dialogs.push(dialog.message());
    dialog.dismiss();
  });
  page.on('console', (message) => {
    if (message.type() === 'error') page.seen.errors.push(message.text());
  });
  page.on('pageerror', (error) => page.seen.errors.push(error.message));
  page.on('request', (request) => page.seen.requests.push(request.url()));
  await page.goto(url);
  return page;
}

// The table's rows as shown: each one's name, folder, score and the link
// to its report.
function shownRows(page) {
  return page.$$eval('#submissions tbody tr', (rows) => rows.filter((row) => !row.hidden).map((row) => ({
    name: row.cells[0].firstChild.textContent,
    // The folder as given, shown under the name where they differ.
    folder: row.querySelector('.folder')?.textContent ?? row.cells[0].firstChild.textContent,
    score: row.cells[1].textContent,
    report: row.querySelector('a[href$="/report.txt"]').getAttribute('href'),
  })));
}

test('the page opens from the disk, runs nothing of a submission, and loads nothing else', async () => {
  const page = await openClassPage();
  // Time for an injected handler or script to have run, were there one.
  await page.waitForTimeout(300);
  assert.deepEqual(page.seen.dialogs, []);
  assert.deepEqual(page.seen.errors, []);
  assert.deepEqual(page.seen.requests, [state.graded.url]);
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.locator('script').count(), 1);
  const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (meta) => meta.content);
  assert.match(policy, /^default-src 'none'; script-src 'sha256-[A-Za-z0-9+/]+=*'; style-src 'sha256-/);
  // The hostile name and its table's script are text on the page.
  const hostile = (await shownRows(page)).find((row) => row.folder === kHostileName);
  assert.ok(hostile, 'the hostile submission has its row');
  const endings = await page.locator('#submissions tr', { hasText: kHostileName }).locator('.endings').textContent();
  assert.ok(endings.includes(kScript), endings);
  await page.close();
});

test('the table shows every submission graded, each linked to its own report and build', async () => {
  const page = await openClassPage();
  const rows = await shownRows(page);
  const folders = fs.readdirSync(state.graded.results, { withFileTypes: true })
    .filter((entry) => entry.isDirectory()).map((entry) => entry.name);
  assert.deepEqual(rows.map((row) => decodeURIComponent(row.report.replace(/\/report\.txt$/, ''))).sort(),
    folders.sort());
  assert.deepEqual(rows.map((row) => row.folder).sort(), Object.keys(kClass).sort());
  assert.equal(await page.textContent('#shown'), `${folders.length} of ${folders.length} shown`);
  assert.match(await page.textContent('#counts'), /^5 submissions: 4 built, 1 did not build$/);
  // The link of the one named as markup, and of one with an accent, open
  // each one's own report; bob's build failure links its messages.
  for (const folder of ['_img src=x onerror=alert(1)_', 'Émile']) {
    await page.locator('#submissions tr', { hasText: folder }).getByRole('link', { name: 'report.txt' }).click();
    await page.waitForURL(/\/report\.txt$/);
    const shown = await page.locator('pre').textContent();
    assert.equal(shown, fs.readFileSync(path.join(state.graded.results, folder, 'report.txt'), 'utf8'), folder);
    await page.goBack();
  }
  await page.locator('#builds').getByRole('link', { name: 'build.txt' }).click();
  await page.waitForURL(/\/bob\/build\.txt$/);
  assert.equal(await page.locator('pre').textContent(),
    fs.readFileSync(path.join(state.graded.results, 'bob', 'build.txt'), 'utf8'));
  assert.deepEqual(page.seen.dialogs, []);
  assert.deepEqual(page.seen.errors, []);
  await page.close();
});

test('the table sorts by a column and filters by words, and the counts agree with the gradebook', async () => {
  const page = await openClassPage();
  const scores = async () => (await shownRows(page)).map((row) => Number(row.score));
  const given = await scores();
  await page.getByRole('button', { name: 'score', exact: true }).click();
  assert.deepEqual(await scores(), [...given].sort((a, b) => a - b));
  assert.equal(await page.getAttribute('th:has(> button:text-is("score"))', 'aria-sort'), 'ascending');
  await page.getByRole('button', { name: 'score', exact: true }).click();
  assert.deepEqual(await scores(), [...given].sort((a, b) => b - a));
  await page.getByRole('button', { name: 'submission' }).click();
  assert.deepEqual(await scores(), given);
  await page.getByLabel('Filter').fill('MILE');
  assert.deepEqual((await shownRows(page)).map((row) => row.folder), ['Émile']);
  assert.equal(await page.textContent('#shown'), '1 of 5 shown');
  await page.getByLabel('Filter').fill('');
  assert.equal((await shownRows(page)).length, 5);
  // The histogram holds each graded score once, in its band.
  const bands = await page.$$eval('[data-band]', (groups) => groups.map((g) => [g.dataset.band, Number(g.dataset.count)]));
  const counted = given.reduce((sum, score) => sum + (Number.isNaN(score) ? 0 : 1), 0);
  assert.equal(bands.reduce((sum, [, count]) => sum + count, 0), counted);
  assert.equal(bands.find(([band]) => band === '90-100')[1], given.filter((score) => score >= 90).length);
  assert.deepEqual(page.seen.errors, []);
  await page.close();
});
