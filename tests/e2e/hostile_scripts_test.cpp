// Hostile scripts run by the real binary: a text doubled until the stack's
// text budget refuses it, a stack pushed until it refuses, ExecuteScript
// recursing into itself, 10,000 delayed commands, floods of commands,
// objects and local texts, and jumps outside the code. Each must end by itself with its error line and exit code, well
// within the time limit of the run (a hang is killed and fails the test).
// The scripts are assembled into a temporary directory, which is also the
// working directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using ncs_asm::Assembler;
using ncs_asm::Label;
using script_vm::Opcode;
using script_vm::TypeCode;

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

constexpr uint16_t kPrintString = 1;
constexpr uint16_t kDelayCommand = 7;
constexpr uint16_t kExecuteScript = 8;
constexpr uint16_t kSetLocalString = 57;
constexpr uint16_t kGetLocation = 213;
constexpr uint16_t kGetModule = 242;
constexpr uint16_t kCreateObject = 243;

// "QRScriptVM::ExecuteScriptInternal( <name> ): Exception '<what>' executing
// script.\n", the line a run that failed ends with.
std::string FailedRunLine(const std::string& name, const std::string& what) {
  return "QRScriptVM::ExecuteScriptInternal( " + name + " ): Exception '" + what + "' executing script.\n";
}

// What a run with -stubs prints when an action raises `what` and aborts the
// script `name`: the host's line, the run's, and the stub summary.
std::string AbortedByActionLines(const std::string& name, const std::string& what, const std::string& action) {
  return "QRScriptHost::OnExecuteAction: Exception '" + what + "' executing action " + action + ".\n" +
         FailedRunLine(name, "Script program execution abortively terminated.") +
         "QRSCRIPTHOST: No call was answered by a stub.\n";
}

// The start of a script whose main routine is code that queues itself
// again (a JMP back to it in the stored code): gives that code's label,
// bound where the next instruction goes.
Label BeginSelfQueuingBody(Assembler& a) {
  Label main = a.NewLabel("main");
  Label body = a.NewLabel("body");
  a.Jsr(main).Retn();
  a.Bind(main).Jmp(body);
  a.Bind(body);
  return body;
}

class HostileScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
  }

  // Runs the script `name` (written to the directory first) with -nologo,
  // so that the output is the discovery warning and what the run printed.
  qrl_test::RunResult Run(const std::string& name, const Assembler& script,
                          const std::vector<std::string>& options = {}) {
    ncs_asm::WriteBytes(dir_.Path(name + ".ncs"), script.Build());
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = {"-nologo"};
    request.args.insert(request.args.end(), options.begin(), options.end());
    request.args.push_back(name);
    request.environment = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                           "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    request.working_directory = dir_.Path();
    request.time_limit_seconds = 60;
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.started) << kProgram;
    EXPECT_TRUE(result.exited) << "signal " << result.signal << (result.timed_out ? ", timed out" : "");
    EXPECT_EQ(result.err, "");
    // The install folder is never discovered here: its two-line warning
    // comes first.
    const size_t warning_end = result.out.find("-installdir <path>.\n");
    if (result.out.rfind("AppParameters::FindCriticalDirectories: WARNING: ", 0) == 0 &&
        warning_end != std::string::npos) {
      result.out.erase(0, warning_end + 20);
    } else {
      ADD_FAILURE() << "no discovery warning first: " << result.out;
    }
    return result;
  }

  qrl_test::TempDir dir_;
};

// CONSTS "x", then CPTOPSP / ADDSS / JMP back: the text doubles until the
// 2 GiB text budget refuses it (a text of 1 GiB and its copy fill it), well
// inside the instruction budget.
TEST_F(HostileScriptsTest, DoublingTextEndsWhenTheTextBudgetRefuses) {
  Assembler a;
  a.Const("x");
  Label loop = a.Here("loop");
  a.CpTopSp(-4, 4).Op(Opcode::ADD, TypeCode::kStringString).Jmp(loop);
  qrl_test::RunResult run = Run("doubling", a);
  EXPECT_EQ(run.out, FailedRunLine("doubling", "out of string stack space"));
  EXPECT_EQ(run.exit_code, 70);  // aborted by a VM error
}

