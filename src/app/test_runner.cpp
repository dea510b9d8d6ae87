// app/test_runner.cpp: finding, running and reporting the cases of -test.
#include "app/test_runner.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_parameters.h"
#include "app/console_text_output.h"
#include "app/coverage_report.h"
#include "app/exit_status.h"
#include "app/run_sequence.h"
#include "app/test_case.h"
#include "app/test_check.h"
#include "app/test_report.h"
#include "app/test_update.h"
#include "base/text_output.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "platform/parallel.h"
#include "platform/process.h"
#include "platform/stop_request.h"
#include "resources/resource_manager.h"
#include "script_vm/coverage.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int32_t kSuiteFailed = 1;
constexpr int32_t kSuiteBadInput = 2;
constexpr const char* kCaseSuffix = ".test.json";
constexpr const char* kScratchPrefix = "QRLTest_";
// The most of a case's output the suite keeps, and of its call log.
constexpr size_t kMaxKeptOutput = size_t{16} << 20;
constexpr size_t kMaxKeptCalls = 1000000;
// The stop a failed write to standard output asks for ends the suite as
// SIGTERM would.
constexpr int kStopSignalDefault = 15;

// Keeps every message, for a load whose messages each case's output starts
// with (as they would in a run of its own).
class KeptTextOutput final : public TextOutput {
 public:
  using TextOutput::WriteText;
  using TextOutput::WriteTextV;
  void WriteTextV(uint16_t, const char* format, va_list args) override {
    va_list copy;
    va_copy(copy, args);
    char buffer[1024];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof buffer) {
      text += std::string(buffer, static_cast<size_t>(length));
      return;
    }
    std::string large(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, args);
    large.resize(static_cast<size_t>(length));
    text += large;
  }
  std::string text;
};

// Drops every message: the discovery warnings of a case's own settings,
// which the suite has already said once.
class SilentTextOutput final : public TextOutput {
 public:
  using TextOutput::WriteText;
  using TextOutput::WriteTextV;
  void WriteTextV(uint16_t, const char*, va_list) override {}
};

void Print(const std::string& text) { platform::WriteStandardOutput(text.data(), text.size()); }

std::string WithSeparator(const std::string& directory) {
  if (directory.empty() || directory.back() == '/') return directory;
  return directory + '/';
}

std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

// The case files on the paths, each once, folders searched in name order.
bool FindCaseFiles(const std::vector<std::string>& paths, std::vector<std::string>& files) {
  std::set<std::string> seen;
  bool all_found = true;
  for (const std::string& path : paths) {
    std::error_code error;
    if (fs::is_directory(path, error)) {
      std::vector<std::string> found;
      for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > std::strlen(kCaseSuffix) && name.ends_with(kCaseSuffix) && it->is_regular_file(error)) {
          found.push_back(it->path().lexically_normal().string());
        }
      }
      std::sort(found.begin(), found.end());
      for (const std::string& file : found) {
        if (seen.insert(file).second) files.push_back(file);
      }
    } else if (fs::is_regular_file(path, error)) {
      const std::string file = fs::path(path).lexically_normal().string();
      if (seen.insert(file).second) files.push_back(file);
    } else {
      Print("ERROR: Test path '" + path + "' is no case file or folder.\n");
      all_found = false;
    }
  }
  return all_found;
}

// A run's settings for the case: the suite's folders unless the case names
// its own, and the run options a case always has.
void ApplyCase(AppParameters& run, const TestCase& c, const AppParameters& suite) {
  run.InstallDir = c.installdir.empty() ? WithSeparator(Absolute(suite.InstallDir)) : WithSeparator(c.installdir);
  run.HomeDir = c.home.empty() ? WithSeparator(Absolute(suite.HomeDir)) : WithSeparator(c.home);
  run.ModuleName = c.module.substr(0, AppParameters::kMaxModuleNameLength);
  run.NoHaks = c.nohaks;
  run.MaxResourceSizeMiB = suite.MaxResourceSizeMiB;
  run.NoLogo = true;
}

