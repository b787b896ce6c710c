/*
 * Builds a program image from a seed, plants faults in it and works out what became of each
 * record. program_image writes the header, preamble and records; Planter then holds the image as
 * bytes that remember their original offsets, so that a later fault still finds its place after
 * earlier ones moved things. Planter::result compares those offsets with the original to tell
 * whole records from broken ones, then walks the damaged length bytes to mark misframed ones. All
 * random choices come from Makers seeded from the one seed, so the order of draws decides the
 * result.
 */
#include "bench/damaged_image.h"

#include <algorithm>
#include <array>
#include <optional>

#include "image/format.h"

namespace bench {

namespace {

using pelmora::kBodyLength;
using pelmora::kLineTerminator;
using pelmora::kRecordHeadSize;
constexpr int kAttempts = 1000;  // at picking a record whose byte is still there

// Offsets and sizes are those of the original image and stay so while faults are planted;
// Planter::where turns an original offset into a present one. size covers the head, the body and
// the terminator.
struct Record {
  unsigned line;
  std::size_t start;
  std::size_t size;
};

// The records of an image made by program_image, read by their length bytes.
std::vector<Record> records_of(const Bytes& image, std::size_t records_start) {
  std::vector<Record> records;
  for (std::size_t at = records_start; at + kRecordHeadSize <= image.size();) {
    // The length byte counts the terminator too, so head plus length reaches exactly to the next
    // record. This holds only in an undamaged image, which is why the records are read before any
    // fault is planted.
    const std::size_t size = kRecordHeadSize + image[at + kBodyLength];
    records.push_back({image[at] * 256u + image[at + 1], at, size});
    at += size;
  }
  return records;
}

// Searches without a bound, so the image must hold kPreambleEnd at or after kHeaderSize;
// program_image puts it after at most seven letters.
std::size_t preamble_end(const Bytes& image) {
  std::size_t at = pelmora::kHeaderSize;
  while (image[at] != pelmora::kPreambleEnd) ++at;
  return at + 1;
}

Bytes program_body(Maker& maker, unsigned most_statements) {
  Bytes body;
  if (maker.below(150) == 0) return body;  // an empty line
  if (maker.below(40) == 0) {              // a long remark
    maker.keyword(body, 0x59);
    // 20 to 249 characters, which with the two keyword bytes makes at most 251, so a long remark
    // is never cut by the limit of 254 in program_image.
    for (unsigned n = 20 + maker.below(230); n > 0; --n)
      body.push_back(static_cast<unsigned char>(" ABCDEFGHIJKLMNOPQRSTUVWXYZ.,"[maker.below(29)]));
    return body;
  }
  const unsigned statements = 1 + maker.below(most_statements);
  for (unsigned i = 0; i < statements; ++i) {
    if (i > 0) body.push_back(':');
    maker.statement(body);
  }
  return body;
}

// Points the line references (integer constants) of a program's records at
// its own lines, as a program's jumps are.
void aim_jumps(Maker& maker, std::span<unsigned char> records, const std::vector<unsigned>& lines) {
  // Steps from record to record by the length bytes, so the span must begin at a record and hold
  // whole, undamaged records. lines must not be empty, since below(0) would divide by zero.
  for (std::size_t start = 0; start < records.size();
       start += kRecordHeadSize + records[start + kBodyLength]) {
    const std::size_t terminator =
        start + pelmora::terminator_position(records[start + kBodyLength]);
    // Goes item by item rather than byte by byte, so that an operand byte that happens to equal
    // kIntegerMark is not taken for the start of a constant and overwritten.
    for (std::size_t at = start + pelmora::kBodyStart; at < terminator;) {
      switch (records[at]) {
        case pelmora::kKeywordPrefix:
        case pelmora::kDropOne:
          at += 2;
          break;
        case pelmora::kDropTwo:
          at += 3;
          break;
        case pelmora::kDecimalMark:
          // An even byte after the mark means that a field of kDecimalFieldSize follows the two;
          // otherwise only the two are skipped.
          at +=
              at + 1 < terminator && records[at + 1] % 2 == 0 ? 2 + pelmora::kDecimalFieldSize : 2;
          break;
        case pelmora::kIntegerMark:
          // A body cut to 254 bytes may end in the middle of a constant. Without this test the
          // line number would be written over the terminator or the next record.
          if (at + 2 < terminator) {
            const unsigned line = lines[maker.below(static_cast<unsigned>(lines.size()))];
            records[at + 1] = static_cast<unsigned char>(line >> 8);
            records[at + 2] = static_cast<unsigned char>(line & 0xFF);
          }
          at += 3;
          break;
        default:
          ++at;
      }
    }
  }
}

// One byte of the damaged image: where it came from in the original (none
// for an added one), whether a fault changed it, and which faults show at
// it (bit f for the fault planted f-th).
struct Byte {
  unsigned char value;
  std::int64_t origin;
  bool changed;
  // One bit per fault, so there is room for eight faults in an image.
  unsigned char faults;
};

// Keeps references to the maker and the original, which must outlive it. Call plant once per
// fault, then result with the faults that were planted, in the same order, since a fault's
// position in that list is its bit number.
class Planter {
 public:
  Planter(Maker& maker, const Bytes& original, std::size_t records_start)
      : maker_(maker),
        original_(original),
        records_start_(records_start),
        records_(records_of(original, records_start)) {
    for (std::size_t at = 0; at < original.size(); ++at)
      bytes_.push_back({original[at], static_cast<std::int64_t>(at), false, 0});
  }

