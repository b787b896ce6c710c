#include "pass/single_pass.h"

#include <span>

#include "image/framing.h"
#include "image/reader.h"
#include "image/record_buffer.h"
#include "listing/render_run.h"

namespace pelmora {
namespace {

// A run of records taken at once: small enough that its lines always fit
// into the listing stream's buffer. A record's lines take at most 5 bytes
// for each of its bytes and 23 more, so these limits keep a run within 6
// bytes of text per image byte.
constexpr std::size_t kRunRoom = kOutputBlockSize - kCopySlack;
constexpr std::size_t kRunBytes = kRunRoom / 6;
constexpr std::size_t kRunRecords = kRunBytes / 23;
static_assert(run_text_bound(kRunBytes, kRunRecords) <= kRunRoom);
static_assert(kRunBytes >= kRecordHeadSize + 255, "the longest record fits into a run");

}  // namespace

std::size_t single_pass(ByteSource& in, LineRecord& record_buffer, ListingStream& listing) {
  std::size_t lines = 0;
  while (!listing.failed) {
    const std::size_t ready = fill_at_least(in, kRecordHeadSize + 255);
    const std::span<const unsigned char> records(in.next, ready < kRunBytes ? ready : kRunBytes);
    const Framed run = frame_records(records, kRunRecords);
    if (run.records == 0) {
      // Not one whole record is left: read what there is as a record, which
      // leaves its bytes in record_buffer and reports the end.
      read_record(in, record_buffer);
      break;
    }
    const std::span<const unsigned char> taken = records.first(run.bytes);
    char* const out = reserve(listing, run_text_bound(run.bytes, run.records) + kCopySlack);
    commit(listing, render_run(record_buffer, taken, out));
    advance_record_buffer(record_buffer, taken);
    in.next += run.bytes;
    lines += run.records;
  }
  return lines;
}

}  // namespace pelmora
