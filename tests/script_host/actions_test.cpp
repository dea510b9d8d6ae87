// The implemented actions, called through the host's dispatch with their
// arguments on a stack (first argument on top), one table of cases per kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "platform/winrt.h"
#include "script_host/script_host.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"
#include "support/capture_output.h"
#include "support/script_values.h"

namespace {

using qrl_test::Describe;
using qrl_test::ObjectValue;
using qrl_test::ScriptValue;

// Stands for "use the number of arguments pushed" in RandomTest::Call. A value of its own is
// needed because 0 is a count that a test really passes, for a call that leaves its optional
// argument out.
constexpr uint32_t kArgsAsGiven = 0xFFFFFFFFu;

struct ActionCase {
  // Giving {} for the result means that nothing may be pushed, which differs from 0 or an empty
  // string. The output defaults to empty, and it is compared either way, so a case that names no
  // output also demands that none is written.
  ActionCase(const char* label_, uint32_t action_, std::vector<ScriptValue> arguments_,
             std::optional<ScriptValue> result_, std::string output_ = "")
      : label(label_), action(action_), arguments(std::move(arguments_)), result(std::move(result_)),
        output(std::move(output_)) {}

  const char* label;
  uint32_t action;
  std::vector<ScriptValue> arguments;  // in script order
  std::optional<ScriptValue> result;   // what the action pushes, if anything
  std::string output;                  // what it writes
};

// GoogleTest prints a parameter through this operator, so a failing case shows its label rather
// than a dump of its bytes.
std::ostream& operator<<(std::ostream& os, const ActionCase& c) { return os << c.label; }

// Each case gets a new host, output and stack, so no case depends on one before it. Both TEST_P
// bodies of this suite use the fixture: one calls the dispatch directly, the other runs the same
// case as an assembled script.
class ActionTest : public ::testing::TestWithParam<ActionCase> {
 protected:
  // Declared before the host, which takes its address: members are destroyed in reverse order, so
  // the output outlives the host.
  qrl_test::CaptureOutput output;
  QRScriptHost host{nullptr, nullptr, ScriptHostSettings{}, &output};
  QRScriptStack stack;
};

TEST_P(ActionTest, PopsItsArgumentsAndPushesItsResult) {
  const ActionCase& c = GetParam();
  // Guards both directions. An action that pops too much takes this entry and the count falls to
  // 0; one that leaves an argument or pushes twice makes the count exceed 1.
  stack.PushInt(0x5EED);  // a caller's entry below the arguments
  qrl_test::PushArguments(stack, c.arguments);
  // The count is in script arguments, not stack entries: a vector is one argument although a
  // script pushes it as three floats.
  host.OnExecuteAction(host.VM(), stack, c.action, static_cast<uint32_t>(c.arguments.size()));
  EXPECT_FALSE(host.VM().IsAborted()) << output.text;
  EXPECT_EQ(output.text, c.output);
  // Without an expected result nothing is popped here, so a value pushed by mistake is still on
  // the stack for the count check below.
  if (c.result) {
    ScriptValue got = qrl_test::PopLike(stack, *c.result);
    EXPECT_TRUE(qrl_test::SameValue(got, *c.result)) << "got " << Describe(got) << ", want " << Describe(*c.result);
  }
  // An ASSERT, as the pop that follows makes sense only when the caller's entry is the one thing
  // left.
  ASSERT_EQ(stack.GetEntryCount(), 1u) << "arguments left or extra results";
  EXPECT_EQ(stack.PopInt(), 0x5EED);
}

std::string S(const char* text) { return text; }
ScriptVector V(float x, float y, float z) { return ScriptVector{x, y, z}; }

// ---- Output ------------------------------------------------------------------------------------

const std::vector<ActionCase>& OutputCases() {
  // Built on the first call and kept, since AllActionsScriptTest takes the address of each table.
  // Row order matters there: it uses the first row of each action. Widths are capped at 18 and
  // decimals at 9, so 99 and 42 print -2.500000000, twelve characters, after six blanks of padding
  // and the one behind the colon. With a width given, a positive number too wide for it still has
  // a blank of its own: 2.5 at width 6 has two blanks before it. Vector exponents have three
  // digits, as in 1e+006.
  static const std::vector<ActionCase> cases = {
    ActionCase{"PrintString", 1, {S("hello")}, {}, "PrintString: hello\n"},
    ActionCase{"PrintFloatDefaults", 2, {3.14159f}, {}, "PrintFloat:        3.141590118\n"},
    ActionCase{"PrintFloatWidth5Decimals2", 2, {3.14159f, 5, 2}, {}, "PrintFloat:  3.14\n"},
    ActionCase{"PrintFloatWidthOnly", 2, {2.5f, 6}, {}, "PrintFloat:  2.500000000\n"},
    ActionCase{"PrintFloatClampsWidthAndDecimals", 2, {-2.5f, 99, 42}, {}, "PrintFloat:       -2.500000000\n"},
    ActionCase{"PrintFloatNegativeWidthAndDecimals", 2, {3.25f, -4, -1}, {}, "PrintFloat:  3\n"},
    ActionCase{"PrintInteger", 4, {-42}, {}, "PrintInteger: -42\n"},
    ActionCase{"PrintObjectSetsBit31", 5, {ObjectValue{ObjectId{5}}}, {}, "PrintObject: Object 80000005\n"},
    ActionCase{"PrintObjectInvalid", 5, {ObjectValue{INVALID_OBJECT_ID}}, {}, "PrintObject: Object 7F000000\n"},
    ActionCase{"PrintVectorPlain", 141, {V(1.5f, -2.0f, 0.1f)}, {}, "[1.5, -2, 0.1]\n"},
    ActionCase{"PrintVectorPrefix", 141, {V(1.0f, 2.0f, 3.0f), 1}, {}, "PRINTVECTOR: [1, 2, 3]\n"},
    ActionCase{"PrintVectorPrefixZero", 141, {V(0.0f, 0.0f, 0.0f), 0}, {}, "[0, 0, 0]\n"},
    ActionCase{"PrintVectorExponents", 141, {V(1e6f, -4.37114e-8f, 0.0f)}, {}, "[1e+006, -4.37114e-008, 0]\n"},
    ActionCase{"WriteTimestampedLogEntry", 560, {S("entry")}, {}, "[Script]: entry\n"},
    ActionCase{"EndGame", 564, {S("bye")}, {}, "Script requests server shutdown via EndGame (bye).\n"}};
  return cases;
}
// Each row runs under both TEST_P bodies, including the one defined further down, because
// GoogleTest joins tests and parameters when it registers them at start. Labels need not be
// unique, as the generated test names use the row's position.
INSTANTIATE_TEST_SUITE_P(Output, ActionTest, ::testing::ValuesIn(OutputCases()));

// ---- Strings -----------------------------------------------------------------------------------

const std::vector<ActionCase>& StringsCases() {
  // Left, Right and SubString give an empty string when asked for more than there is, rather than
  // what remains: from "abcdef", start 4 and count 2 end at 6 and give "ef", while count 5 would
  // end at 9. Positions count from zero, yet a SubString start of 0 gives nothing. A negative
  // count means up to the end, and 2 + INT32_MAX must not pass the range check by wrapping.
  // CompareCaseSensitive rows give only -1 or 1, but the caseless form gives the letters'
  // difference, 'a' - 'd' = -3. CharToAscii reads a signed byte: 0xE9 is 233 - 256 = -23.
  static const std::vector<ActionCase> cases = {
    ActionCase{"GetStringLength", 59, {S("abcdef")}, 6},
    ActionCase{"GetStringLengthEmpty", 59, {S("")}, 0},
    ActionCase{"UpperCaseOnlyAsciiLetters", 60, {S("ab\xE9z1")}, S("AB\xE9Z1")},
    ActionCase{"LowerCaseOnlyAsciiLetters", 61, {S("AB\xC9Z1")}, S("ab\xC9z1")},
    ActionCase{"RightTwo", 62, {S("abc"), 2}, S("bc")},
    ActionCase{"RightAll", 62, {S("abc"), 3}, S("abc")},
    ActionCase{"RightBeyondLengthIsEmpty", 62, {S("abc"), 4}, S("")},
    ActionCase{"RightZeroIsEmpty", 62, {S("abc"), 0}, S("")},
    ActionCase{"LeftTwo", 63, {S("abc"), 2}, S("ab")},
    ActionCase{"LeftBeyondLengthIsEmpty", 63, {S("abc"), 5}, S("")},
    ActionCase{"LeftNegativeIsEmpty", 63, {S("abc"), -1}, S("")},
    ActionCase{"InsertNegativeAtStart", 64, {S("abc"), S("X"), -3}, S("Xabc")},
    ActionCase{"InsertBeyondAppends", 64, {S("abc"), S("X"), 99}, S("abcX")},
    ActionCase{"InsertInside", 64, {S("abc"), S("XY"), 1}, S("aXYbc")},
    ActionCase{"SubStringStartZeroIsEmpty", 65, {S("abcdef"), 0, 3}, S("")},
    ActionCase{"SubStringStartOne", 65, {S("abcdef"), 1, 3}, S("bcd")},
    ActionCase{"SubStringNegativeCountToEnd", 65, {S("abcdef"), 2, -1}, S("cdef")},
    ActionCase{"SubStringPastEndIsEmpty", 65, {S("abcdef"), 4, 5}, S("")},
    ActionCase{"SubStringExactlyToEnd", 65, {S("abcdef"), 4, 2}, S("ef")},
    ActionCase{"SubStringStartAboveLength", 65, {S("abc"), 4, 1}, S("")},
    ActionCase{"SubStringNegativeCountAtEnd", 65, {S("abc"), 3, -1}, S("")},
    ActionCase{"SubStringCountOverflows", 65, {S("abcdef"), 2, INT32_MAX}, S("")},
    ActionCase{"FindFromStart", 66, {S("abcabc"), S("bc")}, 1},
    ActionCase{"FindFromTwo", 66, {S("abcabc"), S("bc"), 2}, 4},
    ActionCase{"FindNegativeStart", 66, {S("abcabc"), S("bc"), -1}, -1},
    ActionCase{"FindStartAtLength", 66, {S("abcabc"), S("c"), 6}, -1},
    ActionCase{"FindMissing", 66, {S("abcabc"), S("x")}, -1},
    ActionCase{"FindInEmpty", 66, {S(""), S("")}, -1},
    ActionCase{"CompareIgnoringCase", 861, {S("ABC"), S("abc")}, 0},
    ActionCase{"CompareCaseSensitive", 861, {S("ABC"), S("abc"), 1}, -1},
    ActionCase{"CompareCaseSensitiveGreater", 861, {S("b"), S("a"), 1}, 1},
    ActionCase{"CompareCaseSensitiveHighByteIsGreater", 861, {S("\xE9"), S("a"), 1}, 1},
    ActionCase{"CompareIgnoringCaseIsStricmpDifference", 861, {S("a"), S("d")}, -3},
    ActionCase{"CharToAsciiHighByte", 862, {S("\xE9t\xE9")}, -23},
    ActionCase{"CharToAscii", 862, {S("A")}, 65},
    ActionCase{"CharToAsciiEmpty", 862, {S("")}, 0}};
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Strings, ActionTest, ::testing::ValuesIn(StringsCases()));

// ---- Conversions -------------------------------------------------------------------------------

const std::vector<ActionCase>& ConversionsCases() {
  // FloatToInt gives INT32_MIN for whatever does not fit, NaN and infinity included; 2147483520 is
  // the largest float below 2^31 and still converts. The two readings of "4294967297", which is
  // 2^32 + 1, differ: StringToInt keeps the low 32 bits and gives 1, while StringToObject stops at
  // 0xFFFFFFFF and then loses bit 31, giving 0x7FFFFFFF. Object 0 counts as valid, since only
  // INVALID_OBJECT_ID is refused.
  static const std::vector<ActionCase> cases = {
    ActionCase{"FloatToStringDefaults", 3, {3.14159f}, S("       3.141590118")},
    ActionCase{"FloatToStringWidth5Decimals2", 3, {3.14159f, 5, 2}, S(" 3.14")},
    ActionCase{"FloatToStringWidth30UsesWidth18", 3, {1.0f, 30, 1}, S("               1.0")},
    ActionCase{"FloatToStringLargestFloat", 3, {std::numeric_limits<float>::max(), 0, 0},
               S(" 340282346638528859811704183484516925440")},
    ActionCase{"IntToString", 92, {INT32_MIN}, S("-2147483648")},
    ActionCase{"IntToHexString", 396, {-1}, S("0xffffffff")},
    ActionCase{"IntToHexStringSmall", 396, {255}, S("0x000000ff")},
    ActionCase{"ObjectToStringKeepsBit31", 272, {ObjectValue{ObjectId{0x8000ABCDu}}}, S("8000abcd")},
    ActionCase{"IntToFloat", 230, {-7}, -7.0f},
    ActionCase{"FloatToIntTruncates", 231, {-2.9f}, -2},
    ActionCase{"FloatToIntLargest", 231, {2147483520.0f}, 2147483520},
    ActionCase{"FloatToIntTooLarge", 231, {2147483648.0f}, INT32_MIN},
    ActionCase{"FloatToIntTooSmall", 231, {-3.0e9f}, INT32_MIN},
    ActionCase{"FloatToIntMostNegative", 231, {-2147483648.0f}, INT32_MIN},
    ActionCase{"FloatToIntNaN", 231, {std::numeric_limits<float>::quiet_NaN()}, INT32_MIN},
    ActionCase{"FloatToIntInfinity", 231, {std::numeric_limits<float>::infinity()}, INT32_MIN},
    ActionCase{"StringToIntLow32Bits", 232, {S("4294967297")}, 1},
    ActionCase{"StringToIntNegative", 232, {S("  -12abc")}, -12},
    ActionCase{"StringToIntNothing", 232, {S("x")}, 0},
    ActionCase{"StringToFloat", 233, {S("2.5e1")}, 25.0f},
    ActionCase{"StringToFloatNothing", 233, {S("abc")}, 0.0f},
    ActionCase{"IntToObjectClearsBit31", 936, {-1}, ObjectValue{ObjectId{0x7FFFFFFFu}}},
    ActionCase{"ObjectToIntUnchanged", 937, {ObjectValue{ObjectId{0x8000ABCDu}}}, static_cast<int32_t>(0x8000ABCDu)},
    ActionCase{"StringToObject", 938, {S("1234")}, ObjectValue{ObjectId{1234}}},
    ActionCase{"StringToObjectSaturatesThenClearsBit31", 938, {S("4294967297")}, ObjectValue{ObjectId{0x7FFFFFFFu}}},
    ActionCase{"GetIsObjectValid", 42, {ObjectValue{ObjectId{0}}}, 1},
    ActionCase{"GetIsObjectValidInvalid", 42, {ObjectValue{INVALID_OBJECT_ID}}, 0}};
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Conversions, ActionTest, ::testing::ValuesIn(ConversionsCases()));

// A text converts to a float by one rule, atof, whether the script reads it
// as a float parameter or passes it to StringToFloat: blanks and a sign,
// decimal digits, an exponent after e, E, d or D; no hexadecimal, no words.
TEST(TextConversionTest, FloatParametersAndStringToFloatReadTextsAlike) {
  struct Case {
    const char* text;
    float value;
  };
  // Conversion stops at the first character that does not fit, so "0x10" is the 0 before the x.
  // The words give 0 too, which also lets the tests below use plain equality, as a NaN would not
  // equal itself.
  const Case cases[] = {{"1e3", 1000.0f},  {"1d3", 1000.0f}, {" -2.5x", -2.5f},        {"0x10", 0.0f},
                        {"inf", 0.0f},     {"nan", 0.0f},    {"infinity", 0.0f},      {"", 0.0f},
                        {"+.5", 0.5f},     {"1e400", INFINITY}, {"-1e400", -INFINITY}, {"1e-400", 0.0f}};
  qrl_test::CaptureOutput output;
  QRScriptHost host{nullptr, nullptr, ScriptHostSettings{}, &output};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QRScriptStack stack;
    // A parameter is pushed as text and converted only when it is popped as a float, so this pop
    // is the conversion under test. It also empties the stack for the StringToFloat call.
    stack.PushParameterString(c.text);
    EXPECT_EQ(stack.PopFloat(), c.value);
    stack.PushString(c.text);
    host.OnExecuteAction(host.VM(), stack, 233, 1);  // StringToFloat
    EXPECT_EQ(stack.PopFloat(), c.value);
  }
}

