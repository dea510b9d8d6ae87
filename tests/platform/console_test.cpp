#include "platform/console.h"

#include <signal.h>

#include <gtest/gtest.h>

namespace {

volatile sig_atomic_t g_interrupts = 0;
volatile sig_atomic_t g_quits = 0;
void CountInterrupt(int) { g_interrupts = g_interrupts + 1; }
void CountQuit(int) { g_quits = g_quits + 1; }

struct sigaction Install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, &previous);
  return previous;
}

void (*CurrentHandler(int signal_number))(int) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler;
}

TEST(ConsoleTest, InterruptsAreIgnoredWhileTheGuardLives) {
  struct sigaction old_interrupt = Install(SIGINT, CountInterrupt);
  struct sigaction old_quit = Install(SIGQUIT, CountQuit);
  g_interrupts = 0;
  g_quits = 0;
  {
    platform::ConsoleInterruptGuard guard;
    EXPECT_EQ(CurrentHandler(SIGINT), SIG_IGN);
    EXPECT_EQ(CurrentHandler(SIGQUIT), SIG_IGN);
    EXPECT_EQ(CurrentHandler(SIGTERM), SIG_DFL);
    ASSERT_EQ(raise(SIGINT), 0);  // ignored: the process goes on
    ASSERT_EQ(raise(SIGQUIT), 0);
    EXPECT_EQ(g_interrupts, 0);
    EXPECT_EQ(g_quits, 0);
  }
  EXPECT_EQ(CurrentHandler(SIGINT), CountInterrupt);
  EXPECT_EQ(CurrentHandler(SIGQUIT), CountQuit);
  ASSERT_EQ(raise(SIGINT), 0);
  ASSERT_EQ(raise(SIGQUIT), 0);
  EXPECT_EQ(g_interrupts, 1);
  EXPECT_EQ(g_quits, 1);
  sigaction(SIGINT, &old_interrupt, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
}

TEST(ConsoleTest, DefaultDispositionComesBack) {
  struct sigaction old_interrupt = Install(SIGINT, SIG_DFL);
  { platform::ConsoleInterruptGuard guard; }
  EXPECT_EQ(CurrentHandler(SIGINT), SIG_DFL);
  sigaction(SIGINT, &old_interrupt, nullptr);
}

}  // namespace
