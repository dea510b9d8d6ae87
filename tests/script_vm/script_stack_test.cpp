// Tests of QRScriptStack: typed pops, dynamic entries, side lists, block
// operations, limits and the exact messages.
#include "script_vm/script_stack.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

using Stack = QRScriptStack;

// Calls the typed script stack directly, without a VM, and checks values, tags, offsets and error
// texts. Two ways of addressing run through the tests: PeekEntry, GetBaseType and the increment
// calls take byte offsets up from the bottom, while the GetStack reads and the block copies take
// negative offsets down from SP, or count from BP when their last argument is true. An entry is a
// four-byte cell plus a tag; texts and engine structures are reached through a handle in the cell.
// The structure class here carries one int, enough to tell two of the same type apart.
class TestStructure final : public EngineStructure {
 public:
  // The type shows up in the stack tag as 0x80 plus its number: type 2 is pushed with tag 0x82.
  explicit TestStructure(uint8_t type, int initial = 0) : EngineStructure(type), value(initial) {}
  bool IsEqual(const EngineStructure& other) const override {
    // The type test comes first, so the cast runs only on a structure of the same engine type.
    return other.GetEngineType() == GetEngineType() && static_cast<const TestStructure&>(other).value == value;
  }
  int value;
};

// Runs `body` and checks that it raises exactly exception type E with `message`.
template <typename E>
void ExpectThrow(const std::function<void()>& body, const std::string& message) {
  try {
    body();
    // Reached only when the body returns normally. ADD_FAILURE records the failure and lets the
    // test go on.
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    // The expected text is a std::string, so this compares characters, not pointers.
    EXPECT_EQ(e.what(), message);
  } catch (const std::exception& e) {
    // This handler has to stay after the one for E: placed first, it would also catch an E derived
    // from std::exception. It reports the text of the unexpected exception instead of letting it
    // end the test.
    ADD_FAILURE() << "wrong exception type, text: " << e.what() << " (expected " << message << ")";
  }
}

// The offset counts bytes from the bottom, so the third entry is at 8.
uint8_t TagAt(const Stack& stack, int32_t offset) {
  uint32_t cell;
  uint8_t tag;
  EXPECT_TRUE(stack.PeekEntry(offset, cell, tag));
  return tag;
}

// Gives the raw 32 bits: for a string or engine structure the handle, for a saved BP entry the
// earlier BP.
uint32_t CellAt(const Stack& stack, int32_t offset) {
  uint32_t cell;
  uint8_t tag;
  EXPECT_TRUE(stack.PeekEntry(offset, cell, tag));
  return cell;
}

TEST(ScriptStack, PushesAndTypedPops) {
  Stack s;
  s.PushInt(-5);
  s.PushFloat(2.5f);
  s.PushString("abc");
  s.PushObjectId(ObjectId{0x7F000001u});
  s.PushVector(1.0f, 2.0f, 3.0f);
  // Seven entries of four bytes, as the vector takes three of them, at 16, 20 and 24.
  EXPECT_EQ(s.GetSP(), 28);
  // The x entry of a vector has its own tag, 0x12; y has the plain float tag 0x02.
  EXPECT_EQ(TagAt(s, 16), 0x12);
  EXPECT_EQ(TagAt(s, 20), 0x02);
  const ScriptVector v = s.PopVector();
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.y, 2.0f);
  EXPECT_EQ(v.z, 3.0f);
  EXPECT_EQ(s.PopObjectId(), ObjectId{0x7F000001u});
  EXPECT_EQ(s.PopString(), "abc");
  EXPECT_EQ(s.PopFloat(), 2.5f);
  EXPECT_EQ(s.PopInt(), -5);
  EXPECT_EQ(s.GetSP(), 0);
}

