// The process-wide side of writing a listing: signals that would kill a run
// mid-write, and the temporary file a stopped run must not leave behind.
#pragma once

#include <string>

namespace pelmora {

// Once, at the start of the command: a write that the system would answer
// with SIGPIPE (a reader that went away) or SIGXFSZ (a file-size limit)
// fails instead, so that the run reports it; SIGINT, SIGTERM and SIGHUP
// remove the temporary file of a listing being written, then stop the
// process as they would have.
void prepare_signals();

// The named temporary file that a stopping signal removes; the last one
// registered counts. Empty: none.
void remove_on_signal(const std::string& path);

}  // namespace pelmora
