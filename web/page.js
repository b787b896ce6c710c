// The page: takes image files from the file input, a drop or the built-in
// example, has the worker list them one after another, and shows one
// listing at a time in a view that draws only the rows in sight, with the
// run's console and what was found beside it. Search, go to a line and the
// links of integer fields work over the whole listing, not the rows drawn.
'use strict';

// PELMORA, the constants shared with the module, and PELMORA_EXAMPLE, the
// project's demo image in base64, are written before this script
// (assemble.mjs).
const Status = PELMORA.PageStatus;
const Kind = PELMORA.ItemKind;
const KINDS = PELMORA.AnomalyKindTable;
const NO_LINE = PELMORA.AnomalyLine.NO_LINE;
const NO_ROW = PELMORA.AnomalyLine.NO_ROW;
const ANOMALY_WORDS = PELMORA.AnomalyShape.ANOMALY_WORDS;
const LINE_END = PELMORA.Listing.LINE_END;

// The class that styles each item kind.
const KIND_CLASS = [];
KIND_CLASS[Kind.LINE_NUMBER] = 'i-line';
KIND_CLASS[Kind.KEYWORD] = 'i-keyword';
KIND_CLASS[Kind.UNDEFINED_CODE] = 'i-placeholder';
KIND_CLASS[Kind.CONTROL_BYTE] = 'i-control';
KIND_CLASS[Kind.INTEGER] = 'i-integer';
KIND_CLASS[Kind.DECIMAL] = 'i-decimal';

// A scroll height that every browser can lay out; a longer listing scrolls
// through the same height, proportionally.
const MAX_SCROLL_HEIGHT = 8_000_000;
const OVERSCAN_ROWS = 8;
// Bytes from here up are drawn as their hexadecimal code in a box: as
// characters they are invisible (7F to 9F) or depend on a code page.
const FIRST_STAND_IN = 0x7f;
const HEX = '0123456789ABCDEF';
// How much of a listing a count of matches takes between two breaths.
const COUNT_CHUNK = 1 << 20;

const $ = (id) => document.getElementById(id);
const BYTE_DECODER = new TextDecoder('windows-1252');
const TEXT_DECODER = new TextDecoder();

// Each listing byte as the character of the same number: copied text has
// exactly one character for each byte.
function latin1(bytes, begin, end) {
  const CHUNK = 0x8000;
  if (end - begin <= CHUNK) return String.fromCharCode.apply(null, bytes.subarray(begin, end));
  const parts = [];
  for (let at = begin; at < end; at += CHUNK) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(at, Math.min(end, at + CHUNK))));
  }
  return parts.join('');
}

// What the page knows of one listed image, besides the worker's reply.
class Listing {
  constructor(reply) {
    Object.assign(this, reply);
    this.lines = reply.lineStarts.length;
    this.damaged = reply.lineDamaged;
    this.anomalies = reply.anomaly.length / ANOMALY_WORDS;
    // line number -> the anomaly that says it is missing; those come last
    // in the report, one for each line number.
    this.missing = new Map();
    const missingKind = PELMORA.AnomalyKind.MISSING_TARGET;
    for (let i = this.anomalies - 1; i >= 0 && this.anomalyKind(i) === missingKind; --i) {
      this.missing.set(this.anomalyValue(i), i);
    }
  }

  // The report's explanation of anomaly i, read from its bytes when it is
  // shown: a report of a million anomalies makes no million strings.
  explain(i) {
    const sentence = this.anomaly[ANOMALY_WORDS * i + 5];
    const begin = sentence === 0 ? 0 : this.explanationEnds[sentence - 1];
    return TEXT_DECODER.decode(this.explanation.subarray(begin, this.explanationEnds[sentence]));
  }

  anomalyKind(i) { return this.anomaly[ANOMALY_WORDS * i]; }
  anomalyOffset(i) { return this.anomaly[ANOMALY_WORDS * i + 1]; }
  anomalyLine(i) { return this.anomaly[ANOMALY_WORDS * i + 2]; }
  anomalyValue(i) { return this.anomaly[ANOMALY_WORDS * i + 3]; }
  // The row of the record that holds it, or -1: a record cut short is
  // dropped, and a preamble that never ends has no records.
  anomalyRecordRow(i) {
    const row = this.anomaly[ANOMALY_WORDS * i + 4];
    return row === NO_ROW ? -1 : row;
  }

