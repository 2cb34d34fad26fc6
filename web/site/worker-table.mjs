// A student's table, run in a worker (table-worker.mjs), as the page's
// drawing, listing and statistics read a table: each change is awaited,
// and what it left is kept here and read from here. A request the table
// does not answer within kTimeLimitMs is given up: the worker is ended and
// the error names the operation that did not come back.
export const kTimeLimitMs = 3000;
// Loading the table's code runs none of it, and may take a slow machine
// longer.
const kStartLimitMs = 60_000;

export class TableStopped extends Error {
  constructor(message, operation) {
    super(message);
    this.operation = operation;
  }
}

export class WorkerTable {
  constructor() {
    this.state = { hasTable: false };
    this.lines = [];
    this.held = new Map();
    this.listingStop = null;
    this.worker = null;
    this.pending = new Map();
    this.operation = '';
    this.nextId = 0;
  }

  // Starts a fresh worker on a fresh instance of the table's code.
  async start() {
    this.stop(new TableStopped('the table was built again', ''));
    this.worker = new Worker(new URL('table-worker.mjs', import.meta.url), { type: 'module' });
    this.worker.onmessage = ({ data }) => this.receive(data);
    this.worker.onerror = (event) => this.stop(new TableStopped(event.message || 'the table\'s worker failed', this.operation));
    this.state = { hasTable: false };
    this.lines = [];
    this.held = new Map();
    const { readable } = await this.request('start', []);
    this.isReadable = readable;
  }

  // The worker answers its requests in the order they were made, so each
  // has a time limit of its own from when the one before it was answered.
  request(method, args) {
    if (!this.worker) return Promise.reject(new TableStopped('the table was stopped: build it again', ''));
    const id = this.nextId += 1;
    const limit = method === 'start' ? kStartLimitMs : kTimeLimitMs;
    return new Promise((resolve, reject) => {
      this.pending.set(id, {
        method, limit, resolve, reject, timer: 0,
      });
      if (this.pending.size === 1) this.startClock();
      this.worker.postMessage({ id, method, args });
    });
  }

  startClock() {
    const first = this.pending.values().next().value;
    if (!first) return;
    this.operation = '';
    first.timer = setTimeout(() => {
      const where = this.operation || first.method;
      this.stop(new TableStopped(`${where} did not finish within ${first.limit / 1000} seconds: the table was stopped`, where));
    }, first.limit);
  }

  receive(data) {
    if (data.operation !== undefined) {
      this.operation = data.operation;
      return;
    }
    const pending = this.pending.get(data.id);
    if (!pending) return;
    clearTimeout(pending.timer);
    this.pending.delete(data.id);
    if (data.error !== undefined) {
      // A trap may leave the table's memory in any state: it is not used again.
      const where = this.operation || 'the table';
      pending.reject(new TableStopped(`${where} stopped with an error: ${data.error}`, where));
      this.stop(new TableStopped('the table stopped before this request', where));
      return;
    }
    pending.resolve(data.ready ? data : data.result);
    this.startClock();
  }

  // Ends the worker, and every request still waiting on it with `error`.
  stop(error) {
    this.worker?.terminate();
    this.worker = null;
    for (const pending of this.pending.values()) {
      clearTimeout(pending.timer);
      pending.reject(error);
    }
    this.pending.clear();
  }

  running() {
    return this.worker !== null;
  }

  // The state after a change, and then the listing: each what changed
  // since the one before, applied here to what is kept. Where the listing
  // is what stops the table, the state is kept, the listing emptied, and
  // the stop left in `listingStop` for the page to say once it has drawn.
  async keep(state) {
    let listing = { lines: [] };
    try {
      if (state.hasTable) listing = await this.request('listing', []);
    } catch (error) {
      if (!(error instanceof TableStopped)) throw error;
      this.listingStop = error;
    }
    this.state = state;
    if (!state.hasTable || state.reset) this.held = new Map();
    for (const chain of state.chains ?? []) {
      if (chain.length > 0) {
        this.held.set(chain.bucket, chain);
      } else {
        this.held.delete(chain.bucket);
      }
    }
    if (listing.lines) {
      this.lines = listing.lines;
    } else {
      for (const [at, line] of listing.changed) this.lines[at] = line;
    }
    return state;
  }

  async build(line) {
    const state = await this.keep(await this.request('build', [line]));
    return state.rejected;
  }

  async apply(line) {
    return this.keep(await this.request('apply', [line]));
  }

  checkLinks() {
    return this.request('checkLinks', []);
  }

  // The buckets the table's hashFunction gives the probe's keys here.
  hashHomes() {
    return this.request('hashHomes', []);
  }

  readable() { return this.isReadable; }
  hasTable() { return this.state.hasTable; }
  buckets() { return this.state.buckets ?? 0; }
  size() { return this.state.size ?? 0; }
  loadFactor() { return this.state.loadFactor ?? 0; }
  bucketsUsed() { return this.held.size; }
  findings() { return this.state.findings ?? []; }

  // The table's own listing, as its printMe() wrote it after the last change.
  bucketLines(first, count) {
    return this.lines.slice(first, first + count).join('');
  }

  loadFactorLines() {
    return this.lines.slice(this.buckets()).join('');
  }

  // The state holds the chains that hold a node; the others are empty.
  chains(first, count) {
    const rows = [];
    const end = Math.min(first + count, this.buckets());
    for (let bucket = Math.max(first, 0); bucket < end; bucket += 1) {
      rows.push(this.held.get(bucket) ?? { nodes: [], length: 0, links: [] });
    }
    return rows;
  }
}
