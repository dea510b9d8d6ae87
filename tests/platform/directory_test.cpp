/*
 * Checks the platform layer's name patterns, directory listing, creation, removal, ownership tests
 * and free-space query. Apart from the pattern table, each test builds its own tree in a TempDir,
 * calls the platform function, and then confirms the effect on disk through std::filesystem or
 * stat. Paths are deliberately given with wrong case, backslashes and extra trailing separators,
 * because the platform functions have to cope with them. The OwnDirectory tests depend on order:
 * the directory is opened first, then its path is changed, and only then is it emptied and
 * removed.
 */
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

// The two dot patterns are the surprising ones. "*.*" accepts every name, even one without a dot,
// while "*." accepts only names that have no dot. So "QRL2CliExt_*." takes QRL2CliExt_1234 but
// leaves QRL2CliExt_5.lock alone.
TEST(DirectoryTest, PatternsHaveTheirWindowsMeaning) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  // The star may stand for nothing, as "QRL2CliExt_" shows, but literal characters must be there:
  // "zip" and "azip" lack the dot that "*.zip" asks for. The pattern must also cover the whole
  // name, so "a.zip.bak" fails.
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

// Collects the matches by returning true from the callback, which keeps the listing going. The
// entries are sorted by byte value so that tests can compare by index; upper case therefore comes
// first, and "Textures.ZIP" precedes "linked".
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
  // One link leads to a directory and one to a file. The expected rows show that is_directory
  // describes the target of a link, while is_symbolic_link describes the entry itself, so "linked"
  // has both flags set.
  std::filesystem::create_directory_symlink(dir.Path("Data/sub"), dir.Path("Data/linked"));
  std::filesystem::create_symlink(dir.Path("Data/readme.txt"), dir.Path("Data/readme.lnk"));

  std::vector<platform::DirectoryEntry> all = List(dir.Path("data"), "*.*");  // case resolved
  // Three files, one directory and two links make six, so "." and ".." must not be reported. This
  // has to be an ASSERT because the loop below uses the same index into the six expected rows.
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

// The return value tells whether the directory could be listed, not whether anything was found.
// Stopping after the first entry and matching nothing both give true; only the missing directory
// gives false.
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
  // The mask drops the file type bits from st_mode. What remains must be 0700, so group and others
  // have no access to the work directory.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(platform::CreateDirectory(work));  // exists already
  EXPECT_TRUE(platform::IsOwnRealDirectory(work + "/"));

  dir.WriteFile("QRL2CliExt_1234/copy.ncs", "x");
  // Removal does not delete contents: the file has to be taken out first, after which the same
  // directory can be removed, here with a trailing backslash.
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
  // A trailing slash normally makes the system resolve the link and look at its target. The answer
  // must still be about the link, so it stays false even though the target passes the same test.
  EXPECT_FALSE(platform::IsOwnRealDirectory(dir.Path("link/")));
  EXPECT_FALSE(platform::IsOwnRealDirectory(dir.Path("missing")));
  EXPECT_FALSE(platform::RemoveDirectory(dir.Path("link/")));
  EXPECT_TRUE(std::filesystem::exists(real));
  // The owner must be the effective user. A process running as root would own "/" itself, so the
  // check is made only for other users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(platform::IsOwnRealDirectory("/"));  // root's
  }
}

