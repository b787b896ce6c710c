// A bounded, ordered pipeline: items are filled in order, worked on by
// several threads at once, and drained in order. It knows nothing of what
// the items hold.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <type_traits>
#include <vector>

#include "pelmora/thread.h"

namespace pelmora {

// Runs items through three stages, on the caller's thread and `helpers`
// threads besides:
//   bool fill(Item&)   fills the next item in order; false: nothing more to
//                      fill (the item is not used)
//   void work(Item&)   runs on the thread that filled the item, while other
//                      threads fill and work on later items
//   bool drain(Item&)  takes the next worked item in order; false: stop
// Fill and drain each run on one thread at a time, not always the caller's.
// At most slots.size() items are between their fill and their drain, so
// memory stays bounded. After a drain returns false nothing more is filled
// or drained; the items not yet drained are dropped. The first exception
// that a stage throws stops the pipeline in the same way and is rethrown
// here once every thread has finished. Threads that cannot be started are
// done without. Helpers run on small stacks with every signal blocked
// (pelmora/thread.h); nothing here allocates on them. REQUIRES: slots is
// not empty.
template <typename Item, typename Fill, typename Work, typename Drain>
void run_ordered_pipeline(std::span<Item> slots, unsigned helpers, Fill&& fill, Work&& work,
                          Drain&& drain);

namespace pipeline_detail {

template <typename Item, typename Fill, typename Work, typename Drain>
class Pipeline {
 public:
  Pipeline(std::span<Item> slots, unsigned helpers, Fill& fill, Work& work, Drain& drain)
      : slots_(slots),
        helpers_wanted_(helpers),
        fill_(fill),
        work_(work),
        drain_(drain),
        worked_(slots.size(), false) {}

  void run() {
    if (helpers_wanted_ > 0) start_helpers();
    take_turns();
    for (unsigned i = 0; i < started_; ++i) helpers_[i].join();
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // Each thread does whatever is ready: drains first (that frees a slot),
  // else fills an item and works on it; it waits only when nothing is.
  void take_turns() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (stopped_ || (no_more_ && drained_ == filled_)) {
        ++version_;
        changed_.notify_all();
        return;
      }
      if (can_drain()) {
        draining_ = true;
        Item& item = slots_[drained_ % slots_.size()];
        hold.unlock();
        const bool go_on = attempt([&] { return drain_(item); });
        hold.lock();
        draining_ = false;
        ++drained_;
        if (!go_on) stopped_ = true;
        announce(1);  // this thread takes one of the turns now open
        continue;
      }
      if (can_fill()) {
        filling_ = true;
        const std::size_t slot = filled_ % slots_.size();
        Item& item = slots_[slot];
        hold.unlock();
        const bool filled = attempt([&] { return fill_(item); });
        hold.lock();
        filling_ = false;
        if (!filled) {
          no_more_ = true;
          announce(0);
          continue;
        }
        worked_[slot] = false;
        ++filled_;
        announce(0);  // this thread works now: any turn open is another's
        hold.unlock();
        attempt([&] {
          work_(item);
          return true;
        });
        hold.lock();
        worked_[slot] = true;
        announce(1);
        continue;
      }
      idle(hold);
    }
  }

  bool can_drain() const {
    return !draining_ && drained_ < filled_ && worked_[drained_ % slots_.size()];
  }
  bool can_fill() const {
    return !filling_ && !no_more_ && !stopped_ && filled_ - drained_ < slots_.size();
  }

  // Called with the lock held after a change: wakes a waiting thread if there
  // are more turns open than the calling thread is about to take itself.
  void announce(int taken_here) {
    ++version_;
    const int open = static_cast<int>(can_drain()) + static_cast<int>(can_fill());
    if (open > taken_here && spinning_ == 0 && sleeping_ > 0) changed_.notify_one();
  }

  // Waits for a change: a spin of up to kSpinTime first, since a turn often
  // opens within that time, and waking a sleeping thread costs more (tens
  // of microseconds, hundreds on some virtual machines).
  void idle(std::unique_lock<std::mutex>& hold) {
    const std::size_t seen = version_.load(std::memory_order_relaxed);
    ++spinning_;
    hold.unlock();
    const auto give_up = std::chrono::steady_clock::now() + kSpinTime;
    for (unsigned i = 1; version_.load(std::memory_order_acquire) == seen; ++i) {
      relax();
      if (i % 64 == 0 && std::chrono::steady_clock::now() > give_up) break;
    }
    hold.lock();
    --spinning_;
    if (version_.load(std::memory_order_relaxed) != seen) return;
    ++sleeping_;
    changed_.wait(hold, [&] { return version_.load(std::memory_order_relaxed) != seen; });
    --sleeping_;
  }

  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  static constexpr std::chrono::microseconds kSpinTime{500};

  // Runs a stage; an exception stops the pipeline and is kept for the caller.
  template <typename Stage>
  bool attempt(Stage&& stage) {
    try {
      return stage();
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock_);
      if (!error_) error_ = std::current_exception();
      stopped_ = true;
      return false;
    }
  }

  // Called by the caller's thread only, outside the lock.
  void start_helpers() {
    helpers_.reset(new (std::nothrow) HelperThread[helpers_wanted_]);
    if (!helpers_) return;  // no memory: the caller alone
    auto helper = [](void* self) { static_cast<Pipeline*>(self)->take_turns(); };
    // Fewer threads (none left, or no memory): slower, the same result.
    while (started_ < helpers_wanted_ && helpers_[started_].start(helper, this)) ++started_;
  }

  std::span<Item> slots_;
  const unsigned helpers_wanted_;
  Fill& fill_;
  Work& work_;
  Drain& drain_;
  std::unique_ptr<HelperThread[]> helpers_;  // the caller's thread alone touches these two
  unsigned started_ = 0;

  // The lock and the counter that spinning threads watch each have a cache
  // line of their own, so that watching does not slow the holder down.
  alignas(64) std::mutex lock_;
  std::condition_variable changed_;
  // Guarded by lock_. Item k lives in slots_[k % size] from its fill until
  // its drain; counters only grow.
  std::vector<bool> worked_;
  // Grows at every change; read without the lock while spinning.
  alignas(64) std::atomic<std::size_t> version_ = 0;
  alignas(64) int spinning_ = 0;
  int sleeping_ = 0;
  std::size_t filled_ = 0;
  std::size_t drained_ = 0;  // or dropped
  bool filling_ = false;
  bool draining_ = false;
  bool no_more_ = false;
  bool stopped_ = false;
  std::exception_ptr error_;
};

}  // namespace pipeline_detail

template <typename Item, typename Fill, typename Work, typename Drain>
void run_ordered_pipeline(std::span<Item> slots, unsigned helpers, Fill&& fill, Work&& work,
                          Drain&& drain) {
  pipeline_detail::Pipeline<Item, std::remove_reference_t<Fill>, std::remove_reference_t<Work>,
                            std::remove_reference_t<Drain>>
      pipeline(slots, helpers, fill, work, drain);
  pipeline.run();
}

}  // namespace pelmora
