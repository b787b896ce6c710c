// What a check finds in an image, kind by kind and edge by edge: through
// the library (checked alone, or while listing, on one thread or several)
// and through the command's --check, as text and as JSON Lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "faults.h"
#include "pelmora/pelmora.h"
#include "run_in.h"
#include "test_image.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::record;

// The records start after the 18 header bytes and the preamble "P" 0D.
constexpr std::uint64_t kFirst = 20;

// A row of the table most tests here share: an image and what a check must say about it. The same
// row is run through the library, over threads and through the command, so a changed expectation
// reaches several tests at once.
struct ReportCase {
  const char* what;
  Bytes image;
  ListStatus status;
  std::uint64_t records;
  // Order and number both count. expect_report() compares by index and tallies the counts from
  // this list, so a row has to name every anomaly its image holds, not just the one it is about.
  std::vector<Anomaly> anomalies;  // in the report's order
};

// For an anomaly that can name no line, such as a record cut after one byte, when half of its line
// number is still to come. The JSON writes it as null, describe() as "none".
const std::optional<unsigned> kNoLine;

// The last member stays empty here. describe() leaves it out, so rows compare well with reports
// that fill it in, but comparing a whole Anomaly from a row with == could fail on it.
Anomaly at(AnomalyKind kind, std::uint64_t offset, std::optional<unsigned> line,
           unsigned value = 0) {
  return {kind, offset, line, value, std::nullopt};
}

// The command's text, or its JSON, for what a row expects.
std::string expected_json(const std::string& name, const ReportCase& c) {
  // Put together from literals, so that the order of the keys, the commas and the closing newline
  // are pinned too. The name goes in without escaping, so it must be one that needs none.
  std::string out = "{\"image\":\"" + name + "\",\"anomalies\":[";
  for (std::size_t i = 0; i < c.anomalies.size(); ++i) {
    const Anomaly& a = c.anomalies[i];
    if (i > 0) out += ',';
    out += "{\"kind\":\"" + std::string(to_string(a.kind)) +
           "\",\"offset\":" + std::to_string(a.offset) +
           ",\"line\":" + (a.line ? std::to_string(*a.line) : "null");
    // The kinds among the rows whose value the JSON carries. Skipped bytes have a value as well,
    // but no row expects them: SalvageListsTheRestAndReportsWhatItSkipped writes its JSON out in
    // full.
    const bool valued = a.kind == AnomalyKind::kUndefinedCode ||
                        a.kind == AnomalyKind::kControlByte ||
                        a.kind == AnomalyKind::kMissingTarget;
    if (valued) out += ",\"value\":" + std::to_string(a.value);
    out += '}';
  }
  // One anomaly of a damage kind is enough. Control bytes and undefined codes leave this false,
  // and so does the illegal header, whose row has no anomalies: there the status alone tells that
  // something is wrong.
  bool damaged = false;
  for (const Anomaly& a : c.anomalies) damaged |= is_damage(a.kind);
  return out + "],\"status\":\"" + std::string(to_string(c.status)) +
         "\",\"records\":" + std::to_string(c.records) +
         ",\"damaged\":" + (damaged ? "true" : "false") + "}\n";
}

// One string for the four members a row sets, so that a failed comparison prints both anomalies in
// readable form.
std::string describe(const Anomaly& a) {
  return std::string(to_string(a.kind)) + " at " + std::to_string(a.offset) + " line " +
         (a.line ? std::to_string(*a.line) : "none") + " value " + std::to_string(a.value);
}