TEST(ScriptStack, PopErrors) {
  Stack s;
  ExpectThrow<Stack::stack_underflow_exception>([&] { s.PopInt(); }, "attempted to pop entry from empty stack");
  s.PushFloat(1.0f);
  ExpectThrow<Stack::type_mismatch_exception>([&] { s.PopInt(); }, "attempted to pop entry of wrong type from stack");
  EXPECT_EQ(s.GetSP(), 4);  // nothing removed
  // The refused pop left the float 1.0 in place, so the vector lies above it. The next two pops
  // take z and y.
  s.PushVector(1, 2, 3);
  s.PopFloat();
  s.PopFloat();
  EXPECT_EQ(s.PopFloat(), 1.0f);  // the x entry (0x12) pops as a float
  // Three plain floats pop as a vector.
  s.PushFloat(4);
  // The stack now holds the very first float, 1.0, then 4 and 5, which pop together as x, y and z.
  s.PushFloat(5);
  const ScriptVector v = s.PopVector();
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.z, 5.0f);
  EXPECT_EQ(s.GetSP(), 0);
  // An engine structure never pops as a value, a value never as a saved BP.
  s.PushEngineStructure(std::make_shared<TestStructure>(0));
  ExpectThrow<Stack::type_mismatch_exception>([&] { s.PopObjectId(); },
                                              "attempted to pop entry of wrong type from stack");
  s.PushInt(1);
  // RestoreBP accepts only an entry tagged 0xFF, so an int on top is refused whatever its value.
  ExpectThrow<Stack::type_mismatch_exception>([&] { s.RestoreBP(); },
                                              "attempted to pop entry of wrong type from stack");
}

struct DynamicCase {
  const char* text;
  char read_as;  // i, f, o, s
  // The row's read_as letter picks the pop and with it the one value field that is compared; the
  // others stay 0.
  int32_t int_value;
  float float_value;
  uint32_t object_value;
};

TEST(ScriptStack, DynamicEntriesConvertWhenPopped) {
  // Int parsing skips leading blanks, stops at the first character that is no digit, gives 0 when
  // there is none and clamps to the int range. The object rows fit a 64-bit parse cut to its low
  // 32 bits: 4294967297 is 2^32 + 1 and gives 1, and -1 gives 0xFFFFFFFF. The lowest int is
  // written as a subtraction because 2147483648 itself does not fit an int.
  const DynamicCase cases[] = {
      {"12abc", 'i', 12, 0, 0},
      {"  -42", 'i', -42, 0, 0},
      {"x", 'i', 0, 0, 0},
      {"99999999999", 'i', 2147483647, 0, 0},
      {"-99999999999", 'i', -2147483647 - 1, 0, 0},
      {"1e3", 'f', 0, 1000.0f, 0},
      {"0.1", 'f', 0, 0.1f, 0},
      {"1e300", 'f', 0, INFINITY, 0},
      {"2130706432", 'o', 0, 0, 0x7F000000u},
      {"-1", 'o', 0, 0, 0xFFFFFFFFu},
      {"4294967297", 'o', 0, 0, 1u},
      {"99999999999999999999999", 'o', 0, 0, 0xFFFFFFFFu},
      {"some text", 's', 0, 0, 0},
  };
  for (const DynamicCase& c : cases) {
    SCOPED_TRACE(c.text);
    Stack s;
    // A second text under the dynamic one shows whether the pop below removes the right text.
    s.PushString("below");
    s.PushParameterString(c.text);
    // Tag 0x40 marks a dynamic entry: text that is converted by the pop that takes it.
    EXPECT_EQ(TagAt(s, 4), 0x40);
    switch (c.read_as) {
      case 'i': EXPECT_EQ(s.PopInt(), c.int_value); break;
      case 'f': EXPECT_EQ(s.PopFloat(), c.float_value); break;
      case 'o': EXPECT_EQ(s.PopObjectId().value, c.object_value); break;
      default: EXPECT_EQ(s.PopString(), c.text); break;
    }
    // The dynamic text went with the entry: the string below is intact.
    EXPECT_EQ(s.PopString(), "below");
    EXPECT_EQ(s.GetSP(), 0);
  }
}

