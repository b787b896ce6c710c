// --xref over the table of images in tests/data/xref: the command's text
// and JSON, and the library's cross-reference, each as the table says.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pelmora/pelmora.h"
#include "run_in.h"
#include "test_image.h"

namespace pelmora {
namespace {

namespace fs = std::filesystem;

const char* const kTable[] = {"jumps", "programs", "none"};

fs::path table_dir() { return fs::path(PELMORA_SOURCE_DIR) / "tests/data/xref"; }

// The image that mkimage makes from the table's list NAME.txt, in dir.
test::Bytes make_image(const fs::path& dir, const std::string& name) {
  const std::string make = std::string("'") + PELMORA_MKIMAGE + "' '" +
                           (table_dir() / (name + ".txt")).string() + "' '" +
                           (dir / (name + ".bas")).string() + "'";
  EXPECT_EQ(std::system(make.c_str()), 0) << name;
  return test::read_file(dir / (name + ".bas"));
}

// What a run in dir printed, which must succeed and print no error.
std::string listed_in(const fs::path& dir, const std::vector<std::string>& args) {
  const test::Ran ran = test::run_in(dir, args);
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.err, "");
  return ran.out;
}

// The library's cross-reference written as the command's JSON writes it,
// by the test's own hand.
std::string as_json(const std::string& name, const CrossReferences& xref) {
  std::string out = "{\"image\":\"" + name + "\",\"references\":[";
  for (std::size_t t = 0; t < xref.targets.size(); ++t) {
    const ReferenceTarget& target = xref.targets[t];
    out += (t > 0 ? ",{\"target\":" : "{\"target\":") + std::to_string(target.target) +
           ",\"exists\":" + (target.exists ? "true" : "false") + ",\"from\":[";
    for (std::size_t f = 0; f < target.from.size(); ++f) {
      out += (f > 0 ? ",{\"line\":" : "{\"line\":") + std::to_string(target.from[f].line) +
             ",\"offset\":" + std::to_string(target.from[f].offset) + "}";
    }
    out += "]}";
  }
  return out + "],\"status\":\"" + std::string(to_string(xref.status)) + "\"}\n";
}

// The same, as the command's text writes it.
std::string as_text(const std::string& name, const CrossReferences& xref) {
  std::string out;
  for (const ReferenceTarget& target : xref.targets) {
    std::set<unsigned> lines;
    for (const Reference& from : target.from) lines.insert(from.line);
    out += name + ": line " + std::to_string(target.target) + ": from ";
    const char* comma = "";
    for (unsigned line : lines) out += std::exchange(comma, ", ") + std::to_string(line);
    out += target.exists ? "\n" : "; no such line\n";
  }
  return out;
}

TEST(ImageXref, MillionsOfReferencesAreWrittenInTheirOrder) {
  // More pieces of laying out than the writer has slots, on every CPU:
  // two programs one after another, so that a target's lines come out of
  // order, each line naming 80 lines here and there.
  test::TempDir dir;
  test::Bytes records;
  std::uint32_t seed = 12345;
  for (unsigned end : {6000u, 6500u}) {
    for (unsigned line = 1; line <= end; ++line) {
      test::Bytes body;
      for (int k = 0; k < 80; ++k) {
        seed = seed * 1103515245 + 12345;
        const unsigned target = 1 + (seed >> 8) % 9000;
        body.insert(body.end(), {0x1F, static_cast<unsigned char>(target >> 8),
                                 static_cast<unsigned char>(target & 0xFF)});
      }
      body.push_back(0x0D);
      const test::Bytes record = test::record(line, body);
      records.insert(records.end(), record.begin(), record.end());
    }
  }
  const test::Bytes image = test::image_with_records(records);
  test::write_file(dir / "many.bas", image);
  const CrossReferences xref = cross_references(image);
  ASSERT_EQ(xref.status, ListStatus::kCompleted);
  EXPECT_EQ(listed_in(dir.path(), {"--xref", "many"}), as_text("many.bas", xref));
  EXPECT_EQ(listed_in(dir.path(), {"--xref", "--json", "many"}), as_json("many.bas", xref));
}

TEST(ImageXref, TheTableThroughTheCommandAndTheLibrary) {
  test::TempDir dir;
  for (const std::string name : kTable) {
    const test::Bytes image = make_image(dir.path(), name);
    const std::string text = test::text(test::read_file(table_dir() / (name + ".xref")));
    const std::string json = test::text(test::read_file(table_dir() / (name + ".xref.json")));
    EXPECT_EQ(listed_in(dir.path(), {"--xref", name}), text) << name;
    EXPECT_EQ(listed_in(dir.path(), {"--xref", "--json", name}), json) << name;
    for (unsigned threads : {0u, 2u})
      EXPECT_EQ(as_json(name + ".bas", cross_references(image, ListOptions{threads})), json)
          << name;
  }
  // Several images in one call, and a folder, one after another.
  fs::create_directory(dir / "disk");
  for (const std::string name : kTable)
    fs::copy_file(dir / (name + ".bas"), dir / "disk" / (name + ".bas"));
  std::string all;
  for (const std::string name : {"jumps", "none", "programs"}) {
    std::string text = test::text(test::read_file(table_dir() / (name + ".xref")));
    for (std::size_t at = 0; (at = text.find(name + ".bas", at)) != std::string::npos;
         at += 5 + name.size())
      text.insert(at, "disk/");
    all += text;
  }
  EXPECT_EQ(listed_in(dir.path(), {"--xref", "disk"}), all);
}

}  // namespace
}  // namespace pelmora
