// DirectoryAccessor: the walk, the list, opens by name and index, reads.
#include "formats/directory_accessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Checks how DirectoryAccessor turns a directory tree into a list of resources and how its files
// are opened and read. Tests build a small tree in a temporary directory, create an accessor on
// it, and inspect the list through List or open files by name or index. Listing and opening by
// name follow different rules: the list covers subdirectories and holds lowercased names, while
// OpenFile looks only in the top directory. Listed keeps one entry with its name at full width, so
// that padding takes part in comparisons.
struct Listed {
  std::string name;
  ResType type;
  std::string path;
};

// Collects the entries in index order. A failed entry is recorded as a test failure, but the loop
// goes on, so the result has as many items as the accessor reports, and none for an empty list.
std::vector<Listed> List(DirectoryAccessor& accessor) {
  std::vector<Listed> listed;
  for (uint64_t i = 0; i < accessor.GetEncapsulatedFileCount(); ++i) {
    ResRef name;
    ResType type = ResType{0};
    EXPECT_TRUE(accessor.GetEncapsulatedFileEntry(FileIndex(i), name, type));
    listed.push_back({std::string(name.bytes, RESREF_LENGTH), type, accessor.GetFilePath(FileIndex(i))});
  }
  return listed;
}

// Gives the full-width form that List returns: "top" becomes three letters followed by 29 NULs. A
// name longer than RESREF_LENGTH would be cut.
std::string Padded(std::string name) {
  name.resize(RESREF_LENGTH, '\0');
  return name;
}

// Passes offset 0 each time and still moves forward, because this accessor ignores the offset and
// continues from where the handle stands. A successful read of 0 bytes marks the end; a failed
// read that leaves the count at 0 ends the loop too. With a reader that honours offsets the loop
// would not end.
std::string ReadAll(DirectoryAccessor& accessor, FileHandle handle) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    uint32_t read = 0;
    EXPECT_TRUE(accessor.ReadEncapsulatedFile(handle, 0, sizeof(buffer), read, buffer));
    if (read == 0) break;
    bytes.append(buffer, read);
  }
  return bytes;
}

TEST(DirectoryAccessor, ListsKnownExtensionsWithLowercasedNamesAndRealPaths) {
  qrl_test::TempDir dir;
  dir.WriteFile("Top.NCS", "top");
  dir.WriteFile("sub/Inner.utc", "inner");
  dir.WriteFile("notes.txt", "x");       // unknown extension
  dir.WriteFile("noextension", "x");     // no extension
  dir.WriteFile("dot.", "x");            // empty extension
  dir.WriteFile("archive.erf", "x");     // containers are not resources
  DirectoryAccessor accessor(dir.Path());

  std::map<std::string, Listed> by_path;
  // Keyed by path so that the test does not depend on the order of the walk.
  for (const Listed& entry : List(accessor)) by_path[entry.path] = entry;
  ASSERT_EQ(by_path.size(), 2u);
  // Path parts are joined with a double slash, and the letter case on disk is kept, unlike in the
  // name.
  const std::string top_path = dir.Path() + "//Top.NCS";
  const std::string inner_path = dir.Path() + "//sub//Inner.utc";
  ASSERT_TRUE(by_path.count(top_path));
  ASSERT_TRUE(by_path.count(inner_path));
  EXPECT_EQ(by_path[top_path].name, Padded("top"));
  EXPECT_EQ(by_path[top_path].type, ResType{2010});
  EXPECT_EQ(by_path[inner_path].name, Padded("inner"));
  EXPECT_EQ(by_path[inner_path].type, ResType{2027});
  EXPECT_EQ(qrl_test::ReadFile(inner_path), "inner");  // the path names the file itself
}

TEST(DirectoryAccessor, OpenFileTriesOnlyTheTopDirectory) {
  qrl_test::TempDir dir;
  dir.WriteFile("top.ncs", "top");
  dir.WriteFile("sub/inner.ncs", "inner");
  DirectoryAccessor accessor(dir.Path());
  // Both files are in the list, so the refusal of "inner" below comes from how OpenFile searches
  // and not from a missing entry.
  ASSERT_EQ(accessor.GetEncapsulatedFileCount(), 2u);

  FileHandle top = accessor.OpenFile(StringToResRef("top"), ResType{2010});
  ASSERT_TRUE(top);
  EXPECT_EQ(ReadAll(accessor, top), "top");
  EXPECT_TRUE(accessor.CloseFile(top));
  EXPECT_FALSE(accessor.CloseFile(top));  // already closed
  EXPECT_FALSE(accessor.OpenFile(StringToResRef("inner"), ResType{2010}));
  EXPECT_FALSE(accessor.OpenFile(StringToResRef("top"), ResType{2017}));  // top.2da does not exist
}

TEST(DirectoryAccessor, OpenFileRefusesNamesThatLeaveTheDirectory) {
  qrl_test::TempDir dir;
  dir.WriteFile("inside/x.ncs", "x");
  dir.WriteFile("outside.ncs", "secret");
  // The base is the inner directory, so outside.ncs really exists one level up and "../outside" is
  // not refused for want of a file.
  DirectoryAccessor accessor(dir.Path("inside"));
  EXPECT_TRUE(accessor.OpenFile(StringToResRef("x"), ResType{2010}));
  EXPECT_FALSE(accessor.OpenFile(StringToResRef("../outside"), ResType{2010}));
  EXPECT_FALSE(accessor.OpenFile(StringToResRef("..\\outside"), ResType{2010}));
}

