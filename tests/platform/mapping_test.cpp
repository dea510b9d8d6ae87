/*
 * Maps temporary files into memory and reads them through GuardedCopy, which returns false when a
 * mapped page can no longer be read. The tests follow a mapping from an open File through a move
 * to its release, then cut files short on disk while they are mapped. The last test reads such a
 * page directly, to show that the SIGBUS handling covers guarded copies only.
 */
#include "platform/mapping.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/temp_dir.h"

namespace {

TEST(MappingTest, MapsTheWholeFileReadOnly) {
  qrl_test::TempDir dir;
  std::string contents = "GFF V3.2 and more bytes";
  platform::File file = platform::File::OpenRead(dir.WriteFile("a.gff", contents));
  platform::Mapping mapping = platform::Mapping::MapWholeFile(file);
  ASSERT_TRUE(mapping.IsMapped());
  ASSERT_EQ(mapping.Size(), contents.size());
  std::string copy(contents.size(), '\0');
  ASSERT_TRUE(platform::GuardedCopy(copy.data(), mapping.Data(), copy.size()));
  EXPECT_EQ(copy, contents);
  // A length of zero succeeds even with a null destination.
  EXPECT_TRUE(platform::GuardedCopy(nullptr, mapping.Data(), 0));

  platform::Mapping moved(std::move(mapping));
  EXPECT_FALSE(mapping.IsMapped());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.IsMapped());
  // An explicit release leaves an object that can still be asked: it reports unmapped and size 0.
  moved.Release();
  EXPECT_FALSE(moved.IsMapped());
  EXPECT_EQ(moved.Size(), 0u);
}

TEST(MappingTest, EmptyOrClosedFilesAreNeverMapped) {
  qrl_test::TempDir dir;
  platform::File empty = platform::File::OpenRead(dir.WriteFile("empty.tlk", ""));
  // The file must be open here, or the failed mapping below would say nothing about empty files.
  ASSERT_TRUE(empty.IsOpen());
  EXPECT_FALSE(platform::Mapping::MapWholeFile(empty).IsMapped());
  EXPECT_FALSE(platform::Mapping::MapWholeFile(platform::File()).IsMapped());
}

// A mapped file cut short after mapping: touching its lost pages raises
// SIGBUS, which the guarded copy reports instead of dying.
TEST(MappingTest, GuardedCopyReportsTheInPageErrorOfATruncatedFile) {
  qrl_test::TempDir dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::string path = dir.WriteFile("cut.erf", std::string(4 * page, 'e'));
  platform::File file = platform::File::OpenRead(path);
  platform::Mapping mapping = platform::Mapping::MapWholeFile(file);
  ASSERT_TRUE(mapping.IsMapped());
  // The mapping still spans four pages, but only the first has file contents behind it now.
  std::filesystem::resize_file(path, page);

  // Two pages, to hold the largest copy asked for below.
  std::vector<uint8_t> buffer(2 * page);
  EXPECT_TRUE(platform::GuardedCopy(buffer.data(), mapping.Data(), page));  // still backed
  EXPECT_EQ(buffer[0], 'e');
  // Offset 2 * page lies wholly in the lost part, so even 16 bytes fail.
  EXPECT_FALSE(platform::GuardedCopy(buffer.data(), mapping.Data() + 2 * page, 16));
  // Again, and across the boundary: the handler is still in place.
  EXPECT_FALSE(platform::GuardedCopy(buffer.data(), mapping.Data() + page / 2, 2 * page));
  // A good copy after two failed ones shows that a fault leaves no lasting failure state.
  EXPECT_TRUE(platform::GuardedCopy(buffer.data(), mapping.Data(), 16));
}

// Outside a guarded copy SIGBUS keeps its earlier meaning: the process ends.
TEST(MappingDeathTest, AnUnguardedFaultStillEndsTheProcess) {
  // In this style the child process runs the test again from its start, so it makes its own
  // directory, file and mapping before it reaches the faulting read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qrl_test::TempDir dir;
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::string path = dir.WriteFile("cut.erf", std::string(2 * page, 'e'));
  platform::File file = platform::File::OpenRead(path);
  platform::Mapping mapping = platform::Mapping::MapWholeFile(file);
  ASSERT_TRUE(mapping.IsMapped());
  uint8_t byte = 0;
  ASSERT_TRUE(platform::GuardedCopy(&byte, mapping.Data(), 1));  // handler installed
  // Cut to nothing, so that the second page, read below, has no file contents left.
  std::filesystem::resize_file(path, 0);
  // The pointer is volatile so that the compiler has to perform the read.
  EXPECT_DEATH(
      {
        volatile const uint8_t* lost = mapping.Data() + page;
        byte = *lost;
      },
      "");
}

}  // namespace
