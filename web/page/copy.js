// Selecting lines (a click on a line number and a Shift+click, a drag from
// the numbers that scrolls as it goes, Shift and the arrow keys), copying
// them (Ctrl+C, Copy) as the listing's exact bytes, part of a line selected
// as text is anywhere, and Save, which saves the listing as the command
// writes it.
import { $, status } from './dom.js';
import { counted, latin1 } from './model.js';
import { view } from './listing_view.js';

const copyButton = $('copy');
let saveUrl = null;

// Offers the listing shown (null: none) to Save and Copy.
export function offerListing(result) {
  if (saveUrl !== null) URL.revokeObjectURL(saveUrl);
  saveUrl = null;
  const slot = $('save-slot');
  slot.replaceChildren();
  if (result) {
    const link = document.createElement('a');
    link.id = 'save';
    // The file to save is made when it is asked for: a copy of a large
    // listing costs time and memory that most readers never need.
    link.href = '#';
    link.addEventListener('click', () => {
      if (saveUrl === null) {
        saveUrl = URL.createObjectURL(new Blob([result.listing], { type: 'application/octet-stream' }));
      }
      link.href = saveUrl;
    });
    link.download = result.listingName;
    link.textContent = 'Save';
    link.title = `Save the listing as ${result.listingName}`;
    link.setAttribute('aria-label', `Save ${result.listingName}`);
    slot.append(link);
  }
  copyButton.disabled = !result || result.lines === 0;
}

let dragging = false;
let dragY = 0;
let autoScroll = 0;

view.element.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || !view.result || view.result.lines === 0) return;
  if (event.target.closest('a[data-target]')) return;
  const rowElement = event.target.closest('[data-row]');
  if (!rowElement || event.target.closest('button')) return;
  // The code is text to select as anywhere; whole lines are the numbers'
  // and Shift's.
  if (!event.shiftKey && !event.target.closest('.i-line')) {
    if (view.anchor >= 0) view.select(-1, -1);
    return;
  }
  const row = Number(rowElement.dataset.row);
  event.preventDefault();
  window.getSelection().removeAllRanges();
  view.element.focus({ preventScroll: true });
  if (event.shiftKey && view.anchor >= 0) {
    view.select(view.anchor, row);
  } else {
    view.select(row, row);
  }
  dragging = true;
  dragY = event.clientY;
});

document.addEventListener('mousemove', (event) => {
  if (!dragging) return;
  dragY = event.clientY;
  view.select(view.anchor, view.rowAtY(dragY));
  const box = view.element.getBoundingClientRect();
  const outside = dragY < box.top ? dragY - box.top : dragY > box.bottom ? dragY - box.bottom : 0;
  if (outside !== 0 && autoScroll === 0) {
    autoScroll = setInterval(() => {
      const b = view.element.getBoundingClientRect();
      const by = dragY < b.top ? dragY - b.top : dragY > b.bottom ? dragY - b.bottom : 0;
      if (by === 0 || !dragging) {
        clearInterval(autoScroll);
        autoScroll = 0;
        return;
      }
      view.list.step(Math.sign(by) * Math.max(1, Math.round(Math.abs(by) / view.list.rowHeight)));
      view.select(view.anchor, view.rowAtY(dragY));
    }, 30);
  }
});

document.addEventListener('mouseup', () => {
  dragging = false;
  if (autoScroll !== 0) clearInterval(autoScroll);
  autoScroll = 0;
});

