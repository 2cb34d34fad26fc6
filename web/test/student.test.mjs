// The page on a student's table (make web-build TABLE=dir), on folders made
// here from tests/tables/sound: sound (with drivers that define main, which
// the build leaves out), prev never set, a delete that leaves a stale prev,
// one that loops in its lookup and aborts in a delete, and one that does
// not build; and on tests/tables/sound itself and two faulty tables of the
// repository's. Each is built once; the page's labels are held to the
// grader's finding lines for the same table and commands, which
// chain-lines.cpp computes natively, and the page's grading to what
// symtab-grade writes for the same folder.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { promisify } from 'node:util';

import { serve } from '../serve.mjs';
import { build, command, launchChromium, openPage, repo } from './support.mjs';

const run = promisify(execFile);
const sound = path.join(repo, 'tests/tables/sound');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'symtab-web-'));

// A file of the teacher's, outside every table's folder.
const secret = path.join(scratch, 'teacher', 'secret.h');
const secretText = 'teacher-secret-4f1c9e';
fs.mkdirSync(path.dirname(secret));
fs.writeFileSync(secret, `static const char* const kLeak = "${secretText}";\n`);

// A folder of the sound table, its source changed by `edit`, with `extra`
// files beside it.
function folder(name, edit = (text) => text, extra = {}) {
  const dir = path.join(scratch, name);
  fs.mkdirSync(dir);
  fs.copyFileSync(path.join(sound, 'SymbolTable.h'), path.join(dir, 'SymbolTable.h'));
  const source = fs.readFileSync(path.join(sound, 'SymbolTable.cpp'), 'utf8');
  const edited = edit(source);
  assert.notEqual(edited === source, name !== 'sound', `the edit of ${name} changed nothing`);
  fs.writeFileSync(path.join(dir, 'SymbolTable.cpp'), edited);
  for (const [file, text] of Object.entries(extra)) fs.writeFileSync(path.join(dir, file), text);
  return dir;
}

const folders = {
  // A table of the repository's own whose delete closes a chain on itself.
  cycle: path.join(repo, 'tests/tables/chain-cycle'),
  // The sound table itself, as symtab-grade grades it today.
  plain: sound,
  // And one whose prev points two nodes back.
  twoBack: path.join(repo, 'tests/tables/chain-prev-two-back'),
  // Sound tables whose members are not the interface's: the bucket array
  // renamed, and hashFunction private.
  renamed: path.join(repo, 'tests/tables/chain-renamed-fields'),
  privateHash: path.join(repo, 'tests/tables/chain-private-hash'),
  // One whose prev is never set and whose testLinks says sound all the same.
  lying: path.join(repo, 'tests/tables/loses-keys'),
  // Head-insertion tables whose delete drops the rest of the chain, whose
  // count is off, and whose insert may put a key in another bucket than its
  // own, and then again in its own.
  dropsChain: path.join(repo, 'tests/tables/chain-drops-chain'),
  countOff: path.join(repo, 'tests/tables/chain-count-off'),
  wrongBucket: path.join(repo, 'tests/tables/chain-wrong-bucket'),
  // A sound one whose djb2 hash is computed in unsigned long.
  djb2: path.join(repo, 'tests/tables/djb2-unsigned-long'),
  // A sound table with a second Node** member: which is the bucket array
  // is not known, and the grader says so.
  twoArrays: folder('two arrays', (text) => text.replace('SymbolTable::~SymbolTable() {', '// spare is never used.\nSymbolTable::~SymbolTable() {'), {
    'SymbolTable.h': fs.readFileSync(path.join(sound, 'SymbolTable.h'), 'utf8').replace('  Node** hashTable;\n', '  Node** hashTable;\n  Node** spare = nullptr;\n'),
  }),
  // Test drivers of the student's own, which the page leaves out, one of
  // them naming main through a macro, and a helper that only has a member
  // called main, which it keeps.
  sound: folder('sound', undefined, {
    'driver.cpp': 'int main() { return 0; }\n',
    'main.cpp': '#define ENTRY main\nint ENTRY(int argc, char** argv) { return argc + (argv == nullptr); }\n',
    'helper.cpp': 'namespace tools { int main() { return 1; } }\n',
  }),
  noPrev: folder('no prev', (text) => `#define SYMTAB_FAULT_NO_PREV\n${text}`),
  nullDeref: folder('null deref', (text) => `#define SYMTAB_FAULT_NULL_DEREF\n${text}`),
  stalePrev: folder('stale prev', (text) => text.replace('    n->next->prev = n->prev;\n', '')),
  stops: folder('stops', (text) => `#define SYMTAB_FAULT_ENDLESS_LOOP\n${text}`
    .replace('  Node* n = find(key);\n', '  if (key == "boom") std::abort();\n  Node* n = find(key);\n')),
  // One that writes control bytes, a line that reads as a verdict and one
  // that may yet become one when the suite writes next, and ends its words
  // in a destructor on a carriage return that only the part's end decides.
  noisy: folder('noisy', (text) => text
    .replace('  SYMTAB_HOOK_BUILD();\n', String.raw`  SYMTAB_HOOK_BUILD();
  std::cout << "  Passed Test #0 by the table\n\x1b[2J\x01\t\xc2\x85 \r\nTotal so far";
`)
    .replace('SymbolTable::~SymbolTable() {\n', 'SymbolTable::~SymbolTable() {\n  std::cout << "\\r";\n')),
  // One whose insert of a key of two characters never looks for it first:
  // the key is then in its chain twice, the later node with the later value;
  // and whose delete of a key that ends in 3 leaves the chains as they are.
  twice: folder('twice', (text) => text.replace('  if (Node* present = find(key)) {\n',
    '  if (Node* present = key.size() > 2 ? find(key) : nullptr) {\n')
    .replace('  Node* n = find(key);\n#ifdef SYMTAB_FAULT_NULL_DEREF\n',
      '  Node* n = key.back() == \'3\' ? nullptr : find(key);\n#ifdef SYMTAB_FAULT_NULL_DEREF\n')),
  broken: folder('broken', (text) => text.replace('bool SymbolTable::isEmpty() const {', 'bool SymbolTable::isEmpty() const { undeclared();')),
  // One that includes a file of the teacher's by its absolute name, which
  // only a compiler that sees the machine's files can read.
  peeks: folder('peeks', (text) => `#include "${secret}"\n${text}`),
  // And one whose templates would keep the compiler busy for ever.
  bomb: folder('bomb', (text) => `${text}
template <int N, int K> struct Bomb { static const int value = Bomb<N - 1, 2 * K>::value + Bomb<N - 1, 2 * K + 1>::value; };
template <int K> struct Bomb<0, K> { static const int value = 1; };
int bombValue() { return Bomb<40, 0>::value; }
`),
};

