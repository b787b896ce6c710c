// The threads' header alone, without the rest of the library's.
#include <pelmora/thread.h>

bool helper_thread_runs() {
  unsigned cpus = 0;
  pelmora::HelperThread thread;
  const bool started = thread.start(
      [](void* context) { *static_cast<unsigned*>(context) = pelmora::usable_cpus(); }, &cpus);
  thread.join();
  return started && cpus >= 1;
}