// Integer parameters read their text with atoi: it saturates where
// StringToInt (a 64-bit conversion cut to 32 bits) wraps.
TEST(TextConversionTest, IntParametersReadTextsWithAtoi) {
  for (const char* text : {"12abc", "  -42", "0x10", "1e3", "99999999999", "-99999999999", "4294967297", ""}) {
    SCOPED_TRACE(text);
    QRScriptStack stack;
    stack.PushParameterString(text);
    // The expected value comes from the same atoi the parameter should go through, so this checks
    // that the two agree and not what atoi itself returns. For "4294967297" that is INT32_MAX,
    // where the StringToInt row has 1.
    EXPECT_EQ(stack.PopInt(), platform::winrt::atoi(text));
  }
}

// ---- Math --------------------------------------------------------------------------------------

const std::vector<ActionCase>& MathCases() {
  // Arguments outside a function's domain give 0 instead of NaN or infinity: acos(1.5), log(0),
  // sqrt(-4), and also pow with a negative exponent or a zero base. A vector too short to
  // normalize becomes (1, 0, 0). AngleToVector takes degrees but VectorToAngle answers in radians,
  // so they do not undo each other. The expected x for 90 degrees repeats the float multiplication
  // and double cosine, because the result is a tiny number and not 0. abs(INT32_MIN) stays as it
  // is, having no positive counterpart in 32 bits, and INT32_MAX hours must be multiplied as
  // floating point.
  static const std::vector<ActionCase> cases = {
    ActionCase{"fabs", 67, {-1.5f}, 1.5f},
    ActionCase{"cos", 68, {0.0f}, 1.0f},
    ActionCase{"sin", 69, {1.0f}, static_cast<float>(std::sin(1.0))},
    ActionCase{"tan", 70, {0.5f}, static_cast<float>(std::tan(0.5))},
    ActionCase{"acos", 71, {0.0f}, static_cast<float>(std::acos(0.0))},
    ActionCase{"acosAboveOne", 71, {1.5f}, 0.0f},
    ActionCase{"acosBelowMinusOne", 71, {-1.01f}, 0.0f},
    ActionCase{"asin", 72, {1.0f}, static_cast<float>(std::asin(1.0))},
    ActionCase{"asinAboveOne", 72, {2.0f}, 0.0f},
    ActionCase{"atan", 73, {1.0f}, static_cast<float>(std::atan(1.0))},
    ActionCase{"log", 74, {1.0f}, 0.0f},
    ActionCase{"logOfZero", 74, {0.0f}, 0.0f},
    ActionCase{"logOfNegative", 74, {-1.0f}, 0.0f},
    ActionCase{"pow", 75, {2.0f, 10.0f}, 1024.0f},
    ActionCase{"powNegativeExponent", 75, {2.0f, -1.0f}, 0.0f},
    ActionCase{"powZeroBase", 75, {0.0f, 2.0f}, 0.0f},
    ActionCase{"sqrt", 76, {16.0f}, 4.0f},
    ActionCase{"sqrtNegative", 76, {-4.0f}, 0.0f},
    ActionCase{"abs", 77, {-5}, 5},
    ActionCase{"absMostNegative", 77, {INT32_MIN}, INT32_MIN},
    ActionCase{"VectorMagnitude", 104, {V(3.0f, 4.0f, 12.0f)}, 13.0f},
    ActionCase{"VectorNormalize", 137, {V(0.0f, 3.0f, 4.0f)}, V(0.0f, 0.6f, 0.8f)},
    ActionCase{"VectorNormalizeZero", 137, {V(0.0f, 0.0f, 0.0f)}, V(1.0f, 0.0f, 0.0f)},
    ActionCase{"VectorNormalizeTiny", 137, {V(0.000001f, 0.0f, 0.0f)}, V(1.0f, 0.0f, 0.0f)},
    ActionCase{"VectorAll", 142, {1.0f, 2.0f, 3.0f}, V(1.0f, 2.0f, 3.0f)},
    ActionCase{"VectorTwo", 142, {1.0f, 2.0f}, V(1.0f, 2.0f, 0.0f)},
    ActionCase{"VectorNone", 142, {}, V(0.0f, 0.0f, 0.0f)},
    ActionCase{"AngleToVector", 144, {90.0f}, V(static_cast<float>(std::cos(static_cast<double>(90.0f * 0.017453292f))), 1.0f, 0.0f)},
    ActionCase{"AngleToVectorZero", 144, {0.0f}, V(1.0f, 0.0f, 0.0f)},
    ActionCase{"VectorToAngleIsInRadians", 145, {V(0.0f, 1.0f, 0.0f)}, static_cast<float>(std::atan2(1.0, 0.0))},
    ActionCase{"VectorToAngleNegative", 145, {V(-1.0f, -1.0f, 5.0f)}, static_cast<float>(std::atan2(-1.0, -1.0))},
    ActionCase{"FeetToMeters", 218, {10.0f}, 3.048f},
    ActionCase{"YardsToMeters", 219, {10.0f}, 9.144f},
    ActionCase{"RoundsToSeconds", 121, {3}, 18.0f},
    ActionCase{"HoursToSeconds", 122, {2}, 7200.0f},
    ActionCase{"HoursToSecondsNoIntOverflow", 122, {INT32_MAX}, static_cast<float>(2147483647.0 * 3600.0)},
    ActionCase{"TurnsToSeconds", 123, {-2}, -120.0f}};
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Math, ActionTest, ::testing::ValuesIn(MathCases()));

