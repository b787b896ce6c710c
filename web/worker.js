// The page's worker: lists one image at a time with the WebAssembly module,
// off the page's own thread, so that a large image never holds the page up.
//
// In:  {id, name, image, salvage}
//                               image: an ArrayBuffer (transferred), or null
//                               when the page could not read the file;
//                               salvage: frame records past damaged ones
//      {warm: ArrayBuffer}      an image whose records to list as the page
//                               opens, so that the first image is listed fast
//      {references: id}         the page has shown listing id: who jumps where
//                               in it may be sorted out
// Out: {id, type: 'progress', taken, total}
//                               image bytes listed so far, at most every 25 ms
//      {id, type: 'done', status, console, listingName, listing, itemBegin,
//       itemLength, itemKind, lineStarts, lineNumber, lineDamaged,
//       anomaly, skipped, explanation, explanationEnds, damage, longestLine,
//       widestNumber, times}
//                               console: the command's lines as one string;
//                               listingName: the name the command gives the
//                               listing; listing: its bytes, a Uint8Array
//                               (perhaps over a longer buffer); damage and
//                               longestLine: numbers; times: milliseconds
//                               spent listing and copying out; the rest are
//                               typed arrays, transferred, several of them
//                               over one buffer (page_abi.h says what each
//                               holds)
//      {id, type: 'references', referenceItem, referenceRow, incomingRow,
//       incomingEnd, incomingFrom, time}
//                               after 'done' for an image listed: who jumps
//                               where, sorted out once the listing has gone
//                               to the page, and the milliseconds it took
//      {id, type: 'failed', reason}
//                               the module stopped; the next image gets a new one
//
// This file is inlined after the module's loader (createPelmoraModule),
// PELMORA_WASM, the module's bytes in base64, and PELMORA, the constants
// shared with the C++ (assemble.mjs).
'use strict';

// Often enough that the bar moves several times while a 16 MiB image is
// listed, in a few tenths of a second at most.
const PROGRESS_INTERVAL_MS = 25;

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
      onRead: (buffer, size) => read(buffer, size),
      onWrite: (bytes, size) => write(bytes, size),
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

// Room for columns copied out of the module, in a buffer the worker owns
// and has done with (the image's): memory that is already the process's
// costs a fraction of fresh memory, whose every page the system must first
// clear. A column that does not fit has a buffer of its own.
class Room {
  constructor(buffer) {
    this.buffer = buffer;
    this.used = 0;
  }

  copyOut(module, Type, address, count) {
    const size = Type.BYTES_PER_ELEMENT;
    const at = Math.ceil(this.used / size) * size;
    if (this.buffer === null || at + count * size > this.buffer.byteLength) {
      return copyOut(module, Type, address, count);
    }
    const column = new Type(this.buffer, at, count);
    column.set(new Type(module.HEAPU8.buffer, address, count));
    this.used = at + count * size;
    return column;
  }
}

// Writes bytes into fresh module memory and returns the address, or 0.
function place(module, bytes) {
  const address = module._malloc(Math.max(1, bytes.length));
  if (address !== 0) module.HEAPU8.set(bytes, address);
  return address;
}

// The image being listed, read by the module a window at a time; and its
// listing, written here block by block, straight from the module's blocks.
let input = { module: null, bytes: new Uint8Array(0), at: 0 };
let output = { module: null, bytes: new Uint8Array(0), size: 0 };

function read(buffer, size) {
  const { module, bytes, at } = input;
  const count = Math.min(size, bytes.length - at);
  module.HEAPU8.set(bytes.subarray(at, at + count), buffer);
  input.at = at + count;
  return count;
}

// Room for the listing is taken as plausible programs need it, a byte and
// a half for each image byte, and doubled when a listing needs more.
function write(address, size) {
  const { module, bytes } = output;
  const needed = output.size + size;
  if (needed > bytes.length) {
    let larger;
    try {
      larger = new Uint8Array(Math.max(needed, 2 * bytes.length));
    } catch {
      return 0;  // memory ran out
    }
    larger.set(bytes.subarray(0, output.size));
    output.bytes = larger;
  }
  output.bytes.set(module.HEAPU8.subarray(address, address + size), output.size);
  output.size = needed;
  return 1;
}

// The listing written, taken from the worker, if there is one to keep: a
// buffer much longer than the listing is cut to it.
function takeListing(kept) {
  const { bytes, size } = output;
  output = { module: null, bytes: new Uint8Array(0), size: 0 };
  if (!kept) return new Uint8Array(0);
  return size < bytes.length - bytes.length / 4 ? bytes.slice(0, size) : bytes.subarray(0, size);
}

const { OUT_OF_MEMORY, LISTED, ENDED_IN_PREAMBLE } = PELMORA.PageStatus;

function list(module, id, name, image, salvage = false) {
  const nameBytes = new TextEncoder().encode(name);
  const nameAddress = place(module, nameBytes);
  if (image === null) {
    const status = nameAddress === 0
      ? OUT_OF_MEMORY : module._pelmora_page_cannot_read(nameAddress, nameBytes.length);
    module._free(nameAddress);
    return status;
  }
  if (nameAddress === 0) return OUT_OF_MEMORY;
  const bytes = new Uint8Array(image);
  input = { module, bytes, at: 0 };
  let listing;
  try {
    listing = new Uint8Array(bytes.length + Math.ceil(bytes.length / 2) + 65536);
  } catch {
    listing = new Uint8Array(65536);  // grown as the listing needs
  }
  output = { module, bytes: listing, size: 0 };
  let last = performance.now();
  onProgress = (taken) => {
    const now = performance.now();
    if (now - last < PROGRESS_INTERVAL_MS) return;
    last = now;
    postMessage({ id, type: 'progress', taken, total: bytes.length });
  };
  try {
    return module._pelmora_page_list(bytes.length, nameAddress, nameBytes.length, salvage ? 1 : 0);
  } finally {
    onProgress = () => {};
    input = { module: null, bytes: new Uint8Array(0), at: 0 };
    module._free(nameAddress);
  }
}

