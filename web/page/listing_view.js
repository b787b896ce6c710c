// The listing view and the page's one, `view`: how a row of the listing is
// drawn, item by item with the class of its kind and byte by byte, what it
// holds besides (the selection, the row gone to, the match), and the
// marks between rows where salvage skipped bytes. Rows are the listing's
// lines, counted from 0; the scroll's slots are its rows and those marks.
import { $, paragraph } from './dom.js';
import { counted, latin1, lowerBound } from './model.js';
import { VirtualRows } from './virtual_rows.js';

const Kind = PELMORA.ItemKind;

// The class that styles each item kind.
const KIND_CLASS = [];
KIND_CLASS[Kind.LINE_NUMBER] = 'i-line';
KIND_CLASS[Kind.KEYWORD] = 'i-keyword';
KIND_CLASS[Kind.UNDEFINED_CODE] = 'i-placeholder';
KIND_CLASS[Kind.CONTROL_BYTE] = 'i-control';
KIND_CLASS[Kind.INTEGER] = 'i-integer';
KIND_CLASS[Kind.DECIMAL] = 'i-decimal';

// Bytes from here up are drawn as their hexadecimal code in a box: as
// characters they are invisible (7F to 9F) or depend on a code page.
const FIRST_STAND_IN = 0x7f;
const HEX = '0123456789ABCDEF';

// The listing view: the rows of one listing, each item a span of its kind
// exactly where the renderer put it, integer fields links, damaged records
// marked, and the selection and the search's match drawn over them.
class ListingView {
  constructor(element) {
    this.element = element;
    this.empty = element.querySelector('.empty');
    this.result = null;
    this.list = new VirtualRows(element, (slot) => this.drawSlot(slot),
      (element, slot, inSight) => this.decorateSlot(element, slot, inSight));
    this.anchor = -1;  // the selection: the rows from anchor to focus
    this.focus = -1;
    this.match = null;  // {begin, end} in the listing
    this.target = -1;   // the row gone to last
    this.skips = new Int32Array(0);  // per mark, the row it follows (-1: none)
  }

  show(result) {
    this.result = result;
    this.anchor = this.focus = this.target = -1;
    this.match = null;
    const lines = result ? result.lines : 0;
    this.skips = result ? result.skipAfter : new Int32Array(0);
    this.element.setAttribute('aria-label', result ? `Listing of ${result.name}` : 'Listing');
    this.list.reset(lines + this.skips.length, 'row');
    // Wide enough for the longest line, its number padded to the widest.
    const width = result ? result.numberWidth() : 1;
    this.element.style.setProperty('--number-width', String(width));
    this.list.spacer.style.width = result ? `calc(${result.longestLine + width + 1}ch + 4.2rem)` : '0';
    this.empty.hidden = result !== null;
    if (result && lines === 0) {
      this.empty.hidden = false;
      this.empty.replaceChildren(paragraph(`The listing of ${result.name} is empty.`));
    }
    this.list.draw();
  }

  // Draws the selection and the row gone to again; rebuild() remakes the
  // rows, as when the match has moved.
  redraw() { this.list.draw(); }
  rebuild() { this.list.redraw(); }

  selection() {
    if (this.anchor < 0) return null;
    return { first: Math.min(this.anchor, this.focus), last: Math.max(this.anchor, this.focus) };
  }

  select(anchor, focus) {
    this.anchor = anchor;
    this.focus = focus;
    this.redraw();
  }

  goTo(row, rebuild = false) {
    this.target = row;
    if (rebuild) {
      this.list.drawn.clear();
      this.list.rows.replaceChildren();
    }
    this.list.scrollToRow(this.slotOf(row));
  }