TEST(ScriptStack, ReadsInPlace) {
  Stack s;
  s.PushInt(7);
  s.PushFloat(1.5f);
  s.PushObjectId(ObjectId{9});
  s.PushString("str");
  s.PushParameterString("25");
  // Five entries make 20 bytes, so -20 is the bottom entry and -4 the top one.
  EXPECT_EQ(s.GetStackInt(-20), 7);
  EXPECT_EQ(s.GetStackFloat(-16), 1.5f);
  EXPECT_EQ(s.GetStackObjectId(-12), ObjectId{9});
  EXPECT_EQ(s.GetStackString(-8), "str");
  // The same dynamic entry is read as four types in turn; a read converts a copy and leaves the
  // text alone.
  EXPECT_EQ(s.GetStackInt(-4), 25);
  EXPECT_EQ(s.GetStackFloat(-4), 25.0f);
  EXPECT_EQ(s.GetStackObjectId(-4), ObjectId{25});
  EXPECT_EQ(s.GetStackString(-4), "25");
  ExpectThrow<Stack::type_mismatch_exception>([&] { s.GetStackInt(-16); }, "GetStackInt type mismatch");
  ExpectThrow<Stack::type_mismatch_exception>([&] { s.GetStackFloat(-20); }, "GetStackFloat type mismatch");
  ExpectThrow<Stack::type_mismatch_exception>([&] { s.GetStackString(-20); }, "GetStackString type mismatch");
  ExpectThrow<Stack::type_mismatch_exception>([&] { s.GetStackObjectId(-8); }, "GetStackObjectId type mismatch");
  // Valid offsets here run from -20 to -4. Offset 0 is the free place above the top and -24 lies
  // below the bottom.
  ExpectThrow<Stack::invalid_stack_exception>([&] { s.GetStackInt(0); }, "illegal stack reference");
  ExpectThrow<Stack::invalid_stack_exception>([&] { s.GetStackInt(-24); }, "illegal stack reference");
  Stack empty;
  ExpectThrow<Stack::invalid_stack_exception>([&] { empty.GetStackInt(-4); }, "illegal stack reference");
  // An extreme offset must end in the same refusal and not wrap round to a valid position.
  ExpectThrow<Stack::invalid_stack_exception>([&] { s.GetStackInt(INT32_MIN); }, "illegal stack reference");
}

TEST(ScriptStack, BaseTypesAndIncrements) {
  Stack s;
  s.PushInt(1);
  s.PushFloat(1);
  s.PushObjectId(ObjectId{1});
  s.PushString("a");
  s.PushParameterString("41");
  s.PushEngineStructure(std::make_shared<TestStructure>(3));
  EXPECT_EQ(s.GetBaseType(0), Stack::BASE_TYPE_INT);
  EXPECT_EQ(s.GetBaseType(4), Stack::BASE_TYPE_FLOAT);
  EXPECT_EQ(s.GetBaseType(8), Stack::BASE_TYPE_OBJECT);
  EXPECT_EQ(s.GetBaseType(12), Stack::BASE_TYPE_STRING);
  // A dynamic entry answers as a string, the form in which it is held.
  EXPECT_EQ(s.GetBaseType(16), Stack::BASE_TYPE_STRING);
  ExpectThrow<Stack::type_mismatch_exception>([&] { s.GetBaseType(20); },
                                              "cannot query basic type of an engine structure");
  ExpectThrow<Stack::invalid_stack_exception>([&] { s.GetBaseType(24); }, "illegal stack reference");

  EXPECT_EQ(s.IncrementStackInt(0), 2);
  EXPECT_EQ(s.DecrementStackInt(0), 1);
  EXPECT_EQ(s.IncrementStackInt(16), 42);  // the dynamic text becomes "42"
  // Offset -8 from the top is the entry at 16, as SP is 24.
  EXPECT_EQ(s.GetStackString(-8), "42");
  EXPECT_EQ(s.DecrementStackInt(16), 41);
  ExpectThrow<Stack::type_mismatch_exception>([&] { s.IncrementStackInt(4); }, "IncrementStackInt type mismatch");
  // The plain string at 12 is refused although the dynamic one at 16 was counted up: only the
  // dynamic tag allows text to be treated as a number.
  ExpectThrow<Stack::type_mismatch_exception>([&] { s.DecrementStackInt(12); }, "DecrementStackInt type mismatch");

  Stack w;
  // Counting past either end of the int range wraps round and raises nothing.
  w.PushInt(INT32_MAX);
  EXPECT_EQ(w.IncrementStackInt(0), INT32_MIN);
  EXPECT_EQ(w.DecrementStackInt(0), INT32_MAX);
}

