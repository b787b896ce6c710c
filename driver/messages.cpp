/*
 * Puts fixed wording around a path or the version and returns the line as a string without a line
 * end, which is left to whoever prints it.
 */
#include "driver/messages.h"

#include "pelmora/pelmora.h"

namespace pelmora::message {
namespace {

// With two pieces, c is an empty view and appends nothing. The three sizes are summed and reserved
// first, so line does not have to grow between the appends.
std::string join(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string line;
  line.reserve(a.size() + b.size() + c.size());
  return line.append(a).append(b).append(c);
}

}  // namespace

std::string banner() {
  return join("<<< Pelmora  Version ", version(), "  BASIC image lister >>>");
}

std::string input_file(std::string_view image) { return join("Input file  : ", image); }
std::string cannot_open(std::string_view image) { return join(image, " cannot open."); }
std::string cannot_read(std::string_view image) { return join("Error: ", image, " cannot read."); }
std::string output_file(std::string_view listing) { return join("Output file : ", listing); }
std::string is_input(std::string_view listing) {
  return join("Error: ", listing, " is the input file.");
}
std::string cannot_create(std::string_view listing) {
  return join("Error: ", listing, " cannot create.");
}
std::string cannot_write(std::string_view listing) {
  return join("Error: ", listing, " cannot write.");
}

}  // namespace pelmora::message
