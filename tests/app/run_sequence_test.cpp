// The main loop over deferred work, on a timer manager whose clock the
// sleeps step forward: when each command runs, and when the loop ends.
#include "app/run_sequence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "base/text_output.h"
#include "ncs_asm/assembler.h"
#include "script_host/script_host.h"
#include "script_host/timer_manager.h"
#include "support/temp_dir.h"

namespace {

using ncs_asm::Assembler;
using ncs_asm::Label;

constexpr uint16_t kPrintString = 1;
constexpr uint16_t kDelayCommand = 7;

// Every message prefixed with the tick at which it was written.
class TimedOutput final : public TextOutput {
 public:
  explicit TimedOutput(const uint32_t* clock) : clock_(clock) {}
  using TextOutput::WriteTextV;
  void WriteTextV(uint16_t /*attributes*/, const char* format, va_list args) override {
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    lines.push_back("[" + std::to_string(*clock_) + "] " + buffer);
  }
  std::vector<std::string> lines;

 private:
  const uint32_t* clock_;
};

// DelayCommand(seconds, { PrintString(text); more }) as compiled.
template <typename More>
void DelayPrint(Assembler& a, float seconds, const std::string& text, More more) {
  Label after = a.NewLabel();
  a.StoreState(0x10, 0, 0).Jmp(after).Const(text).Action(kPrintString, 1);
  more(a);
  a.Retn();
  a.Bind(after).Const(seconds).Action(kDelayCommand, 2);
}
void DelayPrint(Assembler& a, float seconds, const std::string& text) {
  DelayPrint(a, seconds, text, [](Assembler&) {});
}

class DeferredWorkTest : public ::testing::Test {
 protected:
  // Runs a void script whose main routine is `body`, then the main loop.
  template <typename Body>
  void RunThenLoop(Body body) {
    Assembler a;
    Label main = a.NewLabel("main");
    a.Jsr(main).Retn();
    a.Bind(main);
    body(a);
    a.Retn();
    a.WriteFile(dir.Path("script.ncs"));
    host.RunScript(dir.Path("script"), INVALID_OBJECT_ID, {}, 0, 0);
    RunDeferredWork(host, timers, [this](uint32_t milliseconds) {
      sleeps.push_back(milliseconds);
      now += milliseconds;
    });
  }

  qrl_test::TempDir dir;
  uint32_t now = 100;
  TimedOutput output{&now};
  TimerManager timers{[this] { return now; }};
  QRScriptHost host{nullptr, &timers, ScriptHostSettings{}, &output};
  std::vector<uint32_t> sleeps;
};

TEST_F(DeferredWorkTest, WithoutCommandsTheLoopEndsAtOnce) {
  RunThenLoop([](Assembler& a) { a.Const("main").Action(kPrintString, 1); });
  EXPECT_EQ(output.lines, (std::vector<std::string>{"[100] PrintString: main\n"}));
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(DeferredWorkTest, SleepsUntilEachCommandIsDueAndEndsAfterTheLast) {
  RunThenLoop([](Assembler& a) {
    DelayPrint(a, 2.0f, "two");
    DelayPrint(a, 0.5f, "half");
  });
  EXPECT_EQ(output.lines, (std::vector<std::string>{"[600] PrintString: half\n", "[2100] PrintString: two\n"}));
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{500, 1500}));
  EXPECT_EQ(host.ArmedCommandCount(), 0u);
}

TEST_F(DeferredWorkTest, CommandQueuedByAFiredCommandCountsFromThenNotFromTheNextWake) {
  // The chained command is due 50 ms after the first one ran, long before
  // the other pending command; the loop must not sleep past it.
  RunThenLoop([](Assembler& a) {
    DelayPrint(a, 0.6f, "late");
    DelayPrint(a, 0.05f, "first", [](Assembler& b) { DelayPrint(b, 0.05f, "second"); });
  });
  EXPECT_EQ(output.lines, (std::vector<std::string>{"[150] PrintString: first\n", "[200] PrintString: second\n",
                                                    "[700] PrintString: late\n"}));
}

TEST_F(DeferredWorkTest, ChainOfCommandsKeepsTheLoopGoingUntilTheLastHasRun) {
  // The last pending command queues another: no timer runs at that moment,
  // yet the loop goes on.
  RunThenLoop([](Assembler& a) {
    DelayPrint(a, 0.25f, "one", [](Assembler& b) {
      DelayPrint(b, 0.25f, "two", [](Assembler& c) { DelayPrint(c, 0.25f, "three"); });
    });
  });
  EXPECT_EQ(output.lines, (std::vector<std::string>{"[350] PrintString: one\n", "[600] PrintString: two\n",
                                                    "[850] PrintString: three\n"}));
  EXPECT_EQ(sleeps, (std::vector<uint32_t>{250, 250, 250}));
}

}  // namespace

// -until's loop: a command due on the deadline still runs, the later ones
// are left pending, and the clock ends on the deadline; a run whose work
// ends first ends as the plain loop does.
TEST_F(DeferredWorkTest, UntilRunsWhatIsDueByTheDeadlineAndLeavesTheRest) {
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  DelayPrint(a, 3.0f, "three");
  DelayPrint(a, 2.0f, "two");
  DelayPrint(a, 0.5f, "half");
  a.Retn();
  a.WriteFile(dir.Path("script.ncs"));
  auto sleep = [this](uint32_t milliseconds) {
    sleeps.push_back(milliseconds);
    now += milliseconds;
  };
  auto clock = [this] { return now; };
  host.RunScript(dir.Path("script"), INVALID_OBJECT_ID, {}, 0, 0);
  EXPECT_TRUE(RunDeferredWorkUntil(host, timers, sleep, clock, 2600));
  EXPECT_EQ(output.lines, (std::vector<std::string>{"[600] PrintString: half\n", "[2100] PrintString: two\n"}));
  EXPECT_EQ(now, 2600u);
  EXPECT_EQ(host.ArmedCommandCount(), 1u);

  output.lines.clear();
  EXPECT_FALSE(RunDeferredWorkUntil(host, timers, sleep, clock, 3100));
  EXPECT_EQ(output.lines, (std::vector<std::string>{"[3100] PrintString: three\n"}));
  EXPECT_EQ(host.ArmedCommandCount(), 0u);
  EXPECT_FALSE(RunDeferredWorkUntil(host, timers, sleep, clock, 3100));
}