  // Plants fault `index` of the given kind; returns whether it changed the
  // framing, or nothing if what is left of the image gives it no place
  // (the few records of a small one all taken away).
  std::optional<bool> plant(FaultKind kind, unsigned index) {
    // A plant that returns nothing has set no bit and moved no byte, so the caller may use the
    // same index for the next fault.
    const unsigned char bit = static_cast<unsigned char>(1u << index);
    switch (kind) {
      case FaultKind::kLengthLarger:
      case FaultKind::kLengthSmaller:
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          const std::optional<std::size_t> at = where(random_record().start + kBodyLength);
          if (!at) continue;
          const int old = bytes_[*at].value;
          const int delta = static_cast<int>(1 + maker_.below(4));
          // Kept within a byte: a length of 254 with a delta of 4 becomes 255, and one of 2
          // becomes 0 when made smaller. A length already at the limit does not change, and
          // another record is tried.
          const int value = kind == FaultKind::kLengthLarger ? std::min(255, old + delta)
                                                             : std::max(0, old - delta);
          if (value == old) continue;
          set(*at, static_cast<unsigned char>(value), bit);
          return true;
        }
        return std::nullopt;
      case FaultKind::kByteLost:
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          const Record& record = random_record();
          const std::optional<std::size_t> at = where(record.start + maker_.below(record.size));
          if (!at) continue;
          erase(*at, 1, bit);
          return true;
        }
        return std::nullopt;
      case FaultKind::kByteAdded:
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
          const Record& record = random_record();
          // The new byte goes in front of byte 1 to size - 1 of the record, never in front of byte
          // 0, where it would lie between two records instead of inside one.
          const std::optional<std::size_t> at =
              where(record.start + 1 + maker_.below(record.size - 1));
          if (!at) continue;
          bytes_.insert(bytes_.begin() + static_cast<std::ptrdiff_t>(*at),
                        {static_cast<unsigned char>(maker_.below(256)), -1, true, bit});
          return true;
        }
        return std::nullopt;
      case FaultKind::kOverwritten: {
        if (bytes_.size() == records_start_) return std::nullopt;
        const std::size_t at = random_position();
        // Half the runs are 1 to 4 bytes long, the other half 1 to 32; a run that reaches the end
        // of the image is cut short there.
        const std::size_t run = 1 + maker_.below(maker_.below(2) ? 4 : 32);
        bool framing = false;
        for (std::size_t n = at; n < std::min(at + run, bytes_.size()); ++n) {
          const unsigned char value = static_cast<unsigned char>(maker_.below(256));
          // Must come before set, which replaces the value compared here. A random byte may equal
          // the one it replaces, and then it does not change the framing even on a length byte.
          framing = framing || (value != bytes_[n].value && frames(bytes_[n].origin));
          set(n, value, bit);
        }
        return framing;
      }
      case FaultKind::kBlockLost: {
        if (bytes_.size() == records_start_) return std::nullopt;
        const std::size_t at = random_position();
        // 64 to 512 bytes, or what is left up to the end.
        const std::size_t count = std::min<std::size_t>(64 + maker_.below(449), bytes_.size() - at);
        // Whole records taken away, up to the end or to another record,
        // leave the framing as it was.
        const bool framing =
            !(starts_record(at) && (at + count == bytes_.size() || starts_record(at + count)));
        erase(at, count, bit);
        return framing;
      }
      case FaultKind::kEndCut: {
        // Inside one of the last three records whose first byte is left.
        std::vector<std::pair<std::size_t, std::size_t>> starts;  // where, record
        for (std::size_t r = records_.size(); r-- > 0 && starts.size() < 3;) {
          if (const std::optional<std::size_t> at = where(records_[r].start))
            starts.emplace_back(*at, r);
        }
        if (starts.empty()) return std::nullopt;
        const auto [start, r] = starts[maker_.below(static_cast<unsigned>(starts.size()))];
        // For a record of 10 bytes this is 1 to 9, so that its first byte stays and at least its
        // last goes. Earlier faults may have shortened the record, hence the limit on the next
        // line, which makes sure that at least one byte is cut.
        const std::size_t inside = 1 + maker_.below(static_cast<unsigned>(records_[r].size - 1));
        const std::size_t at = std::min(start + inside, bytes_.size() - 1);
        erase(at, bytes_.size() - at, bit);
        return true;
      }
    }
    return std::nullopt;
  }

  DamagedImage result(std::vector<PlantedFault> faults) {
    DamagedImage image;
    image.original = original_;
    image.records_start = records_start_;
    for (const Byte& byte : bytes_) image.bytes.push_back(byte.value);
    for (std::size_t f = 0; f < faults.size(); ++f) {
      // The value that stays if no byte carries the fault's bit, as when the bytes it took were
      // the last of the image.
      faults[f].first = faults[f].last = bytes_.size();
      bool seen = false;
      for (std::size_t at = 0; at < bytes_.size(); ++at) {
        if ((bytes_[at].faults >> f & 1) == 0) continue;
        if (!seen) faults[f].first = at;
        faults[f].last = at;
        seen = true;
      }
    }
    image.faults = std::move(faults);

    // The inverse of Byte::origin: for each original offset, the present position, or -1 if the
    // byte is gone. Added bytes have no origin and are passed over.
    std::vector<std::int64_t> position(original_.size(), -1);
    std::vector<bool> changed(original_.size(), false);
    for (std::size_t at = 0; at < bytes_.size(); ++at) {
      if (bytes_[at].origin < 0) continue;
      position[static_cast<std::size_t>(bytes_[at].origin)] = static_cast<std::int64_t>(at);
      changed[static_cast<std::size_t>(bytes_[at].origin)] = bytes_[at].changed;
    }
    for (const Record& record : records_) {
      TrueRecord truth{record.line, record.size, record.start};
      const std::int64_t first = position[record.start];
      truth.whole = first >= 0;
      for (std::size_t k = 0; truth.whole && k < record.size; ++k) {
        // Each byte must stand exactly k after the first. A byte added inside the record pushes
        // the later ones one further, and a lost one has position -1, so both fail here even where
        // no original byte changed its value.
        truth.whole = position[record.start + k] == first + static_cast<std::int64_t>(k) &&
                      !changed[record.start + k];
      }
      if (truth.whole) truth.offset = static_cast<std::uint64_t>(first);
      // Only a first answer: mark_misframed may still set touched for whole records, so it has to
      // run after all records are in image.records, and it needs image.bytes filled as well.
      truth.touched = !truth.whole;
      image.records.push_back(truth);
    }
    mark_misframed(image, position);
    return image;
  }

 private:
  // Needs at least one record. The record may already be damaged or gone, so callers look up its
  // bytes with where and try again if they are missing.
  const Record& random_record() {
    return records_[maker_.below(static_cast<unsigned>(records_.size()))];
  }

  // Never before records_start_, so the header and preamble stay intact and records_start is the
  // same in both images. Callers first make sure that there are bytes after it.
  std::size_t random_position() {
    return records_start_ + maker_.below(static_cast<unsigned>(bytes_.size() - records_start_));
  }

  // Where the byte at original offset `origin` stands now, if it is there.
  std::optional<std::size_t> where(std::size_t origin) const {
    for (std::size_t at = 0; at < bytes_.size(); ++at) {
      if (bytes_[at].origin == static_cast<std::int64_t>(origin)) return at;
    }
    return std::nullopt;
  }

  // Whether the byte at `at` is the first of a record, as in the original.
  bool starts_record(std::size_t at) const {
    const std::int64_t origin = bytes_[at].origin;
    // A first byte that was overwritten with another value no longer counts as the start of a
    // record.
    return origin >= 0 && !bytes_[at].changed &&
           std::any_of(records_.begin(), records_.end(), [&](const Record& record) {
             return record.start == static_cast<std::size_t>(origin);
           });
  }

  // Whether the original byte at `origin` is a length byte or a terminator.
  bool frames(std::int64_t origin) const {
    if (origin < 0) return false;
    for (const Record& record : records_) {
      const auto at = static_cast<std::size_t>(origin);
      if (at == record.start + kBodyLength || at == record.start + record.size - 1) return true;
    }
    return false;
  }

  void set(std::size_t at, unsigned char value, unsigned char bit) {
    bytes_[at].value = value;
    // Compared with the original, not with the value just replaced: a byte that a second fault
    // sets back to its original value counts as unchanged again.
    bytes_[at].changed =
        bytes_[at].origin < 0 || value != original_[static_cast<std::size_t>(bytes_[at].origin)];
    bytes_[at].faults |= bit;
  }

  // Takes count bytes away at `at`; the faults that showed at them show at
  // the byte after them now.
  void erase(std::size_t at, std::size_t count, unsigned char bit) {
    unsigned char faults = bit;
    // Collected before the bytes go, so that an earlier fault planted in the block still shows
    // somewhere. If the block reaches the end there is no byte after it to take the bits, and
    // result then reports the image's size.
    for (std::size_t n = at; n < at + count; ++n) faults |= bytes_[n].faults;
    const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(at);
    bytes_.erase(from, from + static_cast<std::ptrdiff_t>(count));
    if (at < bytes_.size()) bytes_[at].faults |= faults;
  }

  // Frames the damaged image by its length bytes alone, as before salvage:
  // where that framing jumps over the start of a record, the record is
  // misframed. At most two in a row are counted; the third is taken as
  // framed again, as the record from which salvage should list again.
  void mark_misframed(DamagedImage& image, const std::vector<std::int64_t>& position) const {
    // In ascending order without sorting, because faults insert and remove bytes but never reorder
    // them.
    std::vector<std::pair<std::uint64_t, std::size_t>> starts;  // offset, record
    for (std::size_t r = 0; r < records_.size(); ++r) {
      const std::int64_t at = position[records_[r].start];
      if (at >= 0) starts.emplace_back(static_cast<std::uint64_t>(at), r);
    }
    const Bytes& bytes = image.bytes;
    std::size_t next = 0;  // the first start after the walk
    unsigned missed = 0;
    std::uint64_t at = records_start_;
    while (at < bytes.size() && next < starts.size()) {
      // With too few bytes left for a head there is no next position. UINT64_MAX makes the loop
      // below count all remaining starts as jumped over, until two are missed.
      std::uint64_t to = at + kRecordHeadSize <= bytes.size()
                             ? at + kRecordHeadSize + bytes[at + kBodyLength]
                             : UINT64_MAX;
      while (next < starts.size() && starts[next].first <= at) ++next;
      // For example, with starts at 100, 110, 120 and 130 and a length at 100 that leads to 135,
      // records 110 and 120 are marked, and the walk goes on from 130 instead of 135.
      while (next < starts.size() && starts[next].first < to) {
        if (missed == 2) {
          to = starts[next].first;
          break;
        }
        image.records[starts[next].second].touched = true;
        ++missed;
        ++next;
      }
      if (to == UINT64_MAX) break;
      // Reset only on landing at a true start. Landing elsewhere keeps the count, so two misses in
      // a row may be spread over several wrong steps.
      if (next < starts.size() && starts[next].first == to) missed = 0;
      at = to;
    }
  }

  Maker& maker_;
  const Bytes& original_;
  std::size_t records_start_;
  std::vector<Record> records_;
  std::vector<Byte> bytes_;
};

}  // namespace

