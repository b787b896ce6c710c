#include <new>

#include "pelmora/thread.h"

#if __has_include(<pthread.h>)
#include <pthread.h>

#include <climits>
#else
#include <thread>
#endif

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#define PELMORA_OWN_STACKS 1
#else
#define PELMORA_OWN_STACKS 0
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

#if PELMORA_OWN_STACKS

// A stack mapped here and unmapped once the thread has been joined. One that
// the C library maps it may keep for a later thread, and under a limit on
// the address space (ulimit -v) that room would be lost to everything else,
// the run on the caller's own thread included.
class Stack {
 public:
  Stack() = default;
  ~Stack() {
    if (memory_ != MAP_FAILED) munmap(memory_, size_);
  }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // Maps bytes of stack, and a page below them that no access may reach.
  bool map(std::size_t bytes) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    const std::size_t unit = static_cast<std::size_t>(page);
    bytes = (bytes + unit - 1) / unit * unit;
    memory_ =
        mmap(nullptr, bytes + unit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory_ == MAP_FAILED) return false;
    size_ = bytes + unit;
    mprotect(memory_, unit, PROT_NONE);
    base_ = static_cast<char*>(memory_) + unit;
    usable_ = bytes;
    return true;
  }
  void* base() const { return base_; }
  std::size_t usable() const { return usable_; }

 private:
  void* memory_ = MAP_FAILED;
  std::size_t size_ = 0;
  void* base_ = nullptr;
  std::size_t usable_ = 0;
};

#endif

struct HelperThread::Running {
  void (*body)(void*);
  void* context;
  pthread_t thread{};
#if PELMORA_OWN_STACKS
  Stack stack{};  // unmapped after the join, when Running goes
#endif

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
#if PELMORA_OWN_STACKS
  if (!running->stack.map(stack_bytes) ||
      pthread_attr_setstack(&attributes, running->stack.base(), running->stack.usable()) != 0)
    pthread_attr_setstacksize(&attributes, stack_bytes);  // if refused, the default
#else
  pthread_attr_setstacksize(&attributes, stack_bytes);  // if refused, the default
#endif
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