TEST(ScriptStack, PushLimit) {
  Stack s;
  for (uint32_t i = 0; i < Stack::MAX_STACK_ENTRIES; ++i) s.PushInt(0);
  s.PushInt(1);  // 1,048,576 entries: one more is allowed
  EXPECT_EQ(s.GetEntryCount(), Stack::MAX_STACK_ENTRIES + 1);
  // The limit is tested against the count before the push, which is why one entry over
  // MAX_STACK_ENTRIES fits and the next does not.
  ExpectThrow<Stack::stack_overflow_exception>([&] { s.PushInt(2); }, "maximum stack size exceeded");
  ExpectThrow<Stack::stack_overflow_exception>([&] { s.PushString("x"); }, "maximum stack size exceeded");
  // The top is still the 1 pushed last, so neither refused push changed it. This pop also makes
  // room for the string that follows.
  EXPECT_EQ(s.PopInt(), 1);
  // The refused string left nothing behind.
  s.PushString("y");
  EXPECT_EQ(s.PopString(), "y");
}

TEST(ScriptStack, AddSPRemovesTextsAndChecksArguments) {
  Stack s;
  s.PushString("keep");
  s.PushString("s");
  s.PushInt(3);
  // Removes the int and the string "s" together; the text has to go with its entry for "keep" to
  // pop correctly afterwards.
  s.AddSP(-8);
  EXPECT_EQ(s.GetSP(), 4);
  EXPECT_EQ(s.PopString(), "keep");
  ExpectThrow<std::invalid_argument>([&] { s.AddSP(4); }, "displacement must be negative");
  ExpectThrow<std::invalid_argument>([&] { s.AddSP(-2); }, "displacement must be a multiple of STACK_ENTRY_SIZE");
  // Zero passes both argument checks and changes nothing.
  s.AddSP(0);
  ExpectThrow<Stack::stack_underflow_exception>([&] { s.AddSP(-4); }, "attempted to pop entry from empty stack");
  // INT32_MIN is negative and a multiple of four, so it passes the argument checks, but its
  // negation does not fit an int. It still has to come out as an underflow.
  ExpectThrow<Stack::stack_underflow_exception>([&] { s.AddSP(INT32_MIN); }, "attempted to pop entry from empty stack");
}

TEST(ScriptStack, SaveAndRestoreBP) {
  Stack s;
  // SaveBP pushes the old BP as an entry tagged 0xFF and sets BP to the offset of that entry. On
  // an empty stack both are 0.
  s.SaveBP();
  EXPECT_EQ(s.GetBP(), 0);
  EXPECT_EQ(TagAt(s, 0), 0xFF);
  EXPECT_EQ(CellAt(s, 0), 0u);
  s.RestoreBP();
  EXPECT_EQ(s.GetBP(), 0);
  EXPECT_EQ(s.GetSP(), 0);

  s.PushInt(0);
  s.SaveBP();
  EXPECT_EQ(s.GetBP(), 4);
  s.PushInt(1);
  s.SaveBP();
  // SP was 12 before this save, so BP becomes 12 and the new entry holds the earlier 4, which
  // RestoreBP brings back.
  EXPECT_EQ(s.GetBP(), 12);
  s.RestoreBP();
  EXPECT_EQ(s.GetBP(), 4);

  Stack m;
  // Pushes a raw cell and tag to forge a saved BP. 6 is no multiple of the entry size.
  m.Push(6, 0xFF);
  ExpectThrow<Stack::invalid_stack_exception>([&] { m.RestoreBP(); }, "misaligned saved BP");
  // A saved BP made by SaveBP never lies above the entry that holds it; 8 does, so it is refused.
  m.Push(8, 0xFF);
  ExpectThrow<Stack::invalid_stack_exception>([&] { m.RestoreBP(); }, "saved BP restored past unwind");

  // Return addresses are kept apart from the entries, in a list of their own where the last one
  // saved comes back first.
  ExpectThrow<Stack::invalid_stack_exception>([&] { m.RestoreProgramCounter(); },
                                              "mismatched SaveProgramCounter/RestoreProgramCounter");
  m.SaveProgramCounter(10);
  m.SaveProgramCounter(20);
  EXPECT_EQ(m.GetReturnAddressCount(), 2u);
  EXPECT_EQ(m.RestoreProgramCounter(), 20u);
}

