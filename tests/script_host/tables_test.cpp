// The talk-table and 2DA actions over a real resource manager: a game tree
// with a dialog.tlk in the install directory and a 2DA in the home
// directory's override, loaded as module m1. Each case runs through the
// host's dispatch and again as an assembled script.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "resources/resource_manager.h"
#include "script_host/script_host.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "support/capture_output.h"
#include "support/erf_writer.h"
#include "support/game_tree.h"
#include "support/script_values.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace {

using qrl_test::Describe;
using qrl_test::ScriptValue;

// Checks the actions that read talk-table texts and 2DA cells, using files written to a temporary
// game tree. The fixture writes the files, Load makes the resource manager read the tree, and
// calls are then dispatched with a sentinel below their arguments. The table of cases is run
// twice, once through the dispatch and once as an assembled script that prints its result, and
// both runs must agree with the same expected values. The later tests make several calls on one
// host to pin down what is remembered between them: a loaded table and a failed one both stay
// until the cache is cleared.
constexpr uint16_t kPrintString = 1;
constexpr uint16_t kPrintInteger = 4;
constexpr uint16_t kGetStringByStrRef = 239;
constexpr uint16_t kGet2DAString = 710;
constexpr uint16_t kClear2DACache = 925;
constexpr uint16_t kGetNum2DARows = 986;
constexpr uint16_t kGetNum2DAColumns = 987;

// Two rows and three columns, the numbers the row and column count cases expect. The quoted cell
// shows that a blank inside quotes doesn't split it, and the stars that such a cell is handed out
// as it stands.
constexpr const char* kSpells =
    "2DA V2.0\n"
    "\n"
    "   Label    Name   Cost\n"
    "0  Fire     \"Fire Ball\"  5\n"
    "1  Ice      ****   3\n";

// base0 to base4.
std::string DialogTable() {
  qrl_test::TlkWriter writer;
  // The order of adding sets the number: text 2 is "base2", and 5 is the first number past the
  // table.
  for (int i = 0; i < 5; ++i) writer.Add("base" + std::to_string(i));
  return writer.Build();
}

std::string S(const char* text) { return text; }

std::string MissingTableWarning(const std::string& name) {
  // The form used by the row and column count actions. Get2DAString adds the column and row to its
  // warning, as in "('Label'/3)", so its cases spell the text out.
  return "WARNING: Failed to access 2DA '" + name + "': exception 'Failed to locate RESREF '" + name + "''.\n";
}

// A host over a manager that has loaded the tree; what the load itself
// wrote (no module m1, no granny2.dll) is dropped.
class TablesTest : public ::testing::Test {
 protected:
  // Writes the files but doesn't load them, so a test can add or replace files first. Calls are
  // made after Load.
  void SetUp() override {
    tree.File("install/dialog.tlk", DialogTable());
    tree.File("home/override/spells.2da", kSpells);
  }

  void Load(const std::string& install_directory) {
    manager->LoadModuleResources("m1", "", tree.Home(), install_directory);
    output.Clear();
  }
  void Load() { Load(tree.Install()); }

  // Dispatches `action` with the arguments above a caller's entry, which
  // must be all that is left below the result.
  std::optional<ScriptValue> Call(uint16_t action, const std::vector<ScriptValue>& arguments,
                                  const std::optional<ScriptValue>& like) {
    // The stack isn't reset here. A call relies on the one before having left it empty, which the
    // check at the end confirms.
    stack.PushInt(0x5EED);
    qrl_test::PushArguments(stack, arguments);
    host.OnExecuteAction(host.VM(), stack, action, static_cast<uint32_t>(arguments.size()));
    std::optional<ScriptValue> result;
    // `like` serves for its type; its value isn't compared. An aborted call has pushed no result,
    // so popping one would take the sentinel instead.
    if (like && !host.VM().IsAborted()) result = qrl_test::PopLike(stack, *like);
    // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
    // That is why the sentinel is popped under a condition of its own.
    EXPECT_EQ(stack.GetEntryCount(), 1u) << "arguments left or extra results";
    if (stack.GetEntryCount() == 1) {
      EXPECT_EQ(stack.PopInt(), 0x5EED);
    }
    return result;
  }

  // Call for an action whose result is a text, or an int.
  std::string CallText(uint16_t action, const std::vector<ScriptValue>& arguments) {
    std::optional<ScriptValue> result = Call(action, arguments, S(""));
    // Neither this text nor the -999 below is expected by a test, so an abort shows up as a
    // mismatch instead of passing for an empty answer.
    return result ? std::get<std::string>(*result) : "<aborted>";
  }
  int32_t CallInt(uint16_t action, const std::vector<ScriptValue>& arguments) {
    std::optional<ScriptValue> result = Call(action, arguments, 0);
    return result ? std::get<int32_t>(*result) : -999;
  }

