// The drawing: a row per bucket with its chain as boxes key:value, next and
// prev arrows between them. Only the rows in sight are built (VirtualRows);
// a chain longer than kMaxNodes shows its first nodes and how many follow.
import { VirtualRows } from './virtual-rows.mjs';

const kRowHeight = 36;
const kMaxNodes = 200;

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

// The pair of arrows between two nodes: next on top, prev below. A prev that
// does not lead back to the node before is drawn broken.
function arrows(prevOk) {
  const pair = element('span', 'arrows');
  pair.setAttribute('aria-hidden', 'true');
  pair.append(element('span', 'next', '→'));
  pair.append(element('span', prevOk ? 'prev' : 'prev broken', prevOk ? '←' : '↚'));
  return pair;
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
    this.rows.setCount(table ? table.buckets() : 0);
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
    row.append(element('span', 'head', `#${bucket}`));
    if (chain.nodes.length === 0) {
      row.append(element('span', 'empty', 'empty'));
      return row;
    }
    row.append(element('span', 'from-head', '→'));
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
      row.append(element('span', 'more', `… ${chain.length - chain.nodes.length} more`));
    } else {
      row.append(element('span', 'to-null', '→ null'));
    }
    return row;
  }
}
