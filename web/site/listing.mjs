// The console's text for the last command: the `g` line, if any, then one
// line per bucket and the load-factor lines, shown a screenful at a time.
// Bucket lines come from the binding as printMe() writes them, so even a
// listing of millions of buckets costs only the lines in sight.
import { VirtualRows } from './virtual-rows.mjs';

const kLineHeight = 18;

// Splits text into lines that keep their "\n", so that joined again they
// give the text back byte for byte.
export function splitLines(text) {
  return text.match(/[^\n]*\n|[^\n]+$/g) ?? [];
}

export class TextView {
  // `pre` receives the lines in sight; `source.count` lines in all, and
  // `source.text(first, count)` gives lines first..first+count-1.
  constructor(scroller, pre) {
    this.source = { count: 0, text: () => '' };
    this.pre = pre;
    this.rows = new VirtualRows(scroller, {
      rowHeight: kLineHeight,
      render: (view, first, count) => {
        if (!view.contains(this.pre)) view.replaceChildren(this.pre);
        this.pre.textContent = count > 0 ? this.source.text(first, count) : '';
      },
    });
  }

  show(source) {
    this.source = source;
    this.rows.setCount(source.count);
  }
}

// A text view's source for a fixed text.
export function linesSource(text) {
  const lines = splitLines(text);
  return { count: lines.length, text: (first, count) => lines.slice(first, first + count).join('') };
}

// A text view's source for the listing after a command whose own text is
// `before` (the `g` line or nothing).
export function listingSource(table, before) {
  const head = splitLines(before);
  const tail = splitLines(table.loadFactorLines());
  const buckets = table.buckets();
  const count = head.length + buckets + tail.length;
  return {
    count,
    text(first, wanted) {
      const end = Math.min(first + wanted, count);
      let text = head.slice(first, Math.min(end, head.length)).join('');
      const from = Math.max(first - head.length, 0);
      const to = Math.min(end - head.length, buckets);
      if (to > from) text += table.bucketLines(from, to - from);
      const tailFrom = Math.max(first - head.length - buckets, 0);
      const tailTo = end - head.length - buckets;
      if (tailTo > tailFrom) text += tail.slice(tailFrom, tailTo).join('');
      return text;
    },
  };
}

// Characters a wrapped line's later rows are indented by, to tell them
// from a line of their own.
const kIndent = 2;
const kMinColumns = 16;

// `body` (a line without its "\n") cut into rows: at most `columns`
// characters in the first, `columns - kIndent` in each later one. A row
// ends after the last "->" or space in its second half, where there is
// one, so that the trace's steps stay whole. Characters are code points, so
// no row splits an emoji's pair of halves.
export function wrapLine(body, columns) {
  const chars = Array.from(body);
  const rows = [];
  let at = 0;
  let width = columns;
  while (chars.length - at > width) {
    let end = at + width;
    for (let cut = end; cut > at + width / 2; cut -= 1) {
      if (chars[cut - 1] === ' ' || (chars[cut - 1] === '>' && chars[cut - 2] === '-')) {
        end = cut;
        break;
      }
    }
    rows.push(chars.slice(at, end).join(''));
    at = end;
    width = columns - kIndent;
  }
  rows.push(chars.slice(at).join(''));
  return rows;
}

// How many rows wrapLine() makes. A line no longer in UTF-16 units than
// the row is no longer in code points either, so the many short lines of
// a large table cost no wrapping.
function wrappedRows(body, columns) {
  return body.length <= columns ? 1 : wrapLine(body, columns).length;
}

// A text view for a text held whole, such as the link check's trace, whose
// long lines wrap at the box's width instead of running out of it. Each
// row of a wrapped line is a block of its own and one line height, so the
// view still builds only the rows in sight, and the rows' text joined is
// the text byte for byte.
export class WrappedTextView {
  constructor(scroller, pre) {
    this.scroller = scroller;
    this.pre = pre;
    this.lines = [];
    this.columns = 0;
    // starts[i] is the first row of line i; starts[lines.length] is the
    // number of rows.
    this.starts = new Float64Array(1);
    this.charWidth = 0;
    this.rows = new VirtualRows(scroller, {
      rowHeight: kLineHeight,
      render: (view, first, count) => this.render(view, first, count),
    });
  }

  show(text) {
    this.lines = splitLines(text);
    this.columns = this.fittingColumns();
    this.count();
    this.rows.setCount(this.starts[this.lines.length]);
  }

  // Characters of the pre's font that fit across the box.
  fittingColumns() {
    if (this.charWidth === 0) {
      const probe = document.createElement('span');
      probe.textContent = '0'.repeat(100);
      this.pre.append(probe);
      this.charWidth = probe.getBoundingClientRect().width / 100;
      probe.remove();
    }
    const style = getComputedStyle(this.pre);
    const room = this.scroller.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    if (!(this.charWidth > 0) || room <= 0) return 80;
    return Math.max(kMinColumns, Math.floor(room / this.charWidth - 0.05));
  }

  count() {
    const starts = new Float64Array(this.lines.length + 1);
    this.lines.forEach((line, index) => {
      starts[index + 1] = starts[index] + wrappedRows(line.replace(/\n$/, ''), this.columns);
    });
    this.starts = starts;
  }

  // The line that row `row` belongs to.
  lineOf(row) {
    let low = 0;
    let high = this.lines.length - 1;
    while (low < high) {
      const middle = Math.ceil((low + high) / 2);
      if (this.starts[middle] <= row) low = middle; else high = middle - 1;
    }
    return low;
  }

  render(view, first, count) {
    if (!view.contains(this.pre)) view.replaceChildren(this.pre);
    if (this.lines.length > 0 && this.fittingColumns() !== this.columns) {
      this.rewrap();
      return;
    }
    const rows = [];
    const firstLine = count > 0 ? this.lineOf(first) : this.lines.length;
    for (let line = firstLine; line < this.lines.length && rows.length < count; line += 1) {
      const text = this.lines[line];
      const ended = text.endsWith('\n');
      const parts = wrapLine(ended ? text.slice(0, -1) : text, this.columns);
      if (ended) parts[parts.length - 1] += '\n';
      const from = line === firstLine ? first - this.starts[line] : 0;
      for (let part = from; part < parts.length && rows.length < count; part += 1) {
        const row = document.createElement('span');
        row.className = part === 0 ? 'row' : 'row wrapped';
        row.textContent = parts[part];
        rows.push(row);
      }
    }
    this.pre.replaceChildren(...rows);
  }

  // The box's width changed: wraps again and keeps the first line in
  // sight at the top.
  rewrap() {
    const line = this.lineOf(this.rows.first);
    this.columns = this.fittingColumns();
    this.count();
    this.rows.setCount(this.starts[this.lines.length]);
    this.rows.showFrom(this.starts[line]);
  }
}
