// Makes the images the page's tests open, with mkimage and make_image of
// the native build, lists each with the native command, and writes what the
// command printed and wrote into PELMORA_TEST_WORK/manifest.json for the
// tests to compare the page with.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { config, native } from './helpers.mjs';

const MiB = 1024 * 1024;
const work = config.work;
const images = path.join(work, 'images');
const runs = path.join(work, 'native');
fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(images, { recursive: true });
fs.mkdirSync(runs, { recursive: true });
const tools = native();
const source = (file) => path.join(config.sourceDir, file);

const hex = (n) => n.toString(16).toUpperCase().padStart(2, '0');

// One line per field, each between the plain marks "<" and ">", so that the
// text between them in the command's listing is exactly the field's item.
// `item`: the kind of the one item there, or null where the field writes no
// text of its own.
function fieldLines() {
  const lines = [];
  const add = (bytes, item) => lines.push({ bytes, item });
  for (let code = 0; code < 256; ++code) add(`FE ${hex(code)}`, 'keyword code');
  for (let b = 0; b < 0x1c; ++b) add(hex(b), 'control');
  for (const value of [0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535]) {
    add(`int:${value}`, 'integer');
  }
  const decimals = [
    // Zero, small and large exponents, and the borders of the plain layout.
    '00:0000000000', '00:1000000000', '00:3141592654', '80:1234567890', '7F:1234567890',
    'FB:1234567890', 'FC:1234567890', 'FF:5000000000', '05:1234567890', '06:1234567890',
    '02:0012345678', '00:0000000001', '9C:9999999999',
    // Exact ties at the sixth digit, which the nearest double settles, and
    // values just off them.
    '00:1234565000', '00:1000005000', '00:9999995000', '80:9999995000', '7F:9999995000',
    'FB:1250005000', '05:2500005000', '03:8765435000', 'E0:1000015000', '20:1000025000',
    '00:1234564999', '00:1234565001', '7F:9999999999',
    // Damaged nibbles, which carry into the place before them.
    '00:1A00000000', '03:9F00000000', '00:FFFFFFFFFF', '04:0ABCDEF012', '00:A000000000',
    '7F:FA00000000', '80:00000000AF',
  ];
  for (const field of decimals) add(`dec:${field}`, 'decimal');
  // Fields that write nothing: a decimal with an odd attribute, and the two
  // dropped fields.
  add('1D 01', null);
  add('1C 12 34', null);
  add('1E 12', null);
  // Every byte that stands for itself, 0x20 to 0xFF but the keyword prefix.
  const plain = [];
  for (let b = 0x20; b < 0x100; ++b) if (b !== 0xfe && b !== 0x3a) plain.push(hex(b));
  add(plain.join(' '), null);
  return lines;
}

function writeFieldImage() {
  const lines = fieldLines();
  const numbers = lines.map((_, i) => (i === 0 ? 0 : i === lines.length - 1 ? 65535 : i * 10));
  const list = ['preamble 0D'];
  lines.forEach((line, i) => list.push(`${numbers[i]} "<" ${line.bytes} ">"`));
  const listFile = path.join(work, 'fields.txt');
  fs.writeFileSync(listFile, list.join('\n') + '\n');
  execFileSync(tools.mkimage, [listFile, path.join(images, 'fields.bas')]);
  return lines.map((line, i) => ({ number: numbers[i], item: line.item }));
}

// So many one-byte lines that the view must spread them over its scroll range.
function writeShortLines(count) {
  const list = ['preamble 0D'];
  for (let i = 0; i < count; ++i) list.push(String(i % 65536));
  const listFile = path.join(work, 'short-lines.txt');
  fs.writeFileSync(listFile, list.join('\n') + '\n');
  execFileSync(tools.mkimage, [listFile, path.join(images, 'short-lines.bas')]);
}

function fromList(name, list) {
  execFileSync(tools.mkimage, [list, path.join(images, name)]);
}

function fromText(name, text) {
  const listFile = path.join(work, `${name}.txt`);
  fs.writeFileSync(listFile, text);
  fromList(name, listFile);
}

const fields = writeFieldImage();
fs.copyFileSync(source('examples/demo.bas'), path.join(images, 'demo.bas'));
fs.copyFileSync(source('examples/demo.bas'), path.join(images, 'a.b.c'));
fromList('damaged.bas', source('fuzz/seeds/damaged.txt'));
fs.copyFileSync(source('examples/damaged.bas'), path.join(images, 'every-damage.bas'));
fromList('every_rule.bas', source('fuzz/seeds/every_rule.txt'));
fromList('preamble.bas', source('fuzz/seeds/header_only.txt'));
fromText('illegal.bas', 'header FF 00 00 00 35 00 00 00 00 00 00 00 00 00 00 00 00 00\n10 {PRINT}\n');
fromText('late-mark.bas', 'header FF 00 00 00 34 00 00 00 00 00 00 00 00 00 01 00 00 00\n10 {PRINT}\n');
fs.writeFileSync(path.join(images, 'empty.bas'), new Uint8Array(0));
// The first 16 bytes of a valid header pass: the image ends in its preamble.
fs.writeFileSync(path.join(images, 'sixteen.bas'),
  fs.readFileSync(path.join(images, 'preamble.bas')).subarray(0, 16));
