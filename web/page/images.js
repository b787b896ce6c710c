// The images open since the last Clear: each listed in turn in the worker,
// with the progress bar; the Shown selector, which names each; showing one
// (its listing, its details, what the status line says of it); and Clear.
import { $, paragraph, status } from './dom.js';
import { Listing } from './model.js';

import { view } from './listing_view.js';
import { listInWorker } from './lister.js';
import { setPanel, showDetails } from './details.js';
import { forgetWayBack } from './navigation.js';
import { resetSearch } from './search.js';
import { offerListing } from './copy.js';

// What the status line says was found: the command's words.
function found(r) {
  if (r.anomalies === 0) return 'nothing found amiss';
  const warning = r.damageWarning();
  return warning ? `damaged: ${warning} (see Details)` : `${r.anomalyCounts()} (see Details)`;
}

const Status = PELMORA.PageStatus;

const shown = $('shown');
const clearButton = $('clear');
const progressBox = $('progress-box');
const progress = $('progress');
const progressLabel = $('progress-label');

// Every image opened since the last Clear, listed or not: {name, status,
// console, result (a Listing, or null), failure (a sentence, or null)}.
const images = [];
let currentIndex = -1;

let session = 0;
let queue = Promise.resolve();

// Adds the files to those open, each listed in turn; the first of them is shown.
export function openFiles(files) {
  const id = ++session;
  performance.mark(`pelmora-open-${id}`);
  queue = queue.then(() => listFiles(files, id));
  return queue;
}

function showProgress(taken, total) {
  progress.max = total;
  progress.value = taken;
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
    const reply = await listInWorker(file.name, image, showProgress);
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
  // For tests and the timing script: the session is over, how long it
  // took, and where the time of the listing shown went.
  performance.measure(`pelmora-session-${id}`, {
    start: `pelmora-open-${id}`,
    detail: { times: images[first]?.result?.times ?? null },
  });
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
    status.textContent = `${entry.name}: ${r.lines} ${r.lines === 1 ? 'line' : 'lines'} listed; ${found(r)}.`;
  }
  const others = images.length - 1;
  if (others > 0) status.textContent += ` ${images.length} images open.`;
}

// Shows image `index` of those open; -1: none.
export function showImage(index) {
  currentIndex = index;
  const entry = images[index] || null;
  shown.value = String(index);
  const result = entry ? entry.result : null;
  offerListing(result);
  forgetWayBack();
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
  showDetails(entry);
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

shown.addEventListener('change', () => showImage(Number(shown.value)));
clearButton.addEventListener('click', clearImages);
