// salvage_measure: how well the salvage framer recovers damaged programs,
// and what it costs.
//
//   salvage_measure recovery [IMAGES [FIRST_SEED]]
//   salvage_measure repeated [IMAGES [FIRST_SEED]]
//   salvage_measure rough [IMAGES [FIRST_SEED]]
//   salvage_measure show SEED [repeated | rough]
//   salvage_measure cost [MIB [ROUNDS]]
//
// recovery frames IMAGES damaged images (default 10000) of bench/
// damaged_image, seeds FIRST_SEED (default 1) on, and prints for each kind
// of fault planted alone, and for two together:
//   untouched  records no fault touched, and the share of them listed
//              where they stand, in order
//   foreign    records listed that the program did not hold, against the
//              records touched; and the images with more foreign than
//              touched
//   reported   faults that change the framing, and the share of them with
//              a skipped range, a cut-short record or a drop in line
//              numbers at most a longest record away
//   over       skipped ranges that take a byte of an untouched record
//   accounting images whose bytes are not each listed, skipped or cut
//              short exactly once, or whose framing changes with the
//              windows and limits it is driven with
// repeated does the same on programs whose lines all have one body
// (ProgramShape::kOneLineRepeated), rough on rougher ones (kRough). show
// prints the faults, the records touched and the framing of one seed, of
// any shape.
// cost times, over images of MIB MiB (default 64) held in memory, the best
// of ROUNDS (default 5): framing alone, by frame_records and by the salvage
// framer; and the single pass's work of rendering runs of records without
// its input and output, framed either way. For plausible programs, records
// of random items (bench/make_image's mixes) and raw random bytes.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/damaged_image.h"
#include "bench/program_maker.h"
#include "bench/salvage_framing.h"
#include "image/byte_source.h"
#include "image/framing.h"
#include "image/record_buffer.h"
#include "image/salvage.h"
#include "listing/render_records.h"
#include "pass/single_pass.h"

namespace {

using bench::DamagedImage;
using bench::SalvageFraming;

struct Tally {
  unsigned images = 0;
  std::uint64_t untouched = 0;
  std::uint64_t recovered = 0;
  std::uint64_t touched = 0;
  std::uint64_t foreign = 0;
  unsigned over_foreign = 0;  // images with more foreign records than touched
  unsigned framing_faults = 0;
  unsigned reported = 0;
  unsigned skipped_untouched = 0;
  unsigned accounting = 0;
  std::vector<std::uint64_t> examples;    // seeds that lost an untouched record
  std::vector<std::uint64_t> unreported;  // seeds with a fault not reported
  std::vector<std::uint64_t> over;        // seeds that skipped an untouched record

  void add(const Tally& other) {
    images += other.images;
    untouched += other.untouched;
    recovered += other.recovered;
    touched += other.touched;
    foreign += other.foreign;
    over_foreign += other.over_foreign;
    framing_faults += other.framing_faults;
    reported += other.reported;
    skipped_untouched += other.skipped_untouched;
    accounting += other.accounting;
  }
};

unsigned line_of(const bench::Bytes& bytes, std::uint64_t offset) {
  return bytes[offset] * 256u + bytes[offset + 1];
}

// Whether each byte after the preamble is listed, skipped or cut short
// exactly once, in order.
bool accounts_exactly(const SalvageFraming& framing, std::uint64_t size) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
  for (const bench::SalvagedRecord& record : framing.records)
    pieces.emplace_back(record.offset, record.size);
  for (const bench::SkippedRange& range : framing.skipped)
    pieces.emplace_back(range.offset, range.bytes);
  if (framing.cut_short) pieces.emplace_back(framing.cut_short->offset, framing.cut_short->bytes);
  std::sort(pieces.begin(), pieces.end());
  std::uint64_t at = framing.records_start;
  for (const auto& [offset, bytes] : pieces) {
    if (offset != at) return false;
    at += bytes;
  }
  if (framing.cut_short && framing.cut_short->offset + framing.cut_short->bytes != size)
    return false;
  return at == size && framing.end == size && framing.broken_steps == 0;
}

