// Running scripts with the real binary: the result as the exit code, the
// progress lines, a missing script, delayed and assigned commands that keep
// the program alive, the exit statuses, the bundled examples, and a script found through a module. Scripts
// are assembled into a temporary directory that is also the working
// directory.
#include <gtest/gtest.h>

#include <chrono>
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
const std::string kExamples = QRL_BINARY_DIR "/examples";

constexpr uint16_t kPrintString = 1;
constexpr uint16_t kAssignCommand = 6;
constexpr uint16_t kDelayCommand = 7;
constexpr uint16_t kUnimplemented = 200;  // any action without a handler

// There is no Wine prefix, so the install folder is never discovered.
const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";

// "DelayCommand(seconds, { PrintString(text); more })" as the compiler
// writes it: STORE_STATE, a JMP over the stored code, the delay, ACTION.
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

// int main() whose body leaves the stack as it found it, returning `result`.
template <typename Body>
std::vector<uint8_t> IntScript(int32_t result, Body body) {
  Assembler a;
  Label main = a.NewLabel("main");
  a.RsAdd(TypeCode::kInt).Jsr(main).Retn();
  a.Bind(main);
  body(a);
  a.Const(result).CpDownSp(-8, 4).MovSp(-4).Retn();
  return a.Build();
}

class RunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("game");
    dir_.MakeDirectory("tmp");
    environment_ = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                    "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  }

  void Write(const std::string& relative, const std::vector<uint8_t>& file) {
    ncs_asm::WriteBytes(dir_.Path(relative), file);
  }

  // Runs the program; the output kept in the result starts after the
  // install folder's discovery warning, which must come first.
  qrl_test::RunResult Run(std::vector<std::string> args, const std::string& signal_after_output = {},
                          int signal_number = 2) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = args;
    request.environment = environment_;
    request.working_directory = working_directory_.empty() ? dir_.Path() : working_directory_;
    request.signal_after_output = signal_after_output;
    request.signal_number = signal_number;
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.started) << kProgram;
    EXPECT_TRUE(result.exited) << "signal " << result.signal << (result.timed_out ? ", timed out" : "");
    EXPECT_EQ(result.err, "");
    // With -installdir and -home both given nothing is discovered to warn about.
    if (!expect_install_warning_) {
      EXPECT_NE(result.out.rfind(kInstallWarning, 0), 0u) << result.out;
    } else if (result.out.rfind(kInstallWarning, 0) == 0) {
      result.out.erase(0, kInstallWarning.size());
    } else {
      ADD_FAILURE() << "no discovery warning first: " << result.out;
    }
    return result;
  }

  // The output after the two banner lines ("QRLScriptConsole - built <date>
  // <time>" and a one-line notice), which must be there.
  static std::string AfterBanner(const std::string& out) {
    const std::string start = "QRLScriptConsole - built ";
    const size_t first_end = out.find('\n');
    const size_t second_end = first_end == std::string::npos ? first_end : out.find('\n', first_end + 1);
    if (out.rfind(start, 0) != 0 || first_end != start.size() + 20 || second_end == std::string::npos ||
        second_end == first_end + 1) {
      ADD_FAILURE() << "no banner at the start of: " << out;
      return out;
    }
    return out.substr(second_end + 1);
  }

  qrl_test::TempDir dir_;
  std::vector<std::string> environment_;
  std::string working_directory_;
  bool expect_install_warning_ = true;
};

TEST_F(RunScriptTest, HelloExampleExitsWithItsParameterAndCleansUp) {
  qrl_test::RunResult run = Run({kExamples + "/hello", "5"});
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_EQ(AfterBanner(run.out),
            "Executing script '" + kExamples + "/hello'.\nPrintString: Hello\nScript program returned 5.\n");
  // The work directory and its marker are gone.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Path("tmp")));

  run = Run({"-nologo", kExamples + "/hello", "42"});
  EXPECT_EQ(run.exit_code, 42);
  EXPECT_EQ(run.out, "PrintString: Hello\n");
}

