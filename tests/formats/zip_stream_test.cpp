// ZipStream: open modes, the forward-skip seek rules, serving short backward
// seeks from the bytes already read, and reads that always return the file's
// bytes at their positions.
#include "formats/zip_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/temp_dir.h"

namespace {

using qrl_test::TempDir;

// A linear congruential generator with a fixed start, so each run gets the same bytes. It takes
// the top byte because the low bits of such a generator repeat quickly, and a repeating pattern
// could hide a read from the wrong position.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Owns one stream and closes it on destruction. A failed open leaves a null pointer, which get()
// reports and the destructor skips; the other calls need an open stream. A copy would close the
// same stream a second time, so pass it by reference.
class Stream {
 public:
  Stream(const std::string& path, int mode) : stream_(ZipStreamOpen(nullptr, path.c_str(), mode)) {}
  ~Stream() {
    if (stream_ != nullptr) ZipStreamClose(nullptr, stream_);
  }
  voidpf get() const { return stream_; }
  long Seek(uLong offset, int origin) { return ZipStreamSeek(nullptr, stream_, offset, origin); }
  long Tell() { return ZipStreamTell(nullptr, stream_); }
  std::string Read(size_t length) {
    std::string out(length, '\0');
    // Shrinks the string to the count returned, so a read at the end of the file gives an empty
    // string.
    out.resize(ZipStreamRead(nullptr, stream_, out.data(), length));
    return out;
  }
  // Tells whether a seek reached the operating system or was served by reading ahead or from kept
  // bytes, which the position alone cannot show.
  uint64_t OsSeeks() const { return ZipStreamOsSeekCount(stream_); }

