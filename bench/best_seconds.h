// bench/best_seconds.h: the best of several timed runs, for benchmarks that
// report one cost as a multiple of another measured in the same process.
#pragma once

#include <algorithm>
#include <chrono>

// The shortest of `runs` runs of `f`, in seconds.
template <typename F>
double BestSeconds(int runs, F f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}