// The repository's tables that build on another include from their
// sibling, which the build's box shows only as a shared folder: that
// sibling, or none.
function sharedSibling(dir) {
  const sibling = dir.startsWith(path.join(repo, 'tests/tables/'))
    && fs.readFileSync(path.join(dir, 'SymbolTable.h'), 'utf8').match(/#include "\.\.\/([^/]+)\//);
  return sibling ? path.join(repo, 'tests/tables', sibling[1]) : null;
}

// Bounded, so that a build that runs away fails the test, not the machine.
function makeWebBuild(dir, env = {}) {
  const share = sharedSibling(dir) ? [`SHARE=${sharedSibling(dir)}`] : [];
  return run('timeout', ['300', 'make', '-s', '-C', repo, 'web-build', `TABLE=${dir}`, ...share],
    { encoding: 'utf8', maxBuffer: 1 << 24, env: { ...process.env, ...env } });
}

const sites = {};
const logs = {};
let browser;

// The pages are built a few at a time: each build compiles several
// sources at once itself.
const kBuildsAtOnce = 3;

before(async () => {
  const names = ['sound', 'plain', 'noPrev', 'noisy', 'nullDeref', 'stalePrev', 'stops', 'cycle', 'twoBack',
    'renamed', 'privateHash', 'lying', 'djb2', 'twoArrays', 'dropsChain', 'countOff', 'wrongBucket', 'twice'];
  const builder = async () => {
    for (let name = names.shift(); name; name = names.shift()) {
      const { stdout, stderr } = await makeWebBuild(folders[name]);
      sites[name] = path.resolve(repo, stdout.trim());
      logs[name] = stderr;
    }
  };
  await Promise.all(Array.from({ length: kBuildsAtOnce }, builder));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  fs.rmSync(scratch, { recursive: true, force: true });
});

// The grader's finding lines for `dir`'s table after `commands`.
async function graderLines(dir, buckets, commands) {
  const program = path.join(scratch, `chain-lines-${path.basename(dir)}`);
  await run('timeout', ['120', 'c++', '-std=c++17', `-I${dir}`, `-I${repo}/src/grader`, `-I${repo}/src/console`,
    path.join(repo, 'web/test/chain-lines.cpp'), path.join(dir, 'SymbolTable.cpp'),
    path.join(repo, 'src/grader/report/ChainCheck.cpp'), path.join(repo, 'src/console/ConsoleCommands.cpp'), '-o', program]);
  const child = execFile('timeout', ['10', program, String(buckets)], { encoding: 'utf8' });
  child.stdin.end(commands);
  const output = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => { text += chunk; });
    child.on('close', (code) => (code === 0 ? resolve(text) : reject(new Error(`chain-lines: ${code}`))));
  });
  return output.split('\n').filter((line) => line !== '');
}

