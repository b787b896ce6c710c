// The Details panel beside the listing: the command's console lines for the
// image shown, and the report of what was found, one row per anomaly in
// its own virtual scroll, each going to its record's row.
import { $ } from './dom.js';
import { VirtualRows } from './virtual_rows.js';
import { view } from './listing_view.js';
import { jumpTo } from './navigation.js';
import { counted } from './model.js';
import { LinkList } from './link_list.js';

const { NO_LINE } = PELMORA.AnomalyLine;
const KINDS = PELMORA.AnomalyKindTable;

const panel = $('panel');
const panelToggle = $('panel-toggle');
const consoleElement = $('console');
const reportSummary = $('report-summary');
const reportElement = $('report');

// The panel laid out once, out of sight, while the page waits for a file:
// its first layout takes tens of milliseconds (the fonts of its console
// and report among it), which a damaged image's first listing would
// otherwise wait for as it opens the panel. Not where it is open already.
export function layOutPanelOnce() {
  if (!panel.hidden) return;
  panel.style.visibility = 'hidden';
  panel.hidden = false;
  void panel.offsetHeight;
  panel.hidden = true;
  panel.style.visibility = '';
}

// The listing is drawn again in the room left to it, unless it is about to be.
export function setPanel(open, redraw = true) {
  view.list.resized();
  report.resized();
  panel.hidden = !open;
  panelToggle.setAttribute('aria-expanded', String(open));
  if (redraw) view.redraw();
}

const report = new VirtualRows(reportElement, (index) => drawAnomaly(index), (element, index, inSight) => {
  if (element.firstChild.tagName === 'BUTTON') element.firstChild.tabIndex = inSight ? 0 : -1;
});

const incomingSection = $('incoming-section');
const incomingSummary = $('incoming-summary');
const incoming = new LinkList($('incoming'));
const matchesSection = $('matches-section');
const matchesSummary = $('matches-summary');
const matches = new LinkList($('matches'));

// The console and the report of an image open (null: none).
export function showDetails(entry) {
  consoleElement.textContent = entry ? entry.console : '';
  showReport(entry);
  incomingSection.hidden = true;
  incoming.clear();
  showMatches(null);
}

// Who jumps to a row of the listing shown: a link to each referring line.
export function showIncoming(row) {
  const r = view.result;
  const from = r.incomingOf(row);
  if (from.length === 0) return;
  setPanel(true);
  incomingSection.hidden = false;
  incomingSummary.textContent =
    `${counted(from.length, 'line jumps', 'lines jump')} to line ${r.lineNumber[row]}:`;
  incoming.show(r, from);
}

// Every line a search matches (null: no list), `query` what it looked for.
export function showMatches(rows, query = '') {
  if (rows === null) {
    matchesSection.hidden = true;
    matches.clear();
    return;
  }
  setPanel(true);
  matchesSection.hidden = false;
  matchesSummary.textContent = rows.length === 0 ? `No line holds "${query}".`
    : `${counted(rows.length, 'line holds', 'lines hold')} "${query}":`;
  matches.show(view.result, rows);
}

// A row's count of the lines that jump to it, clicked, or Enter on the
// row gone to, lists them.
view.element.addEventListener('click', (event) => {
  const count = event.target.closest('button.incoming');
  if (!count) return;
  event.preventDefault();
  showIncoming(Number(count.closest('[data-row]').dataset.row));
});
view.element.addEventListener('keydown', (event) => {
  if (event.key !== 'Enter' || event.target !== view.element || !view.result || view.target < 0) return;
  event.preventDefault();
  showIncoming(view.target);
});

function showReport(entry) {
  const r = entry ? entry.result : null;
  const count = r ? r.anomalies : 0;
  if (!entry) {
    reportSummary.textContent = '';
  } else if (!r) {
    reportSummary.textContent = 'No listing, and nothing to report.';
  } else if (count === 0) {
    reportSummary.textContent = `${counted(r.lines, 'record', 'records')}, 0 anomalies: nothing found amiss.`;
  } else {
    reportSummary.textContent = `${counted(r.lines, 'record', 'records')}, ${r.anomalyCounts()}, ` +
      'as pelmora --check reports them. Choose one to see its line.';
  }
  report.result = r;
  report.resized();
  reportElement.hidden = count === 0;
  report.reset(count, 'report-row');
  report.draw();
}

// A row of the report: a button that goes to its row, where it has one.
function drawAnomaly(index) {
  const r = report.result;
  const kind = r.anomalyKind(index);
  // A skipped range goes to the row after it, under its mark.
  const row = kind === PELMORA.AnomalyKind.SKIPPED && r.lines > 0
    ? Math.min(r.lines - 1, r.anomalyRecordRow(index) + 1) : r.anomalyRecordRow(index);
  const element = document.createElement('div');
  element.className = 'report-row';
  element.setAttribute('role', 'listitem');
  element.dataset.anomaly = String(index);
  const content = document.createElement(row >= 0 ? 'button' : 'div');
  if (row >= 0) content.type = 'button';
  const line = r.anomalyLine(index);
  const where = document.createElement('span');
  where.className = 'where';
  where.textContent = `byte ${r.anomalyOffset(index)}${line === NO_LINE ? '' : `, line ${line}`}: `;
  const name = document.createElement('span');
  name.className = `kind${KINDS[kind].damage ? ' damage' : ''}`;
  name.textContent = KINDS[kind].name;
  const why = document.createElement('span');
  why.className = 'why';
  why.textContent = r.explain(index);
  content.append(where, name, why);
  element.append(content);
  if (row >= 0) content.addEventListener('click', () => jumpTo(row));
  return element;
}

panelToggle.addEventListener('click', () => setPanel(panel.hidden));