execFileSync(tools.make_image, ['constants', String(MiB), '3', path.join(images, 'constants.bas')]);
execFileSync(tools.make_image, ['random', String(MiB), '5', path.join(images, 'random.bas')]);
execFileSync(tools.make_image, ['plausible', String(16 * MiB), '1', path.join(images, 'plausible-16m.bas')]);
writeShortLines(600_000);

// Salvage: a record misframed in the middle, bytes before the first record
// and bytes to the end that frame none.
fromText('skips.bas', [
  'preamble 00 00 0D',
  'raw 00 05 02 41 42',
  '10 {PRINT} "A"',
  '20 {GOTO} int:10',
  '30 {GOTO} int:50',
  'raw 00 32 03 41 42 43 44',
].join('\n') + '\n');
fs.copyFileSync(source('examples/misframed.bas'), path.join(images, 'misframed.bas'));
// Four programs one after another, their numbers repeated: a jump goes to
// its number in its own program, else to the nearest in file order.
fromText('repeats.bas', [
  'preamble 00 00 0D',
  '10 {GOTO} int:30', '20 {END}', '30 {END}',
  '10 {GOTO} int:30', '20 {END}',
  '5 {GOTO} int:30', '6 {GOTO} int:30', '7 {END}',
  '1 {END}', '30 {END}',
].join('\n') + '\n');
const salvaged = ['misframed.bas', 'skips.bas', 'demo.bas'];

// The images of the cross-reference's table, shared with the command's
// and the library's tests: each NAME.txt, with NAME.xref.json beside it.
const xrefDir = source('tests/data/xref');
const xref = {};
for (const file of fs.readdirSync(xrefDir).filter((f) => f.endsWith('.txt')).sort()) {
  const name = file.replace(/\.txt$/, '.bas');
  fromList(name, path.join(xrefDir, file));
  xref[name] = JSON.parse(fs.readFileSync(path.join(xrefDir, file.replace(/\.txt$/, '.xref.json')), 'utf8'));
}

// The command's own run on each image, under the image's own name: its
// console is what a terminal shows, standard output and standard error
// as they come, and `warnings` the lines of standard error.
function listNatively(name, image, options = []) {
  const dir = path.join(runs, [...options, name].join(' '));
  fs.mkdirSync(dir, { recursive: true });
  if (image === null) {
    // Opens, and fails at the first read (no memory is mapped at address 0).
    // A folder would not do: the command lists the images a folder holds.
    fs.symlinkSync('/proc/self/mem', path.join(dir, name));
  } else {
    fs.copyFileSync(image, path.join(dir, name));
  }
  const terminal = path.join(work, 'terminal.txt');
  const out = fs.openSync(terminal, 'w');
  const run = spawnSync(tools.pelmora, [...options, name], { cwd: dir, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  if (run.error) throw run.error;
  const said = fs.readFileSync(terminal, 'utf8');
  const errors = spawnSync(tools.pelmora, [...options, name], { cwd: dir, encoding: 'utf8' }).stderr;
  const named = /^Output file : (.*)$/m.exec(said);
  const listing = named && fs.existsSync(path.join(dir, named[1])) ? path.join(dir, named[1]) : null;
  return {
    name, image, console: said, warnings: errors === '' ? [] : errors.trimEnd().split('\n'), status: run.status,
    listing, check: check(name, dir, options),
  };
}

// What the command's --check says of the image: its JSON line, and each
// anomaly's explanation from the text form, in the same order.
function check(name, dir, listOptions) {
  const options = { cwd: dir, encoding: 'utf8', maxBuffer: 1 << 30 };
  const json = spawnSync(tools.pelmora, ['--check', '--json', ...listOptions, name], options);
  const text = spawnSync(tools.pelmora, ['--check', ...listOptions, name], options);
  if (json.error || text.error) throw json.error || text.error;
  const report = JSON.parse(json.stdout.trim().split('\n')[0]);
  const escaped = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const row = new RegExp(`^${escaped}:\\d+: (?:line \\d+: )?[a-z-]+: (.*)$`);
  const explanations = text.stdout.split('\n').map((line) => row.exec(line)).filter(Boolean)
    .map((found) => found[1]);
  return { ...report, explanations };
}

const manifest = { cases: {}, salvaged: {}, fields, xref };
for (const name of fs.readdirSync(images).sort()) {
  manifest.cases[name] = listNatively(name, path.join(images, name));
}
for (const name of salvaged) manifest.salvaged[name] = listNatively(name, path.join(images, name), ['--salvage']);
// The command is given a file that opens but cannot be read; the page is
// given a file of that name and made to fail reading it.
manifest.cases['gone.bas'] = listNatively('gone.bas', null);
const unreadable = path.join(work, 'unreadable');
fs.mkdirSync(unreadable);
manifest.cases['gone.bas'].image = path.join(unreadable, 'gone.bas');
fs.copyFileSync(source('examples/demo.bas'), manifest.cases['gone.bas'].image);
fs.writeFileSync(path.join(work, 'manifest.json'), JSON.stringify(manifest, null, 2));
for (const entry of Object.values(manifest.cases)) {
  const listed = entry.listing ? `${fs.statSync(entry.listing).size} bytes listed` : 'no listing';
  console.log(`${entry.name}: exit ${entry.status}, ${listed}`);
}
