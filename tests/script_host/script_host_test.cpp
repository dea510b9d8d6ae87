// The host: its action table, dispatch, debug levels, failure reports and
// default engine structures, called the way the VM's ACTION instruction
// calls it.
#include "script_host/script_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "ncs_asm/assembler.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "support/action_names.h"
#include "support/capture_output.h"

namespace {

// The table is checked in two passes. The hand-picked rows catch names that have slipped against
// their numbers, and the loop over all indices catches gaps, empty names and repeats. Valid
// indices run from 0 to 1057.
TEST(ActionTableTest, HoldsEveryActionByIndexWithItsName) {
  qrl_test::CaptureOutput output;
  QRScriptHost host(nullptr, nullptr, ScriptHostSettings{}, &output);
  EXPECT_EQ(QRScriptHost::ACTION_COUNT, 1058u);
  struct Named {
    uint32_t index;
    const char* name;
  };
  // Checked by hand against the list of actions: the first and last of
  // several lines, both ends of the table and some oddly spelled names.
  const Named expected[] = {
      {0, "Random"},
      {9, "ClearAllActions"},
      {67, "fabs"},
      {77, "abs"},
      {95, "d2"},
      {103, "d100"},
      {239, "GetStringByStrRef"},
      {396, "IntToHexString"},
      {564, "EndGame"},
      {687, "ItemPropertyHealersKit"},
      {790, "EffectQRL2ParticleEffect"},
      {878, "SetQRL2Fog"},
      {896, "GetTRUEBaseAttackBonus"},
      {926, "QRLXGetInt"},
      {931, "QRLXSetString"},
      {999, "GetNextSubArea"},
      {1017, "GetTalkTableLanguage"},
      {1057, "RecallCreatureFromLimboToLocation"},
  };
  for (const Named& n : expected) {
    const QRScriptHost::ActionEntry* entry = host.FindAction(n.index);
    ASSERT_NE(entry, nullptr) << n.index;
    EXPECT_STREQ(entry->name, n.name) << n.index;
    EXPECT_EQ(entry->index, n.index);
  }
  // 1058 is the first index past the end and 0xFFFF the largest a 16-bit action number can hold.
  // Both must give null, so callers have to test the result before using it.
  EXPECT_EQ(host.FindAction(1058), nullptr);
  EXPECT_EQ(host.FindAction(0xFFFF), nullptr);

  // A set drops repeats, so its size equals the number of rows only when no two rows share a name.
  std::set<std::string> names;
  for (uint32_t i = 0; i < QRScriptHost::ACTION_COUNT; ++i) {
    const QRScriptHost::ActionEntry* entry = host.FindAction(i);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->index, i);
    ASSERT_NE(entry->name, nullptr);
    EXPECT_GT(std::strlen(entry->name), 0u);
    names.insert(entry->name);
  }
  EXPECT_EQ(names.size(), 1058u) << "every name once";
}

// The host's own 76 actions; the eight rows of the deferred-command,
// talk-table and 2DA actions come with their own handlers.
const std::set<uint32_t>& HostActions() {
  // Built on the first call and then shared by reference, so the loops over the whole table do not
  // rebuild it for each index.
  static const std::set<uint32_t> actions = {
      0,   1,   2,   3,   4,   5,   42,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,
      71,  72,  73,  74,  75,  76,  77,  92,  95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 121,
      122, 123, 137, 141, 142, 144, 145, 218, 219, 230, 231, 232, 233, 272, 396, 512, 513, 560, 564,
      578, 849, 861, 862, 911, 922, 926, 927, 928, 929, 930, 931, 936, 937, 938, 1010, 1011, 1014, 1017};
  return actions;
}
// These eight have handlers too, which makes 76 + 8 = 84 implemented rows and leaves 1058 - 84 =
// 974 without one.
const std::set<uint32_t> kLaterActions = {6, 7, 8, 239, 710, 925, 986, 987};

