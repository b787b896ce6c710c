// Joins the page's modules (web/page/*.js) into the one classic script
// that the page inlines: its security policy lets it load nothing, so no
// module can be imported while it runs.
//
// Each module is an ES module of a small form, read line by line:
//   import { name, ... } from './other.js';      at the start of a line
//   export function name / export async function name
//   export class Name / export const NAME = ...   at the start of a line
// The entry module and those it imports, and theirs, are put in the order
// of their imports, each before those that import it, each in a scope of
// its own: a module sees only what it declares, what it imports and the
// browser's globals (and PELMORA and PELMORA_EXAMPLE, written before it),
// as an ES module would. The joining fails on a cycle of imports, an
// import of a file or a name that is not there, or of a name that the
// module names nowhere else (a comment or a string may name it), a name
// exported twice, a form of import or export other than the above, a file
// of the folder that no module reaches, and a module that does not parse.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const NAME = '[A-Za-z_$][A-Za-z0-9_$]*';
const FILE = /^[a-z][a-z0-9_]*\.js$/;
// What a module is called in the joined script; no module may name it.
const HOLDER = 'page$';

// {file, imports: [{from, names, line}], exports: [name], body: lines}
// of one module's text. The body keeps the module's lines, its import
// lines blank and its export keywords taken out.
export function readModule(file, text) {
  const lines = text.replace(/\n$/, '').split('\n');
  const imports = [];
  const exports = [];
  const fail = (line, what) => {
    throw new Error(`${file}:${line}: ${what}`);
  };
  if (text.includes(HOLDER)) fail(lines.findIndex((l) => l.includes(HOLDER)) + 1, `"${HOLDER}" is the joining's own`);
  for (let i = 0; i < lines.length; ++i) {
    if (/^import\b/.test(lines[i])) {
      // An import may run over several lines, up to its ';'.
      let end = i;
      while (end < lines.length - 1 && !lines[end].includes(';')) ++end;
      const statement = lines.slice(i, end + 1).join('\n');
      const found = new RegExp(`^import\\s*\\{([^}]*)\\}\\s*from\\s*'(\\./[^']*)'\\s*;\\s*$`).exec(statement);
      if (!found) fail(i + 1, `cannot read this import: only "import { name, ... } from './file.js';"`);
      const names = found[1].split(',').map((name) => name.trim()).filter((name) => name !== '');
      for (const name of names) {
        if (!new RegExp(`^${NAME}$`).test(name)) fail(i + 1, `cannot read "${name}" in this import: a name, not renamed`);
      }
      if (names.length === 0) fail(i + 1, 'this import names nothing');
      imports.push({ from: found[2].slice(2), names, line: i + 1 });
      for (let j = i; j <= end; ++j) lines[j] = '';
      i = end;
    } else if (/^export\b/.test(lines[i])) {
      const found = new RegExp(`^export\\s+((?:async\\s+)?function\\s+|class\\s+|const\\s+)(${NAME})(?![\\w$])`).exec(lines[i]);
      if (!found) fail(i + 1, 'cannot read this export: only "export function", "export class" or "export const" and a name');
      if (exports.includes(found[2])) fail(i + 1, `"${found[2]}" is exported twice`);
      exports.push(found[2]);
      lines[i] = lines[i].replace(/^export\s+/, '');
    }
  }
  return { file, imports, exports, body: lines };
}

// The modules of `dir` that `entry` reaches, in the order they are to run:
// each after those it imports.
export function orderModules(dir, entry) {
  const modules = new Map();
  const order = [];
  const visiting = [];
  const visit = (file, from) => {
    if (modules.has(file)) return modules.get(file);
    if (visiting.includes(file)) {
      throw new Error(`${path.join(dir, from.file)}:${from.line}: the modules import each other in a cycle: ` +
        `${[...visiting.slice(visiting.indexOf(file)), file].join(' -> ')}`);
    }
    const where = path.join(dir, file);
    if (!FILE.test(file) || !fs.existsSync(where)) {
      const by = from ? `${path.join(dir, from.file)}:${from.line}: imports ${file}, ` : '';
      throw new Error(`${by}${where}: no such module (a module is a file name.js of ${dir})`);
    }
    visiting.push(file);
    const module = readModule(where, fs.readFileSync(where, 'utf8'));
    for (const request of module.imports) visit(request.from, { file, line: request.line });
    visiting.pop();
    modules.set(file, module);
    order.push(module);
    return module;
  };
  visit(entry, null);
  for (const file of fs.readdirSync(dir).sort()) {
    if (file.endsWith('.js') && !modules.has(file)) {
      throw new Error(`${path.join(dir, file)}: no module imports it, and ${entry} does not reach it`);
    }
  }
  return { modules, order };
}

// The one script of the modules that `entry` (of `dir`) reaches, and the
// files it was made of.
export function joinModules(dir, entry = 'main.js') {
  const { modules, order } = orderModules(dir, entry);
  const exporter = new Map();  // name -> the module that exports it
  for (const module of order) {
    for (const name of module.exports) {
      if (exporter.has(name)) {
        throw new Error(`${module.file}: "${name}" is exported by ${exporter.get(name).file} too: ` +
          'a name means one thing on the page');
      }
      exporter.set(name, module);
    }
  }
  const holder = (file) => HOLDER + file.replace(/\.js$/, '');
  const parts = [];
  for (const module of order) {
    const body = module.body.join('\n');
    const taken = [];
    for (const { from, names, line } of module.imports) {
      const source = modules.get(from);
      for (const name of names) {
        if (!source.exports.includes(name)) {
          throw new Error(`${module.file}:${line}: ${from} exports no "${name}"`);
        }
        if (!new RegExp(`(^|[^\\w$.])${name.replace(/\$/g, '\\$')}(?![\\w$])`).test(body)) {
          throw new Error(`${module.file}:${line}: "${name}" is imported and not used`);
        }
      }
      taken.push(`const { ${names.join(', ')} } = ${holder(from)};`);
    }
    // The head stands on a line of its own before the module's first, so
    // that a syntax error is told at the module's own line.
    const head = `const ${holder(path.basename(module.file))} = (() => { 'use strict'; ${taken.join(' ')}`;
    const tail = `return { ${module.exports.join(', ')} };\n})();`;
    try {
      new vm.Script(`${head}\n${body}\n${tail}`, { filename: module.file, lineOffset: -1 });
    } catch (error) {
      const at = /^\S+:\d+/m.exec(error.stack ?? '');
      throw new Error(`${at ? at[0] : module.file}: ${error.message}`);
    }
    parts.push(`// ${path.basename(module.file)}\n${head}\n${body}\n${tail}`);
  }
  return { script: parts.join('\n'), files: order.map((module) => module.file) };
}
