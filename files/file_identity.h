// The parts of file_identity() that each system does its own way
// (files/file_identity_posix.cpp, files/file_identity_windows.cpp).
#pragma once

#include <optional>
#include <string>

namespace pelmora {

// The file at path, by its device and number, where it exists and the
// system has them.
std::optional<std::string> file_number(const std::string& path);

// A path put in the one spelling of all that name it alike.
void in_one_spelling(std::string& path);

}  // namespace pelmora