// make_damaged writes these names as KIND in its truth file, so a changed name changes that
// format.
std::string_view fault_name(FaultKind kind) {
  switch (kind) {
    case FaultKind::kLengthLarger:
      return "length-larger";
    case FaultKind::kLengthSmaller:
      return "length-smaller";
    case FaultKind::kByteLost:
      return "byte-lost";
    case FaultKind::kByteAdded:
      return "byte-added";
    case FaultKind::kOverwritten:
      return "overwritten";
    case FaultKind::kBlockLost:
      return "block-lost";
    case FaultKind::kEndCut:
      return "end-cut";
  }
  return "?";
}

// A remark of any bytes now and then, carriage returns in strings.
void roughen(Maker& maker, Bytes& body) {
  // One body in twelve is replaced altogether. The remark has at most 2 + 239 bytes and so stays
  // below the limit of 254.
  if (maker.below(12) == 0) {
    body.assign(1, pelmora::kKeywordPrefix);
    body.push_back(0x59);
    for (unsigned n = maker.below(240); n > 0; --n)
      body.push_back(static_cast<unsigned char>(maker.below(256)));
    return;
  }
  if (maker.below(5) == 0) {
    // Goes by index, since insert may move the buffer and the size grows. The inserted byte is the
    // next one looked at and is not a quote, so no quote gets two.
    for (std::size_t at = 0; at < body.size(); ++at) {
      if (body[at] == '"' && at + 1 < body.size() && maker.below(2) == 0)
        body.insert(body.begin() + static_cast<std::ptrdiff_t>(at + 1), kLineTerminator);
    }
  }
}