TEST(ScriptStack, CopyDownSP) {
  // String onto string: the text is copied, the destination keeps its handle.
  Stack s;
  s.PushString("old");
  s.PushInt(5);
  s.PushString("new");
  // Copies the top 4 bytes to the entry 12 below SP, which is "old" at the bottom. The source
  // stays on the stack.
  s.CopyDownSP(-12, 4, false);
  // The cell still holds handle 0, so the text was replaced behind the handle and the handle was
  // not copied.
  EXPECT_EQ(CellAt(s, 0), 0u);
  EXPECT_EQ(s.GetStackString(-12), "new");
  s.AddSP(-8);
  EXPECT_EQ(s.PopString(), "new");

  // Int and float onto dynamic entries rewrite their text.
  Stack d;
  d.PushParameterString("p");
  d.PushParameterString("q");
  d.PushInt(-17);
  d.CopyDownSP(-12, 4, false);
  // Dropping the source brings SP back to 8, so the next push and copy with -8 reach the second
  // entry, "q".
  d.AddSP(-4);
  d.PushFloat(0.5f);
  d.CopyDownSP(-8, 4, false);
  d.AddSP(-4);
  EXPECT_EQ(d.GetStackString(-8), "-17");
  EXPECT_EQ(d.GetStackString(-4), "0.5");
  // The destination stays dynamic: the copy changed its text, not its tag.
  EXPECT_EQ(TagAt(d, 0), 0x40);
  // "%g" as the Windows runtime writes it: three exponent digits.
  d.PushFloat(2.5e7f);
  d.CopyDownSP(-8, 4, false);
  d.AddSP(-4);
  EXPECT_EQ(d.GetStackString(-4), "2.5e+007");

  // A dynamic entry onto ints, floats, objects and strings converts.
  Stack c;
  c.PushInt(0);
  c.PushFloat(0);
  c.PushObjectId(ObjectId{0});
  c.PushString("");
  c.PushParameterString("12");
  // The copies leave SP at 20, so the four offsets reach the int, float, object and string in
  // turn.
  for (int32_t offset : {-20, -16, -12, -8}) c.CopyDownSP(offset, 4, false);
  EXPECT_EQ(c.GetStackInt(-20), 12);
  EXPECT_EQ(c.GetStackFloat(-16), 12.0f);
  EXPECT_EQ(c.GetStackObjectId(-12), ObjectId{12});
  EXPECT_EQ(c.GetStackString(-8), "12");
  // Here too the destination keeps its type; the int entry did not become dynamic.
  EXPECT_EQ(TagAt(c, 0), 0x01);

  // Errors.
  Stack e;
  e.PushInt(1);
  e.PushFloat(1);
  // Conversion needs a dynamic entry on one side. A plain float onto a plain int is refused.
  ExpectThrow<Stack::type_mismatch_exception>([&] { e.CopyDownSP(-8, 4, false); }, "type mismatch in CopyDownSP");
  ExpectThrow<Stack::invalid_stack_exception>([&] { e.CopyDownSP(-6, 4, false); },
                                              "misaligned stack reference in CopyDownSP");
  ExpectThrow<Stack::invalid_stack_exception>([&] { e.CopyDownSP(-12, 4, false); },
                                              "destination exceeds stack bounds in CopyDownSP");
  // The copy would start at SP itself and run past the top.
  ExpectThrow<Stack::invalid_stack_exception>([&] { e.CopyDownSP(0, 4, false); },
                                              "destination exceeds stack bounds in CopyDownSP");
  ExpectThrow<Stack::invalid_stack_exception>([&] { e.CopyDownSP(-8, 12, false); },
                                              "destination exceeds stack bounds in CopyDownSP");
  // BP is 0, so -4 lies below the bottom. The start is checked even when no bytes are to be
  // copied.
  ExpectThrow<Stack::invalid_stack_exception>([&] { e.CopyDownSP(-4, 0, true); },
                                              "destination exceeds stack bounds in CopyDownSP");
  Stack g;
  g.PushEngineStructure(std::make_shared<TestStructure>(0));
  g.PushParameterString("1");
  ExpectThrow<Stack::type_mismatch_exception>([&] { g.CopyDownSP(-8, 4, false); },
                                              "attempted to copy illegal type from dynamic typed stack entry");
}

