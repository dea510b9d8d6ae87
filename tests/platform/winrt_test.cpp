/*
 * Pins down replacements for C runtime functions to Windows behaviour where it differs from that
 * of a Linux library. The number readers saturate at fixed widths, format_g writes three exponent
 * digits, case changes touch ASCII letters only, and splitpath checks buffer sizes. Most tests run
 * a table of inputs through one function and compare the value and, where there is one, the end
 * position. The functions are called through the winrt alias, which keeps them apart from the C
 * library's functions of the same names.
 */
#include "platform/winrt.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace winrt = platform::winrt;

constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// On 64-bit Linux unsigned long has 64 bits, so the system's strtoul would return 4294967296 as it
// stands.
TEST(WinRtTest, StrtoulHasA32BitUnsignedLong) {
  struct Case {
    const char* text;
    int base;
    uint32_t value;
    // Index of the first character not read; 0 when there is no number.
    size_t end;
  };
  // A minus sign negates modulo 2^32 while the digits fit: -4294967295 gives 4294967296 -
  // 4294967295 = 1. When they do not fit, the result is the maximum whatever the sign. "019" in
  // base 0 is octal and stops at the 9. "zZ" in base 36 is 35 * 36 + 35 = 1295.
  const Case cases[] = {
      {"0", 10, 0u, 1},
      {"4294967295", 10, 0xFFFFFFFFu, 10},
      {"4294967296", 10, 0xFFFFFFFFu, 10},
      {"4294967297", 10, 0xFFFFFFFFu, 10},
      {"99999999999999999999999", 10, 0xFFFFFFFFu, 23},  // saturates, still consumes
      {"-1", 10, 0xFFFFFFFFu, 2},
      {"-4294967295", 10, 1u, 11},
      {"-4294967296", 10, 0xFFFFFFFFu, 11},
      {" \t\n+42xyz", 10, 42u, 6},
      {"0x1F", 0, 31u, 4},
      {"0X1f", 16, 31u, 4},
      {"1F", 16, 31u, 2},
      {"017", 0, 15u, 3},
      {"019", 0, 1u, 2},
      {"0", 0, 0u, 1},
      {"0x", 0, 0u, 0},   // no hex digit: nothing consumed
      {"0xg", 16, 0u, 0},
      {"-", 10, 0u, 0},
      {"", 10, 0u, 0},
      {"   ", 10, 0u, 0},
      {"abc", 10, 0u, 0},
      {"zZ", 36, 1295u, 2},
      {"1012", 2, 5u, 3},
      {"12", 1, 0u, 0},   // bad bases read nothing
      {"12", 37, 0u, 0},
      {"12", -1, 0u, 0},
  };
  for (const Case& c : cases) {
    // A start value that no case expects shows that the end is written even when nothing is read.
    size_t end = 999;
    EXPECT_EQ(winrt::strtoul(c.text, &end, c.base), c.value) << '"' << c.text << "\" base " << c.base;
    EXPECT_EQ(end, c.end) << '"' << c.text << "\" base " << c.base;
  }
  // The end position may be left out; 77 in octal is 7 * 8 + 7 = 63.
  EXPECT_EQ(winrt::strtoul("77", nullptr, 8), 63u);
}

TEST(WinRtTest, StrtolSaturatesAt32Bits) {
  struct Case {
    const char* text;
    int base;
    int32_t value;
    size_t end;
  };
  // Too large values stop at the limit and do not wrap: 0xFFFFFFFF gives the maximum, not -1. The
  // end still lies behind all the digits.
  const Case cases[] = {
      {"2147483647", 10, kIntMax, 10},
      {"2147483648", 10, kIntMax, 10},
      {"4294967297", 10, kIntMax, 10},
      {"-2147483648", 10, kIntMin, 11},
      {"-2147483649", 10, kIntMin, 11},
      {"99999999999999999999", 10, kIntMax, 20},
      {"-0x80000000", 0, kIntMin, 11},
      {"0x7fffffff", 16, kIntMax, 10},
      {"0xFFFFFFFF", 16, kIntMax, 10},
      {"  -17 ", 10, -17, 5},
      {"+0", 10, 0, 2},
      {"x1", 10, 0, 0},
  };
  for (const Case& c : cases) {
    size_t end = 999;
    EXPECT_EQ(winrt::strtol(c.text, &end, c.base), c.value) << c.text;
    EXPECT_EQ(end, c.end) << c.text;
  }
}

