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
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void prepare_signals() {
#ifndef _WIN32
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGHUP, remove_and_stop);
#endif
  std::signal(SIGINT, remove_and_stop);
  std::signal(SIGTERM, remove_and_stop);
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
