// How long a command and its redraw take at M = 10^4 with 10^5 keys. The
// figure is printed for the record; a shared machine's timing decides
// nothing, so nothing is asserted about it.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { build, command, openPage, pageUnderTest } from './support.mjs';

const served = pageUnderTest();

test('a command and its redraw at M = 10^4 with 10^5 keys (figure printed)', async () => {
  const page = await openPage(served.browser, served.url);
  const keys = 100_000;
  await build(page, '10000');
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
  console.log(`M = 10^4, N = 10^5: command and redraw, median of ${figures.length}: `
    + `${median.toFixed(2)} ms (fastest ${figures[0].toFixed(2)} ms, slowest ${figures.at(-1).toFixed(2)} ms)`);
  await page.close();
});
