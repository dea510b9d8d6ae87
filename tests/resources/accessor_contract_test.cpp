// The contract every ResourceAccessor shares, run as one table of cases over
// every container kind: ERF archive, directory, zip archive, and the
// manager's merged index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "formats/directory_accessor.h"
#include "formats/entry_list.h"
#include "formats/erf_reader.h"
#include "formats/zip_reader.h"
#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/erf_writer.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "support/realdata.h"

namespace {

struct Resource {
  std::string name;
  ResType type;
  std::string data;
};

// Builds the same three resources afresh on each call, so what goes into a container and what a
// test expects come from identical data. The sizes suit ReadInOrder's 4096-byte buffer: "alpha" is
// one short read, "gamma" fills the buffer exactly once, and "beta" needs three reads of 4096,
// 4096 and 1808 bytes.
std::vector<Resource> Contents() {
  std::string beta(10000, '\0');
  // The period 251 does not divide 4096, so the chunks start at different points of the pattern:
  // offset 4096 holds 4096 % 251 = 80, not 0. A read that ignored its offset would therefore
  // return bytes that compare unequal.
  for (size_t i = 0; i < beta.size(); ++i) beta[i] = static_cast<char>(i % 251);
  return {{"alpha", ResType{2010}, "alpha bytes"}, {"beta", ResType{2017}, beta}, {"gamma", ResType{2027}, std::string(4096, 'g')}};
}

// Keeps whatever the accessor needs alive for the length of a case.
struct Container {
  // A shared_ptr<void> keeps the deleter of the type it was made from, so accessors of unrelated
  // types fit here and are still destroyed properly. The raw pointer below is valid only as long
  // as this owner is.
  std::shared_ptr<void> owner;
  ResourceAccessor* accessor;
};

std::string WriteErf(const qrl_test::TempDir& temp) {
  qrl_test::ErfWriter writer;
  for (const Resource& r : Contents()) writer.Add(r.name, r.type, r.data);
  return writer.WriteTo(temp.Path("archive.erf"));
}

struct Kind {
  // Becomes the suffix of the generated test names, so it must be unique in the table and made of
  // letters, digits or underscores.
  std::string name;
  std::function<Container(const qrl_test::TempDir&)> make;
};
// A case shows as its name (in test listings and failures), not its bytes.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const Kind kKinds[] = {
    {"ErfReader",
     [](const qrl_test::TempDir& temp) {
       auto reader = std::make_shared<ErfReader>(WriteErf(temp));
       return Container{reader, reader.get()};
     }},
    {"DirectoryAccessor",
     [](const qrl_test::TempDir& temp) {
       // The type survives only as the file's extension here, so the accessor must turn that
       // extension back into the same ResType for the contract's keys to match.
       for (const Resource& r : Contents()) temp.WriteFile(std::string("dir/") + r.name + "." + ResTypeToExt(r.type), r.data);
       auto directory = std::make_shared<DirectoryAccessor>(temp.Path("dir"));
       return Container{directory, directory.get()};
     }},
    {"ZipReader",
     [](const qrl_test::TempDir& temp) {
       std::vector<qrl_test::ZipMember> members;
       // The members sit below a folder, while the tests look for bare names such as "alpha", so
       // the reader has to drop the folder part.
       for (const Resource& r : Contents()) members.push_back({std::string("sub/") + r.name + "." + ResTypeToExt(r.type), r.data});
       auto reader = std::make_shared<ZipReader>(qrl_test::WriteZip(temp.Path("archive.zip"), members));
       return Container{reader, reader.get()};
     }},
    {"ResourceManager",
     [](const qrl_test::TempDir& temp) {
       // The manager is handed the address of output, so output is declared first: members are
       // destroyed in reverse order, and the manager goes while its output still exists.
       struct Owned {
         qrl_test::CaptureOutput output;
         std::unique_ptr<ResourceManager> manager;
       };
       auto owned = std::make_shared<Owned>();
       owned->manager = std::make_unique<ResourceManager>(&owned->output, temp.Path() + "/");
       owned->manager->AddEncapsulatedProvider(std::make_shared<ErfReader>(WriteErf(temp)));
       owned->manager->BuildResourceIndex();
       return Container{owned, owned->manager.get()};
     }},
};

