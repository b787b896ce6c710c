#include "files/file_identity.h"

namespace pelmora {

// The C library's stat gives no file number to tell files by.
std::optional<std::string> file_number(const std::string&) { return std::nullopt; }

// File names that differ in case alone are one file's, and either
// separator serves.
void in_one_spelling(std::string& path) {
  for (char& c : path) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '/') c = '\\';
  }
}

}  // namespace pelmora
