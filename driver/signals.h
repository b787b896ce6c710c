// The process-wide side of writing a listing: signals that would kill a run
// mid-write, and the temporary file a stopped run must not leave behind.
#pragma once

#include <string>

namespace pelmora {

// Once, at the start of the command: a write that the system would answer
// with SIGPIPE (a reader that went away) or SIGXFSZ (a file-size limit)
// fails instead, so that the run reports it; every other signal that would
// end the process and can be caught (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGALRM, ...) removes the temporary file of a listing being
// written, then stops the process as it would have. A signal that was
// ignored on entry (nohup, trap '') stays ignored, and one that something
// in the process already handles keeps its handler.
void prepare_signals();

// ReplacingFileSink's on_temporary: the named temporary file that a
// stopping signal removes, for the calling thread (the last one it was told
// counts; empty: none), whatever the number of threads. Told a path just
// before the temporary is made, the handler waits for that making to end
// (the same path told again, or another); once a signal has come, a thread
// about to make one waits for the process to end instead, so that nothing
// is made that the handler cannot remove.
void remove_on_signal(const std::string& path);

}  // namespace pelmora