// The text in how names the way the report was made, since one row comes through here several
// times and a failure must tell which way went wrong.
void expect_report(const ImageReport& got, const ReportCase& c, const std::string& how) {
  EXPECT_EQ(got.status, c.status) << c.what << " " << how;
  EXPECT_EQ(got.records, c.records) << c.what << " " << how;
  // The loop below indexes both lists by the expected size, so a different size has to end the
  // comparison here. The ASSERT leaves this helper only; the calling test goes on with its next
  // check.
  ASSERT_EQ(got.anomalies.size(), c.anomalies.size()) << c.what << " " << how;
  // Kinds the row does not name stay at zero, so a kind counted without being expected fails the
  // comparison below.
  std::array<std::uint64_t, kAnomalyKinds> counts{};
  for (std::size_t i = 0; i < c.anomalies.size(); ++i) {
    EXPECT_EQ(describe(got.anomalies[i]), describe(c.anomalies[i])) << c.what << " " << how;
    ++counts[static_cast<std::size_t>(c.anomalies[i].kind)];
  }
  EXPECT_EQ(got.counts, counts) << c.what << " " << how;
}

// A big image: the same rows again and again, so that the batched pass
// spreads them over batches and threads.
Bytes repeated(const Bytes& records, std::size_t times) {
  Bytes all;
  for (std::size_t i = 0; i < times; ++i) all.insert(all.end(), records.begin(), records.end());
  // The copies share one header and preamble, so the second copy starts at kFirst + records.size()
  // and its line numbers follow on from the end of the first.
  return test::image_with_records(all);
}

