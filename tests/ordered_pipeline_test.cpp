/*
 * Runs items through run_ordered_pipeline with three callbacks over a fixed set of slots: one
 * fills a slot or returns false at the end of the input, one works on it, and one drains it and
 * returns false to stop. Filling and draining use plain counters and vectors, so each relies on
 * not being called twice at once, while what the work callbacks share is atomic or under a mutex.
 * The tests check the order of draining, the stop after a failed drain or an exception, and on
 * Linux the helpers' stacks and signal masks.
 */
#include "pass/ordered_pipeline.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pelmora {
namespace {

// Slots are used again for later items, so a fill sets number anew, while square keeps the earlier
// item's value until the work changes it.
struct Item {
  int number = -1;
  long square = 0;
};

struct Counts {
  int items;
  unsigned helpers;
  std::size_t slots;
};

TEST(OrderedPipeline, DrainsEveryItemOnceInOrder) {
  // Covers an empty input, fewer items than slots, a single slot with the caller alone, and fewer
  // slots than helpers (3 for 4).
  const Counts counts[] = {{0, 0, 1},   {1, 3, 4},    {500, 0, 1},
                           {500, 1, 2}, {2000, 4, 3}, {2000, 7, 16}};
  for (const Counts& c : counts) {
    std::vector<Item> slots(c.slots);
    int filled = 0;
    std::vector<int> drained;
    std::atomic<int> in_work = 0;
    std::atomic<int> most_in_work = 0;
    run_ordered_pipeline(
        std::span(slots), c.helpers,
        [&](Item& item) {
          if (filled == c.items) return false;
          item.number = filled++;
          return true;
        },
        [&](Item& item) {
          const int now = ++in_work;
          int most = most_in_work;
          // Raises the maximum without a lock. A failed exchange reloads most, and the loop ends
          // once the stored value is at least now.
          while (now > most && !most_in_work.compare_exchange_weak(most, now)) {
          }
          // Uneven work, so that items finish out of order.
          if (item.number % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
          item.square = static_cast<long>(item.number) * item.number;
          --in_work;
        },
        [&](Item& item) {
          EXPECT_EQ(item.square, static_cast<long>(item.number) * item.number);
          drained.push_back(item.number);
          return true;
        });
    ASSERT_EQ(drained.size(), static_cast<std::size_t>(c.items)) << c.helpers << " helpers";
    for (int i = 0; i < c.items; ++i) ASSERT_EQ(drained[i], i) << c.helpers << " helpers";
    // The caller works too, hence one more than the helpers.
    EXPECT_LE(most_in_work.load(), static_cast<int>(c.helpers) + 1);
  }
}

TEST(OrderedPipeline, FailedDrainStopsFillingAndDraining) {
  for (unsigned helpers : {0u, 1u, 5u}) {
    std::vector<Item> slots(6);
    int filled = 0;
    int drained = 0;
    run_ordered_pipeline(
        std::span(slots), helpers,
        [&](Item& item) {
          item.number = filled++;
          return true;  // an endless input
        },
        [](Item&) {},
        [&](Item& item) {
          // drained is both the count so far and the number expected next. It goes up before the
          // result is returned, so the failure at item 99 leaves it at 100.
          EXPECT_EQ(item.number, drained);
          ++drained;
          return item.number < 99;  // the drain of item 99 fails
        });
    EXPECT_EQ(drained, 100) << helpers << " helpers";
    // Memory stays bounded: no more items than slots past the failed one.
    EXPECT_LE(filled, 100 + 6) << helpers << " helpers";
  }
}

TEST(OrderedPipeline, ExceptionStopsThePipelineAndIsRethrown) {
  for (unsigned helpers : {0u, 4u}) {
    std::vector<Item> slots(10);
    int filled = 0;
    EXPECT_THROW(run_ordered_pipeline(
                     std::span(slots), helpers,
                     [&](Item& item) {
                       item.number = filled++;
                       // Without the exception, filling would end by itself with filled at exactly
                       // 1000, so a smaller value shows that the throw at item 321 stopped it.
                       return filled < 1000;
                     },
                     [](Item& item) {
                       if (item.number == 321) throw std::runtime_error("work");
                     },
                     [](Item&) { return true; }),
                 std::runtime_error);
    EXPECT_LT(filled, 1000) << helpers << " helpers";
  }
}

#ifdef __linux__
TEST(OrderedPipeline, HelpersRunOnSmallStacksWithEverySignalBlocked) {
  // Under a limit on address space, the system's default stacks (8 MiB or
  // more each) left no room for the buffers; and a signal that reached a
  // helper would find the program's handlers on the wrong thread.
  const pthread_t caller = pthread_self();
  std::vector<Item> slots(8);
  int filled = 0;
  std::mutex lock;
  std::vector<std::size_t> stacks;  // of each item worked on a helper
  std::vector<bool> interrupt_blocked;
  run_ordered_pipeline(
      std::span(slots), 3u,
      [&](Item& item) {
        item.number = filled++;
        return filled <= 2000;
      },
      [&](Item& item) {
        // Work enough that the helpers take their share.
        for (int i = 0; i < 20000; ++i) item.square += i % 7;
        // Only helpers are measured; the caller keeps the stack and signal mask it came with.
        if (pthread_equal(pthread_self(), caller)) return;
        pthread_attr_t attributes;
        std::size_t stack = 0;
        // Fills attributes with the running thread's own values, which must be destroyed after
        // use.
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
          pthread_attr_getstacksize(&attributes, &stack);
          pthread_attr_destroy(&attributes);
        }
        sigset_t mask;
        // With a null set this changes nothing and only reads the current mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        // Several helpers can get here at once, and both vectors grow under the one lock.
        const std::lock_guard<std::mutex> hold(lock);
        stacks.push_back(stack);
        interrupt_blocked.push_back(sigismember(&mask, SIGINT) == 1 &&
                                    sigismember(&mask, SIGTERM) == 1 &&
                                    sigismember(&mask, SIGUSR1) == 1);
      },
      [](Item&) { return true; });
  // Without this, the loops below would pass on empty vectors if the caller had done all the work.
  ASSERT_FALSE(stacks.empty()) << "no item was worked on a helper";
  for (std::size_t stack : stacks) EXPECT_LE(stack, kHelperStackBytes + 64 * 1024);
  for (bool blocked : interrupt_blocked) EXPECT_TRUE(blocked);
}
#endif

}  // namespace
}  // namespace pelmora
