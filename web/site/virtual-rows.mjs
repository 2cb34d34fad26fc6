// A scroll box that shows any number of rows of one fixed height while
// building only the rows on screen. The box holds a sizer as tall as all the
// rows, so the scroll bar is true, and a view placed over the part in sight.
// Browsers cap an element's height, so past kMaxHeight pixels the sizer stops
// growing and the scroll position maps onto the rows in proportion.
const kMaxHeight = 4_000_000;
const kOverscan = 4;

export class VirtualRows {
  // `render(view, first, count)` fills `view` with rows first..first+count-1.
  constructor(scroller, { rowHeight, render }) {
    this.scroller = scroller;
    this.rowHeight = rowHeight;
    this.render = render;
    this.count = 0;
    this.first = 0;
    this.sizer = document.createElement('div');
    this.sizer.className = 'sizer';
    this.view = document.createElement('div');
    this.view.className = 'view';
    this.sizer.append(this.view);
    scroller.replaceChildren(this.sizer);
    scroller.addEventListener('scroll', () => this.refresh(), { passive: true });
    new ResizeObserver(() => this.refresh()).observe(scroller);
  }

  setCount(count) {
    this.count = count;
    this.sizer.style.height = `${Math.min(count * this.rowHeight, kMaxHeight)}px`;
    this.refresh();
  }

  // Rows that fit in the box, and a few more so a small scroll shows no gap.
  visibleRows() {
    return Math.ceil(this.scroller.clientHeight / this.rowHeight) + kOverscan;
  }

  scaled() {
    return this.count * this.rowHeight > kMaxHeight;
  }

  // The first row in sight for the current scroll position.
  firstInSight() {
    const top = this.scroller.scrollTop;
    if (!this.scaled()) {
      return Math.floor(top / this.rowHeight);
    }
    const range = kMaxHeight - this.scroller.clientHeight;
    const rows = this.count - this.visibleRows() + kOverscan;
    return Math.floor((top / Math.max(range, 1)) * Math.max(rows, 0));
  }

  refresh() {
    const count = Math.min(this.visibleRows(), this.count);
    const first = Math.max(0, Math.min(this.firstInSight(), this.count - count));
    this.first = first;
    const top = this.scaled() ? this.scroller.scrollTop : first * this.rowHeight;
    this.view.style.top = `${top}px`;
    this.render(this.view, first, count);
  }

  // Scrolls so that `row` is in sight, unless it already is.
  reveal(row) {
    const inSight = Math.ceil(this.scroller.clientHeight / this.rowHeight);
    if (row >= this.first && row < this.first + inSight - 1) {
      return;
    }
    if (this.scaled()) {
      const range = kMaxHeight - this.scroller.clientHeight;
      const rows = Math.max(this.count - this.visibleRows() + kOverscan, 1);
      this.scroller.scrollTop = (row / rows) * range;
    } else {
      this.scroller.scrollTop = row * this.rowHeight;
    }
    this.refresh();
  }
}