// Offsets rise within a row, except that missing targets come last: whether a jump goes nowhere is
// known only once the last line number has been seen. A jump at kFirst + 5 thus follows a lost
// terminator at kFirst + 19.
std::vector<ReportCase> cases() {
  // The 18 header bytes alone, for the image that ends in its preamble and the one whose header is
  // broken off after 4 bytes. The other rows get theirs from image_with_records().
  const Bytes header = test::valid_header();
  const Bytes clean = test::concat(
      {record(10, {0xFE, 0x60, 'A', 0x0D}), record(20, {0xFE, 0x2B, 0x1F, 0x00, 0x0A, 0x0D})});
  const Bytes wrong_length =
      test::concat({record(10, {0xFE, 0x60, 'A', 0x0D}),
                    Bytes{0x00, 0x14, 0x10, 0xFE, 0x60, 'B', 'A', 'D', ' ', 'L', 'E', 'N', 0x0D},
                    record(30, {'X', 0x0D}), record(40, {'Y', 0x0D})});
  // Other tests pick rows by position: 0, 7, 10, 11, 12 and the last. A row put in ahead of one of
  // these means changing the numbers there. An overrun or a bad digit is expected at the offset of
  // the code that opens the field, not at the offending byte: the digit byte 0x1A at kFirst + 6 is
  // reported at kFirst + 3, where its 0x1D stands.
  std::vector<ReportCase> rows = {
      {"clean, with a jump to a line that is there",
       test::image_with_records(clean),
       ListStatus::kCompleted,
       2,
       {}},
      {"a record cut short after one byte",
       test::image_with_records(test::concat({clean, {0x00}})),
       ListStatus::kCompleted,
       2,
       {at(AnomalyKind::kCutShort, kFirst + 16, kNoLine)}},
      {"a record cut short after two bytes",
       test::image_with_records(test::concat({clean, {0x00, 0x46}})),
       ListStatus::kCompleted,
       2,
       {at(AnomalyKind::kCutShort, kFirst + 16, 70)}},
      {"a record cut short after three bytes",
       test::image_with_records(test::concat({clean, {0x00, 0x46, 0x09}})),
       ListStatus::kCompleted,
       2,
       {at(AnomalyKind::kCutShort, kFirst + 16, 70)}},
      {"a record of N = 0, first",
       test::image_with_records(test::concat({record(5, {}), clean})),
       ListStatus::kCompleted,
       3,
       {at(AnomalyKind::kNoTerminator, kFirst, 5)}},
      {"no terminator in the last record",
       test::image_with_records(test::concat({clean, record(30, {'A', 'B'})})),
       ListStatus::kCompleted,
       3,
       {at(AnomalyKind::kNoTerminator, kFirst + 16, 30)}},
      {"a line number equal to the one before, and one below it",
       test::image_with_records(test::concat({clean, record(20, {'A', 0x0D}), record(7, {0x0D})})),
       ListStatus::kCompleted,
       4,
       {at(AnomalyKind::kLineOrder, kFirst + 16, 20), at(AnomalyKind::kLineOrder, kFirst + 21, 7)}},
      {"a wrong length byte: the later records are framed out of step",
       test::image_with_records(wrong_length),
       ListStatus::kCompleted,
       2,
       {at(AnomalyKind::kNoTerminator, kFirst + 7, 20),
        at(AnomalyKind::kCutShort, kFirst + 26, 0x2802)}},
      {"overruns: a keyword, an integer, each dropped field, both constant forms",
       test::image_with_records(test::concat({
           record(1, {'A', 0xFE, 0x0D}),
           record(2, {0x1F, 0x00, 0x0D}),
           record(3, {0x1C, 0x00, 0x0D}),
           record(4, {0x1E, 0x0D}),
           record(5, {0x1D, 0x0D}),  // the attribute is the terminator, odd
           record(6, {0x1D, 0x00, 0x12, 0x34, 0x0D}),
       })),
       ListStatus::kCompleted,
       6,
       {at(AnomalyKind::kOverrun, kFirst + 4, 1), at(AnomalyKind::kOverrun, kFirst + 9, 2),
        at(AnomalyKind::kOverrun, kFirst + 15, 3), at(AnomalyKind::kOverrun, kFirst + 21, 4),
        at(AnomalyKind::kOverrun, kFirst + 26, 5), at(AnomalyKind::kOverrun, kFirst + 31, 6)}},
      {"bad digits: once per constant; a constant that overruns is an overrun alone",
       test::image_with_records(test::concat({
           record(1, {0x1D, 0x00, 0x02, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x0D}),
           record(2, {0x1D, 0x00, 0x02, 0x10, 0x00, 0x00, 0x00, 0x0F, 'A', 0x0D}),
           record(3, {0x1D, 0x00, 0x00, 0xFF, 0x0D}),
           // Not a digit: the exponent, and a letter after the constant.
           record(4, {0x1D, 0x00, 0xFA, 0x12, 0x34, 0x56, 0x78, 0x90, 'Z', 0x0D}),
       })),
       ListStatus::kCompleted,
       4,
       {at(AnomalyKind::kBadDigit, kFirst + 3, 1), at(AnomalyKind::kBadDigit, kFirst + 15, 2),
        at(AnomalyKind::kOverrun, kFirst + 28, 3)}},
      {"ended in the preamble",
       test::concat({header, {'P', 'Q'}}),
       ListStatus::kEndedInPreamble,
       0,
       {at(AnomalyKind::kEndedInPreamble, 20, kNoLine)}},
      {"codes without a keyword and control bytes, a 0x0D among them",
       test::image_with_records(test::concat(
           {record(1, {0xFE, 0x01, 'A', 0x05, 0x0D}), record(2, {0x0D, 0xFE, 0xFF, 0x0D})})),
       ListStatus::kCompleted,
       2,
       {at(AnomalyKind::kUndefinedCode, kFirst + 3, 1, 0x01),
        at(AnomalyKind::kControlByte, kFirst + 6, 1, 0x05),
        at(AnomalyKind::kControlByte, kFirst + 11, 2, 0x0D),
        at(AnomalyKind::kUndefinedCode, kFirst + 12, 2, 0xFF)}},
      {"missing targets: each once, at its first reference, after all else; a record without "
       "its terminator is listed, its number alone, so a jump to it goes somewhere",
       test::image_with_records(test::concat({
           record(10, {0xFE, 0x2B, 0x1F, 0x04, 0xB0, 0x0D}),        // GOTO 1200
           record(20, {0x1F, 0x00, 0x1E, 0x1F, 0x04, 0xB0, 0x0D}),  // 30, 1200
           record(30, {'A'}),                                       // no terminator
           record(40, {0x1F, 0x00, 0x0A, 0x1F, 0x00, 0x05, 0x0D}),  // 10, 5
       })),
       ListStatus::kCompleted,
       4,
       {at(AnomalyKind::kNoTerminator, kFirst + 19, 30),
        at(AnomalyKind::kMissingTarget, kFirst + 5, 10, 1200),
        at(AnomalyKind::kMissingTarget, kFirst + 29, 40, 5)}},
      {"an illegal header: nothing is looked at",
       test::concat({Bytes(header.begin(), header.begin() + 4), Bytes(20, 0)}),
       ListStatus::kIllegalHeader,
       0,
       {}},
  };
  return rows;
}

