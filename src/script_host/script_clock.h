// script_host/script_clock.h: script time that jumps instead of waiting.
//
// With -fasttime the timer manager reads its ticks from a ScriptClock and
// the main loop, instead of sleeping until the next timer is due, advances
// the clock by exactly that wait. Deferred commands then fire in the order
// and at the tick stamps they would have in real time (commands due at the
// same tick in queue order), but a delay of an hour costs nothing. The
// clock stands still while scripts run. Ticks wrap at 2^32 as the system's
// do; the clock starts at 0.
#pragma once

#include <cstdint>

class ScriptClock {
 public:
  uint32_t Now() const { return now_; }
  void Advance(uint32_t milliseconds) { now_ += milliseconds; }

 private:
  uint32_t now_ = 0;
};
