// Built with a standard later than C++20 and the package's flags after it:
// they must leave the caller's standard as it is. Prints the listing of the
// image named, as list_in_memory.cpp does.
#include <pelmora/pelmora.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

static_assert(__cplusplus > 202002L, "the package's flags lowered the caller's standard");

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<unsigned char> image(std::istreambuf_iterator<char>(file), {});
  std::string listing;
  const pelmora::ListStatus status = pelmora::list_image(image, listing);
  std::cout << listing;
  return status == pelmora::ListStatus::kCompleted ? 0 : 1;
}