TEST(Report, TableOfKindsThroughTheLibrary) {
  for (const ReportCase& c : cases()) {
    expect_report(check_image(c.image), c, "checked in memory");
    // The same bytes read through a source instead of from memory; the report must not depend on
    // how the image arrives.
    MemorySource source(c.image);
    expect_report(check_image(source), c, "checked from a source");
    const std::string text(c.image.begin(), c.image.end());
    expect_report(check_image(text), c, "checked from a string");
    ImageReport while_listing;
    ListOptions options;
    // Asks the lister for a report as a by-product, which must equal that of a check on its own.
    options.report = &while_listing;
    std::string listing;
    std::string plain;
    EXPECT_EQ(list_image(c.image, listing, options), c.status) << c.what;
    expect_report(while_listing, c, "while listing");
    // Listed again without a report: collecting one must not change a byte of the listing.
    list_image(c.image, plain);
    EXPECT_EQ(listing, plain) << c.what;
  }
}

TEST(Report, SameOnEveryThreadAndBatch) {
  for (const ReportCase& c : cases()) {
    // An image that stops early has no rows to repeat. The size test also keeps rows from being
    // empty, which would make the division below one by zero.
    if (c.status != ListStatus::kCompleted || c.image.size() <= kFirst) continue;
    const Bytes rows(c.image.begin() + kFirst, c.image.end());
    // Only whole rows repeat: a row that ends with a record cut short
    // does so once, at the end.
    const std::size_t times = 600000 / rows.size() + 1;
    const Bytes big = repeated(rows, times);
    // The reference is the pass with a thread count of 0; the passes with 1 and 3 threads have to
    // agree with it.
    ImageReport alone = check_image(big, ListOptions{0});
    for (unsigned threads : {1u, 3u}) {
      const ImageReport batched = check_image(big, ListOptions{threads});
      EXPECT_EQ(batched.records, alone.records) << c.what;
      EXPECT_EQ(batched.counts, alone.counts) << c.what;
      // Compared one by one before the whole, so that a mismatch shows the first anomaly that
      // differs rather than just that the reports do.
      ASSERT_EQ(batched.anomalies.size(), alone.anomalies.size()) << c.what;
      for (std::size_t i = 0; i < alone.anomalies.size(); ++i)
        ASSERT_EQ(describe(batched.anomalies[i]), describe(alone.anomalies[i])) << c.what;
      // Whole reports, and so also the member of Anomaly that describe() leaves out.
      EXPECT_TRUE(batched == alone) << c.what << ": the lines the anomalies name too";
    }
  }
}

TEST(Report, KeepsAsManyAsAskedAndCountsThemAll) {
  // The row with two undefined codes and two control bytes. The size check below catches a table
  // whose rows have moved.
  const ReportCase c = cases()[11];  // four anomalies
  ASSERT_EQ(c.anomalies.size(), 4u);
  ListOptions options;
  // The limit cuts the list, not the counts: the two kept are an undefined code and a control
  // byte, yet both control bytes are counted and others() still gives 4.
  options.max_anomalies = 2;
  const ImageReport two = check_image(c.image, options);
  ASSERT_EQ(two.anomalies.size(), 2u);
  EXPECT_EQ(describe(two.anomalies[1]), describe(c.anomalies[1]));
  EXPECT_EQ(two.count(AnomalyKind::kControlByte), 2u);
  EXPECT_EQ(two.others(), 4u);
  EXPECT_FALSE(two.damaged());
}

