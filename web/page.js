// The page: takes image files from the file input or a drop, has the worker
// list them one after another, prints each run's console lines as the
// command prints them, and shows one listing at a time in a view that draws
// only the rows in sight.
'use strict';

// PELMORA, the constants shared with the module, is written before this
// script from the C++ (assemble.mjs).
const Status = PELMORA.PageStatus;

// The class that styles each item kind.
const KIND_CLASS = [];
KIND_CLASS[PELMORA.ItemKind.LINE_NUMBER] = 'i-line';
KIND_CLASS[PELMORA.ItemKind.KEYWORD] = 'i-keyword';
KIND_CLASS[PELMORA.ItemKind.UNDEFINED_CODE] = 'i-placeholder';
KIND_CLASS[PELMORA.ItemKind.CONTROL_BYTE] = 'i-control';
KIND_CLASS[PELMORA.ItemKind.INTEGER] = 'i-integer';
KIND_CLASS[PELMORA.ItemKind.DECIMAL] = 'i-decimal';

// A scroll height that every browser can lay out; a longer listing scrolls
// through the same height, proportionally.
const MAX_SCROLL_HEIGHT = 8_000_000;
const OVERSCAN_ROWS = 8;

const $ = (id) => document.getElementById(id);

// Each listing byte is shown as the character of the same number, so that
// a row's text has exactly one character for each of its bytes.
function latin1(bytes, begin, end) {
  const CHUNK = 0x8000;
  if (end - begin <= CHUNK) return String.fromCharCode.apply(null, bytes.subarray(begin, end));
  const parts = [];
  for (let at = begin; at < end; at += CHUNK) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(at, Math.min(end, at + CHUNK))));
  }
  return parts.join('');
}

// The view of one listing: a spacer as tall as the listing would be, and on
// top of it only the rows that are in sight.
class ListingView {
  constructor(element) {
    this.element = element;
    this.spacer = element.querySelector('.spacer');
    this.rows = element.querySelector('.rows');
    this.empty = element.querySelector('.empty');
    this.result = null;
    this.rowHeight = 0;
    this.pending = false;
    element.addEventListener('scroll', () => this.schedule(), { passive: true });
    new ResizeObserver(() => this.schedule()).observe(element);
  }

  show(result) {
    this.result = result;
    this.element.scrollTop = 0;
    this.element.scrollLeft = 0;
    this.rowHeight = this.measureRow();
    const lines = result ? result.lineFirstItem.length : 0;
    this.element.setAttribute('aria-label', result ? `Listing of ${result.name}` : 'Listing');
    this.spacer.style.height = `${Math.min(lines * this.rowHeight, MAX_SCROLL_HEIGHT)}px`;
    this.spacer.style.width = `${result ? this.longestLine() : 0}ch`;
    this.empty.textContent = !result ? 'No listing shown.' : lines === 0 ? 'The listing is empty.' : '';
    this.empty.hidden = this.empty.textContent === '';
    this.draw();
  }

  measureRow() {
    const probe = document.createElement('div');
    probe.className = 'row';
    probe.textContent = '0';
    this.rows.replaceChildren(probe);
    const height = probe.getBoundingClientRect().height;
    this.rows.replaceChildren();
    return height > 0 ? height : 16;
  }

  longestLine() {
    const { itemBegin, lineFirstItem, listing } = this.result;
    let longest = 0;
    for (let i = 0; i < lineFirstItem.length; ++i) {
      const end = i + 1 < lineFirstItem.length ? itemBegin[lineFirstItem[i + 1]] : listing.length;
      longest = Math.max(longest, end - itemBegin[lineFirstItem[i]] - 2);
    }
    return longest;
  }

