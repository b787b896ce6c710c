// Puts the page together as one file: page.html with page.css, the page's
// script (the modules of page/, joined) and the worker (the module's
// loader, the module's bytes in base64 and worker.js) inlined, so that it
// needs nothing beside it.
//
//   node assemble.mjs --source DIR --library-header pelmora.h --format-header format.h
//                     --listing-header listing_stream.h --module LOADER.js
//                     --example IMAGE --version V --out pelmora.html
//
// The module's bytes are read from the .wasm file beside its loader. The
// constants that the scripts share with the C++ (PELMORA, in both) are read
// from the headers (assemble/constants.mjs says which). The example the
// page offers (PELMORA_EXAMPLE) is IMAGE's bytes, under its own name.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { pageConstants } from './assemble/constants.mjs';
import { joinModules } from './assemble/modules.mjs';

const { values } = parseArgs({
  options: {
    source: { type: 'string' },
    'library-header': { type: 'string' },
    'format-header': { type: 'string' },
    'listing-header': { type: 'string' },
    module: { type: 'string' },
    example: { type: 'string' },
    version: { type: 'string' },
    out: { type: 'string' },
  },
});
const required = ['source', 'library-header', 'format-header', 'listing-header', 'module', 'example', 'version',
  'out'];
for (const name of required) {
  if (!values[name]) {
    console.error(`assemble.mjs: --${name} is missing`);
    process.exit(2);
  }
}

function fail(message) {
  console.error(`assemble.mjs: ${message}`);
  process.exit(1);
}

const read = (file) => fs.readFileSync(path.join(values.source, file), 'utf8');
const loader = fs.readFileSync(values.module, 'utf8');
const wasm = fs.readFileSync(values.module.replace(/\.js$/, '.wasm'));

const header = (file) => ({ text: fs.readFileSync(file, 'utf8'), file });
let constants;
let script;
try {
  constants = `const PELMORA = ${JSON.stringify(pageConstants({
    abi: header(path.join(values.source, 'page_abi.h')),
    library: header(values['library-header']),
    format: header(values['format-header']),
    listingStream: header(values['listing-header']),
  }))};`;
  script = joinModules(path.join(values.source, 'page')).script;
} catch (error) {
  fail(error.message);
}

const example = `const PELMORA_EXAMPLE = ${JSON.stringify({
  name: path.basename(values.example),
  bytes: fs.readFileSync(values.example).toString('base64'),
})};`;

const worker = [
  loader,
  `const PELMORA_WASM = '${wasm.toString('base64')}';`,
  constants,
  read('worker.js'),
].join('\n');

// Inlined text must not end its element early nor change how the parser
// reads the rest of it.
function inlined(what, text, closing) {
  for (const mark of [closing, '<!--', '<script']) {
    if (text.toLowerCase().includes(mark)) fail(`${what} holds "${mark}" and cannot be inlined`);
  }
  return text.trimEnd();
}

const parts = {
  VERSION: values.version,
  STYLE: inlined('page.css', read('page.css'), '</style'),
  WORKER: inlined('the worker', worker, '</script'),
  SCRIPT: inlined("the page's script", [constants, example, script].join('\n'), '</script'),
};
const page = read('page.html').replace(/\{\{([A-Z]+)\}\}/g, (whole, name) => {
  if (!(name in parts)) fail(`page.html asks for an unknown part ${whole}`);
  return parts[name];
});
fs.writeFileSync(values.out, page);
