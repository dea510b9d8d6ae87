// Resource manager speed, each figure beside its baseline in the same run:
//   BM_BuildResourceIndex   the index over 20 containers (15 ERF archives and
//                           5 directories) holding 100,000 entries
//   BM_UnorderedMapInsert   inserting the same 100,000 keys into a
//                           std::unordered_map alone (goal: index <= 3x this)
//   BM_DemandRelease        demanding and releasing 1,000 archived resources
//                           of 10 KiB each
//   BM_CopyBaseline         copying the same bytes out of the archive with
//                           4096-byte reads and writes into a new file, then
//                           deleting it (goal: demand <= 2x this)
//   BM_Get2DAStringCached   100,000 Get2DAString lookups in a cached 2DA
//                           (200 rows x 10 columns, in an override folder)
//   BM_TwoDATableGetString  the same 100,000 cells read from the table
//                           itself, without the manager's cache
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "formats/directory_accessor.h"
#include "formats/erf_reader.h"
#include "formats/twoda_table.h"
#include "platform/file.h"
#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/erf_writer.h"
#include "support/temp_dir.h"

namespace {

// Containers 0 to 14 are archives and 15 to 19 directories; the fixture's loops and the key list
// share this numbering.
constexpr int kArchives = 15;
constexpr int kDirectories = 5;
constexpr int kEntriesPerContainer = 5000;  // 20 x 5,000 = 100,000
constexpr int kDemanded = 1000;
constexpr size_t kResourceSize = 10 * 1024;

// The container number in the name keeps the keys distinct across containers: EntryName(3, 17)
// gives "c3_entry17". A repeated key would be dropped by the map's emplace and make the baseline
// do less work.
std::string EntryName(int container, int entry) {
  return "c" + std::to_string(container) + "_entry" + std::to_string(entry);
}

// The modulo wraps the entry number, so an entry count larger than the table still gives a valid
// index; the table must not be empty.
ResType EntryType(int entry) { return kExtensionTable[static_cast<size_t>(entry) % kExtensionTable.size()].type; }

// Members are destroyed in reverse order, so the manager goes before the output it was given a
// pointer to and before the folder holding its containers. The constructor registers the providers
// but leaves the indexing to the benchmark.
struct IndexFixture {
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  std::unique_ptr<ResourceManager> manager;
  std::vector<std::string> keys;

  IndexFixture() {
    manager = std::make_unique<ResourceManager>(&output, temp.Path() + "/");
    for (int c = 0; c < kArchives; ++c) {
      qrl_test::ErfWriter writer;
      // The entries have no content, so only names and types take part in the indexing.
      for (int e = 0; e < kEntriesPerContainer; ++e) writer.Add(EntryName(c, e), EntryType(e), "");
      std::string path = writer.WriteTo(temp.Path("archive" + std::to_string(c) + ".erf"));
      manager->AddEncapsulatedProvider(std::make_shared<ErfReader>(path));
    }
    for (int c = kArchives; c < kArchives + kDirectories; ++c) {
      std::string directory = "dir" + std::to_string(c);
      // The type of a loose file is carried by its extension, which is why it is added to the name
      // here.
      for (int e = 0; e < kEntriesPerContainer; ++e)
        temp.WriteFile(directory + "/" + EntryName(c, e) + "." + ResTypeToExt(EntryType(e)), "");
      manager->AddDirectoryProvider(std::make_shared<DirectoryAccessor>(temp.Path(directory)));
    }
    for (int c = 0; c < kArchives + kDirectories; ++c)
      for (int e = 0; e < kEntriesPerContainer; ++e) keys.push_back(MakeResourceKey(EntryType(e), EntryName(c, e)));
  }
};

// The static is built on the first call, before the caller's timed loop, and then shared by the
// index benchmark and its baseline, however often the library calls them again to settle the
// iteration count.
IndexFixture& Index() {
  static IndexFixture fixture;
  return fixture;
}

void BM_BuildResourceIndex(benchmark::State& state) {
  IndexFixture& fixture = Index();
  for (auto _ : state) {
    // The same manager is reindexed on each iteration, so every pass after the first starts from
    // an index already built.
    fixture.manager->BuildResourceIndex();
    benchmark::DoNotOptimize(fixture.manager->GetEncapsulatedFileCount());
  }
  // Checked after the loop, outside the timing: an index with lost or doubled entries is reported
  // as an error and not as a speed.
  if (fixture.manager->GetEncapsulatedFileCount() != fixture.keys.size()) state.SkipWithError("wrong entry count");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fixture.keys.size()));
}

void BM_UnorderedMapInsert(benchmark::State& state) {
  IndexFixture& fixture = Index();
  for (auto _ : state) {
    // A new map on each iteration puts its growth from empty, the key copies and its destruction
    // inside the measured time.
    std::unordered_map<std::string, uint32_t> map;
    uint32_t i = 0;
    for (const std::string& key : fixture.keys) map.emplace(key, i++);
    benchmark::DoNotOptimize(map.size());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(fixture.keys.size()));
}

// The writer stays alive after writing the archive because the copy baseline asks it for data
// offsets. Position i in names and entry i in the writer are the same resource.
struct DemandFixture {
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  std::unique_ptr<ResourceManager> manager;
  std::string archive_path;
  std::vector<std::string> names;
  qrl_test::ErfWriter writer;