  // The slot of a row: the row, and the marks before it.
  slotOf(row) { return row + lowerBound(this.skips, row); }
  // The mark in a slot, or -1 where the slot is a row's: the marks' slots
  // ascend, mark k's after the row it follows and the k marks before it.
  skipIn(slot) {
    let low = 0;
    let high = this.skips.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (this.skips[middle] + 1 + middle < slot) low = middle + 1; else high = middle;
    }
    return low < this.skips.length && this.skips[low] + 1 + low === slot ? low : -1;
  }
  // The row of a slot; a mark's, the row after it (or the last row).
  rowOf(slot) {
    let low = 0;
    let high = this.skips.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (this.skips[middle] + 1 + middle < slot) low = middle + 1; else high = middle;
    }
    const lines = this.result ? this.result.lines : 0;
    return Math.max(0, Math.min(lines - 1, slot - low));
  }

  // The row at the top of the view, the first wholly in sight, whether a
  // row is wholly in sight, the row under a point, and scrolling to a row.
  topRow() { return this.rowOf(Math.floor(this.list.topRow())); }
  firstRowInSight() { return this.rowOf(Math.ceil(this.list.topRow() - 0.01)); }
  inSight(row) { return this.list.inSight(this.slotOf(row)); }
  rowAtY(clientY) { return this.rowOf(this.list.rowAtY(clientY)); }
  scrollToRow(row) { this.list.scrollToRow(this.slotOf(row)); }
  rowsInView() { return Math.floor(this.list.clientHeight() / this.list.rowHeight); }

  drawSlot(slot) {
    const skip = this.skipIn(slot);
    return skip < 0 ? this.drawRow(this.rowOf(slot)) : this.drawSkip(skip);
  }

  // A mark where salvage skipped bytes between two rows: the report's words.
  drawSkip(skip) {
    const r = this.result;
    const anomaly = r.skips[skip];
    const element = document.createElement('div');
    element.className = 'row skipped';
    element.dataset.skip = String(skip);
    element.dataset.anomaly = String(anomaly);
    element.textContent = `skipped at byte ${r.anomalyOffset(anomaly)}: ${r.explain(anomaly)}`;
    return element;
  }

  drawRow(row) {
    const r = this.result;
    const element = document.createElement('div');
    element.className = 'row';
    element.dataset.row = String(row);
    if (r.damaged[row]) element.classList.add('damaged');
    // The line's number, then its items: those that start within its text.
    const start = r.lineStart(row);
    const lineEnd = r.lineEnd(row);
    const number = document.createElement('span');
    number.className = KIND_CLASS[Kind.LINE_NUMBER];
    let at = start + String(r.lineNumber[row]).length;
    this.appendRange(number, start, at);
    element.append(number);
    for (let k = r.itemAt(at); k < r.itemBegin.length && r.itemBegin[k] < lineEnd; ++k) {
      const begin = r.itemBegin[k];
      const end = begin + r.itemLength[k];
      if (begin > at) this.appendRange(element, at, begin);
      const kind = r.itemKind[k];
      const reference = kind === Kind.INTEGER ? r.referenceAt(k) : -1;
      if (reference >= 0) {
        element.append(this.drawLink(reference, begin, end));
      } else {
        const item = document.createElement('span');
        item.className = KIND_CLASS[kind];
        this.appendRange(item, begin, end);
        element.append(item);
      }
      at = end;
    }
    if (lineEnd > at) this.appendRange(element, at, lineEnd);
    const incoming = r.incomingOf(row).length;
    if (incoming > 0) {
      // Drawn in the gutter, out of the text, so that the code stays in its column.
      const count = document.createElement('button');
      count.type = 'button';
      count.className = 'incoming';
      count.tabIndex = -1;
      count.dataset.count = String(incoming);
      count.title = `${counted(incoming, 'line jumps', 'lines jump')} here`;
      count.setAttribute('aria-label', count.title);
      element.append(count);
    }
    return element;
  }

  // The link of a line reference, to the row a jump from it goes to, or
  // marked where no row has its number. Its underline stops before the
  // integer's space.
  drawLink(reference, begin, end) {
    const r = this.result;
    const link = document.createElement('a');
    link.href = '#';
    link.className = KIND_CLASS[Kind.INTEGER];
    const target = parseInt(latin1(r.listing, begin, end), 10);
    link.dataset.target = String(target);
    const to = r.referenceRowOf(reference);
    if (to < 0) {
      const note = r.missingNote(target);
      link.classList.add('missing');
      link.title = note;
      link.dataset.note = note;
    } else {
      link.dataset.goes = String(to);
      link.title = `goes to line ${target}; ${counted(r.incomingOf(to).length, 'line jumps', 'lines jump')} there`;
    }
    const digits = document.createElement('span');
    digits.className = 'digits';
    const space = r.listing[end - 1] === 0x20 ? end - 1 : end;
    this.appendRange(digits, begin, space);
    link.append(digits);
    if (space < end) this.appendRange(link, space, end);
    return link;
  }

  // Links take the keyboard only in rows in sight, so that Tab leaves the
  // listing after the last of them rather than scrolling through it all.
  decorateSlot(element, slot, inSight) {
    if (element.dataset.row === undefined) return;
    const row = Number(element.dataset.row);
    const selection = this.selection();
    element.classList.toggle('selected', selection !== null && row >= selection.first && row <= selection.last);
    element.classList.toggle('target', row === this.target);
    for (const link of element.querySelectorAll('a')) link.tabIndex = inSight ? 0 : -1;
  }

  // The listing's bytes [begin, end) into parent, the match's part of them
  // in a mark.
  appendRange(parent, begin, end) {
    const match = this.match;
    if (match === null || match.end <= begin || match.begin >= end) {
      appendBytes(parent, this.result.listing, begin, end);
      return;
    }
    const from = Math.max(begin, match.begin);
    const to = Math.min(end, match.end);
    if (from > begin) appendBytes(parent, this.result.listing, begin, from);
    const mark = document.createElement('mark');
    mark.className = 'current';
    appendBytes(mark, this.result.listing, from, to);
    parent.append(mark);
    if (end > to) appendBytes(parent, this.result.listing, to, end);
  }
}

// Bytes as text, those from FIRST_STAND_IN up as their code in a box.
export function appendBytes(parent, bytes, begin, end) {
  let at = begin;
  for (let i = begin; i < end; ++i) {
    const b = bytes[i];
    if (b < FIRST_STAND_IN) continue;
    if (i > at) parent.append(latin1(bytes, at, i));
    const box = document.createElement('span');
    box.className = 'i-byte';
    box.textContent = HEX[b >> 4] + HEX[b & 15];
    parent.append(box);
    at = i + 1;
  }
  if (end > at) parent.append(latin1(bytes, at, end));
}

export const view = new ListingView($('listing'));
