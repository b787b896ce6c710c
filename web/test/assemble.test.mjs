// What putting the page together can get wrong that the page's own tests
// would not show plainly: the joining of the page's modules (their order,
// their scopes, and every way a set of modules is refused), and the
// reading of constants out of C++ text (rows wrapped or split into
// adjacent literals, and rows it must refuse rather than misread).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import { anomalyKinds } from '../assemble/constants.mjs';
import { cppCharArray, cppEnum, cppInteger } from '../assemble/cpp.mjs';
import { joinModules } from '../assemble/modules.mjs';

const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// A folder of modules: {file name: text}.
function folder(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelmora-assemble-'));
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  return dir;
}

// The joined script run with a `said` list of its own for the modules to
// write to; what they wrote, or the error they stopped at.
function run(files) {
  const { script } = joinModules(folder(files));
  const context = { said: [] };
  vm.runInNewContext(script, context);
  return context.said;
}

describe('joining the modules', () => {
  test('each runs once, after those it imports, in a scope of its own', () => {
    const said = run({
      'main.js': "import { twice } from './maths.js';\nimport { shown } from './show.js';\n" +
        "const local = 'main';\nsaid.push(shown(twice(21)), local);\n",
      'show.js': "import { twice } from './maths.js';\nconst local = 'show';\nsaid.push(local);\n" +
        'export function shown(n) { return `${n} (twice ${twice(1)})`; }\n',
      'maths.js': "const local = 'maths';\nsaid.push(local);\nexport const twice = (n) => 2 * n;\n",
    });
    assert.deepEqual(said, ['maths', 'show', '42 (twice 2)', 'main']);
  });

  test('a module reaches no name of another that it does not import', () => {
    const files = {
      'main.js': "import { one } from './a.js';\nsaid.push(one, typeof hidden, typeof two);\n" +
        'said.push(two);\n',
      'a.js': 'const hidden = 0;\nexport const one = 1;\nexport const two = 2;\n',
    };
    assert.throws(() => run(files), (error) => error.name === 'ReferenceError' && /two/.test(error.message));
  });

  // Each set of modules is refused, with words that name the fault.
  const refused = [
    ['a cycle of imports', {
      'main.js': "import { a } from './a.js';\na();\n",
      'a.js': "import { b } from './b.js';\nexport function a() { b(); }\n",
      'b.js': "import { a } from './a.js';\nexport function b() { a(); }\n",
    }, /b\.js:1: the modules import each other in a cycle: a\.js -> b\.js -> a\.js/],
    ['a module that imports itself', {
      'main.js': "import { main } from './main.js';\nexport function main() { main(); }\n",
    }, /cycle: main\.js -> main\.js/],
    ['an import of a file that is not there', {
      'main.js': "import { a } from './missing.js';\na();\n",
    }, /main\.js:1: imports missing\.js, .*missing\.js: no such module/],
    ['an import from outside the folder', {
      'main.js': "import { a } from './sub/a.js';\na();\n",
    }, /no such module/],
    ['an import of a name the module does not export', {
      'main.js': "import { a, c } from './a.js';\na(c);\n",
      'a.js': 'export function a() {}\nconst c = 1;\n',
    }, /main\.js:1: a\.js exports no "c"/],
    ['a name that two modules export', {
      'main.js': "import { a } from './a.js';\nimport { b } from './b.js';\na(b);\n",
      'a.js': 'export const a = 1;\nexport const shared = 1;\n',
      'b.js': 'export const b = 1;\nexport const shared = 2;\n',
    }, /b\.js: "shared" is exported by .*a\.js too/],
    ['a name that one module exports twice', {
      'main.js': 'export const a = 1;\nexport function a() {}\n',
    }, /main\.js:2: "a" is exported twice/],
    ['an import that is not used', {
      'main.js': "import { a, b } from './a.js';\na(x.b);\n",
      'a.js': 'export function a() {}\nexport function b() {}\n',
    }, /main\.js:1: "b" is imported and not used/],
    ['a module that no module reaches', {
      'main.js': 'export const a = 1;\n',
      'stray.js': 'export const b = 1;\n',
    }, /stray\.js: no module imports it, and main\.js does not reach it/],
    ['a default import', {
      'main.js': "import a from './a.js';\na();\n", 'a.js': 'export function a() {}\n',
    }, /main\.js:1: cannot read this import/],
    ['a renamed import', {
      'main.js': "import { a as b } from './a.js';\nb();\n", 'a.js': 'export function a() {}\n',
    }, /main\.js:1: cannot read "a as b" in this import/],
    ['a default export', { 'main.js': 'export default 1;\n' }, /main\.js:1: cannot read this export/],
    ['an exported let, which an importer would not see change', {
      'main.js': 'export let a = 1;\n',
    }, /main\.js:1: cannot read this export/],
    ['a module that does not parse', {
      'main.js': "import { a } from './a.js';\na();\n",
      'a.js': '// fine\nexport function a() {\n  return (1;\n}\n',
    }, /a\.js:3: SyntaxError|a\.js:3: .*(Unexpected|missing)/],
    ['a module that names what the joining calls a module', {
      'main.js': 'const x = page$other;\n',
    }, /main\.js:1: "page\$" is the joining's own/],
  ];
  for (const [what, files, message] of refused) {
    test(`refuses ${what}`, () => {
      assert.throws(() => joinModules(folder(files)), message);
    });
  }

  test("the page's own modules join, and parse as one script", () => {
    const { script, files } = joinModules(path.join(sourceDir, 'web/page'));
    assert.equal(path.basename(files[files.length - 1]), 'main.js');
    assert.doesNotThrow(() => new vm.Script(script));
  });
});

describe('constants read from C++ text', () => {
  test('a table wrapped over lines, with adjacent literals and comments', () => {
    const text = `
      // Not the table: kAnomalyKindTable is named here in a comment only.
      inline constexpr AnomalyKindInfo kAnomalyKindTable[] = {
          {AnomalyKind::kCutShort, "cut-" "short", /* damage */ true, AnomalyValue::kNone,
           "the image ends inside this record; "
           "it is dropped", ""},
          // a kind that is not damage, over three lines
          {AnomalyKind::kMissingTarget,
           "missing-target", false,
           AnomalyValue::kDecimal, "no line \\"{\\" ", " in this image"}
      };`;
    assert.deepEqual(anomalyKinds({ text, file: 'kinds.h' }), {
      AnomalyKind: { CUT_SHORT: 0, MISSING_TARGET: 1 },
      AnomalyKindTable: [{ name: 'cut-short', damage: true }, { name: 'missing-target', damage: false }],
    });
  });

  // Rows that cannot be read fail with the row's line and number.
  const table = (rows) => `inline constexpr AnomalyKindInfo kAnomalyKindTable[] = {\n${rows}\n};\n`;
  const good = '    {AnomalyKind::kCutShort, "cut-short", true, AnomalyValue::kNone, "a", ""},';
  const unreadable = [
    ['a field missing', '    {AnomalyKind::kOverrun, "overrun", true, AnomalyValue::kNone, "a"},',
      /kinds\.h:3: cannot read row 2 of kAnomalyKindTable: a row is \{AnomalyKind::kName/],
    ['a field more', '    {AnomalyKind::kOverrun, "overrun", true, AnomalyValue::kNone, "a", "", 1},',
      /kinds\.h:3: cannot read row 2/],
    ['an expression for a field', '    {AnomalyKind::kOverrun, "overrun", 1 | 2, AnomalyValue::kNone, "a", ""},',
      /kinds\.h:3: cannot read row 2 of kAnomalyKindTable: "\|" follows field 3/],
    ['designated fields', '    {.kind = AnomalyKind::kOverrun, "overrun", true, AnomalyValue::kNone, "a", ""},',
      /kinds\.h:3: cannot read row 2 of kAnomalyKindTable: "\." is not a name, a number or a string/],
    ['a prefixed literal', '    {AnomalyKind::kOverrun, u8"overrun", true, AnomalyValue::kNone, "a", ""},',
      /kinds\.h:3: cannot read the literal u8"/],
    ['damage that is not true or false', '    {AnomalyKind::kOverrun, "overrun", yes, AnomalyValue::kNone, "a", ""},',
      /kinds\.h:3: cannot read row 2/],
    ['a kind of another enum', '    {ItemKind::kKeyword, "overrun", true, AnomalyValue::kNone, "a", ""},',
      /kinds\.h:3: cannot read row 2/],
    ['the kind of a row before', '    {AnomalyKind::kCutShort, "again", true, AnomalyValue::kNone, "a", ""},',
      /kinds\.h:3: AnomalyKind::kCutShort has a second row/],
    ['no end', '    {AnomalyKind::kOverrun, "overrun", true, AnomalyValue::kNone, "a", ""',
      /kinds\.h:3: cannot read row 2 of kAnomalyKindTable: the row does not end/],
  ];
  for (const [what, row, message] of unreadable) {
    test(`refuses a row with ${what}`, () => {
      assert.throws(() => anomalyKinds({ text: table(`${good}\n${row}`), file: 'kinds.h' }), message);
    });
  }
  test('refuses a header without the table', () => {
    assert.throws(() => anomalyKinds({ text: 'enum class AnomalyKind { kCutShort };', file: 'kinds.h' }),
      /kinds\.h: no constant kAnomalyKindTable/);
  });

  test('numbers, characters and enumerators, and what is not read as them', () => {
    const text = `inline constexpr std::size_t kSize = 18;  // bytes
      inline constexpr int kEnd = 0x0D;
      inline constexpr std::size_t kSum = kSize + 1;
      inline constexpr char kEnds[2] = {'\\r', '\\n'};
      inline constexpr char kWord[] = "ab";
      enum Shape : int { kFirst, kSecond = 7, kThird, };
      enum class Broken { kOne = 1 + 1 };`;
    assert.equal(cppInteger(text, 'kSize', 'c.h'), 18);
    assert.equal(cppInteger(text, 'kEnd', 'c.h'), 13);
    assert.throws(() => cppInteger(text, 'kSum', 'c.h'), /c\.h:3: kSum is not a plain number/);
    assert.equal(cppCharArray(text, 'kEnds', 'c.h'), '\r\n');
    assert.throws(() => cppCharArray(text, 'kWord', 'c.h'), /c\.h:5: kWord is not a braced list/);
    assert.deepEqual(cppEnum(text, 'Shape', 'c.h'), { FIRST: 0, SECOND: 7, THIRD: 8 });
    assert.throws(() => cppEnum(text, 'Broken', 'c.h'), /c\.h:7: cannot read enum Broken after kOne/);
    assert.throws(() => cppEnum(text, 'Absent', 'c.h'), /c\.h: no enum Absent/);
  });

  test("the library's table gives the kinds in the order of its enum", () => {
    const file = path.join(sourceDir, 'include/pelmora/pelmora.h');
    const text = fs.readFileSync(file, 'utf8');
    const { AnomalyKind, AnomalyKindTable } = anomalyKinds({ text, file });
    assert.deepEqual(AnomalyKind, cppEnum(text, 'AnomalyKind', file));
    assert.equal(AnomalyKindTable.length, Object.keys(AnomalyKind).length);
  });
});
