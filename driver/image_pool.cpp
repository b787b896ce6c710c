#include "driver/image_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "command/messages.h"
#include "pelmora/pelmora.h"

namespace pelmora {
namespace {

// One image's share of the work, from its worker to the printing thread.
struct Slot {
  RecordedConsole console;
  ImageOutcome outcome;
  bool out_of_memory = false;  // not even its lines could be kept
  bool done = false;
};

// A worker's stack: the library's helpers' size. One image's run took at
// most 20 KiB of it, measured on bench/make_image's images of every kind
// up to half a MiB, listed beside them, into a folder and with --fsync: the
// lister's buffers are on the heap, and an image that small starts no
// helper of its own. The rest is room for the sanitizers' larger frames.
// Eight workers reserve 4 MiB of address space, not the 64 MiB or more of
// the system's default stacks.
constexpr std::size_t kWorkerStackBytes = kHelperStackBytes;

// What the workers share.
struct Pool {
  std::span<const ImageRequest> requests;
  const std::function<std::unique_ptr<Files>()>& make_files;
  std::vector<Slot>& slots;
  std::atomic<std::size_t> next{0};
  std::mutex lock{};
  std::condition_variable finished{};
};

// One worker: images in turn, until none is left.
void work(void* context) {
  Pool& pool = *static_cast<Pool*>(context);
  std::unique_ptr<Files> files;
  for (std::size_t i; (i = pool.next.fetch_add(1)) < pool.requests.size();) {
    Slot& slot = pool.slots[i];
    try {
      if (!files) files = pool.make_files();
      slot.outcome = run_image(pool.requests[i], *files, slot.console);
    } catch (const std::bad_alloc&) {
      slot.out_of_memory = true;
      slot.outcome = ImageOutcome{kExitFatal, ListStatus::kOutOfMemory, 0, std::nullopt};
    }
    const std::lock_guard<std::mutex> hold(pool.lock);
    slot.done = true;
    pool.finished.notify_all();
  }
}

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
  Pool pool{requests, make_files, slots};
  // Each with every signal blocked: the threads that print and stop the run
  // get them, as when images are listed one by one. Fewer threads (none
  // left, or no memory for them): the same lines, later.
  const std::unique_ptr<HelperThread[]> threads(new (std::nothrow) HelperThread[workers]);
  unsigned started = 0;
  while (threads && started < workers && threads[started].start(work, &pool, kWorkerStackBytes))
    ++started;
  // Without a thread of its own, every image is listed here, as one by one.
  if (started == 0) work(&pool);

  std::vector<ImageOutcome> outcomes;
  outcomes.reserve(requests.size());
  for (Slot& slot : slots) {
    {
      std::unique_lock<std::mutex> hold(pool.lock);
      pool.finished.wait(hold, [&] { return slot.done; });
    }
    slot.console.replay(console);
    if (slot.out_of_memory) console.print(message::kOutOfMemory);
    slot.console = RecordedConsole();  // printed: its room goes back
    outcomes.push_back(slot.outcome);
  }
  for (unsigned i = 0; i < started; ++i) threads[i].join();
  return outcomes;
}

}  // namespace pelmora
