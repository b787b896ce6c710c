// libFuzzer target: any byte buffer as an image, listed in memory and
// through a source that hands it out in pieces.
//
// Besides the sanitizers it checks the listing against the plain reference
// lister of the tests (text, line count and the record buffer left
// behind), whichever pass lists it: the single pass, the batched pass
// (with batches small enough to spread records over several, on helper
// threads or not), a source whose read sizes come from the input (so that
// refills split records anywhere), and the library's own calls. Every
// pass gives the same report, in its order. With an observer, every item's
// listing span lies in order inside its line, text stands for itself (its
// listing bytes are its image bytes) and an integer's value is its text;
// every anomaly names the line of its record; and the batched pass tells
// an observer, of every item kind or of some, what the single pass tells.
// Inputs are limited only by -max_len.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pass/listing_job.h"
#include "pelmora/pelmora.h"
#include "reference_lister.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// Hands out the image in pieces whose sizes the image's own bytes choose.
class PiecesSource final : public pelmora::Source {
 public:
  explicit PiecesSource(std::span<const unsigned char> image) : image_(image) {}
  std::optional<std::size_t> read(std::span<unsigned char> buffer) override {
    const std::size_t wanted = image_.empty() ? 1 : 1 + image_[reads_++ % image_.size()] % 300;
    const std::size_t size = std::min({buffer.size(), image_.size() - at_, wanted});
    std::copy_n(image_.data() + at_, size, buffer.data());
    at_ += size;
    return size;
  }

 private:
  std::span<const unsigned char> image_;
  std::size_t at_ = 0;
  std::size_t reads_ = 0;
};

struct Listed {
  pelmora::ListStatus status;
  std::string text;
  std::size_t lines = 0;
  pelmora::LineRecord record_buffer{};
  pelmora::ImageReport report;
};

template <typename Input>
Listed list(Input& image, const pelmora::PassChoice& pass, pelmora::Looking looking = {}) {
  Listed out;
  const std::unique_ptr<pelmora::ListingJob> job = pelmora::ListingJob::create();
  job->open(image);
  out.status = job->read_header();
  if (out.status != pelmora::ListStatus::kHeaderPassed) return out;
  pelmora::StringSink sink(out.text);
  looking.findings = pelmora::Findings::kAll;
  looking.report = &out.report;
  looking.told_anomalies = looking.observer != nullptr;
  out.status = job->list(sink, pass, looking);
  out.lines = job->lines();
  out.record_buffer = job->record_buffer();
  return out;
}

// A report in its order: by offset, at one offset by kind, the missing
// targets last; each inside the image; counts that hold them all.
void check_report(const pelmora::ImageReport& report, std::size_t image_size, std::size_t lines) {
  using pelmora::AnomalyKind;
  check(report.records == lines);
  std::array<std::uint64_t, pelmora::kAnomalyKinds> counts{};
  const pelmora::Anomaly* before = nullptr;
  for (const pelmora::Anomaly& a : report.anomalies) {
    check(a.offset <= image_size);
    ++counts[static_cast<std::size_t>(a.kind)];
    if (before != nullptr) {
      const bool missing = a.kind == AnomalyKind::kMissingTarget;
      const bool was_missing = before->kind == AnomalyKind::kMissingTarget;
      check(!was_missing || missing);
      if (missing == was_missing)
        check(before->offset < a.offset || (before->offset == a.offset && before->kind < a.kind));
    }
    before = &a;
  }
  check(counts == report.counts);
}

void check_same(const Listed& got, const pelmora::test::ReferenceListing& expected) {
  check(got.text == expected.text);
  check(got.lines == expected.lines);
  if (expected.preamble_ended) check(got.record_buffer == expected.buffer);
}

void check_same_report(const Listed& got, const Listed& single) {
  check(got.report == single.report);
}

// Holds what an observer is told to the listing and the image, and keeps it.
class CheckingObserver final : public pelmora::ListObserver {
 public:
  CheckingObserver(std::span<const unsigned char> image, const std::string& listing)
      : image_(image), listing_(listing) {}
  void listed(std::span<const pelmora::ListedItem> items,
              std::span<const pelmora::ListedLine> lines) override {
    check(!lines.empty());
    std::size_t i = 0;
    for (const pelmora::ListedLine& line : lines) {
      for (; i < items.size() && items[i].listing_offset + items[i].listing_size <=
                                     line.listing_offset + line.text_size;
           ++i) {
        item(items[i]);
      }
      this->line(line);
    }
    check(i == items.size());
  }
  void anomaly(const pelmora::Anomaly& anomaly) override {
    anomalies.push_back(anomaly);
    if (!anomaly.listed_line) return;
    check(*anomaly.listed_line < lines.size());
    const pelmora::ListedLine& line = lines[*anomaly.listed_line];
    check(anomaly.line == line.number);
    // A skipped range has no record: it names the last line listed before it.
    if (anomaly.kind == pelmora::AnomalyKind::kSkipped) {
      check(*anomaly.listed_line + 1 == lines.size() &&
            anomaly.offset >= line.image_offset + line.record_size);
      return;
    }
    check(anomaly.offset >= line.image_offset &&
          anomaly.offset < line.image_offset + line.record_size);
  }
  std::vector<pelmora::ListedItem> items;
  std::vector<pelmora::ListedLine> lines;
  std::vector<pelmora::Anomaly> anomalies;

