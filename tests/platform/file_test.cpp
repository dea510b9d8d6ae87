/*
 * Checks the platform layer's File class, its stdio streams, its path helpers and its injected
 * faults against real files in a TempDir. Opening for reading resolves case and backslashes, while
 * creating uses the name exactly as given, and several tests rest on that difference. Contents are
 * read back by a separate helper after the writing handle has gone, so buffered or unfinished
 * output cannot hide a failure. The fault tests use scoped objects, so which operations fail
 * depends on which scopes are alive at that point.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/file_fault.h"
#include "support/temp_dir.h"

namespace {

TEST(FileTest, OpenReadResolvesCaseAndReadsPositionsAndSizes) {
  qrl_test::TempDir dir;
  dir.WriteFile("Data/Dialog.TLK", "0123456789");
  // The stored name is Data/Dialog.TLK, so this open succeeds only if both the backslash and the
  // different case are resolved.
  platform::File file = platform::File::OpenRead(dir.Path("data\\dialog.tlk"), platform::AccessHint::kRandom);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Size(), 10u);
  char buffer[4] = {};
  EXPECT_EQ(file.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(file.Position(), 4u);
  // From offset 8 of 10 bytes only two are left, so a request for four returns 2. A short count is
  // no error; the next read returns 0 for the end of the file, and -1 is kept for failures.
  ASSERT_TRUE(file.Seek(8));
  EXPECT_EQ(file.Read(buffer, 4), 2);
  EXPECT_EQ(std::string(buffer, 2), "89");
  EXPECT_EQ(file.Read(buffer, 4), 0);  // end of file
  EXPECT_TRUE(file.Seek(100));         // past the end is allowed
  EXPECT_EQ(file.Read(buffer, 4), 0);
}

TEST(FileTest, OpenReadFailsForMissingFilesAndDirectories) {
  qrl_test::TempDir dir;
  dir.MakeDirectory("folder");
  EXPECT_FALSE(platform::File::OpenRead(dir.Path("missing.ncs")).IsOpen());
  EXPECT_FALSE(platform::File::OpenRead(dir.Path("folder")).IsOpen());
  // A File that was never opened answers each call with its failure value: -1 from Read, false
  // from WriteAll, and no value from Size and Position. Close may be called on it too.
  platform::File invalid;
  char byte;
  EXPECT_EQ(invalid.Read(&byte, 1), -1);
  EXPECT_FALSE(invalid.WriteAll("x", 1));
  EXPECT_FALSE(invalid.Size().has_value());
  EXPECT_FALSE(invalid.Position().has_value());
  invalid.Close();
}

// Only regular files are read: a FIFO without a writer (which would block a
// plain open for ever), a character device and a directory are refused at
// once, and `why` tells a refused file from one that cannot be opened. The
// stream form refuses the same.
TEST(FileTest, OpenReadRefusesWhatIsNoRegularFileWithoutBlocking) {
  qrl_test::TempDir dir;
  dir.MakeDirectory("folder");
  dir.WriteFile("plain.txt", "x");
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  using Failure = platform::File::OpenFailure;
  struct Case {
    std::string path;
    Failure why;
  };
  // A directory is reported as kCannotOpen, not kNotRegular, unlike the FIFO and the devices. The
  // expected reason also says whether the open should succeed: kNone stands for success in both
  // the File and the stream check.
  for (const Case& c : {Case{dir.Path("fifo"), Failure::kNotRegular}, Case{"/dev/zero", Failure::kNotRegular},
                        Case{"/dev/null", Failure::kNotRegular}, Case{dir.Path("folder"), Failure::kCannotOpen},
                        Case{dir.Path("missing"), Failure::kCannotOpen}, Case{dir.Path("plain.txt"), Failure::kNone}}) {
    SCOPED_TRACE(c.path);
    Failure why = Failure::kNone;
    platform::File file = platform::File::OpenRead(c.path, platform::AccessHint::kNormal, &why);
    EXPECT_EQ(file.IsOpen(), c.why == Failure::kNone);
    EXPECT_EQ(why, c.why);
    std::FILE* stream = platform::OpenStream(c.path, platform::StreamMode::kRead);
    EXPECT_EQ(stream != nullptr, c.why == Failure::kNone);
    if (stream != nullptr) {
      EXPECT_EQ(std::fgetc(stream), 'x');
      std::fclose(stream);
    }
  }
}

TEST(FileTest, CreateForWriteReplacesWithMode0600AndNeverFollowsALink) {
  qrl_test::TempDir dir;
  // The old text is 28 bytes and the new one 3. Reading back exactly "new" shows that the file was
  // truncated and not merely overwritten at its start.
  std::string path = dir.WriteFile("copy.ncs", "old contents that are longer");
  {
    // The inner scope ends the life of the File before the contents are read back.
    platform::File file = platform::File::CreateForWrite(path);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_TRUE(file.WriteAll("new", 3));
  }
  EXPECT_EQ(qrl_test::ReadFile(path), "new");

  std::string fresh = dir.Path("fresh.bin");
  ASSERT_TRUE(platform::File::CreateForWrite(fresh).IsOpen());
  struct stat info {};
  ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::string target = dir.WriteFile("target.txt", "keep");
  std::filesystem::create_symlink(target, dir.Path("link.ncs"));
  // The open has to fail on the link itself. Had it been followed, the truncation alone would have
  // emptied target.txt, which is why the contents are compared afterwards.
  EXPECT_FALSE(platform::File::CreateForWrite(dir.Path("link.ncs")).IsOpen());
  EXPECT_EQ(qrl_test::ReadFile(target), "keep");

  // The name is used as given: no case resolution onto an existing file.
  dir.WriteFile("Upper.TXT", "untouched");
  // On a file system that tells case apart this makes a second file beside Upper.TXT. OpenRead
  // would have found the existing one for the same spelling.
  ASSERT_TRUE(platform::File::CreateForWrite(dir.Path("upper.txt")).IsOpen());
  EXPECT_EQ(qrl_test::ReadFile(dir.Path("Upper.TXT")), "untouched");
}

TEST(FileTest, MoveKeepsOneOwner) {
  qrl_test::TempDir dir;
  platform::File first = platform::File::OpenRead(dir.WriteFile("a", "a"));
  // The number is noted before the move, so the later comparisons show that the descriptor itself
  // is handed on, not duplicated. Both the move constructor and move assignment must leave the
  // source closed, or two objects would own one descriptor.
  int fd = first.NativeHandle();
  platform::File second(std::move(first));
  EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(second.NativeHandle(), fd);
  platform::File third;
  third = std::move(second);
  EXPECT_EQ(third.NativeHandle(), fd);
  EXPECT_FALSE(second.IsOpen());  // NOLINT(bugprone-use-after-move)
}

TEST(FileTest, RemoveFileExistenceAndDirectoryTests) {
  qrl_test::TempDir dir;
  std::string file = dir.WriteFile("Override/X.2da", "2DA");
  std::string folder = dir.Path("Override");
  EXPECT_TRUE(platform::PathExists(dir.Path("override/x.2DA")));
  EXPECT_TRUE(platform::PathExists(folder));
  EXPECT_FALSE(platform::PathExists(dir.Path("override/y.2da")));
  EXPECT_TRUE(platform::IsDirectory(dir.Path("OVERRIDE")));
  EXPECT_FALSE(platform::IsDirectory(file));

  // The existence tests and RemoveFile resolve case or backslashes, but RemoveFile refuses a
  // directory. Removing a file that is already gone returns false.
  EXPECT_FALSE(platform::RemoveFile(folder));  // never a directory
  EXPECT_TRUE(std::filesystem::exists(folder));
  EXPECT_TRUE(platform::RemoveFile(dir.Path("Override\\X.2da")));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(platform::RemoveFile(file));
}

// F_GETFD reads the flags of the descriptor behind the stream; FD_CLOEXEC among them means that a
// program started with exec does not inherit it.
bool ClosedOnExec(std::FILE* stream) { return (::fcntl(::fileno(stream), F_GETFD) & FD_CLOEXEC) != 0; }

// The writing streams: an update keeps what it does not overwrite, a create
// replaces as CreateForWrite does, an append adds at the end and takes
// anything that can be written to (a FIFO here). No descriptor outlives an
// exec.
TEST(FileTest, WritingStreamsAndTheirModes) {
  qrl_test::TempDir dir;
  using platform::StreamMode;
  const std::string archive = dir.WriteFile("Data/A.zip", "abcdef");
  std::FILE* update = platform::OpenStream(dir.Path("data\\a.ZIP"), StreamMode::kUpdate);
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(ClosedOnExec(update));
  EXPECT_EQ(std::fgetc(update), 'a');
  // C requires a positioning call between reading and writing on an update stream. It also goes
  // back to the start, so "XY" replaces "ab" and "abcdef" becomes "XYcdef".
  std::fseek(update, 0, SEEK_SET);
  std::fputs("XY", update);
  std::fclose(update);
  EXPECT_EQ(qrl_test::ReadFile(archive), "XYcdef");
  // Update mode needs an existing file and does not create one.
  EXPECT_EQ(platform::OpenStream(dir.Path("missing.zip"), StreamMode::kUpdate), nullptr);

  std::FILE* create = platform::OpenStream(archive, StreamMode::kCreate);
  ASSERT_NE(create, nullptr);
  EXPECT_TRUE(ClosedOnExec(create));
  std::fputs("new", create);
  std::fclose(create);
  EXPECT_EQ(qrl_test::ReadFile(archive), "new");
  create = platform::OpenStream(dir.Path("Data/B.zip"), StreamMode::kCreate);
  ASSERT_NE(create, nullptr);
  std::fclose(create);
  struct stat info {};
  ASSERT_EQ(::stat(dir.Path("Data/B.zip").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::filesystem::create_symlink(archive, dir.Path("link.zip"));
  EXPECT_EQ(platform::OpenStream(dir.Path("link.zip"), StreamMode::kCreate), nullptr);

  // Append may create the file, as fresh.log shows below, but not the directories leading to it.
  EXPECT_EQ(platform::OpenStream(dir.Path("no/such/run.log"), StreamMode::kAppend), nullptr);
  const std::string existing = dir.WriteFile("Logs/Run.log", "old\n");
  std::FILE* log = platform::OpenStream(dir.Path("logs\\run.LOG"), StreamMode::kAppend);
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(ClosedOnExec(log));
  std::fseek(log, 0, SEEK_SET);  // every write goes to the end all the same
  std::fputs("new\n", log);
  std::fclose(log);
  EXPECT_EQ(qrl_test::ReadFile(existing), "old\nnew\n");
  // The umask is fixed so that the result does not depend on the environment: 0666 without the
  // bits of 022 is 0644. It belongs to the whole process, so it is put back right after the open,
  // before an ASSERT could leave the test.
  const mode_t old_mask = ::umask(022);
  log = platform::OpenStream(dir.Path("Logs/fresh.log"), StreamMode::kAppend);
  ::umask(old_mask);
  ASSERT_NE(log, nullptr);
  std::fclose(log);
  ASSERT_EQ(::stat(dir.Path("Logs/fresh.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "0666 less the umask";

  ASSERT_EQ(::mkfifo(dir.Path("log.fifo").c_str(), 0600), 0);
  // The reading end is opened first, since opening a FIFO for writing without a reader blocks or
  // fails. O_NONBLOCK lets this open return without waiting for a writer.
  const int reader = ::open(dir.Path("log.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::FILE* fifo = platform::OpenStream(dir.Path("log.fifo"), StreamMode::kAppend);
  ASSERT_NE(fifo, nullptr);
  std::fputs("to the reader", fifo);
  std::fclose(fifo);
  char got[32] = {};
  // The fclose above has flushed the stream, so all 13 characters are waiting in the FIFO. The
  // buffer was zeroed, which ends the string for the comparison that follows.
  EXPECT_EQ(::read(reader, got, sizeof got), 13);
  EXPECT_STREQ(got, "to the reader");
  ::close(reader);
}

// A fault fails its own kind of operation only, after the successes asked
// for, until it goes; an inner fault replaces an outer one for its life.
TEST(FileTest, FaultsMakeCreatesReadsAndWritesFail) {
  qrl_test::TempDir dir;
  using platform::FileFault;
  using platform::ScopedFileFault;
  const std::string path = dir.WriteFile("data.bin", "0123456789");
  char buffer[4];
  {
    // Without a count the fault strikes from the first operation. It covers the File and both
    // creating stream modes, and no file may be left behind; opening and reading an existing file
    // still work.
    ScopedFileFault fault(FileFault::kCreate);
    EXPECT_FALSE(platform::File::CreateForWrite(dir.Path("new.bin")).IsOpen());
    EXPECT_EQ(platform::OpenStream(dir.Path("new.bin"), platform::StreamMode::kCreate), nullptr);
    EXPECT_EQ(platform::OpenStream(dir.Path("new.log"), platform::StreamMode::kAppend), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir.Path("new.bin")));
    platform::File file = platform::File::OpenRead(path);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Read(buffer, 4), 4);
  }
  {
    platform::File file = platform::File::OpenRead(path);
    // The count of 1 lets one read through and fails those after it. Read and ReadAt fall under
    // the same fault, while creating and writing copy.bin go on as usual.
    ScopedFileFault fault(FileFault::kRead, 1);
    EXPECT_EQ(file.Read(buffer, 4), 4);
    EXPECT_EQ(file.Read(buffer, 4), -1);
    EXPECT_EQ(file.ReadAt(0, buffer, 4), -1);
    platform::File copy = platform::File::CreateForWrite(dir.Path("copy.bin"));
    ASSERT_TRUE(copy.IsOpen());
    EXPECT_TRUE(copy.WriteAll("x", 1));
    {
      // While the inner fault lives, reads work again although the outer one was already failing
      // them. It allows one write, "y", and then refuses both attempts at "z".
      ScopedFileFault inner(FileFault::kWrite, 1);
      EXPECT_EQ(file.Read(buffer, 4), 4);
      EXPECT_TRUE(copy.WriteAll("y", 1));
      EXPECT_FALSE(copy.WriteAll("z", 1));
      EXPECT_FALSE(copy.WriteAll("z", 1));
    }
    // The outer fault is back in the state it was left in, with its one success used up, so reads
    // fail at once and writes succeed.
    EXPECT_EQ(file.ReadAt(0, buffer, 4), -1);
    EXPECT_TRUE(copy.WriteAll("w", 1));
  }
  // Only the successful writes reached the file: x before the inner fault, y within it and w after
  // it. Neither refused "z" left a byte.
  EXPECT_EQ(qrl_test::ReadFile(dir.Path("copy.bin")), "xyw");
  platform::File file = platform::File::OpenRead(path);
  // ReadAt takes its offset as an argument, so no Seek is needed: four bytes from offset 6 of
  // "0123456789" are "6789". It also shows that no fault outlasts its scope.
  EXPECT_EQ(file.ReadAt(6, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "6789");
}

TEST(FileTest, ReadWholeFile) {
  qrl_test::TempDir dir;
  // The file is 40005 bytes long, with a carriage return near the end that must come back
  // unchanged.
  std::string contents(40000, 'r');
  contents += "\r\nend";
  dir.WriteFile("system.reg", contents);
  // Success replaces the old contents of the string instead of adding to them. The failed call
  // further down must leave the string as it was.
  std::string read = "stale";
  ASSERT_TRUE(platform::ReadWholeFile(dir.Path("SYSTEM.REG"), read));
  EXPECT_EQ(read, contents);
  EXPECT_FALSE(platform::ReadWholeFile(dir.Path("none.reg"), read));
  EXPECT_EQ(read, contents);
}

}  // namespace