  // The order of these members matters: the manager is built with the output and the temporary
  // path, the host with the manager and the output. Destruction runs backwards, so the host goes
  // before the things it points to.
  qrl_test::GameTree tree;
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  std::unique_ptr<ResourceManager> manager = std::make_unique<ResourceManager>(&output, temp.Path() + "/");
  QRScriptHost host{manager.get(), nullptr, ScriptHostSettings{}, &output};
  QRScriptStack stack;
};

// ---- Scripts ------------------------------------------------------------------------------------

// Assembles the constants so that the first argument ends on top.
void EmitArguments(ncs_asm::Assembler& a, const std::vector<ScriptValue>& arguments) {
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
    // Handles ints and strings alone. A value of another type would emit nothing while EmitCall
    // still counted it as an argument.
    if (const auto* i = std::get_if<int32_t>(&*it)) a.Const(*i);
    if (const auto* s = std::get_if<std::string>(&*it)) a.Const(std::string_view(*s));
  }
}

// Calls the action and prints its int or string result, if it has one.
void EmitCall(ncs_asm::Assembler& a, uint16_t action, const std::vector<ScriptValue>& arguments,
              const std::optional<ScriptValue>& like) {
  EmitArguments(a, arguments);
  a.Action(action, static_cast<uint8_t>(arguments.size()));
  // Printing makes the result visible in the output and also takes it off the stack. Without it
  // the script would end with an entry too many and not be the clean run RunScript looks for.
  if (like) a.Action(std::holds_alternative<int32_t>(*like) ? kPrintInteger : kPrintString, 1);
}

std::string PrintedLine(const ScriptValue& value) {
  if (const auto* i = std::get_if<int32_t>(&value)) return "PrintInteger: " + std::to_string(*i) + "\n";
  return "PrintString: " + std::get<std::string>(value) + "\n";
}

// Runs the code, ended with RETN, as a script; a clean run that leaves the
// stack as it found it gives the default value -7.
int32_t RunScript(QRScriptHost& host, ncs_asm::Assembler& a) {
  // Appends the closing instruction itself, so callers emit just the body and use an assembler for
  // one run.
  a.Retn();
  std::shared_ptr<QRScriptReader> program = QRScriptReader::FromFileImage(a.Build(), "tables");
  program->SetName("tables");
  return host.VM().ExecuteScript(program, ObjectId{0x80000001u}, INVALID_OBJECT_ID, {}, -7, 0);
}

// ---- One call per case --------------------------------------------------------------------------

struct TableCase {
  // Also the name of the generated test, so it must be unique and consist of letters, digits or
  // underscores.
  const char* label;
  uint16_t action;
  std::vector<ScriptValue> arguments;  // in script order
  // Empty for an action that pushes nothing. Otherwise its type also decides how the result is
  // popped or printed.
  std::optional<ScriptValue> result;
  // The exact text the action itself writes; left empty, it demands silence.
  std::string output = "";
};

// Lets the test framework show a failing case by its label instead of dumping its bytes.
std::ostream& operator<<(std::ostream& os, const TableCase& c) { return os << c.label; }

const std::vector<TableCase>& Cases() {
  // Built on first use, so it is ready when the suite is instantiated, and it lives on for the
  // references handed out. In 0x01000004 the high bit asks for the alternate table and the rest is
  // number 4; with no such table the answer is "base4". Rows outside 0 and 1 give an empty text in
  // silence, while an unknown column or table also warns.
  static const std::vector<TableCase> cases = {
      {"NoStrRef", kGetStringByStrRef, {-1}, S("")},
      {"StrRef", kGetStringByStrRef, {2}, S("base2")},
      {"StrRefWithGender", kGetStringByStrRef, {3, 1}, S("base3")},
      {"NoStrRefWithGender", kGetStringByStrRef, {-1, 1}, S("")},
      {"AlternateBitFallsBackToTheBaseTable", kGetStringByStrRef, {0x01000004}, S("base4")},
      {"StrRefPastTheTable", kGetStringByStrRef, {5}, S("")},
      {"StrRefPastTheTableWithGender", kGetStringByStrRef, {99, 0}, S("")},
      {"Cell", kGet2DAString, {S("spells"), S("Name"), 0}, S("Fire Ball")},
      {"CellOfStars", kGet2DAString, {S("spells"), S("Name"), 1}, S("****")},
      {"RowPastTheEnd", kGet2DAString, {S("spells"), S("Cost"), 2}, S("")},
      {"NegativeRow", kGet2DAString, {S("spells"), S("Label"), -1}, S("")},
      {"UnknownColumn",
       kGet2DAString,
       {S("spells"), S("Nope"), 0},
       S(""),
       "WARNING: Failed to access 2DA 'spells' ('Nope'/0): exception 'Illegal 2DA column reference: 'Nope'.'.\n"},
      {"MissingTable",
       kGet2DAString,
       {S("nothere"), S("Label"), 3},
       S(""),
       "WARNING: Failed to access 2DA 'nothere' ('Label'/3): exception 'Failed to locate RESREF 'nothere''.\n"},
      {"Rows", kGetNum2DARows, {S("spells")}, 2},
      {"Columns", kGetNum2DAColumns, {S("spells")}, 3},
      {"RowsOfAMissingTable", kGetNum2DARows, {S("nothere")}, 0, MissingTableWarning("nothere")},
      {"ColumnsOfAMissingTable", kGetNum2DAColumns, {S("nothere")}, 0, MissingTableWarning("nothere")},
      {"ClearCache", kClear2DACache, {}, std::nullopt},
  };
  return cases;
}

