// The page's side of the worker (worker.js), which lists images with the
// WebAssembly module off the page's thread: started as the page opens,
// started again if it stops, asked for one listing at a time.
import { $ } from './dom.js';

const { LISTED, ENDED_IN_PREAMBLE } = PELMORA.PageStatus;

let worker = null;
let nextRequest = 0;
const pending = new Map();  // id -> {resolve, onProgress, onReferences}

function startWorker() {
  worker = new Worker(URL.createObjectURL(
    new Blob([$('worker-source').textContent], { type: 'text/javascript' })));
  worker.addEventListener('message', (event) => {
    const message = event.data;
    const request = pending.get(message.id);
    if (!request) return;
    if (message.type === 'progress') {
      request.onProgress(message.taken, message.total);
      return;
    }
    if (message.type === 'references') {
      pending.delete(message.id);
      request.onReferences(message);
      return;
    }
    // A listing is followed by who jumps where; anything else is the last word.
    if (message.type !== 'done' || (message.status !== LISTED && message.status !== ENDED_IN_PREAMBLE)) {
      pending.delete(message.id);
      request.onReferences(null);
    }
    request.resolve(message);
  });
  worker.addEventListener('error', (event) => {
    // The worker stopped: every image waiting for it fails, and a new
    // worker lists the next.
    for (const [id, request] of pending) {
      request.resolve({ id, type: 'failed', reason: event.message || 'the worker stopped' });
      request.onReferences(null);
    }
    pending.clear();
    worker.terminate();
    startWorker();
  });
}
startWorker();

// Has the worker list an image's records over and over, so that the
// reader's first image is listed by its best code (worker.js says why).
export function warmLister(image) {
  worker.postMessage({ warm: image });
}

// Lets the worker sort out who jumps where in listing id, once the page
// has shown it (or will not).
export function referencesNow(id) {
  worker.postMessage({ references: id });
}

// Lists one image in the worker (salvage: framing records past damaged
// ones); resolves with the worker's 'done' or 'failed'. onProgress(taken,
// total) hears how many of its bytes are listed; onReferences(message) is
// told who jumps where, after 'done' for an image listed (null: the worker
// stopped first).
export function listInWorker(name, image, salvage, onProgress, onReferences) {
  const id = ++nextRequest;
  return new Promise((resolve) => {
    pending.set(id, { resolve, onProgress, onReferences });
    worker.postMessage({ id, name, image, salvage }, image ? [image] : []);
  });
}
