// How long a command and its redraw take at M = 10^4 and M = 10^5 with
// 10^5 keys, and at M = 10 and M = 10^5 with 100 keys. The figures are printed for the
// record; a shared machine's timing decides nothing, so nothing is asserted
// about them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  build, command as send, openPage, pageUnderTest,
} from './support.mjs';

// A command, and its redraw done: a student's table answers from a worker.
async function command(page, text) {
  await send(page, text);
  await page.waitForSelector('body:not([data-busy])');
}

const served = pageUnderTest();

for (const [buckets, shown] of [[10_000, '10^4'], [100_000, '10^5']]) {
  test(`a command and its redraw at M = ${shown} with 10^5 keys (figure printed)`, async () => {
    const page = await openPage(served.browser, served.url);
    const keys = 100_000;
    await build(page, String(buckets));
    const words = [];
    for (let i = 0; i < keys; i += 1) words.push(`key${i}`, String(i));
    await command(page, words.join(' '));
    assert.match(await page.textContent('#stats'), /N = 100000/);
    await page.selectOption('#pace', 'step');
    const figures = [];
    for (let i = 0; i < 21; i += 1) {
      await command(page, i % 2 === 0 ? `key${i * 4711} g` : `key${i * 4711} ${i}`);
      figures.push(Number(await page.getAttribute('#timing', 'data-ms')));
    }
    assert.match(await page.textContent('#listing'), /^The value for key key94220 = 94220\n/);
    figures.sort((a, b) => a - b);
    const median = figures[Math.floor(figures.length / 2)];
    console.log(`M = ${shown}, N = 10^5: command and redraw, median of ${figures.length}: `
      + `${median.toFixed(2)} ms (fastest ${figures[0].toFixed(2)} ms, slowest ${figures.at(-1).toFixed(2)} ms)`);
    await page.close();
  });
}

// The median of 21 commands and redraws on a table of `buckets` buckets
// holding 100 keys, looked up and updated in turn.
async function medianAt(buckets) {
  const page = await openPage(served.browser, served.url);
  await build(page, String(buckets));
  const words = [];
  for (let i = 0; i < 100; i += 1) words.push(`key${i}`, String(i));
  await command(page, words.join(' '));
  assert.match(await page.textContent('#stats'), new RegExp(`^N = 100M = ${buckets}buckets`));
  await page.selectOption('#pace', 'step');
  const figures = [];
  for (let i = 0; i < 21; i += 1) {
    await command(page, i % 2 === 0 ? `key${i} g` : `key${i} ${i}`);
    figures.push(Number(await page.getAttribute('#timing', 'data-ms')));
  }
  assert.match(await page.textContent('#listing'), /^The value for key key20 = 20\n/);
  await page.close();
  figures.sort((a, b) => a - b);
  return figures;
}

for (const buckets of [10, 100_000]) {
  test(`a command and its redraw at M = ${buckets} with 100 keys (figure printed)`, async () => {
    const figures = await medianAt(buckets);
    console.log(`M = ${buckets}, N = 100: command and redraw, median of ${figures.length}: `
      + `${figures[10].toFixed(2)} ms (fastest ${figures[0].toFixed(2)} ms, slowest ${figures.at(-1).toFixed(2)} ms)`);
  });
}
