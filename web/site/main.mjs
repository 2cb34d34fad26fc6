// Wires the page to one table in the WebAssembly build. Every text the page
// shows as the console's comes from the binding; the page only lays it out.
import { Drawing } from './drawing.mjs';
import {
  TextView, WrappedTextView, linesSource, listingSource,
} from './listing.mjs';
import { StepPlayer, commandSteps, linkWalkSteps } from './steps.mjs';
import { loadSymtab } from './symtab-loader.mjs';
import { TableStopped, WorkerTable } from './worker-table.mjs';

// The link check writes a line per bucket; past this many the trace would
// outgrow what the page can hold.
const kMaxLinkCheckBuckets = 1_000_000;

// How long the suite may run on a student's table before it is stopped.
const kSuiteSeconds = 60;

const $ = (id) => document.getElementById(id);

function say(text, ok = false) {
  $('message').textContent = text;
  $('message').classList.toggle('ok', ok);
}

function enableTableControls() {
  for (const id of ['command', 'key', 'value', 'insert', 'delete', 'lookup', 'check-links']) {
    $(id).disabled = false;
  }
  $('command-form').querySelector('button').disabled = false;
}

// Where a student's table stopped (a loop, a trap), the page offers to
// build it afresh.
function stopped(error) {
  // The requests made after the one that stopped the table end too; the
  // first one's message stays.
  if (!$('rebuild').hidden) return;
  say(`${error.message}.`);
  for (const id of ['command', 'key', 'value', 'insert', 'delete', 'lookup', 'check-links']) {
    $(id).disabled = true;
  }
  $('command-form').querySelector('button').disabled = true;
  $('rebuild').hidden = false;
}

// Runs an event handler so that a failure, such as the binding running out
// of memory where it cannot answer with a message, is said on the page.
function guarded(handler) {
  const failed = (error) => {
    if (error instanceof TableStopped) {
      stopped(error);
    } else {
      say(`That did not work: ${error?.message ?? error}.`);
    }
  };
  return (event) => {
    try {
      Promise.resolve(handler(event)).catch(failed);
    } catch (error) {
      failed(error);
    }
  };
}

// A student's table: the page says so, and lists the grader's findings on
// its chains after each change. Where the grader cannot read the chains,
// the page says why in place of the drawing, for as long as it shows the
// table: no drawing and no finding, rather than empty chains.
function showStudentTable(table, facts) {
  document.body.dataset.table = 'student';
  $('intro').textContent = 'Your SymbolTable, compiled to WebAssembly: its chains as the grader reads them, broken links marked in the grader\'s words.';
  $('legend-broken').hidden = false;
  if (!table.readable()) {
    const why = facts.chainsUnread ?? 'its members are not the ones the grader reads';
    $('unread').textContent = `The grader cannot read this table's chains: ${why}. Nothing is drawn and no chain is checked; the commands still run, and the console text below is the table's own.`;
    $('unread').hidden = false;
    $('drawing-rows').hidden = true;
    $('legend').hidden = true;
    $('legend-broken').hidden = true;
  }
  if (facts.placementUnchecked) {
    $('placement').textContent = `No key's bucket is checked: ${facts.placementUnchecked}.`;
    $('placement').hidden = false;
  }
}

// symtab's own table is always read; a student's says.
const readable = (table) => typeof table.readable !== 'function' || table.readable();

// What the page says after a build: the figures, and that the chains go
// undrawn where they cannot be read.
function builtText(table) {
  const built = `A new table of ${table.buckets()} buckets`;
  return readable(table) ? `${built}.` : `${built}; its chains cannot be read, so none is drawn.`;
}

const countOf = (n, one, many) => (n === 0 ? `no ${one}` : n === 1 ? `one ${one}` : `${n} ${many}`);

// The link check's answer: the grader's verdict on the links as the page's,
// and the table's own testLinks() answer as the table's.
function linksText({ sound, broken, readable }) {
  if (broken === undefined) {
    return { text: sound ? 'Every chain leads back along prev.' : 'A chain is broken: see the trace.', ok: sound };
  }
  const own = `Your testLinks says ${sound ? 'every chain is sound' : 'a chain is broken'}`;
  if (!readable) return { text: `${own}; the grader cannot read the chains, so it has no verdict of its own.`, ok: false };
  return { text: `${own}; the grader found ${countOf(broken.length, 'broken link', 'broken links')}.`, ok: broken.length === 0 };
}

// Where the buckets hashFunction gives the probe's keys here differ from
// the native build's (web/binding/HashProbe.h): how many differ, and the
// first, or null where they agree.
function homesDiffer(native, here) {
  const rows = (text) => text.trimEnd().split('\n').map((line) => line.split(' '));
  const ours = rows(here);
  let first = null;
  let differ = 0;
  let total = 0;
  rows(native).forEach(([buckets, ...homes], row) => {
    const [, ...hereHomes] = ours[row] ?? [];
    homes.forEach((home, key) => {
      total += 1;
      if (hereHomes[key] === home) return;
      differ += 1;
      first ??= { buckets, native: home, here: hereHomes[key] ?? '-' };
    });
  });
  return differ === 0 ? null : { differ, total, first };
}