  lineStart(row) { return this.lineStarts[row]; }

  // The first item (besides line numbers) that starts at or after listing
  // byte `offset`.
  itemAt(offset) {
    let low = 0;
    let high = this.itemBegin.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (this.itemBegin[middle] < offset) low = middle + 1; else high = middle;
    }
    return low;
  }
  // Where the row ends, its line end with it: where the next one starts.
  rowEnd(row) { return row + 1 < this.lines ? this.lineStart(row + 1) : this.listing.length; }
  // Where the row's line end starts.
  lineEnd(row) { return this.rowEnd(row) - LINE_END.length; }

  // The row that holds listing byte `offset`.
  rowAt(offset) {
    let low = 0;
    let high = this.lines - 1;
    while (low < high) {
      const middle = (low + high + 1) >>> 1;
      if (this.lineStart(middle) <= offset) low = middle; else high = middle - 1;
    }
    return low;
  }

  // The first row numbered `number`, or else the first with the smallest
  // number above it; -1 if there is none.
  findLine(number) {
    const numbers = this.lineNumber;
    let above = -1;
    for (let row = 0; row < numbers.length; ++row) {
      const n = numbers[row];
      if (n === number) return { row, exact: true };
      if (n > number && (above < 0 || n < numbers[above])) above = row;
    }
    return { row: above, exact: false };
  }

  // The listing as a string for String.indexOf, which is fast: one
  // character per byte (the decoder maps each byte to one character of its
  // own), in lower case for a search that ignores case. Lower case folds
  // more than A-Z; a search checks each match on the bytes.
  searchText(foldCase) {
    if (this.text === undefined) this.text = BYTE_DECODER.decode(this.listing);
    if (!foldCase) return this.text;
    if (this.lowerText === undefined) this.lowerText = this.text.toLowerCase();
    return this.lowerText;
  }
}

// A list of fixed-height rows in a scroll box that draws only those in
// sight; a longer list than a scroll range holds scrolls proportionally.
// Rows that stay in sight are kept as they are, so that one that has the
// keyboard's focus keeps it while the list scrolls.
class VirtualRows {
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
    element.addEventListener('scroll', () => {
      this.atOrigin = false;
      this.schedule();
    }, { passive: true });
    // A new size may come with a new font size (a zoom): measured again,
    // here, where the page has just been laid out, and drawn for the new
    // size before it is painted. A box that is not shown keeps the height
    // its rows had.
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

  // The row at the top of the view, as a fraction.
  topRow() {
    if (!this.measured()) return 0;
    const top = this.scrollTop();
    if (!this.scaled()) return top / this.rowHeight;
    const range = MAX_SCROLL_HEIGHT - this.clientHeight();
    const rowsInView = this.clientHeight() / this.rowHeight;
    return range > 0 ? (top / range) * Math.max(0, this.count - rowsInView) : 0;
  }

  // Scrolls so that `row` stands a third of the way down, and draws at once.
  scrollToRow(row) {
    if (!this.measured()) return;
    const rowsInView = this.clientHeight() / this.rowHeight;
    const top = Math.max(0, row - Math.floor(rowsInView / 3));
    if (!this.scaled()) {
      this.setScrollTop(top * this.rowHeight);
    } else {
      const range = MAX_SCROLL_HEIGHT - this.clientHeight();
      this.setScrollTop((top / Math.max(1, this.count - rowsInView)) * range);
    }
    this.draw();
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

  firstKept() {
    const first = this.rows.firstChild;
    return first === null ? Infinity : Number(first.dataset.row ?? first.dataset.anomaly);
  }
}

// The listing view: the rows of one listing, each item a span of its kind
// exactly where the renderer put it, integer fields links, damaged records
// marked, and the selection and the search's match drawn over them.
class ListingView {
  constructor(element) {
    this.element = element;
    this.empty = element.querySelector('.empty');
    this.result = null;
    this.list = new VirtualRows(element, (row) => this.drawRow(row),
      (row, index, inSight) => this.decorateRow(row, index, inSight));
    this.anchor = -1;  // the selection: the rows from anchor to focus
    this.focus = -1;
    this.match = null;  // {begin, end} in the listing
    this.target = -1;   // the row gone to last
  }