TEST(Report, ReadErrorPartWayReportsOnlyWhatCameBefore) {
  // A cut-short record and a missing target lie past the failure; a line
  // order damage before it.
  const Bytes image = test::image_with_records(test::concat({
      record(20, {'A', 0x0D}),
      record(10, {0x1F, 0x04, 0xB0, 0x0D}),
      record(30, {'B', 0x0D}),
      {0x00, 0x50},
  }));
  // The third record takes kFirst + 12 to kFirst + 16, so reading fails inside it. Two records are
  // whole by then, which is the count expected below.
  test::FailingSource source(image, kFirst + 15);
  const ImageReport got = check_image(source);
  EXPECT_EQ(got.status, ListStatus::kReadFailed);
  EXPECT_EQ(got.records, 2u);
  ASSERT_EQ(got.anomalies.size(), 1u);
  EXPECT_EQ(describe(got.anomalies[0]), describe(at(AnomalyKind::kLineOrder, kFirst + 5, 10)));
}

using test::Ran;
using test::run_in;

TEST(Report, CheckAsJsonLinesIsTheLibrarysReport) {
  test::TempDir dir;
  for (const ReportCase& c : cases()) {
    test::write_file(dir / "row.bas", c.image);
    // The name is given without its extension; the command finds row.bas, and that full name is
    // what the JSON has to show.
    const Ran ran = run_in(dir.path(), {"--check", "--json", "row"});
    EXPECT_EQ(ran.out, expected_json("row.bas", c)) << c.what;
    EXPECT_EQ(ran.err, "") << c.what;
    bool damaged = false;
    for (const Anomaly& a : c.anomalies) damaged |= is_damage(a.kind);
    // A header that cannot be read gives 1, damage gives 2, and oddities such as control bytes or
    // missing targets leave 0.
    const int status = c.status == ListStatus::kIllegalHeader ? 1 : damaged ? 2 : 0;
    EXPECT_EQ(ran.status, status) << c.what;
    // A check lists nothing, so no output file may appear beside the image.
    EXPECT_FALSE(fs::exists(dir / "row.out")) << c.what;
  }
}

TEST(Report, CheckAsText) {
  test::TempDir dir;
  const std::vector<ReportCase> rows = cases();
  // Position 7 is the wrong length byte, 12 the missing targets, and the last row the illegal
  // header.
  test::write_file(dir / "wrong.bas", rows[7].image);
  test::write_file(dir / "jumps.bas", rows[12].image);
  test::write_file(dir / "bad.bas", rows.back().image);
  // A single record with a single anomaly, for the singular forms in the summary line.
  test::write_file(dir / "one.bas", test::image_with_records(record(10, {'A'})));
  test::write_file(dir / "clean.bas", rows[0].image);
  // The name "none" has no file behind it. Bad images stand in the middle and at the end, so the
  // output also shows that the run goes on to the next image after a failure.
  const Ran ran = run_in(dir.path(), {"--check", "wrong", "jumps", "one", "clean", "bad", "none"});
  EXPECT_EQ(ran.out,
            "wrong.bas:27: line 20: no-terminator: no 0x0D where the record should end; listed as "
            "its line number alone\n"
            "wrong.bas:46: line 10242: cut-short: the image ends inside this record; it is "
            "dropped\n"
            "wrong.bas: 2 records, 2 anomalies (2 damage, 0 other)\n"
            "jumps.bas:39: line 30: no-terminator: no 0x0D where the record should end; listed as "
            "its line number alone\n"
            "jumps.bas:25: line 10: missing-target: no line 1200 in this image\n"
            "jumps.bas:49: line 40: missing-target: no line 5 in this image\n"
            "jumps.bas: 4 records, 3 anomalies (1 damage, 2 other)\n"
            "one.bas:20: line 10: no-terminator: no 0x0D where the record should end; listed as "
            "its line number alone\n"
            "one.bas: 1 record, 1 anomaly (1 damage, 0 other)\n"
            "clean.bas: 2 records, 0 anomalies\n"
            "bad.bas: illegal header\n"
            "none.bas: cannot open\n");
  // An image that cannot be checked outweighs damage: this run has both, and 1 wins over 2.
  EXPECT_EQ(ran.status, 1);
  // With jumps alone there is damage and no failure, so the status is 2.
  const Ran clean = run_in(dir.path(), {"--check", "jumps"});
  EXPECT_EQ(clean.status, 2);
}

