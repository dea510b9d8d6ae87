// ResourceManager: the index and its priorities, Demand and Release, leaks at
// unload, the manager's own accessor slots.
#include "resources/resource_manager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_fault.h"
#include "support/capture_output.h"
#include "support/fake_accessor.h"
#include "support/temp_dir.h"

namespace {

using qrl_test::FakeAccessor;

// Runs the action and returns the text of the std::runtime_error it throws, so that a test can
// compare messages exactly. An exception of another type passes through and fails the test.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  // Differs from the messages the tests expect, so an action that wrongly succeeds shows up as a
  // plain mismatch.
  return "(no exception)";
}

class ResourceManagerTest : public ::testing::Test {
 protected:
  // Shared, because the test keeps its own reference to read the counters and open handles after
  // the manager has been given the accessor.
  std::shared_ptr<FakeAccessor> Archive() { return std::make_shared<FakeAccessor>(); }

  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  // Declared last and so destroyed first: the manager holds a pointer to output and works below
  // temp, and both must outlive its cleanup.
  std::unique_ptr<ResourceManager> manager =
      std::make_unique<ResourceManager>(&output, temp.Path() + "/");
};

// Demands are counted per resource. The second one returns the same path without opening the
// archive again, and the copy is deleted when the count is back at zero.
TEST_F(ResourceManagerTest, TwoDemandsShareOneCopyUntilTheLastRelease) {
  auto archive = Archive();
  archive->Add("mytest", ResType{2010}, "script bytes");
  manager->AddEncapsulatedProvider(archive);
  manager->BuildResourceIndex();

  std::string path = manager->Demand("mytest", ResType{2010});
  EXPECT_EQ(path, manager->WorkDirectoryPath() + "mytest.ncs");
  EXPECT_EQ(manager->Demand(StringToResRef("MyTest"), ResType{2010}), path);  // ResRef form folds
  EXPECT_EQ(archive->opens, 1);
  EXPECT_EQ(archive->closes, 1);  // the copy closed its handle
  EXPECT_EQ(qrl_test::ReadFile(path), "script bytes");
  // The copy is for its owner alone, mode 0600. The mask drops bits outside the nine permission
  // bits before comparing.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // The count goes from 2 to 1 here, so the file must stay; the next release takes it to 0 and
  // deletes it.
  manager->Release(path);
  EXPECT_TRUE(std::filesystem::exists(path));
  manager->Release(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(output.text, "");
  // With the record gone, a third release throws a short message and also prints a longer one that
  // names the path.
  EXPECT_EQ(ErrorOf([&] { manager->Release(path); }), "Attempted to release unknown resource!");
  EXPECT_EQ(output.text, "ERROR: ResourceManager::Release: Attempted to release resource '" + path +
                             "' after it was already released (or it was never demanded in the first place).\n"
                             "Check also that a resource extension mapping exists in ExtToResType for this "
                             "resource type.\n");
}

// A resource that is already a loose file needs no copy: Demand returns its real path, and Release
// drops the record but must leave the user's file alone.
TEST_F(ResourceManagerTest, DirectoryResourceIsHandedOutInPlaceAndNeverDeleted) {
  temp.WriteFile("override/Loose.2DA", "2DA V2.0\n");
  manager->AddDirectoryProvider(std::make_shared<DirectoryAccessor>(temp.Path("override")));
  manager->BuildResourceIndex();
  std::string path = manager->Demand("loose", ResType{2017});
  // The name is demanded in lowercase, yet the path keeps the spelling on disk. The doubled slash
  // is part of the exact string returned.
  EXPECT_EQ(path, temp.Path("override") + "//Loose.2DA");
  manager->Release(path);
  EXPECT_EQ(qrl_test::ReadFile(path), "2DA V2.0\n");
  EXPECT_FALSE(std::filesystem::exists(manager->WorkDirectoryPath())) << "nothing was copied, nothing made";
}

// These demands fail on the name or on the lookup, before a container is opened.
TEST_F(ResourceManagerTest, DemandFailuresBeforeAnyCopy) {
  auto archive = Archive();
  archive->Add("con", ResType{2010}, "x").Add("present", ResType{2010}, "x");
  manager->AddEncapsulatedProvider(archive);
  manager->BuildResourceIndex();
  struct Case {
    std::string name;
    ResType type;
    std::string error;
  };
  // "con" is really in the archive, so its error shows that the name check comes before the
  // lookup. In the last row the message prefix takes 25 characters, which leaves 511 - 25 = 486
  // for the name and none for the closing quote.
  const Case cases[] = {
      {"", ResType{2010}, "Attempted to demand load the null resource."},
      {"con", ResType{2010}, "Resource name is a DOS device (illegal)."},
      {"com7", ResType{2010}, "Resource name is a DOS device (illegal)."},
      {"a/b", ResType{2010}, "Resource name has path characters (illegal)."},
      {"..\\up", ResType{2010}, "Resource name has path characters (illegal)."},
      {"missing", ResType{2010}, "Failed to locate RESREF 'missing'"},
      {"present", ResType{2017}, "Failed to locate RESREF 'present'"},
      {"Present", ResType{2010}, "Failed to locate RESREF 'Present'"},  // the text form does not fold
      {std::string(600, 'n'), ResType{2010}, "Failed to locate RESREF '" + std::string(486, 'n')},  // cut to 511
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { manager->Demand(c.name, c.type); }), c.error) << c.name;
  // A failure before the copy just throws; the WARNING line belongs to failures during loading.
  EXPECT_EQ(output.text, "");
  EXPECT_EQ(archive->opens, 0);
}