  show(result) {
    this.result = result;
    this.anchor = this.focus = this.target = -1;
    this.match = null;
    const lines = result ? result.lines : 0;
    this.element.setAttribute('aria-label', result ? `Listing of ${result.name}` : 'Listing');
    this.list.reset(lines, 'row');
    this.list.spacer.style.width = `${result ? result.longestLine + 4 : 0}ch`;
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
    this.list.scrollToRow(row);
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
      let item;
      if (kind === Kind.INTEGER) {
        item = document.createElement('a');
        item.href = '#';
        const target = parseInt(latin1(r.listing, begin, end), 10);
        item.dataset.target = String(target);
        const missing = r.missing.get(target);
        if (missing !== undefined) {
          const note = r.explain(missing);
          item.classList.add('missing');
          item.title = note;
          item.dataset.note = note;
        }
        item.classList.add(KIND_CLASS[kind]);
      } else {
        item = document.createElement('span');
        item.className = KIND_CLASS[kind];
      }
      this.appendRange(item, begin, end);
      element.append(item);
      at = end;
    }
    if (lineEnd > at) this.appendRange(element, at, lineEnd);
    return element;
  }

  // Links take the keyboard only in rows in sight, so that Tab leaves the
  // listing after the last of them rather than scrolling through it all.
  decorateRow(element, row, inSight) {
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
function appendBytes(parent, bytes, begin, end) {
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

function exampleBytes() {
  return Uint8Array.from(atob(PELMORA_EXAMPLE.bytes), (c) => c.charCodeAt(0));
}

function paragraph(text) {
  const p = document.createElement('p');
  p.textContent = text;
  return p;
}

const view = new ListingView($('listing'));
const consoleElement = $('console');
const shown = $('shown');
const copyButton = $('copy');
const clearButton = $('clear');
const backButton = $('back');
const panel = $('panel');
const panelToggle = $('panel-toggle');
const status = $('status');
const progressBox = $('progress-box');
const progress = $('progress');
const progressLabel = $('progress-label');
const searchField = $('search');
const matchCase = $('match-case');
const searchCount = $('search-count');
const gotoField = $('goto');
const gotoNote = $('goto-note');
const reportSummary = $('report-summary');

// Every image opened since the last Clear, listed or not: {name, status,
// console, result (a Listing, or null), failure (a sentence, or null)}.
const images = [];
let currentIndex = -1;
let saveUrl = null;
let backStack = [];  // rows to go back to

// ---- the worker --------------------------------------------------------

let worker = null;
let nextRequest = 0;
const pending = new Map();

function startWorker() {
  worker = new Worker(URL.createObjectURL(
    new Blob([$('worker-source').textContent], { type: 'text/javascript' })));
  worker.addEventListener('message', (event) => {
    const message = event.data;
    const request = pending.get(message.id);
    if (!request) return;
    if (message.type === 'progress') {
      progress.max = message.total;
      progress.value = message.taken;
      return;
    }
    pending.delete(message.id);
    request(message);
  });
  worker.addEventListener('error', (event) => {
    // The worker stopped: every image waiting for it fails, and a new
    // worker lists the next.
    for (const [id, request] of pending) {
      request({ id, type: 'failed', reason: event.message || 'the worker stopped' });
    }
    pending.clear();
    worker.terminate();
    startWorker();
  });
}
startWorker();
worker.postMessage({ warm: exampleBytes().buffer });

// Lists one image in the worker; resolves with the worker's last message.
function listInWorker(name, image) {
  const id = ++nextRequest;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    worker.postMessage({ id, name, image }, image ? [image] : []);
  });
}

// ---- opening images ----------------------------------------------------

let session = 0;
let queue = Promise.resolve();

// Adds the files to those open, each listed in turn; the first of them is shown.
function openFiles(files) {
  const id = ++session;
  performance.mark(`pelmora-open-${id}`);
  queue = queue.then(() => listFiles(files, id));
  return queue;
}

async function listFiles(files, id) {
  document.body.setAttribute('aria-busy', 'true');
  let first = -1;
  for (const [index, file] of files.entries()) {
    progressLabel.textContent = `Listing ${file.name}`;
    progress.max = Math.max(1, file.size);
    progress.value = 0;
    progressBox.hidden = false;
    status.classList.remove('failed');
    status.textContent = files.length > 1
      ? `Listing ${file.name} (${index + 1} of ${files.length})...` : `Listing ${file.name}...`;
    let image = null;
    const started = performance.now();
    try {
      image = await file.arrayBuffer();
    } catch {
      image = null;  // listed as an image that cannot be read
    }
    const read = performance.now();
    const reply = await listInWorker(file.name, image);
    const replied = performance.now();
    const entry = { name: file.name, status: null, console: '', result: null, failure: null };
    if (reply.type === 'failed') {
      entry.failure = `the lister stopped: ${reply.reason}`;
    } else {
      entry.status = reply.status;
      entry.console = reply.console;
      if (reply.status === Status.LISTED || reply.status === Status.ENDED_IN_PREAMBLE) {
        entry.result = new Listing({ ...reply, name: file.name });
        // Where the time went, for web/bench-page: reading the file, the
        // worker (its listing and its copies out, the rest is the messages),
        // this page's index of the rows, and the first draw.
        entry.result.times = {
          read: read - started, ...reply.times, messages: replied - read - reply.times.list - reply.times.copy,
          index: performance.now() - replied,
        };
      } else if (reply.status === Status.OUT_OF_MEMORY) {
        entry.failure = 'memory ran out';
      } else {
        // The command's own last words say why: "Error: Illegal header.".
        const said = reply.console.trimEnd().split('\n');
        entry.failure = said[said.length - 1] || 'no listing';
      }
    }
    images.push(entry);
    addOption(images.length - 1);
    if (first < 0) {
      first = images.length - 1;
      const drawing = performance.now();
      showImage(first);
      // Laid out now, as the next frame would lay it out anyway, so that
      // the time it took to show counts laying it out.
      void view.element.offsetHeight;
      if (entry.result) entry.result.times.draw = performance.now() - drawing;
    }
  }
  progressBox.hidden = true;
  document.body.removeAttribute('aria-busy');
  describeShown();
  // For tests and the timing script: the session is over, and how long it took.
  performance.measure(`pelmora-session-${id}`, `pelmora-open-${id}`);
  document.body.dataset.session = String(id);
}

function optionText(entry) {
  if (entry.result === null) return `${entry.name}: no listing`;
  const lines = entry.result.lines;
  const count = `${lines} ${lines === 1 ? 'line' : 'lines'}`;
  if (entry.status === Status.ENDED_IN_PREAMBLE) return `${entry.name}: ${count}, ends in its preamble`;
  return `${entry.name}: ${count}${entry.result.damage > 0 ? ', damaged' : ''}`;
}

function addOption(index) {
  const option = document.createElement('option');
  option.value = String(index);
  option.textContent = optionText(images[index]);
  shown.append(option);
  shown.disabled = images.length < 2;
  clearButton.disabled = false;
}

// What the status line says of the image shown.
function describeShown() {
  const entry = images[currentIndex];
  status.classList.toggle('failed', Boolean(entry && (entry.result === null || entry.status === Status.ENDED_IN_PREAMBLE)));
  if (!entry) {
    status.textContent = 'No image open.';
    return;
  }
  if (entry.result === null) {
    status.textContent = `${entry.name}: no listing: ${entry.failure}`;
  } else if (entry.status === Status.ENDED_IN_PREAMBLE) {
    status.textContent = `${entry.name} ends inside its preamble: it holds no program line, and the listing is empty.`;
  } else {
    const r = entry.result;
    const found = r.anomalies === 0 ? 'nothing found amiss'
      : `${r.damage} damaged, ${r.anomalies - r.damage} other (see Details)`;
    status.textContent = `${entry.name}: ${r.lines} ${r.lines === 1 ? 'line' : 'lines'} listed; ${found}.`;
  }
  const others = images.length - 1;
  if (others > 0) status.textContent += ` ${images.length} images open.`;
}

function showImage(index) {
  currentIndex = index;
  const entry = images[index] || null;
  shown.value = String(index);
  const result = entry ? entry.result : null;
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
  backStack = [];
  backButton.disabled = true;
  gotoNote.textContent = '';
  resetSearch();
  // Open where something went wrong (the reader closes it), before the
  // listing is drawn in the room the panel leaves it.
  if (entry && (result === null || result.damage > 0)) setPanel(true, false);
  view.show(result);
  if (entry === null) {
    view.empty.hidden = false;
  } else if (result === null) {
    view.empty.hidden = false;
    view.empty.replaceChildren(paragraph(`${entry.name}: no listing: ${entry.failure}`),
      paragraph('Its console is under Details.'));
  }
  consoleElement.textContent = entry ? entry.console : '';
  showReport(entry);
  describeShown();
}

function clearImages() {
  images.length = 0;
  shown.replaceChildren();
  shown.disabled = true;
  clearButton.disabled = true;
  currentIndex = -1;
  showImage(-1);
  view.empty.replaceChildren(...defaultWelcome);
  setPanel(false);
}
const defaultWelcome = [...$('listing').querySelector('.empty').childNodes];

// ---- the panel: console and report --------------------------------------

// The listing is drawn again in the room left to it, unless it is about to be.
function setPanel(open, redraw = true) {
  view.list.resized();
  report.resized();
  panel.hidden = !open;
  panelToggle.setAttribute('aria-expanded', String(open));
  if (redraw) view.redraw();
}

const reportElement = $('report');
const report = new VirtualRows(reportElement, (index) => drawAnomaly(index), (element, index, inSight) => {
  if (element.tagName === 'BUTTON') element.tabIndex = inSight ? 0 : -1;
});

function showReport(entry) {
  const r = entry ? entry.result : null;
  const count = r ? r.anomalies : 0;
  if (!entry) {
    reportSummary.textContent = '';
  } else if (!r) {
    reportSummary.textContent = 'No listing, and nothing to report.';
  } else if (count === 0) {
    reportSummary.textContent = `${r.lines} ${r.lines === 1 ? 'record' : 'records'}: nothing found amiss.`;
  } else {
    reportSummary.textContent = `${r.lines} ${r.lines === 1 ? 'record' : 'records'}, ` +
      `${r.damage} ${r.damage === 1 ? 'anomaly' : 'anomalies'} of damage and ${count - r.damage} other, ` +
      'as pelmora --check reports them. Choose one to see its line.';
  }
  report.result = r;
  report.resized();
  reportElement.hidden = count === 0;
  report.reset(count, 'report-row');
  report.draw();
}

function drawAnomaly(index) {
  const r = report.result;
  const kind = r.anomalyKind(index);
  const row = r.anomalyRecordRow(index);
  const element = document.createElement(row >= 0 ? 'button' : 'div');
  element.className = 'report-row';
  element.setAttribute('role', 'listitem');
  element.dataset.anomaly = String(index);
  if (row >= 0) element.type = 'button';
  const line = r.anomalyLine(index);
  const where = document.createElement('span');
  where.className = 'where';
  where.textContent = `byte ${r.anomalyOffset(index)}${line === NO_LINE ? '' : `, line ${line}`}: `;
  const name = document.createElement('span');
  name.className = `kind${KINDS[kind].damage ? ' damage' : ''}`;
  name.textContent = KINDS[kind].name;
  const why = document.createElement('span');
  why.className = 'why';
  why.textContent = r.explain(index);
  element.title = `${where.textContent}${name.textContent}: ${why.textContent}`;
  element.append(where, name, why);
  if (row >= 0) element.addEventListener('click', () => jumpTo(row));
  return element;
}

// ---- moving about -------------------------------------------------------

function currentTopRow() { return Math.floor(view.list.topRow()); }

// Goes to a row, remembering where the reader was.
function jumpTo(row) {
  backStack.push(view.target >= 0 && view.list.inSight(view.target) ? view.target : currentTopRow());
  backButton.disabled = false;
  view.goTo(row);
}

function goBack() {
  if (backStack.length === 0) return;
  const row = backStack.pop();
  backButton.disabled = backStack.length === 0;
  view.goTo(row);
  view.element.focus({ preventScroll: true });
}

// Goes to a line number as Go to a line does; says so where it is not there.
function goToLine(number, from) {
  const r = view.result;
  if (!r) return;
  const found = r.findLine(number);
  if (found.row < 0) {
    gotoNote.textContent = `There is no line ${number}, nor any above it.`;
    return;
  }
  gotoNote.textContent = found.exact ? ''
    : `There is no line ${number}; this is line ${r.lineNumber[found.row]}, the next above it.`;
  jumpTo(found.row);
  if (from !== 'link') view.element.focus({ preventScroll: true });
}

gotoField.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  const text = gotoField.value.trim();
  if (!/^\d+$/.test(text) || Number(text) > 65535) {
    gotoNote.textContent = 'A line number is a whole number from 0 to 65535.';
    return;
  }
  goToLine(Number(text), 'field');
});

