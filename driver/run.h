// The whole command: checks the call, opens and validates, lists, closes.
#pragma once

#include <cstdio>

#include "driver/listing_file.h"
#include "driver/names.h"
#include "pelmora/pelmora.h"

namespace pelmora {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitWriteFailed = 255;

// Runs the command and returns the process exit status: 0 when the listing
// was written, 1 for a wrong call or an image that cannot be used or read,
// 255 when the listing could not be written in full. Every message goes to
// console, a line at a time.
int run(int argc, const char* const* argv, std::FILE* console = stdout);

// The run from the header of an image that is open on: prints from the
// header's messages on, lists into the target, and returns the status.
int list_open_image(const FileNames& names, Source& image, ListingTarget& listing,
                    std::FILE* console);

}  // namespace pelmora