TEST(WinRtTest, SixtyFourBitReadersSaturate) {
  struct SignedCase {
    const char* text;
    int64_t value;
  };
  // 4294967297 is 2^32 + 1, so a reader that went through 32 bits would not return it.
  const SignedCase signed_cases[] = {
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min()},
      {"4294967297", 4294967297LL},
      {"-12", -12},
  };
  for (const SignedCase& c : signed_cases) EXPECT_EQ(winrt::strtoi64(c.text, nullptr, 10), c.value) << c.text;

  struct UnsignedCase {
    const char* text;
    int base;
    uint64_t value;
  };
  const UnsignedCase unsigned_cases[] = {
      {"18446744073709551615", 10, std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", 10, std::numeric_limits<uint64_t>::max()},
      {"-1", 10, std::numeric_limits<uint64_t>::max()},
      {"-18446744073709551615", 10, 1u},
      {"4294967297", 10, 4294967297ULL},
      {"0xFFFFFFFFFFFFFFFF", 0, std::numeric_limits<uint64_t>::max()},
      {"0x10000000000000000", 0, std::numeric_limits<uint64_t>::max()},
  };
  for (const UnsignedCase& c : unsigned_cases) {
    // Each text is a number from end to end, so the end must equal its length even when the value
    // saturates.
    size_t end = 0;
    EXPECT_EQ(winrt::strtoui64(c.text, &end, c.base), c.value) << c.text;
    EXPECT_EQ(end, std::string(c.text).size()) << c.text;
  }
}

TEST(WinRtTest, AtoiAndWtoiReadDecimalAndSaturate) {
  struct Case {
    const char* text;
    const char16_t* wide;
    int32_t value;
  };
  // Each text is given in both character widths, because atoi and wtoi must agree.
  const Case cases[] = {
      {"  -42abc", u"  -42abc", -42},
      {"+7", u"+7", 7},
      {"010", u"010", 10},      // never octal
      {"0x10", u"0x10", 0},     // never hexadecimal
      {"x", u"x", 0},
      {"", u"", 0},
      {"2147483647", u"2147483647", kIntMax},
      {"2147483648", u"2147483648", kIntMax},
      {"-2147483649", u"-2147483649", kIntMin},
      {"99999999999", u"99999999999", kIntMax},
      {"3 4", u"3 4", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(winrt::atoi(c.text), c.value) << c.text;
    EXPECT_EQ(winrt::wtoi(c.wide), c.value) << c.text;
  }
  // The view's end, or a NUL inside it, ends the number.
  EXPECT_EQ(winrt::wtoi(std::u16string_view(u"12\0" "3", 4)), 12);
  // The view stops after "12"; reading on to the literal's own terminator would give 123.
  EXPECT_EQ(winrt::wtoi(std::u16string_view(u"123", 2)), 12);
}

TEST(WinRtTest, FormatGWritesThreeExponentDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // The C library on Linux writes at least two exponent digits, so 1e6 would come out as "1e+06"
  // there. Six significant digits are kept, which rounds 123456789 to 1.23457e+008; 100000 still
  // fits without an exponent.
  const Case cases[] = {
      {0.5, "0.5"},          {100000, "100000"},     {1e6, "1e+006"},        {-2.5e20, "-2.5e+020"},
      {1.5e-5, "1.5e-005"},  {1e100, "1e+100"},      {1e-300, "1e-300"},     {0, "0"},
      {123456789, "1.23457e+008"},
  };
  for (const Case& c : cases) EXPECT_EQ(winrt::format_g(c.value), c.text) << c.value;
}

TEST(WinRtTest, AtofReadsOnlyDecimalNumbers) {
  struct Case {
    const char* text;
    double value;
  };
  // An exponent letter without digits is left unread, so "1e+" is 1. Reading stops at a comma, and
  // the words and hexadecimal forms that the standard atof accepts give 0 or only their leading
  // zero.
  const Case cases[] = {
      {"1.5", 1.5},
      {"  -2.25e2x", -225.0},
      {"1E-1", 0.1},
      {"1d2", 100.0},  // the runtime's Fortran-style exponent letter
      {"2D-1", 0.2},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e", 1.0},
      {"1e+", 1.0},
      {"3,5", 3.0},
      {"+.25", 0.25},
      {"inf", 0.0},
      {"nan", 0.0},
      {"0x10", 0.0},
      {"abc", 0.0},
      {".", 0.0},
      {"", 0.0},
  };
  for (const Case& c : cases) EXPECT_EQ(winrt::atof(c.text), c.value) << c.text;
  // Overflow gives an infinity with the sign of the input.
  EXPECT_EQ(winrt::atof("1e400"), HUGE_VAL);
  EXPECT_EQ(winrt::atof("-1e400"), -HUGE_VAL);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(winrt::atof("-0")));
}

TEST(WinRtTest, CaseFunctionsChangeOnlyAsciiLetters) {
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int value = 0; value < 256; ++value) {
    char c = static_cast<char>(value);
    char lower = (value >= 'A' && value <= 'Z') ? static_cast<char>(value + 32) : c;
    char upper = (value >= 'a' && value <= 'z') ? static_cast<char>(value - 32) : c;
    EXPECT_EQ(winrt::tolower(c), lower) << value;
    EXPECT_EQ(winrt::toupper(c), upper) << value;
  }
  // In Latin-1 the bytes C0 and E9 are letters with a counterpart in the other case; they must
  // pass through both calls unchanged.
  std::string text = "Mod\xC0\xE9_X.NCS";
  winrt::strlwr(text);
  EXPECT_EQ(text, "mod\xC0\xE9_x.ncs");
  winrt::strupr(text);
  EXPECT_EQ(text, "MOD\xC0\xE9_X.NCS");
}