// A link of an integer field goes to its line.
view.element.addEventListener('click', (event) => {
  const link = event.target.closest('a[data-target]');
  if (!link) return;
  event.preventDefault();
  goToLine(Number(link.dataset.target), 'link');
  // The link's row is redrawn; keep the keyboard in the listing.
  view.element.focus({ preventScroll: true });
});

backButton.addEventListener('click', goBack);
document.addEventListener('keydown', (event) => {
  if (event.altKey && event.key === 'ArrowLeft') {
    event.preventDefault();
    goBack();
  }
});

// ---- search ------------------------------------------------------------

// The search over one listing: the bytes looked for, and once counted,
// every match's offset in listing order.
let search = null;

function resetSearch() {
  search = null;
  searchCount.textContent = '';
}

// The query as listing bytes; null if it holds a character that no byte
// stands for.
function queryBytes(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (c > 0xff) return null;
    bytes[i] = c;
  }
  return bytes;
}

const foldByte = (b) => (b >= 0x41 && b <= 0x5a ? b | 0x20 : b);

// Whether the needle's bytes lie at `at`, A-Z and a-z alike when the case
// does not matter.
function bytesAt(s, at) {
  const { bytes, needle } = s;
  if (!s.foldCase) return true;  // the decoded text matched exactly
  for (let j = 0; j < needle.length; ++j) {
    if (foldByte(bytes[at + j]) !== foldByte(needle[j])) return false;
  }
  return true;
}

