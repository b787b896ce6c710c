#include "driver/image_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "command/messages.h"

#ifndef _WIN32
#include <signal.h>
#endif

namespace pelmora {
namespace {

// One image's share of the work, from its worker to the printing thread.
struct Slot {
  RecordedConsole console;
  ImageOutcome outcome;
  bool out_of_memory = false;  // not even its lines could be kept
  bool done = false;
};

// Signals blocked while threads start, which keep that mask: the threads
// that print and stop the run get them, as when images are listed one by
// one.
class SignalsBlocked {
 public:
  SignalsBlocked() {
#ifndef _WIN32
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before_);
#endif
  }
  ~SignalsBlocked() {
#ifndef _WIN32
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
#endif
  }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
#ifndef _WIN32
  sigset_t before_;
#endif
};

}  // namespace

void RecordedConsole::replay(Console& console) const {
  for (const Entry& entry : entries_) {
    switch (entry.kind) {
      case Kind::kPrint:
        console.print(entry.text);
        break;
      case Kind::kWrite:
        console.write(entry.text);
        break;
      case Kind::kWarn:
        console.warn(entry.text);
        break;
    }
  }
}

std::vector<ImageOutcome> run_images_at_once(
    std::span<const ImageRequest> requests, unsigned workers,
    const std::function<std::unique_ptr<Files>()>& make_files, Console& console) {
  std::vector<Slot> slots(requests.size());
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::condition_variable finished;

  const auto work = [&] {
    std::unique_ptr<Files> files;
    for (std::size_t i; (i = next.fetch_add(1)) < requests.size();) {
      Slot& slot = slots[i];
      try {
        if (!files) files = make_files();
        slot.outcome = run_image(requests[i], *files, slot.console);
      } catch (const std::bad_alloc&) {
        slot.out_of_memory = true;
        slot.outcome = ImageOutcome{kExitFatal, ListStatus::kOutOfMemory, 0, std::nullopt};
      }
      const std::lock_guard<std::mutex> hold(lock);
      slot.done = true;
      finished.notify_all();
    }
  };

  std::vector<std::thread> threads;
  {
    const SignalsBlocked blocked;
    for (unsigned i = 0; i < workers; ++i) {
      try {
        threads.emplace_back(work);
      } catch (...) {
        break;  // fewer threads: the same lines, later
      }
    }
  }
  // Without a thread of its own, every image is listed here, as one by one.
  if (threads.empty()) work();

  std::vector<ImageOutcome> outcomes;
  outcomes.reserve(requests.size());
  for (Slot& slot : slots) {
    {
      std::unique_lock<std::mutex> hold(lock);
      finished.wait(hold, [&] { return slot.done; });
    }
    slot.console.replay(console);
    if (slot.out_of_memory) console.print(message::kOutOfMemory);
    slot.console = RecordedConsole();  // printed: its room goes back
    outcomes.push_back(slot.outcome);
  }
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

}  // namespace pelmora