TEST(Report, ListingWarnsOfDamageOnStandardErrorAndStrictRefusesItsListing) {
  test::TempDir dir;
  const std::vector<ReportCase> rows = cases();
  test::write_file(dir / "clean.bas", rows[0].image);
  test::write_file(dir / "wrong.bas", rows[7].image);
  test::write_file(dir / "preamble.bas", rows[10].image);
  test::write_file(dir / "odd.bas", rows[11].image);  // oddities, no damage
  const std::string wrong =
      "pelmora: wrong.bas is damaged: 2 anomalies (2 damage), the first damage at byte 27 (line "
      "20); pelmora --check wrong.bas lists them\n";
  // No line in brackets here: the image ended before its first record, so the damage has no line
  // number to name.
  const std::string preamble =
      "pelmora: preamble.bas is damaged: 1 anomaly (1 damage), the first damage at byte 20; "
      "pelmora --check preamble.bas lists them\n";
  const std::string missing = "pelmora: missing.bas: No such file or directory\n";
  const std::string refused = "Error: wrong.bas is damaged; its listing was not written.\n";
  // One run of the command: its arguments, and the exact standard error and exit status it must
  // give.
  struct Row {
    std::vector<std::string> args;
    std::string err;
    int status;
    bool wrong_refused;  // wrong.out stays the earlier listing, and the console says why
  };
  // Damage alone changes the status only under --strict. A missing file gives 1 with or without
  // it, and that again outweighs the 2 of a refused listing.
  const Row table[] = {
      {{"clean"}, "", 0, false},
      {{"odd"}, "", 0, false},
      {{"wrong"}, wrong, 0, false},
      {{"preamble"}, preamble, 0, false},
      {{"--strict", "clean"}, "", 0, false},
      {{"--strict", "odd"}, "", 0, false},
      {{"--strict", "wrong"}, wrong, 2, true},
      {{"--strict", "clean", "wrong", "odd"}, wrong, 2, true},
      {{"--strict", "wrong", "missing"}, wrong + missing, 1, true},
      {{"wrong", "missing"}, wrong + missing, 1, false},
  };
  std::string listing;
  // What wrong.out must hold when it is written: a damaged image still has a listing, the same as
  // the library makes.
  list_image(rows[7].image, listing);
  for (const Row& row : table) {
    // Put back before each run, so that a refused listing can be told from one written by the run
    // before.
    test::write_file(dir / "wrong.out", Bytes{'e', 'a', 'r', 'l', 'i', 'e', 'r'});
    const Ran ran = run_in(dir.path(), row.args);
    std::string call;
    for (const std::string& arg : row.args) call += " " + arg;
    EXPECT_EQ(ran.err, row.err) << call;
    EXPECT_EQ(ran.status, row.status) << call;
    const std::string listed = test::text(test::read_file(dir / "wrong.out"));
    if (row.wrong_refused) {
      EXPECT_EQ(listed, "earlier") << call;
      // The refusal must come straight after "Now working...", in the place where "Completed."
      // would stand.
      EXPECT_NE(ran.out.find("Now working...\n" + refused), std::string::npos) << call;
    } else {
      // Runs that do not name wrong leave wrong.out untouched, so there is no listing to compare.
      if (std::find(row.args.begin(), row.args.end(), "wrong") != row.args.end()) {
        EXPECT_EQ(listed, listing) << call;
      }
      // Without a refusal, the word appears on standard error alone; the console stays as for a
      // sound image.
      EXPECT_EQ(ran.out.find("damaged"), std::string::npos) << call;
    }
  }
  // The console of a warned run is what it is without a warning.
  const Ran listed = run_in(dir.path(), {"wrong"});
  EXPECT_EQ(
      listed.out,
      "<<< Pelmora  Version 1.1  BASIC image lister >>>\nInput file  : wrong.bas\nOutput file "
      ": wrong.out\n\nNow working...\nCompleted.\n");
  // Under --strict, the console says so in place of "Completed.".
  const Ran strict = run_in(dir.path(), {"--strict", "wrong"});
  EXPECT_EQ(strict.out,
            "<<< Pelmora  Version 1.1  BASIC image lister >>>\nInput file  : wrong.bas\nOutput "
            "file : wrong.out\n\nNow working...\n" +
                refused);
  // A listing on standard output has gone out as it was made.
  const Ran to_output = run_in(dir.path(), {"--strict", "-o", "-", "wrong"});
  EXPECT_EQ(to_output.out, listing);
  EXPECT_EQ(to_output.err,
            "<<< Pelmora  Version 1.1  BASIC image lister >>>\nInput file  : wrong.bas\nOutput "
            "file : (standard output)\n\nNow working...\nError: wrong.bas is damaged.\n" +
                wrong);
  EXPECT_EQ(to_output.status, 2);
}

