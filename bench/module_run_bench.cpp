// A -module run on an installation the size of a real one, beside its
// baselines in the same run:
//   install Data folder: 40 zip archives, 150,000 members
//   install dialog.tlk: 250,000 entries; install override: 2,500 files
//   home module archive: 5,000 resources, its module.ifo listing 8 HAKs
//   home hak folder: 8 HAKs of 2,000 to 10,000 resources
// The tree is generated (deterministically) in a scratch folder on the disk
// under the build folder, and removed at the end.
//
// Reported, each as the median (and minimum) wall-clock time of repeated
// runs of the process, with its peak memory:
//   module run    QRLScriptConsole -nologo -module bench hello (a one-line
//                 script in the module), HAKs loaded; and with -nohaks
//   unzip -Z1     unzip -Z1 listing every Data zip (one process)
//   floor         this program's --floor: map each zip's central directory
//                 and each ERF's key list (module and HAKs), count entries
//   hello         QRLScriptConsole <hello> 5 without a module, beside
//                 /bin/true, with the temporary folder on the disk
// and the module run's system calls (strace -c -f) per zip member.
// Goals: module run <= 0.3 x unzip -Z1 and <= 3 x floor, peak RSS <= 30 MB,
// <= 0.01 system calls per zip member; hello <= 1.5 x /bin/true.
//
//   bench_module_run_bench                 build, measure, report, clean up
//   bench_module_run_bench --keep DIR      build the tree in DIR and keep it
//   bench_module_run_bench --floor ROOT    the floor program over ROOT
//   bench_module_run_bench --measure ROOT  measure over a built tree (the
//                                          build runs it as a fresh process,
//                                          so that the peak memory reported
//                                          for each child is the child's own)
// QRL_BENCH_RUNS sets the runs per command (default 21).
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/res_type.h"
#include "ncs_asm/assembler.h"
#include "support/erf_writer.h"
#include "support/gff_writer.h"
#include "support/tlk_writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kZips = 40;
constexpr int kZipMembers = 150000;
constexpr int kTalkTableEntries = 250000;
constexpr int kOverrideFiles = 2500;
constexpr int kModuleResources = 5000;
constexpr int kHaks = 8;

const char* const kExtensions[] = {"uti", "utc", "ncs", "2da", "dlg", "are", "git", "utp"};

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// A zip archive of stored members, as any writer makes it.
std::string StoredZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  std::string directory;
  for (const auto& [name, data] : members) {
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034b50);
    Put16(out, 10);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    Put32(out, crc);
    Put32(out, static_cast<uint32_t>(data.size()));
    Put32(out, static_cast<uint32_t>(data.size()));
    Put16(out, static_cast<uint16_t>(name.size()));
    Put16(out, 0);
    out += name;
    out += data;
    Put32(directory, 0x02014b50);
    Put16(directory, 20);
    Put16(directory, 10);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, 0);
    Put32(directory, crc);
    Put32(directory, static_cast<uint32_t>(data.size()));
    Put32(directory, static_cast<uint32_t>(data.size()));
    Put16(directory, static_cast<uint16_t>(name.size()));
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put16(directory, 0);
    Put32(directory, 0);
    Put32(directory, offset);
    directory += name;
  }
  const uint32_t directory_offset = static_cast<uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(members.size()));
  Put16(out, static_cast<uint16_t>(members.size()));
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, directory_offset);
  Put16(out, 0);
  return out;
}

std::string HelloScript() {
  ncs_asm::Assembler a;
  ncs_asm::Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).Const("hello").Action(1, 1).Retn();
  std::vector<uint8_t> bytes = a.Build();
  return std::string(bytes.begin(), bytes.end());
}

