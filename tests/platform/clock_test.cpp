#include "platform/clock.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/stop_request.h"

namespace {

TEST(ClockTest, TickAdvancesAcrossASleep) {
  uint32_t before = platform::TickCount();
  platform::SleepMilliseconds(20);
  uint32_t elapsed = platform::TickCount() - before;  // unsigned: correct across the wrap
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(ClockTest, UtcCalendarTimeIsInRange) {
  platform::CalendarTime now{};
  ASSERT_TRUE(platform::CurrentUtcTime(now));
  EXPECT_GE(now.year, 2000);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_GE(now.day, 1);
  EXPECT_LE(now.day, 31);
}

}  // namespace

namespace {

// A sleep returns at once when a stop is asked for before it, or by a stop
// signal during it (a guard made the signal a stop request); it would
// otherwise last ten seconds.
TEST(ClockTest, StopRequestEndsASleep) {
  platform::ClearStopRequest();
  platform::RequestStop();
  const uint32_t start = platform::TickCount();
  platform::SleepMilliseconds(10000);
  EXPECT_LT(platform::TickCount() - start, 5000u);
  platform::ClearStopRequest();
  {
    platform::ConsoleInterruptGuard guard;
    std::thread later([] {
      // Only the sleeping thread may take the signal.
      sigset_t stop;
      sigemptyset(&stop);
      sigaddset(&stop, SIGTERM);
      pthread_sigmask(SIG_BLOCK, &stop, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(::getpid(), SIGTERM);
    });
    platform::SleepMilliseconds(10000);
    later.join();
  }
  EXPECT_LT(platform::TickCount() - start, 5000u);
  EXPECT_EQ(platform::StopSignal(), SIGTERM);
  platform::ClearStopRequest();
}

}  // namespace