// ---- Fixed answers -----------------------------------------------------------------------------

const std::vector<ActionCase>& FixedAnswersCases() {
  // Though the answers are constant, the arguments still have to leave the stack: QRLXSetInt takes
  // five and pushes nothing, and the entry count in the test would show one that was left.
  static const std::vector<ActionCase> cases = {
    ActionCase{"DoSinglePlayerAutoSave", 512, {}, {}},
    ActionCase{"SpawnScriptDebugger", 578, {}, {}},
    ActionCase{"GetGameDifficulty", 513, {}, 0},
    ActionCase{"GetIsSinglePlayer", 849, {}, 0},
    ActionCase{"GetOnePartyMode", 911, {}, 0},
    ActionCase{"GetTalkTableLanguage", 1017, {}, 0},
    ActionCase{"GetPartyName", 1010, {}, S("default-party-name")},
    ActionCase{"GetPartyMotto", 1011, {}, S("default-party-motto")},
    ActionCase{"PackCampaignDatabase", 922, {S("db")}, {}},
    ActionCase{"GetSoundFileDuration", 1014, {S("snd")}, 0},
    ActionCase{"QRLXGetInt", 926, {S("a"), S("b"), S("c"), 1}, 0},
    ActionCase{"QRLXGetFloat", 927, {S("a"), S("b"), S("c"), 1}, 0.0f},
    ActionCase{"QRLXGetString", 928, {S("a"), S("b"), S("c"), 1}, S("")},
    ActionCase{"QRLXSetInt", 929, {S("a"), S("b"), S("c"), 1, 7}, {}},
    ActionCase{"QRLXSetFloat", 930, {S("a"), S("b"), S("c"), 1, 7.5f}, {}},
    ActionCase{"QRLXSetString", 931, {S("a"), S("b"), S("c"), 1, S("v")}, {}}};
  return cases;
}
INSTANTIATE_TEST_SUITE_P(FixedAnswers, ActionTest, ::testing::ValuesIn(FixedAnswersCases()));