// The scratch folder of the suite, private to this process.
std::string MakeScratchFolder() {
  const std::string base = platform::TemporaryDirectory() + kScratchPrefix + std::to_string(platform::ProcessId());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string path = attempt == 0 ? base : base + "_" + std::to_string(attempt);
    if (platform::CreateDirectory(path)) return path + "/";
  }
  return "";
}

bool ReadFile(const std::string& path, std::string& contents) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) return false;
  std::stringstream text;
  text << stream.rdbuf();
  contents = text.str();
  return true;
}

// A case's output as far as the suite keeps it: a run that prints without
// end until its time limit must not fill the suite's memory.
void ReadOutput(const std::string& path, std::string& output) {
  std::error_code error;
  const uintmax_t size = fs::file_size(path, error);
  if (error) return;
  std::ifstream stream(path, std::ios::binary);
  // Only what is kept is allocated: the results of a suite stay small.
  output.resize(static_cast<size_t>(std::min<uintmax_t>(size, kMaxKeptOutput)));
  stream.read(output.data(), static_cast<std::streamsize>(output.size()));
  output.resize(static_cast<size_t>(stream.gcount()));
  if (size > kMaxKeptOutput) output += "\n[the output goes on; the rest is not kept]\n";
}

class Suite {
 public:
  Suite(const AppParameters& settings, std::vector<TestCase> cases, std::string scratch)
      : settings_(settings), cases_(std::move(cases)), scratch_(std::move(scratch)) {
    results_.resize(cases_.size());
    for (size_t i = 0; i < cases_.size(); ++i) results_[i].test_case = &cases_[i];
    jobs_ = settings.TestJobs != 0 ? settings.TestJobs : platform::HardwareThreads();
  }

  void Run() {
    if (settings_.Tap) Print(TapHeader(cases_.size()));
    // The groups of one module setting, in the order first met.
    std::vector<std::string> keys;
    std::map<std::string, std::vector<size_t>> groups;
    for (size_t i = 0; i < cases_.size(); ++i) {
      for (const std::string& required : cases_[i].requires_paths) {
        std::error_code error;
        if (results_[i].run.skipped.empty() && !fs::exists(required, error)) {
          results_[i].run.skipped = "no " + required;
        }
      }
      if (!results_[i].run.skipped.empty()) {
        Finish(i);
        continue;
      }
      const std::string key = cases_[i].ModuleKey();
      if (groups.find(key) == groups.end()) keys.push_back(key);
      groups[key].push_back(i);
    }
    for (const std::string& key : keys) {
      if (Stopping()) break;
      RunGroup(groups[key]);
    }
    // What a stop left unrun is an error, not a pass.
    for (size_t i = 0; i < cases_.size(); ++i) {
      if (done_.count(i) != 0) continue;
      results_[i].run.setup_error = "not run: the suite was stopped";
      results_[i].findings = CheckCase(cases_[i], results_[i].run);
    }
  }

  const std::vector<CaseResult>& Results() const { return results_; }
  const ScriptCoverage& Coverage() const { return coverage_; }
  const std::vector<TestCase>& Cases() const { return cases_; }

 private:
  void RunGroup(const std::vector<size_t>& group) {
    // The module, loaded once for every case of the group.
    std::unique_ptr<ResourceManager> resources;
    KeptTextOutput load_output;
    if (!cases_[group.front()].module.empty()) {
      SilentTextOutput silent;
      static const char* const kNoWords[] = {"QRLScriptConsole"};
      AppParameters load_settings(&silent, 1, kNoWords);
      ApplyCase(load_settings, cases_[group.front()], settings_);
      resources = LoadResources(load_settings, load_output);
      // A copy made during the load lives in this process's work folder,
      // which the children must not share: they load for themselves.
      if (resources != nullptr && resources->HasWorkDirectory()) {
        resources.reset();
        load_output.text.clear();
      }
    }
    platform::ChildItems items;
    items.prepare = [&](size_t k) { return Prepare(group[k]); };
    items.output_path = [&](size_t k) { return CaseFolder(group[k]) + "output"; };
    items.limit_ms = [&](size_t k) {
      const TestCase& c = cases_[group[k]];
      return c.timeout_ms != 0 ? c.timeout_ms : settings_.TestTimeoutMs;
    };
    ResourceManager* loaded = resources.get();
    items.work = [&](size_t k) { return RunCase(group[k], loaded, load_output.text); };
    platform::RunInChildren(group.size(), jobs_, items, [&](size_t k, const platform::ChildEnd& end) {
      CaseRun& run = results_[group[k]].run;
      if (!end.started) run.setup_error = "its work folder or its process could not be made";
      if (end.stopped) run.setup_error = "stopped with the suite";
      run.elapsed_ms = end.elapsed_ms;
      run.exited = end.exited;
      run.exit_status = end.exit_status;
      run.signal_number = end.signal_number;
      run.timed_out = end.timed_out;
      Finish(group[k]);
    });
    if (platform::StopRequested() && stop_signal_ == 0) {
      stop_signal_ = platform::StopSignal() != 0 ? platform::StopSignal() : kStopSignalDefault;
    }
  }

