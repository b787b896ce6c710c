// Search: plain text found in the whole listing's bytes, not only in the
// rows drawn, A-Z and a-z alike unless Aa is ticked, counted a piece at a
// time beside the field as the reader types; Enter and Shift+Enter (or the
// arrows) go to the next and the previous match, and Alt+Enter (or Find
// all) lists every line that matches.
import { $ } from './dom.js';
import { BYTE_DECODER, lowerBound } from './model.js';
import { view } from './listing_view.js';
import { currentTopRow, jumpTo } from './navigation.js';
import { showMatches } from './details.js';

// How much of a listing a count of matches takes between two breaths.
const COUNT_CHUNK = 1 << 20;

const searchField = $('search');
const matchCase = $('match-case');
const searchCount = $('search-count');

// The search over one listing: the bytes looked for, and once counted,
// every match's offset in listing order.
let search = null;

// No search: a new listing is shown, or the field was emptied.
export function resetSearch() {
  search = null;
  searchCount.textContent = '';
}

// The query as listing bytes; null if it holds a character that no byte
// stands for.
function queryBytes(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (c > 0xff) return null;
    bytes[i] = c;
  }
  return bytes;
}

const foldByte = (b) => (b >= 0x41 && b <= 0x5a ? b | 0x20 : b);

// Whether the needle's bytes lie at `at`, A-Z and a-z alike when the case
// does not matter.
function bytesAt(s, at) {
  const { bytes, needle } = s;
  if (!s.foldCase) return true;  // the decoded text matched exactly
  for (let j = 0; j < needle.length; ++j) {
    if (foldByte(bytes[at + j]) !== foldByte(needle[j])) return false;
  }
  return true;
}

// The first match at or after `from`, starting before `until`; -1 if none.
function findForward(s, from, until) {
  for (let at = s.text.indexOf(s.key, from); at >= 0 && at < until; at = s.text.indexOf(s.key, at + 1)) {
    if (bytesAt(s, at)) return at;
  }
  return -1;
}

// The last match that starts before `before`; -1 if none.
function findBackward(s, before) {
  for (let at = before > 0 ? s.text.lastIndexOf(s.key, before - 1) : -1; at >= 0;
    at = at > 0 ? s.text.lastIndexOf(s.key, at - 1) : -1) {
    if (bytesAt(s, at)) return at;
  }
  return -1;
}

function startSearch() {
  const r = view.result;
  const query = searchField.value;
  if (!r || query === '') {
    resetSearch();
    view.match = null;
    view.rebuild();
    return null;
  }
  const foldCase = !matchCase.checked;
  if (search && search.query === query && search.foldCase === foldCase && search.result === r) return search;
  if (view.match !== null) {
    view.match = null;
    view.rebuild();
  }
  const needle = queryBytes(query);
  search = {
    query, foldCase, result: r, needle, bytes: r.listing, text: '', key: '', offsets: null, found: 0, current: -1,
  };
  search.counted = new Promise((resolve) => { search.whenCounted = resolve; });
  if (needle !== null) {
    search.text = r.searchText(foldCase);
    const key = BYTE_DECODER.decode(needle);
    search.key = foldCase ? key.toLowerCase() : key;
  }
  countMatches(search);
  return search;
}

// Counts every match a piece at a time, so that the first shows at once
// and the page stays responsive over a long listing.
function countMatches(s) {
  if (s.needle === null) {
    s.offsets = new Uint32Array(0);
    showCount(s);
    s.whenCounted();
    return;
  }
  let found = new Uint32Array(1024);
  let count = 0;
  let at = 0;
  const step = () => {
    if (search !== s) return;
    const until = Math.min(s.text.length, at + COUNT_CHUNK);
    for (let m = findForward(s, at, until); m >= 0; m = findForward(s, m + 1, until)) {
      if (count === found.length) {
        const grown = new Uint32Array(found.length * 2);
        grown.set(found);
        found = grown;
      }
      found[count++] = m;
    }
    at = until;
    s.found = count;
    if (at < s.text.length) {
      showCount(s, true);
      setTimeout(step, 0);
      return;
    }
    s.offsets = found.subarray(0, count);
    showCount(s);
    s.whenCounted();
  };
  setTimeout(step, 0);
}

function showCount(s, counting = false) {
  if (search !== s) return;
  if (s.needle === null || (s.offsets && s.offsets.length === 0)) {
    searchCount.textContent = 'no match';
    return;
  }
  if (s.current < 0) {
    searchCount.textContent = counting ? `${s.found} found so far...` : `${s.offsets.length} found`;
    return;
  }
  const index = s.offsets ? lowerBound(s.offsets, s.current) + 1 : '?';
  const total = s.offsets ? s.offsets.length : '...';
  searchCount.textContent = `${index} of ${total}`;
}

// Goes to the next match (or the previous), from the one shown or from the
// top of the view, round the end of the listing.
function findNext(backward) {
  const s = startSearch();
  if (!s) return;
  if (s.needle === null) {
    showCount(s);
    return;
  }
  const r = s.result;
  const end = s.text.length;
  let at;
  if (backward) {
    const before = s.current >= 0 ? s.current : r.lineStart(Math.min(r.lines - 1, currentTopRow()));
    at = findBackward(s, before);
    if (at < 0) at = findBackward(s, end);
  } else {
    const from = s.current >= 0 ? s.current + 1 : r.lineStart(Math.min(r.lines - 1, currentTopRow()));
    at = findForward(s, from, end);
    if (at < 0) at = findForward(s, 0, end);
  }
  if (at < 0) {
    s.offsets = new Uint32Array(0);
    showCount(s);
    view.match = null;
    view.rebuild();
    return;
  }
  s.current = at;
  view.match = { begin: at, end: at + s.needle.length };
  // A match in another row is a jump that Back returns from.
  const row = r.rowAt(at);
  if (row !== view.target) {
    jumpTo(row, true);
  } else {
    view.rebuild();
  }
  showCount(s);
}

// Lists every line that matches, under Details, once they are counted.
async function findAll() {
  const s = startSearch();
  if (!s) return;
  await s.counted;
  if (search !== s) return;
  const r = s.result;
  const rows = [];
  for (const offset of s.offsets) {
    const row = r.rowAt(offset);
    if (rows[rows.length - 1] !== row) rows.push(row);
  }
  showMatches(rows, s.query);
}

searchField.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  if (event.altKey) findAll(); else findNext(event.shiftKey);
});
// The count shows as the reader types, counted in the background.
searchField.addEventListener('input', () => startSearch());
$('find-all').addEventListener('click', () => findAll());
matchCase.addEventListener('change', () => {
  if (search) findNext(false);
});
$('search-next').addEventListener('click', () => findNext(false));
$('search-previous').addEventListener('click', () => findNext(true));
