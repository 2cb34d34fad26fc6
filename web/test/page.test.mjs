// The page in headless Chromium, held to the console's own output.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  build, command, consoleTexts, golden, openPage, pageUnderTest, repo,
} from './support.mjs';

const kSizeMessage = 'The size must be a whole number from 1 to 2147483647.';

const served = pageUnderTest();

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);

// The drawing's rows as listing lines: "Bucket #i| k:v, k:v." from the
// boxes' data attributes, in the order the rows and boxes stand.
function drawnLines(page) {
  return page.$$eval('#drawing [data-bucket]', (rows) => rows.map((row) => {
    const nodes = [...row.querySelectorAll('[data-key]')];
    const chain = nodes.map((node) => `${node.dataset.key}:${node.dataset.value}`).join(', ');
    const arrows = row.querySelectorAll('.arrows').length;
    const empty = row.querySelector('.empty') !== null;
    return {
      line: `Bucket #${row.dataset.bucket}| ${chain}${nodes.length > 0 ? '.' : ''}\n`,
      wellFormed: empty ? nodes.length === 0 : arrows === nodes.length - 1,
    };
  }));
}

test('each command shows the console text byte for byte, and the drawing agrees', async () => {
  const page = await openPage(served.browser, served.url);
  const buckets = 7;
  const commands = [
    ['apple', '5'], ['pear', '2'], ['fig', '9'], ['ghost', 'g'], ['plum', '-1'],
    ['Ähre', '3'], ['grüße', '99999999999'], ['日本', '-99999999999'], ['🙂', '7'],
    ['pear', '20'], ['apple', 'd'], ['apple', 'd'], ['grüße', 'g'], ['12', 'x'], ['🙂', 'g'],
  ];
  const expected = consoleTexts(buckets, commands);
  assert.equal(expected.length, commands.length);
  await build(page, String(buckets));
  for (const [index, pair] of commands.entries()) {
    await command(page, pair.join(' '));
    const shown = await text(page, '#listing');
    assert.deepEqual(Buffer.from(shown, 'utf8'), expected[index], `after "${pair.join(' ')}"`);
    const bucketLines = shown.split('\n').filter((line) => line.startsWith('Bucket #'))
      .map((line) => `${line}\n`);
    const drawn = await drawnLines(page);
    assert.deepEqual(drawn.map((row) => row.line), bucketLines, `drawing after "${pair.join(' ')}"`);
    assert.ok(drawn.every((row) => row.wellFormed), 'arrows between every two boxes');
  }
  const figures = await page.$$eval('#drawing #stats span', (spans) => spans.map((span) => span.textContent));
  const drawn = await drawnLines(page);
  const keys = await page.locator('#drawing [data-key]').count();
  const used = drawn.filter((row) => row.line.endsWith('.\n')).length;
  const loadFactor = (await text(page, '#listing')).match(/Load Factor: (.*)\n/)[1];
  assert.deepEqual(figures, [`N = ${keys}`, `M = ${buckets}`, `buckets used = ${used}`,
    `load factor = ${loadFactor}`]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('one line may hold several commands, applied in order', async () => {
  const page = await openPage(served.browser, served.url);
  const commands = [['a', '1'], ['b', '2'], ['a', 'g'], ['b', 'd']];
  const expected = consoleTexts(3, commands);
  await build(page, '3');
  await command(page, commands.flat().join('  '));
  assert.deepEqual(Buffer.from(await text(page, '#listing'), 'utf8'), expected.at(-1));
  assert.match(await text(page, '#message'), /4 commands applied/);
  await page.close();
});

test('a bad bucket count gets the console message and keeps the table', async () => {
  const page = await openPage(served.browser, served.url);
  await build(page, '4');
  await command(page, 'kept 1');
  const cases = [
    ['0', kSizeMessage], ['-12', kSizeMessage], ['ten', kSizeMessage], ['', kSizeMessage],
    ['2147483648', kSizeMessage],
    ['2147483647', 'There is not enough memory for 2147483647 buckets; please choose a smaller size.'],
  ];
  for (const [count, message] of cases) {
    await build(page, count);
    assert.equal(await text(page, '#message'), message, JSON.stringify(count));
    assert.equal(await page.locator('#drawing [data-bucket]').count(), 4);
    assert.equal(await page.locator('#drawing [data-key="kept"]').count(), 1);
  }
  await page.close();
});

test('a table of fifty million buckets is drawn and listed a screenful at a time', async () => {
  const page = await openPage(served.browser, served.url);
  await build(page, '50000000');
  assert.equal(await text(page, '#message'), 'A new table of 50000000 buckets.');
  await command(page, 'apple 5');
  await page.click('#skip');
  // The animation has brought the key's bucket into sight.
  const row = page.locator('#drawing [data-bucket]', { has: page.locator('[data-key="apple"]') });
  const bucket = await row.getAttribute('data-bucket');
  assert.ok(Number(bucket) >= 0 && Number(bucket) < 50000000);
  assert.ok(await page.locator('#drawing [data-bucket]').count() < 40, 'only the rows in sight');
  await page.focus('#listing-box');
  await page.keyboard.press('End');
  const tail = await text(page, '#listing');
  assert.match(tail, /Bucket #49999999\| \nLoad Factor: 2e-08\n\n$/);
  await page.keyboard.press('Home');
  assert.match(await text(page, '#listing'), /^Bucket #0\| \nBucket #1\| \n/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an empty line or a word without its partner changes nothing', async () => {
  const page = await openPage(served.browser, served.url);
  await build(page, '5');
  await command(page, 'apple 5');
  const listing = await text(page, '#listing');
  const cases = [['', /a key and a second word/], ['pear', /"pear" has no partner/],
    ['pear 2 fig', /"fig" has no partner/]];
  for (const [line, message] of cases) {
    await command(page, line);
    assert.match(await text(page, '#message'), message);
    assert.equal(await text(page, '#listing'), listing);
    assert.equal(await page.locator('#drawing [data-key]').count(), 1);
    assert.equal(await page.inputValue('#command'), line, 'the line stays to be corrected');
  }
  await page.close();
});

test('the buttons apply the same commands', async () => {
  const page = await openPage(served.browser, served.url);
  await build(page, '2');
  await page.fill('#key', 'fig');
  await page.fill('#value', '9');
  await page.click('#insert');
  await page.click('#lookup');
  const expected = consoleTexts(2, [['fig', '9'], ['fig', 'g'], ['fig', 'd']]);
  assert.deepEqual(Buffer.from(await text(page, '#listing'), 'utf8'), expected[1]);
  await page.click('#delete');
  assert.deepEqual(Buffer.from(await text(page, '#listing'), 'utf8'), expected[2]);
  await page.close();
});

test('the path of a command is shown step by step', async () => {
  const page = await openPage(served.browser, served.url);
  await page.selectOption('#pace', 'step');
  await build(page, '1');
  await command(page, 'apple 5 pear 2');
  await command(page, 'pear g');
  const steps = await page.$$eval('#path li', (items) => items.map((item) => item.textContent));
  assert.deepEqual(steps, [
    '"pear" hashes to bucket #0',
    'compare with node 1, apple:5: another key',
    'compare with node 2, pear:2: the key',
    'found: the value for pear is 2',
  ]);
  const current = () => page.$eval('#path li.current', (item) => item.textContent);
  assert.equal(await current(), steps[0]);
  await page.click('#next-step');
  assert.equal(await current(), steps[1]);
  assert.equal(await page.getAttribute('[data-key="apple"]', 'class'), 'node hl-compare');
  await page.click('#next-step');
  assert.equal(await page.getAttribute('[data-key="pear"]', 'class'), 'node hl-match');
  await page.click('#skip');
  assert.equal(await current(), steps[3]);
  assert.ok(await page.isDisabled('#next-step'));
  // Leaving step by step plays the rest of the next command by itself.
  await command(page, 'fig 9');
  await page.selectOption('#pace', '150');
  await page.waitForFunction(() => document.querySelector('#path li:last-child.current') !== null);
  assert.equal(await current(), 'link fig:9 after pear: its next and the new node\'s prev');
  await page.close();
});

test("the link check shows testLinks()'s trace and walks the chain", async () => {
  const page = await openPage(served.browser, served.url);
  await page.selectOption('#pace', 'step');
  await build(page, '1');
  await command(page, 'foo 1 bar 2');
  await page.click('#check-links');
  // The grading suite's second test checks the same table.
  const report = golden('grade.out').toString('utf8');
  const start = report.indexOf('Testing Links', report.indexOf('Test #2 '));
  const trace = report.slice(start, report.indexOf('  Passed Test', start));
  assert.equal(await text(page, '#links'), trace);
  const marks = [];
  for (let step = 0; step < 4; step += 1) {
    marks.push(await page.$$eval('#drawing .node', (nodes) => nodes.map((node) => node.className).join(' | ')));
    if (step < 3) await page.click('#next-step');
  }
  assert.deepEqual(marks, [
    'node hl-next | node', 'node | node hl-next', 'node | node hl-prev', 'node hl-prev | node',
  ]);
  await page.close();
});

test('the grading suite runs in a worker and its report equals the golden one', async () => {
  const page = await openPage(served.browser, served.url);
  await page.click('#grade');
  await page.waitForFunction(() => document.getElementById('score').textContent.startsWith('Score'));
  assert.equal(await text(page, '#score'), 'Score: 100 of 100');
  assert.equal(await text(page, '#report'), golden('grade.out').toString('utf8'));
  await page.close();
});

// Presses Tab until the element `id` has the focus.
async function tabTo(page, id) {
  for (let presses = 0; presses < 30; presses += 1) {
    if (await page.evaluate(() => document.activeElement.id) === id) return;
    await page.keyboard.press('Tab');
  }
  assert.fail(`Tab never reaches #${id}`);
}

test('the page works from the keyboard and is kept as screenshots', async () => {
  const shots = path.join(repo, 'build/web/screenshots');
  fs.mkdirSync(shots, { recursive: true });
  for (const [name, viewport] of [['desktop-1280x720', { width: 1280, height: 720 }],
    ['phone-390x844', { width: 390, height: 844 }]]) {
    const page = await openPage(served.browser, served.url, viewport);
    await page.focus('#buckets');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('5');
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'command');
    await page.keyboard.type('apple 5 pear 2 fig 9 plum -1 kiwi 3 lime 4 apple g');
    await page.keyboard.press('Enter');
    await page.click('#skip');
    assert.equal(await page.locator('#drawing [data-key]').count(), 6);
    await tabTo(page, 'check-links');
    await page.keyboard.press('Enter');
    await tabTo(page, 'grade');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('score').textContent.startsWith('Score'));
    assert.match(await text(page, '#links'), /^Testing Links on all buckets/);
    // Back to the link check, so the picture shows a walk along the chains.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'check-links');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(400);
    await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: viewport.width < 800 });
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});
