// Indexing 30 zip archives with 100,000 members in total: ZipReader (minizip
// over the ZipStream file functions) beside minizip with its default file
// functions walking the same directories, and the floor of reading the
// central directories' bytes alone.
//   bench_zip_index_bench                  Google Benchmark run
//   bench_zip_index_bench --write DIR      writes the 30 archives into DIR
//   bench_zip_index_bench --index DIR      indexes every DIR/*.zip once with
//                                          ZipReader and prints the members
#include <benchmark/benchmark.h>

#include <minizip/unzip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/zip_reader.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace {

constexpr int kArchives = 30;
constexpr int kMembers = 100000;

std::vector<std::string> WriteArchives(const std::string& dir) {
  static const char* const kExtensions[] = {"uti", "utc", "ncs", "2da", "dlg", "are", "git", "tga"};
  std::vector<std::string> paths;
  int next = 0;
  for (int a = 0; a < kArchives; ++a) {
    int count = kMembers / kArchives + (a < kMembers % kArchives ? 1 : 0);
    std::vector<qrl_test::ZipMember> members;
    members.reserve(static_cast<size_t>(count));
    for (int m = 0; m < count; ++m, ++next) {
      char name[64];
      std::snprintf(name, sizeof(name), "data/set%02d/res_%06d.%s", m % 7, next, kExtensions[next % 8]);
      members.push_back({name, "content " + std::to_string(next), false});
    }
    char file[32];
    std::snprintf(file, sizeof(file), "/archive%02d.zip", a);
    paths.push_back(qrl_test::WriteZip(dir + file, members));
  }
  return paths;
}

const std::vector<std::string>& Archives() {
  static qrl_test::TempDir* dir = new qrl_test::TempDir;
  static const std::vector<std::string> paths = WriteArchives(dir->Path());
  return paths;
}

void PerMember(benchmark::State& state) {
  state.counters["ns_per_member"] = benchmark::Counter(static_cast<double>(state.iterations()) * kMembers,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ZipReaderIndex(benchmark::State& state) {
  const auto& paths = Archives();
  for (auto _ : state) {
    uint64_t rows = 0;
    for (const std::string& path : paths) rows += ZipReader(path).GetEncapsulatedFileCount();
    if (rows != kMembers) state.SkipWithError("wrong member count");
  }
  PerMember(state);
}
BENCHMARK(BM_ZipReaderIndex)->Unit(benchmark::kMillisecond);

// The same walk as ZipReader's scan, through minizip's default file
// functions (stdio with its own buffer size, fseek for every seek).
void BM_MinizipDefaultIndex(benchmark::State& state) {
  const auto& paths = Archives();
  for (auto _ : state) {
    uint64_t rows = 0;
    for (const std::string& path : paths) {
      unzFile zip = unzOpen(path.c_str());
      char name[260];
      unz_file_info info;
      unz_file_pos position;
      for (int r = unzGoToFirstFile(zip); r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unzGetCurrentFileInfo(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        unzGetFilePos(zip, &position);
        benchmark::DoNotOptimize(name[0]);
        ++rows;
      }
      unzClose(zip);
    }
    if (rows != kMembers) state.SkipWithError("wrong member count");
  }
  PerMember(state);
}
BENCHMARK(BM_MinizipDefaultIndex)->Unit(benchmark::kMillisecond);

// The floor: the end record and the central directory's bytes, read once.
void BM_CentralDirectoryBytes(benchmark::State& state) {
  const auto& paths = Archives();
  std::vector<unsigned char> buffer;
  for (auto _ : state) {
    for (const std::string& path : paths) {
      std::FILE* file = std::fopen(path.c_str(), "rb");
      unsigned char end[22];
      std::fseek(file, -22, SEEK_END);
      if (std::fread(end, 1, sizeof(end), file) != sizeof(end)) state.SkipWithError("short read");
      uint32_t size, offset;
      std::memcpy(&size, end + 12, 4);
      std::memcpy(&offset, end + 16, 4);
      buffer.resize(size);
      std::fseek(file, offset, SEEK_SET);
      if (std::fread(buffer.data(), 1, size, file) != size) state.SkipWithError("short read");
      benchmark::DoNotOptimize(buffer.data());
      std::fclose(file);
    }
  }
  PerMember(state);
}
BENCHMARK(BM_CentralDirectoryBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
    std::filesystem::create_directories(argv[2]);
    for (const std::string& path : WriteArchives(argv[2])) {
      if (path.empty()) return 1;
    }
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--index") == 0) {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
      if (entry.path().extension() == ".zip") paths.push_back(entry.path().string());
    }
    uint64_t rows = 0;
    for (const std::string& path : paths) rows += ZipReader(path).GetEncapsulatedFileCount();
    std::printf("%llu\n", static_cast<unsigned long long>(rows));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