// Compares in both directions: a listed action without a handler fails, and so does a handler
// whose number is in neither list. Adding a handler therefore means adding its number here as
// well.
TEST(ActionTableTest, OnlyTheImplementedActionsHaveHandlers) {
  qrl_test::CaptureOutput output;
  QRScriptHost host(nullptr, nullptr, ScriptHostSettings{}, &output);
  // A number typed twice would vanish in the set, so the size is checked before the list is relied
  // on.
  ASSERT_EQ(HostActions().size(), 76u);
  for (uint32_t i = 0; i < QRScriptHost::ACTION_COUNT; ++i) {
    if (kLaterActions.count(i) == 1) {
      EXPECT_TRUE(host.IsImplemented(i)) << i << " " << host.FindAction(i)->name;
      continue;
    }
    EXPECT_EQ(host.IsImplemented(i), HostActions().count(i) == 1) << i << " " << host.FindAction(i)->name;
  }
}

// Calls OnExecuteAction directly on a stack of its own, with no script running. No run ends here,
// so the abort flag stays set after the call and the tests can read it.
class DispatchTest : public ::testing::Test {
 protected:
  // Replaces the host, and with it the VM and its abort flag. The output and the stack belong to
  // the fixture and carry over.
  void MakeHost(int32_t level) { host = std::make_unique<QRScriptHost>(nullptr, nullptr, ScriptHostSettings{level}, &output); }

  // Declared before the host, which keeps a pointer to it: members are destroyed in reverse order,
  // so the host goes first.
  qrl_test::CaptureOutput output;
  std::unique_ptr<QRScriptHost> host = std::make_unique<QRScriptHost>(nullptr, nullptr, ScriptHostSettings{}, &output);
  QRScriptStack stack;
};

// With no handler nothing is popped, although the call announces one argument. The abort flag is
// what stops the script, not the state of the stack.
TEST_F(DispatchTest, UnimplementedActionReportsAndAbortsLeavingItsArguments) {
  stack.PushInt(3);
  host->OnExecuteAction(host->VM(), stack, 9, 1);
  // The spelling of the message is part of the expected text and has to match the host's letter
  // for letter.
  EXPECT_EQ(output.text, "QRSCRIPTHOST: Unimplmented action ClearAllActions/9.\n");
  EXPECT_TRUE(host->VM().IsAborted());
  EXPECT_EQ(stack.GetEntryCount(), 1u);
}

// The debug level governs only the message. The abort must not depend on it, or a script would
// behave differently when run quietly.
TEST_F(DispatchTest, UnimplementedActionAtLevelZeroIsSilentButAborts) {
  MakeHost(0);
  host->OnExecuteAction(host->VM(), stack, 1057, 0);
  EXPECT_EQ(output.text, "");
  EXPECT_TRUE(host->VM().IsAborted());
}

TEST_F(DispatchTest, EveryUnimplementedRowNamesItselfAndAborts) {
  int rows = 0;
  for (uint32_t index = 0; index < QRScriptHost::ACTION_COUNT; ++index) {
    if (HostActions().count(index) == 1 || kLaterActions.count(index) == 1) continue;
    // A new host for each row, so that an abort flag left by the row before cannot satisfy the
    // check below.
    MakeHost(1);
    stack.PushInt(1);
    host->OnExecuteAction(host->VM(), stack, index, 1);
    ASSERT_EQ(output.text, "QRSCRIPTHOST: Unimplmented action " + std::string(host->FindAction(index)->name) +
                               "/" + std::to_string(index) + ".\n");
    ASSERT_TRUE(host->VM().IsAborted()) << index;
    ASSERT_EQ(stack.GetEntryCount(), 1u) << "pops nothing, pushes nothing";
    // Removes the argument the dispatch left behind. The stack is shared by all rows, and the
    // count of one would be wrong from the second row on.
    stack.PopInt();
    output.Clear();
    ++rows;
  }
  // 1058 rows less the 76 and the 8 implemented ones. The count shows that the loop did not skip
  // rows unnoticed.
  EXPECT_EQ(rows, 974);
}

