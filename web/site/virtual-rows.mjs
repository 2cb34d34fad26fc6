// A scroll box that shows any number of rows of one fixed height while
// building only the rows on screen. The box holds a sizer as tall as all the
// rows, so the scroll bar is true, and a view placed over the part in sight.
// Browsers cap an element's height, so past kMaxHeight pixels the sizer stops
// growing and the scroll position maps onto the rows in proportion. A pixel
// then spans many rows, so a row chosen by reveal() or by the keys is kept
// as the first row until the reader scrolls elsewhere.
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
    // The first row that reveal() or a key chose, and the scroll position
    // it left, while the box stays there.
    this.pinned = null;
    this.sizer = document.createElement('div');
    this.sizer.className = 'sizer';
    this.view = document.createElement('div');
    this.view.className = 'view';
    this.sizer.append(this.view);
    scroller.replaceChildren(this.sizer);
    // A scroll the box made itself (showFrom, or sideways) has its rows
    // drawn already.
    this.drawnTop = null;
    scroller.addEventListener('scroll', () => {
      if (scroller.scrollTop !== this.drawnTop) this.refresh();
    }, { passive: true });
    scroller.addEventListener('keydown', (event) => this.onKey(event));
    new ResizeObserver(() => this.refresh()).observe(scroller);
  }

  setCount(count) {
    this.count = count;
    this.pinned = null;
    this.sizer.style.height = `${Math.min(count * this.rowHeight, kMaxHeight)}px`;
    this.refresh();
  }

  // Rows that fit in the box, and a few more so a small scroll shows no gap.
  visibleRows() {
    return Math.ceil(this.scroller.clientHeight / this.rowHeight) + kOverscan;
  }

  // Rows wholly in sight.
  rowsInSight() {
    return Math.floor(this.scroller.clientHeight / this.rowHeight);
  }

  // The last first row that still shows the last row whole. A scaled box
  // draws its view at the top of what is in sight, so it maps its scroll
  // range onto 0..lastFirst().
  lastFirst() {
    return Math.max(this.count - this.rowsInSight(), 0);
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
    if (this.pinned !== null && this.pinned.top === top) {
      return this.pinned.first;
    }
    this.pinned = null;
    const range = kMaxHeight - this.scroller.clientHeight;
    return Math.round((top / Math.max(range, 1)) * this.lastFirst());
  }

  refresh() {
    const wanted = Math.min(this.visibleRows(), this.count);
    // Unscaled, the view stands at its first row's own place, so drawing
    // from earlier still covers what is in sight; scaled, it stands at the
    // top of the box, so its first row must leave the last one in sight.
    const last = this.scaled() ? this.lastFirst() : this.count - wanted;
    const first = Math.max(0, Math.min(this.firstInSight(), last));
    const count = Math.min(wanted, this.count - first);
    this.first = first;
    this.drawnTop = this.scroller.scrollTop;
    const top = this.scaled() ? this.scroller.scrollTop : first * this.rowHeight;
    this.view.style.top = `${top}px`;
    this.render(this.view, first, count);
  }

  // Scrolls so that `row` is in sight, unless it already is, and redraws
  // the rows either way.
  reveal(row) {
    const inSight = Math.ceil(this.scroller.clientHeight / this.rowHeight);
    if (row >= this.first && row < this.first + inSight - 1) {
      this.refresh();
    } else {
      this.showFrom(row - 1);
    }
  }

  // Makes `first` the first row in sight, as far as the rows allow.
  showFrom(first) {
    const row = Math.max(0, Math.min(first, this.lastFirst()));
    if (this.scaled()) {
      const range = kMaxHeight - this.scroller.clientHeight;
      this.scroller.scrollTop = (row / Math.max(this.lastFirst(), 1)) * range;
      // Read back: the browser may round the position it was given.
      this.pinned = { first: row, top: this.scroller.scrollTop };
    } else {
      this.scroller.scrollTop = row * this.rowHeight;
    }
    this.refresh();
  }

  // Row by row with the arrow keys, a box at a time with Page Up and Page
  // Down, which in a scaled box would otherwise jump thousands of rows.
  onKey(event) {
    const page = Math.max(Math.floor(this.scroller.clientHeight / this.rowHeight) - 1, 1);
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (event.key in moves) {
      this.showFrom(this.first + moves[event.key]);
    } else if (event.key === 'Home') {
      this.showFrom(0);
    } else if (event.key === 'End') {
      this.showFrom(this.count);
    } else {
      return;
    }
    event.preventDefault();
  }
}