class TableActionTest : public TablesTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(TableActionTest, PopsItsArgumentsAndPushesTheText) {
  const TableCase& c = GetParam();
  Load();
  std::optional<ScriptValue> got = Call(c.action, c.arguments, c.result);
  EXPECT_FALSE(host.VM().IsAborted()) << output.text;
  // Compared even when nothing is expected, so an extra warning fails the case.
  EXPECT_EQ(output.text, c.output);
  // Must stop the test on a difference: the next lines dereference both optionals.
  ASSERT_EQ(got.has_value(), c.result.has_value());
  if (got) {
    EXPECT_TRUE(qrl_test::SameValue(*got, *c.result)) << "got " << Describe(*got) << ", want "
                                                      << Describe(*c.result);
  }
}

TEST_P(TableActionTest, GivesTheSameInAScript) {
  const TableCase& c = GetParam();
  Load();
  ncs_asm::Assembler a;
  EmitCall(a, c.action, c.arguments, c.result);
  EXPECT_EQ(RunScript(host, a), -7);
  // A warning comes before the printed line, since the action has finished by the time its result
  // is printed.
  EXPECT_EQ(output.text, c.output + (c.result ? PrintedLine(*c.result) : ""));
}

INSTANTIATE_TEST_SUITE_P(Tables, TableActionTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TableCase>& param) { return param.param.label; });

// ---- Behaviour over several calls ---------------------------------------------------------------

TEST_F(TablesTest, StrRefsWithoutATalkTable) {
  // The numbers asked for below cover no text, an ordinary text and the alternate table with a
  // gender. Each gives an empty text without a warning or an abort.
  Load("");  // no install directory: no dialog.tlk, and no warning about it
  EXPECT_EQ(CallText(kGetStringByStrRef, {-1}), "");
  EXPECT_EQ(CallText(kGetStringByStrRef, {2}), "");
  EXPECT_EQ(CallText(kGetStringByStrRef, {0x01000002, 1}), "");
  EXPECT_FALSE(host.VM().IsAborted());
  EXPECT_EQ(output.text, "");
}

TEST_F(TablesTest, AMissingTableWarnsOnceUntilTheScriptClearsTheCache) {
  Load();
  ncs_asm::Assembler a;
  EmitCall(a, kGet2DAString, {S("nothere"), S("Label"), 0}, S(""));
  // Another column and row of the same table, yet no second warning: the failure is remembered for
  // the table, not for the cell. The two counts after it stay silent for the same reason.
  EmitCall(a, kGet2DAString, {S("nothere"), S("Name"), 1}, S(""));
  EmitCall(a, kGetNum2DARows, {S("nothere")}, 0);
  EmitCall(a, kGetNum2DAColumns, {S("nothere")}, 0);
  EmitCall(a, kClear2DACache, {}, std::nullopt);
  // The first access after the clearing warns again, this time in the form of the count actions.
  // The Get2DAString that follows is silent once more.
  EmitCall(a, kGetNum2DARows, {S("nothere")}, 0);
  EmitCall(a, kGet2DAString, {S("nothere"), S("Label"), 0}, S(""));
  EXPECT_EQ(RunScript(host, a), -7);
  EXPECT_EQ(output.text,
            "WARNING: Failed to access 2DA 'nothere' ('Label'/0): exception 'Failed to locate RESREF 'nothere''.\n"
            "PrintString: \nPrintString: \nPrintInteger: 0\nPrintInteger: 0\n" +
                MissingTableWarning("nothere") + "PrintInteger: 0\nPrintString: \n");
}