Bytes program_image(std::uint64_t seed, ProgramShape shape) {
  // The only source of chance here: adding, dropping or moving a draw changes the images that
  // existing seeds give.
  Maker maker(seed);
  // preamble_end starts looking at kHeaderSize, so the length of this header has to agree with
  // that constant.
  Bytes image = {0xFF, 0, 0, 0, 0x34, 'S', 'A', 'L', 'V', 'A', 'G', 'E', 0, 0, 0, 0, 0, 0};
  for (unsigned n = maker.below(8); n > 0; --n)
    image.push_back(static_cast<unsigned char>('A' + maker.below(26)));
  image.push_back(pelmora::kPreambleEnd);
  const bool repeated = shape == ProgramShape::kOneLineRepeated;
  const bool rough = shape == ProgramShape::kRough;
  static constexpr std::array<unsigned, 11> kRoughSteps = {1,   2,   5,   10,  13,  50,
                                                           100, 256, 269, 500, 1000};
  // 13, 269 (0x010D) and 3328 (0x0D00) put a byte 0x0D into the line number. Starting at 13 with a
  // step of 256 gives 13, 269, 525, each with 0x0D as its low byte. The 0 stands for a random
  // first line, chosen below.
  static constexpr std::array<unsigned, 6> kRoughFirsts = {1, 10, 13, 269, 3328, 0};
  const unsigned programs = repeated || maker.below(4) != 0 ? 1 : 2 + maker.below(3);
  static constexpr std::array<unsigned, 9> kSteps = {1, 2, 5, 10, 10, 10, 20, 50, 100};
  static constexpr std::array<unsigned, 5> kFirsts = {1, 10, 100, 1000, 0};
  for (unsigned p = 0; p < programs; ++p) {
    const std::size_t program_start = image.size();
    // Collected while the records are written and used only after the last one, so that jumps can
    // lead forward as well as back, but only within their own program.
    std::vector<unsigned> numbers;
    const unsigned size_class = maker.below(10);
    const unsigned lines = size_class < 3   ? 5 + maker.below(36)
                           : size_class < 8 ? 40 + maker.below(360)
                                            : 400 + maker.below(2600);
    const unsigned step =
        rough ? kRoughSteps[maker.below(kRoughSteps.size())] : kSteps[maker.below(kSteps.size())];
    const unsigned most_statements = 1 + maker.below(6);
    unsigned line = rough ? kRoughFirsts[maker.below(kRoughFirsts.size())]
                          : kFirsts[maker.below(kFirsts.size())];
    if (line == 0) line = 1 + maker.below(500);
    Bytes same;
    if (repeated) {
      // An empty body is drawn again, because the code below picks positions in it with
      // below(same.size()), which needs a size above 0.
      do same = program_body(maker, most_statements);
      while (same.empty());
      // Strings that hold carriage returns: terminators, to a framing.
      if (maker.below(2) == 0) {
        for (unsigned n = 1 + maker.below(1 + static_cast<unsigned>(same.size()) / 3); n > 0; --n)
          same[maker.below(static_cast<unsigned>(same.size()))] = kLineTerminator;
      }
    }
    // A line number has two bytes in the record, so a program ends early rather than go past
    // 65535.
    for (unsigned n = 0; n < lines && line <= 65535; ++n) {
      Bytes body = repeated ? same : program_body(maker, most_statements);
      if (rough) roughen(maker, body);
      // With the terminator the body then has at most 255 bytes, the most that the length byte can
      // hold. This has to follow roughen, which can make the body longer.
      if (body.size() > 254) body.resize(254);
      body.push_back(kLineTerminator);
      image.insert(image.end(),
                   {static_cast<unsigned char>(line >> 8), static_cast<unsigned char>(line & 0xFF),
                    static_cast<unsigned char>(body.size())});
      image.insert(image.end(), body.begin(), body.end());
      numbers.push_back(line);
      // About one line in 25 is followed by a gap of 2 to 51 steps: with a step of 10, 20 to 510.
      // Repeated lines keep an even step.
      line += !repeated && maker.below(25) == 0 ? step * (2 + maker.below(50)) : step;
    }
    // The same jumps in every line, where the bodies are to be the same.
    if (!repeated) aim_jumps(maker, std::span(image).subspan(program_start), numbers);
  }
  return image;
}

