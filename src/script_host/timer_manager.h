// script_host/timer_manager.h: millisecond timers on the wrapping 32-bit tick
// count, fired from the caller's loop.
//
// The manager has no thread. The main loop calls ProcessTimers, which fires
// every running timer that is due and returns how long the caller may sleep
// before the next one is due, or TIMER_NO_WAIT (0xFFFFFFFF) when no timer
// runs. All tick arithmetic is unsigned and wraps: an elapsed time is
// (later - earlier) mod 2^32, so timers fire correctly across the wrap of
// the tick counter (about 49.7 days).
//
// Ownership: a Timer is owned by its TimerHandles (shared references); the
// manager only links it into one of its two lists (stopped, running). When
// the last handle goes the timer unlinks itself. When the manager goes first
// it detaches every timer: the timers live on until their handles go, and
// SetPeriod on them does nothing.
//
// Between two scans ProcessTimers answers from a cache of three numbers (the
// earliest due time and the timer it belongs to) that SetPeriod keeps right
// (NoteTimerSet). A callback may create, start and stop timers; a start or
// stop that moves a timer between the lists makes the current scan restart.
//
// Single-threaded: every call, callbacks included, happens on the thread
// that calls ProcessTimers. Only CreateTimer can fail (std::bad_alloc).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class Timer;
class TimerManager;

// The period of a timer taken out of its manager for good.
inline constexpr uint32_t TIMER_DETACHED = 0xFFFFFFFFu;
// ProcessTimers' answer when no timer is running.
inline constexpr uint32_t TIMER_NO_WAIT = 0xFFFFFFFFu;

// Called when a timer falls due with the context and user data given to
// CreateTimer. True asks for the timer to keep running with its period;
// false says the callback is done with it (and may have released it).
using TimerCallback = bool (*)(void* context, void* user_data, Timer* timer);

// A shared owning reference to a timer.
using TimerHandle = std::shared_ptr<Timer>;

// The tick source: milliseconds, 32 bits, wrapping. platform::TickCount by
// default; tests pass a clock they step by hand.
using TickSource = std::function<uint32_t()>;

namespace timer_detail {
// One link of an intrusive circular doubly-linked list; a list's head is a
// link that belongs to no timer.
struct TimerLink {
  TimerLink* next = this;
  TimerLink* prev = this;
};
}  // namespace timer_detail

class Timer : private timer_detail::TimerLink {
 public:
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Starts (period > 0), restarts or, with 0, stops the timer; the timer is
  // due `milliseconds` after now. No effect on a detached timer. A period of
  // TIMER_DETACHED is taken as TIMER_DETACHED - 1 so that a running timer
  // never looks detached while still linked.
  void SetPeriod(uint32_t milliseconds);
  // Stops a running timer; no effect on a stopped or detached one.
  void Stop();
  // Takes the timer out of its manager for good (also done by the last
  // handle going and by the manager's destructor). Detaching a running timer
  // makes a scan in progress restart, so a callback may release a running
  // timer, even its own, without stopping it first.
  void Detach();

  // 0 = stopped, TIMER_DETACHED = detached, otherwise running.
  uint32_t Period() const { return period_; }
  bool IsRunning() const { return period_ != 0 && period_ != TIMER_DETACHED; }

 private:
  friend class TimerManager;
  Timer(TimerManager* manager, TimerCallback callback, void* context, void* user_data);

  // Fires the timer when it is due at `now`; returns the milliseconds until
  // it is due next, or TIMER_NO_WAIT when it no longer counts for this scan.
  uint32_t Poll(uint32_t now);
  static Timer* FromLink(timer_detail::TimerLink* link) { return static_cast<Timer*>(link); }

  TimerManager* manager_;
  uint32_t period_ = 0;
  uint32_t start_ = 0;
  TimerCallback callback_;
  void* context_;
  void* user_data_;
};

class TimerManager {
 public:
  explicit TimerManager(TickSource clock = {});
  ~TimerManager();
  TimerManager(const TimerManager&) = delete;
  TimerManager& operator=(const TimerManager&) = delete;

  // A new stopped timer at the tail of the stopped list. Raises
  // std::bad_alloc when it cannot be allocated.
  TimerHandle CreateTimer(TimerCallback callback, void* context, void* user_data);

  // Fires the due timers; returns the milliseconds until the next running
  // timer is due, or TIMER_NO_WAIT when none is running.
  uint32_t ProcessTimers();

 private:
  friend class Timer;
  using TimerLink = timer_detail::TimerLink;

  uint32_t Now() const { return clock_(); }
  // Moves a timer to the tail of `list` and flags the change for the scan.
  void MoveToTail(Timer* timer, TimerLink* list);
  // Keeps the cache right after `timer` was given period `period` at `start`.
  void NoteTimerSet(const Timer* timer, uint32_t period, uint32_t start);
  static void Unlink(TimerLink* link);
  static void LinkAtTail(TimerLink* link, TimerLink* list);

  TickSource clock_;
  TimerLink stopped_;
  TimerLink running_;
  bool lists_changed_ = false;
  uint32_t cached_wait_ = 0;
  uint32_t cache_base_ = 0;
  bool cache_invalid_ = true;
  const Timer* cached_timer_ = nullptr;  // compared by identity only
};
