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