TEST_F(DispatchTest, IndexBeyondTheTableAbortsAndIsTracedAsInvalid) {
  host->OnExecuteAction(host->VM(), stack, 1058, 2);
  EXPECT_EQ(output.text, "");  // only the level-2 trace names it
  EXPECT_TRUE(host->VM().IsAborted());

  // The new host starts with a clear flag, so the second abort check speaks for the index 0xFFFF
  // alone.
  MakeHost(2);
  host->OnExecuteAction(host->VM(), stack, 0xFFFF, 2);
  EXPECT_EQ(output.text, "QRScriptHost::OnExecuteAction: Executing action <INVALID> (65535) with 2 arguments.\n");
  EXPECT_TRUE(host->VM().IsAborted());
}

// The trace line is written before the handler runs, so it stands ahead of the handler's own
// output.
TEST_F(DispatchTest, LevelTwoTracesImplementedActionsToo) {
  MakeHost(2);
  stack.PushInt(7);
  host->OnExecuteAction(host->VM(), stack, 4, 1);
  EXPECT_EQ(output.text,
            "QRScriptHost::OnExecuteAction: Executing action PrintInteger (4) with 1 arguments.\n"
            "PrintInteger: 7\n");
  EXPECT_FALSE(host->VM().IsAborted());
}

// The failed pop throws inside the handler. OnExecuteAction catches it and turns it into a message
// with the action's name and number, so nothing is thrown to this direct caller.
TEST_F(DispatchTest, WrongArgumentTypeIsReportedWithTheActionAndAborts) {
  stack.PushString("not an int");
  host->OnExecuteAction(host->VM(), stack, 4, 1);
  EXPECT_EQ(output.text,
            "QRScriptHost::OnExecuteAction: Exception 'attempted to pop entry of wrong type from stack' "
            "executing action PrintInteger (4).\n");
  EXPECT_TRUE(host->VM().IsAborted());
}

// The destination is popped first and is there; the next pop finds the stack empty. The error
// comes from that pop, not from comparing the announced three arguments with the stack.
TEST_F(DispatchTest, MissingArgumentIsReportedWithTheActionAndAborts) {
  stack.PushString("destination");  // InsertString needs three
  host->OnExecuteAction(host->VM(), stack, 64, 3);
  EXPECT_EQ(output.text,
            "QRScriptHost::OnExecuteAction: Exception 'attempted to pop entry from empty stack' "
            "executing action InsertString (64).\n");
  EXPECT_TRUE(host->VM().IsAborted());
}

TEST_F(DispatchTest, HandlerFailureAtLevelZeroIsSilentButAborts) {
  MakeHost(0);
  host->OnExecuteAction(host->VM(), stack, 1, 1);  // PrintString on an empty stack
  EXPECT_EQ(output.text, "");
  EXPECT_TRUE(host->VM().IsAborted());
}

// A setting outside 0 to 3 is replaced by 1, not moved to the nearest bound: 4 gives 1 rather than
// 3, and -1 gives 1 rather than 0.
TEST(ScriptHostTest, DebugLevelIsTakenOnlyFromZeroToThree) {
  qrl_test::CaptureOutput output;
  const struct {
    int32_t setting;
    int32_t level;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 1}, {7, 1}, {-1, 1}, {INT32_MIN, 1}};
  for (const auto& c : cases) {
    QRScriptHost host(nullptr, nullptr, ScriptHostSettings{c.setting}, &output);
    EXPECT_EQ(host.VM().GetDebugLevel(), c.level) << c.setting;
  }
}

TEST(ScriptHostTest, DefaultEngineStructuresOfTypeZeroCompareEqual) {
  qrl_test::CaptureOutput output;
  QRScriptHost host(nullptr, nullptr, ScriptHostSettings{}, &output);
  std::shared_ptr<EngineStructure> a = host.CreateEngineStructure(0);
  std::shared_ptr<EngineStructure> b = host.CreateEngineStructure(0);
  ASSERT_TRUE(a && b);
  // Comparing shared pointers compares addresses, so this shows two separate objects. Their
  // equality below then has to come from their contents.
  EXPECT_NE(a, b);
  EXPECT_EQ(a->GetEngineType(), 0);
  EXPECT_TRUE(a->IsEqual(*b));
  // The cast to a reference throws if the structure is of another class, which fails the test
  // instead of reading a wrong object.
  EXPECT_EQ(dynamic_cast<HostEngineStructure&>(*a).Value(), -1);
  // Types without a default structure give null and no message. The braces turn the type into an
  // int, since a uint8_t would be printed as a character.
  for (uint8_t type = 1; type <= 9; ++type) EXPECT_EQ(host.CreateEngineStructure(type), nullptr) << int{type};
  EXPECT_EQ(output.text, "");
}

