// Built with a standard later than C++20 and the package's flags after it:
// they must leave the caller's standard as it is.
#include <pelmora/pelmora.h>

static_assert(__cplusplus > 202002L, "the package's flags lowered the caller's standard");

std::string later_standard_listing(std::span<const unsigned char> image) {
  std::string listing;
  pelmora::list_image(image, listing);
  return listing;
}
