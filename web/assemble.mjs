// Puts the page together as one file: page.html with page.css, page.js and
// the worker (the module's loader, the module's bytes in base64 and
// worker.js) inlined, so that it needs nothing beside it.
//
//   node assemble.mjs --source DIR --library-header pelmora.h --module LOADER.js
//                     --example IMAGE --version V --out pelmora.html
//
// The module's bytes are read from the .wasm file beside its loader. The
// constants that the scripts share with the module (PELMORA, in both) are
// read from the C++: the enums of page_abi.h and the library's ItemKind.
// The example the page offers (PELMORA_EXAMPLE) is IMAGE's bytes, under
// its own name.
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
  options: {
    source: { type: 'string' },
    'library-header': { type: 'string' },
    module: { type: 'string' },
    example: { type: 'string' },
    version: { type: 'string' },
    out: { type: 'string' },
  },
});
for (const name of ['source', 'library-header', 'module', 'example', 'version', 'out']) {
  if (!values[name]) {
    console.error(`assemble.mjs: --${name} is missing`);
    process.exit(2);
  }
}

const read = (file) => fs.readFileSync(path.join(values.source, file), 'utf8');
const loader = fs.readFileSync(values.module, 'utf8');
const wasm = fs.readFileSync(values.module.replace(/\.js$/, '.wasm'));

// The enumerators of `enum [class] NAME [: TYPE] { ... };` in C++ text, as
// {CONSTANT_CASE: value}: kLineNumber becomes LINE_NUMBER.
function cppEnum(text, name, file) {
  const found = new RegExp(`enum\\s+(?:class\\s+)?${name}\\b[^{;]*\\{([^}]*)\\}`).exec(text);
  if (!found) {
    console.error(`assemble.mjs: no enum ${name} in ${file}`);
    process.exit(1);
  }
  const values = {};
  let next = 0;
  for (const entry of found[1].replace(/\/\/[^\n]*/g, '').split(',')) {
    const item = /^\s*k([A-Za-z0-9]+)\s*(?:=\s*(\d+))?\s*$/.exec(entry);
    if (!item) {
      if (entry.trim() !== '') {
        console.error(`assemble.mjs: cannot read "${entry.trim()}" in enum ${name} of ${file}`);
        process.exit(1);
      }
      continue;
    }
    if (item[2] !== undefined) next = Number(item[2]);
    values[item[1].replace(/([a-z0-9])([A-Z])/g, '$1_$2').toUpperCase()] = next++;
  }
  return values;
}

const abi = read('page_abi.h');
const libraryHeader = fs.readFileSync(values['library-header'], 'utf8');
const constants = `const PELMORA = ${JSON.stringify({
  PageStatus: cppEnum(abi, 'PageStatus', 'page_abi.h'),
  Part: cppEnum(abi, 'Part', 'page_abi.h'),
  AnomalyLine: cppEnum(abi, 'AnomalyLine', 'page_abi.h'),
  AnomalyShape: cppEnum(abi, 'AnomalyShape', 'page_abi.h'),
  ItemKind: cppEnum(libraryHeader, 'ItemKind', values['library-header']),
})};`;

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
  SCRIPT: inlined('page.js', [constants, example, read('page.js')].join('\n'), '</script'),
};
const page = read('page.html').replace(/\{\{([A-Z]+)\}\}/g, (whole, name) => {
  if (!(name in parts)) {
    console.error(`assemble.mjs: page.html asks for an unknown part ${whole}`);
    process.exit(1);
  }
  return parts[name];
});
fs.writeFileSync(values.out, page);