// Copies grow the stack to 1,048,575 entries, the most CPTOPSP allows; then
// CONSTI pushes until the stack refuses: it may hold 1,048,577 entries, so
// the third push fails.
TEST_F(HostileScriptsTest, PushingEndsWhenTheStackRefuses) {
  Assembler a;
  a.Const(1);
  uint32_t entries = 1;
  while (entries < 16384) {
    a.CpTopSp(-static_cast<int32_t>(entries * 4), static_cast<uint16_t>(entries * 4));
    entries *= 2;
  }
  while (entries + 16383 <= 1048575) {
    a.CpTopSp(-65532, 65532);
    entries += 16383;
  }
  const uint32_t rest = 1048575 - entries;
  a.CpTopSp(-static_cast<int32_t>(rest * 4), static_cast<uint16_t>(rest * 4));
  Label loop = a.Here("loop");
  a.Const(2).Jmp(loop);
  qrl_test::RunResult run = Run("pushing", a);
  EXPECT_EQ(run.out, FailedRunLine("pushing", "maximum stack size exceeded"));
  EXPECT_EQ(run.exit_code, 70);  // aborted by a VM error
}

// The same copies once more: CPTOPSP refuses a copy that would make the
// stack hold 1,048,576 entries.
TEST_F(HostileScriptsTest, CopyingEndsWhenTheStackRefuses) {
  Assembler a;
  a.Const(1);
  for (uint32_t entries = 1; entries < 16384; entries *= 2) {
    a.CpTopSp(-static_cast<int32_t>(entries * 4), static_cast<uint16_t>(entries * 4));
  }
  Label loop = a.Here("loop");
  a.CpTopSp(-65532, 65532).Jmp(loop);
  qrl_test::RunResult run = Run("copying", a);
  EXPECT_EQ(run.out, FailedRunLine("copying", "source exceeds stack bounds in CopyTopSP"));
  EXPECT_EQ(run.exit_code, 70);  // aborted by a VM error
}

// ExecuteScript(own name, OBJECT_SELF) as its first action: 20 runs nest,
// the 21st is refused and aborts them all, innermost first.
TEST_F(HostileScriptsTest, RecursionThroughExecuteScriptStopsAtTwentyLevels) {
  Assembler a;
  a.ConstObject(0).Const("recursing").Action(kExecuteScript, 2).Retn();
  qrl_test::RunResult run = Run("recursing", a);
  std::string expected = "QRScriptVM::ExecuteScriptInternal( recursing ): Maximum recursion level reached, aborting.\n";
  for (int level = 0; level < 20; ++level) {
    expected += FailedRunLine("recursing", "Script program execution abortively terminated.");
  }
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exit_code, 70);
}

// A loop queues DelayCommand(0.0, PrintString("tick")) 10,000 times (seven
// instructions a round, inside the budget); main returns 3; the commands
// then run one by one before the program ends with the script's result.
TEST_F(HostileScriptsTest, TenThousandDelayedCommandsAllRun) {
  Assembler a;
  Label main = a.NewLabel("main");
  a.RsAdd(TypeCode::kInt).Jsr(main).Retn();
  a.Bind(main).Const(10000);
  Label loop = a.Here("loop");
  Label after = a.NewLabel("after");
  a.StoreState(0x10, 0, 0).Jmp(after).Const("tick").Action(kPrintString, 1).Retn();
  a.Bind(after).Const(0.0f).Action(kDelayCommand, 2);
  a.Op(Opcode::DECISP, TypeCode::kInt, {-4}).CpTopSp(-4, 4).Jnz(loop).MovSp(-4);
  a.Const(3).CpDownSp(-8, 4).MovSp(-4).Retn();
  qrl_test::RunResult run = Run("delays", a);
  std::string expected;
  for (int i = 0; i < 10000; ++i) expected += "PrintString: tick\n";
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(run.exit_code, 3);
}