// Reads a file front to back, each request starting where the collected bytes end. A failed read,
// or one that reports success with zero bytes, ends the loop instead of repeating forever; the
// result is then too short and the caller's comparison fails.
std::string ReadInOrder(ResourceAccessor& accessor, FileHandle handle) {
  uint32_t size = accessor.GetEncapsulatedFileSize(handle);
  std::string bytes;
  char buffer[4096];
  while (bytes.size() < size) {
    uint32_t read = 0;
    uint32_t chunk = std::min<uint32_t>(4096, size - static_cast<uint32_t>(bytes.size()));
    if (!accessor.ReadEncapsulatedFile(handle, static_cast<uint32_t>(bytes.size()), chunk, read, buffer) || read == 0)
      break;
    bytes.append(buffer, read);
  }
  return bytes;
}

class AccessorContract : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { container = GetParam().make(temp); }
  ResourceAccessor& accessor() { return *container.accessor; }

  // Declared before the container, so it is destroyed after it: the accessor lets go of its files
  // before the directory object they lie in goes away.
  qrl_test::TempDir temp;
  Container container;
};

TEST_P(AccessorContract, IndexAtTheCountNamesNothing) {
  uint64_t count = accessor().GetEncapsulatedFileCount();
  ASSERT_EQ(count, 3u);
  EXPECT_FALSE(accessor().OpenFileByIndex(FileIndex(count)));
  // Recognisable starting values, so that the checks below can tell a failed lookup that leaves
  // both outputs alone from one that overwrites them.
  ResRef name = StringToResRef("untouched");
  ResType type = ResType{1234};
  EXPECT_FALSE(accessor().GetEncapsulatedFileEntry(FileIndex(count), name, type));
  EXPECT_EQ(name, StringToResRef("untouched"));
  EXPECT_EQ(type, ResType{1234});
}

// A handle that names no file must be refused through the return value of each call: false, a size
// of 0, or INVALID_RESTYPE.
TEST_P(AccessorContract, TheNoFileHandleNamesNothing) {
  char buffer[4];
  uint32_t read = 0;
  EXPECT_FALSE(accessor().CloseFile(INVALID_FILE_HANDLE));
  EXPECT_FALSE(accessor().ReadEncapsulatedFile(INVALID_FILE_HANDLE, 0, 4, read, buffer));
  EXPECT_EQ(accessor().GetEncapsulatedFileSize(INVALID_FILE_HANDLE), 0u);
  EXPECT_EQ(accessor().GetEncapsulatedFileType(INVALID_FILE_HANDLE), INVALID_RESTYPE);
}

TEST_P(AccessorContract, EnumerationIsStableAndEveryEntryReadsBackInOrder) {
  // The containers may list their entries in different orders, so the expected bytes are found by
  // type and name. The order itself is only required to be the same in both passes, with opens,
  // reads and closes in between.
  std::map<std::string, std::string> expected;
  for (const Resource& r : Contents()) expected[MakeResourceKey(r.type, r.name)] = r.data;
  std::vector<std::string> first_pass;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> keys;
    for (uint64_t i = 0; i < accessor().GetEncapsulatedFileCount(); ++i) {
      ResRef name;
      ResType type = ResType{0};
      ASSERT_TRUE(accessor().GetEncapsulatedFileEntry(FileIndex(i), name, type));
      std::string key = MakeResourceKey(type, name);
      keys.push_back(key);
      FileHandle handle = accessor().OpenFileByIndex(FileIndex(i));
      ASSERT_TRUE(handle) << key;
      ASSERT_TRUE(expected.count(key)) << key;
      EXPECT_EQ(accessor().GetEncapsulatedFileSize(handle), expected[key].size()) << key;
      EXPECT_EQ(ReadInOrder(accessor(), handle), expected[key]) << key;
      EXPECT_TRUE(accessor().CloseFile(handle)) << key;
    }
    if (pass == 0) first_pass = keys;
    EXPECT_EQ(keys, first_pass);
    EXPECT_EQ(keys.size(), expected.size());
  }
}

