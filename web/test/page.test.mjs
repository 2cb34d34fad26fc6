// The page in headless Chromium, held to the console's own output.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  build, command, consoleTexts, freshSymtab, golden, openPage, pageUnderTest, repo,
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

// Each drawn row's parts in order, with their boxes: the bucket label (and
// the box of its text alone), then each link's lanes and null ends and each
// node.
function rowParts(page, bucket) {
  return page.$eval(`#drawing [data-bucket="${bucket}"]`, (row) => {
    const box = (element) => {
      const { left, right, top, bottom } = element.getBoundingClientRect();
      return { left, right, top, bottom };
    };
    const textBox = (element) => {
      const range = document.createRange();
      range.selectNodeContents(element);
      return box(range);
    };
    return [...row.children].map((part) => ({
      kind: part.classList.contains('node') ? 'node' : part.className,
      box: box(part),
      text: part.classList.contains('bucket-label') ? textBox(part) : null,
      upper: [...part.querySelectorAll('.upper > *')].map((item) => ({ kind: item.className, box: box(item) })),
      lower: [...part.querySelectorAll('.lower > *')].map((item) => ({ kind: item.className, box: box(item) })),
    }));
  });
}

test('the drawing tells next from prev, legend and all, and ends each chain in null', async () => {
  const page = await openPage(served.browser, served.url);
  await build(page, '3');
  // Chains of 2, 3 and 2 nodes.
  await command(page, 'apple 5 pear 2 fig 9 plum -1 kiwi 3 lime 4 mango 8');
  await page.click('#skip');
  const legend = await page.$$eval('#legend .key', (keys) => keys.map((key) => ({
    lane: key.querySelector('.lane, .null').className, text: key.textContent.trim(),
  })));
  assert.deepEqual(legend.map((key) => key.lane), ['lane head-pointer', 'lane next', 'lane prev', 'null']);
  assert.match(legend[1].text, /^next/);
  assert.match(legend[2].text, /^prev/);
  // Not by colour alone: next is solid, prev dashed.
  const styles = await page.$$eval('#drawing .arrows .lane', (lanes) => [...new Set(lanes.map((lane) => {
    const style = getComputedStyle(lane);
    return `${lane.className}: ${style.borderTopStyle} ${style.borderTopColor}`;
  }))].sort());
  assert.equal(styles.length, 2, styles.join('; '));
  assert.match(styles[0], /^lane next: solid/);
  assert.match(styles[1], /^lane prev: dashed/);
  const colour = (style) => style.match(/: \w+ (.*)$/)[1];
  assert.notEqual(colour(styles[0]), colour(styles[1]));

  const lengths = [];
  for (let bucket = 0; bucket < 3; bucket += 1) {
    const parts = await rowParts(page, bucket);
    const nodes = parts.filter((part) => part.kind === 'node');
    lengths.push(nodes.length);
    assert.deepEqual(parts.map((part) => part.kind), ['bucket-label', 'link head-end',
      ...nodes.flatMap((_, index) => (index === 0 ? ['node'] : ['link arrows', 'node'])),
      'link tail-end'], `bucket ${bucket}`);
    // Before the head: its prev, a left-pointing lane below, from a null end.
    const head = parts[1];
    assert.deepEqual(head.lower.map((item) => item.kind), ['null', 'lane prev']);
    assert.ok(head.lower[0].box.right <= nodes[0].box.left, 'the null stands left of the head');
    // After the tail: its next, a lane above, to a null end.
    const tail = parts.at(-1);
    assert.deepEqual(tail.upper.map((item) => item.kind), ['lane next', 'null']);
    assert.deepEqual(tail.lower, []);
    assert.ok(tail.upper[1].box.left >= nodes.at(-1).box.right, 'the null stands right of the tail');
    // Between two nodes: next above prev, each long enough to see.
    for (const link of parts.filter((part) => part.kind === 'link arrows')) {
      assert.deepEqual([link.upper[0].kind, link.lower[0].kind], ['lane next', 'lane prev']);
      assert.ok(link.upper[0].box.bottom < link.lower[0].box.top, 'next runs above prev');
      for (const lane of [link.upper[0], link.lower[0]]) {
        assert.ok(lane.box.right - lane.box.left >= 24, `${lane.kind} is ${lane.box.right - lane.box.left} px long`);
      }
    }
  }
  assert.deepEqual(lengths.sort(), [2, 2, 3]);
  await page.close();
});

// The label's text, not only its box, must stop short of the chain.
function assertLabelClear(parts, what) {
  const [label, next] = parts;
  assert.equal(label.kind, 'bucket-label');
  const gap = next.box.left - label.text.right;
  assert.ok(gap >= 8, `${what}: the label's text ends ${gap.toFixed(1)} px before what follows`);
}