view.element.addEventListener('keydown', (event) => {
  const r = view.result;
  if (!r || r.lines === 0) return;
  if ((event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'a') {
    event.preventDefault();
    view.select(0, r.lines - 1);
  } else if (event.key === 'Escape') {
    view.select(-1, -1);
  } else if (event.shiftKey && (event.key === 'ArrowDown' || event.key === 'ArrowUp')) {
    // From the keyboard: Shift and an arrow select from where the reader
    // is (the row gone to, while it is in sight, else the first row wholly
    // in sight), or move the selection's end, keeping it in sight.
    event.preventDefault();
    const step = event.key === 'ArrowDown' ? 1 : -1;
    if (view.anchor < 0) {
      const from = view.target >= 0 && view.inSight(view.target) ? view.target : view.firstRowInSight();
      view.select(from, from);
    } else {
      view.select(view.anchor, Math.max(0, Math.min(r.lines - 1, view.focus + step)));
    }
    if (!view.inSight(view.focus)) {
      const rowsInView = view.rowsInView();
      view.scrollToRow(step > 0 ? Math.max(0, view.focus - rowsInView + 1 + Math.floor(rowsInView / 3)) : view.focus);
    }
  }
});

// The listing byte at a boundary of the page's selection, or null where it
// is not in a row: a box drawn for a byte is that one byte.
function byteAt(container, offset) {
  const r = view.result;
  const element = container.nodeType === Node.TEXT_NODE ? container.parentElement : container;
  const rowElement = element && element.closest('#listing [data-row]');
  if (!rowElement) return null;
  const row = Number(rowElement.dataset.row);
  const before = document.createRange();
  before.setStart(rowElement, 0);
  before.setEnd(container, offset);
  let bytes = 0;
  const walker = document.createTreeWalker(rowElement, NodeFilter.SHOW_TEXT);
  for (let text = walker.nextNode(); text; text = walker.nextNode()) {
    const box = text.parentElement.classList.contains('i-byte');
    if (text === container) {
      bytes += box ? Math.min(1, offset) : offset;
      break;
    }
    if (before.comparePoint(text, text.length) !== 0) break;
    bytes += box ? 1 : text.length;
  }
  return Math.min(r.lineStart(row) + bytes, r.lineEnd(row));
}

// The part of the listing selected as text in its rows, as listing
// offsets {begin, end}, or null.
function textSelected() {
  const selection = window.getSelection();
  if (!view.result || selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  if (!view.element.contains(range.commonAncestorContainer)) return null;
  const begin = byteAt(range.startContainer, range.startOffset);
  const end = byteAt(range.endContainer, range.endOffset);
  return begin === null || end === null || end <= begin ? null : { begin, end };
}

// What is copied: the part of the listing selected as text, the selected
// lines, or the whole listing; its exact bytes, line ends too.
function copiedText() {
  const r = view.result;
  const part = textSelected();
  if (part) {
    const first = r.rowAt(part.begin);
    const last = r.rowAt(part.end - 1);
    return { text: latin1(r.listing, part.begin, part.end), lines: last - first + 1, part: true, first };
  }
  const selection = view.selection();
  if (!selection) return { text: latin1(r.listing, 0, r.listing.length), lines: r.lines, whole: true };
  const begin = r.lineStart(selection.first);
  const end = r.rowEnd(selection.last);
  return { text: latin1(r.listing, begin, end), lines: selection.last - selection.first + 1, whole: false };
}

function copiedMessage(copied) {
  const r = view.result;
  if (copied.part) {
    const size = counted(copied.text.length, 'character', 'characters');
    return copied.lines === 1 ? `${size} of line ${r.lineNumber[copied.first]} copied.`
      : `${size} of ${copied.lines} lines copied.`;
  }
  return copied.whole ? `${r.listingName} copied: the whole listing.`
    : `${counted(copied.lines, 'line', 'lines')} copied.`;
}

// Ctrl+C in the listing does what Copy does, as the listing's bytes, not
// the boxes drawn for some of them.
view.element.addEventListener('copy', (event) => {
  if (!view.result || view.result.lines === 0) return;
  event.preventDefault();
  const copied = copiedText();
  event.clipboardData.setData('text/plain', copied.text);
  status.textContent = copiedMessage(copied);
});

async function copyListing() {
  if (!view.result) return;
  const copied = copiedText();
  try {
    await navigator.clipboard.writeText(copied.text);
  } catch {
    // Without the clipboard API (or its permission): copy a selection.
    const area = document.createElement('textarea');
    area.value = copied.text;
    document.body.append(area);
    area.select();
    const done = document.execCommand('copy');
    area.remove();
    if (!done) {
      status.textContent = 'The browser did not allow copying.';
      return;
    }
  }
  status.textContent = copiedMessage(copied);
}

copyButton.addEventListener('click', copyListing);