// The bounds of what a script may keep: each flood ends with status 70 and
// its message instead of growing until the kernel kills the process.
// DelayCommand stored code that queues itself four times: the pending
// commands grow fourfold each round until 100,000 wait; the command that
// queues one more is aborted, and the run ends, dropping the rest unrun.
TEST_F(HostileScriptsTest, ADelayCommandFloodEndsAtThePendingCommandLimit) {
  Assembler a;
  Label body = BeginSelfQueuingBody(a);
  for (int i = 0; i < 4; ++i) {
    Label after = a.NewLabel();
    a.StoreState(0x10, 0, 0).Jmp(after).Jmp(body);
    a.Bind(after).Const(0.0f).Action(kDelayCommand, 2);
  }
  a.Retn();
  qrl_test::RunResult run = Run("flood", a, {"-stubs", "-fasttime"});
  EXPECT_EQ(run.out, AbortedByActionLines("flood", "too many pending commands (100000 at once)", "DelayCommand (7)"));
  EXPECT_EQ(run.exit_code, 70);
}

// Stored code that creates 5,000 objects and queues itself again: the
// chain ends at the 100,001st object created.
TEST_F(HostileScriptsTest, ACreateObjectChainEndsAtTheCreatedObjectLimit) {
  Assembler a;
  Label body = BeginSelfQueuingBody(a);
  a.Const(5000);
  Label loop = a.Here("loop");
  a.Const("").Const(0).ConstObject(0x7F000000).Action(kGetLocation, 1).Const("chest").Const(64);
  a.Action(kCreateObject, 5).MovSp(-4);
  a.Op(Opcode::DECISP, TypeCode::kInt, {-4}).CpTopSp(-4, 4).Jnz(loop).MovSp(-4);
  Label after = a.NewLabel("after");
  a.StoreState(0x10, 0, 0).Jmp(after).Jmp(body);
  a.Bind(after).Const(0.0f).Action(kDelayCommand, 2).Retn();
  qrl_test::RunResult run = Run("chain", a, {"-stubs", "-fasttime"});
  EXPECT_EQ(run.out,
            AbortedByActionLines("chain", "too many objects created (100000 in a run)", "CreateObject (243)"));
  EXPECT_EQ(run.exit_code, 70);
}

// SetLocalString(GetModule(), "v<n>", a 256 MiB text) under 30 names: the
// locals count in the 2 GiB text budget with the stack's texts, so the
// eighth round is refused instead of the run taking 8 GB and exiting 0.
TEST_F(HostileScriptsTest, LocalTextsCountInTheTextBudget) {
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).Const("x");
  for (int i = 0; i < 28; ++i) a.CpTopSp(-4, 4).Op(Opcode::ADD, TypeCode::kStringString);  // 2^28 bytes
  for (int i = 0; i < 30; ++i) {
    a.CpTopSp(-4, 4).Const("v" + std::to_string(i)).Action(kGetModule, 0).Action(kSetLocalString, 3);
  }
  a.MovSp(-4).Retn();
  qrl_test::RunResult run = Run("locals", a, {"-stubs"});
  EXPECT_EQ(run.out, FailedRunLine("locals", "out of string stack space") +
                         "QRSCRIPTHOST: No call was answered by a stub.\n");
  EXPECT_EQ(run.exit_code, 70);
}

// A jump past the end of the code and one before its start both end the
// run with the reader's error; the instructions after them never run.
TEST_F(HostileScriptsTest, JumpsOutsideTheCodeEndTheRun) {
  struct Case {
    const char* name;
    int32_t offset;
  };
  // The JMP is at PC 6 and the code is 34 bytes long: +29 lands one byte past
  // its end.
  for (const Case& c : {Case{"forward", 1000}, Case{"backward", -1000}, Case{"just_past", 29}}) {
    SCOPED_TRACE(c.name);
    Assembler a;
    a.Const(1).Op(Opcode::JMP, {c.offset}).Const("not reached").Action(kPrintString, 1).Retn();
    qrl_test::RunResult run = Run(c.name, a);
    EXPECT_EQ(run.out, FailedRunLine(c.name, "QRScriptReader::SetInstructionPointer: Illegal InstructionPointer."));
    EXPECT_EQ(run.exit_code, 70);
  }
}

}  // namespace
