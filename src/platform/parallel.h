// platform/parallel.h: a list of independent pieces of work shared out over
// a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace platform {

// Calls `work(i)` exactly once for each i below `count`, on up to `threads`
// threads: the calling thread and helpers started for the call (with the
// stop signals blocked, console.h), each taking the next item not yet taken.
// Returns when every call has returned; the helpers are gone by then. What
// a call raises is kept, the other items still run, and what the call of the
// lowest item raised is raised again at the end. With one thread, or one
// item, everything runs on the calling thread in order and no thread is
// started. From the first call that starts helpers on, the process's heaps
// grow a few MiB at a time (what helpers allocate lives in heaps of their
// own, and each growth is a system call all threads wait for).
void ForEachInParallel(size_t count, unsigned threads, const std::function<void(size_t)>& work);

// The number of threads the hardware runs at once (at least 1).
unsigned HardwareThreads();

}  // namespace platform