async function handle({ id, name, image, salvage }) {
  let module;
  try {
    module = await lister();
    const started = performance.now();
    const status = list(module, id, name, image, salvage);
    const listed = performance.now();
    // An (address, count) pair of words for each part (page_abi.h).
    const parts = module._pelmora_page_parts() >>> 2;
    const address = (part) => module.HEAPU32[parts + 2 * part];
    const count = (part) => module.HEAPU32[parts + 2 * part + 1];
    const text = (part) => new TextDecoder().decode(
      module.HEAPU8.subarray(address(part), address(part) + count(part)));
    const room = new Room(image);
    const column = (Type, part) => room.copyOut(module, Type, address(part), count(part));
    const { Part } = PELMORA;
    const kept = status === LISTED || status === ENDED_IN_PREAMBLE;
    const result = {
      id,
      type: 'done',
      status,
      console: text(Part.CONSOLE),
      listingName: text(Part.LISTING_NAME),
      listing: takeListing(kept),
      itemBegin: column(Uint32Array, Part.ITEM_BEGIN),
      itemLength: column(Uint8Array, Part.ITEM_LENGTH),
      itemKind: column(Uint8Array, Part.ITEM_KIND),
      lineStarts: column(Uint32Array, Part.LINE_START),
      lineNumber: column(Uint16Array, Part.LINE_NUMBER),
      lineDamaged: column(Uint8Array, Part.LINE_DAMAGED),
      anomaly: column(Uint32Array, Part.ANOMALY),
      skipped: column(Uint32Array, Part.SKIPPED),
      explanation: column(Uint8Array, Part.EXPLANATION),
      explanationEnds: column(Uint32Array, Part.EXPLANATION_END),
      damage: column(Uint32Array, Part.DAMAGE)[0],
      longestLine: column(Uint32Array, Part.LONGEST_LINE)[0],
      widestNumber: column(Uint32Array, Part.WIDEST_NUMBER)[0],
    };
    result.times = { list: listed - started, copy: performance.now() - listed };
    const columns = [result.listing, result.itemBegin, result.itemLength, result.itemKind,
      result.lineStarts, result.lineNumber, result.lineDamaged, result.anomaly, result.skipped,
      result.explanation, result.explanationEnds];
    postMessage(result, [...new Set(columns.map((column) => column.buffer))]);
    // Who jumps where follows the listing, once the page has shown it: on
    // one core, it would slow the page's first draw.
    if (kept) {
      await new Promise((resolve) => { goOn.set(id, resolve); });
      const resolving = performance.now();
      module._pelmora_page_resolve();
      const again = module._pelmora_page_parts() >>> 2;
      const fresh = (Type, part) => copyOut(module, Type, module.HEAPU32[again + 2 * part],
        module.HEAPU32[again + 2 * part + 1]);
      const references = {
        id,
        type: 'references',
        referenceItem: fresh(Uint32Array, Part.REFERENCE_ITEM),
        referenceRow: fresh(Uint32Array, Part.REFERENCE_ROW),
        incomingRow: fresh(Uint32Array, Part.INCOMING_ROW),
        incomingEnd: fresh(Uint32Array, Part.INCOMING_END),
        incomingFrom: fresh(Uint32Array, Part.INCOMING_FROM),
      };
      references.time = performance.now() - resolving;
      postMessage(references, [references.referenceItem.buffer, references.referenceRow.buffer,
        references.incomingRow.buffer, references.incomingEnd.buffer, references.incomingFrom.buffer]);
    }
    module._pelmora_page_release();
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
  const { HEADER_SIZE, PREAMBLE_END } = PELMORA.Image;
  const recordsAt = bytes.indexOf(PREAMBLE_END, HEADER_SIZE) + 1;
  if (recordsAt === 0) return;
  const records = bytes.subarray(recordsAt);
  const times = Math.ceil(WARM_BYTES / Math.max(1, records.length));
  const image = new Uint8Array(recordsAt + times * records.length);
  image.set(bytes.subarray(0, recordsAt));
  for (let i = 0; i < times; ++i) image.set(records, recordsAt + i * records.length);
  const module = await lister();
  // Twice: code that runs once a listing, as the sorting out of who jumps
  // where does, is made better only for the call after the one that ran it.
  for (let round = 0; round < 2; ++round) {
    list(module, 0, 'warm.bas', image.buffer);
    takeListing(false);
    module._pelmora_page_resolve();
    module._pelmora_page_release();
  }
}
const WARM_BYTES = 1 << 20;

let queue = Promise.resolve();
const goOn = new Map();  // id -> what lets a listing's references be sorted out
self.onmessage = (event) => {
  if (event.data.references !== undefined) {
    goOn.get(event.data.references)?.();
    goOn.delete(event.data.references);
    return;
  }
  if (event.data.warm) {
    queue = queue.then(() => warm(event.data.warm)).catch(() => {});
    return;
  }
  queue = queue.then(() => handle(event.data));
};