// A name that is not valid UTF-8 cannot be written in JSON as it is: its
// bytes come beside it, so that a script acts on the right file.
TEST(Report, JsonNamesRoundTrip) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows takes no file name with such bytes";
#endif
  // A file name with the two forms its JSON may need: the name as readable text and, where that
  // text cannot be exact, its bytes.
  struct Name {
    std::string file;
    std::string image;  // as the JSON writes it
    std::string bytes;  // image_bytes, where there is one
  };
  const Name names[] = {
      {"plain.bas", "\"plain.bas\"", ""},
      {"\xc3\xbf.bas", "\"\xc3\xbf.bas\"", ""},  // \u00ff, as UTF-8
      {"\xff.bas", "\"\xef\xbf\xbd.bas\"", "/y5iYXM="},
      {"a\xe2\x82.bas", "\"a\xef\xbf\xbd\xef\xbf\xbd.bas\"", "YeKCLmJhcw=="},
#ifndef _WIN32  // where '"' and '\\' can be in a file's name
      {"q\"\\.bas", "\"q\\u0022\\u005C.bas\"", ""},
#endif
  };
  test::TempDir dir;
  const Bytes image = cases()[0].image;
  for (const Name& name : names) {
    test::write_file(dir / name.file, image);
    const Ran ran = run_in(dir.path(), {"--check", "--json", name.file});
    // Only the start of the line is compared, up to the empty list of anomalies; the rest does not
    // depend on the name.
    const std::string begins =
        "{\"image\":" + name.image +
        (name.bytes.empty() ? "" : ",\"image_bytes\":\"" + name.bytes + "\"") + ",\"anomalies\":[]";
    EXPECT_EQ(ran.out.substr(0, begins.size()), begins) << name.file;
    fs::remove(dir / name.file);
  }
}

