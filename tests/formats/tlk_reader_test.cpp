// TlkReader: loading the entry table, reading texts, and every failure.
#include "formats/tlk_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/erf_writer.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace {

using qrl_test::PutU32;
using qrl_test::TempDir;
using qrl_test::TlkWriter;
using namespace std::string_literals;

std::string OpenError(const std::string& path) {
  try {
    TlkReader reader(path);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

std::string LookupError(TlkReader& reader, uint32_t index) {
  std::string text;
  try {
    reader.GetString(index, text);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(TlkReader, ReadsTextsAsStored) {
  TempDir dir;
  TlkWriter writer;
  writer.Add("Hello").Add("\0\x01\xff zero inside"s).Add("").Add("hidden", 0).Add("flags with other bits", 0xFFFFFFFF);
  TlkReader reader(writer.WriteTo(dir.Path("dialog.tlk")));
  ASSERT_EQ(reader.EntryCount(), 5u);

  std::string text = "stale";
  EXPECT_TRUE(reader.GetString(0, text));
  EXPECT_EQ(text, "Hello");
  EXPECT_TRUE(reader.GetString(1, text));
  EXPECT_EQ(text, "\0\x01\xff zero inside"s);
  // Flag set, size 0: empty, without touching the file.
  text = "stale";
  EXPECT_TRUE(reader.GetString(2, text));
  EXPECT_EQ(text, "");
  // Flag clear although the size is not 0.
  text = "stale";
  EXPECT_TRUE(reader.GetString(3, text));
  EXPECT_EQ(text, "");
  EXPECT_TRUE(reader.GetString(4, text));
  EXPECT_EQ(text, "flags with other bits");
  // Past the last entry, the text is emptied too.
  text = "stale";
  EXPECT_FALSE(reader.GetString(5, text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(reader.GetString(UINT32_MAX, text));
}

TEST(TlkReader, HeaderTagsAreNotChecked) {
  TempDir dir;
  std::string bytes = TlkWriter().Add("x").Build();
  bytes.replace(0, 12, "\xff\xff\xffZ????junk");
  std::string path = dir.WriteFile("odd.tlk", bytes);
  TlkReader reader(path);
  std::string text;
  EXPECT_TRUE(reader.GetString(0, text));
  EXPECT_EQ(text, "x");
}

TEST(TlkReader, EmptyTableAnswersFalse) {
  TempDir dir;
  TlkReader reader(TlkWriter().WriteTo(dir.Path("empty.tlk")));
  std::string text;
  EXPECT_EQ(reader.EntryCount(), 0u);
  EXPECT_FALSE(reader.GetString(0, text));
}

TEST(TlkReader, TextEndingAtTheEndOfTheFile) {
  TempDir dir;
  TlkWriter writer;
  writer.Add("first").Add("last text");
  std::string bytes = writer.Build();
  TlkReader whole(dir.WriteFile("whole.tlk", bytes));
  std::string text;
  EXPECT_TRUE(whole.GetString(1, text));
  EXPECT_EQ(text, "last text");

  // One byte longer than the file.
  PutU32(bytes, writer.EntryOffset(1) + TlkWriter::kTextSizeInEntry, 10);
  TlkReader past(dir.WriteFile("past.tlk", bytes));
  EXPECT_EQ(LookupError(past, 1), "ReadFile( Read String ) failed.");
  // A size no file could hold is refused the same way.
  PutU32(bytes, writer.EntryOffset(1) + TlkWriter::kTextSizeInEntry, 0xFFFFFFFF);
  TlkReader huge(dir.WriteFile("huge.tlk", bytes));
  EXPECT_EQ(LookupError(huge, 1), "ReadFile( Read String ) failed.");
  // The reader stays usable after a failed lookup.
  EXPECT_TRUE(huge.GetString(0, text));
  EXPECT_EQ(text, "first");
}

TEST(TlkReader, TextStartingAtOrPastTheEndFailsTheSeek) {
  TempDir dir;
  TlkWriter writer;
  writer.Add("abc");
  std::string bytes = writer.Build();
  PutU32(bytes, writer.EntryOffset(0) + TlkWriter::kTextOffsetInEntry, 3);  // == end of file
  TlkReader at_end(dir.WriteFile("at_end.tlk", bytes));
  EXPECT_EQ(LookupError(at_end, 0), "SeekOffset( Seek to String ) failed.");

  // StringEntriesOffset + OffsetToString is a 64-bit sum: no wrap to 0.
  bytes = writer.Build();
  PutU32(bytes, TlkWriter::kStringEntriesOffsetField, 0xFFFFFFFF);
  PutU32(bytes, writer.EntryOffset(0) + TlkWriter::kTextOffsetInEntry, 1);
  TlkReader wrap(dir.WriteFile("wrap.tlk", bytes));
  EXPECT_EQ(LookupError(wrap, 0), "SeekOffset( Seek to String ) failed.");
}

TEST(TlkReader, EntryTableRunningPastTheFileKeepsTheWholeEntries) {
  TempDir dir;
  TlkWriter writer;
  writer.Add("").Add("").Add("");
  std::string bytes = writer.Build() + std::string(25, '\x01');  // 3 entries and 25 bytes
  PutU32(bytes, TlkWriter::kCountOffset, 1000);
  TlkReader reader(dir.WriteFile("short.tlk", bytes));
  EXPECT_EQ(reader.EntryCount(), 3u);
  std::string text;
  EXPECT_TRUE(reader.GetString(2, text));
  EXPECT_FALSE(reader.GetString(3, text));
}

TEST(TlkReader, CountTooLargeFor32BitsGivesAnEmptyTable) {
  TempDir dir;
  std::string bytes = TlkWriter().Add("a").Build();
  // 40 * 0x6666666 + 20 = 2^32 + 4.
  PutU32(bytes, TlkWriter::kCountOffset, 0x6666666);
  TlkReader reader(dir.WriteFile("big.tlk", bytes));
  EXPECT_EQ(reader.EntryCount(), 0u);
  std::string text;
  EXPECT_FALSE(reader.GetString(0, text));

  // One less fits in 32 bits: the entries inside the file are kept.
  PutU32(bytes, TlkWriter::kCountOffset, 0x6666665);
  TlkReader kept(dir.WriteFile("fits.tlk", bytes));
  EXPECT_EQ(kept.EntryCount(), 1u);
}

TEST(TlkReader, ConstructionFailures) {
  TempDir dir;
  EXPECT_EQ(OpenError(dir.Path("missing.tlk")), "Failed to open TLK file.");
  EXPECT_EQ(OpenError(dir.WriteFile("short.tlk", std::string(19, '\0'))), "ReadFile( Header ) failed.");
  EXPECT_EQ(OpenError(dir.WriteFile("zero.tlk", "")), "ReadFile( Header ) failed.");
  // A header alone is a table of its StringCount entries, none inside.
  std::string header = TlkWriter().Build();
  PutU32(header, TlkWriter::kCountOffset, 2);
  TlkReader reader(dir.WriteFile("header_only.tlk", header));
  EXPECT_EQ(reader.EntryCount(), 0u);
}

// The entries are read from the mapping at lookup: a file cut short after
// it was opened gives the in-page error for an entry that is gone, and an
// entry still there is read as it is now.
TEST(TlkReader, EntriesAreReadFromTheFileAtLookup) {
  TempDir dir;
  TlkWriter writer;
  for (int i = 0; i < 300; ++i) writer.Add("text " + std::to_string(i));
  std::string path = writer.WriteTo(dir.Path("dialog.tlk"));
  TlkReader reader(path);
  ASSERT_EQ(reader.EntryCount(), 300u);
  std::string bytes = qrl_test::ReadFile(path);
  bytes[writer.EntryOffset(7)] = 0;  // entry 7 loses its text flag after the open
  std::string rewritten = dir.WriteFile("dialog.tlk", bytes);
  ASSERT_EQ(rewritten, path);
  std::string text;
  EXPECT_TRUE(reader.GetString(7, text));
  EXPECT_EQ(text, "");
  std::filesystem::resize_file(path, 4096);
  try {
    reader.GetString(299, text);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "In-page I/O error accessing file");
  }
}

}  // namespace
