// Files the user names for output: replaced whole or not at all, modes,
// links, descriptors and FIFOs, the system's reasons, and which names are
// one file.
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_fault.h"
#include "support/descriptor_shortage.h"
#include "support/temp_dir.h"

namespace {

using platform::FileFault;
using platform::ScopedFileFault;

// A file that can't be read gives a marker text rather than an empty string, so a failed
// expectation tells a missing or unreadable file from an empty one.
std::string Contents(const std::string& path) {
  std::string text;
  return platform::ReadWholeFile(path, text) ? text : "(unreadable)";
}

// stat follows links, so a link gives the mode of the file it names. The mask 07777 drops the file
// type bits and keeps the permission, set-id and sticky bits; a path that can't be examined gives
// 0.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The names in `folder`: a replace leaves no temporary file behind.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  // A directory iterator promises no order, so the names are sorted to be compared with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the umask for the scope.
class ScopedUmask {
 public:
  // umask can only be read by setting it: the call returns the old mask, which the destructor puts
  // back. The mask belongs to the whole process, so files made by other threads during the scope
  // are affected too.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(OutputFileTest, ReplaceWritesWholeWithTheUmasksModeOrTheOldFilesAndFollowsLinks) {
  qrl_test::TempDir dir;
  std::string reason;
  {
    ScopedUmask mask(027);
    // A new file starts from 0666 less the umask: 0666 with the bits of 027 cleared is 0640.
    ASSERT_TRUE(platform::ReplaceUserFile(dir.Path("new.json"), "one", reason)) << reason;
    EXPECT_EQ(Contents(dir.Path("new.json")), "one");
    EXPECT_EQ(ModeOf(dir.Path("new.json")), 0640u);
  }
  {
    ScopedUmask mask(0);
    ASSERT_TRUE(platform::ReplaceUserFile(dir.Path("open.json"), "x", reason)) << reason;
    EXPECT_EQ(ModeOf(dir.Path("open.json")), 0666u);
    // A replaced file keeps the mode it had, whatever the umask.
    ASSERT_EQ(::chmod(dir.Path("new.json").c_str(), 0604), 0);
    // 0604 is neither the 0666 that this umask would give nor the 0640 of the first write, so it
    // can only come from the file being replaced.
    ASSERT_TRUE(platform::ReplaceUserFile(dir.Path("new.json"), "two", reason)) << reason;
    EXPECT_EQ(Contents(dir.Path("new.json")), "two");
    EXPECT_EQ(ModeOf(dir.Path("new.json")), 0604u);
  }
  // A link stays a link: the file it names is replaced.
  dir.MakeDirectory("real");
  dir.WriteFile("real/world.json", "old");
  std::filesystem::create_symlink("real/world.json", dir.Path("link.json"));
  ASSERT_TRUE(platform::ReplaceUserFile(dir.Path("link.json"), "new", reason)) << reason;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link.json")));
  EXPECT_EQ(Contents(dir.Path("real/world.json")), "new");
  // A link to a file not yet there makes it.
  std::filesystem::create_symlink("real/later.json", dir.Path("later.json"));
  // The link's relative target counts from the folder that holds the link, not from the working
  // directory, so the new file must appear in "real".
  ASSERT_TRUE(platform::ReplaceUserFile(dir.Path("later.json"), "made", reason)) << reason;
  EXPECT_EQ(Contents(dir.Path("real/later.json")), "made");
  EXPECT_EQ(Names(dir.Path("real")), (std::vector<std::string>{"later.json", "world.json"}));
  // The letter case is the user's: another name is another file.
  ASSERT_TRUE(platform::ReplaceUserFile(dir.Path("NEW.json"), "upper", reason)) << reason;
  // This needs a file system that tells letter case apart; on one that does not, both names would
  // be the same file and this would read "upper".
  EXPECT_EQ(Contents(dir.Path("new.json")), "two");
}

// A replace that fails at any step leaves the old file as it was and no
// temporary file.
TEST(OutputFileTest, AFailedReplaceKeepsTheOldFile) {
  qrl_test::TempDir dir;
  dir.WriteFile("w.json", "the old world");
  std::string reason;
  for (FileFault fault : {FileFault::kCreate, FileFault::kWrite}) {
    // The fault lasts for one pass of the loop and is still set while Contents reads the old file
    // back, so it must not touch reads.
    ScopedFileFault failing(fault);
    EXPECT_FALSE(platform::ReplaceUserFile(dir.Path("w.json"), "the new world", reason));
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Contents(dir.Path("w.json")), "the old world");
    EXPECT_EQ(Names(dir.Path("")), (std::vector<std::string>{"w.json"}));
  }
}

