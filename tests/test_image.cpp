#include "test_image.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace pelmora::test {

const char* const kBanner = "<<< Pelmora  Version 1.1  BASIC image lister >>>\n";

Bytes valid_header() {
  return {0xFF, 0x00, 0x00, 0x00, 0x34, 'D', 'E', 'M', 'O', 1, 2, 3, 4, 5, 0x00, 0x00, 0x77, 0x88};
}

Bytes image_with_records(const Bytes& records) {
  return concat({valid_header(), {'P', 0x0D}, records});
}

Bytes record(unsigned line, const Bytes& body) {
  Bytes out(3 + body.size());
  out[0] = static_cast<unsigned char>(line >> 8);
  out[1] = static_cast<unsigned char>(line & 0xFF);
  out[2] = static_cast<unsigned char>(body.size());
  std::copy(body.begin(), body.end(), out.begin() + 3);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TempDir::TempDir() {
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate =
        std::filesystem::temp_directory_path() / ("pelmora-test-" + std::to_string(seed()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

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
