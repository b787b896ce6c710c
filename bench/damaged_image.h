// Seeded images of programs shaped like real ones, with the faults that old
// disks make planted in them, and the truth about every record: whether a
// fault touched it, and where it stands in the damaged image if not. The
// salvage tests and bench/salvage_measure are built on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "bench/program_maker.h"

namespace bench {

enum class FaultKind : unsigned char {
  kLengthLarger,   // a record's length byte 1 to 4 too large
  kLengthSmaller,  // 1 to 4 too small
  kByteLost,       // one byte of a record gone
  kByteAdded,      // one byte more inside a record
  kOverwritten,    // a run of 1 to 32 bytes anywhere overwritten with others
  kBlockLost,      // 64 to 512 bytes anywhere gone
  kEndCut,         // the image ends inside one of its last three records
};
inline constexpr FaultKind kFaultKinds[] = {
    FaultKind::kLengthLarger, FaultKind::kLengthSmaller, FaultKind::kByteLost,
    FaultKind::kByteAdded,    FaultKind::kOverwritten,   FaultKind::kBlockLost,
    FaultKind::kEndCut,
};
std::string_view fault_name(FaultKind kind);

struct PlantedFault {
  FaultKind kind;
  // Where it shows in the damaged image: from its first changed or added
  // byte, or the first byte after bytes it took away, to its last (the
  // image's size for bytes taken from its end).
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  // It changed a length byte or a terminator, or took away or added bytes.
  bool changes_framing = false;
};

struct TrueRecord {
  unsigned line = 0;
  std::size_t size = 0;
  std::uint64_t original_offset = 0;
  // All its bytes are in the damaged image, unchanged and together, at offset.
  bool whole = false;
  std::uint64_t offset = 0;
  // Not whole, or misframed by a fault before it: one of the one or two
  // records after a wrong length byte, or a byte taken or added, that
  // framing by the length bytes from there does not land on.
  bool touched = false;
};

struct DamagedImage {
  Bytes original;
  Bytes bytes;
  std::uint64_t records_start = 0;  // the first byte after the preamble, in both
  std::vector<TrueRecord> records;  // in the order of the original
  std::vector<PlantedFault> faults;
};

enum class ProgramShape : unsigned char {
  // One to four programs, one after another, of 5 to 3000 lines each
  // (fewer where the line numbers reach 65535): lines of one to six
  // statements, some long remarks and a few empty lines, ascending line
  // numbers with steps of 1 to 100 and some jumps, GOTO and GOSUB to lines
  // of the program.
  kVaried,
  // One program of 5 to 3000 lines whose bodies are all the same line, as
  // a table of DATA or a screen drawn line by line is, in half of them with
  // carriage returns in it: framed from a wrong byte, such bytes frame
  // again and again.
  kOneLineRepeated,
  // As kVaried, rougher: some remarks of any bytes, carriage returns in
  // strings, line steps up to 1000 and line numbers with a byte 0x0D.
  kRough,
};

// An image of the given shape. The same seed always gives the same image.
Bytes program_image(std::uint64_t seed, ProgramShape shape = ProgramShape::kVaried);

// The program of program_image(seed, shape) with the given faults planted
// in it, in order (the cut end, if any, goes last), at places that the
// seed picks.
DamagedImage damaged_image(std::uint64_t seed, std::span<const FaultKind> faults,
                           ProgramShape shape = ProgramShape::kVaried);

// damaged_image with one or two faults of kinds the seed picks, in a
// program of the given shape (kVaried for the first).
DamagedImage damaged_image(std::uint64_t seed);
DamagedImage damaged_image(ProgramShape shape, std::uint64_t seed);

}  // namespace bench
