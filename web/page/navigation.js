// Moving about the listing: going to a row and Back to where the reader
// was, Line (going to a line number), the links of integer fields, and
// Alt+Left.
import { $ } from './dom.js';
import { view } from './listing_view.js';

const backButton = $('back');
const gotoField = $('goto');
const gotoNote = $('goto-note');

let backStack = [];  // rows to go back to

// A new listing shown: nowhere to go back to, and no note.
export function forgetWayBack() {
  backStack = [];
  backButton.disabled = true;
  gotoNote.textContent = '';
}

export function currentTopRow() { return view.topRow(); }

// Goes to a row, remembering where the reader was. rebuild: the rows are
// to be drawn again (a search's match has moved), and a row in sight is
// not scrolled to.
export function jumpTo(row, rebuild = false) {
  backStack.push(view.target >= 0 && view.inSight(view.target) ? view.target : currentTopRow());
  backButton.disabled = false;
  if (rebuild && view.inSight(row)) {
    view.target = row;
    view.rebuild();
  } else {
    view.goTo(row, rebuild);
  }
}

function goBack() {
  if (backStack.length === 0) return;
  const row = backStack.pop();
  backButton.disabled = backStack.length === 0;
  view.goTo(row);
  view.element.focus({ preventScroll: true });
}

// Goes to a line number as Line does; says so where it is not there. A
// number that several rows have goes to the first, and asked again while
// the reader is on one of them, to the next (after the last, the first).
function goToLine(number) {
  const r = view.result;
  if (!r) return;
  const rows = r.rowsNumbered(number);
  if (rows.length > 0) {
    const at = rows.indexOf(view.target);
    const next = at >= 0 ? (at + 1) % rows.length : 0;
    gotoNote.textContent = rows.length > 1 ? `line ${number} (${next + 1} of ${rows.length})` : '';
    jumpTo(rows[next]);
  } else {
    const found = r.findLine(number);
    if (found.row < 0) {
      gotoNote.textContent = `There is no line ${number}, nor any above it.`;
      return;
    }
    gotoNote.textContent = `There is no line ${number}; this is line ${r.lineNumber[found.row]}, the next above it.`;
    jumpTo(found.row);
  }
  view.element.focus({ preventScroll: true });
}

gotoField.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter') return;
  event.preventDefault();
  const text = gotoField.value.trim();
  if (!/^\d+$/.test(text) || Number(text) > 65535) {
    gotoNote.textContent = 'A line number is a whole number from 0 to 65535.';
    return;
  }
  goToLine(Number(text));
});

// A line reference's link goes to the row its jump reaches; one to a line
// that no row has says so, in the report's words.
view.element.addEventListener('click', (event) => {
  const link = event.target.closest('a[data-target]');
  if (!link) return;
  event.preventDefault();
  if (link.dataset.goes === undefined) {
    gotoNote.textContent = `${link.dataset.note}: the link goes nowhere.`;
    return;
  }
  gotoNote.textContent = '';
  jumpTo(Number(link.dataset.goes));
  // The link's row is redrawn; keep the keyboard in the listing.
  view.element.focus({ preventScroll: true });
});

backButton.addEventListener('click', goBack);
document.addEventListener('keydown', (event) => {
  if (event.altKey && event.key === 'ArrowLeft') {
    event.preventDefault();
    goBack();
  }
});