TEST_F(RunScriptTest, ResultLineIsTheLastLineOfTheLog) {
  qrl_test::RunResult run = Run({"-log", "run.log", kExamples + "/hello", "7"});
  EXPECT_EQ(run.exit_code, 7);
  const std::string log = qrl_test::ReadFile(dir_.Path("run.log"));
  const std::string last = "] Script program returned 7.\n";
  ASSERT_GE(log.size(), last.size());
  EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

TEST_F(RunScriptTest, NameWithoutExtensionIsReadFromTheWorkingDirectory) {
  Write("myscript.ncs", IntScript(9, [](Assembler& a) { a.Const("myscript").Action(kPrintString, 1); }));
  qrl_test::RunResult run = Run({"myscript"});
  EXPECT_EQ(run.exit_code, 9);
  EXPECT_EQ(AfterBanner(run.out), "Executing script 'myscript'.\nPrintString: myscript\nScript program returned 9.\n");
}

TEST_F(RunScriptTest, MissingScriptWarnsAndExitsWithNoInput) {
  qrl_test::RunResult run = Run({"nosuch", "1", "2"});
  EXPECT_EQ(run.exit_code, 66);
  EXPECT_EQ(AfterBanner(run.out),
            "Executing script 'nosuch'.\n"
            "WARNING: QRScriptHost::RunScript( nosuch, 7F000000 ): Exception 'Error opening NCS file "
            "'nosuch.ncs'.' executing script.\n"
            "Script program returned 0.\n");
  run = Run({"-nologo", "nosuch"});
  EXPECT_EQ(run.exit_code, 66);
  EXPECT_EQ(run.out,
            "WARNING: QRScriptHost::RunScript( nosuch, 7F000000 ): Exception 'Error opening NCS file "
            "'nosuch.ncs'.' executing script.\n");
}

TEST_F(RunScriptTest, DelayCommandOfTwoSecondsKeepsTheProgramAliveUntilItHasRun) {
  Write("delay2.ncs", IntScript(3, [](Assembler& a) {
          a.Const("queued").Action(kPrintString, 1);
          DelayPrint(a, 2.0f, "two seconds later");
        }));
  auto start = std::chrono::steady_clock::now();
  qrl_test::RunResult run = Run({"delay2"});
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(AfterBanner(run.out),
            "Executing script 'delay2'.\nPrintString: queued\nPrintString: two seconds later\n"
            "Script program returned 3.\n");
  EXPECT_GE(elapsed, std::chrono::milliseconds(1990));
}

TEST_F(RunScriptTest, CommandsRunInDueOrderAndAChainedOneKeepsTheProgramAlive) {
  Write("order.ncs", IntScript(0, [](Assembler& a) {
          DelayPrint(a, 0.6f, "late one");
          DelayPrint(a, 0.05f, "chain first", [](Assembler& b) { DelayPrint(b, 0.05f, "chain second"); });
          DelayPrint(a, 0.6f, "late two");
          Label after = a.NewLabel();
          a.StoreState(0x10, 0, 0).Jmp(after).Const("assigned").Action(kPrintString, 1).Retn();
          a.Bind(after).ConstObject(0).Action(kAssignCommand, 2);
          a.Const("main done").Action(kPrintString, 1);
        }));
  qrl_test::RunResult run = Run({"-nologo", "order"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "PrintString: main done\nPrintString: assigned\nPrintString: chain first\nPrintString: chain second\n"
            "PrintString: late one\nPrintString: late two\n");
}

TEST_F(RunScriptTest, RunscriptExampleRunsTheDelayExampleNested) {
  working_directory_ = QRL_BINARY_DIR;
  qrl_test::RunResult run = Run({"-nologo", "examples/runscript", "examples/delay"});
  EXPECT_EQ(run.exit_code, 14);  // the length of "examples/delay"
  EXPECT_EQ(run.out,
            "PrintString: runscript: running examples/delay\n"
            "PrintString: delay: queued\n"
            "PrintString: runscript: back\n"
            "PrintString: delay: assigned\n"
            "PrintString: delay: half a second later\n"
            "PrintString: delay: one second later\n");
}

TEST_F(RunScriptTest, ScriptOfANamedModuleIsFoundThroughItsResources) {
  dir_.MakeDirectory("home/Modules/m1");
  Write("home/Modules/m1/greet.ncs",
        IntScript(6, [](Assembler& a) { a.Const("greetings from m1").Action(kPrintString, 1); }));
  dir_.MakeDirectory("elsewhere");
  working_directory_ = dir_.Path("elsewhere");
  expect_install_warning_ = false;
  qrl_test::RunResult run =
      Run({"-installdir", dir_.Path("game"), "-home", dir_.Path("home"), "-module", "m1", "GREET"});
  EXPECT_EQ(run.exit_code, 6);
  const std::string out = AfterBanner(run.out);
  const size_t loading = out.find("Loading resources for module 'm1'...\n");
  const size_t executing = out.find("Executing script 'GREET'.\nPrintString: greetings from m1\n"
                                    "Script program returned 6.\n");
  EXPECT_EQ(loading, 0u) << out;
  EXPECT_NE(executing, std::string::npos) << out;
  EXPECT_EQ(out.find("RunScript"), std::string::npos) << out;
}

// How a run ended shows in its exit status: the script's result when it ran
// to its end, else a status per kind of failure. A script may return one of
// these numbers itself (the last case).
TEST_F(RunScriptTest, ExitStatusTellsHowTheRunEnded) {
  const std::vector<uint8_t> good = IntScript(5, [](Assembler&) {});
  std::vector<uint8_t> bad_header = good;
  bad_header[8] = 0x41;  // not the T opcode
  std::vector<uint8_t> cut = good;
  cut.resize(10);
  Write("bad_header.ncs", bad_header);
  Write("cut.ncs", cut);
  dir_.MakeDirectory("folder.ncs");
  Write("unimplemented.ncs", IntScript(5, [](Assembler& a) { a.Action(kUnimplemented, 0); }));
  Write("deferred_fails.ncs", IntScript(5, [](Assembler& a) {
          Label after = a.NewLabel();
          a.StoreState(0x10, 0, 0).Jmp(after).Action(kUnimplemented, 0).Retn();
          a.Bind(after).Const(0.01f).Action(kDelayCommand, 2);
        }));
  Write("returns66.ncs", IntScript(66, [](Assembler&) {}));
  struct Case {
    const char* script;
    int status;
  };
  for (const Case& c : {Case{"nosuch", 66}, Case{"folder", 66}, Case{"bad_header", 65}, Case{"cut", 65},
                        Case{"unimplemented", 70}, Case{"deferred_fails", 70}, Case{"returns66", 66}}) {
    qrl_test::RunResult run = Run({"-nologo", c.script});
    EXPECT_EQ(run.exit_code, c.status) << c.script << ": " << run.out;
  }
}

}  // namespace