 private:
  void item(const pelmora::ListedItem& item) {
    check(item.listing_offset >= next_ &&
          item.listing_offset + item.listing_size <= listing_.size());
    check(item.image_offset + item.image_size <= image_.size());
    if (item.kind == pelmora::ItemKind::kText) {
      check(item.listing_size == item.image_size);
      check(std::memcmp(image_.data() + item.image_offset, listing_.data() + item.listing_offset,
                        item.image_size) == 0);
    }
    if (item.kind == pelmora::ItemKind::kInteger) {
      check(listing_.compare(item.listing_offset, item.listing_size,
                             std::to_string(item.value) + " ") == 0);
    }
    next_ = item.listing_offset + item.listing_size;
    items.push_back(item);
  }
  void line(const pelmora::ListedLine& line) {
    check(line.listing_offset == line_start_ && next_ <= line.listing_offset + line.text_size);
    check(listing_.compare(line.listing_offset + line.text_size, 2, "\r\n") == 0);
    check(image_[line.image_offset] * 256u + image_[line.image_offset + 1] == line.number);
    line_start_ = next_ = line.listing_offset + line.text_size + 2;
    lines.push_back(line);
  }

  std::span<const unsigned char> image_;
  const std::string& listing_;
  std::uint64_t next_ = 0;
  std::uint64_t line_start_ = 0;
};

}  // namespace

// Writes anomalies as text in batches, as a report does; what it is given
// to write, in order, must be what an observer is told one by one.
class FormattingObserver final : public pelmora::ListObserver {
 public:
  void format(std::span<const pelmora::Anomaly> anomalies, std::string& text) const override {
    for (const pelmora::Anomaly& a : anomalies) text += line_of(a);
  }
  void formatted(std::string_view text) override { written.append(text); }
  static std::string line_of(const pelmora::Anomaly& a) {
    return std::string(pelmora::to_string(a.kind)) + " " + std::to_string(a.offset) + " " +
           std::to_string(a.value) + " " + std::to_string(a.listed_line.value_or(~0ull)) + "\n";
  }
  std::string written;
};

void check_formatting(std::span<const unsigned char> image, const Listed& single,
                      const pelmora::PassChoice& batched) {
  std::string expected;
  for (const pelmora::Anomaly& a : single.report.anomalies)
    expected += FormattingObserver::line_of(a);
  for (const pelmora::PassChoice& pass : {pelmora::PassChoice{}, batched}) {
    FormattingObserver formatting;
    pelmora::Looking looking;
    looking.observer = &formatting;
    looking.format = true;
    const Listed formatted = list(image, pass, looking);
    check(formatting.written == expected);
    check(formatted.report == single.report);
  }
}

// Every integer that is a reference (an integer item of a line, that does
// not overrun its record) is in the cross-reference once, under its value,
// and nothing else is; a target exists iff a line has its number.
void check_references(std::span<const unsigned char> image, const CheckingObserver& every) {
  struct Found {
    unsigned target;
    unsigned line;
    std::uint64_t offset;
    bool operator<(const Found& o) const {
      return target != o.target ? target < o.target : offset < o.offset;
    }
    bool operator==(const Found&) const = default;
  };
  std::vector<Found> expected;
  std::vector<bool> listed(65536, false);
  std::size_t item = 0;
  for (const pelmora::ListedLine& line : every.lines) {
    listed[line.number] = true;
    for (; item < every.items.size() &&
           every.items[item].listing_offset < line.listing_offset + line.text_size;
         ++item) {
      const pelmora::ListedItem& i = every.items[item];
      if (i.kind == pelmora::ItemKind::kInteger && !i.overrun) {
        check(image[i.image_offset] == 0x1F);
        expected.push_back({i.value, line.number, i.image_offset});
      }
    }
  }
  std::sort(expected.begin(), expected.end());
  std::vector<Found> got;
  // With batches, on a few inputs only: the same walk as a listing's.
  for (unsigned threads = 0; threads <= (image.size() % 8 == 0 ? 2u : 0u); threads += 2) {
    const pelmora::CrossReferences xref =
        pelmora::cross_references(image, pelmora::ListOptions{threads});
    check(xref.status == pelmora::ListStatus::kCompleted);
    got.clear();
    for (const pelmora::ReferenceTarget& t : xref.targets) {
      check(!t.from.empty() && t.exists == listed[t.target]);
      for (const pelmora::Reference& r : t.from) got.push_back({t.target, r.line, r.offset});
    }
    check(got == expected);
  }
}