// ---- Random numbers and dice ---------------------------------------------------------------------

// The Windows runtime's rand() starts 41, 18467, 6334, 26500, 19169, 15724,
// 11478, 29358, 26962, 24464.
class RandomTest : public ::testing::Test {
 protected:
  // Pushes the arguments, runs one action and returns its integer result, checking that the stack
  // is then empty. Successive calls in a test share the host and so continue one sequence of
  // random numbers. Passing argc apart from the arguments lets a test leave out an optional one.
  int32_t Call(uint32_t action, std::vector<ScriptValue> arguments, uint32_t argc = kArgsAsGiven) {
    qrl_test::PushArguments(stack, arguments);
    host.OnExecuteAction(host.VM(), stack, action,
                         argc == kArgsAsGiven ? static_cast<uint32_t>(arguments.size()) : argc);
    EXPECT_FALSE(host.VM().IsAborted()) << output.text;
    int32_t result = stack.PopInt();
    EXPECT_EQ(stack.GetEntryCount(), 0u);
    return result;
  }

  qrl_test::CaptureOutput output;
  // Made anew for each test, with the default seed, so each test's first draw is 41. A draw added
  // early in a test shifts the numbers that its later lines expect.
  QRScriptHost host{nullptr, nullptr, ScriptHostSettings{}, &output};
  QRScriptStack stack;
};

