#include "driver/image_pool.h"

#include <algorithm>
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

// What the workers share. An image that ran short of memory or of
// descriptors is run again once a worker fewer is at work; once the last
// has stopped too, the printing thread runs what is left itself, every
// other thread's room given back, as a run of one image at a time would,
// and keeps what it gets.
struct Pool {
  std::span<const ImageRequest> requests;
  const std::function<std::unique_ptr<Files>()>& make_files;
  std::vector<Slot>& slots;
  std::mutex lock{};
  std::condition_variable finished{};
  std::size_t next = 0;              // the next image not yet begun
  std::vector<std::size_t> again{};  // images to run again, in order
  unsigned working = 0;              // workers still taking images
};

bool ran_short(const ImageOutcome& outcome, Files* files) {
  return outcome.status == ListStatus::kOutOfMemory ||
         (files != nullptr && files->ran_out_of_descriptors());
}

// The next image for a worker, if any: those to run again first. Else the
// worker stops, and is one fewer at work.
bool take(Pool& pool, std::size_t& image) {
  const std::lock_guard<std::mutex> hold(pool.lock);
  if (!pool.again.empty()) {
    image = pool.again.front();
    pool.again.erase(pool.again.begin());
    return true;
  }
  if (pool.next < pool.requests.size()) {
    image = pool.next++;
    return true;
  }
  --pool.working;
  pool.finished.notify_all();
  return false;
}

// One worker: images in turn, until none is left; may_stop: it stops where
// an image ran short, leaving it for later.
void work(Pool& pool, bool may_stop) {
  std::unique_ptr<Files> files;
  for (std::size_t i; take(pool, i);) {
    Slot& slot = pool.slots[i];
    bool short_of_room = false;
    try {
      slot.console = RecordedConsole();
      slot.out_of_memory = false;
      if (!files) files = pool.make_files();
      slot.outcome = run_image(pool.requests[i], *files, slot.console);
      short_of_room = ran_short(slot.outcome, files.get());
    } catch (const std::bad_alloc&) {
      slot.out_of_memory = true;
      slot.outcome = ImageOutcome{kExitFatal, ListStatus::kOutOfMemory, 0, std::nullopt};
      short_of_room = true;
    }
    const std::lock_guard<std::mutex> hold(pool.lock);
    if (short_of_room && may_stop) {
      // Its room goes to the others: the image waits for one of them.
      --pool.working;
      pool.again.insert(std::upper_bound(pool.again.begin(), pool.again.end(), i), i);
      pool.finished.notify_all();
      return;
    }
    slot.done = true;
    pool.finished.notify_all();
  }
}

void work_on_thread(void* context) { work(*static_cast<Pool*>(context), true); }

// The lines of an image whose own could not be kept: its Input file line
// and what ran out, as its run would have printed them.
void print_out_of_memory(const ImageRequest& request, Console& console) {
  try {
    const std::string image = message::shown_name(request.image);
    if (request.quiet) {
      console.print(message::naming(image, message::kOutOfMemory));
      return;
    }
    console.print(message::input_file(image));
  } catch (const std::bad_alloc&) {
    // Not even room for the name: what ran out, alone.
  }
  console.print(message::kOutOfMemory);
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
  // Everything the printing thread needs is taken before any image begins:
  // once they have, it prints, and nothing it does can fail for want of
  // memory.
  std::vector<Slot> slots(requests.size());
  std::vector<ImageOutcome> outcomes;
  outcomes.reserve(requests.size());
  Pool pool{requests, make_files, slots};
  pool.again.reserve(requests.size());  // no worker then needs memory to hand an image back
  // Each with every signal blocked: the threads that print and stop the run
  // get them, as when images are listed one by one. Fewer threads (none
  // left, or no memory for them): the same lines, later.
  const std::unique_ptr<HelperThread[]> threads(new (std::nothrow) HelperThread[workers]);
  unsigned started = 0;
  while (threads && started < workers) {
    {
      const std::lock_guard<std::mutex> hold(pool.lock);
      ++pool.working;
    }
    if (!threads[started].start(work_on_thread, &pool, kWorkerStackBytes)) {
      const std::lock_guard<std::mutex> hold(pool.lock);
      --pool.working;
      break;
    }
    ++started;
  }
  // Without a thread of its own, every image is listed here, as one by one.
  if (started == 0) {
    pool.working = 1;
    work(pool, false);
  }

  for (std::size_t i = 0; i < slots.size(); ++i) {
    Slot& slot = slots[i];
    bool left = false;  // every worker has stopped, and this image is not done
    {
      std::unique_lock<std::mutex> hold(pool.lock);
      pool.finished.wait(hold, [&] { return slot.done || pool.working == 0; });
      left = !slot.done;
    }
    if (left) {
      for (unsigned t = 0; t < started; ++t) threads[t].join();
      started = 0;
      pool.working = 1;  // the threads are gone: nothing else reads it now
      work(pool, false);
    }
    if (slot.out_of_memory) {
      print_out_of_memory(requests[i], console);
    } else {
      slot.console.replay(console);
    }
    slot.console = RecordedConsole();  // printed: its room goes back
    outcomes.push_back(slot.outcome);
  }
  for (unsigned i = 0; i < started; ++i) threads[i].join();
  return outcomes;
}

}  // namespace pelmora