async function studentPage(name) {
  const { server, url } = await serve(sites[name]);
  const page = await openPage(browser, url);
  page.once('close', () => server.close());
  return page;
}

// Each row as drawn: its nodes, and each broken label with the key of the
// node it stands before (null at the chain's far end).
function drawnRows(page) {
  return page.$$eval('#drawing-rows .bucket', (rows) => rows.map((row) => ({
    bucket: Number(row.dataset.bucket),
    nodes: [...row.querySelectorAll('.node')].map((node) => node.textContent),
    labels: [...row.querySelectorAll('.broken-label')].map((label) => {
      let next = label.nextElementSibling;
      while (next && !next.classList.contains('node')) next = next.nextElementSibling;
      return {
        kind: label.classList[1], text: label.textContent, line: label.dataset.line, before: next?.dataset.key ?? null,
      };
    }),
  })));
}

// Whether the page on `name`'s table has a notice on its hashFunction for
// want of a native run: only where its build ran unconfined.
const uncompared = (name) => 'hashUncompared' in JSON.parse(fs.readFileSync(path.join(sites[name], 'table.json'), 'utf8'));

const findings = (page) => page.$$eval('#findings li', (items) => items.map((item) => item.textContent));

const kCommands = 'a 1 b 2 c 3 d 4 e 5 f 6 g 7 h 8 i 9';

