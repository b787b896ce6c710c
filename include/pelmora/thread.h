// pelmora's threads: how many CPUs the process may run on, and the thread
// the library starts its helpers on (a small stack of its own, every signal
// blocked), which a program may start its own threads on too. Part of
// <pelmora/pelmora.h>, which includes it.
#pragma once

#include <cstddef>
#include <memory>

namespace pelmora {

// The CPUs in the process's affinity mask where the system has one (taskset
// and container limits narrow it), else every online CPU; at least 1.
unsigned usable_cpus();

// What secondary threads get by default on some systems: the lister's own
// work takes a few KiB of it, and a source or a sink has the rest.
inline constexpr std::size_t kHelperStackBytes = 512 * 1024;

// A thread with a stack of a chosen size and every signal blocked. A
// system's default stack can reserve 8 MiB of address space or more for
// each thread, which under a limit on it (ulimit -v) leaves none for the
// buffers; and a program's signal handlers should run on the threads that
// it started for them, not on a helper.
class HelperThread {
 public:
  HelperThread() noexcept;
  ~HelperThread();  // joins
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Runs body(context) on a new thread whose stack is stack_bytes (at least
  // the system's least); false if none can be started (no memory, no
  // thread left, a second start), and then nothing runs.
  bool start(void (*body)(void*), void* context, std::size_t stack_bytes = kHelperStackBytes);
  // Waits for the thread to end, if one was started.
  void join();

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace pelmora