void BuildTree(const fs::path& root) {
  fs::remove_all(root);
  const fs::path install = root / "install";
  const fs::path home = root / "home";
  fs::create_directories(root / "tmp");
  int next = 0;
  for (int z = 0; z < kZips; ++z) {
    std::vector<std::pair<std::string, std::string>> members;
    const int count = kZipMembers / kZips;
    for (int m = 0; m < count; ++m, ++next) {
      char name[64];
      std::snprintf(name, sizeof(name), "data/set%02d/res_%06d.%s", m % 7, next, kExtensions[next % 8]);
      members.emplace_back(name, "content " + std::to_string(next));
    }
    char file[32];
    std::snprintf(file, sizeof(file), "data%02d.zip", z);
    WriteFile(install / "Data" / file, StoredZip(members));
  }
  qrl_test::TlkWriter dialog;
  for (int i = 0; i < kTalkTableEntries; ++i) dialog.Add("string number " + std::to_string(i));
  WriteFile(install / "dialog.tlk", dialog.Build());
  for (int i = 0; i < kOverrideFiles; ++i)
    WriteFile(install / "override" / ("ov_" + std::to_string(i) + ".2da"), "2DA V2.0\n\nLabel\n0 x\n");

  qrl_test::GffWriter info("IFO ");
  std::vector<size_t> haks;
  for (int h = 0; h < kHaks; ++h) {
    size_t element = info.AddStruct(8);
    info.AddString(element, "Mod_Hak", "hak" + std::to_string(h));
    haks.push_back(element);
  }
  info.AddList(0, "Mod_HakList", haks);
  info.AddString(0, "Mod_CustomTlk", "");
  qrl_test::ErfWriter module;
  module.Add("hello", RESTYPE_NCS, HelloScript());
  module.Add("module", ResType{2014}, info.Build());
  for (int i = 0; i < kModuleResources - 2; ++i)
    module.Add("mod_" + std::to_string(i), ExtToResType(kExtensions[i % 8]), "module resource");
  WriteFile(home / "Modules" / "bench.mod", module.Build());
  for (int h = 0; h < kHaks; ++h) {
    qrl_test::ErfWriter hak;
    const int count = 2000 + h * 8000 / (kHaks - 1);
    for (int i = 0; i < count; ++i)
      hak.Add("hak" + std::to_string(h) + "_" + std::to_string(i), ExtToResType(kExtensions[i % 8]), "hak resource");
    WriteFile(home / "hak" / ("hak" + std::to_string(h) + ".hak"), hak.Build());
  }
  WriteFile(root / "hello.ncs", HelloScript());
}

uint32_t U32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The floor: map each zip and walk its central directory, map each ERF and
// walk its key list; count the entries.
int Floor(const fs::path& root) {
  uint64_t entries = 0;
  auto map = [](const fs::path& path, size_t& size) -> const uint8_t* {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    ::fstat(fd, &info);
    size = static_cast<size_t>(info.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    return data == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(data);
  };
  for (const auto& entry : fs::directory_iterator(root / "install" / "Data")) {
    size_t size = 0;
    const uint8_t* data = map(entry.path(), size);
    if (data == nullptr || size < 22) continue;
    const uint8_t* end = data + size - 22;
    const uint32_t count = U16(end + 10);
    const uint8_t* header = data + U32(end + 16);
    for (uint32_t i = 0; i < count && header + 46 <= end; ++i) {
      entries += header[46] != 0;
      header += 46 + U16(header + 28) + U16(header + 30) + U16(header + 32);
    }
    ::munmap(const_cast<uint8_t*>(data), size);
  }
  std::vector<fs::path> erfs = {root / "home" / "Modules" / "bench.mod"};
  for (const auto& entry : fs::directory_iterator(root / "home" / "hak")) erfs.push_back(entry.path());
  for (const fs::path& path : erfs) {
    size_t size = 0;
    const uint8_t* data = map(path, size);
    if (data == nullptr || size < 160) continue;
    const uint32_t count = U32(data + 16);
    const uint8_t* key = data + U32(data + 24);
    for (uint32_t i = 0; i < count && key + 40 <= data + size; ++i, key += 40) entries += key[0] != 0;
    ::munmap(const_cast<uint8_t*>(data), size);
  }
  std::printf("%llu\n", static_cast<unsigned long long>(entries));
  return 0;
}

struct Timing {
  double median_ms = 0;
  double min_ms = 0;
  long peak_kb = 0;
  int status = 0;
};

// Runs the command `runs` times (after one warm-up run), output to
// /dev/null.
Timing Measure(const std::vector<std::string>& command, const std::vector<std::string>& environment, int runs) {
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& word : environment) envp.push_back(const_cast<char*>(word.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<double> times;
  Timing timing;
  for (int run = 0; run <= runs; ++run) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      std::fprintf(stderr, "cannot run %s\n", argv[0]);
      timing.status = -1;
      break;
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    auto stop = std::chrono::steady_clock::now();
    timing.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (run == 0) continue;  // warm-up
    times.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
    timing.peak_kb = std::max(timing.peak_kb, usage.ru_maxrss);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    timing.median_ms = times[times.size() / 2];
    timing.min_ms = times.front();
  }
  return timing;
}

// The number of system calls of one run, counted by strace (-1 without it).
long SystemCalls(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                 const fs::path& scratch) {
  if (::access("/usr/bin/strace", X_OK) != 0) return -1;
  const fs::path report = scratch / "strace.txt";
  std::vector<std::string> traced = {"/usr/bin/strace", "-f", "-c", "-o", report.string()};
  traced.insert(traced.end(), command.begin(), command.end());
  Measure(traced, environment, 0);
  std::ifstream in(report);
  std::string line;
  long total = -1;
  while (std::getline(in, line)) {
    if (line.find(" total") == std::string::npos) continue;
    // "100.00    0.001142           2       381         1 total": the calls
    // are the fourth number (the fifth, errors, may be missing).
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
      size_t start = line.find_first_not_of(' ', at);
      if (start == std::string::npos) break;
      size_t end = line.find(' ', start);
      words.push_back(line.substr(start, end - start));
      at = end == std::string::npos ? line.size() : end;
    }
    if (words.size() >= 5) total = std::atol(words[3].c_str());
  }
  return total;
}