TEST(ScriptStack, CopyTopSPSharesEngineStructures) {
  // A weak pointer counts the owners without being one, so the use counts below are those of the
  // stacks and of the popped pointer.
  std::weak_ptr<TestStructure> watch;
  {
    Stack s;
    auto structure = std::make_shared<TestStructure>(2, 7);
    watch = structure;
    // Moved in, so that the stack becomes the sole owner.
    s.PushEngineStructure(std::move(structure));
    s.PushString("t");
    // Copies both entries, the structure at 0 and the text at 4, to 8 and 12.
    s.CopyTopSP(-8, 8, false);
    EXPECT_EQ(s.GetSP(), 16);
    EXPECT_EQ(TagAt(s, 8), 0x82);
    EXPECT_EQ(CellAt(s, 8), 1u);  // its own handle
    EXPECT_EQ(s.PopString(), "t");
    // The two entries have separate handles but share one structure, unlike texts, which are
    // copied.
    EXPECT_EQ(watch.use_count(), 2);
    auto popped = s.PopEngineStructure(2);
    EXPECT_EQ(popped.get(), watch.lock().get());
    popped.reset();
    // With the popped pointer gone, the original entry at the bottom is the one owner left.
    EXPECT_EQ(watch.use_count(), 1);
    EXPECT_EQ(s.PopString(), "t");
    EXPECT_EQ(s.GetSP(), 4);
    Stack copy = s;
    // The copied stack holds its own share, so clearing the source must not destroy the structure.
    s.Reset();
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired());

  // Plain entries above a text are copied and dropped as a block; the text
  // stays where it is.
  Stack b;
  b.PushString("below");
  for (int i = 0; i < 40; ++i) b.PushInt(i);
  // The 40 ints take 160 bytes. After the copy, -160 is the first copied int and -320 the first
  // original.
  b.CopyTopSP(-160, 160, false);
  EXPECT_EQ(b.GetStackInt(-160), 0);
  EXPECT_EQ(b.GetStackInt(-4), 39);
  b.AddSP(-320);
  EXPECT_EQ(b.PopString(), "below");

  Stack e;
  e.PushInt(1);
  ExpectThrow<Stack::invalid_stack_exception>([&] { e.CopyTopSP(-8, 4, false); },
                                              "source exceeds stack bounds in CopyTopSP");
  // The source starts on a valid entry but needs 8 bytes where 4 are left below the top.
  ExpectThrow<Stack::invalid_stack_exception>([&] { e.CopyTopSP(-4, 8, false); },
                                              "source exceeds stack bounds in CopyTopSP");
  ExpectThrow<Stack::invalid_stack_exception>([&] { e.CopyTopSP(-4, 2, false); },
                                              "misaligned stack reference in CopyTopSP");
  e.CopyTopSP(0, 4, true);  // BP 0: the bottom entry
  EXPECT_EQ(e.GetSP(), 8);
}

