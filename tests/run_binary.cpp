#include "run_binary.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace pelmora::test {

const char* const kBanner = "<<< Pelmora  Version 1.1  BASIC image lister >>>\n";

namespace {
std::string shell_quote(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}
}  // namespace

RunResult run_pelmora(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::string command = "cd ";
  command.append(shell_quote(dir.string())).append(" && ").append(shell_quote(PELMORA_BINARY));
  for (const std::string& arg : args) command.append(" ").append(shell_quote(arg));
  command.append(" </dev/null 2>&1");
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
  RunResult result;
  std::array<char, 4096> chunk;
  std::size_t got;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
    result.console.append(chunk.data(), got);
  const int wait_status = pclose(pipe);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return result;
}

std::string console_through_output(const std::string& input, const std::string& output) {
  return std::string(kBanner) + "Input file  : " + input + "\nOutput file : " + output + "\n";
}

}  // namespace pelmora::test
