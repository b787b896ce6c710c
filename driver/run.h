// The whole command: reads the call, then runs each image in turn on the
// terminal (command/image_run.h).
#pragma once

#include <cstdio>

#include "command/image_run.h"

namespace pelmora {

// The streams a run reads and writes besides named files.
struct StandardStreams {
  std::FILE* in = stdin;
  std::FILE* out = stdout;  // messages, or the listing when it goes there
  std::FILE* err = stderr;  // messages while a listing goes to out
};

// Runs the command and returns the process exit status: 0 when every
// listing was written, 1 for a wrong call or an image that cannot be used
// or read, 255 when a listing could not be written in full; with several
// images the highest of theirs; kExitReaderGone as command/image_run.h
// says. Every message goes out a line at a time.
int run(int argc, const char* const* argv, const StandardStreams& streams = {});

}  // namespace pelmora
