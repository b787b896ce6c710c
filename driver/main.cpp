#include <csignal>

#include "driver/run.h"
#include "driver/signals.h"
#include "driver/terminal.h"

int main(int argc, char** argv) {
  // First of all: a closed descriptor would be taken by the first file opened.
  const pelmora::ClosedAtStart closed = pelmora::open_standard_descriptors();
  pelmora::prepare_signals();
  pelmora::StandardStreams streams;
  streams.in_closed = closed.input;
  streams.out_closed = closed.output;
  streams.err_closed = closed.error;
  const int status = pelmora::run(argc, argv, streams);
#ifdef SIGPIPE
  if (status == pelmora::kExitReaderGone) {
    // As any writer into a closed pipe ends: stopped by SIGPIPE, quietly.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
#endif
  return status;
}