std::string Row(const char* what, const Timing& t) {
  char line[160];
  std::snprintf(line, sizeof(line), "  %-26s median %8.2f ms   min %8.2f ms   peak RSS %6.1f MB   status %d\n", what,
                t.median_ms, t.min_ms, static_cast<double>(t.peak_kb) / 1024.0, t.status);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--floor") == 0) return Floor(argv[2]);
  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path build = self.parent_path().parent_path();
  const fs::path program = build / "QRLScriptConsole";
  if (!fs::exists(program)) {
    std::fprintf(stderr, "build %s first\n", program.c_str());
    return 1;
  }
  const bool keep = argc == 3 && std::strcmp(argv[1], "--keep") == 0;
  const bool measure = argc == 3 && std::strcmp(argv[1], "--measure") == 0;
  const fs::path root = keep || measure ? fs::path(argv[2]) : build / "bench-module-tree";
  const int runs = std::getenv("QRL_BENCH_RUNS") != nullptr ? std::atoi(std::getenv("QRL_BENCH_RUNS")) : 21;

  if (!measure) {
    auto built_start = std::chrono::steady_clock::now();
    BuildTree(root);
    std::printf("module run on a generated installation (%d zips, %d members; %d HAKs), built in %.1f s under %s\n",
                kZips, kZipMembers, kHaks,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - built_start).count(), root.c_str());
    std::fflush(stdout);
    // A child's peak memory counts the memory of the process it was spawned
    // from: the measuring runs in a fresh, small process.
    pid_t pid = 0;
    std::vector<std::string> words = {self.string(), "--measure", root.string()};
    std::vector<char*> child_argv = {words[0].data(), words[1].data(), words[2].data(), nullptr};
    int status = 1;
    if (posix_spawn(&pid, child_argv[0], nullptr, nullptr, child_argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
    if (!keep) fs::remove_all(root);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }

  const std::vector<std::string> environment = {"HOME=" + (root / "home").string(),
                                                "TMPDIR=" + (root / "tmp").string() + "/",
                                                "WINEPREFIX=" + (root / "no-wine").string(), "PATH=/usr/bin:/bin",
                                                "LC_ALL=C"};
  const std::vector<std::string> module_run = {program.string(), "-nologo", "-installdir", (root / "install").string(),
                                               "-home",          (root / "home").string(), "-module", "bench", "hello"};
  std::vector<std::string> no_haks = module_run;
  no_haks.insert(no_haks.end() - 1, "-nohaks");
  const std::vector<std::string> unzip = {"/usr/bin/unzip", "-Z1", (root / "install" / "Data" / "*.zip").string()};
  const std::vector<std::string> floor = {self.string(), "--floor", root.string()};
  const std::vector<std::string> hello = {program.string(), (root / "hello").string(), "5"};
  const std::vector<std::string> truth = {"/bin/true"};

  const Timing t_module = Measure(module_run, environment, runs);
  const Timing t_no_haks = Measure(no_haks, environment, runs);
  const Timing t_unzip = ::access(unzip[0].c_str(), X_OK) == 0 ? Measure(unzip, environment, runs) : Timing{};
  const Timing t_floor = Measure(floor, environment, runs);
  const Timing t_hello = Measure(hello, environment, runs * 5);
  const Timing t_true = Measure(truth, environment, runs * 5);
  const long calls = SystemCalls(module_run, environment, root);

  std::string report;
  report += Row("module run (8 HAKs)", t_module);
  report += Row("module run -nohaks", t_no_haks);
  report += Row("unzip -Z1 over Data/*.zip", t_unzip);
  report += Row("floor (map and count)", t_floor);
  report += Row("hello, no module", t_hello);
  report += Row("/bin/true", t_true);
  std::fputs(report.c_str(), stdout);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("  module run / unzip -Z1:    %.3f (goal at most 0.30)\n", ratio(t_module.median_ms, t_unzip.median_ms));
  std::printf("  module run / floor:        %.2f (goal at most 3.00)\n", ratio(t_module.median_ms, t_floor.median_ms));
  std::printf("  module run peak RSS:       %.1f MB (goal at most 30)\n", static_cast<double>(t_module.peak_kb) / 1024.0);
  if (calls >= 0)
    std::printf("  module run system calls:   %ld, %.4f per zip member (goal at most 0.01)\n", calls,
                static_cast<double>(calls) / kZipMembers);
  std::printf("  hello / /bin/true:         %.2f median, %.2f minimum (goal at most 1.50)\n",
              ratio(t_hello.median_ms, t_true.median_ms), ratio(t_hello.min_ms, t_true.min_ms));
  const bool printed = t_module.status == 0 && t_no_haks.status == 0;
  if (!printed) std::printf("  the module run did not end with status 0: check the tree\n");
  return printed ? 0 : 1;
}
