// PELMORA, the constants that the page's scripts share with the C++, read
// from the headers that hold them so that no script copies one:
//   PageStatus, Part, AnomalyLine, AnomalyShape   the enums of web/page_abi.h
//   ItemKind                                      the library's (pelmora.h)
//   AnomalyKind, AnomalyKindTable                 from kAnomalyKindTable (pelmora.h):
//                                                 each kind's number, and its
//                                                 {name, damage}, by number
//   Image.HEADER_SIZE, Image.PREAMBLE_END         the image's layout (image/format.h)
//   Listing.LINE_END                              the listing's line end
//                                                 (listing/listing_stream.h)
import { constantCase, cppCharArray, cppEnum, cppInteger, cppTable } from './cpp.mjs';

// Each header as {text, file}: file names it in errors.
export function pageConstants({ abi, library, format, listingStream }) {
  return {
    PageStatus: cppEnum(abi.text, 'PageStatus', abi.file),
    Part: cppEnum(abi.text, 'Part', abi.file),
    AnomalyLine: cppEnum(abi.text, 'AnomalyLine', abi.file),
    AnomalyShape: cppEnum(abi.text, 'AnomalyShape', abi.file),
    ItemKind: cppEnum(library.text, 'ItemKind', library.file),
    ...anomalyKinds(library),
    Image: {
      HEADER_SIZE: cppInteger(format.text, 'kHeaderSize', format.file),
      PREAMBLE_END: cppInteger(format.text, 'kPreambleEnd', format.file),
    },
    Listing: { LINE_END: cppCharArray(listingStream.text, 'kLineEnd', listingStream.file) },
  };
}

// The rows of kAnomalyKindTable, one per kind in the order of AnomalyKind
// (the C++ asserts that order): {AnomalyKind::kName, "name", damage,
// AnomalyValue::kValue, "before", "after"}.
export function anomalyKinds({ text, file }) {
  const AnomalyKind = {};
  const AnomalyKindTable = [];
  for (const { line, fields } of cppTable(text, 'kAnomalyKindTable', file)) {
    const row = AnomalyKindTable.length + 1;
    const shape = ['name', 'string', 'name', 'name', 'string', 'string'];
    const kind = /^AnomalyKind::(k[A-Z][A-Za-z0-9]*)$/.exec(fields[0]?.value ?? '');
    const damage = fields[2]?.value;
    if (fields.length !== shape.length || fields.some((field, i) => field.type !== shape[i]) || !kind ||
        (damage !== 'true' && damage !== 'false') || !/^AnomalyValue::k[A-Z]/.test(fields[3].value)) {
      throw new Error(`${file}:${line}: cannot read row ${row} of kAnomalyKindTable: a row is ` +
        '{AnomalyKind::kName, "name", true or false, AnomalyValue::kValue, "before", "after"}');
    }
    const name = constantCase(kind[1]);
    if (name in AnomalyKind) throw new Error(`${file}:${line}: AnomalyKind::${kind[1]} has a second row`);
    AnomalyKind[name] = AnomalyKindTable.length;
    AnomalyKindTable.push({ name: fields[1].value, damage: damage === 'true' });
  }
  if (AnomalyKindTable.length === 0) throw new Error(`${file}: kAnomalyKindTable has no rows`);
  return { AnomalyKind, AnomalyKindTable };
}