TEST(OutputFileTest, RefusalsSayTheSystemsReason) {
  qrl_test::TempDir dir;
  dir.MakeDirectory("folder");
  dir.WriteFile("plain", "x");
  struct Case {
    std::string path;
    std::string reason;
  };
  // In order: a parent folder that doesn't exist, a target that is a folder, a plain file used as
  // a folder, and a descriptor number that is not open. The reasons are expected in lower case.
  const Case cases[] = {
      {dir.Path("missing/w.json"), "no such file or directory"},
      {dir.Path("folder"), "is a directory"},
      {dir.Path("plain/w.json"), "not a directory"},
      {"/dev/fd/987654", "bad file descriptor"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(platform::ReplaceUserFile(c.path, "x", reason)) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
    // Cleared so that the check of CreateUserFile can't pass on the text left by ReplaceUserFile.
    reason.clear();
    EXPECT_FALSE(platform::CreateUserFile(c.path, reason).IsOpen()) << c.path;
    EXPECT_EQ(reason, c.reason) << c.path;
  }
}

// Out of descriptors: the open says so, and so does the reason.
TEST(OutputFileTest, ADescriptorShortageIsNamed) {
  qrl_test::TempDir dir;
  dir.WriteFile("plain", "x");
  // The files needed are made before this, since making them takes descriptors. Results are kept
  // in locals and checked only after End, when descriptors can be had again.
  qrl_test::DescriptorShortage shortage;
  ASSERT_TRUE(shortage.Made());
  const bool read_opened = platform::File::OpenRead(dir.Path("plain")).IsOpen();
  // This tells about the latest open, so it has to be asked before CreateUserFile tries another
  // one.
  const bool lacked = platform::LastOpenLackedDescriptors();
  std::string reason;
  const bool created = platform::CreateUserFile(dir.Path("out"), reason).IsOpen();
  shortage.End();
  EXPECT_FALSE(read_opened);
  EXPECT_TRUE(lacked);
  EXPECT_FALSE(created);
  EXPECT_EQ(reason, "too many open files");
  EXPECT_TRUE(platform::File::OpenRead(dir.Path("plain")).IsOpen());
  // The successful open just above has reset the answer.
  EXPECT_FALSE(platform::LastOpenLackedDescriptors());
}

// /dev/fd/N is the descriptor itself, and a FIFO is written as it is, once
// its reader comes.
TEST(OutputFileTest, DescriptorsAndFifosAreWrittenDirectly) {
  qrl_test::TempDir dir;
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  std::string reason;
  ASSERT_TRUE(platform::ReplaceUserFile("/dev/fd/" + std::to_string(pipe_ends[1]), "through the pipe", reason))
      << reason;
  platform::File log = platform::CreateUserFile("/proc/self/fd/" + std::to_string(pipe_ends[1]), reason);
  ASSERT_TRUE(log.IsOpen()) << reason;
  ASSERT_TRUE(log.WriteAll(" and on", 7));
  log.Close();
  ::close(pipe_ends[1]);
  char buffer[64] = {};
  // Both texts are small enough to wait in the pipe, so one read after the writes gets them
  // together: 16 bytes and 7 make 23. The zeroed buffer ends the string.
  EXPECT_EQ(::read(pipe_ends[0], buffer, sizeof buffer), 23);
  EXPECT_EQ(std::string(buffer), "through the pipe and on");
  ::close(pipe_ends[0]);

  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string read;
  // Opening a FIFO for writing normally waits for a reader, so the reading end is opened on a
  // second thread. Its loop ends when read returns 0, once the writer has closed.
  std::thread stream_reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY);
    char chunk[256];
    ssize_t got;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0) read.append(chunk, static_cast<size_t>(got));
    ::close(fd);
  });
  EXPECT_TRUE(platform::ReplaceUserFile(fifo, "into the fifo", reason)) << reason;
  // The join comes before the text is looked at, because until then the thread may still be
  // appending to it.
  stream_reader.join();
  EXPECT_EQ(read, "into the fifo");
  EXPECT_EQ(Names(dir.Path("")), (std::vector<std::string>{"fifo"}));

  // A device is written, never renamed over.
  EXPECT_TRUE(platform::ReplaceUserFile("/dev/null", "gone", reason)) << reason;
  EXPECT_TRUE(platform::CreateUserFile("/dev/null", reason).IsOpen()) << reason;
  struct stat info {};
  ASSERT_EQ(::stat("/dev/null", &info), 0);
  // Had a temporary file been renamed over the device, this would find a regular file here.
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(OutputFileTest, WhichNamesAreOneFile) {
  qrl_test::TempDir dir;
  dir.WriteFile("a.json", "a");
  dir.WriteFile("b.json", "b");
  dir.MakeDirectory("sub");
  // A hard link is a second name for the same inode, which comparing resolved paths would not
  // show.
  ASSERT_EQ(::link(dir.Path("a.json").c_str(), dir.Path("hard.json").c_str()), 0);
  std::filesystem::create_symlink(dir.Path("a.json"), dir.Path("soft.json"));
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string first;
    std::string second;
    bool same;
  };
  // Names of files not yet there have no inode to compare, so "new.json" and "sub/../new.json"
  // must match by where they lead. Backslashes count as separators. The last four pairs, a FIFO,
  // "-" and two devices, are not one file even when the names are equal.
  const Case cases[] = {
      {dir.Path("a.json"), dir.Path("a.json"), true},
      {dir.Path("a.json"), dir.Path("sub/../a.json"), true},
      {dir.Path("a.json"), dir.Path("hard.json"), true},
      {dir.Path("a.json"), dir.Path("soft.json"), true},
      {dir.Path("a.json"), dir.Path("sub\\..\\a.json"), true},
      {dir.Path("new.json"), dir.Path("sub/../new.json"), true},
      {dir.Path("a.json"), dir.Path("b.json"), false},
      {dir.Path("a.json"), dir.Path("new.json"), false},
      {dir.Path("new.json"), dir.Path("other.json"), false},
      {dir.Path("fifo"), dir.Path("fifo"), false},
      {"-", "-", false},
      {"/dev/stderr", "/dev/stderr", false},
      {"/dev/null", "/dev/null", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::NameSameFile(c.first, c.second), c.same) << c.first << " / " << c.second;
  }
}

}  // namespace