test('bucket labels of eight and ten digits stand clear of their chains', async () => {
  const page = await openPage(served.browser, served.url);
  await build(page, '100000000');
  await command(page, 'apple 5');
  await page.click('#skip');
  const bucket = await page.getAttribute('#drawing [data-bucket]:has([data-key="apple"])', 'data-bucket');
  assert.equal(bucket.length, 8);
  assertLabelClear(await rowParts(page, bucket), `#${bucket}`);
  // No table of the page's memory has ten-digit buckets, so a stand-in
  // table of 2147483647 buckets is drawn in a box like the page's.
  await page.evaluate(async () => {
    const { Drawing } = await import('./drawing.mjs');
    const box = document.createElement('div');
    box.className = 'scroller';
    box.id = 'wide-drawing';
    box.tabIndex = 0;
    box.style.height = '17rem';
    document.getElementById('drawing').append(box);
    const table = {
      buckets: () => 2147483647,
      chains: (first, count) => Array.from({ length: count }, (_, offset) => ({
        length: 2,
        nodes: [{ key: `k${first + offset}`, value: 1, prevOk: true }, { key: 'x', value: 2, prevOk: true }],
      })),
    };
    new Drawing(box).show(table);
  });
  await page.focus('#wide-drawing');
  await page.keyboard.press('End');
  const last = page.locator('#wide-drawing [data-bucket="2147483646"]');
  assert.equal(await last.count(), 1, 'End shows the last bucket');
  const lastBottom = await last.evaluate((row) => row.getBoundingClientRect().bottom);
  const boxBottom = await page.$eval('#wide-drawing', (box) => box.getBoundingClientRect().bottom);
  assert.ok(lastBottom <= boxBottom, 'the last row is in sight, not below the box');
  assert.ok(await page.locator('#wide-drawing [data-bucket]').count() < 40, 'only the rows in sight');
  const wide = await page.$eval('#wide-drawing [data-bucket="2147483646"]', (row) => {
    const range = document.createRange();
    range.selectNodeContents(row.firstChild);
    return { text: range.getBoundingClientRect().right, next: row.children[1].getBoundingClientRect().left };
  });
  assert.ok(wide.next - wide.text >= 8, `#2147483646 ends ${(wide.next - wide.text).toFixed(1)} px before its chain`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the link check wraps its long lines inside the box, at any width', async () => {
  const line = 'a_rather_long_key_name_for_wrapping 1 another_very_long_key_that_makes_the_trace_wide 2 '
    + 'the_third_key_with_a_long_name_too 3';
  const symtab = await freshSymtab();
  const reference = new symtab.PageTable();
  reference.build('1');
  reference.apply(line);
  const { trace } = reference.checkLinks();
  assert.ok(trace.split('\n').some((traced) => traced.length > 200), 'a line too long for the box');
  for (const viewport of [{ width: 1280, height: 720 }, { width: 390, height: 844 }]) {
    const page = await openPage(served.browser, served.url, viewport);
    await build(page, '1');
    await command(page, line);
    await page.click('#check-links');
    assert.equal(await text(page, '#links'), trace, 'the trace byte for byte');
    const box = await page.$eval('#links-box', (scroller) => ({
      scrollWidth: scroller.scrollWidth,
      clientWidth: scroller.clientWidth,
      wrapped: scroller.querySelectorAll('.row.wrapped').length,
      heights: [...new Set([...scroller.querySelectorAll('.row')].map((row) => row.getBoundingClientRect().height))],
    }));
    assert.ok(box.scrollWidth <= box.clientWidth, `${box.scrollWidth} px of text in ${box.clientWidth} px`);
    assert.ok(box.wrapped > 0, 'rows that continue a line');
    assert.deepEqual(box.heights, [18], 'each row one line high');
    await page.close();
  }
  // Narrowing the window wraps the trace again.
  const page = await openPage(served.browser, served.url);
  await build(page, '1');
  await command(page, line);
  await page.click('#check-links');
  await page.setViewportSize({ width: 600, height: 720 });
  await page.waitForFunction(() => {
    const scroller = document.getElementById('links-box');
    return scroller.scrollWidth <= scroller.clientWidth;
  });
  assert.equal(await text(page, '#links'), trace);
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

test('the page reaches nothing but its own origin: the same policy by header and meta tag, a request elsewhere refused', async () => {
  const page = await openPage(served.browser, served.url);
  const response = await page.request.get(served.url);
  const header = response.headers()['content-security-policy'];
  // A meta tag cannot carry frame-ancestors; every other directive is the same.
  const meta = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (element) => element.content);
  assert.equal(meta, header.split('; ').filter((part) => !part.startsWith('frame-ancestors')).join('; '));
  const refused = await page.evaluate(async () => {
    const violated = new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (event) => resolve(event.violatedDirective), { once: true });
      setTimeout(() => resolve('no violation reported'), 5000);
    });
    const fetched = fetch('http://127.0.0.2:9/').then(() => 'fetched', () => 'refused');
    const image = document.createElement('img');
    image.src = 'http://127.0.0.2:9/x.png';
    document.body.append(image);
    return [await fetched, await violated];
  });
  assert.deepEqual(refused, ['refused', 'connect-src']);
  // The table loaded and ran under the policy: its WebAssembly compiled.
  await build(page, '3');
  await page.waitForFunction(() => /A new table of 3 buckets/.test(document.getElementById('message').textContent));
  assert.deepEqual(page.errors, []);
  await page.close();
});
