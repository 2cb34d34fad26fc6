// Wires the page to one table in the WebAssembly build. Every text the page
// shows as the console's comes from the binding; the page only lays it out.
import { Drawing } from './drawing.mjs';
import {
  TextView, WrappedTextView, linesSource, listingSource,
} from './listing.mjs';
import { StepPlayer, commandSteps, linkWalkSteps } from './steps.mjs';
import { loadSymtab } from './symtab-loader.mjs';

// The link check writes a line per bucket; past this many the trace would
// outgrow what the page can hold.
const kMaxLinkCheckBuckets = 1_000_000;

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

// Runs an event handler so that a failure, such as the binding running out
// of memory where it cannot answer with a message, is said on the page.
function guarded(handler) {
  return (event) => {
    try {
      handler(event);
    } catch (error) {
      say(`That did not work: ${error?.message ?? error}.`);
    }
  };
}

async function start() {
  const symtab = await loadSymtab();
  const table = new symtab.PageTable();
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
    const loadFactor = table.loadFactorLines().split('\n')[0].replace('Load Factor: ', '');
    const figures = [`N = ${table.size()}`, `M = ${table.buckets()}`,
      `buckets used = ${table.bucketsUsed()}`, `load factor = ${loadFactor}`];
    $('stats').replaceChildren(...figures.map((text) => {
      const figure = document.createElement('span');
      figure.textContent = text;
      return figure;
    }));
  }

  function build() {
    const rejected = table.build($('buckets').value);
    if (rejected) {
      say(rejected.trimEnd());
      return;
    }
    say(`A new table of ${table.buckets()} buckets.`, true);
    enableTableControls();
    player.stop();
    drawing.clearMark();
    drawing.show(table);
    listing.show(linesSource(''));
    links.show('');
    showStats();
  }

  // Applies a line of commands; returns whether it was applied.
  function apply(line) {
    const started = performance.now();
    const result = table.apply(line);
    const applied = result.applied ?? 0;
    if (result.message) say(result.message);
    if (applied === 0) return false;
    if (!result.message) say(`${applied === 1 ? 'One command' : `${applied} commands`} applied.`, true);
    listing.show(listingSource(table, result.text));
    showStats();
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
    build();
  }));
  $('command-form').addEventListener('submit', guarded((event) => {
    event.preventDefault();
    if (apply($('command').value)) $('command').value = '';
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

  $('check-links').addEventListener('click', guarded(() => {
    if (table.buckets() > kMaxLinkCheckBuckets) {
      say(`The link check lists every bucket; it runs here on tables of up to ${kMaxLinkCheckBuckets} buckets.`);
      return;
    }
    const { trace, sound } = table.checkLinks();
    links.show(trace);
    say(sound ? 'Every chain leads back along prev.' : 'A chain is broken: see the trace.', sound);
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
    worker.onmessage = ({ data }) => {
      if (data.error) {
        stopped(data.error);
        return;
      }
      worker.terminate();
      $('grade').disabled = false;
      $('report').textContent = data.report;
      const score = data.report.match(/Your preliminary score is (\d+)/);
      $('score').textContent = score ? `Score: ${score[1]} of 100` : 'No score in the report.';
    };
    worker.postMessage('run');
  });

  build();
  document.body.dataset.ready = 'true';
}

start().catch((error) => say(`The table could not be loaded: ${error}`));