TEST_F(RandomTest, RandomCombinesTwoNumbersAndTakesTheSignedRemainder) {
  // The first number becomes the high part: 41 * 32768 + 18467 = 1361955, whose remainder by 100
  // is 55.
  EXPECT_EQ(Call(0, {100}), ((41 << 15) | 18467) % 100);  // 55, in every run
  // The remainder takes the sign of the dividend, which is never negative here: 207579012 % -1000
  // is 12, not -988.
  EXPECT_EQ(Call(0, {-1000}), ((6334 << 15) | 26500) % -1000);
  // Two 15-bit numbers make a value below 2^30, smaller in size than INT32_MIN, so the remainder
  // is the value itself.
  EXPECT_EQ(Call(0, {INT32_MIN}), (19169 << 15) | 15724);
}

// The settings' seed is the generator's starting state: seed 1 is the
// default sequence, another seed another sequence that repeats run to run.
TEST_F(RandomTest, SeedSetsTheStartingState) {
  // Builds its own host on every call, so each list starts at the seed's first number and leaves
  // the fixture's generator alone.
  const auto first_draws = [](uint32_t seed) {
    qrl_test::CaptureOutput seeded_output;
    ScriptHostSettings settings;
    settings.RandomSeed = seed;
    QRScriptHost seeded{nullptr, nullptr, settings, &seeded_output};
    QRScriptStack seeded_stack;
    std::vector<int32_t> draws;
    for (int i = 0; i < 3; ++i) {
      seeded_stack.PushInt(1000000);
      seeded.OnExecuteAction(seeded.VM(), seeded_stack, 0, 1);
      draws.push_back(seeded_stack.PopInt());
    }
    return draws;
  };
  // The three calls must draw in the order written. Elements of a braced list are evaluated left
  // to right; as function arguments in parentheses they could run in another order.
  EXPECT_EQ(first_draws(1), (std::vector<int32_t>{Call(0, {1000000}), Call(0, {1000000}), Call(0, {1000000})}));
  platform::winrt::Rand expected;
  expected.Seed(12345);
  // Two statements, because the operands of | may be evaluated in either order, which could swap
  // the high and low parts.
  const int32_t high = expected.Next();
  const int32_t low = expected.Next();
  EXPECT_EQ(first_draws(12345).front(), ((high << 15) | low) % 1000000);
  EXPECT_EQ(first_draws(12345), first_draws(12345));
  EXPECT_NE(first_draws(12345), first_draws(1));
}

