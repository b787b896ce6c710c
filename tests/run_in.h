// The command's run() in this process, in a directory, with what it printed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "captured_stream.h"
#include "driver/run.h"
#include "test_image.h"

namespace pelmora::test {

struct Ran {
  std::string out;
  std::string err;
  int status;
};

// Runs in dir, the way the command's main does, and restores the directory;
// standard output goes to `output` instead, if given.
inline Ran run_in(const std::filesystem::path& dir, const std::vector<std::string>& args,
                  const std::string& input = {}, std::FILE* output = nullptr) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  CapturedStream in(Bytes(input.begin(), input.end()));
  CapturedStream out;
  CapturedStream err;
  std::vector<const char*> argv = {"pelmora"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const int status = run(static_cast<int>(argv.size()), argv.data(),
                         {in.file(), output != nullptr ? output : out.file(), err.file()});
  std::filesystem::current_path(before);
  return {out.text(), err.text(), status};
}

}  // namespace pelmora::test
