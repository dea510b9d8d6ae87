#include "formats/mapped_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace {

// Runs `action` and returns the message it raised, or "" if it raised nothing.
template <typename Action>
std::string MessageOf(Action action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

class MappedFileTest : public ::testing::TestWithParam<bool> {
 protected:
  // Opens a file holding `contents` and attaches `mapped` to it, mapped as
  // the test parameter says.
  void Open(const std::string& contents) {
    path_ = temp_.WriteFile("data.bin", contents);
    file_ = platform::File::OpenRead(path_);
    ASSERT_TRUE(file_.IsOpen());
    mapped_.Attach(file_, GetParam());
    ASSERT_EQ(mapped_.IsMapped(), GetParam() && !contents.empty());
  }

  qrl_test::TempDir temp_;
  std::string path_;
  platform::File file_;
  MappedFile mapped_;
};

std::string ModeName(const ::testing::TestParamInfo<bool>& mode) { return mode.param ? "Mapped" : "Unmapped"; }

INSTANTIATE_TEST_SUITE_P(Both, MappedFileTest, ::testing::Bool(), ModeName);

TEST_P(MappedFileTest, ReadEndingAtTheEndSucceedsAndOneByteMoreFails) {
  Open("abcdefgh");
  char buffer[9] = {};
  mapped_.Seek(2, "Start");
  mapped_.Read(buffer, 6, "Body");
  EXPECT_STREQ(buffer, "cdefgh");
  EXPECT_EQ(mapped_.GetPosition(), 8u);

  mapped_.Seek(3, "Start");
  EXPECT_EQ(MessageOf([&] { mapped_.Read(buffer, 6, "Body"); }), "ReadFile( Body ) failed.");
  if (GetParam()) {
    EXPECT_EQ(mapped_.GetPosition(), 3u);  // a mapped failure changes nothing
  }
}

TEST_P(MappedFileTest, ReadOfZeroBytesSucceedsAnywhereEvenAtTheEnd) {
  Open("abcd");
  char buffer[4];
  mapped_.Read(buffer, 4, "All");
  EXPECT_EQ(MessageOf([&] { mapped_.Read(buffer, 0, "Nothing"); }), "");
  EXPECT_EQ(mapped_.GetPosition(), 4u);
  EXPECT_EQ(MessageOf([&] { mapped_.Read(nullptr, 0, "Nothing"); }), "");
}

// Mapped, the end is not a valid position; the kernel allows it.
TEST_P(MappedFileTest, SeekToExactlyTheSizeFailsOnlyWhenMapped) {
  Open("abcd");
  EXPECT_EQ(mapped_.GetSize(), 4u);
  const std::string message = MessageOf([&] { mapped_.Seek(4, "Seek to End"); });
  EXPECT_EQ(message, GetParam() ? "SeekOffset( Seek to End ) failed." : "");
  EXPECT_EQ(MessageOf([&] { mapped_.Seek(3, "Last"); }), "");
  EXPECT_EQ(mapped_.GetPosition(), 3u);
}

TEST_P(MappedFileTest, ZeroLengthFileIsNeverMappedAndHasNothingToRead) {
  Open("");
  EXPECT_FALSE(mapped_.IsMapped());
  EXPECT_EQ(mapped_.GetSize(), 0u);
  char byte;
  EXPECT_EQ(MessageOf([&] { mapped_.Read(&byte, 1, "Header"); }), "ReadFile( Header ) failed.");
  EXPECT_EQ(MessageOf([&] { mapped_.Read(&byte, 0, "Header"); }), "");
}

// The buffer is 64 bytes: "SeekOffset( " and the first 51 characters of the
// label survive, the rest of the text goes with the cut.
TEST_P(MappedFileTest, LongLabelIsCutTo63Characters) {
  Open("ab");
  const std::string label(80, 'x');
  std::string message = MessageOf([&] { mapped_.Seek(GetParam() ? 2 : UINT64_MAX, label.c_str()); });
  EXPECT_EQ(message, "SeekOffset( " + std::string(51, 'x'));
  char buffer[4];
  message = MessageOf([&] { mapped_.Read(buffer, 4, label.c_str()); });
  EXPECT_EQ(message, "ReadFile( " + std::string(53, 'x'));
}

// The position a mapped file starts from is the file's own; it may lie past
// the end. A read from there must fail, not wrap around to the view's start.
TEST(MappedFileMappedTest, ReadFromAPositionPastTheSizeIsRejected) {
  qrl_test::TempDir temp;
  platform::File file = platform::File::OpenRead(temp.WriteFile("data.bin", "abcdefgh"));
  ASSERT_TRUE(file.Seek(uint64_t{1} << 40));
  MappedFile mapped;
  mapped.Attach(file, true);
  ASSERT_TRUE(mapped.IsMapped());
  EXPECT_EQ(mapped.GetPosition(), uint64_t{1} << 40);
  char buffer[8];
  EXPECT_EQ(MessageOf([&] { mapped.Read(buffer, 1, "Far"); }), "ReadFile( Far ) failed.");
  EXPECT_EQ(MessageOf([&] { mapped.Read(buffer, UINT32_MAX, "Huge"); }), "ReadFile( Huge ) failed.");
  mapped.Seek(7, "Back");
  EXPECT_EQ(MessageOf([&] { mapped.Read(buffer, UINT32_MAX, "Huge"); }), "ReadFile( Huge ) failed.");
  mapped.Read(buffer, 1, "Last");
  EXPECT_EQ(buffer[0], 'h');
}

// Mapped reads keep their own position; the file's stays where it was, and
// after the view is released reads continue from the file's position.
TEST(MappedFileMappedTest, MappedPositionIsIndependentOfTheFile) {
  qrl_test::TempDir temp;
  platform::File file = platform::File::OpenRead(temp.WriteFile("data.bin", "0123456789"));
  ASSERT_TRUE(file.Seek(2));
  MappedFile mapped(file);
  EXPECT_EQ(mapped.GetPosition(), 2u);
  mapped.Attach(file, true);
  ASSERT_TRUE(mapped.IsMapped());
  char buffer[3] = {};
  mapped.Read(buffer, 3, "Three");
  EXPECT_EQ(std::string(buffer, 3), "234");
  EXPECT_EQ(mapped.GetPosition(), 5u);
  EXPECT_EQ(file.Position(), 2u);

  mapped.ReleaseView();
  EXPECT_FALSE(mapped.IsMapped());
  EXPECT_EQ(mapped.GetPosition(), 2u);
  mapped.Read(buffer, 3, "Three");
  EXPECT_EQ(std::string(buffer, 3), "234");
  EXPECT_EQ(file.Position(), 5u);
  EXPECT_TRUE(file.IsOpen());  // releasing never closes the file
}

// The storage behind a mapped file going away (here: the file cut short after
// mapping) ends in the system's error, not in SIGBUS.
TEST(MappedFileMappedTest, FileTruncatedAfterMappingGivesTheInPageError) {
  qrl_test::TempDir temp;
  const size_t size = 64 * 1024;
  const std::string path = temp.WriteFile("data.bin", std::string(size, 'z'));
  platform::File file = platform::File::OpenRead(path);
  MappedFile mapped;
  mapped.Attach(file, true);
  ASSERT_TRUE(mapped.IsMapped());
  std::filesystem::resize_file(path, 0);

  std::vector<char> buffer(16);
  mapped.Seek(size / 2, "Middle");
  EXPECT_EQ(MessageOf([&] { mapped.Read(buffer.data(), 16, "Data"); }), "In-page I/O error accessing file");
  EXPECT_EQ(mapped.GetPosition(), size / 2);
}

// Without a file (never given, closed, or re-attached to nothing) every
// operation raises its own message.
TEST(MappedFileNoFileTest, EveryOperationFailsWithItsMessage) {
  qrl_test::TempDir temp;
  platform::File closed;
  platform::File file = platform::File::OpenRead(temp.WriteFile("data.bin", "abcd"));
  MappedFile given_nothing;
  MappedFile given_closed(closed);
  MappedFile dropped(file);
  dropped.Attach(file, true);
  ASSERT_TRUE(dropped.IsMapped());
  dropped.Attach(nullptr, true);
  EXPECT_FALSE(dropped.IsMapped());

  for (MappedFile* mapped : {&given_nothing, &given_closed, &dropped}) {
    char byte;
    EXPECT_EQ(MessageOf([&] { mapped->GetSize(); }), "GetFileSize failed");
    EXPECT_EQ(MessageOf([&] { mapped->GetPosition(); }), "SetFilePointerEx failed");
    EXPECT_EQ(MessageOf([&] { mapped->Seek(0, "Start"); }), "SeekOffset( Start ) failed.");
    EXPECT_EQ(MessageOf([&] { mapped->Read(&byte, 1, "Byte"); }), "ReadFile( Byte ) failed.");
  }
  EXPECT_TRUE(file.IsOpen());
}

}  // namespace
