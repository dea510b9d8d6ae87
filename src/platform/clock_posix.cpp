#include <sys/select.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/clock.h"
#include "platform/stop_request.h"

namespace platform {

namespace {

uint64_t MonotonicMilliseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

uint32_t TickCount() { return static_cast<uint32_t>(MonotonicMilliseconds()); }

// The stop signals are blocked while the stop request is tested, and the
// wait unblocks them atomically (pselect): a signal that arrives between the
// test and the wait cuts the wait short instead of being slept through.
// They are deliverable during the wait, whatever the caller's mask.
void SleepMilliseconds(uint32_t milliseconds) {
  sigset_t stop_signals;
  sigset_t previous;
  sigemptyset(&stop_signals);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, signal_number);
  sigprocmask(SIG_BLOCK, &stop_signals, &previous);
  sigset_t waiting = previous;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&waiting, signal_number);
  const uint64_t deadline = MonotonicMilliseconds() + milliseconds;
  for (;;) {
    if (StopRequested()) break;
    const uint64_t now = MonotonicMilliseconds();
    if (now >= deadline) break;
    const uint64_t left = deadline - now;
    timespec wait{static_cast<time_t>(left / 1000u), static_cast<long>(left % 1000u) * 1000000L};
    if (pselect(0, nullptr, nullptr, nullptr, &wait, &waiting) == 0) break;
    if (errno != EINTR) break;
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

bool CurrentUtcTime(CalendarTime& time) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (now == static_cast<std::time_t>(-1) || gmtime_r(&now, &utc) == nullptr) return false;
  time = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
  return true;
}

}  // namespace platform
