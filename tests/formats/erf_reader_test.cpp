// ErfReader: loading the lists, every way a damaged archive fails, lookups,
// reads and their seek tracking, the real archive, and random damage.
#include "formats/erf_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "support/descriptor_shortage.h"
#include "support/erf_writer.h"
#include "support/temp_dir.h"
#include "support/realdata.h"

namespace {

using qrl_test::ErfWriter;
using qrl_test::PutU32;

// Counts the entries of Linux's /proc/self/fd. The directory iterator holds a descriptor of its
// own while it runs, so the figure includes it. Only the difference between two calls means
// anything, which is how the damage test uses it.
size_t OpenDescriptorCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The sizes matter to the tests that share this archive: 11 bytes for a short read near the end,
// 10000 for a resource that needs several 4096-byte reads, and 0 for one that can never be read.
// Handles are one-based, so these are handles 1, 2 and 3.
ErfWriter ThreeResources() {
  ErfWriter writer;
  writer.Add("alpha", ResType{2010}, "alpha bytes").Add("beta", ResType{2017}, std::string(10000, 'b')).Add("gamma", ResType{2027}, "");
  return writer;
}

// Builds a reader and drops it again, turning the outcome into text that can be compared. Only
// std::runtime_error is caught; an exception of another kind, such as std::bad_alloc, passes
// through and fails the calling test.
std::string ConstructionError(const std::string& path) {
  try {
    ErfReader reader(path);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  // Matches none of the expected messages, so an archive that loads when it should not shows up as
  // a plain mismatch.
  return "(loaded)";
}

TEST(ErfReader, LoadsKeysAndEntries) {
  qrl_test::TempDir temp;
  ErfWriter writer = ThreeResources();
  ErfReader reader(writer.WriteTo(temp.Path("three.erf")));
  ASSERT_EQ(reader.GetEncapsulatedFileCount(), 3u);
  ResRef name;
  ResType type = ResType{0};
  ASSERT_TRUE(reader.GetEncapsulatedFileEntry(FileIndex(1), name, type));
  // All 32 bytes are compared, so the NUL padding after the 4 letters is checked too.
  EXPECT_EQ(std::string(name.bytes, RESREF_LENGTH), std::string("beta") + std::string(28, '\0'));
  EXPECT_EQ(type, ResType{2017});
  FileHandle beta = reader.OpenFileByIndex(FileIndex(1));
  // A handle is the index plus one, which leaves 0 free to mean no file.
  EXPECT_EQ(beta, FileHandle(2));
  EXPECT_EQ(reader.GetEncapsulatedFileSize(beta), 10000u);
  EXPECT_EQ(reader.GetEncapsulatedFileType(beta), ResType{2017});
  // With three resources, 4 is the first handle past the end.
  EXPECT_EQ(reader.GetEncapsulatedFileType(FileHandle(4)), INVALID_RESTYPE);
  EXPECT_EQ(reader.GetEncapsulatedFileSize(FileHandle(0)), 0u);
  // The high 32 bits of a handle are ignored.
  EXPECT_EQ(reader.GetEncapsulatedFileType(FileHandle(0x500000001ull)), ResType{2010});
  EXPECT_TRUE(reader.CloseFile(beta));
  EXPECT_FALSE(reader.CloseFile(FileHandle(0)));
}

TEST(ErfReader, EmptyArchiveLoadsEvenWithListsBeyondTheEnd) {
  qrl_test::TempDir temp;
  std::string bytes = ErfWriter().Build();
  // The header holds the key list's offset at byte 24 and the entry list's at byte 28. Both now
  // point far outside the file, which must not matter when the count is zero and there is nothing
  // to fetch from either list.
  PutU32(bytes, 24, 0x7FFFFFFF);
  PutU32(bytes, 28, 0xFFFFFFFF);
  std::string path = temp.WriteFile("empty.erf", bytes);
  ErfReader reader(path);
  EXPECT_EQ(reader.GetEncapsulatedFileCount(), 0u);
  EXPECT_FALSE(reader.OpenFileByIndex(FileIndex(0)));
}

TEST(ErfReader, DamagedArchivesFailWithTheirMessageAndLeaveNoOpenFile) {
  ErfWriter writer = ThreeResources();
  const std::string good = writer.Build();
  // A null damage function means that no file is written at all. The error is compared with the
  // whole message, not a part of it.
  struct Case {
    std::string what;
    std::function<void(std::string&)> damage;
    std::string error;
  };
  const Case cases[] = {
      {"missing file", nullptr, "Failed to open ERF file."},
      {"header cut short", [](std::string& b) { b.resize(159); }, "ReadFile( Header ) failed."},
      {"empty file", [](std::string& b) { b.clear(); }, "ReadFile( Header ) failed."},
      {"ResourceIDs 0, 1, 3", [&](std::string& b) { PutU32(b, writer.KeyOffset(2) + 32, 3); },
       "Key.ResourceID mismatch"},
      {"key list past the end", [&](std::string& b) { b.resize(writer.KeyOffset(2) + 39); }, "ReadFile( Key ) failed."},
      {"key list offset past the end", [](std::string& b) { PutU32(b, 24, 0x10000000); }, "ReadFile( Key ) failed."},
      {"entry list past the end", [&](std::string& b) { PutU32(b, 28, static_cast<uint32_t>(b.size() - 4)); },
       "ReadFile( Entry ) failed."},
      {"entry count that would overflow a reservation",
       [](std::string& b) {
         // The count at byte 16 claims over four billion keys, while the list starts 39 bytes
         // before the end, one short of a 40-byte key. The first key read must therefore fail with
         // the usual message; a huge reservation made from the count beforehand could raise a
         // different exception.
         PutU32(b, 16, 0xFFFFFFFF);
         PutU32(b, 24, static_cast<uint32_t>(b.size() - 39));
       },
       "ReadFile( Key ) failed."},
      {"mismatch reported before the list runs out",
       [&](std::string& b) {
         PutU32(b, 16, 0xFFFFFFFF);
         // The ResourceID follows the 32-byte name, and the second key should hold 1. Each ID has
         // to be checked as its key is read, because with this count reading all the keys first
         // would end in a read failure instead.
         PutU32(b, writer.KeyOffset(1) + 32, 7);
       },
       "Key.ResourceID mismatch"},
      {"offset plus size wraps", [&](std::string& b) {
         // 0xFFFFFFF0 + 0x20 is 0x100000010, which is 0x10 in 32 bits. That sum would look like an
         // end well inside the file, so the wrap has to be caught before the comparison with the
         // file size.
         PutU32(b, writer.EntryOffset(0), 0xFFFFFFF0);
         PutU32(b, writer.EntryOffset(0) + 4, 0x20);
       }, "Entry.OffsetToResource overflow"},
      {"entry ends one byte past the file",
       [&](std::string& b) { PutU32(b, writer.EntryOffset(1) + 4, static_cast<uint32_t>(b.size() - writer.DataOffset(1) + 1)); },
       "ERF entry exceeds file size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qrl_test::TempDir temp;
    std::string path = temp.Path("damaged.erf");
    if (c.damage) {
      std::string bytes = good;
      c.damage(bytes);
      temp.WriteFile("damaged.erf", bytes);
    }
    // Taken after the damaged file is written, so that only the reader can change the count. A
    // constructor that throws never gets its own destructor run, so the open file must be released
    // some other way.
    size_t before = OpenDescriptorCount();
    EXPECT_EQ(ConstructionError(path), c.error);
    EXPECT_EQ(OpenDescriptorCount(), before);
  }
}

// An archive that cannot be opened for want of descriptors says so.
TEST(ErfReader, ADescriptorShortageIsNamed) {
  qrl_test::TempDir dir;
  // Written before the shortage begins, since creating the file needs a descriptor too.
  const std::string path = dir.WriteFile("a.erf", ThreeResources().Build());
  // It opens while there are descriptors (and a checking runtime has seen
  // the type before it would need a descriptor of its own to look it up).
  EXPECT_NO_THROW(ErfReader{path});
  qrl_test::DescriptorShortage shortage;
  ASSERT_TRUE(shortage.Made());
  std::exception_ptr failure;
  try {
    ErfReader reader(path);
  } catch (...) {
    failure = std::current_exception();
  }
  // Looked at with descriptors back, for the same reason.
  shortage.End();
  std::string error;
  try {
    // If construction succeeded there is nothing to rethrow, error stays empty and the comparison
    // below fails.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  // The reason in brackets sets this apart from the missing file, whose message ends after "ERF
  // file".
  EXPECT_EQ(error, "Failed to open ERF file (too many open files).");
}

TEST(ErfReader, ResourceEndingExactlyAtTheEndOfTheFileIsAccepted) {
  qrl_test::TempDir temp;
  ErfWriter writer;
  writer.Add("last", ResType{2010}, "tail");
  std::string bytes = writer.Build();
  // Makes sure the 4-byte resource really is the last thing in the file; otherwise the test would
  // not touch the limit.
  ASSERT_EQ(writer.DataOffset(0) + 4, bytes.size());
  ErfReader reader(temp.WriteFile("exact.erf", bytes));
  EXPECT_EQ(reader.GetEncapsulatedFileCount(), 1u);
}

TEST(ErfReader, OpenFileMatchesAll32BytesAndTheTypeAndTakesTheFirst) {
  qrl_test::TempDir temp;
  ErfWriter writer;
  writer.Add("Twin", ResType{2010}, "first").Add("Twin", ResType{2010}, "second").Add("twin", ResType{2017}, "other type");
  ErfReader reader(writer.WriteTo(temp.Path("twins.erf")));
  ResRef twin;
  std::memcpy(twin.bytes, "Twin", 4);
  // Two entries match in both name and type; the lower index wins, giving handle 1 rather than 2.
  EXPECT_EQ(reader.OpenFile(twin, ResType{2010}), FileHandle(1));
  EXPECT_EQ(reader.OpenFile(StringToResRef("twin"), ResType{2017}), FileHandle(3));
  EXPECT_FALSE(reader.OpenFile(StringToResRef("twin"), ResType{2010}));  // letter case differs
  EXPECT_FALSE(reader.OpenFile(twin, ResType{2027}));
  // Up to its first NUL the name still reads "Twin", but the last of the 32 bytes now differs, so
  // the lookup must miss.
  twin.bytes[31] = 'x';  // padding is part of the name
  EXPECT_FALSE(reader.OpenFile(twin, ResType{2010}));
  EXPECT_FALSE(reader.OpenFileByIndex(FileIndex(3)));
}

TEST(ErfReader, ReadsClampToTheResourceAndRefuseItsEnd) {
  qrl_test::TempDir temp;
  ErfWriter writer = ThreeResources();
  ErfReader reader(writer.WriteTo(temp.Path("three.erf")));
  char buffer[64];
  uint32_t read = 99;
  // From offset 6 only 5 of the 11 bytes remain, so a request for 64 succeeds and reports 5.
  ASSERT_TRUE(reader.ReadEncapsulatedFile(FileHandle(1), 6, sizeof(buffer), read, buffer));
  EXPECT_EQ(std::string(buffer, read), "bytes");
  // Set to a value no read here returns, so the 0 found afterwards must have been stored by the
  // failing call.
  read = 99;
  EXPECT_FALSE(reader.ReadEncapsulatedFile(FileHandle(1), 11, 1, read, buffer));  // offset == size
  EXPECT_EQ(read, 0u);
  EXPECT_FALSE(reader.ReadEncapsulatedFile(FileHandle(3), 0, 1, read, buffer));  // size 0: never readable
  EXPECT_FALSE(reader.ReadEncapsulatedFile(FileHandle(0), 0, 1, read, buffer));
  EXPECT_FALSE(reader.ReadEncapsulatedFile(FileHandle(4), 0, 1, read, buffer));
}

TEST(ErfReader, AdjacentReadsOfOneResourceSeekOnce) {
  qrl_test::TempDir temp;
  ErfWriter writer = ThreeResources();
  const std::string bytes = writer.Build();
  ErfReader reader(temp.WriteFile("three.erf", bytes));
  std::string beta;
  char buffer[4096];
  // The reads start at 0, 4096 and 8192 and return 4096, 4096 and 1808 bytes. Each begins where
  // the last one ended, so a single seek serves all three.
  for (uint32_t offset = 0; offset < 10000;) {
    uint32_t read = 0;
    ASSERT_TRUE(reader.ReadEncapsulatedFile(FileHandle(2), offset, 4096, read, buffer));
    beta.append(buffer, read);
    offset += read;
  }
  EXPECT_EQ(beta, bytes.substr(writer.DataOffset(1), 10000));
  EXPECT_EQ(reader.ContentSeekCount(), 1u);

  uint32_t read = 0;
  ASSERT_TRUE(reader.ReadEncapsulatedFile(FileHandle(1), 0, 5, read, buffer));  // another resource
  EXPECT_EQ(reader.ContentSeekCount(), 2u);
  // The position is tracked for the file as a whole, not kept for each resource, so the read of
  // alpha in between costs a new seek here.
  ASSERT_TRUE(reader.ReadEncapsulatedFile(FileHandle(2), 0, 5, read, buffer));  // back: seeks again
  EXPECT_EQ(reader.ContentSeekCount(), 3u);
  ASSERT_TRUE(reader.ReadEncapsulatedFile(FileHandle(2), 5, 5, read, buffer));  // adjacent: no seek
  EXPECT_EQ(reader.ContentSeekCount(), 3u);
  EXPECT_EQ(std::string(buffer, 5), "bbbbb");
}

TEST(ErfReader, RealArchiveListsItsResourcesWithTheirBytes) {
  QRL_REQUIRE_REALDATA("erf/e001.ERF");
  const std::string path = std::string(QRL_REALDATA_DIR) + "/erf/e001.ERF";
  const std::string bytes = qrl_test::ReadFile(path);
  // Pins the exact file, because the count, type and names expected below are fixed values.
  ASSERT_EQ(bytes.size(), 100642u);
  // Decodes a little-endian number independently of the reader, starting from the highest byte: 20
  // 00 00 00 gives 0x20, or 32. The cast to uint8_t keeps bytes of 0x80 and above from being
  // sign-extended.
  auto u32 = [&](size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
  };
  ErfReader reader(path);
  ASSERT_EQ(reader.GetEncapsulatedFileCount(), 32u);
  const uint32_t key_list = u32(24);
  const uint32_t resource_list = u32(28);
  for (uint64_t i = 0; i < 32; ++i) {
    ResRef name;
    ResType type = ResType{0};
    ASSERT_TRUE(reader.GetEncapsulatedFileEntry(FileIndex(i), name, type));
    // Keys are 40 bytes apart and begin with the name; entries, read below, are 8 bytes apart, the
    // offset first and then the size.
    EXPECT_EQ(std::string(name.bytes, 32), bytes.substr(key_list + 40 * i, 32));
    EXPECT_EQ(type, ResType{2044});  // placeables' blueprints
    uint32_t offset = u32(resource_list + 8 * i);
    uint32_t size = u32(resource_list + 8 * i + 4);
    FileHandle handle = reader.OpenFileByIndex(FileIndex(i));
    ASSERT_EQ(reader.GetEncapsulatedFileSize(handle), size);
    std::string contents(size, '\0');
    uint32_t read = 0;
    // A resource of size 0 is never readable, so this also requires each of the 32 to have
    // contents.
    ASSERT_TRUE(reader.ReadEncapsulatedFile(handle, 0, size, read, contents.data()));
    EXPECT_EQ(contents, bytes.substr(offset, size)) << i;
  }
  EXPECT_EQ(std::string(ResRefView(StringToResRef("cliff01cc"))), "cliff01cc");
  EXPECT_EQ(reader.OpenFile(StringToResRef("cliff01cc"), ResType{2044}), FileHandle(1));
}

// Random damage to a valid archive: construction either succeeds or raises
// the system's error, and whatever loaded can be enumerated and read in full.
TEST(ErfReader, RandomDamageNeverCrashes) {
  qrl_test::TempDir temp;
  ErfWriter writer;
  for (int i = 0; i < 6; ++i) writer.Add("res" + std::to_string(i), static_cast<ResType>(2010 + i), std::string(300 + 50 * i, 'x'));
  const std::string good = writer.Build();
  // The fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 random(12345);
  const std::string path = temp.Path("fuzz.erf");
  int loaded = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = good;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % bytes.size();
      switch (random() % 4) {
        case 0: bytes[at] = static_cast<char>(random()); break;
        // Pulled back so that all four bytes fit: in a file of 100 bytes the last place is 96.
        case 1: PutU32(bytes, std::min(at, bytes.size() - 4), static_cast<uint32_t>(random())); break;
        // Aims at the first eight header words, bytes 0 to 31, which include the count and both
        // list offsets. About half the values are below 512, small enough to be plausible and get
        // past the first checks.
        case 2: PutU32(bytes, 4 * (random() % 8), static_cast<uint32_t>(random() % 2 ? random() : random() % 512)); break;
        default: bytes.resize(at); break;
      }
      // Ends the edits for this round. Another edit would take a remainder by zero on an empty
      // string, or wrap size() - 4 on one shorter than 4 bytes.
      if (bytes.size() < 4) break;
    }
    temp.WriteFile("fuzz.erf", bytes);
    try {
      ErfReader reader(path);
      ++loaded;
      char buffer[4096];
      for (uint64_t i = 0; i < reader.GetEncapsulatedFileCount(); ++i) {
        FileHandle handle = reader.OpenFileByIndex(FileIndex(i));
        uint32_t size = reader.GetEncapsulatedFileSize(handle);
        // A resource of size 0 skips the loop, as reading it would be refused. For the others each
        // read must succeed, since entries reaching past the file are rejected during
        // construction.
        for (uint32_t offset = 0; offset < size;) {
          uint32_t read = 0;
          ASSERT_TRUE(reader.ReadEncapsulatedFile(handle, offset, sizeof(buffer), read, buffer));
          offset += read;
        }
      }
    } catch (const std::runtime_error&) {
    }
  }
  // Without this the test would pass even if every round were rejected and no resource were ever
  // read.
  EXPECT_GT(loaded, 0);
}

}  // namespace
