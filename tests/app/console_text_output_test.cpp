/*
 * Checks that ConsoleTextOutput writes a message to standard output, cut at 8192 characters, and
 * in full to a log file, with a UTC time stamp in front. A test opens the log first if it needs
 * one, starts capturing standard output, writes, then compares the captured text and the log read
 * back by path. The log stream is set through a static function, so the fixture detaches it after
 * a test to keep it from reaching the next one.
 */
#include "app/console_text_output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <vector>
#include <string>

#include "support/stdout_redirect.h"
#include "support/temp_dir.h"
#include "support/text_shape.h"

namespace {

using qrl_test::kLogStampLength;
constexpr size_t kStampLength = kLogStampLength;

// The messages of a log, each behind its own stamp.
std::vector<std::string> Messages(const std::string& log) {
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. If the split fails, the caller still compares what was collected.
  std::vector<std::string> messages;
  EXPECT_TRUE(qrl_test::SplitLogMessages(log, messages)) << log;
  return messages;
}

// The stamp the log shows for a moment, from the C library's own UTC clock.
std::string StampFor(std::time_t moment) {
  // Copied at once, because gmtime returns a shared buffer that the next call overwrites. Years
  // count from 1900 and months from 0, hence the additions below: 124 and 0 print as 2024 and 01.
  std::tm utc = *std::gmtime(&moment);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d] ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return stamp;
}

class ConsoleTextOutputTest : public ::testing::Test {
 protected:
  void SetUp() override { log_path_ = dir_.Path("run.log"); }
  // Runs after a failed assertion too, so the stream is released on that path as well.
  void TearDown() override { CloseLog(); }

  void OpenLog() {
    log_ = std::fopen(log_path_.c_str(), "a");
    ASSERT_NE(log_, nullptr);
    ConsoleTextOutput::SetLogFile(log_);
  }
  void CloseLog() {
    if (log_ == nullptr) return;
    // Detached before closing, so the class does not keep a pointer to a closed stream.
    ConsoleTextOutput::SetLogFile(nullptr);
    std::fclose(log_);
    log_ = nullptr;
  }
  // Read by path while the stream is still open: what a reader sees when the
  // process ends abruptly.
  std::string LogText() const { return qrl_test::ReadFile(log_path_); }

  qrl_test::TempDir dir_;
  std::string log_path_;
  std::FILE* log_ = nullptr;
  ConsoleTextOutput output_;
};

TEST_F(ConsoleTextOutputTest, LongMessageIsCutOnTheConsoleAndWholeInTheLog) {
  OpenLog();
  std::string message(10000, 'x');
  // Two markers around the cut, so that text of the right length but taken from the wrong place
  // would fail as well.
  message[8191] = 'L';  // last character shown
  message[8192] = 'C';  // first character cut
  qrl_test::StdoutRedirect console;
  output_.WriteText("%s", message.c_str());
  EXPECT_EQ(console.Finish(), message.substr(0, 8192));
  std::string log = LogText();
  // Fatal on purpose: with a log shorter than the stamp, substr below would throw.
  ASSERT_EQ(log.size(), kStampLength + message.size());
  EXPECT_EQ(log.substr(kStampLength), message);
}

TEST_F(ConsoleTextOutputTest, MessagesUpToTheLimitAreShownWhole) {
  struct Case {
    size_t length;
    size_t shown;
  };
  // One below, at and one above the limit: 8193 characters show 8192. Each round has its own
  // redirect, so its count starts from nothing.
  for (Case c : {Case{1, 1}, Case{8191, 8191}, Case{8192, 8192}, Case{8193, 8192}}) {
    std::string message(c.length, 'y');
    qrl_test::StdoutRedirect console;
    output_.WriteText("%s", message.c_str());
    EXPECT_EQ(console.Finish().size(), c.shown) << "length " << c.length;
  }
}

TEST_F(ConsoleTextOutputTest, LogLineIsStampThenMessageAndConsoleHasNoStamp) {
  OpenLog();
  qrl_test::StdoutRedirect console;
  // The clock may tick during the write, so the moments before and after it are both accepted as
  // the stamp.
  std::time_t before = std::time(nullptr);
  output_.WriteText("PrintString: %s\n", "abc");
  std::time_t after = std::time(nullptr);
  EXPECT_EQ(console.Finish(), "PrintString: abc\n");

  std::string log = LogText();
  EXPECT_EQ(Messages(log), std::vector<std::string>{"PrintString: abc\n"});
  // The stamp is the UTC time of the write: four-digit year, month 01 to 12.
  std::string stamp = log.substr(0, kStampLength);
  EXPECT_TRUE(stamp == StampFor(before) || stamp == StampFor(after)) << stamp << " vs " << StampFor(before);
}

TEST_F(ConsoleTextOutputTest, OneStampPerMessageNotPerLine) {
  OpenLog();
  qrl_test::StdoutRedirect console;
  output_.WriteText("first line\nsecond line\n");
  output_.WriteText("no newline");
  output_.WriteText("%d\n", 42);
  console.Finish();
  // The message without a newline leaves the next stamp on its line.
  EXPECT_EQ(Messages(LogText()), (std::vector<std::string>{"first line\nsecond line\n", "no newline", "42\n"}));
}

TEST_F(ConsoleTextOutputTest, LogIsFlushedAfterEveryMessage) {
  OpenLog();
  qrl_test::StdoutRedirect console;
  output_.WriteText("one\n");
  // The log stream is still open here, so the text is visible by path only if the write itself
  // flushed it.
  EXPECT_EQ(LogText().substr(kStampLength), "one\n");
  output_.WriteText("two\n");
  std::string log = LogText();
  // Two stamps plus 8 characters, four for each message with its newline.
  EXPECT_EQ(log.size(), 2 * kStampLength + 8);
  EXPECT_EQ(log.substr(log.size() - 4), "two\n");
}

TEST_F(ConsoleTextOutputTest, EveryFormOfTheInterfaceFormatsItsArguments) {
  OpenLog();
  qrl_test::StdoutRedirect console;
  TextOutput& output = output_;
  output.WriteText(DEFAULT_TEXT_ATTRIBUTE, "a%d ", 1);
  output.WriteText("b%s ", "2");
  // A va_list can only be obtained inside a variadic function, so this small one exists to reach
  // WriteTextV.
  auto forward = [&](const char* format, ...) {
    va_list args;
    va_start(args, format);
    output.WriteTextV(format, args);
    va_end(args);
  };
  forward("c%c%u\n", '3', 4u);
  EXPECT_EQ(console.Finish(), "a1 b2 c34\n");
  // Three calls make a single console line, but three separately stamped messages in the log.
  EXPECT_EQ(Messages(LogText()), (std::vector<std::string>{"a1 ", "b2 ", "c34\n"}));
}

TEST_F(ConsoleTextOutputTest, WithoutALogOnlyTheConsoleIsWritten) {
  qrl_test::StdoutRedirect console;
  output_.WriteText("console only\n");
  EXPECT_EQ(console.Finish(), "console only\n");
  // SetUp only works out the path; without OpenLog nothing may create the file.
  EXPECT_FALSE(std::filesystem::exists(log_path_));
}

}  // namespace