// Whether the keys land in the page's buckets as natively: held once the
// table's code is loaded, said above the drawing and beside the suite's
// report where they do not, or where they could not be compared. Returns
// false only where the probe found the page's buckets other than the
// native ones.
async function compareHashes(table, facts) {
  let text = '';
  if (facts.nativeHomes) {
    let found;
    try {
      found = homesDiffer(facts.nativeHomes, await table.hashHomes());
    } catch (error) {
      if (!(error instanceof TableStopped)) throw error;
      await table.start();
      found = undefined;
    }
    if (found === null) return true;
    text = found === undefined
      ? 'This table\'s hashFunction could not be compared with its native build: it did not finish here.'
      : `This table's hashFunction gives other buckets in the browser: long is 32 bits there, 64 natively. `
        + `${found.differ} of ${found.total} of the probe's keys land elsewhere (with ${found.first.buckets} buckets, one goes to bucket ${found.first.here} here and ${found.first.native} natively), `
        + 'so the drawing and the suite\'s report here are not the native ones.';
  } else if (facts.hashUncompared) {
    text = `This table's hashFunction was not compared with its native build: ${facts.hashUncompared}.`;
  } else {
    return true;
  }
  $('hash-differs').textContent = text;
  $('hash-differs').hidden = false;
  $('report-differs').textContent = text;
  $('report-differs').hidden = false;
  return !facts.nativeHomes;
}

function showFindings(table) {
  if (typeof table.findings !== 'function') return;
  const lines = table.findings();
  $('findings').replaceChildren(...lines.map((line) => {
    const item = document.createElement('li');
    item.textContent = line;
    return item;
  }));
}

// Each part's findings of the grader's own check, whole, beside the report
// that shows a part's first few; returns how many there are.
function showGradeFindings(parts) {
  const found = parts.filter((part) => part.findings.length > 0);
  $('grade-findings-parts').replaceChildren(...found.map((part) => {
    const item = document.createElement('li');
    const title = document.createElement('span');
    title.className = 'part-title';
    title.textContent = part.title;
    const lines = document.createElement('ol');
    lines.replaceChildren(...part.findings.map((line) => {
      const finding = document.createElement('li');
      finding.textContent = line;
      return finding;
    }));
    item.replaceChildren(title, lines);
    return item;
  }));
  $('grade-findings').hidden = found.length === 0;
  return parts.reduce((count, part) => count + part.findings.length, 0);
}

