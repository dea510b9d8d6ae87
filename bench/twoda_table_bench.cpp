// Parsing a 2DA table of 10,000 rows by 50 columns (about 3 MB, a tenth of
// the cells quoted).
//   bench_twoda_table_bench                 Google Benchmark run
//   bench_twoda_table_bench --write FILE    writes the table to FILE
//   bench_twoda_table_bench --parse FILE    parses FILE once and prints its
//                                           cell count (for twoda_vs_awk.sh)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "formats/twoda_table.h"
#include "support/temp_dir.h"

namespace {

constexpr int kRows = 10000;
constexpr int kColumns = 50;

std::string MakeTable() {
  std::string text = "2DA V2.0\n\nLabel";
  // Starts at 1 because Label is already the first of the 50 column names. Each row below holds 51
  // fields: its number, then 50 cells.
  for (int c = 1; c < kColumns; ++c) {
    text += "\tColumn";
    text += std::to_string(c);
  }
  text += '\n';
  // The fixed seed makes every call build the same bytes, so a file from --write matches the
  // benchmarked table.
  uint32_t x = 1;
  for (int r = 0; r < kRows; ++r) {
    text += std::to_string(r);
    for (int c = 0; c < kColumns; ++c) {
      x = x * 1103515245u + 12345u;
      // The choice uses upper bits because the low bits of this generator repeat after short
      // periods. The first x is 1103527590: x >> 16 is 16838, pick is 8, and the cell becomes
      // v654.
      unsigned pick = (x >> 16) % 10;
      text += '\t';
      if (pick == 0) {
        text += "\"a b ";
        text += std::to_string(x % 100);
        text += '"';
      } else if (pick == 1) {
        text += "****";
      } else {
        text += 'v';
        text += std::to_string((x >> 8) % 10000);
      }
    }
    text += '\n';
  }
  return text;
}

const std::string& TablePath() {
  static qrl_test::TempDir* dir = new qrl_test::TempDir;
  static const std::string path = dir->WriteFile("big.2da", MakeTable());
  return path;
}

void BM_TwoDAParse10000x50(benchmark::State& state) {
  const std::string& path = TablePath();
  for (auto _ : state) {
    // Constructed from the path on each pass, so opening the file and destroying the table are
    // timed too.
    TwoDATable table(path);
    benchmark::DoNotOptimize(table.GetRowCount());
  }
}
BENCHMARK(BM_TwoDAParse10000x50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    std::string text = MakeTable();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return out ? 0 : 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--parse") == 0) {
    TwoDATable table(argv[2]);
    // The extra one per row counts its leading number: 10,000 rows of 50 columns give 510,000.
    std::printf("%zu\n", table.GetRowCount() * (table.GetColumnCount() + 1));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