TEST_F(RandomTest, RandomOfZeroConsumesNothing) {
  EXPECT_EQ(Call(0, {0}), 0);
  // 55 comes from 41 and 18467, the first two numbers, so the call with 0 drew neither of them.
  EXPECT_EQ(Call(0, {100}), 55);
}

TEST_F(RandomTest, DiceRollCountDiceOfTheirSides) {
  // Each die takes one number, unlike Random, which takes two: 41 and 18467 both give a 6 here,
  // and the next line goes on with 6334.
  EXPECT_EQ(Call(98, {2}), (41 % 6 + 1) + (18467 % 6 + 1));  // d6(2)
  EXPECT_EQ(Call(103, {1}), 6334 % 100 + 1);                  // d100
  EXPECT_EQ(Call(95, {3}), (26500 % 2 + 1) + (19169 % 2 + 1) + (15724 % 2 + 1));  // d2(3)
}

TEST_F(RandomTest, DiceCountOutOfRangeOrMissingRollsOneDie) {
  // Each of these lines expects just the next number of the sequence, so a refused count must roll
  // exactly one die. Rolling none, or as many as asked, would put the lines after it out of step.
  EXPECT_EQ(Call(98, {0}), 41 % 6 + 1);
  EXPECT_EQ(Call(98, {101}), 18467 % 6 + 1);
  // With argc 0 the stack is empty, so the action has to fall back on one die without popping a
  // count.
  EXPECT_EQ(Call(98, {}, 0), 6334 % 6 + 1);
  EXPECT_EQ(Call(98, {-5}), 26500 % 6 + 1);
}

