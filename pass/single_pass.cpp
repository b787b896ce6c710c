/*
 * Runs the listing pass on the calling thread, turning run-time options into template arguments
 * that select a matching render loop. A pass that looks for nothing takes the plain loop.
 * Otherwise one set of findings serves every stretch: the marks fill it while records are
 * rendered, then empty it into the observer and the collector before the next stretch begins.
 */
#include "pass/single_pass.h"

namespace pelmora {
namespace {

// Stretch marks whose stretch is handed over as soon as it is rendered: the
// single pass renders in listing order.
template <Findings kFindings, bool kGather>
class SinglePassMarks final : public StretchMarks<kFindings, kGather> {
  using Base = StretchMarks<kFindings, kGather>;

 public:
  SinglePassMarks(StretchFindings& findings, const Looking& looking, AnomalyCollector& collector)
      : Base(findings, looking.items),
        findings_(findings),
        looking_(looking),
        collector_(collector) {}

  void begin_stretch(std::span<const unsigned char> bytes, std::uint64_t image_offset,
                     const char* out, std::uint64_t listing_offset) {
    base_ = image_offset;
    Base::begin_stretch(bytes, image_offset, out, listing_offset);
  }
  void end_stretch(Framed taken) {
    Base::end_stretch(taken);
    hand_over(findings_, collector_, looking_, base_, lines_, 0);
    lines_ += taken.records;
  }

 private:
  StretchFindings& findings_;
  const Looking& looking_;
  AnomalyCollector& collector_;
  std::uint64_t base_ = 0;
  std::uint64_t lines_ = 0;  // listed before the stretch
};

}  // namespace

std::size_t single_pass(ByteSource& in, LineRecord& record_buffer, ListingStream& listing) {
  return single_pass_marked(in, record_buffer, listing, NoMarks{});
}

std::size_t single_pass_looking(ByteSource& in, LineRecord& record_buffer, ListingStream& listing,
                                const Looking& looking, AnomalyCollector& collector,
                                SalvageFramer* salvage) {
  using namespace single_pass_detail;
  // write_text is tested too, since the plain pass always writes its lines.
  if (looking.findings == Findings::kNone && !looking.gather && salvage == nullptr &&
      looking.write_text)
    return single_pass(in, record_buffer, listing);
  StretchFindings findings;
  // Marks store gathered lines and items without a bounds check, so this room must cover the
  // largest stretch rendered.
  findings.make_room(looking, kStretchBytes, kStretchRecords, &collector);
  return with_stretch_marks(looking, [&]<Findings kFindings, bool kGather>() {
    SinglePassMarks<kFindings, kGather> marks(findings, looking, collector);
    const auto pass = [&]<bool kWriteText>() {
      if (salvage != nullptr)
        return single_pass_salvaged<kWriteText>(in, record_buffer, listing, marks, *salvage,
                                                collector);
      return single_pass_marked<kWriteText>(in, record_buffer, listing, marks);
    };
    return looking.write_text ? pass.template operator()<true>()
                              : pass.template operator()<false>();
  });
}

}  // namespace pelmora
