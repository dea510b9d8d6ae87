// platform/stop_request.h: the program-wide request to stop the run.
//
// A stop is asked for by a stop signal (SIGINT, SIGTERM, SIGHUP while a
// ConsoleInterruptGuard lives, see console.h) or by a failed write to
// standard output. The script machine looks at it at its instruction
// boundaries, the main loop at each pass and the sleep between timers; the
// run is then ended, cleaned up, and the program ends with the status of the
// reason. The request is set from a signal handler (a lock-free atomic) and
// is never cleared during a run.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

namespace detail {
// 0 while no stop is asked for; the largest int64_t once one is. The VM's
// loop compares its instruction budget against it where it already tests
// the budget's sign (one compare for both).
extern std::atomic<int64_t> g_stop_threshold;
static_assert(std::atomic<int64_t>::is_always_lock_free, "set from a signal handler");
}  // namespace detail

// Whether anything asked the run to stop.
inline bool StopRequested() { return detail::g_stop_threshold.load(std::memory_order_relaxed) != 0; }

// 0, or above any budget once a stop is asked for: a budget below it has run
// out.
inline int64_t StopThreshold() { return detail::g_stop_threshold.load(std::memory_order_relaxed); }

// Asks for a stop (for the output failure; signals set it themselves).
void RequestStop();

// The signal that asked for the stop, or 0 when none did.
int StopSignal();

// Forgets the request and its signal (tests; a new run of the same process).
void ClearStopRequest();

// Ends the process by the signal that asked for the stop, the way it would
// have ended without a handler: its default action is restored, it is
// unblocked and raised. Returns (with the signal's number) only when the
// signal did not end the process; returns 0 at once when no signal asked.
int EndByStopSignal();

}  // namespace platform