TEST_F(RandomTest, EachDieHasItsSides) {
  // In the order of the action numbers, 95 for the d2 up to 103 for the d100; the loop pairs them
  // by position.
  const uint32_t sides[] = {2, 3, 4, 6, 8, 10, 12, 20, 100};
  for (uint32_t i = 0; i < 9; ++i) {
    for (int roll = 0; roll < 50; ++roll) {
      int32_t value = Call(95 + i, {1});
      EXPECT_GE(value, 1);
      EXPECT_LE(value, static_cast<int32_t>(sides[i])) << "d" << sides[i];
    }
  }
}

TEST_F(RandomTest, HundredDiceOfAHundredSides) {
  // 100 is the largest count accepted, as 101 rolls a single die. If 100 were refused too, the
  // result could reach the lower bound only by rolling a 100.
  int32_t value = Call(103, {100});
  EXPECT_GE(value, 100);
  EXPECT_LE(value, 10000);
}

// ---- Through the VM ------------------------------------------------------------------------------

namespace asm_script {

// The self object the scripts run with.
constexpr ObjectId kScriptSelf{0x8000ABCDu};

// An object constant the way a compiled script has it: CONST object 0 is the
// self object and 1 the invalid object (other ids would draw the VM's
// warning); any other id below 2^31 comes from StringToObject.
void EmitObject(ncs_asm::Assembler& a, ObjectId id) {
  if (id == kScriptSelf) {
    a.ConstObject(0);
  } else if (id == INVALID_OBJECT_ID) {
    a.ConstObject(1);
  } else {
    // StringToObject clears bit 31, so an id such as 0x80000005 would silently arrive as 5. The
    // ASSERT leaves only this function: the caller goes on assembling, but the test is marked as
    // failed.
    ASSERT_EQ(id.value & 0x80000000u, 0u) << "no way to write this object in a script";
    // The object is made by running an action in the middle of pushing arguments; its result lies
    // where a constant would, so those pushed before it are undisturbed.
    a.Const(std::to_string(id.value)).Action(938, 1);
  }
}

// Assembles the constants of `arguments` so that the first argument ends on
// top: the last one is pushed first, a vector as x, y, z.
void EmitArguments(ncs_asm::Assembler& a, const std::vector<ScriptValue>& arguments) {
  // For {"abc", 2} this pushes 2 and then "abc". A value holds one alternative, so just one of the
  // tests below matches it.
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) {
    const ScriptValue& value = *it;
    if (const auto* i = std::get_if<int32_t>(&value)) a.Const(*i);
    if (const auto* f = std::get_if<float>(&value)) a.Const(*f);
    if (const auto* s = std::get_if<std::string>(&value)) a.Const(std::string_view(*s));
    if (const auto* o = std::get_if<ObjectValue>(&value)) EmitObject(a, o->id);
    if (const auto* v = std::get_if<ScriptVector>(&value)) a.Const(v->x).Const(v->y).Const(v->z);
  }
}

// Code that prints the value on top, of the type of `like`: PrintInteger,
// PrintFloat with its defaults, PrintString, ObjectToString then PrintString
// (the id as it is), PrintVector without prefix.
void EmitPrint(ncs_asm::Assembler& a, const ScriptValue& like) {
  // The cases are positions in the ScriptValue variant: int, float, string, object, vector.
  // Reordering its alternatives would make this print with the wrong action without a compile
  // error.
  switch (like.index()) {
    case 0: a.Action(4, 1); break;
    case 1: a.Action(2, 1); break;
    case 2: a.Action(1, 1); break;
    // PrintObject would not do, as it sets bit 31 and would show ids 5 and 0x80000005 alike.
    case 3: a.Action(272, 1).Action(1, 1); break;
    default: a.Action(141, 1); break;
  }
}

// The line EmitPrint's code writes for `value`.
std::string PrintedLine(const ScriptValue& value) {
  char line[512];
  if (const auto* i = std::get_if<int32_t>(&value)) std::snprintf(line, sizeof line, "PrintInteger: %d\n", *i);
  // Padding only, with no extra blank for a wide number: INT32_MAX hours in seconds takes 23
  // characters and follows the single blank after the colon.
  if (const auto* f = std::get_if<float>(&value)) std::snprintf(line, sizeof line, "PrintFloat: %18.09f\n", double{*f});
  if (const auto* s = std::get_if<std::string>(&value)) std::snprintf(line, sizeof line, "PrintString: %s\n", s->c_str());
  if (const auto* o = std::get_if<ObjectValue>(&value)) std::snprintf(line, sizeof line, "PrintString: %08x\n", o->id.value);
  if (const auto* v = std::get_if<ScriptVector>(&value)) {
    // Uses format_g rather than %g, whose exponents have two digits on Linux where the action
    // writes three.
    std::snprintf(line, sizeof line, "[%s, %s, %s]\n", platform::winrt::format_g(v->x).c_str(),
                  platform::winrt::format_g(v->y).c_str(), platform::winrt::format_g(v->z).c_str());
  }
  return line;
}

