// The binding in Node, without a browser: the C library's rand(), the
// grading report, the listing lines against printMe(), and the console's
// reading rules.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { freshSymtab, golden } from './support.mjs';

const kSizeMessage = 'The size must be a whole number from 1 to 2147483647.\n';

// The host's rand() draws, from a C program built for the test.
function hostRandDraws(count) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'symtab-rand-'));
  try {
    const program = path.join(dir, 'draws');
    execFileSync('cc', ['-x', 'c', '-o', program, '-'], {
      input: `#include <stdio.h>\n#include <stdlib.h>\n`
        + `int main(void) { for (int i = 0; i < ${count}; ++i) printf("%d\\n", rand()); return 0; }\n`,
    });
    return execFileSync(program, { encoding: 'utf8' }).trim().split('\n').map(Number);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('rand() draws what the host C library draws, unseeded', async () => {
  const symtab = await freshSymtab();
  const count = 2000;
  assert.deepEqual(symtab.randDraws(count), hostRandDraws(count));
});

test('the grading report equals the golden report', async () => {
  const symtab = await freshSymtab();
  assert.equal(symtab.runGradingSuite(), golden('grade.out').toString('utf8'));
});

test('bucket and load-factor lines are what printMe() writes', async () => {
  const symtab = await freshSymtab();
  const table = new symtab.PageTable();
  const commands = 'apple 5 pear 2 fig 9 plum -1 kiwi 99999999999 Ähre 3 '
    + 'grüße -99999999999 naïve 7 pear d fig 12 zero 0';
  for (const buckets of [1, 2, 10, 97]) {
    assert.equal(table.build(String(buckets)), '');
    const result = table.apply(commands);
    assert.equal(result.applied, 11);
    const lines = table.bucketLines(0, buckets) + table.loadFactorLines();
    assert.equal(lines, table.printMeText(), `${buckets} buckets`);
    // Any window of lines is the same lines.
    const middle = Math.floor(buckets / 2);
    assert.equal(table.bucketLines(0, middle) + table.bucketLines(middle, buckets),
      table.bucketLines(0, buckets));
  }
  table.delete();
});

test('the bucket count is read as the console reads it', async () => {
  const symtab = await freshSymtab();
  const table = new symtab.PageTable();
  const cases = [
    { line: '10', buckets: 10 },
    { line: '  +7', buckets: 7 },
    { line: '3 apple 5', buckets: 3 },
    { line: '12abc', buckets: 12 },
    { line: '2147483648', message: kSizeMessage },
    { line: '-4', message: kSizeMessage },
    { line: '0', message: kSizeMessage },
    { line: '', message: kSizeMessage },
    { line: '   ', message: kSizeMessage },
    { line: 'ten', message: kSizeMessage },
    { line: '- 3', message: kSizeMessage },
    { line: '2147483647',
      message: 'There is not enough memory for 2147483647 buckets; please choose a smaller size.\n' },
  ];
  assert.equal(table.build('5'), '');
  for (const { line, buckets, message } of cases) {
    const before = table.buckets();
    if (message) {
      assert.equal(table.build(line), message, JSON.stringify(line));
      assert.equal(table.buckets(), before, `a rejected ${JSON.stringify(line)} keeps the table`);
    } else {
      assert.equal(table.build(line), '', JSON.stringify(line));
      assert.equal(table.buckets(), buckets, JSON.stringify(line));
    }
  }
  table.delete();
});

test('a line whose words do not pair up changes nothing', async () => {
  const symtab = await freshSymtab();
  const table = new symtab.PageTable();
  table.build('4');
  table.apply('apple 5');
  const listing = table.printMeText();
  const cases = [
    { line: '', message: /a key and a second word/ },
    { line: ' \t ', message: /a key and a second word/ },
    { line: 'pear', message: /"pear" has no partner/ },
    { line: 'pear 2 apple', message: /"apple" has no partner/ },
    { line: 'pear 2 apple d fig', message: /"fig" has no partner/ },
  ];
  for (const { line, message } of cases) {
    const result = table.apply(line);
    assert.match(result.message, message, JSON.stringify(line));
    assert.equal(result.applied ?? 0, 0);
    assert.equal(table.printMeText(), listing, `${JSON.stringify(line)} changed the table`);
  }
  table.delete();
});

test("a command's path names its bucket, the nodes compared and the outcome", async () => {
  const symtab = await freshSymtab();
  const table = new symtab.PageTable();
  table.build('1');
  const cases = [
    { line: 'apple 5', action: 'link', compared: [], after: undefined },
    { line: 'pear 2', action: 'link', compared: ['apple'], after: 'apple' },
    { line: 'fig 9', action: 'link', compared: ['apple', 'pear'], after: 'pear' },
    { line: 'pear 4', action: 'update', compared: ['apple', 'pear'], oldValue: 2 },
    { line: 'fig g', action: 'found', compared: ['apple', 'pear', 'fig'], oldValue: 9 },
    { line: 'plum g', action: 'absent', compared: ['apple', 'pear', 'fig'] },
    { line: 'apple d', action: 'unlink', compared: ['apple'], oldValue: 5 },
    { line: 'apple d', action: 'absent', compared: ['pear', 'fig'] },
  ];
  for (const { line, action, compared, after, oldValue } of cases) {
    const [path] = table.apply(line).paths;
    assert.equal(path.bucket, 0, line);
    assert.equal(path.action, action, line);
    assert.deepEqual(path.compared.map((node) => node.key), compared, line);
    if (after !== undefined) assert.equal(path.after, after, line);
    if (oldValue !== undefined) assert.equal(path.oldValue, oldValue, line);
  }
  table.delete();
});

test('g of an absent key gives the console line for -1', async () => {
  const symtab = await freshSymtab();
  const table = new symtab.PageTable();
  table.build('3');
  assert.equal(table.apply('ghost g').text, 'The value for key ghost = -1\n');
  assert.equal(table.apply('ghost 4 ghost g').text, 'The value for key ghost = 4\n');
  table.delete();
});

test('the path through a long chain names its first nodes and the last one compared', async () => {
  const symtab = await freshSymtab();
  const table = new symtab.PageTable();
  table.build('1');
  const words = [];
  for (let i = 0; i < 1000; i += 1) words.push(`k${i}`, String(i));
  table.apply(words.join(' '));
  const cases = [
    { line: 'k10 g', indices: [...Array(11).keys()] },
    { line: 'k500 g', indices: [...Array(32).keys(), 500] },
    { line: 'absent g', indices: [...Array(32).keys(), 999] },
  ];
  for (const { line, indices } of cases) {
    const [path] = table.apply(line).paths;
    assert.deepEqual(path.compared.map((node) => node.index), indices, line);
    assert.equal(path.comparedCount, indices.at(-1) + 1, line);
  }
  table.delete();
});
