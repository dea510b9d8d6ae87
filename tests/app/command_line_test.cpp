// The command line as a shell user meets it, from the real binary: --help
// (checked against the option table), -h, --version, a mistyped option, and
// -seed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_parameters.h"
#include "app/test_check.h"
#include "ncs_asm/assembler.h"
#include "platform/winrt.h"
#include "support/action_names.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
    environment_ = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                    "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  }

  qrl_test::RunResult Run(const std::vector<std::string>& args) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = args;
    request.environment = environment_;
    request.working_directory = dir_.Path();
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.started) << kProgram;
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.err, "");
    return result;
  }

  qrl_test::TempDir dir_;
  std::vector<std::string> environment_;
};

// Every row of the option table has its own line in --help, which is the
// text alone: no banner, no discovery warning, exit status 0.
TEST_F(CommandLineTest, HelpListsEveryOptionOfTheTable) {
  const std::string help = AppParameters::HelpText();
  const std::vector<std::string> lines = SplitLines(help);
  for (const std::string& name : AppParameters::OptionNames()) {
    int listed = 0;
    for (const std::string& line : lines) {
      if (line.rfind("  " + name + " ", 0) == 0 && line.size() > name.size() + 10) ++listed;
    }
    EXPECT_EQ(listed, 1) << name << " in\n" << help;
  }
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_NE(help.find("man QRLScriptConsole"), std::string::npos);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"-nologo", "--help"}, {"-installdir", "/x", "-h"}}) {
    qrl_test::RunResult run = Run(args);
    EXPECT_EQ(run.exit_code, 0) << args.back();
    EXPECT_EQ(run.out, help);
  }
}

// The manual page and the README describe every option of the table too.
TEST(CommandLineDocsTest, ManualPageAndReadmeNameEveryOption) {
  const std::string manual = qrl_test::ReadFile(QRL_SOURCE_DIR "/docs/man/QRLScriptConsole.1");
  const std::string readme = qrl_test::ReadFile(QRL_SOURCE_DIR "/README.md");
  for (const std::string& name : AppParameters::OptionNames()) {
    const std::string roff = "\\" + name;  // "\-seed"
    EXPECT_NE(manual.find(".BI " + roff + " "), manual.find(".B " + roff + "\n")) << name;
    EXPECT_NE(readme.find("`" + name), std::string::npos) << name;
  }
}

TEST_F(CommandLineTest, VersionNamesTheBuildAndItsLibraries) {
  qrl_test::RunResult run = Run({"--version"});
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0].rfind("QRLScriptConsole ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].find("unknown"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("Built ", 0), 0u) << lines[1];
  for (const char* library : {"zlib ", "minizip ", "nlohmann-json "}) {
    const size_t at = lines[2].find(library);
    ASSERT_NE(at, std::string::npos) << lines[2];
    const char first_digit = lines[2][at + std::string(library).size()];
    EXPECT_TRUE(first_digit >= '0' && first_digit <= '9') << lines[2];
  }
}

// A word in the place of the script name that begins with '-' is still
// tried as a script first; only when there is none does it get the hint.
TEST_F(CommandLineTest, MistypedOptionIsNamedAfterTheScriptIsNotFound) {
  qrl_test::RunResult run = Run({"-nologo", "-stub", "hello"});
  EXPECT_EQ(run.exit_code, 66);
  EXPECT_EQ(run.out, kInstallWarning +
                         "WARNING: QRScriptHost::RunScript( -stub, 7F000000 ): Exception 'Error opening NCS file "
                         "'-stub.ncs'.' executing script.\n"
                         "unknown option '-stub'; see --help\n");

  run = Run({"-nologo", "--calllog=calls.jsonl", "hello"});
  EXPECT_EQ(run.exit_code, 66);
  EXPECT_NE(run.out.find("unknown option '--calllog=calls.jsonl' (write -calllog calls.jsonl); see --help\n"),
            std::string::npos)
      << run.out;

  ncs_asm::Assembler a;
  a.Const("a script named like an option").Action(qrl_test::ActionNumber("PrintString"), 1).Retn();
  a.WriteFile(dir_.Path("-stub.ncs"));
  run = Run({"-nologo", "-stub"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kInstallWarning + "PrintString: a script named like an option\n");
}

// main(string a, string b) prints b: run without both, it stops on a stack
// fault, and one line says what it probably expects.
TEST_F(CommandLineTest, ScriptStoppedForWantOfParametersGetsAHint) {
  ncs_asm::Assembler a;
  ncs_asm::Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).CpTopSp(-8, 4).Action(qrl_test::ActionNumber("PrintString"), 1).MovSp(-8).Retn();
  a.WriteFile(dir_.Path("two.ncs"));
  const std::string fault =
      "QRScriptVM::ExecuteScriptInternal( two ): Exception 'source exceeds stack bounds in CopyTopSP' executing "
      "script.\n";
  qrl_test::RunResult run = Run({"-nologo", "two"});
  EXPECT_EQ(run.out, kInstallWarning + fault +
                         "NOTE: Script 'two' probably expects 2 parameters (its code reads below its own frame; 0 "
                         "given): give them as words after the script name: QRLScriptConsole [options] two value1 "
                         "value2\n");
  EXPECT_EQ(run.exit_code, 70);
  run = Run({"-nologo", "two", "first"});
  EXPECT_NE(run.out.find("probably expects 2 parameters (its code reads below its own frame; 1 given)"),
            std::string::npos)
      << run.out;
  run = Run({"-nologo", "two", "first", "second"});
  EXPECT_EQ(run.out, kInstallWarning + "PrintString: second\n");
  EXPECT_EQ(run.exit_code, 0);

  // A read a billion cells below the frame is no parameter list: no hint
  // (and no line of a billion example words).
  ncs_asm::Assembler far;
  ncs_asm::Label far_main = far.NewLabel("main");
  far.Jsr(far_main).Retn();
  far.Bind(far_main).CpTopSp(-0x10000000, 4).Action(qrl_test::ActionNumber("PrintString"), 1).MovSp(-8).Retn();
  far.WriteFile(dir_.Path("far.ncs"));
  run = Run({"-nologo", "far"});
  EXPECT_EQ(run.out.find("NOTE:"), std::string::npos) << run.out;
  EXPECT_EQ(run.exit_code, 70);
}

// Random(1000000) three times, printed: the seed decides the numbers.
TEST_F(CommandLineTest, SeedDecidesTheRandomNumbers) {
  ncs_asm::Assembler a;
  for (int i = 0; i < 3; ++i)
    a.Const(1000000).Action(qrl_test::ActionNumber("Random"), 1).Action(qrl_test::ActionNumber("PrintInteger"), 1);
  a.Retn();
  a.WriteFile(dir_.Path("draws.ncs"));
  const auto expected = [](uint32_t seed) {
    platform::winrt::Rand rand;
    rand.Seed(seed);
    std::string text = kInstallWarning;
    for (int i = 0; i < 3; ++i) {
      const int32_t high = rand.Next();
      const int32_t low = rand.Next();
      text += "PrintInteger: " + std::to_string(((high << 15) | low) % 1000000) + "\n";
    }
    return text;
  };
  EXPECT_EQ(Run({"-nologo", "draws"}).out, expected(1));
  EXPECT_EQ(Run({"-nologo", "-seed", "1", "draws"}).out, expected(1));
  EXPECT_EQ(Run({"-nologo", "-seed", "2027", "draws"}).out, expected(2027));
  EXPECT_EQ(Run({"-nologo", "-seed", "0", "draws"}).out, expected(0));
}

}  // namespace
