// What the salvage framer makes of a whole image: the records it lists, the
// ranges it skips and the record cut short at the end, each where it stands
// in the image. Drives the framer as a pass would, through a ByteSource,
// with windows and limits that can vary from step to step, so that tests
// can hold the framing to being the same however it is driven.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/salvage.h"
#include "pelmora/pelmora.h"

namespace bench {

struct SalvagedRecord {
  std::uint64_t offset = 0;
  std::size_t size = 0;
  friend bool operator==(const SalvagedRecord&, const SalvagedRecord&) = default;
};

struct SkippedRange {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  std::optional<unsigned> line;  // of the last record listed before it
  bool goes_on = false;          // a record frames after it
  friend bool operator==(const SkippedRange&, const SkippedRange&) = default;
};

struct CutShort {
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  friend bool operator==(const CutShort&, const CutShort&) = default;
};

struct SalvageFraming {
  bool header_valid = false;
  bool ended_in_preamble = false;
  std::uint64_t records_start = 0;  // the first byte after the preamble
  std::uint64_t end = 0;            // the image's size
  std::vector<SalvagedRecord> records;
  std::vector<SkippedRange> skipped;
  std::optional<CutShort> cut_short;
  // Steps that broke the framer's contract: kNeedMore with a window that
  // holds enough, kFull with room for a record, an empty step other than
  // the last piece of a range, or a step that misstates its bytes.
  unsigned broken_steps = 0;
  friend bool operator==(const SalvageFraming&, const SalvageFraming&) = default;
};

// How the framer is driven. With a seed, each step asks for a window of
// one of several sizes (kLongestRecord to all of the byte source's buffer)
// and sets limits of its own, at times below one record; without one,
// every window is kSalvageLookahead bytes and runs have no limits.
struct Driving {
  std::optional<std::uint64_t> seed;
};

SalvageFraming salvage_framing(pelmora::Source& source, const Driving& driving = {});
SalvageFraming salvage_framing(std::span<const unsigned char> image, const Driving& driving = {});

}  // namespace bench
