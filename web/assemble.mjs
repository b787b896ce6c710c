// Puts the page together as one file: page.html with page.css, page.js and
// the worker (the module's loader, the module's bytes in base64 and
// worker.js) inlined, so that it needs nothing beside it.
//
//   node assemble.mjs --source DIR --module LOADER.js --version V --out pelmora.html
//
// The module's bytes are read from the .wasm file beside its loader.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    source: { type: 'string' },
    module: { type: 'string' },
    version: { type: 'string' },
    out: { type: 'string' },
  },
});
for (const name of ['source', 'module', 'version', 'out']) {
  if (!values[name]) {
    console.error(`assemble.mjs: --${name} is missing`);
    process.exit(2);
  }
}

const read = (file) => fs.readFileSync(path.join(values.source, file), 'utf8');
const loader = fs.readFileSync(values.module, 'utf8');
const wasm = fs.readFileSync(values.module.replace(/\.js$/, '.wasm'));

const worker = [
  loader,
  `const PELMORA_WASM = '${wasm.toString('base64')}';`,
  read('worker.js'),
].join('\n');

// Inlined text must not end its element early nor change how the parser
// reads the rest of it.
function inlined(what, text, closing) {
  for (const mark of [closing, '<!--', '<script']) {
    if (text.toLowerCase().includes(mark)) {
      console.error(`assemble.mjs: ${what} holds "${mark}" and cannot be inlined`);
      process.exit(1);
    }
  }
  return text.trimEnd();
}

const parts = {
  VERSION: values.version,
  STYLE: inlined('page.css', read('page.css'), '</style'),
  WORKER: inlined('the worker', worker, '</script'),
  SCRIPT: inlined('page.js', read('page.js'), '</script'),
};
const page = read('page.html').replace(/\{\{([A-Z]+)\}\}/g, (whole, name) => {
  if (!(name in parts)) {
    console.error(`assemble.mjs: page.html asks for an unknown part ${whole}`);
    process.exit(1);
  }
  return parts[name];
});
fs.writeFileSync(values.out, page);
