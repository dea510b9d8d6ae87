#include "platform/clock.h"

#include <gtest/gtest.h>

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
