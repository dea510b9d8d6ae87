// The program's start-up as a user sees it: banner, usage text, log file,
// directory discovery warnings and the debugger wait, from the real binary
// run in a directory of its own with a controlled environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

const std::string kUsage =
    "\nNo script name supplied.  Program usage:\n\n  QRLScriptConsole [-module <module>] [-home <homedir>]\n"
    "                   [-installdir <installdir>] [-nologo]\n                   ScriptName [script arguments]\n"
    "\nThe script name should not contain any extension.  If a module is\nloaded, then the script will be loaded "
    "using standard resource\nloading semantics; otherwise, it is assumed to be a raw filesystem\npath (without "
    "the .ncs extension).\n\n";

const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";
const std::string kHomeWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Couldn't get user documents path.' detecting "
    "home directory.\nYou may need to manually set the home path with -home <path>.\n";

// "QRLScriptConsole - built Jun 27 2010 13:45:01" and a one-line notice.
const char kBannerPattern[] =
    R"(QRLScriptConsole - built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n[^\n]+\n)";
const char kStampPattern[] = R"(\[[0-9]{4}-(0[1-9]|1[0-2])-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\] )";

std::string Escape(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// A machine with a home folder and no Wine prefix at all.
class ConsoleStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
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
    EXPECT_TRUE(result.started) << kProgram;
    EXPECT_TRUE(result.exited) << "signal " << result.signal << (result.timed_out ? ", timed out" : "");
    return result;
  }

  qrl_test::TempDir dir_;
  std::string home_;
  std::vector<std::string> environment_;
};

TEST_F(ConsoleStartupTest, NoArgumentsPrintsBannerAndUsage) {
  qrl_test::RunResult run = Run({});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(Escape(kInstallWarning) + kBannerPattern + Escape(kUsage))))
      << run.out;
  EXPECT_EQ(run.err, "");
  // Nothing is made in the temporary-files folder without a script.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path("tmp")));
}

TEST_F(ConsoleStartupTest, NoLogoStillPrintsTheUsage) {
  for (const char* word : {"-nologo", "-NOLOGO"}) {
    qrl_test::RunResult run = Run({word});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kInstallWarning + kUsage) << word;
  }
}

TEST_F(ConsoleStartupTest, LogGetsEveryMessageBehindAStampButNotTheParseWarnings) {
  qrl_test::RunResult run = Run({"-log", "run.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(std::regex_match(run.out, std::regex(Escape(kInstallWarning) + kBannerPattern + Escape(kUsage))))
      << run.out;

  std::string log = qrl_test::ReadFile(dir_.Path("run.log"));
  // Banner line, notice line and usage text: three messages, three stamps.
  std::string one_run = std::string(kStampPattern) +
                        R"(QRLScriptConsole - built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9:]{8}\n)" +
                        kStampPattern + R"([^\n]+\n)" + kStampPattern + Escape(kUsage);
  EXPECT_TRUE(std::regex_match(log, std::regex(one_run))) << log;

  // The log is appended to, never replaced.
  Run({"-nologo", "-log", "run.log"});
  log = qrl_test::ReadFile(dir_.Path("run.log"));
  EXPECT_TRUE(std::regex_match(log, std::regex(one_run + kStampPattern + Escape(kUsage)))) << log;
}

TEST_F(ConsoleStartupTest, LogInAMissingDirectoryIsSilentlySkipped) {
  qrl_test::RunResult run = Run({"-nologo", "-log", "no/such/dir/run.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning + kUsage);
  EXPECT_EQ(run.err, "");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("no")));
}

TEST_F(ConsoleStartupTest, BackslashInTheLogPathIsASeparator) {
  dir_.MakeDirectory("logs");
  qrl_test::RunResult run = Run({"-nologo", "-log", "logs\\run.log"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(std::regex_match(qrl_test::ReadFile(dir_.Path("logs/run.log")),
                               std::regex(kStampPattern + Escape(kUsage))));
}

TEST_F(ConsoleStartupTest, DiscoveryWarningsComeEvenWithExplicitDirectories) {
  environment_ = {"WINEPREFIX=" + dir_.Path("no-wine-prefix"), "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin"};
  qrl_test::RunResult run = Run({"-installdir", dir_.Path("game"), "-home", dir_.Path("home"), "-nologo"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning + kHomeWarning + kUsage);
}

TEST_F(ConsoleStartupTest, ResponseFileOptionsApply) {
  dir_.WriteFile("args.txt", "-nologo\r\n\r\n-log\r\nfrom-file.log\r\n");
  qrl_test::RunResult run = Run({"@args.txt"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning + kUsage);
  EXPECT_TRUE(std::regex_match(qrl_test::ReadFile(dir_.Path("from-file.log")),
                               std::regex(kStampPattern + Escape(kUsage))));
}

TEST_F(ConsoleStartupTest, MissingResponseFileIsReportedAndTheRunGoesOn) {
  qrl_test::RunResult run = Run({"@missing.txt", "-nologo"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning +
                         "WARNING: AppParameters::ParseResponseFile: Exception processing response file "
                         "'missing.txt': 'Failed to open response file.'.\n" +
                         kUsage);
}

TEST_F(ConsoleStartupTest, DebugWaitReadsOneCharacterAndTalksOnStandardError) {
  qrl_test::RunResult run = Run({"-debugwait", "-nologo"}, "\nleft over\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning + kUsage);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      run.err, match,
      std::regex(R"(Press <enter> to begin program initialization \(process ([0-9]+), main thread ([0-9]+)\)\.\n)"
                 R"(Resuming program initialization\.\.\.\n)")))
      << run.err;
  EXPECT_EQ(match[1], match[2]);  // the main thread's id is the process id
}

TEST_F(ConsoleStartupTest, DebugWaitEndsAtTheEndOfInput) {
  qrl_test::RunResult run = Run({"-nologo", "-debugwait"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.err.find("Resuming program initialization...\n"), std::string::npos);
}

}  // namespace
