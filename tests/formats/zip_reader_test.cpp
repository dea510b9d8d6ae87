// ZipReader: the member table (flattened, lowercased, cut, typed), reading
// one member at a time strictly in order, and every construction error.
#include "formats/zip_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/zip_writer.h"

#include <minizip/zip.h>

namespace {

using qrl_test::TempDir;
using qrl_test::WriteZip;
using qrl_test::ZipMember;

// Deterministic filler: from seed 'a' the bytes run 'a', 'h', 'o' and so on, and i = 8 gives 56 %
// 53 = 3, hence 'd'. The sequence repeats after 53 bytes, so it deflates well, and some of its
// values lie above 127, so it also covers non-ASCII data.
std::string Text(size_t size, char seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 7) % 53);
  return text;
}

ResRef Ref(std::string_view name) { return StringToResRef(name); }

// Returns the constructor's message, or "(no error)" once a reader was built and destroyed again.
// An exception that is not a std::runtime_error passes through and fails the calling test.
std::string OpenError(const std::string& path) {
  try {
    ZipReader reader(path);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

// At 5000 bytes the script does not fit one 4096-byte chunk, so reading it back takes at least two
// sequential reads.
const std::string kScript = Text(5000, 'a');
const std::string kTable = "2DA V2.0\n\nA\n0 x\n";

// Six entries make five rows: the directory entry "Scripts/" gets none, so row numbers are one
// less than positions in this list. Tests rely on row 0 being the script, row 4 the second
// table.2da and 5 being the first invalid index.
std::vector<ZipMember> Members() {
  return {
      {"Scripts/", "", false},
      {"Scripts/Sub/MyScript.NCS", kScript, true},
      {"table.2da", kTable, false},
      {"deep/dir/" + std::string(40, 'L') + ".uti", "item", true},
      {"readme.json", "{}", true},
      {"other/table.2da", "second copy", false},
  };
}

// Reads the open member in chunks of `chunk` bytes from offset 0.
std::string ReadAll(ZipReader& reader, FileHandle handle, uint32_t chunk) {
  std::string out;
  // A handle that is not open has size 0, so the result is then an empty string, the same as for
  // an empty member. Callers check the handle first.
  uint32_t size = reader.GetEncapsulatedFileSize(handle);
  std::vector<char> buffer(chunk);
  while (out.size() < size) {
    uint32_t got = 0;
    // The offset passed is the number of bytes collected so far, because the reader accepts no
    // other position. The last call still asks for a full chunk, and got tells how much of it was
    // filled. A failed read ends the loop and leaves a short string, which the callers' comparison
    // then exposes.
    if (!reader.ReadEncapsulatedFile(handle, static_cast<uint32_t>(out.size()), chunk, got, buffer.data())) break;
    out.append(buffer.data(), got);
  }
  return out;
}

TEST(ZipReader, TableOfMembers) {
  TempDir dir;
  ZipReader reader(WriteZip(dir.Path("data.zip"), Members()));
  struct Expected {
    std::string name;
    ResType type;
  };
  // Rows keep the archive's order. The 40-letter name is cut to 32, a member with an unknown
  // extension still gets a row, and both members called table are listed.
  const Expected expected[] = {
      {"myscript", RESTYPE_NCS},
      {"table", RESTYPE_2DA},
      {std::string(32, 'l'), ResType{2025}},
      {"readme", INVALID_RESTYPE},
      {"table", RESTYPE_2DA},
  };
  // This has to be an assertion that stops the test, since the loop below indexes the reader by
  // the length of the expected list.
  ASSERT_EQ(reader.GetEncapsulatedFileCount(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    ResRef name;
    ResType type = ResType{0};
    ASSERT_TRUE(reader.GetEncapsulatedFileEntry(FileIndex(i), name, type));
    EXPECT_EQ(name, Ref(expected[i].name)) << i;
    EXPECT_EQ(type, expected[i].type) << i;
  }
  // Index 5 is one past the last row. The marker values show that a failed lookup leaves both
  // output arguments as they were.
  ResRef untouched = Ref("keep");
  ResType type = ResType{7};
  EXPECT_FALSE(reader.GetEncapsulatedFileEntry(FileIndex(5), untouched, type));
  EXPECT_EQ(untouched, Ref("keep"));
  EXPECT_EQ(type, ResType{7});
}

TEST(ZipReader, ReadsStoredAndDeflatedMembersInOrder) {
  TempDir dir;
  ZipReader reader(WriteZip(dir.Path("data.zip"), Members()));

  FileHandle script = reader.OpenFile(Ref("myscript"), RESTYPE_NCS);
  ASSERT_TRUE(script.IsValid());
  EXPECT_EQ(reader.GetEncapsulatedFileSize(script), kScript.size());
  EXPECT_EQ(reader.GetEncapsulatedFileType(script), RESTYPE_NCS);
  EXPECT_EQ(ReadAll(reader, script, 4096), kScript);
  // At the end of the member a read is a failure, not 0 bytes.
  uint32_t got = 1234;
  char byte;
  EXPECT_FALSE(reader.ReadEncapsulatedFile(script, static_cast<uint32_t>(kScript.size()), 1, got, &byte));
  // The marker value survives, so after a failed read the count says nothing about the buffer.
  EXPECT_EQ(got, 1234u);
  EXPECT_TRUE(reader.CloseFile(script));
  EXPECT_FALSE(reader.CloseFile(script));

  // The first of two members sharing a name, stored (not deflated).
  FileHandle table = reader.OpenFile(Ref("table"), RESTYPE_2DA);
  ASSERT_TRUE(table.IsValid());
  // The table is 16 bytes long, so full chunks of 5 leave a last one of a single byte.
  EXPECT_EQ(ReadAll(reader, table, 5), kTable);
  EXPECT_TRUE(reader.CloseFile(table));

  // Row 4 is the second table.2da. Lookup by name stops at the first match, so this copy is
  // reached by its index.
  FileHandle by_index = reader.OpenFileByIndex(FileIndex(4));
  ASSERT_TRUE(by_index.IsValid());
  EXPECT_NE(by_index, table);
  EXPECT_EQ(ReadAll(reader, by_index, 3), "second copy");
  EXPECT_TRUE(reader.CloseFile(by_index));

  // The type is part of the key: a matching name with another type finds nothing.
  EXPECT_FALSE(reader.OpenFile(Ref("table"), RESTYPE_NCS).IsValid());
  // Names compare as 32 exact bytes: upper case never matches.
  ResRef upper;
  // The bytes are written directly so that no string conversion can change their case.
  std::memcpy(upper.bytes, "Table", 5);
  EXPECT_FALSE(reader.OpenFile(upper, RESTYPE_2DA).IsValid());
}

TEST(ZipReader, OneOpenMemberAndSequentialReads) {
  TempDir dir;
  ZipReader reader(WriteZip(dir.Path("data.zip"), Members()));
  FileHandle first = reader.OpenFileByIndex(FileIndex(0));
  ASSERT_TRUE(first.IsValid());
  // While one member is open, both ways of opening refuse, even for a different member.
  EXPECT_FALSE(reader.OpenFileByIndex(FileIndex(1)).IsValid());
  EXPECT_FALSE(reader.OpenFile(Ref("table"), RESTYPE_2DA).IsValid());

  // A handle value that does not belong to the open member. Each call below must turn it down
  // without disturbing the member that is open.
  FileHandle other(first.value + 1);
  EXPECT_FALSE(reader.CloseFile(other));
  EXPECT_FALSE(reader.CloseFile(INVALID_FILE_HANDLE));
  EXPECT_EQ(reader.GetEncapsulatedFileSize(other), 0u);
  EXPECT_EQ(reader.GetEncapsulatedFileType(other), INVALID_RESTYPE);

  char buffer[100];
  uint32_t got = 0;
  EXPECT_FALSE(reader.ReadEncapsulatedFile(other, 0, 10, got, buffer));
  // Offset 1 is refused because nothing has been read yet. The refusal does not move the position,
  // so the read at offset 0 that follows still succeeds.
  EXPECT_FALSE(reader.ReadEncapsulatedFile(first, 1, 10, got, buffer));
  ASSERT_TRUE(reader.ReadEncapsulatedFile(first, 0, 10, got, buffer));
  EXPECT_EQ(got, 10u);
  EXPECT_EQ(std::string(buffer, 10), kScript.substr(0, 10));
  // Offset 0 again: the count has moved on.
  EXPECT_FALSE(reader.ReadEncapsulatedFile(first, 0, 10, got, buffer));
  ASSERT_TRUE(reader.ReadEncapsulatedFile(first, 10, 10, got, buffer));
  EXPECT_EQ(std::string(buffer, 10), kScript.substr(10, 10));

  EXPECT_TRUE(reader.CloseFile(first));
  // Offset 20 would have been the next valid position, so it is the closed handle that makes this
  // fail.
  EXPECT_FALSE(reader.ReadEncapsulatedFile(first, 20, 10, got, buffer));
  EXPECT_EQ(reader.GetEncapsulatedFileSize(first), 0u);
  // No member is open at this point, so the refusal comes from the index, which is one past the
  // last row.
  EXPECT_FALSE(reader.OpenFileByIndex(FileIndex(reader.GetEncapsulatedFileCount())).IsValid());
  // Reopened, it starts at 0 again.
  FileHandle again = reader.OpenFileByIndex(FileIndex(0));
  // Reopening a row gives the same handle value, so a copy kept from before the close works again.
  EXPECT_EQ(again, first);
  EXPECT_EQ(ReadAll(reader, again, 4096), kScript);
  // Destroying the reader with the member still open closes it.
}

// The archive is cut short while a member is open (after its local header,
// before the central directory): the size query cannot read the member's
// header again and says so, rather than answer 0.
TEST(ZipReader, SizeQueryOfAnArchiveCutShortRaises) {
  TempDir dir;
  // A stored filler keeps the central directory far from the member's data.
  std::vector<ZipMember> members = Members();
  // Stored rather than deflated, because a run of one letter would shrink to almost nothing and
  // take up no room in the file.
  members.push_back({"filler.2da", std::string(100000, 'f'), false});
  std::string path = WriteZip(dir.Path("data.zip"), members);
  ZipReader reader(path);
  // The member must be opened before the file is cut, while its headers can still be read.
  FileHandle script = reader.OpenFile(Ref("myscript"), RESTYPE_NCS);
  ASSERT_TRUE(script.IsValid());
  // Each central directory header begins with these four bytes, so the first match is where the
  // directory starts. Cutting there keeps the members' data and removes all of the directory.
  const size_t central = qrl_test::ReadFile(path).find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  std::filesystem::resize_file(path, central);
  try {
    reader.GetEncapsulatedFileSize(script);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "unzGetCurrentFileInfo failed");
  }
  // The failed query leaves the member open, and closing it still succeeds.
  EXPECT_TRUE(reader.CloseFile(script));
}

// A member yields exactly the size its headers declare, and only when its
// data has exactly that size: data that ends early, or that runs on past
// the declared size (stored bytes left over, a deflate stream inflating to
// more), fails the read that reaches the point where it shows.
TEST(ZipReader, MemberDataMustMatchItsDeclaredSize) {
  const std::string data = Text(10000, 'd');
  // The data is 10000 bytes in each case, while declared is the size the headers state. opens and
  // reads tell how far the reader should get before it notices a difference.
  struct Case {
    std::string what;
    bool deflate;
    uint32_t declared;
    bool opens;
    bool reads;
  };
  const Case cases[] = {
      {"deflated, as declared", true, 10000, true, true},
      {"stored, as declared", false, 10000, true, true},
      {"deflated, inflating to more than declared", true, 9999, true, false},
      {"deflated, a bomb's small declared size", true, 100, true, false},
      {"stored, bytes left over", false, 9000, true, false},
      {"deflated, ending before the declared size", true, 10001, true, false},
      {"stored, ending before the declared size", false, 20000, true, false},
      {"deflated, declaring nothing", true, 0, false, false},
      {"stored, declaring nothing", false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ZipReader reader(WriteZip(dir.Path("lies.zip"), {{"member.2da", data, c.deflate, c.declared}}));
    FileHandle handle = reader.OpenFileByIndex(FileIndex(0));
    ASSERT_EQ(handle.IsValid(), c.opens);
    // A member that declares nothing but has data is refused at open, so there is no handle to
    // query, read or close.
    if (!c.opens) continue;
    EXPECT_EQ(reader.GetEncapsulatedFileSize(handle), c.declared);
    std::string out;
    std::vector<char> buffer(4096);
    bool failed = false;
    // With 9999 declared and full chunks, the reads start at 0, 4096 and 8192, and the third fails
    // because one more byte follows the declared end. With 100 declared the first read already
    // reaches that point, so out stays empty.
    while (out.size() < c.declared && !failed) {
      uint32_t got = 0;
      failed = !reader.ReadEncapsulatedFile(handle, static_cast<uint32_t>(out.size()), 4096, got, buffer.data());
      if (!failed) out.append(buffer.data(), got);
    }
    // Bytes delivered before the failure stay in out, so its length is bounded here and its
    // content is compared just for the honest cases.
    EXPECT_LE(out.size(), c.declared) << "never more than declared";
    EXPECT_EQ(!failed, c.reads);
    if (c.reads) {
      EXPECT_EQ(out, data);
    }
    EXPECT_TRUE(reader.CloseFile(handle));
  }
  // An empty member that declares nothing opens and reads as empty.
  TempDir dir;
  ZipReader reader(WriteZip(dir.Path("empty.zip"), {{"empty.2da", "", true, 0u}, {"plain.2da", ""}}));
  for (uint64_t i = 0; i < 2; ++i) {
    FileHandle handle = reader.OpenFileByIndex(FileIndex(i));
    // The handle has to be checked first, because a size of 0 is also the answer for a handle that
    // is not open.
    ASSERT_TRUE(handle.IsValid()) << i;
    EXPECT_EQ(reader.GetEncapsulatedFileSize(handle), 0u);
    EXPECT_TRUE(reader.CloseFile(handle));
  }
}

TEST(ZipReader, ConstructionErrors) {
  TempDir dir;
  std::string not_zip = dir.WriteFile("bad.zip", "this is no zip archive at all");
  EXPECT_EQ(OpenError(not_zip), "Failed to open .zip archive '" + not_zip + "'.");
  std::string missing = dir.Path("missing.zip");
  EXPECT_EQ(OpenError(missing), "Failed to open .zip archive '" + missing + "'.");

  // This minizip refuses an archive with no members at open.
  std::string empty = WriteZip(dir.Path("empty.zip"), {});
  EXPECT_EQ(OpenError(empty), "Failed to open .zip archive '" + empty + "'.");

  // A damaged first or second central-directory header.
  std::string two = WriteZip(dir.Path("two.zip"), {{"a.ncs", "x"}, {"b.ncs", "y"}});
  const std::string good = qrl_test::ReadFile(two);
  size_t first_header = good.find("PK\x01\x02");
  size_t second_header = good.find("PK\x01\x02", first_header + 1);
  ASSERT_NE(second_header, std::string::npos);
  std::string bytes = good;
  // Overwrites the last of the four signature bytes. Which header is damaged decides the message:
  // the first one fails the step to the first file, the second one the step to the next file.
  bytes[first_header + 3] = 9;
  EXPECT_EQ(OpenError(dir.WriteFile("first.zip", bytes)), "unzGoToFirstFile failed");
  bytes = good;
  bytes[second_header + 3] = 9;
  EXPECT_EQ(OpenError(dir.WriteFile("second.zip", bytes)), "unzGoToNextFile failed");

  EXPECT_EQ(OpenError(WriteZip(dir.Path("noext.zip"), {{"a.ncs", "x"}, {"Dir/NoExtension", "y"}})),
            "_splitpath_s 'z:\\dir/noextension'. failed");
  EXPECT_EQ(OpenError(WriteZip(dir.Path("noext2.zip"), {{"README", "y"}})), "_splitpath_s 'z:\\readme'. failed");
  // An extension that does not fit 32 bytes makes the split fail.
  EXPECT_EQ(OpenError(WriteZip(dir.Path("longext.zip"), {{"a." + std::string(31, 'E'), "y"}})),
            "_splitpath_s 'z:\\a." + std::string(31, 'e') + "'. failed");
  // The dot, 30 letters and the terminating NUL fill exactly 32 bytes. The 31 letters above need
  // 33.
  EXPECT_EQ(OpenError(WriteZip(dir.Path("okext.zip"), {{"a." + std::string(30, 'E'), "y"}})), "(no error)");

  // Directory entries alone give an empty table.
  ZipReader dirs(WriteZip(dir.Path("dirs.zip"), {{"a/", ""}, {"a/b/", ""}}));
  // Having no rows is not an error in itself. The archive refused above had no entries at all,
  // while this one has two directory entries.
  EXPECT_EQ(dirs.GetEncapsulatedFileCount(), 0u);
}

// Everything an archive shows through the reader: the rows, each member's
// handle and contents, or the construction error.
std::string Describe(const std::string& path, ZipDirectoryRead how, bool* one_pass = nullptr) {
  try {
    ZipReader reader(path, how);
    // Set once the constructor has succeeded, so after a construction error the caller's variable
    // keeps its initial value.
    if (one_pass != nullptr) *one_pass = reader.ReadInOnePass();
    std::string out;
    for (uint64_t i = 0; i < reader.GetEncapsulatedFileCount(); ++i) {
      ResRef name;
      ResType type = INVALID_RESTYPE;
      reader.GetEncapsulatedFileEntry(FileIndex(i), name, type);
      FileHandle handle = reader.OpenFileByIndex(FileIndex(i));
      // The handle's value is part of the text, so two ways of reading the directory must agree on
      // handles as well as on names and contents. A refused open is spelled out, since ReadAll
      // would show it as an empty member.
      out += std::string(ResRefView(name)) + " " + std::to_string(type.value) + " @" + std::to_string(handle.value) + " " +
             (handle ? ReadAll(reader, handle, 4096) : "(not opened)") + "\n";
      // Without this the next open would be refused, as one member can be open at a time.
      reader.CloseFile(handle);
    }
    return out;
  } catch (const std::runtime_error& error) {
    return std::string("error: ") + error.what();
  }
}

// Overwrites bytes in place, low byte first as zip stores numbers: 0x1234 becomes 0x34, 0x12. The
// string must already reach past the field.
void PutU16(std::string& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}
void PutU32(std::string& bytes, size_t at, uint32_t value) {
  PutU16(bytes, at, static_cast<uint16_t>(value & 0xFFFF));
  PutU16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}
// Copies in the host's byte order, so it matches PutU32 on a little-endian machine. memcpy is used
// because the offset need not be aligned.
uint32_t GetU32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// An archive whose members carry extra fields in the central directory.
std::string WriteZipWithExtra(const std::string& path, const std::string& extra) {
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  for (const char* name : {"one.ncs", "two.2da"}) {
    zip_fileinfo info{};
    // The local extra field is left empty, and extra goes to the central directory alone.
    zipOpenNewFileInZip(zip, name, &info, nullptr, 0, extra.data(), static_cast<uInt>(extra.size()), nullptr,
                        Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    // Both names are 7 characters long, so each member contains its own name without the
    // terminating NUL.
    zipWriteInFileInZip(zip, name, 7);
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
  return path;
}

// The one-pass read gives exactly what minizip's walk gives, for plain
// archives (which it reads itself) and for every shape it hands to minizip.
TEST(ZipReader, OnePassReadsWhatMinizipReads) {
  TempDir dir;
  const std::string good = qrl_test::ReadFile(WriteZip(dir.Path("good.zip"), Members()));
  const size_t end = good.rfind("PK\x05\x06");
  // The end record keeps the directory's offset at byte 16. Its other fields edited below are the
  // two entry counts at 8 and 10, the directory's size at 12 and the comment length at 20.
  const size_t directory = GetU32(good, end + 16);
  const size_t last_header = good.rfind("PK\x01\x02");
  ASSERT_NE(end, std::string::npos);

  // one_pass tells whether the reader is expected to read the directory itself. It is false both
  // when minizip takes over and when construction fails.
  struct Case {
    std::string what;
    std::string bytes;
    bool one_pass;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", good, true});
  {
    std::string bytes = good;
    // The comment length is 7, the length of "comment".
    PutU16(bytes, end + 20, 7);
    cases.push_back({"archive comment", bytes + "comment", true});
    // The appended bytes are 22 long, the size of an end record without a comment, so a search
    // from the end of the file meets this false record first.
    cases.push_back({"comment holding an end signature", bytes + "PK\x05\x06" + std::string(18, '\0'), false});
  }
  // The stored directory offset is now 1000 too low, so the directory has to be located from the
  // position of the end record.
  cases.push_back({"bytes before the archive", std::string(1000, 'S') + good, true});
  {
    // The zip64 end record and its locator before the end record, whose
    // fields then say "see zip64".
    std::string record = "PK\x06\x06" + std::string(52, '\0');
    // The record is 56 bytes long; its 4-byte signature and this 8-byte field are not counted,
    // which leaves 44.
    PutU32(record, 4, 44);  // size of the rest of the record (low half)
    PutU16(record, 12, 45);
    PutU16(record, 14, 20);
    PutU32(record, 24, 6);  // entries on this disk
    PutU32(record, 32, 6);  // entries
    PutU32(record, 40, static_cast<uint32_t>(end - directory));
    PutU32(record, 48, static_cast<uint32_t>(directory));
    std::string locator = "PK\x06\x07" + std::string(16, '\0');
    // The zip64 record is inserted where the end record used to start, so end is its offset.
    PutU32(locator, 8, static_cast<uint32_t>(end));
    PutU32(locator, 16, 1);
    std::string tail = good.substr(end);
    // Counts, size and offset are set to their highest values, which sends a reader to the zip64
    // record for the real ones.
    PutU16(tail, 8, 0xFFFF);
    PutU16(tail, 10, 0xFFFF);
    PutU32(tail, 12, 0xFFFFFFFF);
    PutU32(tail, 16, 0xFFFFFFFF);
    cases.push_back({"zip64 end record", good.substr(0, end) + record + locator + tail, false});
  }
  // The true count is 6, directory entry included. Counts of 1 and 5 are too low but stay within
  // the directory, so one pass handles them. The others go to minizip.
  for (uint16_t count : {1, 5, 7, 0, 0xFFFF}) {
    std::string bytes = good;
    PutU16(bytes, end + 8, count);
    PutU16(bytes, end + 10, count);
    cases.push_back({"count " + std::to_string(count), bytes, count == 1 || count == 5});
  }
  {
    std::string bytes = good;
    PutU16(bytes, end + 8, 5);
    cases.push_back({"counts that differ", bytes, false});
    bytes = good;
    PutU32(bytes, end + 12, GetU32(good, end + 12) + 100);
    cases.push_back({"directory larger than its room", bytes, false});
    bytes = good;
    // 46 bytes is the fixed part of a central header, so the last header no longer fits the stated
    // size.
    PutU32(bytes, end + 12, GetU32(good, end + 12) - 46);
    cases.push_back({"directory smaller than its headers", bytes, false});
    bytes = good;
    // The last member's name is really 15 bytes long.
    PutU16(bytes, last_header + 28, 200);
    cases.push_back({"a name running past the directory", bytes, false});
    bytes = good;
    bytes[last_header + 3] = 9;
    cases.push_back({"a damaged last header", bytes, false});
    bytes = good;
    // The search starts at the directory because the local header holds the same name earlier in
    // the file.
    bytes[good.find("table.2da", directory) + 2] = '\0';
    cases.push_back({"a NUL inside a name", bytes, false});
    bytes = good;
    // All bits set in the uncompressed size means that the real value is in a zip64 extra field.
    PutU32(bytes, last_header + 24, 0xFFFFFFFF);
    cases.push_back({"a zip64 size field", bytes, false});
    cases.push_back({"cut inside the directory", good.substr(0, end - 10), false});
    // Keeps 12 of the end record's 22 bytes.
    cases.push_back({"cut inside the end record", good.substr(0, end + 12), false});
  }
  // The full names are 256, 257 and 258 bytes long.
  cases.push_back({"long names", qrl_test::ReadFile(WriteZip(dir.Path("long.zip"),
                                                              {{"x/" + std::string(250, 'L') + ".ncs", "a"},
                                                               {std::string(253, 'M') + ".ncs", "b"},
                                                               {std::string(254, 'N') + ".2da", "c"}})),
                   true});
  // Names that split in every way: separators of both kinds, dots in
  // directories, at word boundaries, trailing, letters of all cases and
  // bytes above 127.
  cases.push_back({"tricky names", qrl_test::ReadFile(WriteZip(dir.Path("tricky.zip"),
                                                                {{"A.B/c.NCS", "1"},
                                                                 {"dir\\Sub\\File.2DA", "2"},
                                                                 {"abcdefg.h", "3"},
                                                                 {"abcdefgh.ijklmno", "4"},
                                                                 {"x/abcdefghijklmno.ncs", "5"},
                                                                 {"abc.", "6"},
                                                                 {"\xC3\x89T\xC3\xA9.UTI", "7"},
                                                                 {"a/b.c/d.e", "8"},
                                                                 {".ncs", "9"},
                                                                 {"seven/.", "10"},
                                                                 {"one.two.three.2da", "11"}})),
                   true});
  // The first four names have no extension, so construction fails and one_pass stays false. The
  // two ending in a slash are directory entries and give an empty table.
  for (const char* name : {"noext", "dir.d/noext", "a\\b", "abcdefgh", "dir/", "x.y/"}) {
    cases.push_back({std::string("single name ") + name,
                     qrl_test::ReadFile(WriteZip(dir.Path("single.zip"), {{name, "x"}})),
                     std::string(name).back() == '/'});
  }
  {
    // A NUL at a word boundary of the name and one inside its last word.
    std::string bytes = qrl_test::ReadFile(WriteZip(dir.Path("nul.zip"), {{"abcdefgh.2daXYZ", "1"}, {"abcdefghijkl.ncs", "2"}}));
    const size_t first = bytes.find("abcdefgh.2daXYZ", bytes.find("PK\x01\x02"));
    // Replaces the X, so the name ends as abcdefgh.2da with its extension intact.
    bytes[first + 12] = '\0';
    const size_t second = bytes.find("abcdefghijkl.ncs", bytes.find("PK\x01\x02"));
    // Ends the second name at abcdefgh, before its extension.
    bytes[second + 8] = '\0';
    cases.push_back({"NULs at word boundaries", bytes, false});
    // The case above holds its own copy of the bytes. Putting the i back leaves just the NUL after
    // .2da, which one pass can handle.
    bytes[second + 8] = 'i';
    cases.push_back({"a NUL after the extension", bytes, true});
  }
  // The length 4 is given explicitly because the literal contains NUL bytes. The field has id 1
  // and a stated size of 8, followed by 8 bytes.
  std::string zip64_extra = std::string("\x01\x00\x08\x00", 4) + std::string(8, '\x11');
  std::string other_extra = std::string("\xFE\xCA\x02\x00", 4) + "ab";
  cases.push_back({"extra fields", qrl_test::ReadFile(WriteZipWithExtra(dir.Path("e1.zip"), other_extra + zip64_extra)),
                   true});
  cases.push_back({"a zip64 extra field first",
                   qrl_test::ReadFile(WriteZipWithExtra(dir.Path("e2.zip"), zip64_extra + other_extra)), true});
  // The sub-field claims 0x40 = 64 bytes, but none follow its header.
  cases.push_back({"an extra sub-field longer than the field",
                   qrl_test::ReadFile(WriteZipWithExtra(dir.Path("e3.zip"), std::string("\xFE\xCA\x40\x00", 4))),
                   true});

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    std::string path = dir.WriteFile("case" + std::to_string(i) + ".zip", c.bytes);
    // Reset for each case, because Describe leaves it alone when construction fails.
    bool one_pass = false;
    // The minizip walk is the reference. An error text counts as a result too, so both ways must
    // fail with the same message.
    const std::string walked = Describe(path, ZipDirectoryRead::kMinizipWalk);
    EXPECT_EQ(Describe(path, ZipDirectoryRead::kOnePass, &one_pass), walked);
    EXPECT_EQ(one_pass, c.one_pass) << walked;
  }
}

TEST(ZipReader, ArchiveNameIsResolvedIgnoringCase) {
  TempDir dir;
  WriteZip(dir.Path("2DA.zip"), {{"x.2da", kTable}});
  // Written as 2DA.zip and opened as 2da.ZIP, so on a case-sensitive file system the path has to
  // be matched against the directory's real names.
  ZipReader reader(dir.Path("2da.ZIP"));
  EXPECT_EQ(reader.GetEncapsulatedFileCount(), 1u);
}

}  // namespace
