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
// back to the node before is drawn broken; `kind` names how, for a table
// whose chains the grader's reader walked.
function arrows(prevOk, kind = '') {
  return link('arrows', [lane('next')], [lane(prevOk ? 'prev' : `prev broken ${kind}`.trim())]);
}

// Before the first node: the bucket's head pointer, and the node's prev,
// which is null, or a broken lane where it is not.
function headEnd(broken = false) {
  return link('head-end', [lane('head-pointer')],
    broken ? [lane('prev broken head-prev')] : [nullEnd(), lane('prev')]);
}

// A broken link's label, beside it: the grader's words on the link, and
// its whole line in the label's data and tooltip.
function brokenLabel(found) {
  const label = element('span', `broken-label ${found.kind}`, found.label);
  label.dataset.line = found.line;
  label.title = found.line;
  return label;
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

const kSvg = 'http://www.w3.org/2000/svg';

// A prev that points at another node of its chain, drawn there: a curve
// under the row from the broken lane's left end to the bottom of the node
// it points at, once the row is laid out. `data-prev-to` holds pairs
// "from:to" of chain positions.
function drawPrevCurves(row) {
  const boxes = row.querySelectorAll('.node');
  const lanes = row.querySelectorAll('.link.arrows .lane.prev');
  const svg = document.createElementNS(kSvg, 'svg');
  svg.setAttribute('class', 'prev-curves');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('width', String(row.scrollWidth));
  svg.setAttribute('height', String(row.offsetHeight));
  for (const pair of row.dataset.prevTo.split(' ')) {
    const [from, to] = pair.split(':').map(Number);
    const lane = lanes[from - 1];
    const target = boxes[to];
    if (!lane || !target) continue;
    const startX = lane.getBoundingClientRect().left - row.getBoundingClientRect().left;
    const box = target.getBoundingClientRect();
    const endX = box.left + box.width / 2 - row.getBoundingClientRect().left;
    const bottom = row.offsetHeight - 2;
    const path = document.createElementNS(kSvg, 'path');
    path.setAttribute('d', `M ${startX} ${bottom - 10} C ${startX} ${bottom}, ${endX} ${bottom}, ${endX} ${bottom - 6}`);
    path.dataset.from = String(from);
    path.dataset.to = String(to);
    svg.append(path);
  }
  row.append(svg);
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
    view.querySelectorAll('.bucket[data-prev-to]').forEach(drawPrevCurves);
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
    const broken = new Map((chain.links ?? []).map((found) => [found.node, found]));
    const head = broken.get(0);
    const far = broken.get(chain.length);
    // The nodes that a broken prev points at, in this chain.
    const wrong = chain.nodes.map((node, index) => [index, node.prev])
      .filter(([index, prev]) => index > 0 && prev >= 0 && prev !== index - 1);
    const pointedAt = new Set(wrong.map(([, prev]) => prev));
    if (wrong.length > 0) row.dataset.prevTo = wrong.map((pair) => pair.join(':')).join(' ');
    row.append(headEnd(head !== undefined));
    if (head) row.append(brokenLabel(head));
    chain.nodes.forEach((node, index) => {
      if (index > 0) {
        const found = broken.get(index);
        row.append(arrows(node.prevOk, found?.kind));
        if (found) row.append(brokenLabel(found));
      }
      const box = element('span', 'node', `${node.key}:${node.value}`);
      box.dataset.key = node.key;
      box.dataset.value = String(node.value);
      const mark = marked ? this.mark.nodes.get(node.key) : undefined;
      if (mark) box.classList.add(mark);
      if (pointedAt.has(index)) box.classList.add('prev-target');
      if (far?.kind === 'loops' && index === chain.loopsTo) box.classList.add('loop-target');
      row.append(box);
    });
    if (far && far.kind === 'loops') {
      // The chain is drawn cut where its last next closes the cycle.
      row.append(link('loop-end', [lane('next broken loops')], []));
      row.append(brokenLabel(far));
    } else if (far) {
      row.append(link('more-end', [lane('next broken goes-on')], []));
      row.append(brokenLabel(far));
    } else if (chain.length > chain.nodes.length) {
      row.append(link('more-end', [lane('next')], []));
      row.append(element('span', 'more', `… ${chain.length - chain.nodes.length} more`));
    } else {
      row.append(tailEnd());
    }
    return row;
  }
}
