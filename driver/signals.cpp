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

// Program-wide, as a signal handler can reach nothing else: the name of the
// temporary file to remove, or null. The handler only reads the pointer.
std::atomic<const char*> temporary_to_remove{nullptr};
std::unique_ptr<char[]> temporary_storage;

extern "C" void remove_and_stop(int signal) {
  if (const char* path = temporary_to_remove.load()) {
#ifdef _WIN32
    _unlink(path);
#else
    unlink(path);
#endif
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
  temporary_to_remove.store(nullptr);
  temporary_storage.reset();
  if (path.empty()) return;
  temporary_storage = std::make_unique<char[]>(path.size() + 1);
  std::memcpy(temporary_storage.get(), path.c_str(), path.size() + 1);
  temporary_to_remove.store(temporary_storage.get());
}

}  // namespace pelmora