  schedule() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.draw();
    });
  }

  // The row at the top of the view, as a fraction: rows are evenly spread
  // over the scroll range, which is their own height unless that is too tall.
  topRow(lines) {
    const total = lines * this.rowHeight;
    const top = this.element.scrollTop;
    if (total <= MAX_SCROLL_HEIGHT) return top / this.rowHeight;
    const range = MAX_SCROLL_HEIGHT - this.element.clientHeight;
    const rowsInView = this.element.clientHeight / this.rowHeight;
    return range > 0 ? (top / range) * Math.max(0, lines - rowsInView) : 0;
  }

  draw() {
    const result = this.result;
    const lines = result ? result.lineFirstItem.length : 0;
    if (lines === 0) {
      this.rows.replaceChildren();
      return;
    }
    const exact = this.topRow(lines);
    const first = Math.max(0, Math.floor(exact) - OVERSCAN_ROWS);
    const inView = Math.ceil(this.element.clientHeight / this.rowHeight) + 1;
    const last = Math.min(lines, Math.floor(exact) + inView + OVERSCAN_ROWS);
    const top = this.element.scrollTop - (exact - first) * this.rowHeight;
    this.rows.style.transform = `translateY(${Math.max(0, top)}px)`;
    const fragment = document.createDocumentFragment();
    for (let row = first; row < last; ++row) fragment.append(this.drawRow(row));
    this.rows.replaceChildren(fragment);
  }

  // One row: plain text between the items, each item a span of its kind,
  // exactly where the renderer put it.
  drawRow(row) {
    const { listing, itemBegin, itemLength, itemKind, lineFirstItem } = this.result;
    const firstItem = lineFirstItem[row];
    const endItem = row + 1 < lineFirstItem.length ? lineFirstItem[row + 1] : itemBegin.length;
    const lineEnd = (row + 1 < lineFirstItem.length ? itemBegin[endItem] : listing.length) - 2;
    const element = document.createElement('div');
    element.className = 'row';
    element.dataset.row = String(row);
    let at = itemBegin[firstItem];
    for (let k = firstItem; k < endItem; ++k) {
      const begin = itemBegin[k];
      const end = begin + itemLength[k];
      if (begin > at) element.append(latin1(listing, at, begin));
      const span = document.createElement('span');
      span.className = KIND_CLASS[itemKind[k]];
      span.textContent = latin1(listing, begin, end);
      element.append(span);
      at = end;
    }
    if (lineEnd > at) element.append(latin1(listing, at, lineEnd));
    return element;
  }
}

const view = new ListingView($('listing'));
const consoleElement = $('console');
const shown = $('shown');
const copyButton = $('copy');
const status = $('status');
const progressBox = $('progress-box');
const progress = $('progress');
const progressLabel = $('progress-label');

let worker = null;
let session = 0;        // the files opened last; replies for older ones are dropped
let results = [];       // the images of this session that have a listing
let saveUrl = null;

function workerSource() {
  return new Blob([$('worker-source').textContent], { type: 'text/javascript' });
}

function startWorker() {
  if (worker !== null) worker.terminate();
  worker = new Worker(URL.createObjectURL(workerSource()));
}

// Lists one image in the worker; resolves with the worker's last message.
function listInWorker(id, name, image) {
  return new Promise((resolve) => {
    const onMessage = (event) => {
      const message = event.data;
      if (message.id !== id) return;
      if (message.type === 'progress') {
        progress.max = message.total;
        progress.value = message.taken;
        return;
      }
      worker.removeEventListener('message', onMessage);
      worker.removeEventListener('error', onError);
      resolve(message);
    };
    const onError = (event) => {
      worker.removeEventListener('message', onMessage);
      worker.removeEventListener('error', onError);
      resolve({ id, type: 'failed', reason: event.message || 'the worker stopped' });
    };
    worker.addEventListener('message', onMessage);
    worker.addEventListener('error', onError);
    worker.postMessage({ id, name, image }, image ? [image] : []);
  });
}

