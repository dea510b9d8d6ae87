// Resource names, types, keys and the name check.
#include "base/res_ref.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace {

// Checks how resource names and types are converted, compared, joined into keys and refused. Names
// are looked at in three forms: the raw fixed-length bytes through Bytes, padding included, the
// view that stops at the first NUL, and the string that is also folded to lower case. Tests that
// need bytes StringToResRef would have folded or cut write them straight into a ResRef.
std::string Bytes(const ResRef& ref) { return std::string(ref.bytes, RESREF_LENGTH); }

// Case is ignored, but the whole extension must match, so a trailing space, a missing letter or an
// extra one gives INVALID_RESTYPE.
TEST(ExtToResType, Cases) {
  struct Case {
    std::string extension;
    ResType expected;
  };
  const Case cases[] = {
      {"2DA", ResType{2017}},      {"2da", ResType{2017}},       {"NCS", ResType{2010}},           {"Ncs", ResType{2010}},
      {"ncs", ResType{2010}},      {"wav", ResType{4}},          {"pwc", ResType{4008}},           {"2da ", INVALID_RESTYPE},
      {"", INVALID_RESTYPE}, {"nc", INVALID_RESTYPE}, {"ncsx", INVALID_RESTYPE}, {"erf", INVALID_RESTYPE},
      {"mod", INVALID_RESTYPE}, {"zip", INVALID_RESTYPE}, {"tlk", INVALID_RESTYPE},
      {std::string("ncs\0x", 5), ResType{2010}},  // the extension ends at its NUL
  };
  for (const Case& c : cases) EXPECT_EQ(ExtToResType(c.extension), c.expected) << "'" << c.extension << "'";
}

TEST(ResTypeToExt, Cases) {
  EXPECT_STREQ(ResTypeToExt(ResType{2010}), "ncs");
  EXPECT_STREQ(ResTypeToExt(ResType{4}), "wav");
  EXPECT_STREQ(ResTypeToExt(ResType{3008}), "cam");
  for (ResType unknown : {ResType{0}, ResType{1}, ResType{2011}, ResType{0xFFFF}})
    EXPECT_STREQ(ResTypeToExt(unknown), "???") << unknown.value;
}

TEST(ExtensionTable, BothDirectionsInvertEachOtherOverAllRows) {
  std::set<ResType> types;
  std::set<std::string> extensions;
  for (const ExtensionTableRow& row : kExtensionTable) {
    types.insert(row.type);
    extensions.insert(row.extension);
    EXPECT_EQ(ExtToResType(ResTypeToExt(row.type)), row.type);
    EXPECT_STREQ(ResTypeToExt(ExtToResType(row.extension)), row.extension);
  }
  // A set drops duplicates, so the two counts show that no type or extension occurs twice, without
  // which the table could not be inverted. A new row in the table means raising both numbers.
  EXPECT_EQ(types.size(), 39u);
  EXPECT_EQ(extensions.size(), 39u);
  // Checked while compiling, so the lookup must stay usable in constant expressions.
  static_assert(ExtToResType("2da") == RESTYPE_2DA && ExtToResType("CAM") == RESTYPE_CAM);
}

TEST(StringToResRef, FoldsCutsAndPads) {
  // The 26 letters and the following "abcdef" fill all 32 bytes. The digits are cut and no room is
  // left for a terminating NUL, so readers must stop at the length as well.
  ResRef long_ref = StringToResRef("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef0123456789");  // 42 characters
  EXPECT_EQ(Bytes(long_ref), "abcdefghijklmnopqrstuvwxyzabcdef");
  EXPECT_EQ(ResRefToString(long_ref), "abcdefghijklmnopqrstuvwxyzabcdef");

  ResRef empty = StringToResRef("");
  EXPECT_EQ(Bytes(empty), std::string(32, '\0'));
  EXPECT_EQ(ResRefToString(empty), "");

  EXPECT_EQ(Bytes(StringToResRef("MyTest")), std::string("mytest") + std::string(26, '\0'));
  // Only A to Z fold: bytes above 0x7F and punctuation stay as they are.
  EXPECT_EQ(ResRefToString(StringToResRef("\xC4Z_[@")), "\xC4z_[@");
}

