// Simulated actions (-stubs): the prototypes of the action table against the
// repository's copy of the action list, the stub of every unimplemented
// action (stack balanced, typed default pushed), engine structures with
// contents, registered handlers, and the stub summary and console lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script_host/action_prototype.h"
#include "script_host/action_value.h"
#include "script_host/engine_structures.h"
#include "script_host/script_host.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "support/capture_output.h"

namespace {

// Checks the script host's simulated actions from the text of the action table up to the console
// lines. The first tests compare the table with a tab-separated list and the parser with the
// precomputed call shapes. The StubTest cases then dispatch actions by hand: they push the
// arguments in reverse, call OnExecuteAction and look at what is left on the stack and in the
// captured output. A stub takes its argument and result types from the parsed prototype, so the
// dispatch tests rest on what the table tests establish. The last test runs a host with default
// settings, where these actions have no handler.
std::vector<std::vector<std::string>> ReadActionList() {
  std::ifstream file(std::string(QRL_SOURCE_DIR) + "/tests/script_host/data/actions.tsv");
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(file, line);  // the header
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    // getline yields no field after a final tab, so an action without parameters would give three
    // fields. For a line such as "5<tab>Name<tab>int<tab>" this adds the empty fourth one, which
    // the size check in the table test needs.
    if (line.ends_with('\t')) fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

TEST(ActionPrototypeTest, TheTableHoldsEveryPrototypeOfTheActionList) {
  const auto rows = ReadActionList();
  // A list that can't be opened gives zero rows and stops here, before rows[i] is read out of
  // range.
  ASSERT_EQ(rows.size(), QRScriptHost::ACTION_COUNT);
  const QRScriptHost::ActionRow* table = QRScriptHost::ActionRows();
  for (uint32_t i = 0; i < QRScriptHost::ACTION_COUNT; ++i) {
    // Must stop the test, not merely record a failure, because the next lines index fields 0 to 3.
    ASSERT_EQ(rows[i].size(), 4u) << "line of action " << i;
    EXPECT_EQ(rows[i][0], std::to_string(i));
    EXPECT_EQ(rows[i][1], table[i].name) << i;
    EXPECT_EQ(rows[i][2], table[i].return_type) << table[i].name;
    EXPECT_EQ(rows[i][3], table[i].parameters) << table[i].name;
    EXPECT_NO_THROW(QRScriptHost::Prototype(i)) << table[i].name;
  }
}

// The call shapes and the index of the names are worked out when the
// program is compiled, apart from the parser: they must agree with it.
TEST(ActionPrototypeTest, ShapesAndNameIndexAgreeWithTheParsedTable) {
  const QRScriptHost::ActionRow* table = QRScriptHost::ActionRows();
  for (uint32_t i = 0; i < QRScriptHost::ACTION_COUNT; ++i) {
    const ActionPrototype& prototype = QRScriptHost::Prototype(i);
    const QRScriptHost::CallShape& shape = QRScriptHost::Shape(i);
    // Compares addresses, not contents: Prototype must hand out a reference to one stored object,
    // so callers may keep the reference and repeated calls cost no new parse.
    EXPECT_EQ(&prototype, &QRScriptHost::Prototype(i)) << "parsed once: " << table[i].name;
    EXPECT_EQ(QRScriptHost::FindActionIndex(table[i].name), i);
    EXPECT_EQ(shape.return_type, prototype.return_type) << table[i].name;
    // Stops on a difference, since the loop below uses the shape's count to index the parser's
    // parameter vector.
    ASSERT_EQ(shape.parameter_count, prototype.parameters.size()) << table[i].name;
    for (uint32_t k = 0; k < shape.parameter_count; ++k) {
      EXPECT_EQ(shape.types[k], prototype.parameters[k].type) << table[i].name << " parameter " << k;
      // cells is cumulative: entry k + 1 holds the stack cells of the first k + 1 arguments
      // together, not those of parameter k alone. For an int followed by a vector, entry 1 is 1
      // and entry 2 is 4.
      EXPECT_EQ(shape.cells[k + 1], prototype.CellsOf(k + 1)) << table[i].name << " parameter " << k;
    }
  }
  const uint32_t none = QRScriptHost::ACTION_COUNT;
  // Near misses of real names: a shortened one, a lengthened one, another letter case and a
  // trailing blank. A lookup that compares prefixes or ignores case would find some of them. An
  // unknown name gives ACTION_COUNT, one past the last valid index.
  for (const char* name : {"", "GetTa", "GetTagX", "gettag", "Random "}) {
    EXPECT_EQ(QRScriptHost::FindActionIndex(name), none) << '"' << name << '"';
  }
  // The first and the last row, where a search over an index of names is most likely to be off by
  // one.
  EXPECT_EQ(QRScriptHost::FindActionIndex("Random"), 0u);
  EXPECT_EQ(QRScriptHost::FindActionIndex("RecallCreatureFromLimboToLocation"), none - 1);
}

TEST(ActionPrototypeTest, ReadsTypesNamesAndDefaults) {
  const ActionPrototype p =
      ParseActionPrototype("effect", "int nCasterLevel;action aOnDispel;vector v=[0.0,1.0,2.0];object o=OBJECT_SELF");
  EXPECT_EQ(p.return_type, ValueType::kEffect);
  ASSERT_EQ(p.parameters.size(), 4u);
  EXPECT_EQ(p.parameters[1].type, ValueType::kAction);
  EXPECT_EQ(p.parameters[2].name, "v");
  EXPECT_EQ(p.parameters[2].default_text, "[0.0,1.0,2.0]");
  // Counts the parameters without a default, here the int and the action. One number is enough
  // because a parameter without a default may not follow one that has it; the list below has "int
  // a=1;int b" rejected.
  EXPECT_EQ(p.required_count, 2u);
  // The int takes one cell, the action none, the vector three and the object one, so four
  // arguments occupy five cells. Code that equates the argument count with the cell count goes
  // wrong on such a prototype.
  EXPECT_EQ(p.CellsOf(4), 1u + 0u + 3u + 1u);
  // The second argument is the object that stands for OBJECT_SELF. It has no effect on the vector,
  // but two lines below it becomes the value of `o`.
  const ActionValue v = ParseDefault(p.parameters[2], ObjectId{5});
  EXPECT_EQ(v.vector.y, 1.0f);
  EXPECT_EQ(ParseDefault(p.parameters[3], ObjectId{5}).object, ObjectId{5});

  const struct {
    const char* return_type;
    const char* parameters;
  } bad[] = {{"number", ""}, {"action", ""}, {"int", "int"}, {"int", "blob x"}, {"int", "int a=1;int b"},
             {"int", "int a=x"}, {"int", "object o=7"}, {"int", "int a;"}, {"int", "void v"}};
  // The rejected texts are, in order: an unknown return type, action as a return type, a parameter
  // without a name, an unknown parameter type, a required parameter after a default, an int
  // default that isn't a number, a number as an object default, a trailing separator and a void
  // parameter.
  for (const auto& b : bad) {
    EXPECT_THROW(ParseActionPrototype(b.return_type, b.parameters), std::invalid_argument) << b.parameters;
  }
}

// Pushes one argument of `type` (the first argument is pushed last).
void PushArgument(QRScriptStack& stack, ValueType type) {
  // Later tests rely on these exact values: the 7 is found again in EffectHeal, object 3 in "tag
  // of 3", and "text" in the printed stub lines. Changing one means changing the expected texts
  // too.
  switch (type) {
    case ValueType::kInt: stack.PushInt(7); break;
    case ValueType::kFloat: stack.PushFloat(1.5f); break;
    case ValueType::kString: stack.PushString("text"); break;
    case ValueType::kObject: stack.PushObjectId(ObjectId{3}); break;
    case ValueType::kVector: stack.PushVector(1, 2, 3); break;
    // An action argument counts in argc but has no stack cell, so nothing is pushed for it.
    case ValueType::kAction: break;
    // What remains are the engine structure types. Void can't get here from a parsed prototype, as
    // the parser refuses it for a parameter.
    default: stack.PushEngineStructure(DefaultEngineStructure(EngineTypeOf(type))); break;
  }
}

void PushArguments(QRScriptStack& stack, const ActionPrototype& prototype, uint32_t argc) {
  // Counts down with an unsigned index: the test comes before the decrement, so the loop ends
  // after index 0 and argc 0 pushes nothing. argc must not exceed the number of parameters, or the
  // vector is read past its end.
  for (uint32_t i = argc; i-- > 0;) PushArgument(stack, prototype.parameters[i].type);
}

// Fixture with a host whose stubs are switched on and whose messages go to `output`. Its two null
// pointers mean that it runs without a resource manager, so the cases need no game files.
class StubTest : public ::testing::Test {
 protected:
  // Level 1 keeps the stubs silent, which lets tests compare the whole output. StubLineTest passes
  // 2 to see a line per stubbed call.
  explicit StubTest(int32_t level = 1) {
    ScriptHostSettings settings(level);
    settings.Stubs = true;
    host = std::make_unique<QRScriptHost>(nullptr, nullptr, settings, &output);
  }

  // Calls `index` with `argc` arguments above a sentinel entry.
  void Call(uint32_t index, uint32_t argc) {
    // Drops results an earlier Call left behind, so that entry counts refer to this call alone.
    // The VM's aborted state isn't reset: after an abort a test needs a new host.
    stack.Reset();
    stack.PushInt(0x5EED);
    PushArguments(stack, QRScriptHost::Prototype(index), argc);
    host->OnExecuteAction(host->VM(), stack, index, argc);
  }

  // Declared before `host`, which keeps a pointer to it. Members are destroyed in reverse order,
  // so the output outlives the host.
  qrl_test::CaptureOutput output;
  std::unique_ptr<QRScriptHost> host;
  QRScriptStack stack;
};

// Every action without a handler, called with all its arguments and with
// only those that have no default: exactly the arguments go, exactly one
// value of the return type comes, and it is the empty value.
TEST_F(StubTest, EveryUnimplementedActionPopsItsArgumentsAndPushesTheEmptyValue) {
  int stubbed = 0;
  for (uint32_t index = 0; index < QRScriptHost::ACTION_COUNT; ++index) {
    if (host->IsImplemented(index)) continue;
    ++stubbed;
    const ActionPrototype& prototype = QRScriptHost::Prototype(index);
    // Where no parameter has a default, both counts are equal and the call is just made twice.
    for (uint32_t argc : {static_cast<uint32_t>(prototype.parameters.size()), prototype.required_count}) {
      const char* name = host->FindAction(index)->name;
      Call(index, argc);
      ASSERT_FALSE(host->VM().IsAborted()) << name << " " << output.text;
      const uint32_t cells = CellCount(prototype.return_type);
      // One sentinel plus the cells of the result: 1 for a void action, 2 for an int, 4 for a
      // vector. An argument left over or a missing result changes the sum.
      ASSERT_EQ(stack.GetEntryCount(), 1u + cells) << name << " with " << argc;
      switch (prototype.return_type) {
        case ValueType::kVoid: break;
        case ValueType::kInt: EXPECT_EQ(stack.PopInt(), 0) << name; break;
        case ValueType::kFloat: EXPECT_EQ(stack.PopFloat(), 0.0f) << name; break;
        case ValueType::kString: EXPECT_EQ(stack.PopString(), "") << name; break;
        case ValueType::kObject: EXPECT_EQ(stack.PopObjectId(), INVALID_OBJECT_ID) << name; break;
        case ValueType::kVector: {
          const ScriptVector v = stack.PopVector();
          EXPECT_TRUE(v.x == 0 && v.y == 0 && v.z == 0) << name;
          break;
        }
        default: {
          const auto structure = stack.PopEngineStructure(EngineTypeOf(prototype.return_type));
          // The stub must push a structure that can describe its contents; a null pointer or a
          // plain engine structure fails the cast.
          ASSERT_NE(dynamic_cast<const DescribedStructure*>(structure.get()), nullptr) << name;
          break;
        }
      }
      // Popped last: the right entry count alone wouldn't show that a stub took the caller's entry
      // and left an argument in its place.
      EXPECT_EQ(stack.PopInt(), 0x5EED) << name;
    }
  }
  // Comes to 969. The count guards the loop itself: if IsImplemented answered true too often, the
  // actions skipped above would go unnoticed. It has to be changed when an action gains or loses a
  // handler.
  EXPECT_EQ(stubbed, 1058 - 84 - 5);  // the five simulated-only rows have handlers here
  EXPECT_EQ(output.text, "");         // stubs are silent below debug level 2
}

TEST_F(StubTest, EffectsKeepTheirConstructorArgumentsAndStoredCode) {
  const uint32_t heal = QRScriptHost::FindActionIndex("EffectHeal");
  Call(heal, 1);
  // Engine type 0 is the effect. The cast gives null if the stub pushed an empty default instead
  // of a structure that remembers its constructor, and the next line stops the test then.
  auto effect = std::dynamic_pointer_cast<ConstructedStructure>(stack.PopEngineStructure(0));
  ASSERT_NE(effect, nullptr);
  EXPECT_STREQ(effect->Constructor(), "EffectHeal");
  ASSERT_EQ(effect->Arguments().size(), 1u);
  EXPECT_EQ(effect->Arguments()[0].integer, 7);

  // The same call makes an equal effect; another argument does not.
  Call(heal, 1);
  auto same = stack.PopEngineStructure(0);
  EXPECT_TRUE(effect->IsEqual(*same));
  // Pushes by hand, because Call would supply 7 again. The sentinel of the previous Call still
  // lies below and doesn't matter here.
  stack.PushInt(8);
  host->OnExecuteAction(host->VM(), stack, heal, 1);
  EXPECT_FALSE(effect->IsEqual(*stack.PopEngineStructure(0)));
  EXPECT_FALSE(effect->IsEqual(*DefaultEngineStructure(0)));

  // An `action` argument is the situation stored before the call (none
  // here: no script stored one).
  const uint32_t dispel = QRScriptHost::FindActionIndex("EffectDispelMagicAll");
  // argc is 2, but the action argument has no cell, so fewer cells than arguments lie on the
  // stack. The structure must still record both arguments.
  Call(dispel, 2);
  auto with_action = std::dynamic_pointer_cast<ConstructedStructure>(stack.PopEngineStructure(0));
  ASSERT_NE(with_action, nullptr);
  ASSERT_EQ(with_action->Arguments().size(), 2u);
  EXPECT_EQ(with_action->Arguments()[1].type, ValueType::kAction);
  // Still there only if the action argument popped nothing.
  EXPECT_EQ(stack.PopInt(), 0x5EED);
}

TEST_F(StubTest, TooManyArgumentsOrAWrongCellAbortBeforeAnythingIsPopped) {
  const uint32_t tag = QRScriptHost::FindActionIndex("GetTag");  // string GetTag(object)
  // Call can't be used here: with two arguments PushArguments would read a second parameter that
  // GetTag doesn't have.
  stack.PushInt(1);
  stack.PushObjectId(ObjectId{3});
  host->OnExecuteAction(host->VM(), stack, tag, 2);
  EXPECT_TRUE(host->VM().IsAborted());
  EXPECT_EQ(output.text,
            "QRScriptHost::OnExecuteAction: Exception 'GetTag takes at most 1 arguments; the call gave 2' "
            "executing action GetTag (168).\n");
  // The count is checked before the first pop, so both entries are left as they were.
  EXPECT_EQ(stack.GetEntryCount(), 2u);

  // The first host's VM is aborted, so the second half starts with a fresh host.
  host = std::make_unique<QRScriptHost>(nullptr, nullptr, [] {
    ScriptHostSettings s;
    s.Stubs = true;
    return s;
  }(), &output);
  output.Clear();
  stack.Reset();
  stack.PushObjectId(ObjectId{3});
  // Lies on top, where the first argument is expected, so a string meets the object parameter. The
  // object below it is what the second parameter would see.
  stack.PushString("not an object");
  const uint32_t set_local = QRScriptHost::FindActionIndex("SetLocalInt");  // (object, string, int)
  host->OnExecuteAction(host->VM(), stack, set_local, 2);
  EXPECT_EQ(output.text,
            "QRScriptHost::OnExecuteAction: Exception 'attempted to pop entry of wrong type from stack' "
            "executing action SetLocalInt (55).\n");
  EXPECT_EQ(stack.GetEntryCount(), 2u);
}

TEST_F(StubTest, LocationsKeepAreaPositionAndFacing) {
  const uint32_t location = QRScriptHost::FindActionIndex("Location");
  // Last argument first: facing, then position, then area, which ends on top as the first argument
  // of Location.
  stack.PushFloat(90.0f);
  stack.PushVector(1, 2, 3);
  stack.PushObjectId(ObjectId{42});
  host->OnExecuteAction(host->VM(), stack, location, 3);
  ASSERT_EQ(stack.GetEntryCount(), 1u) << output.text;
  const auto made = stack.PopEngineStructure(ScriptLocation::ENGINE_TYPE);

  // Each reader leaves its answer; the entries add up.
  const struct {
    const char* action;
    uint32_t cells;
  } readers[] = {{"GetPositionFromLocation", 3}, {"GetAreaFromLocation", 4}, {"GetFacingFromLocation", 5}};
  // The answers are left on purpose, so the expected counts grow: 3 cells of position, then 1 for
  // the area makes 4, and 1 for the facing makes 5. The structure pushed for the reader must be
  // gone each time.
  for (const auto& reader : readers) {
    stack.PushEngineStructure(made);
    host->OnExecuteAction(host->VM(), stack, QRScriptHost::FindActionIndex(reader.action), 1);
    ASSERT_EQ(stack.GetEntryCount(), reader.cells) << reader.action;
  }
  // Popped in the reverse of the order in which the readers ran.
  EXPECT_EQ(stack.PopFloat(), 90.0f);
  EXPECT_EQ(stack.PopObjectId(), ObjectId{42});
  const ScriptVector p = stack.PopVector();
  EXPECT_TRUE(p.x == 1 && p.y == 2 && p.z == 3);

  // Equality goes by contents, not identity: a separately built location with the same values is
  // equal, and a facing of 91 instead of 90 is enough to differ.
  EXPECT_TRUE(ScriptLocation(ObjectId{42}, {1, 2, 3}, 90).IsEqual(*made));
  EXPECT_FALSE(ScriptLocation(ObjectId{42}, {1, 2, 3}, 91).IsEqual(*made));
  EXPECT_TRUE(ScriptLocation().IsEqual(*DefaultEngineStructure(2)));
}

TEST_F(StubTest, EngineStructuresOfEveryTypeHaveADefaultAndTheVmComparesThem) {
  for (uint8_t type = 0; type <= 4; ++type) {
    auto a = host->CreateEngineStructure(type);
    auto b = host->CreateEngineStructure(type);
    ASSERT_NE(a, nullptr) << int{type};
    EXPECT_EQ(a->GetEngineType(), type);
    EXPECT_TRUE(a->IsEqual(*b));
  }
  // Types 0 to 4 exist; the first number past them gives null, not an exception.
  EXPECT_EQ(host->CreateEngineStructure(5), nullptr);

  // Without simulated actions only type 0 exists, as before.
  QRScriptHost plain(nullptr, nullptr, ScriptHostSettings{}, &output);
  EXPECT_NE(plain.CreateEngineStructure(0), nullptr);
  EXPECT_EQ(plain.CreateEngineStructure(2), nullptr);
}

TEST_F(StubTest, ARegisteredHandlerAnswersInsteadOfTheStub) {
  const uint32_t tag = QRScriptHost::FindActionIndex("GetTag");
  // A handler does the whole exchange itself: it takes its arguments off the stack and pushes its
  // result. If it left out either step, the sentinel check below would fail.
  host->RegisterAction("GetTag", [](QRScriptHost::ActionCall& call) {
    const std::vector<ActionValue> arguments = QRScriptHost::PopArguments(call);
    QRScriptHost::PushResult(call, ActionValue::String("tag of " + std::to_string(arguments[0].object.value)));
  });
  EXPECT_TRUE(host->IsImplemented(tag));
  Call(tag, 1);
  EXPECT_EQ(stack.PopString(), "tag of 3");
  EXPECT_EQ(stack.PopInt(), 0x5EED);
  // Calls answered by a handler don't count as stubbed, so they stay out of the summary.
  EXPECT_EQ(host->StubbedCallCount(), 0u);
  EXPECT_THROW(host->RegisterAction("NoSuchAction", [](QRScriptHost::ActionCall&) {}), std::invalid_argument);
  // ACTION_COUNT is the first index past the table, and also what a failed name lookup returns, so
  // passing such a result on is refused.
  EXPECT_THROW(host->RegisterAction(QRScriptHost::ACTION_COUNT, [](QRScriptHost::ActionCall&) {}),
               std::invalid_argument);
}

TEST_F(StubTest, TheSummaryNamesTheMostFrequentStubbedActions) {
  host->WriteStubSummary();
  EXPECT_EQ(output.text, "QRSCRIPTHOST: No call was answered by a stub.\n");
  output.Clear();
  // Ten calls to seven actions: GetTag three times, GetLocalInt twice and five others once. The
  // summary names five, leaving two for "and 2 more". Ties aren't listed in call order: GetModule
  // is called before GetIsPC but printed after it.
  const char* calls[] = {"GetTag", "GetLocalInt", "GetTag", "GetModule", "GetTag", "GetLocalInt",
                         "GetIsPC", "GetIsDM", "GetGold", "GetName"};
  for (const char* name : calls) {
    const uint32_t index = QRScriptHost::FindActionIndex(name);
    Call(index, QRScriptHost::Prototype(index).required_count);
  }
  EXPECT_EQ(host->StubbedCallCount(), 10u);
  host->WriteStubSummary();
  EXPECT_EQ(output.text,
            "QRSCRIPTHOST: 10 calls to 7 actions answered by a stub; most frequent: GetTag (3), GetLocalInt (2), "
            "GetIsPC (1), GetModule (1), GetName (1) and 2 more.\n");
}

class StubLineTest : public StubTest {
 protected:
  StubLineTest() : StubTest(2) {}
};

TEST_F(StubLineTest, AtDebugLevelTwoEveryStubbedCallPrintsItsLine) {
  Call(QRScriptHost::FindActionIndex("GetSubRace"), 1);
  Call(QRScriptHost::FindActionIndex("SetLocalInt"), 3);
  Call(QRScriptHost::FindActionIndex("EffectHeal"), 1);
  Call(QRScriptHost::FindActionIndex("GetLocation"), 1);
  std::string lines;
  for (const std::string& message : output.messages) {
    // Keeps the stub lines alone, so other messages written at this debug level don't disturb the
    // comparison.
    if (message.starts_with("QRSCRIPTHOST: stub ")) lines += message;
  }
  // A void action such as SetLocalInt has no "->" part. The empty location prints as an invalid
  // area, a zero position and a zero facing.
  EXPECT_EQ(lines,
            "QRSCRIPTHOST: stub GetSubRace(object 00000003) -> 0\n"
            "QRSCRIPTHOST: stub SetLocalInt(object 00000003, string \"text\", int 7)\n"
            "QRSCRIPTHOST: stub EffectHeal(int 7) -> EffectHeal(int 7)\n"
            "QRSCRIPTHOST: stub GetLocation(object 00000003) -> (OBJECT_INVALID, [0, 0, 0], 0)\n");
}

TEST(StubOffTest, WithoutStubsTheSimulatedRowsStayUnimplemented) {
  qrl_test::CaptureOutput output;
  QRScriptHost host(nullptr, nullptr, ScriptHostSettings{}, &output);
  for (const char* name : {"Location", "GetPositionFromLocation", "GetAreaFromLocation", "GetFacingFromLocation",
                           "ActionDoCommand", "GetTag"}) {
    EXPECT_FALSE(host.IsImplemented(QRScriptHost::FindActionIndex(name))) << name;
  }
  QRScriptStack stack;
  stack.PushObjectId(ObjectId{3});
  // With stubs off the call is reported but doesn't touch the stack: the argument is still there
  // afterwards.
  host.OnExecuteAction(host.VM(), stack, QRScriptHost::FindActionIndex("GetTag"), 1);
  EXPECT_EQ(output.text, "QRSCRIPTHOST: Unimplmented action GetTag/168.\n");
  EXPECT_EQ(stack.GetEntryCount(), 1u);
}

}  // namespace
