// Selecting lines (a click and a Shift+click, a drag that scrolls as it
// goes, Shift and the arrow keys), copying them (Ctrl+C, Copy) as the
// listing's exact bytes, and Save, which saves the listing as the command
// writes it.
import { $, status } from './dom.js';
import { latin1 } from './model.js';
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
  if (!rowElement) return;
  const row = Number(rowElement.dataset.row);
  event.preventDefault();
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

// The selected lines, or the whole listing: its exact bytes, line ends too.
function copiedText() {
  const r = view.result;
  const selection = view.selection();
  if (!selection) return { text: latin1(r.listing, 0, r.listing.length), lines: r.lines, whole: true };
  const begin = r.lineStart(selection.first);
  const end = r.rowEnd(selection.last);
  return { text: latin1(r.listing, begin, end), lines: selection.last - selection.first + 1, whole: false };
}

function copiedMessage(copied) {
  const r = view.result;
  return copied.whole ? `${r.listingName} copied.`
    : `${copied.lines} ${copied.lines === 1 ? 'line' : 'lines'} copied.`;
}

// Ctrl+C in the listing copies the selected lines as they are, not the
// boxes drawn for some bytes.
view.element.addEventListener('copy', (event) => {
  if (!view.result || !view.selection()) return;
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