  DemandFixture() {
    for (int i = 0; i < kDemanded; ++i) {
      names.push_back("res" + std::to_string(i));
      // Content differs between neighbours: resource 0 is all 'a', and resource 27 is all 'b'
      // since 27 % 26 is 1.
      writer.Add(names.back(), RESTYPE_NCS, std::string(kResourceSize, static_cast<char>('a' + i % 26)));
    }
    archive_path = writer.WriteTo(temp.Path("demand.erf"));
    manager = std::make_unique<ResourceManager>(&output, temp.Path() + "/");
    manager->AddEncapsulatedProvider(std::make_shared<ErfReader>(archive_path));
    manager->BuildResourceIndex();
  }
};

DemandFixture& Demanded() {
  static DemandFixture fixture;
  return fixture;
}

void BM_DemandRelease(benchmark::State& state) {
  DemandFixture& fixture = Demanded();
  for (auto _ : state) {
    // Each resource is released before the next is demanded, so this loop holds at most one at a
    // time.
    for (const std::string& name : fixture.names) fixture.manager->Release(fixture.manager->Demand(name, RESTYPE_NCS));
  }
  state.SetItemsProcessed(state.iterations() * kDemanded);
  state.SetBytesProcessed(state.iterations() * kDemanded * static_cast<int64_t>(kResourceSize));
}

void BM_CopyBaseline(benchmark::State& state) {
  DemandFixture& fixture = Demanded();
  platform::File archive = platform::File::OpenRead(fixture.archive_path);
  const std::string target_directory = fixture.temp.MakeDirectory("baseline") + "/";
  char buffer[4096];
  for (auto _ : state) {
    for (int i = 0; i < kDemanded; ++i) {
      // Seeking every time takes the reading back to the first resource when a new iteration
      // starts.
      archive.Seek(fixture.writer.DataOffset(static_cast<size_t>(i)));
      std::string target = target_directory + fixture.names[static_cast<size_t>(i)] + ".ncs";
      platform::File out = platform::File::CreateForWrite(target);
      // 10,240 bytes go in reads of up to 4096, 4096 and 2048; the min keeps the last one from
      // running into the next resource. A short read only adds another turn.
      for (size_t remaining = kResourceSize; remaining > 0;) {
        int64_t read = archive.Read(buffer, std::min(remaining, sizeof(buffer)));
        // Zero means the archive ended early and a negative value a failed read. The return is
        // needed because SkipWithError does not itself leave a range-based loop.
        if (read <= 0 || !out.WriteAll(buffer, static_cast<size_t>(read))) {
          state.SkipWithError("copy failed");
          return;
        }
        remaining -= static_cast<size_t>(read);
      }
      // Closing and deleting are part of the measured time, and the deletion lets the next
      // iteration create the file anew.
      out.Close();
      platform::RemoveFile(target);
    }
  }
  state.SetItemsProcessed(state.iterations() * kDemanded);
  state.SetBytesProcessed(state.iterations() * kDemanded * static_cast<int64_t>(kResourceSize));
}

constexpr int kTableRows = 200;
constexpr int kTableColumns = 10;
constexpr int kLookups = 100000;

// Unlike the other two fixtures, this one is a local of each benchmark function, so each call
// starts with its own manager.
struct TwoDAFixture {
  qrl_test::TempDir temp;
  qrl_test::CaptureOutput output;
  std::unique_ptr<ResourceManager> manager;
  std::vector<std::string> columns;

  TwoDAFixture() {
    // The heading row starts with a space because the row number column has no heading; data rows
    // look like "0 cell_0_0 cell_0_1".
    std::string text = "2DA V2.0\n\n";
    for (int c = 0; c < kTableColumns; ++c) {
      columns.push_back("Column" + std::to_string(c));
      text += " " + columns.back();
    }
    text += "\n";
    for (int r = 0; r < kTableRows; ++r) {
      text += std::to_string(r);
      for (int c = 0; c < kTableColumns; ++c) text += " cell_" + std::to_string(r) + "_" + std::to_string(c);
      text += "\n";
    }
    temp.WriteFile("home/override/spells.2da", text);
    manager = std::make_unique<ResourceManager>(&output, temp.Path() + "/");
    manager->LoadModuleResources("m1", "", temp.Path("home") + "/", temp.Path("install"));
  }
};

void BM_Get2DAStringCached(benchmark::State& state) {
  TwoDAFixture fixture;
  const std::string name = "spells";
  std::string text;
  // This first lookup, before the timing starts, gets the table loaded so that the loop meets it
  // in the cache.
  if (!fixture.manager->Get2DAString(name, fixture.columns[0], 0, text)) state.SkipWithError("no table");
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      // Lookup 213 reads row 13, column 3. As 10 divides 200, the sequence repeats after 200
      // lookups, and the table benchmark below walks the same cells.
      bool found = fixture.manager->Get2DAString(name, fixture.columns[static_cast<size_t>(i % kTableColumns)],
                                                 static_cast<uint32_t>(i % kTableRows), text);
      benchmark::DoNotOptimize(found);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_TwoDATableGetString(benchmark::State& state) {
  TwoDAFixture fixture;
  // Holding the pointer keeps the table alive through the loop without going back to the manager.
  std::shared_ptr<TwoDATable> table = fixture.manager->Get2DA("spells");
  if (table == nullptr) {
    state.SkipWithError("no table");
    return;
  }
  std::string text;
  for (auto _ : state) {
    for (int i = 0; i < kLookups; ++i) {
      bool found = table->GetString(fixture.columns[static_cast<size_t>(i % kTableColumns)],
                                    static_cast<size_t>(i % kTableRows), text);
      benchmark::DoNotOptimize(found);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// Each benchmark is registered next to its baseline, so by default they run one after the other.
BENCHMARK(BM_BuildResourceIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DemandRelease)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get2DAStringCached)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoDATableGetString)->Unit(benchmark::kMillisecond);

}  // namespace

// The macro defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