// Before BuildResourceIndex has run the index is empty, so a lookup ends in the ordinary not-found
// error.
TEST_F(ResourceManagerTest, FreshManagerLocatesNothing) {
  EXPECT_EQ(ErrorOf([&] { manager->Demand("hello", ResType{2010}); }), "Failed to locate RESREF 'hello'");
  EXPECT_EQ(manager->GetEncapsulatedFileCount(), 0u);
}

// The tier decides first, then the later registration within a tier, then the higher FileIndex
// within a container. The first case registers the zip first and the hak last, against the order
// of registration of the second case, so that tier and registration order are told apart.
TEST_F(ResourceManagerTest, FirstEntryMetWins) {
  // Each case registers containers holding the key 2010Tdup with a payload
  // naming the container; the expected payload is handed out.
  struct Provider {
    ResourceManager::Tier tier;
    // A directory provider uses just the first payload, since it holds a single file dup.ncs.
    std::vector<std::string> payloads;  // one entry "dup" per payload, in FileIndex order
  };
  struct Case {
    std::string what;
    std::vector<Provider> providers;
    std::string expected;
  };
  using T = ResourceManager::Tier;
  const Case cases[] = {
      {"hak beats directory and zip", {{T::kZip, {"zip"}}, {T::kDirectory, {"dir"}}, {T::kEncapsulated, {"hak"}}}, "hak"},
      {"directory beats zip", {{T::kDirectory, {"dir"}}, {T::kZip, {"zip"}}}, "dir"},
      {"later zip beats earlier zip", {{T::kZip, {"first"}}, {T::kZip, {"second"}}}, "second"},
      {"later archive beats earlier", {{T::kEncapsulated, {"module"}}, {T::kEncapsulated, {"hak"}}}, "hak"},
      {"higher FileIndex wins", {{T::kEncapsulated, {"low", "high"}}}, "high"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // New directories and a new manager for each case, so that providers of an earlier case cannot
    // win.
    qrl_test::TempDir dirs;
    ResourceManager fresh(&output, dirs.Path() + "/");  // its own work directory
    int directory_number = 0;
    for (const Provider& provider : c.providers) {
      if (provider.tier == T::kDirectory) {
        // Numbered names keep two directory providers of one case from sharing a folder.
        std::string directory = "d" + std::to_string(directory_number++);
        dirs.WriteFile(directory + "/dup.ncs", provider.payloads[0]);
        fresh.AddDirectoryProvider(std::make_shared<DirectoryAccessor>(dirs.Path(directory)));
        continue;
      }
      auto archive = Archive();
      for (const std::string& payload : provider.payloads) archive->Add("dup", ResType{2010}, payload);
      // The fake is the same for both tiers; the method it is registered with sets its priority.
      if (provider.tier == T::kEncapsulated)
        fresh.AddEncapsulatedProvider(archive);
      else
        fresh.AddZipProvider(archive);
    }
    fresh.BuildResourceIndex();
    // Entries that lose are not counted: the two payloads "low" and "high" still give one
    // resource.
    EXPECT_EQ(fresh.GetEncapsulatedFileCount(), 1u);
    std::string path = fresh.Demand("dup", ResType{2010});
    EXPECT_EQ(qrl_test::ReadFile(path), c.expected);
    fresh.Release(path);
  }
}

// Many keys shared between providers of all tiers: every key is found, in
// the provider the first-wins rule picks, and enumeration lists each key
// once in the order the rule meets them. Bytes after a name's first NUL are
// not part of its key.
TEST_F(ResourceManagerTest, ManyKeysFollowTheFirstWinsRule) {
  // A fixed seed gives the same keys on each run, so a failure can be repeated.
  std::mt19937 random(14);
  const ResType types[] = {ResType{2010}, ResType{2017}, ResType{2025}};
  const auto name_of = [](int n) { return "res" + std::to_string(n); };
  std::vector<std::shared_ptr<FakeAccessor>> providers[3];
  for (int tier = 0; tier < 3; ++tier) {
    for (int p = 0; p < 3; ++p) {
      auto accessor = Archive();
      for (int i = 0; i < 3000; ++i) {
        // The two registered tiers draw 18000 entries from 5000 names times 3 types, 15000
        // possible keys. That gives many duplicates and also leaves some keys absent, so both
        // outcomes of a lookup are tested.
        const int n = static_cast<int>(random() % 5000);
        // The payload spells out tier, provider and entry, such as "t2p0i17", so the bytes read
        // back tell exactly which entry won.
        accessor->Add(name_of(n), types[random() % 3], "t" + std::to_string(tier) + "p" + std::to_string(p) + "i" +
                                                              std::to_string(i));
      }
      providers[tier].push_back(accessor);
    }
  }
  // The length 9 is needed to carry the bytes after the NUL into the string. As the last entry of
  // its provider it beats that provider's other res1 entries of type 2010, but it still loses to
  // one in tier 0 or in a later zip.
  providers[2][0]->Add(std::string("res1\0tail", 9), ResType{2010}, "after a NUL");
  // Registered in ascending order, which is why the written-out rule below walks the providers
  // backwards.
  for (const auto& accessor : providers[0]) manager->AddEncapsulatedProvider(accessor);
  for (const auto& accessor : providers[2]) manager->AddZipProvider(accessor);
  manager->BuildResourceIndex();  // directories are not fakes: tier 1 stays empty here

  // The rule, written out: tiers 0 then 2, later providers first, higher
  // indices first.
  std::map<std::pair<std::string, ResType>, std::string> expected;
  std::vector<std::string> order;
  for (int tier : {0, 2}) {
    for (auto p = providers[tier].rbegin(); p != providers[tier].rend(); ++p) {
      for (auto e = (*p)->entries.rbegin(); e != (*p)->entries.rend(); ++e) {
        // emplace inserts just when the key is new, so the first entry met stays in the map and
        // its payload is appended to order once.
        if (expected.emplace(std::make_pair(std::string(ResRefView(e->name)), e->type), e->data).second)
          order.push_back(e->data);
      }
    }
  }
  // Must hold before the loop over order below, which uses positions in order as indices into the
  // manager.
  ASSERT_EQ(manager->GetEncapsulatedFileCount(), order.size());
  for (int n = 0; n < 5000; ++n) {
    for (ResType type : types) {
      FileHandle handle = manager->OpenFile(StringToResRef(name_of(n)), type);
      auto it = expected.find({name_of(n), type});
      // Checked in both directions: a key in the map must open, and a key drawn by no registered
      // provider must not.
      ASSERT_EQ(handle.IsValid(), it != expected.end()) << name_of(n) << " " << type.value;
      if (!handle) continue;
      char buffer[64];
      uint32_t got = 0;
      ASSERT_TRUE(manager->ReadEncapsulatedFile(handle, 0, sizeof(buffer), got, buffer));
      // The string is built from the count read, as the buffer has no terminating NUL.
      EXPECT_EQ(std::string(buffer, got), it->second);
      manager->CloseFile(handle);
    }
  }
  // Samples every 97th position. The index here is the place in the merged order, not an entry's
  // index within its own container.
  for (size_t i = 0; i < order.size(); i += 97) {
    FileHandle handle = manager->OpenFileByIndex(FileIndex(i));
    char buffer[64];
    uint32_t got = 0;
    ASSERT_TRUE(manager->ReadEncapsulatedFile(handle, 0, sizeof(buffer), got, buffer));
    EXPECT_EQ(std::string(buffer, got), order[i]);
    manager->CloseFile(handle);
  }
}

// The copy asks for at most 4096 bytes at a time and for no more than what is left: 10000 gives
// 4096, 4096 and 1808. An empty resource causes no read at all but still yields an empty file.
TEST_F(ResourceManagerTest, CopiesInChunksOf4096) {
  struct Case {
    size_t size;
    std::vector<uint32_t> reads;
  };
  const Case cases[] = {{0, {}}, {1, {1}}, {4096, {4096}}, {4097, {4096, 1}}, {10000, {4096, 4096, 1808}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data(c.size, '\0');
    // Multiplying by 7 runs through all 256 byte values, NUL and newline included, so a copy made
    // as text would be noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    auto archive = Archive();
    archive->Add("chunked", ResType{2017}, data);
    // Drops the previous case's archive, whose entry has the same key, before the next one is
    // registered.
    manager->UnloadAllResources();
    manager->AddEncapsulatedProvider(archive);
    manager->BuildResourceIndex();
    std::string path = manager->Demand("chunked", ResType{2017});
    EXPECT_EQ(archive->read_lengths, c.reads);
    EXPECT_EQ(qrl_test::ReadFile(path), data);
    EXPECT_EQ(std::filesystem::file_size(path), c.size);
    manager->Release(path);
  }
}

// Wherever loading breaks off, the container's handle is closed, the partial copy is removed and
// no demand record is kept.
TEST_F(ResourceManagerTest, FailedCopiesLeaveNothingBehind) {
  struct Case {
    std::string what;
    bool fail_open, fail_read, empty_reads, fail_write;
    std::string error;
  };
  // The open failure has to come first, while no earlier case has made the work directory, because
  // its absence is checked. A read that reports success with 0 bytes counts as a failed read,
  // since it brings the copy no further.
  const Case cases[] = {
      {"open fails", true, false, false, false, "Failed to open RESREF 'broken'"},
      {"read fails", false, true, false, false, "ReadEncapsulatedFile failed"},
      {"read succeeds with no bytes", false, false, true, false, "ReadEncapsulatedFile failed"},
      {"the second chunk's write fails", false, false, false, true, "WriteFile failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto archive = Archive();
    // 5000 bytes need two chunks, 4096 and 904, so that a write can fail after part of the file
    // has been written.
    archive->Add("broken", ResType{2010}, std::string(5000, 'b'));
    archive->fail_open = c.fail_open;
    archive->fail_read = c.fail_read;
    archive->empty_reads = c.empty_reads;
    manager->UnloadAllResources();
    manager->AddEncapsulatedProvider(archive);
    manager->BuildResourceIndex();
    output.Clear();
    // Optional, so that the fault is active in one case alone. It lasts to the end of the
    // iteration and therefore also covers the second Demand.
    std::optional<platform::ScopedFileFault> write_fault;
    if (c.fail_write) write_fault.emplace(platform::FileFault::kWrite, 1);
    EXPECT_EQ(ErrorOf([&] { manager->Demand("broken", ResType{2010}); }), c.error);
    // A loading failure is printed as a warning with the resource's name, and the same exception
    // still reaches the caller.
    EXPECT_EQ(output.text, "WARNING: Exception '" + c.error + "' loading resource 'broken'.\n");
    EXPECT_TRUE(archive->open_handles.empty());
    // The directory is made only when a copy is about to be written.
    EXPECT_EQ(std::filesystem::exists(manager->WorkDirectoryPath()), !c.fail_open);
    // is_empty throws for a path that does not exist, so it is asked just where the directory must
    // be there.
    if (!c.fail_open) {
      EXPECT_TRUE(std::filesystem::is_empty(manager->WorkDirectoryPath()));
    }
    // No demand record stayed: the next demand tries again and fails again.
    EXPECT_EQ(ErrorOf([&] { manager->Demand("broken", ResType{2010}); }), c.error);
  }
}

// What the container says about the size decides before anything is
// written: over the limit, or a size query that fails, and no copy is made.
TEST_F(ResourceManagerTest, SizeIsCheckedBeforeTheCopy) {
  struct Case {
    std::string what;
    // Without a value the fake reports its real size, 5000 here.
    std::optional<uint32_t> declared;
    std::string size_error;
    uint32_t limit;
    std::string error;
  };
  // 0x80000000 is 2147483648, far above the default of 268435456 bytes, and 5000 is one more than
  // 4999. The last row passes the size check, but the container runs out after 5000 of the
  // declared 6000 bytes and the next read fails.
  const Case cases[] = {
      {"2 GiB declared, default limit", 0x80000000u, "", ResourceManager::kDefaultMaxCopySize,
       "Resource size 2147483648 exceeds the limit of 268435456 bytes (-maxresourcesize)"},
      {"one byte over a lowered limit", std::nullopt, "", 4999,
       "Resource size 5000 exceeds the limit of 4999 bytes (-maxresourcesize)"},
      {"the size query fails", std::nullopt, "unzGetCurrentFileInfo failed", ResourceManager::kDefaultMaxCopySize,
       "unzGetCurrentFileInfo failed"},
      {"more declared than the container holds", 6000u, "", ResourceManager::kDefaultMaxCopySize,
       "ReadEncapsulatedFile failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto archive = Archive();
    archive->Add("big", ResType{2017}, std::string(5000, 'b'));
    archive->declared_size = c.declared;
    archive->size_error = c.size_error;
    manager->UnloadAllResources();
    manager->AddZipProvider(archive);
    manager->BuildResourceIndex();
    // The limit belongs to the manager, which the cases share, so each case sets it again.
    manager->SetMaxCopySize(c.limit);
    output.Clear();
    EXPECT_EQ(ErrorOf([&] { manager->Demand("big", ResType{2017}); }), c.error);
    EXPECT_EQ(output.text, "WARNING: Exception '" + c.error + "' loading resource 'big'.\n");
    EXPECT_TRUE(archive->open_handles.empty());
    // A refused copy does not even make the work directory.
    EXPECT_TRUE(!std::filesystem::exists(manager->WorkDirectoryPath()) ||
                std::filesystem::is_empty(manager->WorkDirectoryPath()));
    // The row with too large a declared size is the one that gets as far as reading.
    if (c.error != "ReadEncapsulatedFile failed") {
      EXPECT_TRUE(archive->read_lengths.empty()) << "nothing read for a refused copy";
    }
  }
  // At the limit the copy is made.
  auto archive = Archive();
  archive->Add("big", ResType{2017}, std::string(5000, 'b'));
  manager->UnloadAllResources();
  manager->AddZipProvider(archive);
  manager->BuildResourceIndex();
  // The limit is inclusive: 5000 bytes are accepted at a limit of 5000.
  manager->SetMaxCopySize(5000);
  std::string path = manager->Demand("big", ResType{2017});
  EXPECT_EQ(std::filesystem::file_size(path), 5000u);
  manager->Release(path);
}

TEST_F(ResourceManagerTest, CopyFailsWhenTheWorkFileCannotBeCreated) {
  auto archive = Archive();
  archive->Add("blocked", ResType{2010}, "x").Add("first", ResType{2010}, "x");
  manager->AddEncapsulatedProvider(archive);
  manager->BuildResourceIndex();
  // Needed because create_directory below makes just the last part of a path and fails if the
  // parent is missing.
  manager->Release(manager->Demand("first", ResType{2010}));  // the work directory now exists
  std::string path = manager->WorkDirectoryPath() + "blocked.ncs";
  std::filesystem::create_directory(path);  // a directory where the copy should go
  std::string error = "CreateFile( " + path + " ) failed";
  EXPECT_EQ(ErrorOf([&] { manager->Demand("blocked", ResType{2010}); }), error);
  EXPECT_EQ(output.text, "WARNING: Exception '" + error + "' loading resource 'blocked'.\n");
  // The archive's handle must be closed even though the failure was on the side of the file being
  // written.
  EXPECT_TRUE(archive->open_handles.empty());
  // The obstacle is the test's own, so the test takes it away before the manager is destroyed.
  std::filesystem::remove(path);
}

// Release gets a path only and works the key out from it: the lowercased file name and the type
// that belongs to the extension. A demand whose key differs from that result cannot be found
// again.
TEST_F(ResourceManagerTest, ReleaseKeysOnTheLowercasedFileName) {
  auto archive = Archive();
  archive->Add("MixedCase", ResType{2010}, "x").Add("odd", ResType{1234}, "y");
  manager->AddEncapsulatedProvider(archive);
  manager->BuildResourceIndex();

  // A name not given in lowercase can be demanded but not released.
  std::string mixed = manager->Demand("MixedCase", ResType{2010});
  EXPECT_EQ(mixed, manager->WorkDirectoryPath() + "MixedCase.ncs");
  // The demand was recorded under "MixedCase", but the release looks for "mixedcase".
  EXPECT_EQ(ErrorOf([&] { manager->Release(mixed); }), "Attempted to release unknown resource!");
  // A type outside the extension table gets "???" and cannot be released.
  std::string odd = manager->Demand("odd", ResType{1234});
  EXPECT_EQ(odd, manager->WorkDirectoryPath() + "odd.???");
  EXPECT_EQ(ErrorOf([&] { manager->Release(odd); }), "Attempted to release unknown resource!");
  // A path without an extension is refused before any lookup.
  output.Clear();
  EXPECT_EQ(ErrorOf([&] { manager->Release("/tmp/noext"); }), "Illegal resource path '/tmp/noext'.");
  // Unlike the unknown resource above, a path that cannot be parsed prints nothing.
  EXPECT_EQ(output.text, "");
  // The two leaks are reported at unload, in key order, and their copies go.
  manager->UnloadAllResources();
  // "odd" comes first although 'M' sorts before 'o' as a byte: the type is compared before the
  // name, and 1234 is less than 2010.
  EXPECT_EQ(output.text, "WARNING: Unloading leaked resource '" + odd + "' (1 refs)...\n" +
                             "WARNING: Unloading leaked resource '" + mixed + "' (1 refs)...\n");
  EXPECT_FALSE(std::filesystem::exists(mixed));
  EXPECT_FALSE(std::filesystem::exists(odd));
}

// Unloading closes leaked handles first and then drops leaked demands whatever their count. Copies
// are deleted, while a loose file is reported but stays.
TEST_F(ResourceManagerTest, UnloadReportsLeakedDemandsAndHandles) {
  temp.WriteFile("dir/loose.ncs", "loose");
  auto archive = Archive();
  archive->Add("held", ResType{2010}, "held");
  manager->AddEncapsulatedProvider(archive);
  manager->AddDirectoryProvider(std::make_shared<DirectoryAccessor>(temp.Path("dir")));
  manager->BuildResourceIndex();
  std::string held = manager->Demand("held", ResType{2010});
  manager->Demand("held", ResType{2010});
  std::string loose = manager->Demand("loose", ResType{2010});
  FileHandle handle = manager->OpenFile(StringToResRef("held"), ResType{2010});
  // The manager's first own handle is number 1: the demands before it used the archive without
  // taking a number.
  EXPECT_EQ(handle, FileHandle(1));
  EXPECT_EQ(archive->open_handles.size(), 1u);

  manager->UnloadAllResources();
  EXPECT_EQ(output.text, "WARNING: Closing leaked ResourceManager handle 00000001\n"
                         "WARNING: Unloading leaked resource '" + held + "' (2 refs)...\n" +
                         "WARNING: Unloading leaked resource '" + loose + "' (1 refs)...\n");
  EXPECT_TRUE(archive->open_handles.empty());
  EXPECT_FALSE(std::filesystem::exists(held));
  EXPECT_TRUE(std::filesystem::exists(loose));
  EXPECT_EQ(manager->GetEncapsulatedFileCount(), 0u);
  // Unloading empties the index too, so the resource stays unknown until providers are added and
  // the index is built again.
  EXPECT_EQ(ErrorOf([&] { manager->Demand("held", ResType{2010}); }), "Failed to locate RESREF 'held'");
}

// The manager is itself an accessor. It hands out its own handles and indices and passes the calls
// on to the container behind each of them.
TEST_F(ResourceManagerTest, AccessorSlotsWorkOverTheMergedIndex) {
  auto first = Archive();
  first->Add("alpha", ResType{2010}, "alpha bytes");
  auto second = Archive();
  second->Add("beta", ResType{2017}, "beta");
  manager->AddEncapsulatedProvider(first);
  // The zip tier comes after the encapsulated one, so alpha gets merged index 0 and beta index 1.
  manager->AddZipProvider(second);
  manager->BuildResourceIndex();
  ASSERT_EQ(manager->GetEncapsulatedFileCount(), 2u);

  FileHandle handle = manager->OpenFile(StringToResRef("ALPHA"), ResType{2010});
  ASSERT_EQ(handle, FileHandle(1));
  EXPECT_EQ(manager->GetEncapsulatedFileSize(handle), 11u);
  EXPECT_EQ(manager->GetEncapsulatedFileType(handle), ResType{2010});
  char buffer[32];
  uint32_t read = 0;
  // 32 bytes are asked for and 11 exist; a short read succeeds and reports the real count.
  ASSERT_TRUE(manager->ReadEncapsulatedFile(handle, 0, sizeof(buffer), read, buffer));
  EXPECT_EQ(std::string(buffer, read), "alpha bytes");
  EXPECT_TRUE(manager->CloseFile(handle));
  EXPECT_FALSE(manager->CloseFile(handle));
  EXPECT_TRUE(first->open_handles.empty());

  // The name exists, but the type is part of the key.
  EXPECT_FALSE(manager->OpenFile(StringToResRef("alpha"), ResType{2017}));
  // A closed handle gives neutral answers, 0, INVALID_RESTYPE and false, instead of an exception.
  EXPECT_EQ(manager->GetEncapsulatedFileSize(handle), 0u);
  EXPECT_EQ(manager->GetEncapsulatedFileType(handle), INVALID_RESTYPE);
  EXPECT_FALSE(manager->ReadEncapsulatedFile(handle, 0, 1, read, buffer));

  // Handles are not reused: the next one is 2.
  FileHandle by_index = manager->OpenFileByIndex(FileIndex(1));
  // Because numbers are not given out twice, a stale handle 1 cannot reach the file opened here.
  EXPECT_EQ(by_index, FileHandle(2));
  EXPECT_EQ(manager->GetEncapsulatedFileType(by_index), ResType{2017});
  EXPECT_TRUE(manager->CloseFile(by_index));
  // One past the last of the two entries yields an invalid handle.
  EXPECT_FALSE(manager->OpenFileByIndex(FileIndex(2)));
}

// DemandedResource demands in its constructor and releases in its destructor, so a scope cannot
// leave a demand behind.
TEST_F(ResourceManagerTest, DemandedResourcePairsDemandWithRelease) {
  auto archive = Archive();
  archive->Add("scoped", ResType{2017}, "table");
  manager->AddEncapsulatedProvider(archive);
  manager->BuildResourceIndex();
  // Kept outside the block, because the path is still needed once both objects are gone.
  std::string path;
  {
    DemandedResource by_text(*manager, std::string("scoped"), ResType{2017});
    // Folds to "scoped" and so joins the first demand, raising its count to 2; the copy goes when
    // the second destructor has run.
    DemandedResource by_ref(*manager, StringToResRef("SCOPED"), ResType{2017});
    path = by_text.Path();
    EXPECT_EQ(by_ref.Path(), path);
    EXPECT_EQ(qrl_test::ReadFile(path), "table");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  // Empty output shows that neither destructor released something unknown.
  EXPECT_EQ(output.text, "");
}

// Written without the fixture, because the manager must end inside the test while the temporary
// directory can still be inspected.
TEST(ResourceManagerLifetime, NormalEndLeavesNoWorkDirectory) {
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  std::string work;
  {
    ResourceManager manager(&output, temp.Path() + "/");
    // Copied now, since the manager can no longer be asked after the block.
    work = manager.WorkDirectoryPath();
    auto archive = std::make_shared<FakeAccessor>();
    archive->Add("a", ResType{2010}, "a").Add("b", ResType{2010}, "b");
    manager.AddEncapsulatedProvider(archive);
    manager.BuildResourceIndex();
    EXPECT_FALSE(std::filesystem::exists(work));
    manager.Release(manager.Demand("a", ResType{2010}));
    // The work directory outlasts its last copy and is removed when the manager ends, not by
    // Release.
    EXPECT_TRUE(std::filesystem::is_directory(work));
    manager.Demand("b", ResType{2010});  // left demanded: cleaned up as a leak
  }
  EXPECT_FALSE(std::filesystem::exists(work));
  EXPECT_TRUE(std::filesystem::is_empty(temp.path()));  // marker gone too
}

}  // namespace