TEST(DirectoryAccessor, SameNameInTwoSubdirectoriesGivesTwoEntries) {
  qrl_test::TempDir dir;
  dir.WriteFile("a/same.2da", "a");
  dir.WriteFile("b/same.2da", "b");
  DirectoryAccessor accessor(dir.Path());
  std::vector<Listed> listed = List(accessor);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, listed[1].name);
  EXPECT_EQ(listed[0].type, listed[1].type);
  // Name and type are equal, which leaves the path to tell the two entries apart.
  EXPECT_NE(listed[0].path, listed[1].path);
}

TEST(DirectoryAccessor, LongBaseNameIsListedCutAndOpenFileLooksForTheCutName) {
  qrl_test::TempDir dir;
  const std::string long_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";  // 36 characters
  dir.WriteFile(long_name + ".ncs", "long");
  DirectoryAccessor accessor(dir.Path());
  std::vector<Listed> listed = List(accessor);
  ASSERT_EQ(listed.size(), 1u);
  // The 26 letters and the digits 0 to 5 fill all 32 bytes, so no NUL follows and Padded is not
  // needed.
  EXPECT_EQ(listed[0].name, "abcdefghijklmnopqrstuvwxyz012345");
  ResRef cut;
  // The capitals are copied unchanged, to match the spelling of the file created below.
  std::memcpy(cut.bytes, long_name.data(), RESREF_LENGTH);
  EXPECT_FALSE(accessor.OpenFile(cut, ResType{2010}));
  // Created after the list was read, yet OpenFile finds it.
  dir.WriteFile(long_name.substr(0, 32) + ".ncs", "cut");
  FileHandle handle = accessor.OpenFile(cut, ResType{2010});
  ASSERT_TRUE(handle);
  EXPECT_EQ(ReadAll(accessor, handle), "cut");
}

TEST(DirectoryAccessor, ReadsIgnoreTheOffsetAndTheTypeIsNeverKnown) {
  qrl_test::TempDir dir;
  std::string contents(300, '\0');
  // Byte i holds i modulo 256, so the first ten bytes are 0 to 9 and those at offset 100 are 100
  // to 109. The comparison below therefore shows which offset was used.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i);
  dir.WriteFile("data.gff", contents);
  DirectoryAccessor accessor(dir.Path());
  FileHandle handle = accessor.OpenFileByIndex(FileIndex(0));
  ASSERT_TRUE(handle);
  EXPECT_EQ(accessor.GetEncapsulatedFileSize(handle), 300u);
  EXPECT_EQ(accessor.GetEncapsulatedFileType(handle), INVALID_RESTYPE);
  char buffer[10];
  uint32_t read = 77;
  ASSERT_TRUE(accessor.ReadEncapsulatedFile(handle, 100, 10, read, buffer));
  EXPECT_EQ(read, 10u);
  EXPECT_EQ(std::string(buffer, 10), contents.substr(0, 10));
  // Bad handles.
  EXPECT_EQ(accessor.GetEncapsulatedFileSize(FileHandle(999)), 0u);
  // 77 is a marker: a bad handle must leave the count untouched.
  read = 77;
  EXPECT_FALSE(accessor.ReadEncapsulatedFile(FileHandle(999), 0, 10, read, buffer));
  EXPECT_EQ(read, 77u);
}

TEST(DirectoryAccessor, MissingDirectoryGivesAnEmptyListAndBadIndexRaises) {
  qrl_test::TempDir dir;
  DirectoryAccessor accessor(dir.Path("missing"));
  EXPECT_EQ(accessor.GetEncapsulatedFileCount(), 0u);
  // A bad index gives an empty handle here, while GetFilePath throws for the same index.
  EXPECT_FALSE(accessor.OpenFileByIndex(FileIndex(0)));
  try {
    accessor.GetFilePath(FileIndex(0));
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Illegal FileIndex");
  }
}

TEST(DirectoryAccessor, WalkStopsAt256LevelsBelowTheBase) {
  qrl_test::TempDir dir;
  std::string relative;
  for (int level = 1; level <= 256; ++level) {
    // After this line relative names a directory exactly level steps below the base, so the two
    // files lie on either side of the limit.
    relative += "d/";
    if (level == 255) dir.WriteFile(relative + "deep255.ncs", "x");
    if (level == 256) dir.WriteFile(relative + "deep256.ncs", "x");
  }
  DirectoryAccessor accessor(dir.Path());
  std::vector<Listed> listed = List(accessor);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, Padded("deep255"));
}

TEST(DirectoryAccessor, SymbolicLinksToDirectoriesAreNotFollowed) {
  qrl_test::TempDir dir;
  dir.WriteFile("base/real.ncs", "x");
  dir.WriteFile("elsewhere/linked.ncs", "x");
  std::filesystem::create_directory_symlink(dir.Path("elsewhere"), dir.Path("base/link"));
  // This link leads back to its own parent, so a walk that followed it would enter base again and
  // again.
  std::filesystem::create_directory_symlink(dir.Path("base"), dir.Path("base/loop"));
  std::filesystem::create_symlink(dir.Path("elsewhere/linked.ncs"), dir.Path("base/file.ncs"));
  DirectoryAccessor accessor(dir.Path("base"));
  std::map<std::string, ResType> names;
  for (const Listed& entry : List(accessor)) names[entry.name] = entry.type;
  // A third name, "linked", would appear if the link to elsewhere were followed.
  EXPECT_EQ(names.size(), 2u);
  EXPECT_TRUE(names.count(Padded("real")));
  EXPECT_TRUE(names.count(Padded("file")));  // a linked file is a file
}

}  // namespace