  bool Stopping() const { return stop_signal_ != 0 || platform::StopRequested(); }

  std::string CaseFolder(size_t index) const { return scratch_ + std::to_string(index) + "/"; }

  std::string InlineWorldPath(size_t index) const { return CaseFolder(index) + "world_in.json"; }

  // In a worker of the pool: the case's work folder, with its world when
  // the case gives it inline. False when they cannot be made.
  bool Prepare(size_t index) const {
    const TestCase& c = cases_[index];
    if (!platform::CreateDirectory(CaseFolder(index))) return false;
    if (c.world_inline.empty()) return true;
    std::ofstream stream(InlineWorldPath(index), std::ios::binary);
    stream << c.world_inline;
    return static_cast<bool>(stream);
  }

  // In the case's own process: the run, as a command line of the case's
  // settings would make it, in the case file's folder.
  int RunCase(size_t index, ResourceManager* resources, const std::string& load_text) const {
    const TestCase& c = cases_[index];
    const std::string folder = CaseFolder(index);
    ConsoleTextOutput output;
    const std::string directory = fs::path(c.file).parent_path().string();
    if (!directory.empty()) {
      std::error_code error;
      fs::current_path(directory, error);
    }
    if (!load_text.empty()) Print(load_text);
    SilentTextOutput silent;
    static const char* const kNoWords[] = {"QRLScriptConsole"};
    AppParameters run_settings(&silent, 1, kNoWords);
    ApplyCase(run_settings, c, settings_);
    run_settings.ScriptName = c.script;
    run_settings.ScriptArgs = c.args;
    run_settings.Stubs = c.stubs;
    run_settings.FastTime = c.fasttime;
    run_settings.RandomSeed = c.seed;
    run_settings.WorldFile = c.world_inline.empty() ? c.world_file : InlineWorldPath(index);
    run_settings.CallLog = folder + "calls.jsonl";
    if (c.world.has_value() || settings_.UpdateExpectations) run_settings.SaveWorldFile = folder + "world.json";
    // Its counts are merged into the suite's report.
    if (!settings_.CoverageFolder.empty()) run_settings.CoverageFolder = folder + "coverage";
    // The options of a module's event run, as words of a command line.
    std::vector<std::string> words = {"QRLScriptConsole"};
    const std::pair<const char*, const std::string*> options[] = {
        {"-self", &c.self}, {"-event", &c.event}, {"-pc", &c.pc}, {"-until", &c.until}};
    for (const auto& [option, value] : options) {
      if (value->empty()) continue;
      words.push_back(option);
      words.push_back(*value);
    }
    std::vector<const char*> word_texts;
    for (const std::string& word : words) word_texts.push_back(word.c_str());
    run_settings.Output = &output;
    run_settings.ParseCommandLine(static_cast<int>(word_texts.size()), word_texts.data());
    if (resources != nullptr) resources->MoveToChildProcess(folder);
    int32_t status = RunScriptSequence(run_settings, output, resources);
    if (const int signal_number = platform::EndByStopSignal(); signal_number != 0) {
      status = exit_status::SIGNAL_BASE + signal_number;
    } else if (platform::StandardOutputFailed()) {
      status = exit_status::IO_ERROR;
    }
    return status;
  }