TEST(ScriptStack, SaveStack) {
  Stack s;
  s.PushInt(10);
  s.PushInt(11);
  s.SaveBP();  // BP 8
  s.PushString("local");
  s.PushInt(13);
  ASSERT_EQ(s.GetBP(), 8);
  Stack saved;
  // The arguments are the bytes to save from below BP, the bytes to save from the top, and an
  // offset for the top. This keeps 10, 11 and 13 and leaves "local" out.
  s.SaveStack(saved, 8, 4, 0);
  // 8 bytes from below BP, 4 for a new saved BP entry and 4 from the top.
  ASSERT_EQ(saved.GetSP(), 16);
  EXPECT_EQ(saved.GetBP(), 8);
  EXPECT_EQ(saved.GetStackInt(-16), 10);
  EXPECT_EQ(saved.GetStackInt(-12), 11);
  EXPECT_EQ(TagAt(saved, 8), 0xFF);
  // The entry placed between the two parts holds 0, and the BP of the saved stack points at it.
  EXPECT_EQ(CellAt(saved, 8), 0u);
  EXPECT_EQ(saved.GetStackInt(-4), 13);
  EXPECT_EQ(saved.GetReturnAddressCount(), 0u);

  Stack all;
  // The 12 bytes from BP up include the original saved BP entry as well as the two locals, so the
  // total is 8 + 4 + 12 = 24.
  s.SaveStack(all, s.GetBP(), s.GetSP() - s.GetBP(), 0);
  EXPECT_EQ(all.GetSP(), 24);
  EXPECT_EQ(all.GetStackString(-8), "local");

  Stack x;
  ExpectThrow<Stack::invalid_stack_exception>([&] { s.SaveStack(x, 2, 0, 0); }, "misaligned stack reference in SaveStack");
  ExpectThrow<Stack::invalid_stack_exception>([&] { s.SaveStack(x, -4, 0, 0); }, "negative save count in SaveStack");
  ExpectThrow<Stack::invalid_stack_exception>([&] { s.SaveStack(x, 0, 0, -24); },
                                              "stack save offset exceeds stack bounds in SaveStack");
  // The stack has 20 bytes but only 8 below BP, and the first part may not reach past BP.
  ExpectThrow<Stack::invalid_stack_exception>([&] { s.SaveStack(x, 12, 0, 0); },
                                              "stack save range exceeds stack bounds in SaveStack");
  ExpectThrow<Stack::invalid_stack_exception>([&] { s.SaveStack(x, 0, 24, 0); },
                                              "stack save range exceeds stack bounds in SaveStack");
}

TEST(ScriptStack, DestructElements) {
  // Plain entries: b stays on top of what lay below a.
  Stack s;
  s.PushInt(100);
  s.PushInt(1);
  s.PushInt(2);
  s.PushInt(3);
  // Takes the top 12 bytes, 1, 2 and 3, keeps the 4 bytes at offset 4 within them, which is 2, and
  // drops the rest. SP goes from 16 to 16 - 12 + 4 = 8.
  s.DestructElements(12, 4, 4);
  EXPECT_EQ(s.GetSP(), 8);
  EXPECT_EQ(s.PopInt(), 2);
  EXPECT_EQ(s.PopInt(), 100);

  // With texts: the kept entries get fresh handles.
  Stack t;
  t.PushString("under");
  t.PushString("a");
  t.PushString("b");
  t.PushInt(9);
  t.PushString("c");
  // The block is a, b, 9 and c; the 8 bytes kept from offset 4 are b and 9.
  t.DestructElements(16, 4, 8);
  EXPECT_EQ(t.GetSP(), 12);
  EXPECT_EQ(t.PopInt(), 9);
  EXPECT_EQ(t.PopString(), "b");
  EXPECT_EQ(t.PopString(), "under");

  Stack z;
  z.PushString("x");
  // Keeping nothing makes it a plain removal, text included.
  z.DestructElements(4, 0, 0);
  EXPECT_EQ(z.GetSP(), 0);

  // A kept run past the top, or below the bottom, is refused.
  Stack r;
  r.PushInt(1);
  r.PushInt(2);
  // The kept run would cover bytes 4 to 12 of an 8-byte block. In the next call the 40-byte block
  // itself starts below the bottom.
  ExpectThrow<Stack::invalid_stack_exception>([&] { r.DestructElements(8, 4, 8); },
                                              "kept range exceeds stack bounds in DestructElements");
  ExpectThrow<Stack::invalid_stack_exception>([&] { r.DestructElements(40, 0, 4); },
                                              "kept range exceeds stack bounds in DestructElements");
  ExpectThrow<Stack::invalid_stack_exception>([&] { r.DestructElements(8, 2, 4); },
                                              "misaligned stack reference in DestructElements");
  // A refused call removes nothing.
  EXPECT_EQ(r.GetSP(), 8);
  Stack dest;
  // These arguments count entries, not bytes: 1 and 2 reach to 3, and the stack holds two entries.
  ExpectThrow<Stack::invalid_stack_exception>([&] { r.AppendStackContentsToStack(dest, 1, 2); },
                                              "stack range exceeds stack bounds in AppendStackContentsToStack");
}