// The directory is worked on through the descriptor taken at the open:
// once its path is swapped for a link to another directory (as an attacker
// in a shared temporary folder would between a check and a use), emptying
// still deletes only what the opened directory holds, and removing it by
// name refuses the link.
TEST(DirectoryTest, OwnDirectoryIsNotRedirectedByALinkPutInItsPlace) {
  // The victim directory holds the same names, copy.ncs and empty, as the one being opened.
  // Deleting by path after the swap would hit these, so their survival is what proves that the
  // descriptor was used.
  qrl_test::TempDir dir;
  dir.WriteFile("QRL2CliExt_7/copy.ncs", "x");
  dir.WriteFile("QRL2CliExt_7/sub/inner.ncs", "y");
  dir.MakeDirectory("QRL2CliExt_7/empty");
  dir.WriteFile("victim/copy.ncs", "keep");
  dir.MakeDirectory("victim/empty");
  std::filesystem::create_symlink(dir.Path("victim/copy.ncs"), dir.Path("QRL2CliExt_7/link.ncs"));

  platform::OwnDirectory opened = platform::OwnDirectory::Open(dir.Path() + "/", "QRL2CliExt_7");
  ASSERT_TRUE(opened.IsOpen());
  std::filesystem::rename(dir.Path("QRL2CliExt_7"), dir.Path("moved"));
  std::filesystem::create_directory_symlink(dir.Path("victim"), dir.Path("QRL2CliExt_7"));

  // Empty removes files, links and subdirectories that are themselves empty. The directory "sub"
  // still has a file in it, so it stays, and nothing inside it is touched.
  opened.Empty();
  EXPECT_EQ(qrl_test::ReadFile(dir.Path("victim/copy.ncs")), "keep");
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("victim/empty")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("moved/copy.ncs")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path("moved/empty")));
  EXPECT_FALSE(std::filesystem::is_symlink(dir.Path("moved/link.ncs")));  // the link itself went
  EXPECT_EQ(qrl_test::ReadFile(dir.Path("moved/sub/inner.ncs")), "y");  // not recursing
  EXPECT_FALSE(opened.Remove());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("QRL2CliExt_7")));

  // Put back and emptied, it goes.
  std::filesystem::remove(dir.Path("QRL2CliExt_7"));
  // Remove needs an empty directory under the original name, so "sub" goes first and then the
  // rename restores the name. The same OwnDirectory object is used again: the refused Remove did
  // not spoil it.
  std::filesystem::remove_all(dir.Path("moved/sub"));
  std::filesystem::rename(dir.Path("moved"), dir.Path("QRL2CliExt_7"));
  EXPECT_TRUE(opened.Remove());
  EXPECT_FALSE(std::filesystem::exists(dir.Path("QRL2CliExt_7")));
}

TEST(DirectoryTest, OwnDirectoryOpensOnlyARealDirectoryOfOurs) {
  qrl_test::TempDir dir;
  dir.MakeDirectory("real");
  dir.WriteFile("file", "");
  std::filesystem::create_directory_symlink(dir.Path("real"), dir.Path("link"));
  EXPECT_TRUE(platform::OwnDirectory::Open(dir.Path(), "real").IsOpen());
  // The name must be a single plain component below the parent. An empty name, "." and ".." would
  // denote the parent or something above it, and "real/" is refused although "real" itself opens.
  for (const char* name : {"file", "link", "missing", "", ".", "..", "real/"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform::OwnDirectory::Open(dir.Path(), name).IsOpen());
  }
  // Giving a directory to another user needs root, so the case of a foreign owner can be set up
  // only then.
  if (::geteuid() == 0) {
    dir.MakeDirectory("theirs");
    ASSERT_EQ(::chown(dir.Path("theirs").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(platform::OwnDirectory::Open(dir.Path(), "theirs").IsOpen());
  }
}

TEST(DirectoryTest, AvailableSpaceIsWhatTheFileSystemReports) {
  qrl_test::TempDir dir;
  uint64_t bytes = 0;
  ASSERT_TRUE(platform::AvailableSpace(dir.Path() + "/", bytes));
  const std::filesystem::space_info space = std::filesystem::space(dir.Path());
  // Other processes write meanwhile: equal within a few MiB.
  const uint64_t expected = space.available;
  // Both values are unsigned, so the smaller is subtracted from the larger; the other way round
  // would wrap to a huge number. With 100 and 150 the difference is 50 either way. The tolerance
  // is 64 MiB, or 67108864 bytes.
  EXPECT_LT(bytes > expected ? bytes - expected : expected - bytes, uint64_t{64} << 20);
  EXPECT_FALSE(platform::AvailableSpace(dir.Path("missing/"), bytes));
}

}  // namespace
