// Runs a student's table off the page's thread, so that a table that loops
// can be stopped (the page terminates this worker) and one that traps
// leaves the page as it was. Each request is a method and its arguments;
// the answer after a change is the whole state the page draws, read at
// once, so that the page never waits on the table while it draws, and
// only what changed; the listing follows in an answer of its own.
import { errorText, loadSymtab } from './symtab-loader.mjs';

// The drawing shows at most this many nodes of a chain.
const kMaxNodes = 200;

let table = null;

// The binding says which of the table's operations it starts, before it
// starts it: the page names that one when the table does not come back.
self.symtabOperation = (name) => self.postMessage({ operation: name });

function splitLines(text) {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

// The listing's lines as the page was last sent them.
let listed = [];

// What changed in the table after a request: its figures, the chains that
// changed and the findings (see the binding's update()).
function state(result = {}) {
  if (!table.hasTable()) return { ...result, hasTable: false };
  return {
    ...result,
    hasTable: true,
    buckets: table.buckets(),
    size: table.size(),
    loadFactor: table.loadFactor(),
    ...table.update(kMaxNodes),
  };
}

// The table's own listing, as printMe() writes it now, sent as the lines
// that differ from the ones sent before when there are as many, else whole.
function listing() {
  const lines = table.hasTable() ? splitLines(table.printMeText()) : [];
  const before = listed;
  listed = lines;
  if (lines.length !== before.length) return { lines };
  const changed = [];
  lines.forEach((line, at) => {
    if (line !== before[at]) changed.push([at, line]);
  });
  return { changed };
}

const methods = {
  build: (line) => ({ rejected: table.build(line), ...state() }),
  apply: (line) => state(table.apply(line)),
  // Asked apart from the state: a printMe() that loops costs the listing,
  // not the drawing.
  listing,
  checkLinks: () => table.checkLinks(),
  hashHomes: () => table.hashHomes(),
};

self.onmessage = async ({ data: { id, method, args } }) => {
  try {
    if (!table) {
      const symtab = await loadSymtab();
      table = new symtab.PageTable();
      self.postMessage({ id, ready: true, readable: table.readable() });
      if (method === 'start') return;
    }
    self.postMessage({ id, result: methods[method](...args) });
  } catch (error) {
    self.postMessage({ id, error: errorText(error) });
  }
};