Tally measure(std::uint64_t seed, const DamagedImage& image, const SalvageFraming& framing) {
  Tally tally;
  tally.images = 1;
  std::map<std::uint64_t, const bench::TrueRecord*> whole;  // by offset
  std::vector<std::pair<std::uint64_t, std::uint64_t>> untouched;
  for (const bench::TrueRecord& record : image.records) {
    if (record.whole) whole.emplace(record.offset, &record);
    if (record.touched) {
      ++tally.touched;
    } else {
      ++tally.untouched;
      untouched.emplace_back(record.offset, record.offset + record.size);
    }
  }
  for (const bench::SalvagedRecord& listed : framing.records) {
    const auto found = whole.find(listed.offset);
    if (found == whole.end() || found->second->size != listed.size) {
      ++tally.foreign;
    } else if (!found->second->touched) {
      ++tally.recovered;
    }
  }
  if (tally.recovered < tally.untouched) tally.examples.push_back(seed);
  tally.over_foreign = tally.foreign > tally.touched ? 1 : 0;

  for (const bench::SkippedRange& range : framing.skipped) {
    const auto first = std::lower_bound(
        untouched.begin(), untouched.end(), range.offset,
        [](const auto& record, std::uint64_t offset) { return record.second <= offset; });
    if (first != untouched.end() && first->first < range.offset + range.bytes) {
      ++tally.skipped_untouched;
      tally.over.push_back(seed);
    }
  }

  // What would be reported of the framing near each fault.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;  // first, last byte
  for (const bench::SkippedRange& range : framing.skipped)
    reports.emplace_back(range.offset, range.offset + std::max<std::uint64_t>(range.bytes, 1) - 1);
  if (framing.cut_short)
    reports.emplace_back(framing.cut_short->offset,
                         framing.cut_short->offset + framing.cut_short->bytes);
  for (std::size_t n = 1; n < framing.records.size(); ++n) {
    const std::uint64_t at = framing.records[n].offset;
    if (line_of(image.bytes, at) <= line_of(image.bytes, framing.records[n - 1].offset))
      reports.emplace_back(at, at);
  }
  for (const bench::PlantedFault& fault : image.faults) {
    if (!fault.changes_framing) continue;
    ++tally.framing_faults;
    const std::uint64_t from =
        fault.first > pelmora::kLongestRecord ? fault.first - pelmora::kLongestRecord : 0;
    const std::uint64_t to = fault.last + pelmora::kLongestRecord;
    bool reported = false;
    for (const auto& [first, last] : reports) reported = reported || (first <= to && last >= from);
    tally.reported += reported ? 1 : 0;
    if (!reported) tally.unreported.push_back(seed);
  }

  bool exact = accounts_exactly(framing, image.bytes.size());
  bench::Driving varied;
  varied.seed = seed;
  exact = exact && bench::salvage_framing(image.bytes, varied) == framing;
  tally.accounting = exact ? 0 : 1;
  return tally;
}

std::string kinds_of(const DamagedImage& image) {
  if (image.faults.size() == 1) return std::string(bench::fault_name(image.faults[0].kind));
  return image.faults.empty() ? "none" : "two faults";
}

