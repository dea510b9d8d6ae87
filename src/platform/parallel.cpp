#include "platform/parallel.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace platform {

namespace {

// What helpers allocate outlives them (the containers of a load), in heaps
// of their own. Such a heap grows by a system call that every thread of the
// process then waits for, by default a little more than each allocation
// needs: it is made to grow a few MiB at a time instead (room not yet
// written costs no memory).
void GrowHeapsInLargeSteps() {
  static std::once_flag once;
  std::call_once(once, [] { mallopt(M_TOP_PAD, 4 << 20); });
}

}  // namespace

void ForEachInParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
  std::mutex mutex;
  size_t failed_item = count;
  std::exception_ptr failure;
  auto run = [&](size_t i) {
    try {
      work(i);
    } catch (...) {
      std::lock_guard<std::mutex> lock(mutex);
      if (i < failed_item) {
        failed_item = i;
        failure = std::current_exception();
      }
    }
  };
  const size_t helpers = std::min<size_t>(threads, count) > 1 ? std::min<size_t>(threads, count) - 1 : 0;
  if (helpers == 0) {
    for (size_t i = 0; i < count; ++i) run(i);
  } else {
    std::atomic<size_t> next{0};
    auto take = [&] {
      for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
           i = next.fetch_add(1, std::memory_order_relaxed))
        run(i);
    };
    GrowHeapsInLargeSteps();
    std::vector<std::thread> started;
    try {
      started.reserve(helpers);
      StopSignalsBlocked blocked;  // the helpers inherit the block
      for (size_t h = 0; h < helpers; ++h) started.emplace_back(take);
    } catch (const std::exception&) {
      // No more threads (or memory) to be had: fewer do the work.
    }
    take();
    for (std::thread& helper : started) helper.join();
  }
  if (failure) std::rethrow_exception(failure);
}

unsigned HardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace platform