function showResult(index) {
  const result = results[index] || null;
  if (saveUrl !== null) URL.revokeObjectURL(saveUrl);
  saveUrl = null;
  const slot = $('save-slot');
  slot.replaceChildren();
  if (result) {
    saveUrl = URL.createObjectURL(new Blob([result.listing], { type: 'application/octet-stream' }));
    const link = document.createElement('a');
    link.id = 'save';
    link.href = saveUrl;
    link.download = result.listingName;
    link.textContent = `Save ${result.listingName}`;
    slot.append(link);
  }
  copyButton.disabled = !result;
  view.show(result);
}

function addResult(result) {
  results.push(result);
  const option = document.createElement('option');
  option.value = String(results.length - 1);
  const lines = result.lineFirstItem.length;
  option.textContent = `${result.name}: ${lines} ${lines === 1 ? 'line' : 'lines'}`;
  shown.append(option);
  shown.disabled = results.length < 2;
  if (results.length === 1) showResult(0);
}

async function openFiles(files) {
  const id = ++session;
  performance.mark(`pelmora-open-${id}`);
  startWorker();
  results = [];
  shown.replaceChildren();
  shown.disabled = true;
  consoleElement.textContent = '';
  showResult(-1);
  document.body.setAttribute('aria-busy', 'true');
  for (const [index, file] of files.entries()) {
    progressLabel.textContent = `Listing ${file.name}`;
    progress.max = Math.max(1, file.size);
    progress.value = 0;
    progressBox.hidden = false;
    status.textContent = files.length > 1
      ? `Listing ${file.name} (${index + 1} of ${files.length})...` : `Listing ${file.name}...`;
    let image = null;
    try {
      image = await file.arrayBuffer();
    } catch {
      image = null;  // listed as an image that cannot be read
    }
    if (id !== session) return;
    const started = performance.now();
    const reply = await listInWorker(id, file.name, image);
    if (id !== session) return;
    if (reply.type === 'failed') {
      status.textContent = `The lister stopped on ${file.name}: ${reply.reason}`;
      startWorker();
      continue;
    }
    consoleElement.textContent += reply.console;
    consoleElement.scrollTop = consoleElement.scrollHeight;  // the latest run in sight
    if (reply.status === Status.LISTED || reply.status === Status.ENDED_IN_PREAMBLE) {
      addResult({ ...reply, name: file.name, milliseconds: performance.now() - started });
    }
  }
  progressBox.hidden = true;
  document.body.removeAttribute('aria-busy');
  const listed = results.length;
  status.textContent = `${files.length} ${files.length === 1 ? 'image' : 'images'} read, ` +
    `${listed} ${listed === 1 ? 'listing' : 'listings'} made.`;
  // For tests and the timing script: the session is over, and how long it took.
  performance.measure(`pelmora-session-${id}`, `pelmora-open-${id}`);
  document.body.dataset.session = String(id);
}

async function copyListing() {
  const result = results[Number(shown.value) || 0];
  if (!result) return;
  const text = latin1(result.listing, 0, result.listing.length);
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Without the clipboard API (or its permission): copy a selection.
    const area = document.createElement('textarea');
    area.value = text;
    document.body.append(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    if (!copied) {
      status.textContent = 'The browser did not allow copying.';
      return;
    }
  }
  status.textContent = `${result.listingName} copied.`;
}

$('file').addEventListener('change', (event) => {
  const files = [...event.target.files];
  // Cleared, so that choosing the same file again (changed, say) lists it again.
  event.target.value = '';
  if (files.length > 0) openFiles(files);
});
shown.addEventListener('change', () => showResult(Number(shown.value)));
copyButton.addEventListener('click', copyListing);

// The whole page takes a drop of one or several files.
let dragDepth = 0;
document.addEventListener('dragenter', (event) => {
  event.preventDefault();
  ++dragDepth;
  document.body.classList.add('dropping');
});
document.addEventListener('dragleave', () => {
  if (--dragDepth <= 0) {
    dragDepth = 0;
    document.body.classList.remove('dropping');
  }
});
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
});
document.addEventListener('drop', (event) => {
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove('dropping');
  const files = event.dataTransfer ? [...event.dataTransfer.files] : [];
  if (files.length > 0) openFiles(files);
});

showResult(-1);
