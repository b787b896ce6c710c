// Runs of the built pelmora in a directory, with what it printed (POSIX only).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pelmora::test {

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
