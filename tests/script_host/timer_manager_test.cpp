// Timer manager tests: the clock is a number the test steps by hand; nothing
// sleeps.
#include "script_host/timer_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A clock the test controls; counts its reads so a test can tell an answer
// from the cache (one read) from a scan (two or more).
struct TestClock {
  uint32_t tick = 1000;
  int reads = 0;
  TickSource Source() {
    return [this] {
      ++reads;
      return tick;
    };
  }
};

// A callback that runs a std::function stored in the user data.
using Action = std::function<bool(Timer*)>;
bool RunAction(void* /*context*/, void* user_data, Timer* timer) {
  return (*static_cast<Action*>(user_data))(timer);
}

class TimerManagerTest : public ::testing::Test {
 protected:
  TestClock clock;
  TimerManager manager{clock.Source()};
  std::vector<std::string> fired;

  // A timer that records `name` when it fires and returns `keep`.
  TimerHandle Make(const std::string& name, bool keep = true) {
    actions.push_back(std::make_unique<Action>([this, name, keep](Timer*) {
      fired.push_back(name);
      return keep;
    }));
    return manager.CreateTimer(RunAction, nullptr, actions.back().get());
  }
  TimerHandle Make(Action action) {
    actions.push_back(std::make_unique<Action>(std::move(action)));
    return manager.CreateTimer(RunAction, nullptr, actions.back().get());
  }

  std::vector<std::unique_ptr<Action>> actions;
};

TEST_F(TimerManagerTest, NoTimerOrOnlyStoppedTimersMeansNoWait) {
  EXPECT_EQ(manager.ProcessTimers(), TIMER_NO_WAIT);
  TimerHandle a = Make("a");
  TimerHandle b = Make("b");
  EXPECT_EQ(manager.ProcessTimers(), TIMER_NO_WAIT);
  a->SetPeriod(50);
  a->Stop();
  EXPECT_EQ(manager.ProcessTimers(), TIMER_NO_WAIT);
  EXPECT_TRUE(fired.empty());
  EXPECT_EQ(a->Period(), 0u);
}

TEST_F(TimerManagerTest, FiresAfterItsPeriodAndNotBefore) {
  TimerHandle a = Make("a");
  a->SetPeriod(250);
  EXPECT_EQ(manager.ProcessTimers(), 250u);
  clock.tick += 249;
  EXPECT_EQ(manager.ProcessTimers(), 1u);
  EXPECT_TRUE(fired.empty());
  clock.tick += 1;
  EXPECT_EQ(manager.ProcessTimers(), 250u);  // fired, keeps running
  EXPECT_EQ(fired, std::vector<std::string>{"a"});
}

TEST_F(TimerManagerTest, LateTimerIsRebasedOnTheTickItWasFoundDue) {
  TimerHandle a = Make("a");
  a->SetPeriod(100);
  clock.tick += 150;
  EXPECT_EQ(manager.ProcessTimers(), 100u);
  clock.tick += 99;
  EXPECT_EQ(manager.ProcessTimers(), 1u);
  EXPECT_EQ(fired.size(), 1u);
  clock.tick += 1;
  manager.ProcessTimers();
  EXPECT_EQ(fired.size(), 2u);
}

