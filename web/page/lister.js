// The page's side of the worker (worker.js), which lists images with the
// WebAssembly module off the page's thread: started as the page opens,
// started again if it stops, asked for one listing at a time.
import { $ } from './dom.js';

let worker = null;
let nextRequest = 0;
const pending = new Map();  // id -> {resolve, onProgress}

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
    pending.delete(message.id);
    request.resolve(message);
  });
  worker.addEventListener('error', (event) => {
    // The worker stopped: every image waiting for it fails, and a new
    // worker lists the next.
    for (const [id, request] of pending) {
      request.resolve({ id, type: 'failed', reason: event.message || 'the worker stopped' });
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

// Lists one image in the worker (salvage: framing records past damaged
// ones); resolves with the worker's last message. onProgress(taken, total)
// hears how many of its bytes are listed.
export function listInWorker(name, image, salvage, onProgress) {
  const id = ++nextRequest;
  return new Promise((resolve) => {
    pending.set(id, { resolve, onProgress });
    worker.postMessage({ id, name, image, salvage }, image ? [image] : []);
  });
}