// The first match at or after `from`, starting before `until`; -1 if none.
function findForward(s, from, until) {
  for (let at = s.text.indexOf(s.key, from); at >= 0 && at < until; at = s.text.indexOf(s.key, at + 1)) {
    if (bytesAt(s, at)) return at;
  }
  return -1;
}

// The last match that starts before `before`; -1 if none.
function findBackward(s, before) {
  for (let at = before > 0 ? s.text.lastIndexOf(s.key, before - 1) : -1; at >= 0;
    at = at > 0 ? s.text.lastIndexOf(s.key, at - 1) : -1) {
    if (bytesAt(s, at)) return at;
  }
  return -1;
}

function startSearch() {
  const r = view.result;
  const query = searchField.value;
  if (!r || query === '') {
    resetSearch();
    view.match = null;
    view.rebuild();
    return null;
  }
  const foldCase = !matchCase.checked;
  if (search && search.query === query && search.foldCase === foldCase && search.result === r) return search;
  if (view.match !== null) {
    view.match = null;
    view.rebuild();
  }
  const needle = queryBytes(query);
  search = { query, foldCase, result: r, needle, bytes: r.listing, text: '', key: '', offsets: null, current: -1 };
  if (needle !== null) {
    search.text = r.searchText(foldCase);
    const key = BYTE_DECODER.decode(needle);
    search.key = foldCase ? key.toLowerCase() : key;
  }
  countMatches(search);
  return search;
}

