// What the page knows of one listed image: the Listing made of the worker's
// reply (page_abi.h says what each of its columns holds), and the
// listing's bytes as text.
const { NO_ROW } = PELMORA.AnomalyLine;
const { ANOMALY_WORDS } = PELMORA.AnomalyShape;
const LINE_END = PELMORA.Listing.LINE_END;

// Maps each byte to a character of its own, for a search's string.
export const BYTE_DECODER = new TextDecoder('windows-1252');
const TEXT_DECODER = new TextDecoder();

// Each listing byte as the character of the same number: copied text has
// exactly one character for each byte.
export function latin1(bytes, begin, end) {
  const CHUNK = 0x8000;
  if (end - begin <= CHUNK) return String.fromCharCode.apply(null, bytes.subarray(begin, end));
  const parts = [];
  for (let at = begin; at < end; at += CHUNK) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(at, Math.min(end, at + CHUNK))));
  }
  return parts.join('');
}

// The first index of a sorted array whose value is not below `value`.
export function lowerBound(sorted, value) {
  let low = 0;
  let high = sorted.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (sorted[middle] < value) low = middle + 1; else high = middle;
  }
  return low;
}

// "1 record", "7 records": a count and the word that goes with it.
export function counted(count, one, many) {
  return `${count} ${count === 1 ? one : many}`;
}

// What the page knows of one listed image, besides the worker's reply.
export class Listing {
  constructor(reply) {
    Object.assign(this, reply);
    // Who jumps where comes after the listing (takeReferences): none till then.
    this.takeReferences(null);
    this.lines = reply.lineStarts.length;
    this.damaged = reply.lineDamaged;
    this.anomalies = reply.anomaly.length / ANOMALY_WORDS;
    // The ranges that salvage skipped, in order: each one's anomaly, and
    // the row it follows (-1: it comes before the first).
    this.skips = reply.skipped;
    this.skipAfter = Int32Array.from(this.skips, (i) => this.anomalyRecordRow(i));
  }

  // The report's explanation of anomaly i, read from its bytes when it is
  // shown: a report of a million anomalies makes no million strings.
  explain(i) {
    const sentence = this.anomaly[ANOMALY_WORDS * i + 5];
    const begin = sentence === 0 ? 0 : this.explanationEnds[sentence - 1];
    return TEXT_DECODER.decode(this.explanation.subarray(begin, this.explanationEnds[sentence]));
  }

  // "7 anomalies (5 damage, 2 other)", as pelmora --check counts them.
  anomalyCounts() {
    return `${counted(this.anomalies, 'anomaly', 'anomalies')} (${this.damage} damage, ` +
      `${this.anomalies - this.damage} other)`;
  }

  // "7 anomalies (5 damage), the first damage at byte 55 (line 15)", as the
  // command warns of a damaged image; '' for one that is not.
  damageWarning() {
    let first = 0;
    while (first < this.anomalies && !PELMORA.AnomalyKindTable[this.anomalyKind(first)].damage) ++first;
    if (first === this.anomalies) return '';
    const line = this.anomalyLine(first);
    return `${counted(this.anomalies, 'anomaly', 'anomalies')} (${this.damage} damage), ` +
      `the first damage at byte ${this.anomalyOffset(first)}` +
      (line === PELMORA.AnomalyLine.NO_LINE ? '' : ` (line ${line})`);
  }

  anomalyKind(i) { return this.anomaly[ANOMALY_WORDS * i]; }
  anomalyOffset(i) { return this.anomaly[ANOMALY_WORDS * i + 1]; }
  anomalyLine(i) { return this.anomaly[ANOMALY_WORDS * i + 2]; }
  anomalyValue(i) { return this.anomaly[ANOMALY_WORDS * i + 3]; }
  // The row of the record that holds it, or -1: a record cut short is
  // dropped, and a preamble that never ends has no records. A skipped
  // range's is the row before it (-1: none).
  anomalyRecordRow(i) {
    const row = this.anomaly[ANOMALY_WORDS * i + 4];
    return row === NO_ROW ? -1 : row;
  }

  lineStart(row) { return this.lineStarts[row]; }

