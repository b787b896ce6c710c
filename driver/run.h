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
  // Which of the three were closed descriptors when the process started
  // (now the null device): one that was reads nothing, and whatever is
  // written to it is lost.
  bool in_closed = false;
  bool out_closed = false;
  bool err_closed = false;
};

// Runs the command and returns the process exit status: 0 when every
// listing was written, 1 for a wrong call or an image that cannot be used
// or read, 255 when a listing could not be written in full; with several
// images the highest of theirs; kExitReaderGone as command/image_run.h
// says. Every message goes out a line at a time. Messages that cannot be
// written do not stop the run; at its end they give a last message on
// standard error and status 1 where it would have been 0 (not so for a
// reader that went away).
int run(int argc, const char* const* argv, const StandardStreams& streams = {});

}  // namespace pelmora