// Counts every match a piece at a time, so that the first shows at once
// and the page stays responsive over a long listing.
function countMatches(s) {
  if (s.needle === null) {
    s.offsets = new Uint32Array(0);
    showCount(s);
    return;
  }
  let found = new Uint32Array(1024);
  let count = 0;
  let at = 0;
  const step = () => {
    if (search !== s) return;
    const until = Math.min(s.text.length, at + COUNT_CHUNK);
    for (let m = findForward(s, at, until); m >= 0; m = findForward(s, m + 1, until)) {
      if (count === found.length) {
        const grown = new Uint32Array(found.length * 2);
        grown.set(found);
        found = grown;
      }
      found[count++] = m;
    }
    at = until;
    if (at < s.text.length) {
      showCount(s, true);
      setTimeout(step, 0);
      return;
    }
    s.offsets = found.subarray(0, count);
    showCount(s);
  };
  setTimeout(step, 0);
}

function showCount(s, counting = false) {
  if (search !== s) return;
  if (s.needle === null || (s.offsets && s.offsets.length === 0)) {
    searchCount.textContent = 'no match';
    return;
  }
  if (s.current < 0) {
    searchCount.textContent = counting ? 'counting...' : `${s.offsets.length} found`;
    return;
  }
  const index = s.offsets ? lowerBound(s.offsets, s.current) + 1 : '?';
  const total = s.offsets ? s.offsets.length : '...';
  searchCount.textContent = `${index} of ${total}`;
}

