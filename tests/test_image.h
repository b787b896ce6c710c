// Helpers shared by the tests: images built in memory, files in a fresh
// temporary directory.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace pelmora::test {

using Bytes = std::vector<unsigned char>;

// FF 00 00 00 34, nine bytes that are not examined, 00 00, two more.
Bytes valid_header();

// A header, the preamble "P" 0D, and the given record bytes.
Bytes image_with_records(const Bytes& records);

// A record for line number, with body bytes as given (the terminator too).
Bytes record(unsigned line, const Bytes& body);

Bytes concat(std::initializer_list<Bytes> parts);

std::string text(const Bytes& bytes);

// A new, empty directory, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const Bytes& bytes);
Bytes read_file(const std::filesystem::path& path);

}  // namespace pelmora::test