double share(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 100.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

int recovery(unsigned images, std::uint64_t first_seed, bench::ProgramShape shape) {
  std::map<std::string, Tally> tallies;
  for (std::uint64_t seed = first_seed; seed < first_seed + images; ++seed) {
    const DamagedImage image = bench::damaged_image(shape, seed);
    const SalvageFraming framing = bench::salvage_framing(image.bytes);
    const Tally tally = measure(seed, image, framing);
    Tally& kind = tallies[kinds_of(image)];
    kind.add(tally);
    for (std::uint64_t example : tally.examples)
      if (kind.examples.size() < 5) kind.examples.push_back(example);
    for (std::uint64_t example : tally.unreported)
      if (kind.unreported.size() < 5) kind.unreported.push_back(example);
    for (std::uint64_t example : tally.over)
      if (kind.over.size() < 5) kind.over.push_back(example);
  }
  std::printf("%-15s %6s %9s %8s %8s %8s %6s %7s %8s %5s %5s\n", "faults", "images", "untouched",
              "listed", "touched", "foreign", "over", "framing", "reported", "skip", "acct");
  Tally all;
  auto row = [](const std::string& name, const Tally& t) {
    std::printf("%-15s %6u %9llu %7.3f%% %8llu %8llu %6u %7u %7.2f%% %5u %5u\n", name.c_str(),
                t.images, static_cast<unsigned long long>(t.untouched),
                share(t.recovered, t.untouched), static_cast<unsigned long long>(t.touched),
                static_cast<unsigned long long>(t.foreign), t.over_foreign, t.framing_faults,
                share(t.reported, t.framing_faults), t.skipped_untouched, t.accounting);
  };
  for (const auto& [name, tally] : tallies) {
    row(name, tally);
    all.add(tally);
  }
  row("all", all);
  std::printf(
      "(over: images with more foreign records than touched ones; skip: skipped ranges"
      " over an untouched record; acct: images not framed exactly once, or framed"
      " otherwise under other windows)\n");
  auto seeds = [](const std::string& name, const char* what,
                  const std::vector<std::uint64_t>& examples) {
    if (examples.empty()) return;
    std::printf("%s: %s in seeds", name.c_str(), what);
    for (std::uint64_t seed : examples) std::printf(" %llu", static_cast<unsigned long long>(seed));
    std::printf("\n");
  };
  for (const auto& [name, tally] : tallies) {
    seeds(name, "untouched records lost", tally.examples);
    seeds(name, "a fault not reported", tally.unreported);
    seeds(name, "a skipped range over an untouched record", tally.over);
  }
  return 0;
}

int show(std::uint64_t seed, bench::ProgramShape shape) {
  const DamagedImage image = bench::damaged_image(shape, seed);
  const SalvageFraming framing = bench::salvage_framing(image.bytes);
  std::printf("image of %zu bytes, records from %llu\n", image.bytes.size(),
              static_cast<unsigned long long>(image.records_start));
  for (const bench::PlantedFault& fault : image.faults) {
    std::printf("fault %s at %llu..%llu%s\n", std::string(bench::fault_name(fault.kind)).c_str(),
                static_cast<unsigned long long>(fault.first),
                static_cast<unsigned long long>(fault.last),
                fault.changes_framing ? ", changes the framing" : "");
  }
  std::map<std::uint64_t, std::string> events;
  for (const bench::TrueRecord& record : image.records) {
    if (!record.touched && record.whole) continue;
    std::printf("touched: line %u, %zu bytes, at %llu in the original%s\n", record.line,
                record.size, static_cast<unsigned long long>(record.original_offset),
                record.whole ? " (whole, misframed)" : "");
  }
  for (const bench::SalvagedRecord& record : framing.records) {
    events[record.offset] = "record " + std::to_string(line_of(image.bytes, record.offset)) + ", " +
                            std::to_string(record.size) + " bytes";
  }
  for (const bench::SkippedRange& range : framing.skipped) {
    events[range.offset] =
        "skipped " + std::to_string(range.bytes) + " bytes" + (range.goes_on ? "" : ", to the end");
  }
  if (framing.cut_short)
    events[framing.cut_short->offset] = "cut short, " + std::to_string(framing.cut_short->bytes);
  const Tally tally = measure(seed, image, framing);
  // Only the framing near the faults.
  for (const auto& [offset, what] : events) {
    bool near = false;
    for (const bench::PlantedFault& fault : image.faults) {
      near = near || (offset + 4 * pelmora::kLongestRecord >= fault.first &&
                      offset <= fault.last + 4 * pelmora::kLongestRecord);
    }
    if (near) std::printf("  %8llu %s\n", static_cast<unsigned long long>(offset), what.c_str());
  }
  std::printf("untouched %llu, listed %llu, foreign %llu, touched %llu, reported %u of %u\n",
              static_cast<unsigned long long>(tally.untouched),
              static_cast<unsigned long long>(tally.recovered),
              static_cast<unsigned long long>(tally.foreign),
              static_cast<unsigned long long>(tally.touched), tally.reported, tally.framing_faults);
  return 0;
}

// The windows a pass frames in: as much of the rest as its buffer holds.
constexpr std::size_t kWindow = pelmora::kInputBufferSize;
// Where the records start in the images timed: after the header and a
// preamble of two bytes.
constexpr std::size_t kRecordsStart = 20;

std::size_t plain_framing(std::span<const unsigned char> records) {
  std::size_t listed = 0;
  while (!records.empty()) {
    const pelmora::Framed framed =
        pelmora::frame_records(records.first(std::min(records.size(), kWindow)), SIZE_MAX);
    if (framed.records == 0) break;
    listed += framed.records;
    records = records.subspan(framed.bytes);
  }
  return listed;
}

std::size_t salvage_framing(std::span<const unsigned char> records) {
  pelmora::SalvageFramer framer;
  std::size_t listed = 0;
  for (;;) {
    const std::span<const unsigned char> window = records.first(std::min(records.size(), kWindow));
    const pelmora::SalvageStep step =
        framer.next(window, window.size() == records.size(), SIZE_MAX, SIZE_MAX);
    if (step.kind == pelmora::SalvageKind::kEnded) break;
    listed += step.records;
    records = records.subspan(step.bytes);
  }
  return listed;
}

// The single pass's work but its output: the image read through a byte
// source, as from a file, and runs of records rendered into one block,
// framed as today or by the salvage framer.
struct Pass {
  pelmora::LineRecord record_buffer{};
  std::vector<char> out =
      std::vector<char>(pelmora::single_pass_detail::kStretchRoom + pelmora::kCopySlack);
  std::size_t text = 0;  // bytes of listing, kept so that none of the work is left out

  std::size_t today(std::span<const unsigned char> image) {
    using namespace pelmora::single_pass_detail;
    pelmora::MemorySource source(image);
    pelmora::ByteSource in;
    in.open(source);
    in.consume(in.fill_at_least(kRecordsStart).size() >= kRecordsStart ? kRecordsStart : 0);
    std::size_t listed = 0;
    for (;;) {
      const std::span<const unsigned char> ready = in.fill_at_least(pelmora::kLongestRecord);
      const pelmora::Rendered rendered =
          pelmora::render_records(record_buffer, ready.first(std::min(ready.size(), kStretchBytes)),
                                  kStretchRecords, out.data());
      if (rendered.taken.records == 0) break;
      text += static_cast<std::size_t>(rendered.end - out.data());
      listed += rendered.taken.records;
      in.consume(rendered.taken.bytes);
    }
    return listed;
  }

  std::size_t salvaged(std::span<const unsigned char> image) {
    using namespace pelmora::single_pass_detail;
    pelmora::MemorySource source(image);
    pelmora::ByteSource in;
    in.open(source);
    in.consume(in.fill_at_least(kRecordsStart).size() >= kRecordsStart ? kRecordsStart : 0);
    pelmora::SalvageFramer framer;
    std::size_t listed = 0;
    for (;;) {
      const std::span<const unsigned char> window = in.fill_at_least(pelmora::kSalvageLookahead);
      const pelmora::SalvageStep step = framer.next(
          window, window.size() < pelmora::kSalvageLookahead, kStretchRecords, kStretchBytes);
      if (step.kind == pelmora::SalvageKind::kEnded) break;
      if (step.kind == pelmora::SalvageKind::kRecords) {
        const pelmora::Rendered rendered = pelmora::render_records(
            record_buffer, window.first(step.bytes), step.records, out.data());
        text += static_cast<std::size_t>(rendered.end - out.data());
        listed += rendered.taken.records;
      }
      in.consume(step.bytes);
    }
    return listed;
  }
};

int cost(std::size_t mib, int rounds) {
  const unsigned long long size = static_cast<unsigned long long>(mib) << 20;
  std::printf("ns per image byte, best of %d rounds, %zu MiB each:\n", rounds, mib);
  std::printf("%-10s %9s %9s | %8s %8s %7s | %8s %8s %6s\n", "image", "records", "salvaged",
              "plain", "salvage", "extra", "pass", "salvage", "ratio");
  for (const std::string_view mix : {"plausible", "random", "bytes"}) {
    bench::Bytes image;
    if (mix == "bytes") {
      image = bench::synthetic_image("plausible", 1, 1);  // its header and preamble
      std::mt19937_64 random(7);
      while (image.size() < size) image.push_back(static_cast<unsigned char>(random()));
    } else {
      image = bench::synthetic_image(mix, size, 1);
    }
    const std::span<const unsigned char> records =
        std::span<const unsigned char>(image).subspan(kRecordsStart);
    std::size_t plain_count = 0;
    std::size_t salvage_count = 0;
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    Pass pass;
    for (int round = 0; round < rounds; ++round) {
      // In turn, so that a machine busy for a while slows each alike.
      const std::function<void()> work[4] = {
          [&] { plain_count = plain_framing(records); },
          [&] { salvage_count = salvage_framing(records); },
          [&] { pass.today(image); },
          [&] { pass.salvaged(image); },
      };
      for (int w = 0; w < 4; ++w) {
        const auto start = std::chrono::steady_clock::now();
        work[w]();
        best[w] = std::min(
            best[w],
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      }
    }
    const double per_byte = 1e9 / static_cast<double>(image.size());
    std::printf("%-10s %9zu %9zu | %8.4f %8.4f %6.1f%% | %8.4f %8.4f %5.2fx\n",
                std::string(mix).c_str(), plain_count, salvage_count, best[0] * per_byte,
                best[1] * per_byte, 100.0 * (best[1] - best[0]) / best[2], best[2] * per_byte,
                best[3] * per_byte, best[3] / best[2]);
  }
  std::printf(
      "(plain, salvage: framing alone, by frame_records and by the salvage framer;"
      " extra: the difference, against the pass;\n pass: the single pass's rendering of"
      " the records as framed today, and as the salvage framer frames them)\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  auto number = [&](int index, unsigned long long otherwise) {
    return argc > index ? std::strtoull(argv[index], nullptr, 10) : otherwise;
  };
  using bench::ProgramShape;
  auto shape = [](std::string_view name) -> std::optional<ProgramShape> {
    if (name == "recovery") return ProgramShape::kVaried;
    if (name == "repeated") return ProgramShape::kOneLineRepeated;
    if (name == "rough") return ProgramShape::kRough;
    return std::nullopt;
  };
  if (const std::optional<ProgramShape> images = shape(mode))
    return recovery(static_cast<unsigned>(number(2, 10000)), number(3, 1), *images);
  if (mode == "show" && (argc == 3 || (argc == 4 && shape(argv[3])))) {
    return show(number(2, 1), argc == 3 ? ProgramShape::kVaried : *shape(argv[3]));
  }
  if (mode == "cost")
    return cost(static_cast<std::size_t>(number(2, 64)), static_cast<int>(number(3, 5)));
  std::fprintf(stderr,
               "usage: salvage_measure recovery|repeated|rough [IMAGES [FIRST_SEED]] |"
               " show SEED [repeated|rough] | cost [MIB [ROUNDS]]\n");
  return 2;
}
