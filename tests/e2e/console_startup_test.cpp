// The program's start-up as a user sees it: banner, usage text, log file,
// directory discovery warnings and the debugger wait, from the real binary
// run in a directory of its own with a controlled environment.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/text_shape.h"

namespace {

// Each test runs the console binary through Run and compares its output, error text and exit code
// exactly, by joining the expected pieces in the order the program prints them. The banner changes
// with each build, so IsBanner checks only its form, on lines cut by Lines. Tests that write a log
// read it back with LogMessages, which gives the messages without their stamps, ready to compare
// with the console text. Runs within one test share a directory, so a later run finds what an
// earlier one wrote.
const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

// Compared whole, blanks and line feeds included. In a log this text counts as a single message
// with one stamp, although it has many lines.
const std::string kUsage =
    "\nNo script name supplied.  Program usage:\n\n  QRLScriptConsole [-module <module>] [-home <homedir>]\n"
    "                   [-installdir <installdir>] [-nologo]\n                   ScriptName [script arguments]\n"
    "\nThe script name should not contain any extension.  If a module is\nloaded, then the script will be loaded "
    "using standard resource\nloading semantics; otherwise, it is assumed to be a raw filesystem\npath (without "
    "the .ncs extension).\n\n";

// Comes first on standard output in runs without -installdir, ahead of the banner, and -nologo
// does not suppress it.
const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";
const std::string kHomeWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Couldn't get user documents path.' detecting "
    "home directory.\nYou may need to manually set the home path with -home <path>.\n";

// The banner: "QRLScriptConsole - built Jun 27 2010 13:45:01" (the day may
// have a leading blank) and a one-line notice.
bool IsBanner(const std::string& first_line, const std::string& second_line) {
  // A first line shorter than the prefix compares as unequal here, so the substr below never
  // starts past its end.
  const std::string prefix = "QRLScriptConsole - built ";
  if (first_line.compare(0, prefix.size(), prefix) != 0) return false;
  std::string stamp = first_line.substr(prefix.size());
  // The size test must come first, as it guards the three indexes. The casts matter because
  // isupper and islower are undefined for negative char values.
  bool month = stamp.size() > 3 && std::isupper(static_cast<unsigned char>(stamp[0])) &&
               std::islower(static_cast<unsigned char>(stamp[1])) && std::islower(static_cast<unsigned char>(stamp[2]));
  // Two shapes are needed because a day below ten has a blank where its first digit would be. The
  // notice must hold some text and exactly one line feed, at its end; a lone line feed fails.
  return month && (qrl_test::MatchesShape(stamp, "??? ## #### ##:##:##\n") ||
                   qrl_test::MatchesShape(stamp, "???  # #### ##:##:##\n")) &&
         second_line.size() > 1 && second_line.find('\n') == second_line.size() - 1;
}

// Splits text after each line feed.
std::vector<std::string> Lines(std::string_view text) {
  // Pieces keep their line feed, so their sizes add up to offsets in the original text: "a\nb"
  // gives "a\n" and "b". Empty text gives no pieces.
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    // Without the npos case, adding one would wrap to zero, nothing would be removed and the loop
    // would not end.
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return lines;
}

// Standard output of a run without -nologo: `before`, the banner, the usage.
void ExpectBannerAndUsage(const std::string& out, const std::string& before) {
  // This also protects the substr below, which throws if `before` is longer than the output. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(out.compare(0, before.size(), before), 0) << out;
  std::vector<std::string> lines = Lines(std::string_view(out).substr(before.size()));
  ASSERT_GE(lines.size(), 2u) << out;
  EXPECT_TRUE(IsBanner(lines[0], lines[1])) << lines[0] << lines[1];
  EXPECT_EQ(out.substr(before.size() + lines[0].size() + lines[1].size()), kUsage);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a bad split
// the caller still gets whatever was collected.
std::vector<std::string> LogMessages(const std::string& path) {
  std::string log = qrl_test::ReadFile(path);
  std::vector<std::string> messages;
  EXPECT_TRUE(qrl_test::SplitLogMessages(log, messages)) << log;
  return messages;
}

// A machine with a home folder and no Wine prefix at all.
class ConsoleStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
    // WINEPREFIX names a folder that is not created, which is why the install directory is not
    // found. HOME does exist, so the home warning stays away.
    environment_ = {"HOME=" + home_, "WINEPREFIX=" + dir_.Path("no-wine-prefix"), "TMPDIR=" + dir_.Path("tmp"),
                    "PATH=/usr/bin:/bin", "LC_ALL=C"};
  }

