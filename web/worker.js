// The page's worker: lists one image at a time with the WebAssembly module,
// off the page's own thread, so that a large image never holds the page up.
//
// In:  {id, name, image}        image: an ArrayBuffer (transferred), or null
//                               when the page could not read the file
//      {warm: ArrayBuffer}      an image whose records to list as the page
//                               opens, so that the first image is listed fast
// Out: {id, type: 'progress', taken, total}
//                               image bytes listed so far, at most every 50 ms
//      {id, type: 'done', status, console, listingName, listing, itemBegin,
//       itemLength, itemKind, lineFirstItem, lineNumber, lineRecord,
//       anomaly, explanations, kindNames, kindIsDamage, longestLine, times}
//                               console: the command's lines as one string;
//                               listingName: the name the command gives the
//                               listing; explanations and kindNames: arrays
//                               of strings; times: milliseconds spent listing
//                               (after placing the image in the module's
//                               memory) and copying out; the rest are typed arrays,
//                               transferred (page_abi.h says what each holds)
//      {id, type: 'failed', reason}
//                               the module stopped; the next image gets a new one
//
// This file is inlined after the module's loader (createPelmoraModule),
// PELMORA_WASM, the module's bytes in base64, and PELMORA, the constants
// shared with the module (assemble.mjs).
'use strict';

const PROGRESS_INTERVAL_MS = 50;

let onProgress = () => {};
let modulePromise = null;

function moduleBytes() {
  const text = atob(PELMORA_WASM);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function lister() {
  if (modulePromise === null) {
    // Given its bytes, the loader fetches nothing.
    modulePromise = createPelmoraModule({
      wasmBinary: moduleBytes(),
      onProgress: (taken) => onProgress(taken),
      print: () => {},
      printErr: () => {},
    });
  }
  return modulePromise;
}

// Copies `count` elements of a typed-array type out of the module's memory.
function copyOut(module, Type, address, count) {
  if (count === 0) return new Type(0);
  return new Type(module.HEAPU8.buffer, address, count).slice();
}

// Writes bytes into fresh module memory and returns the address, or 0.
function place(module, bytes) {
  const address = module._malloc(Math.max(1, bytes.length));
  if (address !== 0) module.HEAPU8.set(bytes, address);
  return address;
}

const { OUT_OF_MEMORY } = PELMORA.PageStatus;
let placing = 0;  // ms spent putting the image into the module's memory

function list(module, id, name, image) {
  const nameBytes = new TextEncoder().encode(name);
  const nameAddress = place(module, nameBytes);
  if (image === null) {
    const status = nameAddress === 0
      ? OUT_OF_MEMORY : module._pelmora_page_cannot_read(nameAddress, nameBytes.length);
    module._free(nameAddress);
    return status;
  }
  const bytes = new Uint8Array(image);
  const started = performance.now();
  const imageAddress = place(module, bytes);
  placing = performance.now() - started;
  if (nameAddress === 0 || imageAddress === 0) {
    module._free(nameAddress);
    module._free(imageAddress);
    return OUT_OF_MEMORY;
  }
  let last = performance.now();
  onProgress = (taken) => {
    const now = performance.now();
    if (now - last < PROGRESS_INTERVAL_MS) return;
    last = now;
    postMessage({ id, type: 'progress', taken, total: bytes.length });
  };
  try {
    return module._pelmora_page_list(imageAddress, bytes.length, nameAddress, nameBytes.length);
  } finally {
    onProgress = () => {};
    module._free(imageAddress);
    module._free(nameAddress);
  }
}

async function handle({ id, name, image }) {
  let module;
  try {
    module = await lister();
    const started = performance.now();
    const status = list(module, id, name, image);
    const listed = performance.now();
    // An (address, count) pair of words for each part (page_abi.h).
    const parts = module._pelmora_page_parts() >>> 2;
    const address = (part) => module.HEAPU32[parts + 2 * part];
    const count = (part) => module.HEAPU32[parts + 2 * part + 1];
    const text = (part) => new TextDecoder().decode(
      module.HEAPU8.subarray(address(part), address(part) + count(part)));
    const lines = (part) => {
      const all = text(part);
      return all === '' ? [] : all.slice(0, -1).split('\n');
    };
    const column = (Type, part) => copyOut(module, Type, address(part), count(part));
    const { Part } = PELMORA;
    const result = {
      id,
      type: 'done',
      status,
      console: text(Part.CONSOLE),
      listingName: text(Part.LISTING_NAME),
      listing: column(Uint8Array, Part.LISTING),
      itemBegin: column(Uint32Array, Part.ITEM_BEGIN),
      itemLength: column(Uint8Array, Part.ITEM_LENGTH),
      itemKind: column(Uint8Array, Part.ITEM_KIND),
      lineFirstItem: column(Uint32Array, Part.LINE_FIRST_ITEM),
      lineNumber: column(Uint16Array, Part.LINE_NUMBER),
      lineRecord: column(Uint32Array, Part.LINE_RECORD),
      anomaly: column(Uint32Array, Part.ANOMALY),
      explanations: lines(Part.EXPLANATION),
      kindNames: lines(Part.KIND_NAME),
      kindIsDamage: column(Uint8Array, Part.KIND_IS_DAMAGE),
      longestLine: column(Uint32Array, Part.LONGEST_LINE)[0],
    };
    module._pelmora_page_release();
    result.times = { place: placing, list: listed - started - placing, copy: performance.now() - listed };
    postMessage(result, [result.listing.buffer, result.itemBegin.buffer, result.itemLength.buffer,
      result.itemKind.buffer, result.lineFirstItem.buffer, result.lineNumber.buffer,
      result.lineRecord.buffer, result.anomaly.buffer]);
  } catch (error) {
    modulePromise = null;  // an aborted module is not used again
    postMessage({ id, type: 'failed', reason: String(error && error.message || error) });
  }
}

// The module is made as the page opens, before the first image is chosen.
lister().catch(() => {
  modulePromise = null;
});

// The engine first runs the module's code as compiled quickly, and
// compiles what runs most again, better, while it runs: a listing that has
// started goes on in the first code. A listing of the example's records
// many times over, as the page opens, gets the better code made before the
// reader's first image, which it lists some twice as fast.
async function warm(example) {
  const bytes = new Uint8Array(example);
  const recordsAt = bytes.indexOf(0x0d, 18) + 1;
  if (recordsAt === 0) return;
  const records = bytes.subarray(recordsAt);
  const times = Math.ceil(WARM_BYTES / Math.max(1, records.length));
  const image = new Uint8Array(recordsAt + times * records.length);
  image.set(bytes.subarray(0, recordsAt));
  for (let i = 0; i < times; ++i) image.set(records, recordsAt + i * records.length);
  const module = await lister();
  list(module, 0, 'warm.bas', image.buffer);
  module._pelmora_page_release();
}
const WARM_BYTES = 1 << 20;

let queue = Promise.resolve();
self.onmessage = (event) => {
  if (event.data.warm) {
    queue = queue.then(() => warm(event.data.warm)).catch(() => {});
    return;
  }
  queue = queue.then(() => handle(event.data));
};
