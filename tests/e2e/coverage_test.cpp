// -coverage with the real binary: the main script, a script it runs with
// ExecuteScript and a deferred command all counted into the report; the
// run's output and exit status unchanged; a report that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using ncs_asm::Assembler;
using ncs_asm::Label;
using script_vm::TypeCode;

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

constexpr uint16_t kPrintString = 1;
constexpr uint16_t kDelayCommand = 7;
constexpr uint16_t kExecuteScript = 8;

class CoverageRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
    // main: ExecuteScript("inner"), then DelayCommand(0.5, PrintString
    // ("later")); int main() returns 3. inner: a JZ that jumps over a
    // PrintString.
    Assembler a;
    Label main = a.NewLabel("main");
    a.RsAdd(TypeCode::kInt).Jsr(main).Retn();
    a.Bind(main);
    a.ConstObject(0).Const("inner").Action(kExecuteScript, 2);
    Label after = a.NewLabel();
    a.StoreState(0x10, 0, 0).Jmp(after).Const("later").Action(kPrintString, 1).Retn();
    a.Bind(after).Const(0.5f).Action(kDelayCommand, 2);
    a.Const(3).CpDownSp(-8, 4).MovSp(-4).Retn();
    ncs_asm::WriteBytes(dir_.Path("main.ncs"), a.Build());

    Assembler b;
    Label skip = b.NewLabel();
    b.Const(0).Jz(skip).Const("never").Action(kPrintString, 1);
    b.Bind(skip).Const("inner").Action(kPrintString, 1).Retn();
    ncs_asm::WriteBytes(dir_.Path("inner.ncs"), b.Build());
  }

  qrl_test::RunResult Run(std::vector<std::string> args) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = std::move(args);
    request.environment = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                           "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    request.working_directory = dir_.Path();
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.exited);
    return result;
  }

  qrl_test::TempDir dir_;
};

TEST_F(CoverageRun, CountsTheMainScriptNestedScriptsAndDeferredCommands) {
  const qrl_test::RunResult plain = Run({"-nologo", "-fasttime", "main"});
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("cov")));
  const qrl_test::RunResult counted = Run({"-nologo", "-fasttime", "-coverage", "cov", "main"});
  // The run itself is the same.
  EXPECT_EQ(counted.exit_code, 3);
  EXPECT_EQ(counted.exit_code, plain.exit_code);
  EXPECT_EQ(counted.out, plain.out);
  EXPECT_NE(counted.out.find("inner"), std::string::npos);
  EXPECT_NE(counted.out.find("later"), std::string::npos);

  const std::string summary = qrl_test::ReadFile(dir_.Path("cov/summary.txt"));
  // Every instruction of main ran: the deferred command's code too.
  EXPECT_NE(summary.find("\nmain "), std::string::npos) << summary;
  std::string main_row = summary.substr(summary.find("\nmain ") + 1);
  main_row = main_row.substr(0, main_row.find('\n'));
  EXPECT_NE(main_row.find("17/17"), std::string::npos) << summary;
  // inner: its JZ jumped, the two instructions it jumped over never ran.
  std::string inner_row = summary.substr(summary.find("\ninner ") + 1);
  inner_row = inner_row.substr(0, inner_row.find('\n'));
  EXPECT_NE(inner_row.find("5/7"), std::string::npos) << summary;
  EXPECT_NE(inner_row.find("1/2"), std::string::npos) << summary;

  const std::string info = qrl_test::ReadFile(dir_.Path("cov/coverage.info"));
  EXPECT_NE(info.find("SF:" + dir_.Path("cov/listings/main.")), std::string::npos) << info;
  EXPECT_NE(info.find("SF:" + dir_.Path("cov/listings/inner.")), std::string::npos) << info;
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("cov/counts.json")));

  // With the banner the report is announced.
  const qrl_test::RunResult announced = Run({"-fasttime", "-coverage", "cov2", "main"});
  EXPECT_NE(announced.out.find("Coverage report written to 'cov2'.\n"), std::string::npos) << announced.out;
}

TEST_F(CoverageRun, AReportThatCannotBeWrittenIsAWarningOnly) {
  const qrl_test::RunResult run = Run({"-nologo", "-fasttime", "-coverage", "missing/cov", "main"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.out.find("WARNING: Unable to write the coverage report to 'missing/cov': the folder 'missing/cov' "
                         "cannot be created.\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
