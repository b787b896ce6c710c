#include <csignal>

#include "driver/run.h"
#include "driver/signals.h"

int main(int argc, char** argv) {
  pelmora::prepare_signals();
  const int status = pelmora::run(argc, argv);
#ifdef SIGPIPE
  if (status == pelmora::kExitReaderGone) {
    // As any writer into a closed pipe ends: stopped by SIGPIPE, quietly.
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
#endif
  return status;
}
