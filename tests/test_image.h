// Helpers shared by the tests: images built in memory, and runs of the real
// binary in a fresh temporary directory.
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

struct RunResult {
  std::string console;  // standard output and standard error
  int status = -1;
};

// Runs the built pelmora with the arguments, in directory dir.
RunResult run_pelmora(const std::filesystem::path& dir, const std::vector<std::string>& args);

// The console lines of a run up to "Output file : NAME".
std::string console_through_output(const std::string& input, const std::string& output);

extern const char* const kBanner;

}  // namespace pelmora::test
