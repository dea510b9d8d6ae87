// script_host/timer_manager.cpp: the timer lists, the scan and its cache.
#include "script_host/timer_manager.h"

#include <cassert>
#include <utility>

#include "platform/clock.h"

// ---- Timer -----------------------------------------------------------------

Timer::Timer(TimerManager* manager, TimerCallback callback, void* context, void* user_data)
    : manager_(manager), callback_(callback), context_(context), user_data_(user_data) {}

Timer::~Timer() { Detach(); }

void Timer::SetPeriod(uint32_t milliseconds) {
  if (period_ == TIMER_DETACHED) return;
  if (milliseconds == TIMER_DETACHED) milliseconds = TIMER_DETACHED - 1;
  bool was_running = period_ != 0;
  start_ = manager_->Now();
  period_ = milliseconds;
  if (was_running && milliseconds == 0) {
    manager_->MoveToTail(this, &manager_->stopped_);
  } else if (!was_running && milliseconds != 0) {
    manager_->MoveToTail(this, &manager_->running_);
  }
  manager_->NoteTimerSet(this, milliseconds, start_);
}

void Timer::Stop() {
  if (IsRunning()) SetPeriod(0);
}

void Timer::Detach() {
  if (period_ == TIMER_DETACHED) return;
  // A running timer leaving the running list while a scan stands on it must
  // make the scan restart: the scan would otherwise follow the link of a
  // timer that a callback has just released.
  if (period_ != 0) manager_->lists_changed_ = true;
  TimerManager::Unlink(this);
  period_ = TIMER_DETACHED;
}

uint32_t Timer::Poll(uint32_t now) {
  uint32_t elapsed = now - start_;
  if (elapsed < period_) return start_ + period_ - now;
  start_ = now;
  if (!callback_(context_, user_data_, this)) return TIMER_NO_WAIT;  // may be gone
  return IsRunning() ? period_ : TIMER_NO_WAIT;
}

// ---- TimerManager ------------------------------------------------------------

TimerManager::TimerManager(TickSource clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = platform::TickCount;
}

TimerManager::~TimerManager() {
  while (stopped_.next != &stopped_) Timer::FromLink(stopped_.next)->Detach();
  while (running_.next != &running_) Timer::FromLink(running_.next)->Detach();
}

TimerHandle TimerManager::CreateTimer(TimerCallback callback, void* context, void* user_data) {
  TimerHandle timer(new Timer(this, callback, context, user_data));
  LinkAtTail(timer.get(), &stopped_);
  return timer;
}

uint32_t TimerManager::ProcessTimers() {
  uint32_t now = Now();
  if (!cache_invalid_) {
    if (cached_wait_ == TIMER_NO_WAIT) return TIMER_NO_WAIT;
    if (now - cache_base_ < cached_wait_) return cache_base_ + cached_wait_ - now;
  }
  for (;;) {
    const Timer* best = nullptr;
    uint32_t minimum = TIMER_NO_WAIT;
    lists_changed_ = false;
    uint32_t tick = Now();
    bool restart = false;
    for (TimerLink* link = running_.next; link != &running_; link = link->next) {
      Timer* timer = Timer::FromLink(link);
      if (timer->period_ != 0) {
        uint32_t wait = timer->Poll(tick);
        if (wait < minimum) {
          minimum = wait;
          best = timer;
        }
      }
      if (lists_changed_) {
        restart = true;  // the current link may be stale: do not follow it
        break;
      }
    }
    if (restart) continue;
    cache_base_ = tick;
    cached_timer_ = best;
    cached_wait_ = minimum;
    cache_invalid_ = false;
    return minimum;
  }
}

void TimerManager::MoveToTail(Timer* timer, TimerLink* list) {
  Unlink(timer);
  LinkAtTail(timer, list);
  lists_changed_ = true;
}

void TimerManager::NoteTimerSet(const Timer* timer, uint32_t period, uint32_t start) {
  if (cache_invalid_) return;
  if (cached_wait_ == TIMER_NO_WAIT || start - cache_base_ >= cached_wait_) {
    cache_invalid_ = true;  // nothing cached, or the cached time has come
    return;
  }
  uint32_t remaining = cache_base_ + cached_wait_ - start;
  if (timer == cached_timer_) {
    // Due earlier than cached, or stopped: rescan. Due later: the cached time
    // is early, which only causes an early rescan.
    if (remaining > period || timer->period_ == 0 || timer->period_ == TIMER_DETACHED) {
      cache_invalid_ = true;
    }
    return;
  }
  if (period >= remaining || timer->period_ == 0) return;
  cached_wait_ = period;
  cache_base_ = start;
  cached_timer_ = timer;
}

void TimerManager::Unlink(TimerLink* link) {
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->next = link;
  link->prev = link;
}

void TimerManager::LinkAtTail(TimerLink* link, TimerLink* list) {
  assert(link->next == link && link->prev == link);
  link->prev = list->prev;
  link->next = list;
  list->prev->next = link;
  list->prev = link;
}