// ---- Scripts run by the VM -------------------------------------------------------------------------

class ScriptRunTest : public ::testing::Test {
 protected:
  void MakeHost(int32_t level) {
    host = std::make_unique<QRScriptHost>(nullptr, nullptr, ScriptHostSettings{level}, &output);
  }
  // Runs the code as a script named "script" with default return value -7.
  int32_t Run(const ncs_asm::Assembler& a) {
    // The assembled bytes are read straight from memory, so these tests need no files.
    std::shared_ptr<QRScriptReader> program = QRScriptReader::FromFileImage(a.Build(), "script");
    program->SetName("script");
    // The default of -7 tells two endings apart: a script that ends normally without a result
    // gives -7, while an aborted one gives 0.
    return host->VM().ExecuteScript(program, INVALID_OBJECT_ID, INVALID_OBJECT_ID, {}, -7, 0);
  }
  // PrintString("before"), then `action` with one int argument, then
  // PrintString("after").
  static ncs_asm::Assembler AroundAction(uint16_t action) {
    ncs_asm::Assembler a;
    a.Const("before").Action(1, 1).Const(3).Action(action, 1).Const("after").Action(1, 1).Retn();
    return a;
  }

  qrl_test::CaptureOutput output;
  // Empty until a test calls MakeHost, which each test does first to choose its debug level.
  std::unique_ptr<QRScriptHost> host;
};

TEST_F(ScriptRunTest, UnimplementedActionEndsTheScriptWithResultZero) {
  MakeHost(1);
  EXPECT_EQ(Run(AroundAction(9)), 0);
  // Guards the two indexed reads below. The count is a lower bound because the VM may add its own
  // line about the abort.
  ASSERT_GE(output.messages.size(), 2u);
  EXPECT_EQ(output.messages[0], "PrintString: before\n");
  EXPECT_EQ(output.messages[1], "QRSCRIPTHOST: Unimplmented action ClearAllActions/9.\n");
  EXPECT_EQ(output.text.find("after"), std::string::npos) << output.text;
  EXPECT_FALSE(host->VM().IsAborted()) << "cleared when the outermost run ends";
}

// Comparing the whole output shows that the VM's report of the abort is silenced too, not only the
// host's message.
TEST_F(ScriptRunTest, UnimplementedActionAtLevelZeroPrintsNothingAndStillEndsTheScript) {
  MakeHost(0);
  EXPECT_EQ(Run(AroundAction(9)), 0);
  EXPECT_EQ(output.text, "PrintString: before\n");
}

