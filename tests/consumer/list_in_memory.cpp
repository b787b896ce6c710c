// Lists an image file in memory and prints the listing.
#include <pelmora/pelmora.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<unsigned char> image(std::istreambuf_iterator<char>(file), {});
  std::string listing;
  const pelmora::ListStatus status = pelmora::list_image(image, listing);
  std::cout << listing;
  return status == pelmora::ListStatus::kCompleted ? 0 : 1;
}