TEST(WinRtTest, StricmpComparesLowercasedBytes) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // '_' is 95, between 'A' (65) and 'a' (97), so comparing in upper case would turn its two
  // results round. E9 against C9 is 233 against 201, hence positive.
  const Case cases[] = {
      {"-NoLogo", "-nologo", 0},
      {"", "", 0},
      {"a", "B", -1},
      {"_", "a", -1},   // '_' sorts below the lowercase letters
      {"_", "A", -1},
      {"abc", "ab", 1},
      {"ab", "abc", -1},
      {"\xE9", "\xC9", 1},  // not folded
      {"\x80", "z", 1},     // bytes compare unsigned
  };
  for (const Case& c : cases) {
    int result = winrt::stricmp(c.a, c.b);
    // Only the sign is fixed, so any positive or negative result is reduced to 1 or -1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << '"' << c.a << "\" vs \"" << c.b << '"';
  }
}

TEST(WinRtTest, SplitpathTakesBothSeparators) {
  struct Case {
    const char* path;
    const char* drive;
    const char* directory;
    const char* name;
    const char* extension;
  };
  // The directory keeps its last separator and the extension its dot, so the four parts joined
  // give the path again. Only the last dot of the file name counts; the one in "a.b/c" belongs to
  // the directory.
  const Case cases[] = {
      {"C:\\Games\\QRL2\\file.name.ncs", "C:", "\\Games\\QRL2\\", "file.name", ".ncs"},
      {"dir/sub\\x.2da", "", "dir/sub\\", "x", ".2da"},
      {"noext", "", "", "noext", ""},
      {".hidden", "", "", "", ".hidden"},
      {"a.b/c", "", "a.b/", "c", ""},
      {"trailing.", "", "", "trailing", "."},
      {"C:", "C:", "", "", ""},
      {"d:x.mod", "d:", "", "x", ".mod"},
      {"/", "", "/", "", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    winrt::SplitPathParts parts;
    // Sizes include the terminator: a drive such as "C:" needs 3.
    ASSERT_TRUE(winrt::splitpath(c.path, parts, 3, 256, 256, 256)) << c.path;
    EXPECT_EQ(parts.drive, c.drive) << c.path;
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
}

TEST(WinRtTest, SplitpathFailsWhenAPartDoesNotFit) {
  struct Case {
    const char* path;
    size_t drive, directory, name, extension;
    bool fits;
  };
  // The dot and 31 letters make 32 characters, so a size of 33 is needed. The string must outlive
  // the table, which keeps only a pointer to its text.
  const std::string long_extension = "x." + std::string(31, 'e');  // extension of 32
  // For "a/b/c" the directory is "a/b/", 4 characters, so size 4 fails and size 5 fits.
  const Case cases[] = {
      {"abcd.ncs", 3, 10, 5, 32, true},
      {"abcde.ncs", 3, 10, 5, 32, false},  // name of 5 needs 6
      {long_extension.c_str(), 3, 10, 260, 32, false},
      {long_extension.c_str(), 3, 10, 260, 33, true},
      {"C:x", 2, 10, 260, 32, false},
      {"a/b/c", 3, 4, 260, 32, false},
      {"a/b/c", 3, 5, 260, 32, true},
      {"C:\\dir\\abcdefgh.ncs", 0, 0, 260, 32, true},  // parts not asked for
  };
  for (const Case& c : cases) {
    // Filled beforehand to show that a failure clears every part, also those that would have
    // fitted.
    winrt::SplitPathParts parts{"stale", "stale", "stale", "stale"};
    EXPECT_EQ(winrt::splitpath(c.path, parts, c.drive, c.directory, c.name, c.extension), c.fits) << c.path;
    if (!c.fits) {
      EXPECT_TRUE(parts.drive.empty() && parts.directory.empty() && parts.name.empty() && parts.extension.empty())
          << c.path;
    }
  }
  winrt::SplitPathParts parts;
  // A size of 0 means that the part is not wanted: it stays empty and does not make the call fail.
  ASSERT_TRUE(winrt::splitpath("C:\\dir\\abcdefgh.ncs", parts, 0, 0, 260, 32));
  EXPECT_EQ(parts.drive, "");
  EXPECT_EQ(parts.directory, "");
  EXPECT_EQ(parts.name, "abcdefgh");
  EXPECT_EQ(parts.extension, ".ncs");
}

TEST(WinRtTest, RandFollowsTheRuntimesGenerator) {
  winrt::Rand rand;
  const int expected[] = {41, 18467, 6334, 26500, 19169};  // the first values of a fresh runtime
  for (int value : expected) EXPECT_EQ(rand.Next(), value);
  // Seeding with 1 starts the sequence over from its first value, which is also where a new
  // generator begins.
  rand.Seed(1);
  EXPECT_EQ(rand.Next(), 41);
}

}  // namespace