TEST_F(TimerManagerTest, CallbackThatStopsItsTimerLeavesNothingRunning) {
  TimerHandle a = Make([this](Timer* timer) {
    fired.push_back("a");
    timer->Stop();
    return false;
  });
  a->SetPeriod(10);
  clock.tick += 10;
  EXPECT_EQ(manager.ProcessTimers(), TIMER_NO_WAIT);
  EXPECT_EQ(manager.ProcessTimers(), TIMER_NO_WAIT);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(TimerManagerTest, FiresAcrossTheWrapOfTheTickCounter) {
  clock.tick = 0xFFFFFF00u;
  TimerHandle a = Make("a");
  a->SetPeriod(0x200);
  EXPECT_EQ(manager.ProcessTimers(), 0x200u);
  clock.tick += 0x1FF;  // wraps to 0xFF
  EXPECT_EQ(clock.tick, 0xFFu);
  EXPECT_EQ(manager.ProcessTimers(), 1u);
  EXPECT_TRUE(fired.empty());
  clock.tick += 1;
  EXPECT_EQ(manager.ProcessTimers(), 0x200u);
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(TimerManagerTest, EarlierTimerUpdatesTheCacheLaterOneLeavesIt) {
  TimerHandle slow = Make("slow");
  TimerHandle fast = Make("fast");
  TimerHandle late = Make("late");
  slow->SetPeriod(1000);
  EXPECT_EQ(manager.ProcessTimers(), 1000u);
  clock.tick += 100;
  fast->SetPeriod(300);
  late->SetPeriod(5000);
  clock.reads = 0;
  EXPECT_EQ(manager.ProcessTimers(), 300u);
  EXPECT_EQ(clock.reads, 1);  // answered from the cache
  clock.tick += 300;
  EXPECT_EQ(manager.ProcessTimers(), 300u);
  EXPECT_EQ(fired, std::vector<std::string>{"fast"});
}

TEST_F(TimerManagerTest, ChangingTheCachedTimerForcesARescan) {
  TimerHandle a = Make("a");
  TimerHandle b = Make("b");
  a->SetPeriod(100);
  b->SetPeriod(400);
  EXPECT_EQ(manager.ProcessTimers(), 100u);
  a->SetPeriod(50);  // the cached timer falls due earlier
  clock.reads = 0;
  EXPECT_EQ(manager.ProcessTimers(), 50u);
  EXPECT_GE(clock.reads, 2);
  a->Stop();  // the cached timer stops: b is next
  EXPECT_EQ(manager.ProcessTimers(), 400u);
  b->Stop();
  EXPECT_EQ(manager.ProcessTimers(), TIMER_NO_WAIT);
  EXPECT_TRUE(fired.empty());
}

TEST_F(TimerManagerTest, CachedTimerRestartedLaterGivesAnEarlyHarmlessRescan) {
  TimerHandle a = Make("a");
  a->SetPeriod(100);
  EXPECT_EQ(manager.ProcessTimers(), 100u);
  a->SetPeriod(500);  // cache keeps the earlier time
  EXPECT_EQ(manager.ProcessTimers(), 100u);
  clock.tick += 100;
  EXPECT_EQ(manager.ProcessTimers(), 400u);  // rescan: not fired
  EXPECT_TRUE(fired.empty());
  clock.tick += 400;
  manager.ProcessTimers();
  EXPECT_EQ(fired, std::vector<std::string>{"a"});
}

TEST_F(TimerManagerTest, EqualDueTimesFireInListOrderAndRestartMovesToTail) {
  TimerHandle a = Make("a", false);
  TimerHandle b = Make("b", false);
  a->SetPeriod(10);
  b->SetPeriod(10);
  clock.tick += 10;
  manager.ProcessTimers();
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b"}));
  fired.clear();
  a->Stop();
  a->SetPeriod(10);  // stopped -> running: to the tail, behind b
  b->SetPeriod(10);  // running stays in place
  clock.tick += 10;
  manager.ProcessTimers();
  EXPECT_EQ(fired, (std::vector<std::string>{"b", "a"}));
}

TEST_F(TimerManagerTest, CallbackStartingAStoppedTimerRestartsTheScan) {
  TimerHandle c = Make("c");
  TimerHandle a = Make([this, &c](Timer*) {
    fired.push_back("a");
    c->SetPeriod(30);
    return true;
  });
  TimerHandle b = Make("b");
  a->SetPeriod(100);
  b->SetPeriod(100);
  clock.tick += 100;
  // a fires and moves c: the scan restarts; a is not due again, b fires once.
  EXPECT_EQ(manager.ProcessTimers(), 30u);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b"}));
}

TEST_F(TimerManagerTest, CallbackStoppingAnotherRunningTimerKeepsItFromFiring) {
  TimerHandle b = Make("b");
  TimerHandle a = Make([this, &b](Timer*) {
    fired.push_back("a");
    b->Stop();
    return false;
  });
  a->SetPeriod(10);
  b->SetPeriod(10);
  clock.tick += 10;
  EXPECT_EQ(manager.ProcessTimers(), 10u);  // a still runs: it returned false without stopping
  EXPECT_EQ(fired, std::vector<std::string>{"a"});
}

TEST_F(TimerManagerTest, TimerCreatedInACallbackIsStoppedAndNotFired) {
  TimerHandle created;
  TimerHandle a = Make([this, &created](Timer* timer) {
    fired.push_back("a");
    created = Make("created");
    timer->Stop();
    return false;
  });
  a->SetPeriod(5);
  clock.tick += 5;
  EXPECT_EQ(manager.ProcessTimers(), TIMER_NO_WAIT);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->Period(), 0u);
  EXPECT_EQ(fired, std::vector<std::string>{"a"});
}

// The host's pattern: stop the timer, then drop the last handle inside the
// callback. Run under the address sanitizer, this catches a scan that reads
// the freed timer.
TEST_F(TimerManagerTest, CallbackMayReleaseItsOwnTimer) {
  TimerHandle a = Make([this, &a](Timer* timer) {
    fired.push_back("a");
    timer->Stop();
    a.reset();
    return false;
  });
  TimerHandle b = Make("b");
  a->SetPeriod(10);
  b->SetPeriod(10);
  clock.tick += 10;
  EXPECT_EQ(manager.ProcessTimers(), 10u);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(a);
}

// Releasing a running timer without stopping it first also makes the scan
// restart rather than follow the freed timer's link.
TEST_F(TimerManagerTest, CallbackMayReleaseItsRunningTimerWithoutStopping) {
  TimerHandle a = Make([this, &a](Timer*) {
    fired.push_back("a");
    a.reset();
    return false;
  });
  TimerHandle b = Make("b");
  a->SetPeriod(10);
  b->SetPeriod(10);
  clock.tick += 10;
  EXPECT_EQ(manager.ProcessTimers(), 10u);
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b"}));
}

TEST_F(TimerManagerTest, PeriodOfTheDetachedValueKeepsTheTimerRunning) {
  TimerHandle a = Make("a");
  a->SetPeriod(TIMER_DETACHED);
  EXPECT_TRUE(a->IsRunning());
  EXPECT_EQ(a->Period(), TIMER_DETACHED - 1);
  EXPECT_EQ(manager.ProcessTimers(), TIMER_DETACHED - 1);
  a.reset();  // unlinks; the cache is left as it was, so step past it
  clock.tick += TIMER_DETACHED - 1;
  EXPECT_EQ(manager.ProcessTimers(), TIMER_NO_WAIT);
}

TEST(TimerManagerLifetimeTest, TimersOutliveTheirManagerAsDetachedTimers) {
  TestClock clock;
  TimerHandle running;
  TimerHandle stopped;
  {
    TimerManager manager(clock.Source());
    running = manager.CreateTimer([](void*, void*, Timer*) { return true; }, nullptr, nullptr);
    stopped = manager.CreateTimer([](void*, void*, Timer*) { return true; }, nullptr, nullptr);
    running->SetPeriod(10);
  }
  EXPECT_EQ(running->Period(), TIMER_DETACHED);
  EXPECT_EQ(stopped->Period(), TIMER_DETACHED);
  int reads = clock.reads;
  running->SetPeriod(20);
  stopped->SetPeriod(20);
  running->Stop();
  EXPECT_EQ(running->Period(), TIMER_DETACHED);
  EXPECT_EQ(stopped->Period(), TIMER_DETACHED);
  EXPECT_EQ(clock.reads, reads);  // the manager's clock is not touched
}

TEST(TimerManagerLifetimeTest, ContextAndUserDataReachTheCallback) {
  TestClock clock;
  TimerManager manager(clock.Source());
  struct Seen {
    void* context = nullptr;
    void* user_data = nullptr;
    Timer* timer = nullptr;
  } seen;
  int context = 0;
  TimerHandle timer = manager.CreateTimer(
      [](void* c, void* u, Timer* t) {
        auto* s = static_cast<Seen*>(u);
        s->context = c;
        s->user_data = u;
        s->timer = t;
        return false;
      },
      &context, &seen);
  timer->SetPeriod(1);
  clock.tick += 1;
  manager.ProcessTimers();
  EXPECT_EQ(seen.context, &context);
  EXPECT_EQ(seen.user_data, &seen);
  EXPECT_EQ(seen.timer, timer.get());
}

}  // namespace
