// A list of links to rows of the listing, each with its line's number and
// text, drawn virtually so that a long one stays smooth: who jumps to a
// line, and every line a search matches. Following one goes to its row as
// a jump does, and Back returns.
import { VirtualRows } from './virtual_rows.js';
import { appendBytes, view } from './listing_view.js';
import { jumpTo } from './navigation.js';

export class LinkList {
  constructor(element) {
    this.element = element;
    this.result = null;
    this.rows = [];
    this.list = new VirtualRows(element, (i) => this.drawLink(i), (item, i, inSight) => {
      item.firstChild.tabIndex = inSight ? 0 : -1;
    });
    element.addEventListener('click', (event) => {
      const link = event.target.closest('a[data-row]');
      if (!link) return;
      event.preventDefault();
      jumpTo(Number(link.dataset.row));
      view.element.focus({ preventScroll: true });
    });
  }

  // Shows links to these rows of a listing, in their order.
  show(result, rows) {
    this.result = result;
    this.rows = rows;
    this.element.hidden = rows.length === 0;
    this.list.resized();
    this.list.reset(rows.length, 'link-row');
    this.list.draw();
  }

  clear() { this.show(null, []); }

  drawLink(i) {
    const r = this.result;
    const row = this.rows[i];
    const item = document.createElement('div');
    item.className = 'link-row';
    item.setAttribute('role', 'listitem');
    const number = String(r.lineNumber[row]);
    const link = document.createElement('a');
    link.href = '#';
    link.dataset.target = number;
    link.dataset.row = String(row);
    link.textContent = number;
    link.title = `Go to line ${number} (row ${row + 1})`;
    const text = document.createElement('span');
    text.className = 'text';
    appendBytes(text, r.listing, r.lineStart(row) + number.length, r.lineEnd(row));
    item.append(link, text);
    return item;
  }
}