// The report goes to standard output in every form: standard input among
// the images too, and a folder that cannot be read is an image that cannot
// be opened.
TEST(Report, ReportsGoToStandardOutputWhateverTheImages) {
  test::TempDir dir;
  const Bytes image = cases()[0].image;
  test::write_file(dir / "clean.bas", image);
  // The same image comes in on standard input and as a file, so the two lines of output may differ
  // in the image's name alone.
  test::CapturedStream in(image);
  test::CapturedStream out;
  test::CapturedStream err;
  const fs::path before = fs::current_path();
  // run() is called inside this process, so the test changes its own directory for the relative
  // name "clean" to be found, and goes back right after the call.
  fs::current_path(dir.path());
  const char* argv[] = {"pelmora", "--check", "--json", "-", "clean"};
  const int status = run(5, argv, {in.file(), out.file(), err.file()});
  fs::current_path(before);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.text(),
            "{\"image\":\"(standard input)\",\"anomalies\":[],\"status\":\"completed\",\"records\":"
            "2,\"damaged\":false}\n{\"image\":\"clean.bas\",\"anomalies\":[],\"status\":"
            "\"completed\",\"records\":2,\"damaged\":false}\n");
  EXPECT_EQ(err.text(), "");
}

// --salvage through the command: the lines after a damaged record come
// back, and the report says which bytes framed no record.
TEST(Report, SalvageListsTheRestAndReportsWhatItSkipped) {
  test::TempDir dir;
  // A plain text line with its terminator: "A=1" gives 3 + 3 + 1 = 7 bytes.
  const auto line = [](unsigned number, const std::string& body) {
    Bytes bytes(body.begin(), body.end());
    bytes.push_back(0x0D);
    return record(number, bytes);
  };
  // The body has 10 characters and the terminator, so the length byte goes from 11 to 9 while the
  // record still takes 14 bytes.
  Bytes thirty = line(30, "A=\"MIDDLE\"");
  thirty[2] -= 2;  // its length byte two too small
  const Bytes image = test::image_with_records(
      test::concat({line(10, "A=1"), line(20, "B=2"), thirty, line(40, "C=3"), line(50, "D=4")}));
  test::write_file(dir / "eight.bas", image);
  const Ran check = run_in(dir.path(), {"--check", "--salvage", "eight"});
  // Lines 10 and 20 take 7 bytes each after the 20 of header and preamble;
  // line 30 takes 14.
  EXPECT_EQ(check.out,
            "eight.bas:34: line 20: skipped: 14 bytes frame no record; the listing goes on at "
            "byte 48\n"
            "eight.bas: 4 records, 1 anomaly (1 damage, 0 other)\n");
  EXPECT_EQ(check.status, 2);
  const Ran json = run_in(dir.path(), {"--check", "--json", "--salvage", "eight"});
  EXPECT_EQ(
      json.out,
      "{\"image\":\"eight.bas\",\"anomalies\":[{\"kind\":\"skipped\",\"offset\":34,"
      "\"line\":20,\"value\":14}],\"status\":\"completed\",\"records\":4,\"damaged\":true}\n");
  // With -q the console is quiet, but the warning still goes to standard error, and the command it
  // offers repeats --salvage so that it gives the same report.
  const Ran listed = run_in(dir.path(), {"-q", "--salvage", "eight"});
  EXPECT_EQ(test::text(test::read_file(dir / "eight.out")),
            "10 A=1\r\n20 B=2\r\n40 C=3\r\n50 D=4\r\n");
  EXPECT_EQ(
      listed.err,
      "pelmora: eight.bas is damaged: 1 anomaly (1 damage), the first damage at byte 34 (line "
      "20); pelmora --check --salvage eight.bas lists them\n");
  // Without --salvage, the framing as ever: line 30 misframed, and what
  // follows with it.
  const Ran plain = run_in(dir.path(), {"--check", "eight"});
  EXPECT_EQ(plain.out.find("skipped"), std::string::npos);
  // Nine bytes from offset 37 end at the E of MIDDLE, so the record lacks its terminator, and the
  // next one is framed from the closing quote at offset 46.
  EXPECT_NE(plain.out.find("eight.bas:34: line 30: no-terminator"), std::string::npos);
}

}  // namespace
}  // namespace pelmora
