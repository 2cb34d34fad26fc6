// Runs a student's table off the page's thread, so that a table that loops
// can be stopped (the page terminates this worker) and one that traps
// leaves the page as it was. Each request is a method and its arguments;
// the answer after a change is the whole state the page draws, read at
// once, so that the page never waits on the table while it draws; the
// listing follows in an answer of its own.
import { loadSymtab } from './symtab-loader.mjs';

// The drawing shows at most this many nodes of a chain.
const kMaxNodes = 200;

let table = null;

// The binding says which of the table's operations it starts, before it
// starts it: the page names that one when the table does not come back.
self.symtabOperation = (name) => self.postMessage({ operation: name });

function state(result = {}) {
  if (!table.hasTable()) return { ...result, hasTable: false };
  const buckets = table.buckets();
  return {
    ...result,
    hasTable: true,
    buckets,
    size: table.size(),
    loadFactor: table.loadFactor(),
    chains: table.heldChains(kMaxNodes),
    findings: table.findings(),
  };
}

const methods = {
  build: (line) => ({ rejected: table.build(line), ...state() }),
  apply: (line) => state(table.apply(line)),
  // Asked apart from the state: a printMe() that loops costs the listing,
  // not the drawing.
  listing: () => (table.hasTable() ? table.printMeText() : ''),
  checkLinks: () => table.checkLinks(),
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
    self.postMessage({ id, error: String(error?.message ?? error) });
  }
};