  qrl_test::RunResult Run(const std::vector<std::string>& args, const std::string& input = {}) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = args;
    request.environment = environment_;
    request.working_directory = dir_.Path();
    request.stdin_text = input;
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    // Both checks are non-fatal, so the caller gets a result even when the program did not start
    // or was killed.
    EXPECT_TRUE(result.started) << kProgram;
    EXPECT_TRUE(result.exited) << "signal " << result.signal << (result.timed_out ? ", timed out" : "");
    return result;
  }

  // A new fixture object is built for each test, so no log file carries over from one test to
  // another.
  qrl_test::TempDir dir_;
  std::string home_;
  std::vector<std::string> environment_;
};

TEST_F(ConsoleStartupTest, NoArgumentsPrintsBannerAndUsage) {
  qrl_test::RunResult run = Run({});
  EXPECT_EQ(run.exit_code, 0);
  ExpectBannerAndUsage(run.out, kInstallWarning);
  EXPECT_EQ(run.err, "");
  // Nothing is made in the temporary-files folder without a script.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path("tmp")));
}

TEST_F(ConsoleStartupTest, NoLogoStillPrintsTheUsage) {
  // Both spellings must act alike: option names are matched without regard to case.
  for (const char* word : {"-nologo", "-NOLOGO"}) {
    qrl_test::RunResult run = Run({word});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kInstallWarning + kUsage) << word;
  }
}

TEST_F(ConsoleStartupTest, LogGetsEveryMessageBehindAStampButNotTheParseWarnings) {
  qrl_test::RunResult run = Run({"-log", "run.log"});
  EXPECT_EQ(run.exit_code, 0);
  ExpectBannerAndUsage(run.out, kInstallWarning);

  // Banner line, notice line and usage text: three messages, three stamps,
  // the same text as on the console; the warning is not there.
  std::vector<std::string> messages = LogMessages(dir_.Path("run.log"));
  // Fatal, because the next lines index all three messages.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0] + messages[1] + messages[2], run.out.substr(kInstallWarning.size()));
  EXPECT_TRUE(IsBanner(messages[0], messages[1]));
  EXPECT_EQ(messages[2], kUsage);

  // The log is appended to, never replaced.
  Run({"-nologo", "-log", "run.log"});
  // The second run has no banner, so it adds just one message: three before, four now.
  std::vector<std::string> appended = LogMessages(dir_.Path("run.log"));
  messages.push_back(kUsage);
  EXPECT_EQ(appended, messages);
}

