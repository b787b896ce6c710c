// The whole command: reads the call, then for each image opens and
// validates it, lists it and puts the listing in place.
#pragma once

#include <cstdio>
#include <string>

#include "driver/listing_file.h"
#include "pelmora/pelmora.h"

namespace pelmora {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFatal = 1;
inline constexpr int kExitWriteFailed = 255;
// The reader of standard output went away: the process ends as a writer
// stopped by SIGPIPE does, quietly.
inline constexpr int kExitReaderGone = 128 + 13;

// The streams a run reads and writes besides named files.
struct StandardStreams {
  std::FILE* in = stdin;
  std::FILE* out = stdout;  // messages, or the listing when it goes there
  std::FILE* err = stderr;  // messages while a listing goes to out
};

// Runs the command and returns the process exit status: 0 when every
// listing was written, 1 for a wrong call or an image that cannot be used
// or read, 255 when a listing could not be written in full; with several
// images the highest of theirs; kExitReaderGone as said above. Every
// message goes out a line at a time.
int run(int argc, const char* const* argv, const StandardStreams& streams = {});

// How the console names an image and its listing.
struct ListingNames {
  std::string image;              // in "Input file" and the image's messages
  std::string listing;            // in "Output file"
  std::string listing_in_errors;  // in the listing's messages
};

// One image, from its header on, read from an open source into a listing
// not yet created: prints from the header's messages on and returns the
// image's exit status.
int list_open_image(const ListingNames& names, Source& image, ListingTarget& listing,
                    std::FILE* console);

}  // namespace pelmora
