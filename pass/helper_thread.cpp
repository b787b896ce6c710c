#include <new>

#include "pelmora/thread.h"

#if __has_include(<pthread.h>)
#include <pthread.h>

#include <climits>
#else
#include <thread>
#endif

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <csignal>
#endif

namespace pelmora {
namespace {

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)

// A new thread starts with its creator's mask: every signal is blocked
// while it starts.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before_);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t before_;
};

#else

// No signals to block: Windows has none for threads, the browser no threads
// that signals reach.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {}
  ~AllSignalsBlocked() {}
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
};

#endif

}  // namespace

#if __has_include(<pthread.h>)

struct HelperThread::Running {
  void (*body)(void*);
  void* context;
  pthread_t thread{};

  static void* enter(void* self) noexcept {
    const Running& running = *static_cast<Running*>(self);
    running.body(running.context);
    return nullptr;
  }
};

bool HelperThread::start(void (*body)(void*), void* context, std::size_t stack_bytes) {
  if (running_) return false;
  std::unique_ptr<Running> running(new (std::nothrow) Running{body, context});
  if (!running) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
#ifdef PTHREAD_STACK_MIN
  if (stack_bytes < static_cast<std::size_t>(PTHREAD_STACK_MIN))
    stack_bytes = static_cast<std::size_t>(PTHREAD_STACK_MIN);
#endif
  pthread_attr_setstacksize(&attributes, stack_bytes);  // if refused, the default
  bool started;
  {
    const AllSignalsBlocked blocked;
    started = pthread_create(&running->thread, &attributes, &Running::enter, running.get()) == 0;
  }
  pthread_attr_destroy(&attributes);
  if (started) running_ = std::move(running);
  return started;
}

void HelperThread::join() {
  if (!running_) return;
  pthread_join(running_->thread, nullptr);
  running_.reset();
}

#else

// Without POSIX threads, the standard library's, on its own stacks.
struct HelperThread::Running {
  std::thread thread;
};

bool HelperThread::start(void (*body)(void*), void* context, std::size_t) {
  if (running_) return false;
  std::unique_ptr<Running> running(new (std::nothrow) Running);
  if (!running) return false;
  try {
    const AllSignalsBlocked blocked;
    running->thread = std::thread([body, context] { body(context); });
  } catch (...) {
    return false;  // no thread left, or no memory for one
  }
  running_ = std::move(running);
  return true;
}

void HelperThread::join() {
  if (!running_) return;
  running_->thread.join();
  running_.reset();
}

#endif

HelperThread::HelperThread() noexcept = default;

HelperThread::~HelperThread() { join(); }

}  // namespace pelmora