  // The worker's word on who jumps where (page_abi.h), or null: none known.
  takeReferences(message) {
    const none = new Uint32Array(0);
    for (const name of ['referenceItem', 'referenceRow', 'incomingRow', 'incomingEnd', 'incomingFrom']) {
      this[name] = message ? message[name] : none;
    }
  }

  // The line reference that item k is, or -1: an integer that overruns its
  // record is none.
  referenceAt(k) {
    const j = lowerBound(this.referenceItem, k);
    return j < this.referenceItem.length && this.referenceItem[j] === k ? j : -1;
  }
  // The row that a jump of reference j goes to, or -1 where no row has its number.
  referenceRowOf(j) {
    const row = this.referenceRow[j];
    return row === NO_ROW ? -1 : row;
  }
  // The rows that refer to `row`, each once, in listing order (empty: none).
  incomingOf(row) {
    const i = lowerBound(this.incomingRow, row);
    if (i === this.incomingRow.length || this.incomingRow[i] !== row) return this.incomingFrom.subarray(0, 0);
    return this.incomingFrom.subarray(i === 0 ? 0 : this.incomingEnd[i - 1], this.incomingEnd[i]);
  }
  // What a link to a line no row has says: the report's words.
  missingNote(number) {
    // line number -> the anomaly that says it is missing; those come last
    // in the report, one for each line number. Made when first asked for:
    // a damaged image can have tens of thousands.
    if (this.missing === undefined) {
      this.missing = new Map();
      const missingKind = PELMORA.AnomalyKind.MISSING_TARGET;
      for (let i = this.anomalies - 1; i >= 0 && this.anomalyKind(i) === missingKind; --i) {
        this.missing.set(this.anomalyValue(i), i);
      }
    }
    const i = this.missing.get(number);
    return i === undefined ? `no line ${number} in this image` : this.explain(i);
  }

  // Every row numbered `number`, ascending.
  rowsNumbered(number) {
    if (this.numbered?.number !== number) {
      const rows = [];
      const numbers = this.lineNumber;
      for (let row = numbers.indexOf(number); row >= 0; row = numbers.indexOf(number, row + 1)) rows.push(row);
      this.numbered = { number, rows };
    }
    return this.numbered.rows;
  }

  // The digits of the widest line number.
  numberWidth() { return String(this.widestNumber).length; }

  // The first item (besides line numbers) that starts at or after listing
  // byte `offset`.
  itemAt(offset) {
    let low = 0;
    let high = this.itemBegin.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (this.itemBegin[middle] < offset) low = middle + 1; else high = middle;
    }
    return low;
  }
  // Where the row ends, its line end with it: where the next one starts.
  rowEnd(row) { return row + 1 < this.lines ? this.lineStart(row + 1) : this.listing.length; }
  // Where the row's line end starts.
  lineEnd(row) { return this.rowEnd(row) - LINE_END.length; }

  // The row that holds listing byte `offset`.
  rowAt(offset) {
    let low = 0;
    let high = this.lines - 1;
    while (low < high) {
      const middle = (low + high + 1) >>> 1;
      if (this.lineStart(middle) <= offset) low = middle; else high = middle - 1;
    }
    return low;
  }

  // The first row numbered `number`, or else the first with the smallest
  // number above it; -1 if there is none.
  findLine(number) {
    const numbers = this.lineNumber;
    let above = -1;
    for (let row = 0; row < numbers.length; ++row) {
      const n = numbers[row];
      if (n === number) return { row, exact: true };
      if (n > number && (above < 0 || n < numbers[above])) above = row;
    }
    return { row: above, exact: false };
  }

  // The listing as a string for String.indexOf, which is fast: one
  // character per byte (the decoder maps each byte to one character of its
  // own), in lower case for a search that ignores case. Lower case folds
  // more than A-Z; a search checks each match on the bytes.
  searchText(foldCase) {
    if (this.text === undefined) this.text = BYTE_DECODER.decode(this.listing);
    if (!foldCase) return this.text;
    if (this.lowerText === undefined) this.lowerText = this.text.toLowerCase();
    return this.lowerText;
  }
}
