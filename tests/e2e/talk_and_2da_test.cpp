// Talk-table and 2DA lookups with the real binary: a module archive holding
// the script and one 2DA, another 2DA in the home directory's override, a
// dialog.tlk in the install directory; the script prints what it looked up
// and returns a column count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/res_type.h"
#include "ncs_asm/assembler.h"
#include "support/erf_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace {

using ncs_asm::Assembler;
using ncs_asm::Label;
using script_vm::TypeCode;

// Checks string and table lookups by running the program once as a child process on a directory
// tree built for the test. LookupScript assembles bytecode that prints what it looks up and
// returns a number; the test packs it with one table into a module archive, puts the talk table
// and the other table outside the archive, and starts the program. The printed lines show what the
// lookups gave, and the exit code carries the script's return value.
const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

constexpr uint16_t kPrintString = 1;
constexpr uint16_t kPrintInteger = 4;
constexpr uint16_t kGetStringByStrRef = 239;
constexpr uint16_t kGet2DAString = 710;
constexpr uint16_t kGetNum2DARows = 986;
constexpr uint16_t kGetNum2DAColumns = 987;

// "int main() { ...; return GetNum2DAColumns("spells"); }" as the compiler
// writes it.
std::vector<uint8_t> LookupScript() {
  Assembler a;
  Label main = a.NewLabel("main");
  // Reserves the slot for main's return value before the call; main fills it just before it
  // returns.
  a.RsAdd(TypeCode::kInt).Jsr(main).Retn();
  a.Bind(main);
  auto cell = [&a](const char* table, const char* column, int32_t row) {
    // Arguments are pushed last first, so the table name, the first argument, ends on top of the
    // stack.
    a.Const(row).Const(column).Const(table).Action(kGet2DAString, 3).Action(kPrintString, 1);
  };
  a.Const(1).Action(kGetStringByStrRef, 1).Action(kPrintString, 1);
  // This must print entry 2, Farewell: the bit set above the index must not make the lookup fail.
  a.Const(0).Const(0x01000002).Action(kGetStringByStrRef, 2).Action(kPrintString, 1);
  cell("spells", "Name", 0);
  cell("spells", "Name", 1);
  a.Const("spells").Action(kGetNum2DARows, 1).Action(kPrintInteger, 1);
  cell("feats", "Label", 0);
  cell("nothere", "Label", 0);
  cell("nothere", "Label", 1);
  a.Const("nothere").Action(kGetNum2DARows, 1).Action(kPrintInteger, 1);
  a.Const("spells").Action(kGetNum2DAColumns, 1);
  // The stack holds the reserved slot and, above it, the column count. Offset -8 is the slot, so
  // the count is copied there, and MovSp then drops the 4-byte original.
  a.CpDownSp(-8, 4).MovSp(-4).Retn();
  return a.Build();
}

TEST(TalkAnd2DAEndToEndTest, AModuleScriptPrintsTalkTableStringsAnd2DACells) {
  qrl_test::TempDir dir;
  dir.MakeDirectory("tmp");
  dir.MakeDirectory("work");
  qrl_test::TlkWriter dialog;
  for (const char* text : {"Hello", "Goodbye", "Farewell"}) dialog.Add(text);
  dialog.WriteTo(dir.WriteFile("game/dialog.tlk", ""));
  // Two rows and three columns give the printed 2 and the exit code 3. The quotes keep Fire Ball
  // one cell.
  dir.WriteFile("home/override/spells.2da",
                "2DA V2.0\n\n   Label    Name   Cost\n0  Fire     \"Fire Ball\"  5\n1  Ice      ****   3\n");
  const std::vector<uint8_t> script = LookupScript();
  qrl_test::ErfWriter module;
  module.Add("lookup", RESTYPE_NCS, std::string(script.begin(), script.end()));
  module.Add("feats", RESTYPE_2DA, "2DA V2.0\n\nLabel\n0 Dodge\n");
  module.WriteTo(dir.WriteFile("home/Modules/m1.mod", ""));

  qrl_test::RunRequest request;
  request.program = kProgram;
  request.args = {"-nologo", "-installdir", dir.Path("game"), "-home", dir.Path("home"), "-module", "m1", "lookup"};
  request.environment = {"HOME=" + dir.Path("home"), "WINEPREFIX=" + dir.Path("no-wine-prefix"),
                         "TMPDIR=" + dir.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  request.working_directory = dir.Path("work");
  qrl_test::RunResult run = qrl_test::RunCommand(request);
  ASSERT_TRUE(run.started) << kProgram;
  ASSERT_TRUE(run.exited) << "signal " << run.signal << (run.timed_out ? ", timed out" : "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 3);

  const std::string printed =
      "PrintString: Goodbye\n"
      "PrintString: Farewell\n"
      "PrintString: Fire Ball\n"
      "PrintString: ****\n"
      "PrintInteger: 2\n"
      "PrintString: Dodge\n"
      "WARNING: Failed to access 2DA 'nothere' ('Label'/0): exception 'Failed to locate RESREF 'nothere''.\n"
      "PrintString: \n"
      "PrintString: \n"
      "PrintInteger: 0\n";
  const size_t at = run.out.find(printed);
  ASSERT_NE(at, std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(at), printed) << "the script's lines come last";
  // First and last match coincide only for a single warning, although the script asks for the
  // missing table three times.
  EXPECT_EQ(run.out.find("Failed to access 2DA"), run.out.rfind("Failed to access 2DA")) << "warned once";
  EXPECT_EQ(run.out.find("TLK"), std::string::npos) << "the talk table loaded: " << run.out;
}

}  // namespace
