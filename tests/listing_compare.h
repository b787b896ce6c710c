// Compares two listings; on a difference, says where it starts instead of
// printing megabytes of text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pelmora::test {

// Succeeds iff got == expected; otherwise names the first line that differs
// and shows it from both sides (or says which listing ends first).
::testing::AssertionResult same_listing(std::string_view expected, std::string_view got);

}  // namespace pelmora::test
