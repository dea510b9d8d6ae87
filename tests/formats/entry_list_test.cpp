// EntryList: every name comes back exactly as it was added, and its key
// form stops at the first NUL.
#include "formats/entry_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EntryListTest, NamesComeBackAsAddedAndKeysStopAtTheFirstNul) {
  struct Case {
    std::string bytes;  // the name as added (at most 32 bytes)
    std::string key;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {std::string("abc\0\0\0", 6), "abc"},
      {std::string("ab\0junk", 7), "ab"},  // bytes after the terminator are kept, and not keyed on
      {std::string(32, 'x'), std::string(32, 'x')},
      {std::string("\0x", 2), ""},
      {std::string("ab\0", 3) + std::string(20, '\0') + "x" + std::string(8, '\0'), "ab"},
      {std::string(32, '\0'), ""},
  };
  EntryList list;
  for (size_t i = 0; i < std::size(cases); ++i)
    list.Add(cases[i].bytes.data(), cases[i].bytes.size(), ResType{static_cast<uint16_t>(i + 1)});
  ASSERT_EQ(list.Size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ResRef expected;
    cases[i].bytes.copy(expected.bytes, RESREF_LENGTH);
    EXPECT_EQ(list.Name(i), expected);
    EXPECT_EQ(list.KeyName(i), cases[i].key);
    EXPECT_EQ(list.Type(i), ResType{static_cast<uint16_t>(i + 1)});
  }
}

}  // namespace
