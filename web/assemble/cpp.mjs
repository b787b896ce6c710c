// Reads constants out of C++ headers as text, for the constants the page's
// scripts share with the C++ (PELMORA): the enumerators of an enum, an
// integer or a character array defined as a constant, and the rows of a
// table of braced initializers. It knows only the few forms the headers
// use, and throws an Error that names the file and line of whatever it
// cannot read, rather than guess.

// The text's tokens, with the line each starts on: identifiers (joined
// with `::` into one qualified name), numbers, string and character
// literals (their value decoded), and single punctuation characters.
// Comments and whitespace are dropped.
export function tokens(text, file) {
  const found = [];
  let line = 1;
  let at = 0;
  const fail = (what) => {
    throw new Error(`${file}:${line}: ${what}`);
  };
  while (at < text.length) {
    const c = text[at];
    if (c === '\n') {
      ++line;
      ++at;
    } else if (/\s/.test(c)) {
      ++at;
    } else if (text.startsWith('//', at)) {
      const end = text.indexOf('\n', at);
      at = end < 0 ? text.length : end;
    } else if (text.startsWith('/*', at)) {
      const end = text.indexOf('*/', at + 2);
      if (end < 0) fail('a comment that does not end');
      line += text.slice(at, end).split('\n').length - 1;
      at = end + 2;
    } else if (c === '"' || c === "'") {
      const start = line;
      const { value, end } = literal(text, at, fail);
      found.push({ type: c === '"' ? 'string' : 'char', value, line: start });
      at = end;
    } else if (/[A-Za-z_]/.test(c)) {
      const name = /^[A-Za-z_][A-Za-z0-9_]*(?:::[A-Za-z_][A-Za-z0-9_]*)*/.exec(text.slice(at, at + 256))[0];
      // A prefixed literal (u8"...", R"(...)", L'x') is not one of the forms read here.
      if (text[at + name.length] === '"' || text[at + name.length] === "'") {
        fail(`cannot read the literal ${name}${text[at + name.length]}...: only plain "..." and '...'`);
      }
      found.push({ type: 'name', value: name, line });
      at += name.length;
    } else if (/[0-9]/.test(c)) {
      const number = /^[0-9][0-9A-Za-z_']*/.exec(text.slice(at, at + 64))[0];
      found.push({ type: 'number', value: number, line });
      at += number.length;
    } else {
      found.push({ type: 'punct', value: c, line });
      ++at;
    }
  }
  return found;
}

const SIMPLE_ESCAPES = { n: '\n', t: '\t', r: '\r', '\\': '\\', '"': '"', "'": "'", '?': '?', a: '\x07', b: '\b', f: '\f', v: '\v' };

// The value of the literal that starts at text[at] with its quote, and where it ends.
function literal(text, at, fail) {
  const quote = text[at];
  let value = '';
  let i = at + 1;
  for (;;) {
    const c = text[i];
    if (c === undefined || c === '\n') fail(`a literal that does not end on its line`);
    if (c === quote) return { value, end: i + 1 };
    if (c !== '\\') {
      value += c;
      ++i;
      continue;
    }
    const e = text[i + 1];
    if (e in SIMPLE_ESCAPES) {
      value += SIMPLE_ESCAPES[e];
      i += 2;
    } else if (e === 'x' && /^[0-9A-Fa-f]{1,2}(?![0-9A-Fa-f])/.test(text.slice(i + 2, i + 5))) {
      const digits = /^[0-9A-Fa-f]+/.exec(text.slice(i + 2))[0];
      value += String.fromCharCode(parseInt(digits, 16));
      i += 2 + digits.length;
    } else if (/[0-7]/.test(e)) {
      const digits = /^[0-7]{1,3}/.exec(text.slice(i + 1))[0];
      value += String.fromCharCode(parseInt(digits, 8));
      i += 1 + digits.length;
    } else {
      fail(`cannot read the escape \\${e ?? ''} in a literal`);
    }
  }
}

// The value of an integer literal: decimal or 0x hexadecimal, with an
// optional u, l or ul suffix and digit separators.
function integer(token, file) {
  const found = /^(0[xX][0-9A-Fa-f']+|[0-9][0-9']*)(?:[uU]?[lL]{0,2}|[lL]{0,2}[uU]?)$/.exec(token.value);
  if (token.type !== 'number' || !found) {
    throw new Error(`${file}:${token.line}: cannot read "${token.value}" as a whole number`);
  }
  const digits = found[1].replace(/'/g, '');
  return digits.startsWith('0') && digits.length > 1 && !/^0[xX]/.test(digits)
    ? parseInt(digits, 8) : Number(digits);
}

// Whether the token is this punctuation or name, not a literal that holds it.
const is = (token, value) => token !== undefined && token.type !== 'string' && token.type !== 'char' &&
  token.value === value;

// The index of the first token of `sequence` (values, in order) in `all`, or -1.
function find(all, sequence) {
  for (let i = 0; i + sequence.length <= all.length; ++i) {
    if (sequence.every((value, j) => is(all[i + j], value))) return i;
  }
  return -1;
}

// kLineNumber -> LINE_NUMBER: how the scripts name a C++ constant.
export const constantCase = (name) => name.replace(/^k(?=[A-Z])/, '').replace(/([a-z0-9])([A-Z])/g, '$1_$2').toUpperCase();

// The enumerators of `enum [class] NAME [: TYPE] { ... };`, as
// {CONSTANT_CASE: value}: kLineNumber becomes LINE_NUMBER.
export function cppEnum(text, name, file) {
  const all = tokens(text, file);
  let at = find(all, ['enum', name]);
  if (at < 0) at = find(all, ['enum', 'class', name]);
  if (at < 0) throw new Error(`${file}: no enum ${name}`);
  while (at < all.length && !is(all[at], '{') && !is(all[at], ';')) ++at;
  if (!is(all[at], '{')) throw new Error(`${file}: enum ${name} has no enumerators`);
  const values = {};
  let next = 0;
  for (++at; !is(all[at], '}'); ++at) {
    const token = all[at];
    if (token === undefined) throw new Error(`${file}: enum ${name} does not end`);
    if (token.type !== 'name' || !/^k[A-Z0-9]/.test(token.value)) {
      throw new Error(`${file}:${token.line}: cannot read "${token.value}" in enum ${name}: ` +
        'an enumerator is kName or kName = N');
    }
    if (is(all[at + 1], '=')) {
      next = integer(all[at + 2] ?? token, file);
      at += 2;
    }
    values[constantCase(token.value)] = next++;
    if (is(all[at + 1], ',')) {
      ++at;
    } else if (!is(all[at + 1], '}')) {
      throw new Error(`${file}:${token.line}: cannot read enum ${name} after ${token.value}`);
    }
  }
  return values;
}

// The tokens after `NAME =` (or `NAME[...] =`) up to the `;` that ends the
// definition, and the line of NAME.
function definition(all, name, file) {
  const at = find(all, [name]);
  if (at < 0) throw new Error(`${file}: no constant ${name}`);
  let i = at + 1;
  if (is(all[i], '[')) {
    while (i < all.length && !is(all[i], ']')) ++i;
    ++i;
  }
  if (!is(all[i], '=')) throw new Error(`${file}:${all[at].line}: ${name} is not defined here with "="`);
  const begin = i + 1;
  let end = begin;
  while (end < all.length && !is(all[end], ';')) ++end;
  if (end === all.length) throw new Error(`${file}:${all[at].line}: the definition of ${name} does not end`);
  return { body: all.slice(begin, end), line: all[at].line };
}

// The value of `constexpr TYPE NAME = N;`, N a decimal or hexadecimal literal.
export function cppInteger(text, name, file) {
  const { body, line } = definition(tokens(text, file), name, file);
  if (body.length !== 1) throw new Error(`${file}:${line}: ${name} is not a plain number`);
  return integer(body[0], file);
}

// The characters of `constexpr char NAME[N] = {'a', 'b'};`, as a string.
export function cppCharArray(text, name, file) {
  const { body, line } = definition(tokens(text, file), name, file);
  const fail = () => {
    throw new Error(`${file}:${line}: ${name} is not a braced list of character literals`);
  };
  if (!is(body[0], '{') || !is(body[body.length - 1], '}')) fail();
  let chars = '';
  for (let i = 1; i < body.length - 1; i += 2) {
    if (body[i].type !== 'char' || body[i].value.length !== 1) fail();
    chars += body[i].value;
    if (!is(body[i + 1], ',') && i + 1 !== body.length - 1) fail();
  }
  return chars;
}

// The rows of `NAME[] = { {field, ...}, ... };`: for each, its line and its
// fields, each {type, value} with type 'name' (a qualified name, true and
// false among them), 'number' or 'string' (adjacent literals joined, as the
// compiler joins them). A row that holds anything else is not read, and
// the error says which row and what stands in it.
export function cppTable(text, name, file) {
  const { body, line } = definition(tokens(text, file), name, file);
  if (!is(body[0], '{') || !is(body[body.length - 1], '}')) {
    throw new Error(`${file}:${line}: ${name} is not a braced list of rows`);
  }
  const rows = [];
  const last = body.length - 1;  // the table's "}"
  let i = 1;
  while (i < last) {
    const start = body[i];
    const fail = (what) => {
      throw new Error(`${file}:${start.line}: cannot read row ${rows.length + 1} of ${name}: ${what}`);
    };
    if (!is(start, '{')) fail(`"${start.value}" stands where the row's "{" should`);
    const fields = [];
    for (++i; i < last && !is(body[i], '}');) {
      const token = body[i];
      if (token.type === 'string') {
        let value = '';
        for (; body[i].type === 'string'; ++i) value += body[i].value;
        fields.push({ type: 'string', value });
      } else if (token.type === 'name' || token.type === 'number') {
        fields.push({ type: token.type, value: token.value });
        ++i;
      } else {
        fail(`"${token.value}" is not a name, a number or a string`);
      }
      if (is(body[i], ',')) {
        ++i;
      } else if (!is(body[i], '}')) {
        fail(`"${body[i].value}" follows field ${fields.length}, where a "," or the row's "}" should`);
      }
    }
    if (i >= last) fail('the row does not end');
    rows.push({ line: start.line, fields });
    ++i;
    if (is(body[i], ',')) ++i;
  }
  return rows;
}