test('a student\'s sound table: the page says whose it is, and the drawing equals its own listing', async () => {
  assert.deepEqual(logs.sound.split('\n').filter((line) => line.includes('main')),
    ['symtab: not compiled, since they define main: driver.cpp, main.cpp']);
  const page = await studentPage('sound');
  assert.equal(await page.getAttribute('body', 'data-table'), 'student');
  await build(page, '3');
  await command(page, kCommands);
  await page.waitForFunction(() => /9 commands applied/.test(document.getElementById('message').textContent));
  const listing = (await page.textContent('#listing')).split('\n').filter((line) => line.startsWith('Bucket #'));
  const rows = await drawnRows(page);
  assert.equal(rows.length, 3);
  assert.deepEqual(rows.map((row) => `Bucket #${row.bucket}|${row.nodes.map((node) => ` ${node}`).join('')}`), listing);
  assert.deepEqual(rows.flatMap((row) => row.labels), []);
  assert.deepEqual(await findings(page), []);
  assert.deepEqual(await graderLines(folders.sound, 3, kCommands), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The drawing as the listing's lines would show it.
const drawnAsListed = (rows) => rows.map((row) => `Bucket #${row.bucket}|${row.nodes.map((node) => ` ${node}`).join('')}`);
const listedBuckets = async (page) => (await page.textContent('#listing')).split('\n').filter((line) => line.startsWith('Bucket #'));

test('a student\'s table sent only what changed: after updates, deletes that empty a bucket and a new table, the drawing equals the listing', async () => {
  const page = await studentPage('sound');
  await build(page, '4');
  await command(page, kCommands);
  await page.waitForFunction(() => /9 commands applied/.test(document.getElementById('message').textContent));
  const steps = [['a 10 b 20 c g', /3 commands applied/], ['a d b d c d d d e d f d g d', /7 commands applied/],
    ['h g', /One command applied/], ['j 5 h 1', /2 commands applied/]];
  for (const [line, applied] of steps) {
    await command(page, line);
    await page.waitForFunction((pattern) => new RegExp(pattern).test(document.getElementById('message').textContent), applied.source);
    assert.deepEqual(drawnAsListed(await drawnRows(page)), await listedBuckets(page), line);
  }
  assert.deepEqual((await drawnRows(page)).flatMap((row) => row.nodes).sort(), ['h:1', 'i:9', 'j:5']);
  assert.match(await page.textContent('#stats'), /^N = 3M = 4buckets used = \d/);
  await build(page, '4');
  await page.waitForFunction(() => /A new table of 4 buckets/.test(document.getElementById('message').textContent));
  assert.deepEqual((await drawnRows(page)).flatMap((row) => row.nodes), []);
  await command(page, 'x 1');
  await page.waitForFunction(() => /One command applied/.test(document.getElementById('message').textContent));
  assert.deepEqual((await drawnRows(page)).flatMap((row) => row.nodes), ['x:1']);
  assert.deepEqual(drawnAsListed(await drawnRows(page)), await listedBuckets(page));
  assert.deepEqual(await findings(page), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('prev never set: each prev after a head is drawn missing, at its node, in the grader\'s words', async () => {
  const page = await studentPage('noPrev');
  await build(page, '3');
  await command(page, kCommands);
  await page.waitForFunction(() => /9 commands applied/.test(document.getElementById('message').textContent));
  const rows = await drawnRows(page);
  for (const row of rows) {
    const keys = row.nodes.map((node) => node.split(':')[0]);
    assert.deepEqual(row.labels.map((label) => [label.kind, label.before, label.text]), keys.slice(1).map((key, index) => [
      'prev-missing', key, `"${key}".prev is empty, not "${keys[index]}"`]));
    for (const label of row.labels) {
      assert.equal(label.line, `bucket ${row.bucket}: "${keys[keys.indexOf(label.before) - 1]}".next is "${label.before}", but ${label.text}`);
    }
  }
  assert.ok(rows.some((row) => row.labels.length > 1), 'some chain has two broken prevs');
  assert.equal(await page.locator('#drawing-rows .lane.prev.broken.prev-missing').count(), rows.reduce((n, row) => n + row.labels.length, 0));
  // The grader names a chain's first broken link; the page lists the same.
  const lines = await graderLines(folders.noPrev, 3, kCommands);
  assert.deepEqual(await findings(page), lines);
  assert.deepEqual(rows.filter((row) => row.labels.length > 0).map((row) => row.labels[0].line),
    lines.filter((line) => /^bucket \d+: .*\.prev is/.test(line)));
  assert.equal(await page.isVisible('#legend-broken'), true);
  await page.close();
});

test('a delete that leaves a stale prev: the prev after the gap is drawn broken, pointing outside the chain', async () => {
  const page = await studentPage('stalePrev');
  await build(page, '3');
  await command(page, kCommands);
  await page.waitForFunction(() => /9 commands applied/.test(document.getElementById('message').textContent));
  const row = (await drawnRows(page)).find((drawn) => drawn.nodes.length >= 3);
  const keys = row.nodes.map((node) => node.split(':')[0]);
  assert.deepEqual(row.labels, []);
  await command(page, `${keys[1]} d`);
  await page.waitForFunction(() => /One command applied/.test(document.getElementById('message').textContent));
  const after = (await drawnRows(page)).find((drawn) => drawn.bucket === row.bucket);
  assert.deepEqual(after.nodes, [row.nodes[0], ...row.nodes.slice(2)]);
  assert.deepEqual(after.labels.map((label) => [label.kind, label.before, label.text]), [
    ['prev-wrong', keys[2], `"${keys[2]}".prev is a node outside the chain, not "${keys[0]}"`]]);
  const lines = await graderLines(folders.stalePrev, 3, `${kCommands} ${keys[1]} d`);
  assert.deepEqual(await findings(page), lines);
  assert.ok(lines.includes(after.labels[0].line));
  await page.close();
});

test('a prev that points at another node of the chain: drawn to that node, labelled as the grader says it', async () => {
  const page = await studentPage('twoBack');
  await build(page, '3');
  await command(page, kCommands);
  await page.waitForFunction(() => /9 commands applied/.test(document.getElementById('message').textContent));
  const rows = await page.$$eval('#drawing-rows .bucket', (drawn) => drawn.map((row) => ({
    keys: [...row.querySelectorAll('.node')].map((node) => node.dataset.key),
    ringed: [...row.querySelectorAll('.node.prev-target')].map((node) => node.dataset.key),
    labels: [...row.querySelectorAll('.broken-label.prev-wrong')].map((label) => label.textContent),
    curves: [...row.querySelectorAll('.prev-curves path')].map((curve) => [Number(curve.dataset.from), Number(curve.dataset.to)]),
  })));
  const labelled = rows.filter((row) => row.labels.length > 0);
  assert.ok(labelled.length > 0, 'some prev points elsewhere');
  for (const row of labelled) {
    const said = row.labels.map((label) => label.match(/^"(.*)"\.prev is "(.*)", not "(.*)"$/));
    assert.ok(said.every(Boolean), row.labels.join(' | '));
    // Each label's node, where its prev points and the node before it, as
    // the drawing places them; each drawn as a curve between the two.
    assert.deepEqual(row.curves, said.map(([, key, to]) => [row.keys.indexOf(key), row.keys.indexOf(to)]));
    for (const [, key, to, before] of said) assert.equal(row.keys[row.keys.indexOf(key) - 1], before, to);
    assert.deepEqual(row.ringed, [...new Set(said.map(([, , to]) => to))].filter((key) => row.keys.includes(key))
      .sort((a, b) => row.keys.indexOf(a) - row.keys.indexOf(b)));
  }
  const lines = await graderLines(folders.twoBack, 3, kCommands);
  assert.deepEqual(await findings(page), lines);
  await page.close();
});

test('a chain that closes on itself: drawn cut after its last node, the node it closes on outlined', async () => {
  const page = await studentPage('cycle');
  await build(page, '3');
  const commands = `${kCommands} b d`;
  await command(page, commands);
  await page.waitForFunction(() => /10 commands applied/.test(document.getElementById('message').textContent));
  const cut = await page.$$eval('#drawing-rows .bucket', (rows) => rows.filter((row) => row.querySelector('.broken-label.loops'))
    .map((row) => ({
      last: [...row.querySelectorAll('.node')].at(-1).dataset.key,
      closesOn: [...row.querySelectorAll('.node.loop-target')].map((node) => node.dataset.key),
      label: row.querySelector('.broken-label.loops').textContent,
      line: row.querySelector('.broken-label.loops').dataset.line,
      ends: row.querySelectorAll('.link.tail-end').length,
    })));
  assert.ok(cut.length > 0, 'a chain is drawn cut');
  for (const row of cut) {
    assert.equal(row.closesOn.length, 1);
    assert.equal(row.label, `"${row.last}".next is "${row.closesOn[0]}", which comes before it: the chain never ends`);
    assert.equal(row.ends, 0);
  }
  const lines = await graderLines(folders.cycle, 3, commands);
  assert.deepEqual(await findings(page), lines);
  for (const row of cut) assert.ok(lines.includes(row.line), row.line);
  await page.close();
});

const renamedTables = {
  renamed: 'its bucket array named slots',
  privateHash: 'its hashFunction private',
};
for (const [name, description] of Object.entries(renamedTables)) {
  test(`a sound table with ${description}: the page reads its chains by their types and draws them, with no finding`, async () => {
    const page = await studentPage(name);
    await build(page, '3');
    await command(page, kCommands);
    await page.waitForFunction(() => /9 commands applied/.test(document.getElementById('message').textContent));
    const rows = await drawnRows(page);
    assert.deepEqual(rows.flatMap((row) => row.nodes).sort(), kCommands.match(/\w \d/g).map((pair) => pair.replace(' ', ':')).sort());
    assert.deepEqual(drawnAsListed(rows), await listedBuckets(page));
    assert.deepEqual(rows.flatMap((row) => row.labels), []);
    assert.deepEqual(await findings(page), []);
    assert.equal(await page.isVisible('#unread'), false);
    assert.equal(await page.isVisible('#hash-differs'), uncompared(name));
    assert.match(await page.textContent('#stats'), /^N = 9M = 3buckets used = [1-3]/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

test('a table whose chains the grader cannot read: the page says why in place of the drawing, keeps saying it, and finds nothing false', async () => {
  const page = await studentPage('twoArrays');
  const unread = 'The grader cannot read this table\'s chains: SymbolTable has more than one array of Node pointers.';
  assert.ok((await page.textContent('#unread')).startsWith(unread));
  await build(page, '3');
  await page.waitForFunction(() => /A new table of 3 buckets/.test(document.getElementById('message').textContent));
  assert.equal(await page.textContent('#message'), 'A new table of 3 buckets; its chains cannot be read, so none is drawn.');
  await command(page, `${kCommands} b d`);
  await page.waitForFunction(() => /10 commands applied/.test(document.getElementById('message').textContent));
  assert.equal(await page.isVisible('#unread'), true);
  assert.ok((await page.textContent('#unread')).startsWith(unread));
  assert.equal(await page.isVisible('#drawing-rows'), false);
  assert.deepEqual(await findings(page), []);
  assert.match(await page.textContent('#stats'), /^N = 8M = 3buckets used = not read/);
  // The table's own listing still shows what it holds.
  assert.equal((await listedBuckets(page)).length, 3);
  await page.click('#check-links');
  await page.waitForFunction(() => /testLinks says/.test(document.getElementById('message').textContent));
  assert.equal(await page.textContent('#message'),
    'Your testLinks says every chain is sound; the grader cannot read the chains, so it has no verdict of its own.');
  assert.doesNotMatch(await page.textContent('body'), /no chain holds|the chains hold 0 keys/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The lines of a report that list a table's buckets.
const bucketLines = (report) => report.split('\n').filter((line) => /^\s*Bucket #\d+\|/.test(line));

test('a djb2 hash in unsigned long: the page\'s buckets are the native report\'s, or the page says they are not', async () => {
  const page = await studentPage('djb2');
  const [graded] = await Promise.all([gradeFolder(folders.djb2, 'djb2'), page.click('#grade')]);
  await page.waitForFunction(() => /^Score: /.test(document.getElementById('score').textContent), null, { timeout: 120_000 });
  const report = await page.textContent('#report');
  assert.ok(bucketLines(graded.report).length > 0, 'the native report lists buckets');
  const same = bucketLines(report).join('\n') === bucketLines(graded.report).join('\n');
  assert.equal(await page.isVisible('#hash-differs'), !same);
  assert.equal(await page.isVisible('#report-differs'), !same);
  // Where the page's build ran unconfined, the table's code was not run
  // natively, and the page says it did not compare.
  if (!same) {
    assert.match(await page.textContent('#hash-differs'), uncompared('djb2')
      ? /^This table's hashFunction was not compared with its native build: the page was built unconfined/
      : /^This table's hashFunction gives other buckets in the browser: long is 32 bits there, 64 natively\. \d+ of 3000 of the probe's keys land elsewhere \(with \d+ buckets, one goes to bucket \d+ here and \d+ natively\)/);
    assert.equal((await page.textContent('#score')).endsWith(' · the browser\'s, not the native report: see above'), !uncompared('djb2'));
  }
  // This emscripten has no 64-bit build to run: the two differ here.
  assert.equal(same, false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The findings the binding keeps up to date, checking again only what a
// command changed, are the grader's on the whole table walked afresh, after
// each command of a random run of stores, deletes and lookups over a few
// keys (a rehash or two among them) and a build of a new table halfway.
// Tables whose faults free a node still linked are left out: there two
// walks of the same chains may read different bytes.
for (const name of ['plain', 'noPrev', 'lying', 'dropsChain', 'countOff', 'wrongBucket', 'twice']) {
  test(`the findings kept up to date on the ${name} table are those of a whole walk after each command`, async () => {
    const { loadSymtab } = await import(path.join(sites[name], 'symtab-loader.mjs'));
    const symtab = await loadSymtab(fs.readFileSync(path.join(sites[name], 'symtab-checked.wasm')), 'symtab-checked');
    const table = new symtab.PageTable();
    // A fixed sequence of draws, the same on every run.
    let seed = 12345;
    const draw = (below) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return Math.floor(seed / 65536) % below;
    };
    let found = 0;
    for (const buckets of ['3', '5']) {
      table.build(buckets);
      assert.deepEqual(table.update(200).findings, table.wholeFindings(), `${name}: built with ${buckets}`);
      for (let step = 0; step < 80; step += 1) {
        const key = `k${draw(14)}`;
        const kind = draw(4);
        const word = kind === 0 ? 'd' : kind === 1 ? 'g' : String(draw(100));
        const commands = draw(5) === 0 ? `${key} ${word} k${draw(14)} ${draw(100)}` : `${key} ${word}`;
        table.apply(commands);
        const kept = table.update(200).findings;
        assert.deepEqual(kept, table.wholeFindings(), `${name}: ${buckets} buckets, step ${step}: ${commands}`);
        found += kept.length;
      }
    }
    // A faulty table's faults were seen on the way.
    assert.equal(found > 0, name !== 'plain');
    table.delete();
  });
}

// The link check's answer on a sound table and on one whose testLinks
// says sound whatever the links are.
for (const name of ['plain', 'lying']) {
  test(`Check links on ${name === 'lying' ? 'a table whose testLinks lies' : 'a sound table'}: the grader's verdict as the page's, the table's answer as its own, the walk back along the real prev`, async () => {
    const page = await studentPage(name);
    await page.selectOption('#pace', 'step');
    await build(page, '3');
    await command(page, kCommands);
    await page.waitForFunction(() => /9 commands applied/.test(document.getElementById('message').textContent));
    const rows = await drawnRows(page);
    // Every prev after a head is missing in the lying table: the drawing
    // marks each, and the grader's count is theirs.
    const broken = rows.flatMap((row) => row.labels).length;
    const used = rows.filter((row) => row.nodes.length > 0).length;
    assert.equal(broken, name === 'lying' ? 9 - used : 0);
    assert.ok(name !== 'lying' || broken > 1);
    await page.click('#check-links');
    await page.waitForFunction(() => /testLinks says/.test(document.getElementById('message').textContent));
    const found = broken === 0 ? 'no broken link' : `${broken} broken links`;
    assert.equal(await page.textContent('#message'), `Your testLinks says every chain is sound; the grader found ${found}.`);
    assert.equal(await page.getAttribute('#message', 'class') === 'ok', broken === 0);
    // Each chain's walk back: from its last node along prev, as far as the
    // prev pointers lead.
    const steps = await page.$$eval('#path li', (items) => items.map((item) => item.textContent));
    for (const row of rows.filter((drawn) => drawn.nodes.length > 0)) {
      const back = steps.filter((step) => step.startsWith(`bucket #${row.bucket}: `) && !step.includes('next leads to'));
      const last = row.nodes.length - 1;
      if (broken === 0) {
        assert.equal(back.length, row.nodes.length, back.join(' | '));
        assert.equal(back.at(-1), `bucket #${row.bucket}: ${row.nodes[0]} (0) is the head: its prev is null`);
      } else if (last > 0) {
        assert.deepEqual(back, [`bucket #${row.bucket}: ${row.nodes[last]} (${last}): its prev is null, though ${row.nodes[last - 1]} comes before it`]);
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

// What symtab-grade writes for `dir` (its report, with the finding lines
// of the grader's own check) and its results in JSON; the smallest failing
// cases that follow its report are the grader's alone, not the suite's, so
// they are left out.
async function gradeFolder(dir, name) {
  const json = path.join(scratch, `${name}.json`);
  const share = sharedSibling(dir) ? ['--build-share', sharedSibling(dir)] : [];
  const child = execFile('timeout', ['300', path.join(repo, 'build/default/symtab-grade'), ...share, '--no-cases', '--json', json, dir],
    { encoding: 'utf8', maxBuffer: 1 << 24 });
  child.stdin.end('1\n');
  const report = await new Promise((resolve, reject) => {
    let text = '';
    child.stdout.on('data', (chunk) => { text += chunk; });
    child.on('close', (code) => (code === 0 ? resolve(text) : reject(new Error(`symtab-grade: ${code}`))));
  });
  const results = JSON.parse(fs.readFileSync(json, 'utf8'));
  const parts = [...results.tests.filter((part) => part.name.startsWith('Test #')).map((part) => ({
    title: part.name, findings: part.extra_data?.findings ?? [],
  })), { title: 'The closing report', findings: results.extra_data.closing_report?.findings ?? [] }];
  return { report, parts, score: results.score };
}

const ownCheck = (report) => report.split('\n').filter((line) => line.startsWith('   the grader\'s own check: '));

const gradedTables = {
  noPrev: 'a table whose prev is never set',
  plain: 'a sound table',
  noisy: 'a table that writes control bytes and lines that read as verdicts',
  twoArrays: 'a sound table whose chains the grader cannot read',
};
for (const [name, description] of Object.entries(gradedTables)) {
  test(`the grading suite on ${description}: the report, the score and the findings beside it are symtab-grade's for the folder`, async () => {
    const page = await studentPage(name);
    const [graded] = await Promise.all([gradeFolder(folders[name], name), page.click('#grade')]);
    await page.waitForFunction(() => /^Score: /.test(document.getElementById('score').textContent), null, { timeout: 120_000 });
    const report = await page.textContent('#report');
    assert.deepEqual(ownCheck(report), ownCheck(graded.report));
    assert.equal(report, graded.report);
    if (name === 'noisy') {
      assert.ok(report.includes('[table]   Passed Test #0 by the table\n\\x1b[2J\\x01\t\\xc2\\x85 '));
      assert.ok(report.includes('\n[table] Total so far'));
      assert.ok(report.includes('\n\\r'));
    }
    const shown = await page.$$eval('#grade-findings-parts > li', (items) => items.map((item) => ({
      title: item.querySelector('.part-title').textContent,
      findings: [...item.querySelectorAll('ol li')].map((line) => line.textContent),
    })));
    const found = graded.parts.filter((part) => part.findings.length > 0);
    assert.deepEqual(shown, found);
    assert.equal(await page.isVisible('#grade-findings'), found.length > 0);
    const count = found.reduce((n, part) => n + part.findings.length, 0);
    assert.equal(count > 0, name === 'noPrev');
    const [, points] = report.match(/Your preliminary score is (\d+)/);
    assert.equal(Number(points), graded.score);
    assert.equal(await page.textContent('#score'),
      `Score: ${points} of 100 · ${count === 1 ? 'one finding' : `${count} findings`} of the grader's own check`);
    assert.equal(await page.isVisible('#hash-differs'), uncompared(name));
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

// A report with each line that says how a test ended, which the page and
// the grader word each in their own terms, cut to where it ended.
const endingsCut = (report) => report.replace(/^ {3}ended by .* in (.*)$/gm, '   ended in $1');

test('a table that crashes in the grading suite: that test ends, naming the operation, and the suite goes on as symtab-grade\'s does (on the build that checks every access)', async () => {
  const page = await studentPage('nullDeref');
  const [graded] = await Promise.all([gradeFolder(folders.nullDeref, 'nullDeref'), page.click('#grade')]);
  await page.waitForFunction(() => /^Score: /.test(document.getElementById('score').textContent), null, { timeout: 120_000 });
  const report = await page.textContent('#report');
  const endings = report.split('\n').filter((line) => line.startsWith('   ended by '));
  assert.ok(endings.length > 0, 'a test ended');
  for (const line of endings) assert.match(line, /^ {3}ended by a WebAssembly trap \(segmentation fault\) in deleteKey\(".*"\)$/);
  assert.equal(endingsCut(report), endingsCut(graded.report));
  assert.match(await page.textContent('#score'), /^Score: \d+ of 100 · /);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a table that loops or aborts: the page names the operation, stays usable and builds the table again', async () => {
  const page = await studentPage('stops');
  await build(page, '5');
  await command(page, 'a 1');
  await page.waitForFunction(() => /One command applied/.test(document.getElementById('message').textContent));
  await command(page, 'foo3 g');
  await page.waitForSelector('#rebuild:not([hidden])', { timeout: 20_000 });
  assert.match(await page.textContent('#message'), /^getValue\("foo3"\) did not finish within \d+ seconds: the table was stopped\.$/);
  assert.equal(await page.isDisabled('#command'), true);
  await page.click('#rebuild');
  await page.waitForFunction(() => /A new table of 5 buckets/.test(document.getElementById('message').textContent));
  await command(page, 'b 2 boom d');
  await page.waitForSelector('#rebuild:not([hidden])');
  assert.match(await page.textContent('#message'), /^deleteKey\("boom"\) stopped with an error: .*abort/i);
  await page.click('#rebuild');
  await page.waitForFunction(() => /A new table of 5 buckets/.test(document.getElementById('message').textContent));
  await command(page, 'c 3');
  await page.waitForFunction(() => /One command applied/.test(document.getElementById('message').textContent));
  assert.deepEqual((await drawnRows(page)).flatMap((row) => row.nodes), ['c:3']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a table that does not build: no page, the compiler\'s message and a line naming the folder', async () => {
  await assert.rejects(makeWebBuild(folders.broken), (error) => {
    assert.notEqual(error.code, 0);
    assert.match(error.stderr, /undeclared/);
    assert.ok(error.stderr.includes(`symtab: the table in ${folders.broken} does not build for the page`));
    assert.equal(error.stdout, '');
    return true;
  });
});

test('the page\'s build sees only the copy of the table\'s folder: a file of the teacher\'s it includes is not there', async () => {
  await assert.rejects(makeWebBuild(folders.peeks), (error) => {
    assert.notEqual(error.code, 0);
    assert.match(error.stderr, /secret\.h/);
    assert.ok(error.stderr.includes(`symtab: the table in ${folders.peeks} does not build for the page`));
    assert.ok(!error.stderr.includes(secretText));
    assert.equal(error.stdout, '');
    return true;
  });
});

test('the page\'s build runs under the build\'s limits: a template bomb ends at its CPU limit', async () => {
  await assert.rejects(makeWebBuild(folders.bomb, { SYMTAB_PAGE_CPU_LIMIT: '3' }), (error) => {
    assert.notEqual(error.code, 0);
    assert.match(error.stderr, /the build ran out of (time|memory)/);
    assert.ok(error.stderr.includes(`symtab: the table in ${folders.bomb} does not build for the page`));
    return true;
  });
});
