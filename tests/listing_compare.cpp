/*
 * Finds the first byte where two listings differ, backs up to the start of its line and reports
 * that line from both sides with its number.
 */
#include "listing_compare.h"

#include <algorithm>

namespace pelmora::test {
namespace {

// The line that holds position at, its line end included, at most 200 bytes shown.
std::string_view line_at(std::string_view text, std::size_t start) {
  // With no newline left, npos makes substr take the rest of the text.
  const std::size_t end = text.find('\n', start);
  std::string_view line = text.substr(start, end == std::string_view::npos ? end : end + 1 - start);
  return line.substr(0, 200);
}

// Spells out line ends, so that a missing \r can be seen in the message.
std::string shown(std::string_view line) {
  std::string out = "\"";
  for (char c : line) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

::testing::AssertionResult same_listing(std::string_view expected, std::string_view got) {
  if (expected == got) return ::testing::AssertionSuccess();
  const auto [at_expected, at_got] =
      std::mismatch(expected.begin(), expected.end(), got.begin(), got.end());
  const std::size_t at = static_cast<std::size_t>(at_expected - expected.begin());
  const std::size_t line_start = expected.rfind('\n', at == 0 ? 0 : at - 1);
  const std::size_t start = line_start == std::string_view::npos || at == 0 ? 0 : line_start + 1;
  const std::size_t line = static_cast<std::size_t>(
      std::count(expected.begin(), expected.begin() + static_cast<long>(start), '\n'));
  auto result = ::testing::AssertionFailure();
  result << "listings of " << expected.size() << " and " << got.size() << " bytes differ from byte "
         << at << ", in line " << line + 1 << ":\n  expected "
         << (start < expected.size() ? shown(line_at(expected, start)) : "the end")
         << "\n  got      " << (start < got.size() ? shown(line_at(got, start)) : "the end");
  (void)at_got;
  return result;
}

}  // namespace pelmora::test
