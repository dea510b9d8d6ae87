// ForEachInParallel: every item once, on at most the threads asked for, the
// helpers with the stop signals blocked.
#include "platform/parallel.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ForEachInParallelTest, EveryItemOnceOnAtMostTheThreadsAskedFor) {
  struct Case {
    size_t count;
    unsigned threads;
  };
  // The cases cover no items, fewer items than threads, a single thread, and many more items than
  // threads.
  for (const Case& c : {Case{0, 4}, Case{1, 4}, Case{5, 1}, Case{3, 8}, Case{200, 4}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " items, " << c.threads << " threads");
    // One counter per item, atomic because several threads may be running the callback at once.
    std::vector<std::atomic<int>> calls(c.count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::atomic<bool> helper_unblocked{false};
    const std::thread::id caller = std::this_thread::get_id();
    platform::ForEachInParallel(c.count, c.threads, [&](size_t i) {
      calls[i].fetch_add(1);
      // The set is shared by all the threads, so each insertion needs the lock.
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
      // Only helpers must have the signals blocked; items run on the calling thread skip the
      // check.
      if (std::this_thread::get_id() == caller) return;
      sigset_t mask;
      // With a null new set the call changes nothing and only reads the current mask.
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
        if (!sigismember(&mask, signal_number)) helper_unblocked = true;
    });
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(calls[i].load(), 1) << i;
    // No more threads than items are allowed: 3 items with 8 threads may use 3. The lower bound of
    // 1 only loosens the limit for 0 items, where the set stays empty.
    EXPECT_LE(threads.size(), std::max<size_t>(1, std::min<size_t>(c.threads, c.count)));
    if (c.threads == 1) {
      EXPECT_EQ(threads, (std::set<std::thread::id>{caller}));
    }
    EXPECT_FALSE(helper_unblocked);
  }
  // The caller's own mask is as it was.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  EXPECT_FALSE(sigismember(&mask, SIGINT));
}

TEST(ForEachInParallelTest, TheOtherItemsRunAndTheLowestFailureIsRaised) {
  // With one thread item 7 fails first, yet items 8 to 49 must still run. With four, item 30 may
  // fail before item 7, and item 7 must still be the one reported.
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> calls(50);
    try {
      platform::ForEachInParallel(calls.size(), threads, [&](size_t i) {
        calls[i].fetch_add(1);
        if (i == 30 || i == 7) throw std::runtime_error("item " + std::to_string(i));
      });
      // Reached only when the call returns normally.
      ADD_FAILURE() << "nothing raised";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "item 7");
    }
    // The counter goes up before the throw, so the two failing items count as run too.
    for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].load(), 1) << i;
  }
}

}  // namespace
