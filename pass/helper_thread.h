// A helper thread of the library's: a small stack of its own, and every
// signal blocked. A system's default stack can reserve 8 MiB of address
// space or more for each thread, which under a limit on it (ulimit -v)
// leaves none for the buffers; and a program's signal handlers run on the
// thread that called the library, not on one of its helpers.
#pragma once

#include <cstddef>

#if __has_include(<pthread.h>)
#include <pthread.h>

#include <climits>
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <csignal>
#define PELMORA_HELPERS_BLOCK_SIGNALS 1
#endif
#else
#include <thread>
#endif

namespace pelmora {

// What secondary threads get by default on some systems: the lister's own
// work takes a few KiB of it, and a source or a sink has the rest.
inline constexpr std::size_t kHelperStackBytes = 512 * 1024;

class HelperThread {
 public:
  HelperThread() = default;
  ~HelperThread() { join(); }
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Runs body(context) on a new thread; false if none can be started (no
  // memory, no thread left), and then nothing runs. The object must stay
  // where it is until join().
  bool start(void (*body)(void*), void* context);
  // Waits for the thread to end, if one was started.
  void join();

 private:
  void (*body_)(void*) = nullptr;
  void* context_ = nullptr;
#if __has_include(<pthread.h>)
  static void* enter(void* self) noexcept {
    HelperThread& thread = *static_cast<HelperThread*>(self);
    thread.body_(thread.context_);
    return nullptr;
  }
  pthread_t thread_{};
  bool started_ = false;
#else
  std::thread thread_;
#endif
};

#if __has_include(<pthread.h>)

inline bool HelperThread::start(void (*body)(void*), void* context) {
  if (started_) return false;
  body_ = body;
  context_ = context;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  std::size_t stack = kHelperStackBytes;
#ifdef PTHREAD_STACK_MIN
  if (stack < static_cast<std::size_t>(PTHREAD_STACK_MIN))
    stack = static_cast<std::size_t>(PTHREAD_STACK_MIN);
#endif
  pthread_attr_setstacksize(&attributes, stack);  // if refused, the default
#ifdef PELMORA_HELPERS_BLOCK_SIGNALS
  // A new thread starts with its creator's mask: every signal blocked.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
#endif
  started_ = pthread_create(&thread_, &attributes, &HelperThread::enter, this) == 0;
#ifdef PELMORA_HELPERS_BLOCK_SIGNALS
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
#endif
  pthread_attr_destroy(&attributes);
  return started_;
}

inline void HelperThread::join() {
  if (!started_) return;
  pthread_join(thread_, nullptr);
  started_ = false;
}

#else

inline bool HelperThread::start(void (*body)(void*), void* context) {
  if (thread_.joinable()) return false;
  body_ = body;
  context_ = context;
  try {
    thread_ = std::thread([this] { body_(context_); });
  } catch (...) {
    return false;  // no thread left, or no memory for one
  }
  return true;
}

inline void HelperThread::join() {
  if (thread_.joinable()) thread_.join();
}

#endif

}  // namespace pelmora