DamagedImage damaged_image(std::uint64_t seed, std::span<const FaultKind> faults,
                           ProgramShape shape) {
  const Bytes original = program_image(seed, shape);
  std::vector<FaultKind> kinds(faults.begin(), faults.end());
  // A fault planted after the cut could take away the cut end again. The other kinds keep the
  // order given.
  std::stable_partition(kinds.begin(), kinds.end(),
                        [](FaultKind kind) { return kind != FaultKind::kEndCut; });
  // A Maker of its own, so that the program depends on the seed and shape alone and is the same
  // whichever faults are asked for.
  Maker maker(seed ^ 0x5A17A6E5A17A6E5Aull);
  Planter planter(maker, original, preamble_end(original));
  std::vector<PlantedFault> planted;
  for (FaultKind kind : kinds) {
    // The index counts the faults planted so far, not those tried, so that bit numbers match
    // positions in planted when a fault found no place and was skipped.
    const std::optional<bool> framing = planter.plant(kind, static_cast<unsigned>(planted.size()));
    if (!framing) continue;
    PlantedFault fault{kind};
    fault.changes_framing = *framing;
    planted.push_back(fault);
  }
  return planter.result(std::move(planted));
}

DamagedImage damaged_image(std::uint64_t seed) {
  return damaged_image(ProgramShape::kVaried, seed);
}

DamagedImage damaged_image(ProgramShape shape, std::uint64_t seed) {
  Maker maker(seed ^ 0xFA017FA017FA017Full);
  std::vector<FaultKind> kinds;
  // Two faults in one image of three, otherwise one. Both may be of the same kind, except for two
  // cut ends, which are reduced to one below.
  for (unsigned n = maker.below(3) == 0 ? 2 : 1; n > 0; --n) {
    kinds.push_back(kFaultKinds[maker.below(std::size(kFaultKinds))]);
  }
  if (kinds.size() == 2 && kinds[0] == FaultKind::kEndCut && kinds[1] == FaultKind::kEndCut)
    kinds.pop_back();
  return damaged_image(seed, kinds, shape);
}

}  // namespace bench