TEST_F(ConsoleStartupTest, LogInAMissingDirectoryIsSilentlySkipped) {
  qrl_test::RunResult run = Run({"-nologo", "-log", "no/such/dir/run.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning + kUsage);
  EXPECT_EQ(run.err, "");
  // The missing parent folders must not be created on the way.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("no")));
}

// The log may be anything that takes writes: standard output itself gets
// each message twice, the second copy behind its stamp.
TEST_F(ConsoleStartupTest, LogOnStandardOutputFollowsEachMessage) {
  qrl_test::RunResult run = Run({"-nologo", "-log", "/dev/stdout"});
  EXPECT_EQ(run.exit_code, 0);
  const std::string console = kInstallWarning + kUsage;
  ASSERT_EQ(run.out.compare(0, console.size(), console), 0) << run.out;
  std::vector<std::string> messages;
  EXPECT_TRUE(qrl_test::SplitLogMessages(run.out.substr(console.size()), messages)) << run.out;
  // One message only: the install warning is on the console but gets no stamped copy.
  EXPECT_EQ(messages, std::vector<std::string>{kUsage});
}

TEST_F(ConsoleStartupTest, BackslashInTheLogPathIsASeparator) {
  dir_.MakeDirectory("logs");
  // The program receives a single backslash. On POSIX that is an ordinary file name character, so
  // without conversion the log would not land inside logs.
  qrl_test::RunResult run = Run({"-nologo", "-log", "logs\\run.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(LogMessages(dir_.Path("logs/run.log")), std::vector<std::string>{kUsage});
}

TEST_F(ConsoleStartupTest, DiscoveryWarningsComeUnlessBothDirectoriesAreGiven) {
  // Leaving out HOME is what makes the home directory undiscoverable. The folder "game" is not
  // created either, yet giving it is enough to silence the install warning.
  environment_ = {"WINEPREFIX=" + dir_.Path("no-wine-prefix"), "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin"};
  qrl_test::RunResult run = Run({"-installdir", dir_.Path("game"), "-nologo"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning + kHomeWarning + kUsage);
  // Nothing discovered is used: nothing to warn about.
  run = Run({"-installdir", dir_.Path("game"), "-home", dir_.Path("home"), "-nologo"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kUsage);
}

TEST_F(ConsoleStartupTest, ResponseFileOptionsApply) {
  // One word per line with CRLF ends: a carriage return left on a word would spoil the option or
  // the file name, and the empty line must not count as an argument.
  dir_.WriteFile("args.txt", "-nologo\r\n\r\n-log\r\nfrom-file.log\r\n");
  qrl_test::RunResult run = Run({"@args.txt"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning + kUsage);
  EXPECT_EQ(LogMessages(dir_.Path("from-file.log")), std::vector<std::string>{kUsage});
}

TEST_F(ConsoleStartupTest, MissingResponseFileIsReportedAndTheRunGoesOn) {
  // The option after the missing file must still apply, which the absent banner shows.
  qrl_test::RunResult run = Run({"@missing.txt", "-nologo"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning +
                         "WARNING: AppParameters::ParseResponseFile: Exception processing response file "
                         "'missing.txt': 'Failed to open response file.'.\n" +
                         kUsage);
}

TEST_F(ConsoleStartupTest, DebugWaitReadsOneCharacterAndTalksOnStandardError) {
  // One character is enough to resume; the rest of the input must not disturb the run.
  qrl_test::RunResult run = Run({"-debugwait", "-nologo"}, "\nleft over\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning + kUsage);
  // The main thread's id is the process id: the same number twice.
  const std::string press = "Press <enter> to begin program initialization (process ";
  const std::string thread = ", main thread ";
  const std::string resume = ").\nResuming program initialization...\n";
  ASSERT_EQ(run.err.compare(0, press.size(), press), 0) << run.err;
  // Counts the digits of the process id: "(process 412, main" gives 3. With no digits the count is
  // 0 and the next check stops the test.
  size_t digits = run.err.find_first_not_of("0123456789", press.size()) - press.size();
  ASSERT_GT(digits, 0u) << run.err;
  std::string pid = run.err.substr(press.size(), digits);
  EXPECT_EQ(run.err, press + pid + thread + pid + resume);
}

TEST_F(ConsoleStartupTest, DebugWaitEndsAtTheEndOfInput) {
  // Standard input is empty here, so the wait must end on end of file instead of blocking until
  // the run is timed out.
  qrl_test::RunResult run = Run({"-nologo", "-debugwait"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("Resuming program initialization...\n"), std::string::npos);
}

}  // namespace
