// Text laid out in a buffer of the caller's, large enough by its bounds: a
// report writes millions of lines, and a string's append for each piece
// costs more than the piece.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pelmora::report {

class Laying {
 public:
  explicit Laying(char* at) : at_(at) {}
  void put(std::string_view words) {
    std::memcpy(at_, words.data(), words.size());
    at_ += words.size();
  }
  void number(std::uint64_t value) { at_ = std::to_chars(at_, at_ + 20, value).ptr; }
  const char* end() const { return at_; }

 private:
  char* at_;
};

}  // namespace pelmora::report
