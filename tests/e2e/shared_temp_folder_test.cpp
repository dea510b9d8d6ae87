// Two instances with the same process id sharing one temporary folder, as
// programs in two containers (two pid namespaces, made with unshare -pf) do:
// the first copies a 2DA out of the module and waits on a delayed command;
// the second starts meanwhile, copies the same 2DA and ends. The second
// must leave the first's work directory alone, so that the first's delayed
// lookup still gets its copy; both end with nothing left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/res_type.h"
#include "ncs_asm/assembler.h"
#include "support/game_tree.h"
#include "support/run_program.h"

namespace {

using ncs_asm::Assembler;
using ncs_asm::Label;

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

constexpr uint16_t kPrintString = 1;
constexpr uint16_t kDelayCommand = 7;
constexpr uint16_t kGet2DAString = 710;

void PrintCell(Assembler& a, const char* table) {
  a.Const(0).Const("Label").Const(table).Action(kGet2DAString, 3).Action(kPrintString, 1);
}

// "void main() { PrintString(Get2DAString(first, "Label", 0));
//  [DelayCommand(seconds, PrintString(Get2DAString(later, "Label", 0)));] }"
std::string Script(const char* first, const char* later, float seconds) {
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  PrintCell(a, first);
  if (later != nullptr) {
    Label after = a.NewLabel();
    a.StoreState(0x10, 0, 0).Jmp(after);
    PrintCell(a, later);
    a.Retn();
    a.Bind(after).Const(seconds).Action(kDelayCommand, 2);
  }
  a.Retn();
  const std::vector<uint8_t> bytes = a.Build();
  return std::string(bytes.begin(), bytes.end());
}

// The unshare options that give a new pid namespace here, or "" when none do.
std::string PidNamespaceOptions() {
  for (const char* options : {"-pf", "-rpf"}) {
    qrl_test::RunRequest probe;
    probe.program = "/usr/bin/unshare";
    probe.args = {options, "/bin/sh", "-c", "test $$ = 1"};
    probe.environment = {"PATH=/usr/bin:/bin"};
    qrl_test::RunResult result = qrl_test::RunCommand(probe);
    if (result.exited && result.exit_code == 0) return options;
  }
  return "";
}

TEST(SharedTempFolderTest, AnInstanceWithTheSameIdInAnotherPidNamespaceLeavesOursAlone) {
  const std::string unshare = PidNamespaceOptions();
  if (unshare.empty()) GTEST_SKIP() << "no new pid namespace can be made here (unshare -pf, -rpf)";

  qrl_test::GameTree tree;
  tree.Directory("tmp");
  tree.Directory("work");
  tree.Erf("home/Modules/m1.mod", {{"waits", RESTYPE_NCS, Script("now", "later", 2.0f)},
                                   {"quick", RESTYPE_NCS, Script("now", nullptr, 0)},
                                   {"now", RESTYPE_2DA, "2DA V2.0\n\nLabel\n0 copied_first\n"},
                                   {"later", RESTYPE_2DA, "2DA V2.0\n\nLabel\n0 copied_after_the_other\n"}});
  // The first instance runs in the background; once its work directory
  // exists, the second runs to its end; then the first is waited for.
  const std::string script =
      "run() { unshare " + unshare + " \"$Q\" -nologo -installdir \"$G/install\" -home \"$G/home/\" -module m1 \"$1\"; }\n"
      "run waits > first.out 2>&1 & first=$!\n"
      "i=0; while [ ! -d \"$TMPDIR/QRL2CliExt_1\" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
      "run quick > second.out 2>&1; echo \"second=$?\"\n"
      "wait $first; echo \"first=$?\"\n";
  qrl_test::RunRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", script};
  request.environment = {"Q=" + kProgram, "G=" + tree.Path(""), "HOME=" + tree.Path("home"),
                         "WINEPREFIX=" + tree.Path("no-wine-prefix"), "TMPDIR=" + tree.Path("tmp"),
                         "PATH=/usr/bin:/bin", "LC_ALL=C"};
  request.working_directory = tree.Path("work");
  qrl_test::RunResult run = qrl_test::RunCommand(request);
  ASSERT_TRUE(run.exited) << (run.timed_out ? "timed out" : "killed");
  EXPECT_EQ(run.out, "second=0\nfirst=0\n") << run.err;

  const std::string first = qrl_test::ReadFile(tree.Path("work/first.out"));
  const std::string second = qrl_test::ReadFile(tree.Path("work/second.out"));
  EXPECT_NE(first.find("PrintString: copied_first\nPrintString: copied_after_the_other\n"), std::string::npos)
      << first;
  EXPECT_EQ(first.find("loading resource"), std::string::npos) << first;
  EXPECT_NE(second.find("PrintString: copied_first\n"), std::string::npos) << second;
  EXPECT_EQ(second.find("loading resource"), std::string::npos) << second;
  EXPECT_EQ(second.find("Cleaning up"), std::string::npos) << second;
  EXPECT_TRUE(std::filesystem::is_empty(tree.Path("tmp")));
}

}  // namespace