// The level-3 trace line of an ACTION names the action with its prototype
// after the stack; other lines are unchanged, and a number beyond the table
// stays bare.
TEST_F(ScriptRunTest, LevelThreeTraceNamesEachAction) {
  MakeHost(3);
  ncs_asm::Assembler a;
  a.Const(-3)
      .Action(qrl_test::ActionNumber("abs"), 1)
      .Action(qrl_test::ActionNumber("PrintInteger"), 1)
      .Action(5000, 0)
      .Retn();
  Run(a);
  // CONSTI takes 6 bytes and each ACTION 5, which gives the addresses 0, 6, 0x0B and 0x10. The one
  // entry on the stack is -3, shown as FFFFFFFD, and SP=4 is its size in bytes.
  const std::string abs_line =
      "QRScriptVM::ExecuteInstructions( script ): PC=00000006: 05.00   ACTION   [SP=00000004 BP=00000000]  "
      "S=FFFFFFFD.01  ACTION abs (77), 1 arg -> int\n";
  const std::string print_line =
      "QRScriptVM::ExecuteInstructions( script ): PC=0000000B: 05.00   ACTION   [SP=00000004 BP=00000000]  "
      "S=00000003.01  ACTION PrintInteger (4), 1 arg -> void\n";
  // PrintInteger has taken the last entry, so the stack is empty here. 5000 lies past index 1057,
  // so no name or prototype follows.
  const std::string beyond_line =
      "QRScriptVM::ExecuteInstructions( script ): PC=00000010: 05.00   ACTION   [SP=00000000 BP=00000000]  S=\n";
  EXPECT_NE(output.text.find(abs_line), std::string::npos) << output.text;
  EXPECT_NE(output.text.find(print_line), std::string::npos) << output.text;
  EXPECT_NE(output.text.find(beyond_line), std::string::npos) << output.text;
  EXPECT_NE(output.text.find("PC=00000000: 04.03   CONSTI   [SP=00000000 BP=00000000]  S=\n"), std::string::npos)
      << output.text;
}

TEST_F(ScriptRunTest, LevelTwoTracesEveryActionCall) {
  MakeHost(2);
  ncs_asm::Assembler a;
  a.Const(-3).Action(77, 1).Action(4, 1).Retn();  // PrintInteger(abs(-3))
  Run(a);
  // Between the VM's own lines at this level, in this order:
  const std::string expected =
      "QRScriptHost::OnExecuteAction: Executing action abs (77) with 1 arguments.\n"
      "QRScriptHost::OnExecuteAction: Executing action PrintInteger (4) with 1 arguments.\n"
      "PrintInteger: 3\n";
  // Searching for the three lines as one string checks their order, and that nothing is written
  // between them.
  EXPECT_NE(output.text.find(expected), std::string::npos) << output.text;
}

TEST_F(ScriptRunTest, StackErrorInAHandlerAbortsTheScriptAndTheHostGoesOn) {
  MakeHost(1);
  ncs_asm::Assembler bad;
  bad.Const(1.5f).Action(4, 1).Const("after").Action(1, 1).Retn();  // PrintInteger of a float
  EXPECT_EQ(Run(bad), 0);
  ASSERT_FALSE(output.messages.empty());
  EXPECT_EQ(output.messages[0],
            "QRScriptHost::OnExecuteAction: Exception 'attempted to pop entry of wrong type from stack' "
            "executing action PrintInteger (4).\n");
  EXPECT_EQ(output.text.find("after"), std::string::npos) << output.text;

  output.Clear();
  ncs_asm::Assembler good;
  good.Const("again").Action(1, 1).Retn();
  // The result is the default again, so the abort of the run before did not carry over to this
  // one.
  EXPECT_EQ(Run(good), -7);
  EXPECT_EQ(output.text, "PrintString: again\n");
}

// EndGame prints its argument and returns like any other action: the script runs on to its end and
// gives the default result, not the 0 of an abort.
TEST_F(ScriptRunTest, EndGameIsOnlyReportedAndTheScriptGoesOn) {
  MakeHost(1);
  ncs_asm::Assembler a;
  a.Const("now").Action(564, 1).Const("after").Action(1, 1).Retn();
  EXPECT_EQ(Run(a), -7);
  EXPECT_EQ(output.text, "Script requests server shutdown via EndGame (now).\nPrintString: after\n");
}

TEST_F(ScriptRunTest, ArgumentsArePoppedFirstArgumentFirst) {
  MakeHost(1);
  ncs_asm::Assembler a;
  // InsertString("abc", "X", 1): the position is pushed first, the
  // destination last, so the destination is on top.
  a.Const(1).Const("X").Const("abc").Action(64, 3).Action(1, 1).Retn();
  // The result of InsertString stays on top of the stack and becomes PrintString's argument.
  // Position 1 puts the X after the first character of abc.
  EXPECT_EQ(Run(a), -7);
  EXPECT_EQ(output.text, "PrintString: aXbc\n");
}

}  // namespace