function lowerBound(sorted, value) {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (sorted[middle] < value) low = middle + 1; else high = middle;
  }
  return low;
}

// Goes to the next match (or the previous), from the one shown or from the
// top of the view, round the end of the listing.
function findNext(backward) {
  const s = startSearch();
  if (!s) return;
  if (s.needle === null) {
    showCount(s);
    return;
  }
  const r = s.result;
  const end = s.text.length;
  let at;
  if (backward) {
    const before = s.current >= 0 ? s.current : r.lineStart(Math.min(r.lines - 1, currentTopRow()));
    at = findBackward(s, before);
    if (at < 0) at = findBackward(s, end);
  } else {
    const from = s.current >= 0 ? s.current + 1 : r.lineStart(Math.min(r.lines - 1, currentTopRow()));
    at = findForward(s, from, end);
    if (at < 0) at = findForward(s, 0, end);
  }
  if (at < 0) {
    s.offsets = new Uint32Array(0);
    showCount(s);
    view.match = null;
    view.rebuild();
    return;
  }
  s.current = at;
  view.match = { begin: at, end: at + s.needle.length };
  const row = r.rowAt(at);
  view.target = row;
  if (view.list.inSight(row)) view.rebuild(); else view.goTo(row, true);
  showCount(s);
}

searchField.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  findNext(event.shiftKey);
});
searchField.addEventListener('input', () => {
  if (searchField.value === '') startSearch();
});
matchCase.addEventListener('change', () => {
  if (search) findNext(false);
});
$('search-next').addEventListener('click', () => findNext(false));
$('search-previous').addEventListener('click', () => findNext(true));

// ---- selecting and copying lines ----------------------------------------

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
  view.select(view.anchor, view.list.rowAtY(dragY));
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
      view.list.setScrollTop(view.element.scrollTop + by);
      view.list.draw();
      view.select(view.anchor, view.list.rowAtY(dragY));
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
    // From the keyboard: Shift and an arrow select from the first row in
    // sight, or move the selection's end, keeping it in sight.
    event.preventDefault();
    const step = event.key === 'ArrowDown' ? 1 : -1;
    if (view.anchor < 0) {
      const top = Math.ceil(view.list.topRow());
      view.select(top, top);
    } else {
      view.select(view.anchor, Math.max(0, Math.min(r.lines - 1, view.focus + step)));
    }
    if (!view.list.inSight(view.focus)) {
      const rowsInView = Math.floor(view.list.clientHeight() / view.list.rowHeight);
      view.list.scrollToRow(step > 0 ? Math.max(0, view.focus - rowsInView + 1 + Math.floor(rowsInView / 3)) : view.focus);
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

// ---- the controls --------------------------------------------------------

$('file').addEventListener('change', (event) => {
  const files = [...event.target.files];
  // Cleared, so that choosing the same file again (changed, say) lists it again.
  event.target.value = '';
  if (files.length > 0) openFiles(files);
});
$('example').addEventListener('click', () => {
  openFiles([new File([exampleBytes()], PELMORA_EXAMPLE.name)]);
});
shown.addEventListener('change', () => showImage(Number(shown.value)));
clearButton.addEventListener('click', clearImages);
copyButton.addEventListener('click', copyListing);
panelToggle.addEventListener('click', () => setPanel(panel.hidden));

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

showImage(-1);