  // A case's counts, when its run wrote them (one that was killed did not).
  void MergeCoverage(const std::string& counts) {
    std::error_code error;
    if (!fs::exists(counts, error)) return;
    std::string why;
    if (!coverage_.Load(counts, why)) Print("WARNING: Coverage counts '" + counts + "' not merged: " + why + ".\n");
  }

  // Collects what the case's child left, removes its work folder, checks the
  // case and prints every line that is now due.
  void Finish(size_t index) {
    CaseResult& result = results_[index];
    CaseRun& run = result.run;
    const std::string folder = CaseFolder(index);
    if (run.setup_error.empty() && run.skipped.empty()) {
      ReadOutput(folder + "output", run.output);
      std::ifstream calls(folder + "calls.jsonl", std::ios::binary);
      std::string line;
      while (run.calls.size() < kMaxKeptCalls && std::getline(calls, line)) {
        // A line cut short by a kill is not a record.
        Json record = Json::parse(line, nullptr, false);
        if (!record.is_discarded()) run.calls.push_back(std::move(record));
      }
      if (!settings_.CoverageFolder.empty()) MergeCoverage(folder + "coverage/counts.json");
      std::string world_text;
      if (ReadFile(folder + "world.json", world_text)) {
        Json world = Json::parse(world_text, nullptr, false);
        if (!world.is_discarded()) run.world = std::move(world);
      }
    }
    std::error_code error;
    fs::remove_all(folder, error);
    result.findings = CheckCase(cases_[index], run);
    done_.insert(index);
    while (done_.count(printed_) != 0) {
      const CaseResult& due = results_[printed_];
      if (settings_.Tap) {
        Print(TapLine(printed_ + 1, due));
      } else {
        if (due.IsSkipped()) {
          Print("skip " + due.test_case->name + " (" + due.run.skipped + ")\n");
        } else {
          Print(std::string(due.Passed() ? "ok   " : due.IsError() ? "ERROR " : "FAIL ") + due.test_case->name +
                " (" + std::to_string(due.run.elapsed_ms) + " ms)\n");
        }
      }
      ++printed_;
    }
  }

 public:
  int stop_signal_ = 0;

 private:
  const AppParameters& settings_;
  std::vector<TestCase> cases_;
  std::string scratch_;
  std::vector<CaseResult> results_;
  ScriptCoverage coverage_;
  unsigned jobs_ = 1;
  std::set<size_t> done_;
  size_t printed_ = 0;
};

// -update: each case file whose cases ran gets their results. False when a
// case could not be recorded.
bool UpdateCaseFiles(const std::vector<CaseResult>& results) {
  bool all = true;
  std::vector<std::string> files;
  std::map<std::string, std::vector<JsonEdit>> edits;
  for (const CaseResult& result : results) {
    const TestCase& c = *result.test_case;
    if (result.IsSkipped()) continue;
    if (!result.run.setup_error.empty() || !result.run.exited) {
      Print("WARNING: Not recorded: " + c.name + " did not run to its end.\n");
      all = false;
      continue;
    }
    if (edits.find(c.file) == edits.end()) files.push_back(c.file);
    std::vector<JsonEdit> made = ExpectationEdits(c, result.run);
    auto& list = edits[c.file];
    list.insert(list.end(), made.begin(), made.end());
  }
  for (const std::string& file : files) {
    std::string text;
    if (!ReadFile(file, text)) {
      Print("WARNING: Case file '" + file + "' cannot be read again; not updated.\n");
      all = false;
      continue;
    }
    std::string updated = text;
    if (!ApplyJsonEdits(updated, edits[file])) {
      Print("WARNING: Case file '" + file + "' changed while the cases ran; not updated.\n");
      all = false;
      continue;
    }
    if (updated == text) continue;
    const std::string temporary = file + ".update";
    {
      std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
      stream << updated;
      stream.close();
      if (!stream) {
        Print("WARNING: Case file '" + file + "' cannot be written; not updated.\n");
        all = false;
        std::error_code error;
        fs::remove(temporary, error);
        continue;
      }
    }
    std::error_code error;
    fs::rename(temporary, file, error);
    if (error) {
      Print("WARNING: Case file '" + file + "' cannot be replaced: " + error.message() + ".\n");
      fs::remove(temporary, error);
      all = false;
      continue;
    }
    Print("Updated " + file + "\n");
  }
  return all;
}

}  // namespace

