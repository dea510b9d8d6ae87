// platform/clock.h: the millisecond tick and sleeping.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of the monotonic clock, truncated to 32 bits: it wraps to 0
// after about 49.7 days, as the system's tick count does. Callers compare
// ticks by unsigned difference.
uint32_t TickCount();

// Sleeps for `milliseconds`, resumed after a signal unless a stop was asked
// for (stop_request.h): then it returns early, also when the stop signal
// came just before the sleep began.
void SleepMilliseconds(uint32_t milliseconds);

// The current calendar time in UTC, as the log file's stamps show it.
struct CalendarTime {
  int year;    // four digits, e.g. 2026
  int month;   // 1 to 12
  int day;     // 1 to 31
  int hour;    // 0 to 23
  int minute;  // 0 to 59
  int second;  // 0 to 60
};
// False when the clock or the conversion fails; `time` is then untouched.
bool CurrentUtcTime(CalendarTime& time);

}  // namespace platform