// Runs the assembled code as a script without parameters. A clean run of
// code that leaves the stack as it found it gives the default value, -7.
int32_t Run(QRScriptHost& host, const ncs_asm::Assembler& a) {
  std::shared_ptr<QRScriptReader> program = QRScriptReader::FromFileImage(a.Build(), "actions");
  program->SetName("actions");
  return host.VM().ExecuteScript(program, kScriptSelf, INVALID_OBJECT_ID, {}, -7, 0);
}

}  // namespace asm_script

// A script's results can be seen only in what it prints, so the result is printed by a second
// action and compared as text. This covers what the direct test skips: the argument order a script
// produces and the stack left for the code that follows. A float is compared to nine decimals
// here.
TEST_P(ActionTest, GivesTheSameInAScript) {
  const ActionCase& c = GetParam();
  ncs_asm::Assembler a;
  asm_script::EmitArguments(a, c.arguments);
  a.Action(static_cast<uint16_t>(c.action), static_cast<uint8_t>(c.arguments.size()));
  // The action writes its own output before its result is printed, so the expected text is joined
  // in that order.
  std::string expected = c.output;
  if (c.result) {
    asm_script::EmitPrint(a, *c.result);
    expected += asm_script::PrintedLine(*c.result);
  }
  a.Retn();
  EXPECT_EQ(asm_script::Run(host, a), -7);
  EXPECT_EQ(output.text, expected);
}

// One script that calls every implemented action once, in table order, and
// prints each result.
TEST(AllActionsScriptTest, CallsEachImplementedActionOnceAndPrintsWhatItShould) {
  qrl_test::CaptureOutput output;
  QRScriptHost host(nullptr, nullptr, ScriptHostSettings{}, &output);
  ncs_asm::Assembler a;
  std::string expected;
  // Holds the actions taken from the tables and the rolls. The calls that only print a result or
  // make an object are not entered here.
  std::set<uint32_t> called;

  // Random and the dice first, on the generator's first numbers 41, 18467,
  // 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705.
  const struct {
    uint32_t action;
    int32_t argument;
    int32_t value;
  } rolls[] = {{0, 100, 55}, {95, 1, 1},  {96, 1, 2},  {97, 1, 2},   {98, 1, 5},
               {99, 1, 7},   {100, 1, 9}, {101, 1, 11}, {102, 1, 5}, {103, 1, 6}};
  // The order of the rolls is part of the expected values: Random uses 41 and 18467, then each die
  // takes one number, so the d2 has 6334 % 2 + 1 = 1 and the d3 has 26500 % 3 + 1 = 2. Anything
  // drawing earlier would change them all.
  for (const auto& roll : rolls) {
    a.Const(roll.argument).Action(static_cast<uint16_t>(roll.action), 1).Action(4, 1);
    expected += "PrintInteger: " + std::to_string(roll.value) + "\n";
    called.insert(roll.action);
  }
  for (const auto* cases : {&OutputCases(), &StringsCases(), &ConversionsCases(), &MathCases(), &FixedAnswersCases()}) {
    for (const ActionCase& c : *cases) {
      // insert reports false for an action already entered, so only its first row is used:
      // PrintFloat runs with its defaults and the later width rows are passed over.
      if (!called.insert(c.action).second) continue;
      asm_script::EmitArguments(a, c.arguments);
      a.Action(static_cast<uint16_t>(c.action), static_cast<uint8_t>(c.arguments.size()));
      expected += c.output;
      if (c.result) {
        asm_script::EmitPrint(a, *c.result);
        expected += asm_script::PrintedLine(*c.result);
      }
    }
  }
  a.Retn();

  EXPECT_EQ(asm_script::Run(host, a), -7);
  EXPECT_EQ(output.text, expected);
  const std::set<uint32_t> later = {6, 7, 8, 239, 710, 925, 986, 987};  // handlers of their own
  for (uint32_t i = 0; i < QRScriptHost::ACTION_COUNT; ++i) {
    if (later.count(i) == 1) continue;
    // Works both ways: an implemented action without a row fails, and so does a row whose action
    // the host does not report as implemented.
    EXPECT_EQ(called.count(i) == 1, host.IsImplemented(i)) << i;
  }
  // Ten rolls and 66 actions from the tables. A newly implemented action needs a row above and a
  // higher count here.
  EXPECT_EQ(called.size(), 76u);
}

}  // namespace
