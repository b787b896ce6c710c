// The Details panel beside the listing: the command's console lines for the
// image shown, and the report of what was found, one row per anomaly in
// its own virtual scroll, each going to its record's row.
import { $ } from './dom.js';
import { VirtualRows } from './virtual_rows.js';
import { view } from './listing_view.js';
import { jumpTo } from './navigation.js';
import { counted } from './model.js';

const { NO_LINE } = PELMORA.AnomalyLine;
const KINDS = PELMORA.AnomalyKindTable;

const panel = $('panel');
const panelToggle = $('panel-toggle');
const consoleElement = $('console');
const reportSummary = $('report-summary');
const reportElement = $('report');

// The listing is drawn again in the room left to it, unless it is about to be.
export function setPanel(open, redraw = true) {
  view.list.resized();
  report.resized();
  panel.hidden = !open;
  panelToggle.setAttribute('aria-expanded', String(open));
  if (redraw) view.redraw();
}

const report = new VirtualRows(reportElement, (index) => drawAnomaly(index), (element, index, inSight) => {
  if (element.tagName === 'BUTTON') element.tabIndex = inSight ? 0 : -1;
});

// The console and the report of an image open (null: none).
export function showDetails(entry) {
  consoleElement.textContent = entry ? entry.console : '';
  showReport(entry);
}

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

function drawAnomaly(index) {
  const r = report.result;
  const kind = r.anomalyKind(index);
  // A skipped range goes to the row after it, under its mark.
  const row = kind === PELMORA.AnomalyKind.SKIPPED && r.lines > 0
    ? Math.min(r.lines - 1, r.anomalyRecordRow(index) + 1) : r.anomalyRecordRow(index);
  const element = document.createElement(row >= 0 ? 'button' : 'div');
  element.className = 'report-row';
  element.setAttribute('role', 'listitem');
  element.dataset.anomaly = String(index);
  if (row >= 0) element.type = 'button';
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
  element.title = `${where.textContent}${name.textContent}: ${why.textContent}`;
  element.append(where, name, why);
  if (row >= 0) element.addEventListener('click', () => jumpTo(row));
  return element;
}

panelToggle.addEventListener('click', () => setPanel(panel.hidden));
