// What the page's JavaScript and this module agree on. assemble.mjs reads
// these enums (and ItemKind and the anomaly kinds from the library's
// header) and writes them into the page's scripts as constants, so that
// neither side copies them.
#pragma once

namespace pelmora::page {

// How a listing ended, as pelmora_page_list returns it.
enum PageStatus : int {
  kListed = 0,           // the listing is complete
  kNoListing = 1,        // no listing: the image could not be read or used
  kEndedInPreamble = 2,  // the listing is there and empty
  kOutOfMemory = 3,      // the listing was abandoned
};

// What the page reads back: pelmora_page_parts gives an (address, count)
// pair of 32-bit words for each, in this order.
enum Part : int {
  kConsole,         // the command's console lines, each ended by '\n' (UTF-8)
  kListingName,     // the name the command gives the listing (UTF-8)
  kItemBegin,       // per item, in listing order: where its text starts (uint32);
                    // neither text items nor line numbers are kept
  kItemLength,      // its length (uint8)
  kItemKind,        // its ItemKind (uint8)
  kLineStart,       // per line, where its text (its number) starts (uint32)
  kLineNumber,      // per line, its line number (uint16)
  kLineDamaged,     // per line, 1 if its record is damaged, else 0 (uint8)
  kAnomaly,         // per anomaly, in the report's order: kAnomalyWords uint32
                    // words, kind, offset in the image, line (kNoLine: none),
                    // value, the row of its record (kNoRow: none), and the
                    // index of its explanation
  kSkipped,         // per range of bytes salvage skipped, in order: its anomaly (uint32)
  kExplanation,     // explain()'s sentences, each once, one after another (UTF-8)
  kExplanationEnd,  // per sentence, where it ends (uint32)
  kDamage,          // one uint32: how many anomalies are damage
  kLongestLine,     // one uint32: the text size of the longest line
  kWidestNumber,    // one uint32: the largest line number
  kReferenceItem,   // per line reference, in listing order: its item (uint32)
  // These once pelmora_page_resolve has run, else empty:
  kReferenceRow,  // per line reference, the row a jump from it goes to
                  // (uint32; kNoRow: no row has its number)
  kIncomingRow,   // per row that a reference goes to, ascending (uint32)
  kIncomingEnd,   // per such row, where its referring rows end in
                  // kIncomingFrom (uint32)
  kIncomingFrom,  // the rows that refer to each, each once, ascending (uint32)
  kParts,
};

// An anomaly's line word when it has no line: above every line number; its
// row word when it lies before every record.
enum AnomalyLine : unsigned {
  kNoLine = 65536,
  kNoRow = 4294967295,
};

enum AnomalyShape : int {
  kAnomalyWords = 6,
};

}  // namespace pelmora::page
