// A student's table, run in a worker (table-worker.mjs), as the page's
// drawing, listing and statistics read a table: each change is awaited,
// and what it left is kept here and read from here. A request the table
// does not answer within kTimeLimitMs is given up: the worker is ended and
// the error names the operation that did not come back.
export const kTimeLimitMs = 3000;

function splitLines(text) {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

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
    this.worker = null;
    this.pending = null;
    this.operation = '';
    this.nextId = 0;
  }

  // Starts a fresh worker on a fresh instance of the table's code.
  async start() {
    this.worker?.terminate();
    this.worker = new Worker(new URL('table-worker.mjs', import.meta.url), { type: 'module' });
    this.worker.onmessage = ({ data }) => this.receive(data);
    this.worker.onerror = (event) => this.fail(new TableStopped(event.message || 'the table\'s worker failed', this.operation));
    this.state = { hasTable: false };
    this.lines = [];
    const { readable } = await this.request('start', []);
    this.isReadable = readable;
  }

  request(method, args) {
    const id = this.nextId += 1;
    this.operation = '';
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.worker.terminate();
        this.worker = null;
        const where = this.operation || method;
        this.fail(new TableStopped(`${where} did not finish within ${kTimeLimitMs / 1000} seconds: the table was stopped`, where));
      }, kTimeLimitMs);
      this.pending = { id, resolve, reject, timer };
      this.worker.postMessage({ id, method, args });
    });
  }

  receive(data) {
    if (data.operation !== undefined) {
      this.operation = data.operation;
      return;
    }
    const pending = this.pending;
    if (!pending || data.id !== pending.id) return;
    clearTimeout(pending.timer);
    this.pending = null;
    if (data.error !== undefined) {
      // A trap may leave the table's memory in any state: it is not used again.
      this.worker.terminate();
      this.worker = null;
      const where = this.operation || 'the table';
      pending.reject(new TableStopped(`${where} stopped with an error: ${data.error}`, where));
    } else {
      pending.resolve(data.ready ? data : data.result);
    }
  }

  fail(error) {
    const pending = this.pending;
    if (!pending) return;
    clearTimeout(pending.timer);
    this.pending = null;
    pending.reject(error);
  }

  running() {
    return this.worker !== null;
  }

  keep(state) {
    this.state = state;
    this.lines = state.hasTable ? splitLines(state.listing) : [];
    return state;
  }

  async build(line) {
    const state = this.keep(await this.request('build', [line]));
    return state.rejected;
  }

  async apply(line) {
    return this.keep(await this.request('apply', [line]));
  }

  checkLinks() {
    return this.request('checkLinks', []);
  }

  readable() { return this.isReadable; }
  hasTable() { return this.state.hasTable; }
  buckets() { return this.state.buckets ?? 0; }
  size() { return this.state.size ?? 0; }
  loadFactor() { return this.state.loadFactor ?? 0; }
  bucketsUsed() { return (this.state.chains ?? []).filter((chain) => chain.length > 0).length; }
  findings() { return this.state.findings ?? []; }

  // The table's own listing, as its printMe() wrote it after the last change.
  bucketLines(first, count) {
    return this.lines.slice(first, first + count).join('');
  }

  loadFactorLines() {
    return this.lines.slice(this.buckets()).join('');
  }

  chains(first, count) {
    return (this.state.chains ?? []).slice(first, first + count);
  }
}
