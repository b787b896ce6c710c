/*
 * Builds program images as byte vectors and moves bytes to and from disk. Output of record() can
 * be joined by concat() and given to image_with_records(), then stored by write_file() under a
 * TempDir.
 */
#include "test_image.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace pelmora::test {

Bytes valid_header() {
  return {0xFF, 0x00, 0x00, 0x00, 0x34, 'D', 'E', 'M', 'O', 1, 2, 3, 4, 5, 0x00, 0x00, 0x77, 0x88};
}

Bytes image_with_records(const Bytes& records) {
  // The header takes 18 bytes and the preamble two, so the first record starts at offset 20.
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
    // False means the name already exists, so another is tried; other failures throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // With an error code, remove_all reports filesystem errors without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream failed, so it is caught here.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace pelmora::test
