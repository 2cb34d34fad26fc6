// The drawing: a row per bucket with its chain as boxes key:value and two
// lanes of arrows between them, next above pointing right and prev below
// pointing left. The ends of a chain are drawn as the null they are: the
// head's prev before the first box, the tail's next after the last. Only
// the rows in sight are built (VirtualRows); a chain longer than kMaxNodes
// shows its first nodes and how many follow.
import { VirtualRows } from './virtual-rows.mjs';

const kRowHeight = 40;
const kMaxNodes = 200;

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

// One arrow of a link: `kind` is next, prev or head-pointer (the bucket's pointer
// to its first node).
function lane(kind) {
  return element('span', `lane ${kind}`);
}

function nullEnd() {
  return element('span', 'null', 'null');
}

// A link drawn as two lanes, the upper one and the lower one, each a list
// of parts laid left to right.
function link(className, upper, lower) {
  const made = element('span', `link ${className}`);
  made.setAttribute('aria-hidden', 'true');
  made.append(element('span', 'upper'), element('span', 'lower'));
  made.firstChild.append(...upper);
  made.lastChild.append(...lower);
  return made;
}

// Between two nodes: next on top, prev below. A prev that does not lead
// back to the node before is drawn broken.
function arrows(prevOk) {
  return link('arrows', [lane('next')], [lane(prevOk ? 'prev' : 'prev broken')]);
}

// Before the first node: the bucket's head pointer, and the node's prev,
// which is null.
function headEnd() {
  return link('head-end', [lane('head-pointer')], [nullEnd(), lane('prev')]);
}

// After the last node: its next, which is null.
function tailEnd() {
  return link('tail-end', [lane('next'), nullEnd()], []);
}

// The width of the bucket column: "#" and the digits of the last bucket,
// so that no label of this table reaches its chain.
function bucketChars(buckets) {
  return String(Math.max(buckets - 1, 0)).length + 1;
}

export class Drawing {
  constructor(scroller) {
    this.table = null;
    // What the animations point at: one bucket and classes for its nodes.
    this.mark = { bucket: -1, rowClass: '', nodes: new Map() };
    this.rows = new VirtualRows(scroller, {
      rowHeight: kRowHeight,
      render: (view, first, count) => this.renderRows(view, first, count),
    });
  }

  show(table) {
    this.table = table;
    const buckets = table ? table.buckets() : 0;
    this.rows.scroller.style.setProperty('--bucket-chars', String(bucketChars(buckets)));
    this.rows.setCount(buckets);
  }

  refresh() {
    this.rows.refresh();
  }

  // Marks `bucket` and classes of its nodes. A newly marked bucket is
  // scrolled into sight; later steps in the same bucket leave the scroll
  // position to the reader.
  setMark(bucket, rowClass = '', nodes = new Map()) {
    const moved = bucket !== this.mark.bucket;
    this.mark = { bucket, rowClass, nodes };
    if (moved && bucket >= 0) {
      this.rows.reveal(bucket);
    } else {
      this.rows.refresh();
    }
  }

  clearMark() {
    this.setMark(-1);
  }

  // The bucket numbers of the rows in sight.
  bucketsInSight() {
    const count = Math.min(this.rows.visibleRows(), this.rows.count);
    return { first: this.rows.first, count };
  }

  renderRows(view, first, count) {
    const fragment = document.createDocumentFragment();
    const chains = count > 0 ? this.table.chains(first, count, kMaxNodes) : [];
    chains.forEach((chain, offset) => {
      fragment.append(this.renderRow(first + offset, chain));
    });
    view.replaceChildren(fragment);
    this.keepMarkInSight(view);
  }

  // Scrolls a long chain sideways to the node an animation marks.
  keepMarkInSight(view) {
    const scroller = this.rows.scroller;
    const marked = view.querySelector(`[data-bucket="${this.mark.bucket}"] .node[class*="hl-"]:not(.hl-passed)`);
    if (!marked) return;
    const left = marked.offsetLeft;
    const right = left + marked.offsetWidth;
    if (left < scroller.scrollLeft || right > scroller.scrollLeft + scroller.clientWidth) {
      scroller.scrollLeft = Math.max(0, left - scroller.clientWidth / 3);
    }
  }

  renderRow(bucket, chain) {
    const marked = bucket === this.mark.bucket;
    const row = element('div', marked ? `bucket ${this.mark.rowClass}` : 'bucket');
    row.dataset.bucket = String(bucket);
    row.style.height = `${kRowHeight}px`;
    row.append(element('span', 'bucket-label', `#${bucket}`));
    if (chain.nodes.length === 0) {
      row.append(element('span', 'empty', 'empty'));
      return row;
    }
    row.append(headEnd());
    chain.nodes.forEach((node, index) => {
      if (index > 0) row.append(arrows(node.prevOk));
      const box = element('span', 'node', `${node.key}:${node.value}`);
      box.dataset.key = node.key;
      box.dataset.value = String(node.value);
      const mark = marked ? this.mark.nodes.get(node.key) : undefined;
      if (mark) box.classList.add(mark);
      row.append(box);
    });
    if (chain.length > chain.nodes.length) {
      row.append(link('more-end', [lane('next')], []));
      row.append(element('span', 'more', `… ${chain.length - chain.nodes.length} more`));
    } else {
      row.append(tailEnd());
    }
    return row;
  }
}