async function start() {
  // Whose table the page was built on: a student's runs in a worker.
  const facts = await (await fetch(new URL('table.json', import.meta.url))).json();
  const { student } = facts;
  let table;
  // Whether the page's buckets are the native build's, as the probe says.
  let native = true;
  if (student) {
    table = new WorkerTable();
    await table.start();
    showStudentTable(table, facts);
    native = await compareHashes(table, facts);
  } else {
    table = new (await loadSymtab()).PageTable();
  }
  const drawing = new Drawing($('drawing-rows'));
  const listing = new TextView($('listing-box'), $('listing'));
  const links = new WrappedTextView($('links-box'), $('links'));
  const player = new StepPlayer(drawing, $('path'), () => {
    const stepping = $('pace').value === 'step';
    $('next-step').disabled = !(stepping && player.running());
    $('skip').disabled = !player.running();
  });
  const pace = () => ($('pace').value === 'step' ? null : Number($('pace').value));

  function showStats() {
    // A student's listing is the table's own, and may have no such line.
    // A float, shown as the console's << shows it: six significant digits.
    const loadFactor = student ? String(Number(table.loadFactor().toPrecision(6)))
      : table.loadFactorLines().split('\n')[0].replace('Load Factor: ', '');
    const figures = [`N = ${table.size()}`, `M = ${table.buckets()}`,
      `buckets used = ${readable(table) ? table.bucketsUsed() : 'not read'}`, `load factor = ${loadFactor}`];
    $('stats').replaceChildren(...figures.map((text) => {
      const figure = document.createElement('span');
      figure.textContent = text;
      return figure;
    }));
  }

  // A student's printMe() that stopped the table, once the rest is drawn.
  function sayListingStop() {
    const stop = table.listingStop;
    if (!stop) return;
    table.listingStop = null;
    stopped(stop);
  }

  async function build() {
    const rejected = await table.build($('buckets').value);
    if (rejected) {
      say(rejected.trimEnd());
      return;
    }
    say(builtText(table), readable(table));
    enableTableControls();
    player.stop();
    drawing.clearMark();
    drawing.show(table);
    listing.show(linesSource(''));
    links.show('');
    showStats();
    showFindings(table);
    sayListingStop();
  }

  // Applies a line of commands; returns whether it was applied.
  async function apply(line) {
    const started = performance.now();
    // Marked while a student's table works in its worker.
    document.body.dataset.busy = 'true';
    let result;
    try {
      result = await table.apply(line);
    } finally {
      delete document.body.dataset.busy;
    }
    const applied = result.applied ?? 0;
    if (result.message) say(result.message);
    if (applied === 0) return false;
    if (!result.message) say(`${applied === 1 ? 'One command' : `${applied} commands`} applied.`, true);
    listing.show(listingSource(table, result.text));
    showStats();
    showFindings(table);
    sayListingStop();
    // The first step marks the command's bucket and so redraws the rows.
    player.play(result.paths.flatMap(commandSteps), pace);
    // Layout is part of the redraw: reading a size forces it now.
    void $('drawing-rows').offsetHeight;
    const elapsed = performance.now() - started;
    $('timing').textContent = `command and redraw: ${elapsed.toFixed(1)} ms`;
    $('timing').dataset.ms = String(elapsed);
    return true;
  }

  $('build-form').addEventListener('submit', guarded((event) => {
    event.preventDefault();
    return build();
  }));
  $('command-form').addEventListener('submit', guarded(async (event) => {
    event.preventDefault();
    if (await apply($('command').value)) $('command').value = '';
  }));
  $('rebuild').addEventListener('click', guarded(async () => {
    $('rebuild').hidden = true;
    await table.start();
    await build();
  }));
  const byButton = (second) => () => apply(`${$('key').value} ${second()}`);
  $('insert').addEventListener('click', guarded(byButton(() => $('value').value)));
  $('delete').addEventListener('click', guarded(byButton(() => 'd')));
  $('lookup').addEventListener('click', guarded(byButton(() => 'g')));
  $('next-step').addEventListener('click', guarded(() => player.next()));
  $('skip').addEventListener('click', guarded(() => player.finish()));
  // A new pace takes effect at once: leaving step by step goes on playing.
  $('pace').addEventListener('change', guarded(() => {
    if (player.running() && pace() !== null) {
      player.next();
    } else {
      player.onChange();
    }
  }));

  $('check-links').addEventListener('click', guarded(async () => {
    if (table.buckets() > kMaxLinkCheckBuckets) {
      say(`The link check lists every bucket; it runs here on tables of up to ${kMaxLinkCheckBuckets} buckets.`);
      return;
    }
    const answer = await table.checkLinks();
    links.show(answer.trace);
    const { text, ok } = linksText(answer);
    say(text, ok);
    const { first, count } = drawing.bucketsInSight();
    const steps = table.chains(first, count, 200)
      .flatMap((chain, offset) => linkWalkSteps(first + offset, chain.nodes));
    if (steps.length > 0) player.play(steps, pace);
  }));

  $('grade').addEventListener('click', () => {
    $('grade').disabled = true;
    $('score').textContent = 'running…';
    const worker = new Worker(new URL('grade-worker.mjs', import.meta.url), { type: 'module' });
    const stopped = (why) => {
      worker.terminate();
      $('grade').disabled = false;
      $('score').textContent = `The suite stopped: ${why}`;
    };
    worker.onerror = (event) => stopped(event.message || 'the worker failed to start');
    // A student's table may loop in the suite; symtab's own never does.
    const timer = student ? setTimeout(() => stopped(`it did not finish within ${kSuiteSeconds} seconds`), kSuiteSeconds * 1000) : 0;
    worker.onmessage = ({ data }) => {
      clearTimeout(timer);
      if (data.error) {
        // A table that trapped: the report up to the test it trapped in.
        $('report').textContent = data.report ?? '';
        showGradeFindings([]);
        stopped(data.error);
        return;
      }
      worker.terminate();
      $('grade').disabled = false;
      $('report').textContent = data.report;
      const score = data.report.match(/Your preliminary score is (\d+)/);
      const found = showGradeFindings(data.parts);
      $('score').textContent = (score ? `Score: ${score[1]} of 100` : 'No score in the report.')
        + (student ? ` · ${found === 1 ? 'one finding' : `${found} findings`} of the grader's own check` : '')
        + (native ? '' : ' · the browser\'s, not the native report: see above');
    };
    // A student's table is graded on the build that checks every access.
    worker.postMessage({
      module: student ? 'symtab-checked' : 'symtab',
      unseen: { chainsUnread: facts.chainsUnread, placementUnchecked: facts.placementUnchecked },
    });
  });

  try {
    await build();
  } catch (error) {
    if (!(error instanceof TableStopped)) throw error;
    stopped(error);
  }
  document.body.dataset.ready = 'true';
}

start().catch((error) => say(`The table could not be loaded: ${error}`));
