// Opening a talk table of 200,000 entries and reading 10,000 of its texts,
// beside the floor: copying the same entry table out of a fresh mapping with
// memcpy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "formats/tlk_reader.h"
#include "platform/file.h"
#include "platform/mapping.h"
#include "support/temp_dir.h"
#include "support/tlk_writer.h"

namespace {

constexpr size_t kEntries = 200000;
constexpr size_t kLookups = 10000;

// The table is written once, on the first call; later calls return the same path. The directory
// object is never deleted, so its destructor cannot run while a benchmark still needs the file.
// Callers fetch the path before their timed loop, which keeps the writing out of the measurement.
const std::string& TablePath() {
  static qrl_test::TempDir* dir = new qrl_test::TempDir;
  static const std::string path = [] {
    qrl_test::TlkWriter writer;
    for (size_t i = 0; i < kEntries; ++i) writer.Add("String number " + std::to_string(i) + " of the table");
    return writer.WriteTo(dir->Path("dialog.tlk"));
  }();
  return path;
}

void BM_MemcpyEntryTable(benchmark::State& state) {
  const std::string& path = TablePath();
  for (auto _ : state) {
    platform::File file = platform::File::OpenRead(path);
    platform::Mapping mapping = platform::Mapping::MapWholeFile(file);
    std::unique_ptr<TlkEntry[]> entries(new TlkEntry[kEntries]);
    // The entries start right after the header. The length comes from kEntries, not from the file,
    // so it must match what TablePath wrote.
    std::memcpy(entries.get(), mapping.Data() + sizeof(TlkHeader), kEntries * sizeof(TlkEntry));
    benchmark::DoNotOptimize(entries.get());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyEntryTable)->Unit(benchmark::kMillisecond);

void BM_TlkOpen(benchmark::State& state) {
  const std::string& path = TablePath();
  for (auto _ : state) {
    TlkReader reader(path);
    benchmark::DoNotOptimize(reader.EntryCount());
  }
}
BENCHMARK(BM_TlkOpen)->Unit(benchmark::kMillisecond);

void BM_TlkRead10000Strings(benchmark::State& state) {
  TlkReader reader(TablePath());
  std::string text;
  for (auto _ : state) {
    for (uint32_t i = 0; i < kLookups; ++i) {
      // 7919 shares no factor with 200,000, so the 10,000 indexes all differ and jump around the
      // table: i = 26 gives 205,894 % 200,000 = 5,894.
      reader.GetString((i * 7919u) % kEntries, text);
      benchmark::DoNotOptimize(text.data());
    }
  }
  // An inverted rate is time divided by lookups, in seconds: 100,000 lookups in 0.02 s show as
  // 200n.
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kLookups),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TlkRead10000Strings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