TEST_P(AccessorContract, AListOfEntriesHoldsWhatEnumerationReports) {
  const EntryList* entries = accessor().Entries();
  if (entries == nullptr) return;  // the container keeps no list
  ASSERT_EQ(entries->Size(), accessor().GetEncapsulatedFileCount());
  for (size_t i = 0; i < entries->Size(); ++i) {
    ResRef name;
    ResType type = INVALID_RESTYPE;
    ASSERT_TRUE(accessor().GetEncapsulatedFileEntry(FileIndex(i), name, type));
    EXPECT_EQ(entries->Name(i), name) << i;
    EXPECT_EQ(entries->Type(i), type) << i;
  }
}

TEST_P(AccessorContract, OpenFileFindsByNameAndType) {
  FileHandle handle = accessor().OpenFile(StringToResRef("beta"), ResType{2017});
  ASSERT_TRUE(handle);
  EXPECT_EQ(ReadInOrder(accessor(), handle), Contents()[1].data);
  EXPECT_TRUE(accessor().CloseFile(handle));
  // Half a match is not enough: "beta" exists but not with type 2010, which is the type of
  // "alpha", and in the next line the type of "beta" is paired with a name no resource has.
  EXPECT_FALSE(accessor().OpenFile(StringToResRef("beta"), ResType{2010}));
  EXPECT_FALSE(accessor().OpenFile(StringToResRef("delta"), ResType{2017}));
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, AccessorContract, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& param_info) { return param_info.param.name; });

// The real archive through the manager: every resource demanded is
// byte-identical to its bytes in the archive.
TEST(RealArchive, EveryDemandedResourceIsByteIdentical) {
  QRL_REQUIRE_REALDATA("erf/e001.ERF");
  const std::string path = std::string(QRL_REALDATA_DIR) + "/erf/e001.ERF";
  const std::string bytes = qrl_test::ReadFile(path);
  // Reads a little-endian 32-bit value, highest byte first: the bytes 20 01 00 00 give 0x120. The
  // cast to uint8_t keeps bytes of 0x80 and above from being sign-extended into the upper bits.
  auto u32 = [&](size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    return value;
  };
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  ResourceManager manager(&output, temp.Path() + "/");
  manager.AddEncapsulatedProvider(std::make_shared<ErfReader>(path));
  manager.BuildResourceIndex();
  ASSERT_EQ(manager.GetEncapsulatedFileCount(), 32u);
  // The test walks the archive's tables on its own instead of asking ErfReader, so a mistake in
  // the reader cannot hide by appearing on both sides of the comparison.
  const uint32_t key_list = u32(24);
  const uint32_t resource_list = u32(28);
  for (size_t i = 0; i < 32; ++i) {
    ResRef name;
    // A key takes 40 bytes: the name in the first 32 and the type in the low 16 bits of the word
    // at 36. Key 2 thus starts at key_list + 80 and has its type at key_list + 116. The matching
    // entry of the resource list takes 8 bytes, the data's offset and then its length.
    std::memcpy(name.bytes, bytes.data() + key_list + 40 * i, 32);
    ResType type = static_cast<ResType>(u32(key_list + 40 * i + 36) & 0xFFFF);
    std::string demanded = manager.Demand(name, type);
    EXPECT_EQ(qrl_test::ReadFile(demanded), bytes.substr(u32(resource_list + 8 * i), u32(resource_list + 8 * i + 4)))
        << ResRefToString(name);
    manager.Release(demanded);
  }
  EXPECT_EQ(output.text, "");
}

}  // namespace