TEST(ResRefToString, FoldsStoredUppercase) {
  ResRef ref;
  std::memcpy(ref.bytes, "HeLLo\0XYZ", 9);
  EXPECT_EQ(ResRefToString(ref), "hello");
  EXPECT_EQ(ResRefView(ref), "HeLLo");
}

// Two names that read the same as strings can still be unequal. Both refs here read as "abc", but
// the last byte differs.
TEST(ResRef, EqualityComparesAll32Bytes) {
  ResRef a = StringToResRef("abc");
  ResRef b = a;
  EXPECT_EQ(a, b);
  b.bytes[31] = 'x';  // after the terminator, still part of the name
  EXPECT_FALSE(a == b);
}

// A key is the type in decimal, a 'T' and the name with its case kept. Names differing only in
// case therefore give different keys unless they are folded beforehand, as StringToResRef does.
TEST(ResourceKey, Cases) {
  EXPECT_EQ(MakeResourceKey(ResType{2010}, "mytest"), "2010Tmytest");
  EXPECT_EQ(MakeResourceKey(ResType{2017}, "classes"), "2017Tclasses");
  EXPECT_EQ(MakeResourceKey(ResType{0}, ""), "0T");
  EXPECT_EQ(MakeResourceKey(ResType{65535}, "x"), "65535Tx");
  EXPECT_EQ(MakeResourceKey(ResType{2010}, "MyTest"), "2010TMyTest");  // no folding
  std::string name32 = "abcdefghijklmnopqrstuvwxyz012345";
  EXPECT_EQ(MakeResourceKey(ResType{4}, StringToResRef(name32)), "4T" + name32);
  ResRef stored;
  std::memcpy(stored.bytes, "Ab\0c", 4);
  EXPECT_EQ(MakeResourceKey(ResType{4}, stored), "4TAb");
}

// A device name is refused only when it is the entire name, in any case: "com1" fails, while
// "COM10", "prn.txt" and "nul." pass. A single dot is accepted, but two in a row count as path
// characters, as slashes and backslashes do. The empty name is accepted too.
TEST(CheckResourceName, Cases) {
  const std::string kPath = "Resource name has path characters (illegal).";
  const std::string kDevice = "Resource name is a DOS device (illegal).";
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"a.b", ""},        {"", ""},           {"con1", ""},        {"prn.txt", ""},    {"COM10", ""},
      {"COMX", ""},       {"lpt", ""},        {"nul.", ""},        {"a..b", kPath},    {"x/y", kPath},
      {"x\\y", kPath},    {"..", kPath},      {"con/", kPath},     {"clock$", kDevice}, {"conin$", kDevice},
      {"CONOUT$", kDevice}, {"con", kDevice}, {"Con", kDevice},    {"CON", kDevice},   {"aux", kDevice},
      {"Nul", kDevice},   {"prn", kDevice},   {"com1", kDevice},   {"COM0", kDevice},  {"Lpt2", kDevice},
      {"LPT9", kDevice},
  };
  for (const Case& c : cases) {
    // The quiet check finds the fault the raising one names.
    const ResourceNameFault expected = c.error.empty()    ? ResourceNameFault::kNone
                                       : c.error == kPath ? ResourceNameFault::kPathCharacters
                                                          : ResourceNameFault::kDosDevice;
    EXPECT_EQ(FindResourceNameFault(c.name), expected) << c.name;
    if (c.error.empty()) {
      EXPECT_NO_THROW(CheckResourceName(c.name)) << c.name;
      continue;
    }
    try {
      CheckResourceName(c.name);
      // Reached only when nothing was thrown. Without it, an illegal name that got through would
      // pass the test unnoticed.
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.error) << c.name;
    }
  }
}

}  // namespace