 private:
  voidpf stream_;
};

TEST(ZipStream, OpenModes) {
  TempDir dir;
  std::string path = dir.WriteFile("a.zip", "abc");
  struct Case {
    int mode;
    const char* open_mode;  // null: the open fails
  };
  // The modes are minizip's bit flags: read 1, write 2, existing 4, create 8. So 5 reads an
  // existing file, 4 and 6 open one for update, and 0, 2 and 3 match no way of opening.
  const Case cases[] = {{1, "rb"}, {5, "rb"}, {4, "r+b"}, {6, "r+b"}, {8, "wb"}, {0, nullptr}, {2, nullptr}, {3, nullptr}};
  for (const Case& c : cases) {
    // Opening with "wb" empties the file, so mode 8 gets a path of its own.
    Stream stream(c.mode == 8 ? dir.Path("new.zip") : path, c.mode);
    if (c.open_mode == nullptr) {
      EXPECT_EQ(stream.get(), nullptr) << c.mode;
    } else {
      ASSERT_NE(stream.get(), nullptr) << c.mode;
      EXPECT_STREQ(ZipStreamOpenMode(stream.get()), c.open_mode) << c.mode;
    }
  }
  EXPECT_EQ(ZipStreamOpen(nullptr, nullptr, 1), nullptr);
  EXPECT_EQ(ZipStreamOpen(nullptr, dir.Path("missing.zip").c_str(), 5), nullptr);
}

TEST(ZipStream, ForwardGapOf1024IsReadAnd1025IsSought) {
  TempDir dir;
  const std::string bytes = Pattern(8192);
  std::string path = dir.WriteFile("p.bin", bytes);
  Stream stream(path, 5);
  ASSERT_NE(stream.get(), nullptr);

  EXPECT_EQ(stream.Seek(0, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(stream.OsSeeks(), 0u);
  EXPECT_EQ(stream.Seek(1024, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(stream.OsSeeks(), 0u);
  EXPECT_EQ(stream.Tell(), 1024);
  EXPECT_EQ(stream.Read(2), bytes.substr(1024, 2));
  // The read above ended at 1026, so this gap is 1025, one more than is skipped by reading.
  EXPECT_EQ(stream.Seek(1026 + 1025, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(stream.OsSeeks(), 1u);
  EXPECT_EQ(stream.Tell(), 2051);
  EXPECT_EQ(stream.Read(3), bytes.substr(2051, 3));

  // From the current position: below 1024 is read, 1024 is sought.
  EXPECT_EQ(stream.Seek(0, ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(stream.Seek(1023, ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(stream.OsSeeks(), 1u);
  EXPECT_EQ(stream.Tell(), 2054 + 1023);
  // The limit is one lower than for a seek from the start: there a gap of 1024 was still read,
  // here it is sought.
  EXPECT_EQ(stream.Seek(1024, ZLIB_FILEFUNC_SEEK_CUR), 0);
  EXPECT_EQ(stream.OsSeeks(), 2u);
  EXPECT_EQ(stream.Tell(), 2054 + 1023 + 1024);
  EXPECT_EQ(stream.Read(4), bytes.substr(4101, 4));

  EXPECT_EQ(stream.Seek(0, ZLIB_FILEFUNC_SEEK_END), 0);
  EXPECT_EQ(stream.Tell(), 8192);
  EXPECT_EQ(stream.Read(1), "");
  // Origin 3 is none of the three seek constants.
  EXPECT_EQ(stream.Seek(0, 3), -1);
}

TEST(ZipStream, SkipPastTheEndFallsBackToASeek) {
  TempDir dir;
  std::string path = dir.WriteFile("short.bin", Pattern(100));
  Stream stream(path, 5);
  // The discard read comes up short; the seek still lands on the target.
  EXPECT_EQ(stream.Seek(600, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(stream.OsSeeks(), 1u);
  EXPECT_EQ(stream.Tell(), 600);
  EXPECT_EQ(stream.Read(1), "");
}

TEST(ZipStream, ShortBackwardSeekIsServedFromTheBytesRead) {
  TempDir dir;
  const std::string bytes = Pattern(20000);
  Stream stream(dir.WriteFile("p.bin", bytes), 5);
  EXPECT_EQ(stream.Read(300), bytes.substr(0, 300));
  EXPECT_EQ(stream.Seek(250, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(stream.Tell(), 250);
  // Part from the copy, part from the stream.
  EXPECT_EQ(stream.Read(100), bytes.substr(250, 100));
  EXPECT_EQ(stream.OsSeeks(), 0u);

  // Far back: the bytes are no longer kept, so the stream seeks.
  EXPECT_EQ(stream.Seek(15000, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(stream.Read(5000), bytes.substr(15000, 5000));
  EXPECT_EQ(stream.OsSeeks(), 1u);
  EXPECT_EQ(stream.Seek(10, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(stream.OsSeeks(), 2u);
  EXPECT_EQ(stream.Read(10), bytes.substr(10, 10));
  // Bytes before the last OS seek were never read in this run: no copy.
  EXPECT_EQ(stream.Seek(5, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(stream.OsSeeks(), 3u);
  EXPECT_EQ(stream.Read(3), bytes.substr(5, 3));
}

TEST(ZipStream, RandomSeeksAndReadsReturnTheFilesBytes) {
  TempDir dir;
  const std::string bytes = Pattern(50000);
  Stream stream(dir.WriteFile("p.bin", bytes), 5);
  // With a fixed seed the sequence is the same on each run, so a failing step can be reproduced.
  std::mt19937 random(7);
  // Models where the stream should be. It is clamped to the file's bounds, and each step compares
  // it with Tell.
  uint64_t position = 0;
  for (int step = 0; step < 20000; ++step) {
    int choice = static_cast<int>(random() % 4);
    if (choice == 0) {
      uint64_t back = random() % 3000;
      position = back > position ? 0 : position - back;
      ASSERT_EQ(stream.Seek(position, ZLIB_FILEFUNC_SEEK_SET), 0);
    } else if (choice == 1) {
      // Distances up to 2099 fall on both sides of the 1024 limit.
      uint64_t forward = random() % 2100;
      position = std::min<uint64_t>(position + forward, bytes.size());
      ASSERT_EQ(stream.Seek(position, ZLIB_FILEFUNC_SEEK_SET), 0);
    } else if (choice == 2 && position + 2000 < bytes.size()) {
      uint64_t forward = random() % 2000;
      position += forward;
      ASSERT_EQ(stream.Seek(forward, ZLIB_FILEFUNC_SEEK_CUR), 0);
    } else {
      // Mostly header-sized reads, sometimes larger than a fetched block.
      size_t length = random() % 10 == 0 ? random() % 5000 : random() % 200;
      std::string expected = bytes.substr(std::min<size_t>(position, bytes.size()), length);
      ASSERT_EQ(stream.Read(length), expected) << "step " << step << " at " << position;
      // Advances by what the file could supply, which is less than length at its end.
      position += expected.size();
    }
    ASSERT_EQ(static_cast<uint64_t>(stream.Tell()), position) << "step " << step;
  }
}

TEST(ZipStream, WritesAndCloses) {
  TempDir dir;
  std::string path = dir.Path("w.bin");
  {
    // The inner scope closes the stream, so that everything written is in the file before it is
    // read back.
    Stream stream(path, 8);
    ASSERT_NE(stream.get(), nullptr);
    EXPECT_EQ(ZipStreamWrite(nullptr, stream.get(), "hello", 5), 5u);
    EXPECT_EQ(stream.Tell(), 5);
    // Going back to 1 and writing one byte replaces the e and leaves the rest of the text in
    // place.
    EXPECT_EQ(stream.Seek(1, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(ZipStreamWrite(nullptr, stream.get(), "E", 1), 1u);
    EXPECT_EQ(ZipStreamError(nullptr, stream.get()), 0);
  }
  EXPECT_EQ(qrl_test::ReadFile(path), "hEllo");
}

}  // namespace