TEST(ScriptStack, GuardZone) {
  Stack s;
  s.PushInt(1);
  s.PushInt(2);
  s.PushGuardOffset(0);  // the bottom entry is protected
  // The guard stops copies that read the protected entry, not just pops.
  ExpectThrow<Stack::guard_zone_exception>([&] { s.CopyTopSP(-8, 4, false); },
                                           "illegal stack reference beyond guard zone");
  EXPECT_EQ(s.PopInt(), 2);
  ExpectThrow<Stack::guard_zone_exception>([&] { s.PopInt(); }, "illegal stack reference beyond guard zone");
  ExpectThrow<Stack::guard_zone_exception>([&] { s.AddSP(-4); }, "illegal stack reference beyond guard zone");
  // Taking the guard away makes the entry usable again; its value was not touched.
  s.PopGuardOffset();
  EXPECT_EQ(s.PopInt(), 1);
}

// Every text of every stack counts against one budget: the count follows
// pushes, copies, rewrites and removals and comes back to where it was.
TEST(ScriptStack, TextBytesAreCounted) {
  // The counter is shared by all stacks, so the test measures differences from its value at the
  // start.
  const uint64_t before = Stack::GetTextBytesInUse();
  {
    Stack s;
    s.PushString("abcd");
    s.PushParameterString("12");
    EXPECT_EQ(Stack::GetTextBytesInUse(), before + 6);
    s.CopyTopSP(-8, 8, false);
    EXPECT_EQ(Stack::GetTextBytesInUse(), before + 12);
    // Same length, so the count stays at 12.
    s.IncrementStackInt(12);  // "12" becomes "13"
    s.PushInt(123456);
    // The 2 bytes of "13" give way to 6, which takes the count from 12 to 16.
    s.CopyDownSP(-8, 4, false);  // the dynamic copy becomes "123456"
    EXPECT_EQ(Stack::GetTextBytesInUse(), before + 16);
    s.AddSP(-4);
    // Copying a stack copies its 16 bytes of text, whereas the move below hands them over and adds
    // nothing.
    Stack copy = s;
    EXPECT_EQ(Stack::GetTextBytesInUse(), before + 32);
    Stack moved = std::move(copy);
    EXPECT_EQ(Stack::GetTextBytesInUse(), before + 32);
    EXPECT_EQ(moved.PopString(), "123456");
    EXPECT_EQ(Stack::GetTextBytesInUse(), before + 26);
    // The moved stack holds "abcd", "12" and "abcd"; keeping the first entry frees 2 + 4 = 6
    // bytes.
    moved.DestructElements(12, 0, 4);
    EXPECT_EQ(Stack::GetTextBytesInUse(), before + 20);
    s.Reset();
    // What remains is the one "abcd" kept in the moved stack.
    EXPECT_EQ(Stack::GetTextBytesInUse(), before + 4);
  }
  EXPECT_EQ(Stack::GetTextBytesInUse(), before);
}

TEST(ScriptStack, PeekAndMisc) {
  Stack s;
  uint32_t cell;
  uint8_t tag;
  EXPECT_FALSE(s.PeekEntry(0, cell, tag));
  // False for an empty stack as well as for a saved BP on top, so a true result also says that
  // there is an entry.
  EXPECT_FALSE(s.IsTopNotSavedBP());
  s.PushInt(3);
  EXPECT_TRUE(s.IsTopNotSavedBP());
  // PeekEntry answers false for a misaligned, negative or too high offset, where the GetStack
  // reads raise.
  EXPECT_FALSE(s.PeekEntry(2, cell, tag));
  EXPECT_FALSE(s.PeekEntry(-4, cell, tag));
  EXPECT_FALSE(s.PeekEntry(4, cell, tag));
  s.SaveBP();
  EXPECT_FALSE(s.IsTopNotSavedBP());
  // The saved BP tag counts as an engine structure type too, so a true result does not rule out a
  // saved BP.
  EXPECT_TRUE(Stack::IsEngineStructureType(0xFF));
  EXPECT_TRUE(Stack::IsEngineStructureType(0x83));
  EXPECT_FALSE(Stack::IsEngineStructureType(0x40));
  EXPECT_EQ(Stack::GetStackEntrySize(), 4);
}

}  // namespace