// The suite's report goes to standard output itself: a failure's report is
// longer than one message of a TextOutput may be.
int32_t RunTestSuite(const AppParameters& settings, TextOutput& /*output*/) {
  if (settings.BadTestOption) return kSuiteBadInput;
  std::vector<std::string> paths = settings.TestPaths;
  if (!settings.ScriptName.empty()) paths.push_back(settings.ScriptName);
  paths.insert(paths.end(), settings.ScriptArgs.begin(), settings.ScriptArgs.end());

  std::vector<std::string> files;
  bool good = FindCaseFiles(paths, files);
  std::vector<TestCase> cases;
  for (const std::string& file : files) {
    try {
      std::vector<TestCase> read = ReadCaseFile(file);
      for (TestCase& c : read) {
        if (settings.TestFilter.empty() || c.name.find(settings.TestFilter) != std::string::npos) {
          cases.push_back(std::move(c));
        }
      }
    } catch (const CaseFileError& e) {
      Print(std::string("ERROR: ") + e.what() + "\n");
      good = false;
    }
  }
  if (!good) return kSuiteBadInput;

  const std::string scratch = MakeScratchFolder();
  if (scratch.empty()) {
    Print("ERROR: No work folder for the cases can be made in '" + platform::TemporaryDirectory() + "'.\n");
    return exit_status::OS_ERROR;
  }
  const uint32_t started = platform::TickCount();
  Suite suite(settings, std::move(cases), scratch);
  {
    // A stop signal ends the children and the suite, after the clean-up.
    platform::ConsoleInterruptGuard interrupts;
    suite.Run();
    if (platform::StopRequested() && suite.stop_signal_ == 0) suite.stop_signal_ = platform::StopSignal();
  }
  std::error_code error;
  fs::remove_all(scratch, error);
  const uint32_t elapsed = platform::TickCount() - started;

  const std::vector<CaseResult>& results = suite.Results();
  size_t passed = 0;
  size_t failed = 0;
  size_t errors = 0;
  size_t skipped = 0;
  std::string reports;
  for (const CaseResult& result : results) {
    if (result.test_case == nullptr) continue;
    if (result.IsSkipped()) {
      ++skipped;
    } else if (result.Passed()) {
      ++passed;
    } else if (result.IsError()) {
      ++errors;
    } else {
      ++failed;
    }
    if (!result.Passed() && !settings.Tap) reports += FailureReport(result);
  }
  Print(reports);
  char summary[200];
  std::snprintf(summary, sizeof summary, "%s%zu passed, %zu failed, %zu errors, %zu skipped (%.2f s)\n",
                settings.Tap ? "# " : "\n", passed, failed, errors, skipped, elapsed / 1000.0);
  Print(summary);

  int32_t status = failed + errors == 0 ? 0 : kSuiteFailed;
  if (!settings.CoverageFolder.empty()) {
    std::string why;
    if (WriteCoverageReport(suite.Coverage(), settings.CoverageFolder, why)) {
      Print((settings.Tap ? "# " : "") + std::string("Coverage report written to '") + settings.CoverageFolder + "'.\n");
    } else {
      Print("ERROR: Unable to write the coverage report to '" + settings.CoverageFolder + "': " + why + ".\n");
      status = kSuiteFailed;
    }
  }
  if (!settings.JUnitFile.empty()) {
    std::ofstream stream(settings.JUnitFile, std::ios::binary | std::ios::trunc);
    stream << JUnitXml(results);
    stream.close();
    if (!stream) {
      Print("ERROR: JUnit report '" + settings.JUnitFile + "' cannot be written.\n");
      status = kSuiteFailed;
    }
  }
  if (suite.stop_signal_ != 0) return exit_status::SIGNAL_BASE + suite.stop_signal_;
  if (settings.UpdateExpectations) status = UpdateCaseFiles(results) ? 0 : kSuiteFailed;
  return status;
}