TEST_F(TablesTest, ClearingTheCacheMakesAFailedTableBeTriedAgain) {
  // The version in the first line isn't the one the reader accepts, so the file is found but fails
  // to load. That is a different failure from a missing table, and it is remembered in the same
  // way.
  tree.File("home/override/later.2da", "2DA V1.0\nLabel\n");
  Load();
  const std::string warning = "WARNING: Failed to access 2DA 'later' ('Label'/0): exception 'Unrecognized file "
                              "format on .2DA '" + tree.Home() + "/override//later.2da'.'.\n";
  EXPECT_EQ(CallText(kGet2DAString, {S("later"), S("Label"), 0}), "");
  EXPECT_EQ(output.text, warning);

  // The file on disk is readable from here on, but the remembered failure still answers: an empty
  // text, zero rows and no new warning.
  tree.File("home/override/later.2da", "2DA V2.0\n\nLabel\n0 Mended\n");
  EXPECT_EQ(CallText(kGet2DAString, {S("later"), S("Label"), 0}), "");  // still remembered
  EXPECT_EQ(CallInt(kGetNum2DARows, {S("later")}), 0);
  EXPECT_EQ(output.text, warning);

  EXPECT_FALSE(Call(kClear2DACache, {}, std::nullopt).has_value());
  EXPECT_EQ(CallText(kGet2DAString, {S("later"), S("Label"), 0}), "Mended");
  EXPECT_EQ(CallInt(kGetNum2DARows, {S("later")}), 1);
  EXPECT_FALSE(host.VM().IsAborted());
  // Still the single warning from the first attempt; neither the remembered failure nor the
  // successful reload adds one.
  EXPECT_EQ(output.text, warning);
}

TEST_F(TablesTest, ClearingTheCacheRereadsALoadedTable) {
  Load();
  EXPECT_EQ(CallInt(kGetNum2DARows, {S("spells")}), 2);
  // Now three rows and one column. The count stays 2 until the cache is cleared, then both new
  // numbers appear, so the two shapes differ enough to tell old from new.
  tree.File("home/override/spells.2da", "2DA V2.0\n\nLabel\n0 a\n1 b\n2 c\n");
  EXPECT_EQ(CallInt(kGetNum2DARows, {S("spells")}), 2);
  Call(kClear2DACache, {}, std::nullopt);
  EXPECT_EQ(CallInt(kGetNum2DARows, {S("spells")}), 3);
  EXPECT_EQ(CallInt(kGetNum2DAColumns, {S("spells")}), 1);
  EXPECT_EQ(output.text, "");
}

TEST_F(TablesTest, ATextOutsideTheTalkTableAbortsTheScript) {
  std::string bytes = DialogTable();
  // Gives entry 1 a text size of 5000 bytes, far more than the file holds. The offset can come
  // from an empty writer because it depends on the entry's number, not on the texts added.
  qrl_test::PutU32(bytes, qrl_test::TlkWriter().EntryOffset(1) + qrl_test::TlkWriter::kTextSizeInEntry, 5000);
  tree.File("install/dialog.tlk", bytes);
  Load();
  // The damaged entry affects neither the loading nor its neighbour; the error appears when entry
  // 1 itself is read.
  EXPECT_EQ(CallText(kGetStringByStrRef, {0}), "base0");
  stack.PushInt(0x5EED);
  stack.PushInt(1);
  host.OnExecuteAction(host.VM(), stack, kGetStringByStrRef, 1);
  EXPECT_TRUE(host.VM().IsAborted());
  EXPECT_EQ(output.text, "QRScriptHost::OnExecuteAction: Exception 'ReadFile( Read String ) failed.' executing "
                         "action GetStringByStrRef (239).\n");
  EXPECT_EQ(stack.GetEntryCount(), 1u);  // the argument was popped, nothing pushed
}

TEST_F(TablesTest, AWrongArgumentTypeAbortsTheScript) {
  Load();
  // The row goes first and the table's name last, on top. With a 7 there, the very first argument
  // read has the wrong type.
  stack.PushInt(0);
  stack.PushString("Label");
  stack.PushInt(7);  // where the table's name belongs
  host.OnExecuteAction(host.VM(), stack, kGet2DAString, 3);
  EXPECT_TRUE(host.VM().IsAborted());
  // Checks the end of the message and leaves the wording of the exception open.
  EXPECT_NE(output.text.find("executing action Get2DAString (710).\n"), std::string::npos) << output.text;
  EXPECT_EQ(output.text.find("WARNING"), std::string::npos) << "no table was looked up: " << output.text;
}

}  // namespace
