#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace platform {

void ForEachInParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work) {
  const size_t helpers = std::min<size_t>(threads, count) > 1 ? std::min<size_t>(threads, count) - 1 : 0;
  if (helpers == 0) {
    for (size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed))
      work(i);
  };
  std::vector<std::thread> started;
  started.reserve(helpers);
  {
    StopSignalsBlocked blocked;  // the helpers inherit the block
    for (size_t h = 0; h < helpers; ++h) {
      try {
        started.emplace_back(take);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: fewer do the work
      }
    }
  }
  take();
  for (std::thread& helper : started) helper.join();
}

unsigned HardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace platform
