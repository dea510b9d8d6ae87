#include "platform/directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

TEST(DirectoryTest, PatternsHaveTheirWindowsMeaning) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"module.mod", "*.*", true},
      {"noext", "*.*", true},
      {".hidden", "*.*", true},
      {"noext", "*.", true},
      {"has.dot", "*.", false},
      {"QRL2CliExt_1234", "QRL2CliExt_*.", true},
      {"QRL2CliExt_", "QRL2CliExt_*.", true},
      {"qrl2cliext_77", "QRL2CliExt_*.", true},  // the file system ignores case
      {"QRL2CliExt_5.old", "QRL2CliExt_*.", false},
      {"QRL2CliExt_5.lock", "QRL2CliExt_*.", false},
      {"QRL2Cli", "QRL2CliExt_*.", false},
      {"Other_1", "QRL2CliExt_*.", false},
      {"2da.zip", "*.zip", true},
      {"2DA.ZIP", "*.zip", true},
      {"models.Zip", "*.zip", true},
      {"zip", "*.zip", false},
      {"a.zipx", "*.zip", false},
      {"a.zip.bak", "*.zip", false},
      {"azip", "*.zip", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::MatchesPattern(c.name, c.pattern), c.matches) << c.name << " / " << c.pattern;
  }
}

std::vector<platform::DirectoryEntry> List(const std::string& directory, const char* pattern) {
  std::vector<platform::DirectoryEntry> entries;
  bool opened = platform::ListDirectory(directory, pattern, [&](const platform::DirectoryEntry& entry) {
    entries.push_back(entry);
    return true;
  });
  EXPECT_TRUE(opened) << directory;
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return entries;
}

TEST(DirectoryTest, ListsMatchingEntriesWithTheirKinds) {
  qrl_test::TempDir dir;
  dir.WriteFile("Data/models.zip", "z");
  dir.WriteFile("Data/Textures.ZIP", "z");
  dir.WriteFile("Data/readme.txt", "t");
  dir.MakeDirectory("Data/sub");
  std::filesystem::create_directory_symlink(dir.Path("Data/sub"), dir.Path("Data/linked"));
  std::filesystem::create_symlink(dir.Path("Data/readme.txt"), dir.Path("Data/readme.lnk"));

  std::vector<platform::DirectoryEntry> all = List(dir.Path("data"), "*.*");  // case resolved
  ASSERT_EQ(all.size(), 6u);
  struct Expected {
    const char* name;
    bool is_directory;
    bool is_symbolic_link;
  };
  const Expected expected[] = {
      {"Textures.ZIP", false, false}, {"linked", true, true},   {"models.zip", false, false},
      {"readme.lnk", false, true},    {"readme.txt", false, false}, {"sub", true, false},
  };
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name, expected[i].name);
    EXPECT_EQ(all[i].is_directory, expected[i].is_directory) << all[i].name;
    EXPECT_EQ(all[i].is_symbolic_link, expected[i].is_symbolic_link) << all[i].name;
  }

  std::vector<platform::DirectoryEntry> zips = List(dir.Path("Data\\"), "*.zip");
  ASSERT_EQ(zips.size(), 2u);
  EXPECT_EQ(zips[0].name, "Textures.ZIP");
  EXPECT_EQ(zips[1].name, "models.zip");
  EXPECT_EQ(List(dir.Path("Data//"), "*.").size(), 2u);  // sub, linked
}

TEST(DirectoryTest, ListingStopsEarlyAndFailsForAMissingDirectory) {
  qrl_test::TempDir dir;
  for (const char* name : {"a", "b", "c"}) dir.WriteFile(name, "");
  int visited = 0;
  EXPECT_TRUE(platform::ListDirectory(dir.Path(), "*.*", [&](const platform::DirectoryEntry&) {
    ++visited;
    return false;
  }));
  EXPECT_EQ(visited, 1);
  EXPECT_TRUE(platform::ListDirectory(dir.Path(), "*.zip", [&](const platform::DirectoryEntry&) {
    ADD_FAILURE() << "nothing matches";
    return true;
  }));
  EXPECT_FALSE(platform::ListDirectory(dir.Path("missing"), "*.*", [&](const platform::DirectoryEntry&) {
    ADD_FAILURE() << "never called";
    return true;
  }));
}

TEST(DirectoryTest, CreateAndRemoveDirectories) {
  qrl_test::TempDir dir;
  std::string work = dir.Path("QRL2CliExt_1234");
  ASSERT_TRUE(platform::CreateDirectory(work + "/"));
  struct stat info {};
  ASSERT_EQ(::stat(work.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(platform::CreateDirectory(work));  // exists already
  EXPECT_TRUE(platform::IsOwnRealDirectory(work + "/"));

  dir.WriteFile("QRL2CliExt_1234/copy.ncs", "x");
  EXPECT_FALSE(platform::RemoveDirectory(work));  // not empty
  std::filesystem::remove(work + "/copy.ncs");
  EXPECT_TRUE(platform::RemoveDirectory(work + "\\"));
  EXPECT_FALSE(std::filesystem::exists(work));
  EXPECT_FALSE(platform::RemoveDirectory(work));
}

TEST(DirectoryTest, OnlyARealDirectoryOfOurOwnCounts) {
  qrl_test::TempDir dir;
  std::string real = dir.MakeDirectory("real");
  std::string file = dir.WriteFile("file", "");
  std::filesystem::create_directory_symlink(real, dir.Path("link"));
  EXPECT_TRUE(platform::IsOwnRealDirectory(real));
  EXPECT_FALSE(platform::IsOwnRealDirectory(file));
  EXPECT_FALSE(platform::IsOwnRealDirectory(dir.Path("link")));
  EXPECT_FALSE(platform::IsOwnRealDirectory(dir.Path("link/")));
  EXPECT_FALSE(platform::IsOwnRealDirectory(dir.Path("missing")));
  EXPECT_FALSE(platform::RemoveDirectory(dir.Path("link/")));
  EXPECT_TRUE(std::filesystem::exists(real));
  if (::geteuid() != 0) {
    EXPECT_FALSE(platform::IsOwnRealDirectory("/"));  // root's
  }
}

TEST(DirectoryTest, AvailableSpaceIsWhatTheFileSystemReports) {
  qrl_test::TempDir dir;
  uint64_t bytes = 0;
  ASSERT_TRUE(platform::AvailableSpace(dir.Path() + "/", bytes));
  const std::filesystem::space_info space = std::filesystem::space(dir.Path());
  // Other processes write meanwhile: equal within a few MiB.
  const uint64_t expected = space.available;
  EXPECT_LT(bytes > expected ? bytes - expected : expected - bytes, uint64_t{64} << 20);
  EXPECT_FALSE(platform::AvailableSpace(dir.Path("missing/"), bytes));
}

}  // namespace
