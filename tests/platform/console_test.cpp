#include "platform/console.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/stop_request.h"

namespace {

volatile sig_atomic_t g_quits = 0;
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

// While the guard lives, SIGINT, SIGTERM and SIGHUP only ask for a stop (the
// first one's number is kept); one that was ignored stays ignored; SIGQUIT
// keeps its handler. Everything comes back when the guard goes.
TEST(ConsoleTest, StopSignalsAskForAStopWhileTheGuardLives) {
  struct sigaction old_interrupt = Install(SIGINT, SIG_DFL);
  struct sigaction old_terminate = Install(SIGTERM, SIG_DFL);
  struct sigaction old_hangup = Install(SIGHUP, SIG_IGN);
  struct sigaction old_quit = Install(SIGQUIT, CountQuit);
  platform::ClearStopRequest();
  {
    platform::ConsoleInterruptGuard guard;
    EXPECT_NE(CurrentHandler(SIGINT), SIG_DFL);
    EXPECT_NE(CurrentHandler(SIGTERM), SIG_DFL);
    EXPECT_EQ(CurrentHandler(SIGHUP), SIG_IGN);
    EXPECT_EQ(CurrentHandler(SIGQUIT), CountQuit);
    EXPECT_FALSE(platform::StopRequested());
    ASSERT_EQ(raise(SIGTERM), 0);  // the process goes on
    EXPECT_TRUE(platform::StopRequested());
    EXPECT_EQ(platform::StopSignal(), SIGTERM);
    ASSERT_EQ(raise(SIGHUP), 0);   // ignored
    EXPECT_EQ(platform::StopSignal(), SIGTERM);
  }
  EXPECT_EQ(CurrentHandler(SIGINT), SIG_DFL);
  EXPECT_EQ(CurrentHandler(SIGTERM), SIG_DFL);
  EXPECT_EQ(CurrentHandler(SIGHUP), SIG_IGN);
  platform::ClearStopRequest();
  EXPECT_FALSE(platform::StopRequested());
  EXPECT_EQ(platform::StopSignal(), 0);
  sigaction(SIGINT, &old_interrupt, nullptr);
  sigaction(SIGTERM, &old_terminate, nullptr);
  sigaction(SIGHUP, &old_hangup, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
}

// A stop signal that comes after the main loop last looked at the request
// but before its sleep began (here: held pending until the sleep) cuts the
// sleep short instead of being slept through.
TEST(ConsoleTest, StopSignalJustBeforeASleepEndsTheSleep) {
  struct sigaction old_terminate = Install(SIGTERM, SIG_DFL);
  platform::ClearStopRequest();
  {
    platform::ConsoleInterruptGuard guard;
    sigset_t terminate;
    sigset_t previous;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigprocmask(SIG_BLOCK, &terminate, &previous);
    ASSERT_EQ(raise(SIGTERM), 0);  // pending: not yet seen by the handler
    EXPECT_FALSE(platform::StopRequested());
    const uint32_t before = platform::TickCount();
    platform::SleepMilliseconds(60000);
    EXPECT_LT(platform::TickCount() - before, 30000u);
    EXPECT_TRUE(platform::StopRequested());
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  platform::ClearStopRequest();
  sigaction(SIGTERM, &old_terminate, nullptr);
}

// A thread started while StopSignalsBlocked lives keeps the stop signals
// blocked, so they reach the thread that sleeps between timers; the
// starting thread gets its own mask back.
TEST(ConsoleTest, ThreadsStartedWithStopSignalsBlockedNeverTakeThem) {
  auto blocked = [](int signal_number) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal_number) == 1;
  };
  ASSERT_FALSE(blocked(SIGTERM));
  bool helper_blocks[3] = {};
  {
    platform::StopSignalsBlocked scope;
    std::thread helper([&] {
      helper_blocks[0] = blocked(SIGINT);
      helper_blocks[1] = blocked(SIGTERM);
      helper_blocks[2] = blocked(SIGHUP);
    });
    helper.join();
  }
  EXPECT_TRUE(helper_blocks[0] && helper_blocks[1] && helper_blocks[2]);
  EXPECT_FALSE(blocked(SIGINT));
  EXPECT_FALSE(blocked(SIGTERM));
  EXPECT_FALSE(blocked(SIGHUP));
}

TEST(ConsoleDeathTest, SecondInterruptWhileStoppingEndsTheProcessAtOnce) {
  EXPECT_EXIT(
      {
        Install(SIGINT, SIG_DFL);
        platform::ConsoleInterruptGuard guard;
        raise(SIGTERM);  // the stop
        raise(SIGINT);   // Ctrl+C while stopping
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST(ConsoleDeathTest, EndByStopSignalEndsByThatSignalWithItsDefaultAction) {
  EXPECT_EXIT(
      {
        Install(SIGHUP, SIG_DFL);
        {
          platform::ConsoleInterruptGuard guard;
          raise(SIGHUP);
        }
        Install(SIGHUP, SIG_IGN);  // whatever the disposition now, the default ends it
        platform::EndByStopSignal();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

// A closed standard output is opened on /dev/null, so that the next file
// opened does not take descriptor 1.
TEST(ConsoleDeathTest, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  EXPECT_EXIT(
      {
        ::close(0);
        ::close(1);
        platform::PrepareStandardStreams();
        const int next = ::open("/dev/null", O_RDONLY);
        std::_Exit(next > 2 && ::fcntl(0, F_GETFD) != -1 && ::fcntl(1, F_GETFD) != -1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A write to a pipe without a reader fails as a write (SIGPIPE is ignored):
// it asks for a stop, and nothing more is written after it.
TEST(ConsoleDeathTest, FailedWriteToStandardOutputAsksForAStop) {
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe(ends) != 0) std::_Exit(2);
        ::close(ends[0]);
        ::dup2(ends[1], 1);
        platform::PrepareStandardStreams();
        platform::ClearStopRequest();
        const bool written = platform::WriteStandardOutput("x", 1);
        const bool stopped = platform::StopRequested() && platform::StopSignal() == 0;
        const bool reason = std::strcmp(platform::StandardOutputError(), std::strerror(EPIPE)) == 0;
        const bool again = platform::WriteStandardOutput("y", 1);
        std::_Exit(!written && stopped && reason && !again && platform::StandardOutputFailed() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Output kept for later waits in standard output's buffer and goes out, in
// order, before the next message, when a block has gathered, or when it is
// flushed.
TEST(ConsoleDeathTest, KeptOutputGoesOutBeforeTheNextMessage) {
  EXPECT_EXIT(
      {
        int ends[2];
        if (::pipe2(ends, O_NONBLOCK) != 0) std::_Exit(2);
        ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
        ::dup2(ends[1], 1);
        char got[1 << 17];
        const auto read_all = [&] {
          const ssize_t n = ::read(ends[0], got, sizeof got);
          return std::string(got, n > 0 ? static_cast<size_t>(n) : 0);
        };
        bool fine = platform::WriteStandardOutputLater("kept,", 5) && read_all().empty();
        fine = fine && platform::WriteStandardOutput("message", 7) && read_all() == "kept,message";
        fine = fine && platform::WriteStandardOutputLater("last", 4) && platform::FlushStandardOutput() &&
               read_all() == "last" && platform::FlushStandardOutput() && read_all().empty();
        const std::string block(platform::STANDARD_OUTPUT_BLOCK - 1, 'x');
        fine = fine && platform::WriteStandardOutputLater(block.data(), block.size()) && read_all().empty();
        fine = fine && platform::WriteStandardOutputLater("y", 1) && read_all() == block + "y";
        std::_Exit(fine ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
