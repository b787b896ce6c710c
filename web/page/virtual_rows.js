// The virtual scroll: a list of fixed-height rows in a scroll box that
// draws only the rows in sight, measures their height from the font, and
// scrolls a list longer than a browser can lay out proportionally. The
// listing and the report are each one.

// A scroll height that every browser can lay out; a longer listing scrolls
// through the same height, proportionally.
const MAX_SCROLL_HEIGHT = 8_000_000;
const OVERSCAN_ROWS = 8;

// A list of fixed-height rows in a scroll box that draws only those in
// sight; a longer list than a scroll range holds scrolls proportionally.
// Rows that stay in sight are kept as they are, so that one that has the
// keyboard's focus keeps it while the list scrolls.
export class VirtualRows {
  // drawRow(row) makes a row's element; decorate(element, row, inSight)
  // sets what may change without remaking it.
  constructor(element, drawRow, decorate = () => {}) {
    this.element = element;
    this.spacer = element.querySelector('.spacer');
    this.rows = element.querySelector('.rows');
    this.drawRowAt = drawRow;
    this.decorate = decorate;
    this.count = 0;
    this.rowHeight = 0;
    this.pending = false;
    this.drawn = new Map();  // row -> element, in order from this.first
    this.first = 0;
    // What is known of the box without asking for a layout, which a read
    // of it forces where the page has changed since the last frame: at its
    // origin (not scrolled since it was put there), and its client height
    // (null: to be read).
    this.atOrigin = false;
    this.height = null;
    this.exact = null;  // {row, scrollTop}: the row put at the top of a scaled list
    this.wheelRows = 0;  // a scaled list's wheel, in rows not yet moved
    element.addEventListener('scroll', () => {
      this.atOrigin = false;
      this.schedule();
    }, { passive: true });
    // A new size may come with a new font size (a zoom): measured again,
    // here, where the page has just been laid out, and drawn for the new
    // size before it is painted. A box that is not shown keeps the height
    // its rows had.
    // Page Up and Page Down move by whole pages of rows; in a list scaled
    // into its scroll range the arrows and the wheel move by whole rows
    // too, where the browser's own steps in pixels would pass rows over.
    element.addEventListener('keydown', (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey || this.count === 0) return;
      if (event.key === 'PageDown' || event.key === 'PageUp') {
        event.preventDefault();
        this.page(event.key === 'PageDown' ? 1 : -1);
      } else if (this.scaled() && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
        event.preventDefault();
        this.step(event.key === 'ArrowDown' ? 1 : -1);
      }
    });
    element.addEventListener('wheel', (event) => {
      if (!this.scaled() || event.ctrlKey || event.deltaY === 0 || !this.measured()) return;
      event.preventDefault();
      const perPage = Math.max(1, Math.floor(this.clientHeight() / this.rowHeight));
      const rows = event.deltaMode === WheelEvent.DOM_DELTA_LINE ? event.deltaY
        : event.deltaMode === WheelEvent.DOM_DELTA_PAGE ? event.deltaY * perPage
          : event.deltaY / this.rowHeight;
      this.wheelRows += rows;
      const whole = Math.trunc(this.wheelRows);
      if (whole === 0) return;
      this.wheelRows -= whole;
      this.step(whole);
    }, { passive: false });
    new ResizeObserver(() => {
      this.height = this.element.clientHeight;
      const kept = this.rowHeight;
      if (!this.measureRow() && kept > 0) this.rowHeight = kept;
      this.draw();
    }).observe(element);
  }

  // The box's size is about to change (a panel opens or closes).
  resized() { this.height = null; }

  scrollTop() { return this.atOrigin ? 0 : this.element.scrollTop; }
  clientHeight() {
    if (this.height === null) this.height = this.element.clientHeight;
    return this.height;
  }

  setScrollTop(top) {
    this.element.scrollTop = top;
    this.atOrigin = false;
  }

  reset(count, probeClass) {
    this.count = count;
    this.exact = null;
    this.wheelRows = 0;
    this.drawn.clear();
    this.rows.replaceChildren();
    if (!this.atOrigin) {
      this.element.scrollTop = 0;
      this.element.scrollLeft = 0;
      this.atOrigin = true;
    }
    // Rows keep their height (the font's) from one list to the next.
    if (this.probeClass !== probeClass || this.rowHeight === 0) {
      this.probeClass = probeClass;
      this.rowHeight = 0;
      this.measureRow();
    }
    this.spacer.style.height = `${Math.min(count * this.rowHeight, MAX_SCROLL_HEIGHT)}px`;
  }

  // A list that is not laid out (in a closed panel) is measured once it is.
  measureRow() {
    const probe = document.createElement('div');
    probe.className = this.probeClass;
    probe.textContent = '0';
    this.rows.append(probe);
    this.rowHeight = probe.getBoundingClientRect().height;
    probe.remove();
    this.spacer.style.height = `${Math.min(this.count * this.rowHeight, MAX_SCROLL_HEIGHT)}px`;
    return this.rowHeight > 0;
  }

  // Whether the rows have a height to count with, measuring them if need be.
  measured() { return this.rowHeight > 0 || this.measureRow(); }

  schedule() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.draw();
    });
  }

  scaled() { return this.count * this.rowHeight > MAX_SCROLL_HEIGHT; }

  // The scroll range: how far the box scrolls.
  range() { return Math.max(0, Math.min(this.count * this.rowHeight, MAX_SCROLL_HEIGHT) - this.clientHeight()); }
  // The last row that can stand at the top, as a fraction.
  lastTop() { return Math.max(0, this.count - this.clientHeight() / this.rowHeight); }

  // The row at the top of the view, as a fraction. A scaled list keeps the
  // row it was put at: a pixel of its scroll range spans several rows, so
  // the row is not to be had back from the pixel, and a page or a wheel's
  // turn from it would skip some.
  topRow() {
    if (!this.measured()) return 0;
    const top = this.scrollTop();
    if (!this.scaled()) return top / this.rowHeight;
    if (this.exact !== null && Math.abs(top - this.exact.scrollTop) < 1) return this.exact.row;
    this.exact = null;
    const range = this.range();
    return range > 0 ? (top / range) * this.lastTop() : 0;
  }

  // Puts `row` (a fraction) at the top of the view, and draws at once.
  scrollToTop(row) {
    if (!this.measured()) return;
    const top = Math.max(0, Math.min(this.lastTop(), row));
    if (!this.scaled()) {
      this.setScrollTop(top * this.rowHeight);
    } else {
      const last = this.lastTop();
      this.setScrollTop(last > 0 ? (top / last) * this.range() : 0);
      this.exact = { row: top, scrollTop: this.element.scrollTop };
    }
    this.draw();
  }

  // Scrolls so that `row` stands a third of the way down, and draws at once.
  scrollToRow(row) {
    if (!this.measured()) return;
    const rowsInView = this.clientHeight() / this.rowHeight;
    this.scrollToTop(Math.max(0, row - Math.floor(rowsInView / 3)));
  }

  // A page down: the row after the last one wholly in view comes to the
  // top; a page up: the row before the first one wholly in view goes to the
  // bottom. Whole rows, so that no row is ever passed over.
  page(direction) {
    if (!this.measured()) return;
    const top = this.topRow();
    const rowsInView = this.clientHeight() / this.rowHeight;
    const whole = Math.max(1, Math.floor(rowsInView));
    if (direction > 0) this.scrollToTop(Math.floor(top + rowsInView + 0.01));
    else this.scrollToTop(Math.max(0, Math.ceil(top - 0.01) - whole));
  }

  // Moves the rows by `rows` whole rows from a whole row.
  step(rows) {
    this.scrollToTop(Math.round(this.topRow()) + rows);
  }

  // Whether `row` is wholly in sight, with the top row and the rows in view
  // given where they are known.
  inSight(row, exact = this.topRow(), rowsInView = this.clientHeight() / this.rowHeight) {
    return row >= exact - 0.01 && row + 1 <= exact + rowsInView + 0.01;
  }

  // The row under a point of the client area, clamped to the list.
  rowAtY(clientY) {
    const box = this.element.getBoundingClientRect();
    const row = Math.floor(this.topRow() + (clientY - box.top) / this.rowHeight);
    return Math.max(0, Math.min(this.count - 1, row));
  }

  // Remakes every row drawn, as when what they show has changed.
  redraw() {
    this.drawn.clear();
    this.rows.replaceChildren();
    this.draw();
  }

  draw() {
    if (this.count === 0 || !this.measured()) {
      this.drawn.clear();
      this.rows.replaceChildren();
      return;
    }
    const exact = this.topRow();
    const rowsInView = this.clientHeight() / this.rowHeight;
    const first = Math.max(0, Math.floor(exact) - OVERSCAN_ROWS);
    const inView = Math.ceil(rowsInView) + 1;
    const last = Math.min(this.count, Math.floor(exact) + inView + OVERSCAN_ROWS);
    const top = this.scrollTop() - (exact - first) * this.rowHeight;
    this.rows.style.transform = `translateY(${Math.max(0, top)}px)`;
    for (const [row, element] of this.drawn) {
      if (row < first || row >= last) {
        element.remove();
        this.drawn.delete(row);
      }
    }
    // Rows before those kept go in front of them, the others after.
    const kept = this.rows.firstChild;
    const firstKept = this.firstKept();
    const before = document.createDocumentFragment();
    const after = document.createDocumentFragment();
    const drawn = new Map();
    for (let row = first; row < last; ++row) {
      let element = this.drawn.get(row);
      if (element === undefined) {
        element = this.drawRowAt(row);
        (row < firstKept ? before : after).append(element);
      }
      drawn.set(row, element);
      this.decorate(element, row, this.inSight(row, exact, rowsInView));
    }
    this.rows.insertBefore(before, kept);
    this.rows.append(after);
    this.drawn = drawn;
    this.first = first;
  }

  // The first row kept from the last draw: this.drawn is in row order.
  firstKept() {
    for (const row of this.drawn.keys()) return row;
    return Infinity;
  }
}
