#include "driver/signals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <memory>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace pelmora {
namespace {

// Program-wide, as a signal handler can reach nothing else: the names of
// the temporary files to remove, one for each thread that writes listings
// (it writes one at a time), each null when there is none. A thread owns
// its slot's name; the handler only reads the pointers.
constexpr std::size_t kSlots = 32;
struct Slot {
  std::atomic<const char*> path{nullptr};
  std::unique_ptr<char[]> storage;  // touched by the owning thread alone
};
Slot slots[kSlots];
std::atomic<std::size_t> slots_taken{0};

extern "C" void remove_and_stop(int signal) {
  for (Slot& slot : slots) {
    if (const char* path = slot.path.load()) {
#ifdef _WIN32
      _unlink(path);
#else
      unlink(path);
#endif
    }
  }
  // Only default dispositions are replaced: this is the one to restore.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

#ifdef _WIN32

void catch_unless_ignored(int signal) {
  if (std::signal(signal, remove_and_stop) == SIG_IGN) std::signal(signal, SIG_IGN);
}

#else

void catch_unless_ignored(int signal) {
  struct sigaction now {};
  if (sigaction(signal, nullptr, &now) != 0) return;
  if ((now.sa_flags & SA_SIGINFO) != 0 || now.sa_handler != SIG_DFL) return;
  struct sigaction mine {};
  mine.sa_handler = remove_and_stop;
  sigfillset(&mine.sa_mask);  // one stop at a time
  sigaction(signal, &mine, nullptr);
}

#endif

}  // namespace

void prepare_signals() {
#ifdef _WIN32
  catch_unless_ignored(SIGINT);
  catch_unless_ignored(SIGTERM);
  catch_unless_ignored(SIGBREAK);
#else
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // Every signal whose default ends the process, crashes included.
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1,
                     SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS})
    catch_unless_ignored(signal);
#ifdef SIGPOLL
  catch_unless_ignored(SIGPOLL);
#endif
#ifdef SIGSTKFLT
  catch_unless_ignored(SIGSTKFLT);
#endif
#ifdef SIGPWR
  catch_unless_ignored(SIGPWR);
#endif
#ifdef SIGEMT
  catch_unless_ignored(SIGEMT);
#endif
#ifdef SIGLOST
  catch_unless_ignored(SIGLOST);
#endif
#ifdef SIGRTMIN
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) catch_unless_ignored(signal);
#endif
#endif
}

void remove_on_signal(const std::string& path) {
  // This thread's slot, taken at its first name; past the last slot a
  // thread has none (no more threads than that write listings at once).
  thread_local Slot* const slot = [] {
    const std::size_t taken = slots_taken.fetch_add(1);
    return taken < kSlots ? &slots[taken] : nullptr;
  }();
  if (slot == nullptr) return;
  slot->path.store(nullptr);
  slot->storage.reset();
  if (path.empty()) return;
  slot->storage = std::make_unique<char[]>(path.size() + 1);
  std::memcpy(slot->storage.get(), path.c_str(), path.size() + 1);
  slot->path.store(slot->storage.get());
}

}  // namespace pelmora
