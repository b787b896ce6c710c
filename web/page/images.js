// The images open since the last Clear: each listed in turn in the worker,
// with the progress bar; the Shown selector, which names each; showing one
// (its listing, its details, what the status line says of it); and Clear.
import { $, paragraph, status } from './dom.js';
import { Listing } from './model.js';

import { view } from './listing_view.js';
import { listInWorker, referencesNow } from './lister.js';
import { setPanel, showDetails } from './details.js';
import { forgetWayBack } from './navigation.js';
import { resetSearch } from './search.js';
import { offerListing } from './copy.js';

// What the status line says was found: the command's words, as it warns
// of a damaged image.
function found(name, r) {
  if (r.anomalies === 0) return 'nothing found amiss.';
  const warning = r.damageWarning();
  return warning ? `${name} is damaged: ${warning}; Details lists them.` : `${r.anomalyCounts()}; Details lists them.`;
}

const Status = PELMORA.PageStatus;

const shown = $('shown');
const clearButton = $('clear');
const progressBox = $('progress-box');
const progress = $('progress');
const progressLabel = $('progress-label');
const salvageSwitch = $('salvage');

// Every image opened since the last Clear, listed or not: {file, name,
// status, console, result (a Listing, or null), failure (a sentence, or
// null)}. The file is kept, to be listed again when Salvage is turned.
const images = [];
let currentIndex = -1;

let session = 0;
let queue = Promise.resolve();

// Adds the files to those open, each listed in turn; the first of them is
// shown. A file open already (the same name, size and time) is not added
// twice: it is shown.
export function openFiles(files) {
  const id = ++session;
  performance.mark(`pelmora-open-${id}`);
  queue = queue.then(() => listFiles(files, id));
  return queue;
}

// Lists every image open again, as the Salvage switch now says, and shows
// the one shown before.
function listAgain() {
  const id = ++session;
  performance.mark(`pelmora-open-${id}`);
  queue = queue.then(async () => {
    const shownBefore = currentIndex;
    await listEach(images.map((entry) => entry.file), id, (entry, index) => {
      images[index] = entry;
      shown.options[index].textContent = optionText(entry);
      return index === shownBefore;
    });
  });
  return queue;
}

function showProgress(taken, total) {
  progress.max = total;
  progress.value = taken;
}

const sameFile = (a, b) => a.name === b.name && a.size === b.size && a.lastModified === b.lastModified;

async function listFiles(files, id) {
  const fresh = [];
  let first = -1;
  for (const file of files) {
    const open = images.findIndex((entry) => sameFile(entry.file, file));
    if (open >= 0) {
      if (first < 0) first = open;
    } else if (!fresh.some((other) => sameFile(other, file))) {
      fresh.push(file);
    }
  }
  let showNext = first < 0;
  await listEach(fresh, id, (entry) => {
    images.push(entry);
    addOption(images.length - 1);
    const show = showNext;
    showNext = false;
    return show;
  }, first);
}

// Lists the files one after another, with the progress bar; place(entry,
// index) puts each where it belongs and says whether it is the one to show
// (shown as soon as it is listed). `shownAlready`: the image to show if
// none of these is.
async function listEach(files, id, place, shownAlready = -1) {
  document.body.setAttribute('aria-busy', 'true');
  const salvage = salvageSwitch.checked;
  let showing = null;
  for (const [index, file] of files.entries()) {
    progressLabel.textContent = `Listing ${file.name}`;
    progress.max = Math.max(1, file.size);
    progress.value = 0;
    progressBox.hidden = false;
    status.classList.remove('failed');
    status.textContent = files.length > 1
      ? `Listing ${file.name} (${index + 1} of ${files.length})...` : `Listing ${file.name}...`;
    const { entry, references } = await listFile(file, salvage);
    if (place(entry, index)) {
      showing = entry;
      const drawing = performance.now();
      showImage(images.indexOf(entry));
      // Laid out now, as the next frame would lay it out anyway, so that
      // the time it took to show counts laying it out.
      void view.element.offsetHeight;
      if (entry.result) entry.result.times.draw = performance.now() - drawing;
      // For the timing script: the listing is shown.
      performance.measure(`pelmora-shown-${id}`, { start: `pelmora-open-${id}` });
    }
    // Who jumps where follows, once the listing shown has been painted: the
    // rows are drawn again with their links.
    if (entry === showing) await new Promise((painted) => requestAnimationFrame(() => setTimeout(painted, 0)));
    if (entry.result) referencesNow(entry.request);
    const message = await references;
    if (entry.result && message) {
      entry.result.takeReferences(message);
      entry.result.times.references = message.time;
      if (view.result === entry.result) view.rebuild();
    }
  }
  if (showing === null && shownAlready >= 0) showImage(shownAlready);
  progressBox.hidden = true;
  document.body.removeAttribute('aria-busy');
  describeShown();
  // For tests and the timing script: the session is over, how long it
  // took, and where the time of the listing shown went.
  performance.measure(`pelmora-session-${id}`, {
    start: `pelmora-open-${id}`,
    detail: { times: showing?.result?.times ?? null },
  });
  document.body.dataset.session = String(id);
}

// One file listed in the worker: its entry, and the worker's word on who
// jumps where in it (null where it was not listed), which comes after.
async function listFile(file, salvage) {
  let image = null;
  const started = performance.now();
  try {
    image = await file.arrayBuffer();
  } catch {
    image = null;  // listed as an image that cannot be read
  }
  const read = performance.now();
  let heard;
  const references = new Promise((resolve) => { heard = resolve; });
  const reply = await listInWorker(file.name, image, salvage, showProgress, heard);
  const replied = performance.now();
  const entry = {
    file, name: file.name, status: null, console: '', result: null, failure: null, request: reply.id,
  };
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
  return { entry, references };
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
    status.textContent = `${entry.name}: ${r.lines} ${r.lines === 1 ? 'line' : 'lines'} listed; ${found(entry.name, r)}`;
  }
  if (images.length > 1) status.textContent += ` ${openCount()}`;
}

// "2 images open; 1 failed: bad.bas: Illegal header.": every image open,
// and each that could not be listed, in the command's words.
function openCount() {
  const failed = images.filter((entry) => entry.result === null);
  const open = `${images.length} images open`;
  if (failed.length === 0) return `${open}.`;
  const why = failed.map((entry) => `${entry.name}: ${entry.failure.replace(/^Error: /, '')}`);
  return `${open}; ${failed.length} failed: ${why.join('; ')}${/[.]$/.test(why[why.length - 1]) ? '' : '.'}`;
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
salvageSwitch.addEventListener('change', () => {
  if (images.length > 0) listAgain();
});
clearButton.addEventListener('click', clearImages);