// Salvage accounts for every byte after the preamble: each belongs to one
// listed record, one skipped range or the last record cut short, once.
void check_salvage(std::span<const unsigned char> image, const Listed& plain,
                   const pelmora::PassChoice& batched) {
  pelmora::Looking salvaging;
  salvaging.salvage = true;
  const Listed salvaged = list(image, {}, salvaging);
  const Listed in_batches = list(image, batched, salvaging);
  check(in_batches.text == salvaged.text && in_batches.lines == salvaged.lines);
  check_same_report(in_batches, salvaged);
  PiecesSource pieces(image);
  const Listed in_pieces =
      list(pieces, image.size() % 3 == 0 ? batched : pelmora::PassChoice{}, salvaging);
  check(in_pieces.text == salvaged.text);
  check_same_report(in_pieces, salvaged);
  // An undamaged image is listed as without salvage.
  if (!plain.report.damaged()) check(salvaged.text == plain.text);

  CheckingObserver seen(image, salvaged.text);
  salvaging.observer = &seen;
  salvaging.gather = true;
  const Listed observed = list(image, {}, salvaging);
  check(observed.text == salvaged.text);
  struct Span {
    std::uint64_t begin;
    std::uint64_t end;
  };
  std::vector<Span> spans;
  for (const pelmora::ListedLine& line : seen.lines)
    spans.push_back({line.image_offset, line.image_offset + line.record_size});
  for (const pelmora::Anomaly& a : seen.anomalies) {
    check(a.kind != pelmora::AnomalyKind::kNoTerminator);
    if (a.kind == pelmora::AnomalyKind::kSkipped) {
      check(a.value > 0 && a.to_the_end == (a.offset + a.value == image.size()));
      spans.push_back({a.offset, a.offset + a.value});
    }
    if (a.kind == pelmora::AnomalyKind::kCutShort) spans.push_back({a.offset, image.size()});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  // The records start after the header and the preamble's 0x0D.
  std::uint64_t at = 18;
  while (image[at] != 0x0D) ++at;
  ++at;
  for (const Span& span : spans) {
    check(span.begin == at && span.end > span.begin);
    at = span.end;
  }
  check(at == image.size());
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> image(data, size);
  const pelmora::test::ReferenceListing expected = pelmora::test::reference_listing(image);

  const Listed single = list(image, {});
  check_same(single, expected);
  if (expected.header_passed) check_report(single.report, size, single.lines);
  // Threads on a few inputs only: starting them costs more than a small listing.
  const pelmora::PassChoice batched{true, {size % 16 == 0 ? 2u : 0u, size % 2, 258 + size % 512}};
  const Listed in_batches = list(image, batched);
  check_same(in_batches, expected);
  check_same_report(in_batches, single);
  PiecesSource pieces(image);
  const Listed in_pieces = list(pieces, size % 3 == 0 ? batched : pelmora::PassChoice{});
  check_same(in_pieces, expected);
  check_same_report(in_pieces, single);

  std::string library;
  pelmora::list_image(image, library, pelmora::ListOptions{0});
  check(library == expected.text);
  // A check walks without the text: the same report.
  if (expected.header_passed)
    check(pelmora::check_image(image, pelmora::ListOptions{0}) == single.report);
  if (expected.preamble_ended) {
    CheckingObserver every(image, expected.text);
    pelmora::Looking looking;
    looking.observer = &every;
    looking.gather = true;
    looking.items = pelmora::ItemKinds::all();
    const Listed observed = list(image, {}, looking);
    check(observed.text == expected.text && every.lines.size() == expected.lines);
    check(every.anomalies == single.report.anomalies);

    // The batched pass, of some item kinds only.
    CheckingObserver some(image, expected.text);
    looking.observer = &some;
    looking.items =
        pelmora::ItemKinds{static_cast<pelmora::ItemKind>(size % pelmora::kItemKinds),
                           static_cast<pelmora::ItemKind>(size / 7 % pelmora::kItemKinds)};
    const Listed observed_in_batches = list(image, batched, looking);
    check(observed_in_batches.text == expected.text);
    check(some.lines == every.lines && some.anomalies == every.anomalies);
    std::vector<pelmora::ListedItem> asked;
    for (const pelmora::ListedItem& item : every.items)
      if (looking.items.contains(item.kind)) asked.push_back(item);
    check(some.items == asked);
    check_references(image, every);
    check_formatting(image, single, batched);
    check_salvage(image, single, batched);
  }
  return 0;
}
