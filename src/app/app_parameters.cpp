#include "app/app_parameters.h"

#include <cassert>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "base/text_output.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/user_dirs.h"
#include "platform/winrt.h"

namespace {

enum class Option { kModule, kHome, kInstallDir, kLog, kScriptDebug, kNoLogo, kNoHaks, kDebugWait, kMaxResourceSize, kWorld,
                    kSaveWorld,
                    kStubs, kCallLog, kFastTime,
                    kSelf, kEvent, kPc, kEvents, kUntil,
                    kTest, kJobs, kFilter, kJUnit, kTap, kUpdate, kTimeout,
                    kCoverage };

struct OptionRow {
  const char* name;
  Option option;
  bool takes_value;
};

// "-moduledir" is an older name of "-module" and sets the same field.
constexpr OptionRow kOptions[] = {
    {"-module", Option::kModule, true},       {"-moduledir", Option::kModule, true},
    {"-home", Option::kHome, true},           {"-installdir", Option::kInstallDir, true},
    {"-log", Option::kLog, true},             {"-scriptdebug", Option::kScriptDebug, true},
    {"-nologo", Option::kNoLogo, false},      {"-debugwait", Option::kDebugWait, false},
    {"-nohaks", Option::kNoHaks, false},
    {"-maxresourcesize", Option::kMaxResourceSize, true},
    {"-world", Option::kWorld, true},         {"-saveworld", Option::kSaveWorld, true},
    // Simulated actions, the call log and script time that need not wait.
    {"-stubs", Option::kStubs, false},        {"-calllog", Option::kCallLog, true},
    {"-fasttime", Option::kFastTime, false},
    // Running a script as the module runs it.
    {"-self", Option::kSelf, true},           {"-event", Option::kEvent, true},
    {"-pc", Option::kPc, true},               {"-events", Option::kEvents, false},
    {"-until", Option::kUntil, true},
    // Script tests.
    {"-test", Option::kTest, true},           {"-jobs", Option::kJobs, true},
    {"-filter", Option::kFilter, true},       {"-junit", Option::kJUnit, true},
    {"-tap", Option::kTap, false},            {"-update", Option::kUpdate, false},
    {"-timeout", Option::kTimeout, true},
    // Coverage counts of the run's scripts and their report.
    {"-coverage", Option::kCoverage, true},
};

const OptionRow* FindOption(std::string_view word) {
  for (const OptionRow& row : kOptions) {
    if (platform::winrt::stricmp(word, row.name) == 0) return &row;
  }
  return nullptr;
}

// A directory given on the command line always ends in a separator, within
// the limit of the system's path buffer.
std::string DirectoryWithSeparator(std::string_view value) {
  std::string directory(value);
  directory += platform::kPathSeparator;
  if (directory.size() > AppParameters::kMaxDirectoryLength) directory.resize(AppParameters::kMaxDirectoryLength);
  return directory;
}

// A -maxresourcesize value: whole MiB, digits only, within the range; any
// other value is warned about and the setting keeps what it had.
void ParseMaxResourceSize(std::string_view value, TextOutput* output, uint32_t& mib_setting) {
  uint64_t mib = 0;
  bool valid = !value.empty() && value.size() <= 4;
  for (char c : value) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) mib = mib * 10 + static_cast<uint64_t>(c - '0');
  }
  if (valid && mib >= 1 && mib <= AppParameters::kMaxResourceSizeLimitMiB) {
    mib_setting = static_cast<uint32_t>(mib);
  } else if (output != nullptr) {
    output->WriteText("WARNING: Ignoring -maxresourcesize '%.*s': give a number of MiB from 1 to %lu.\n",
                      static_cast<int>(value.size()), value.data(),
                      static_cast<unsigned long>(AppParameters::kMaxResourceSizeLimitMiB));
  }
}

// A whole number from `low` to `high`, digits only; any other value is
// warned about and the setting keeps what it had.
bool ParseCount(std::string_view value, const char* option, const char* unit, uint32_t low, uint32_t high,
                TextOutput* output, uint32_t& setting) {
  uint64_t number = 0;
  bool valid = !value.empty() && value.size() <= 9;
  for (char c : value) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (valid && number >= low && number <= high) {
    setting = static_cast<uint32_t>(number);
    return true;
  }
  if (output != nullptr) {
    output->WriteText("WARNING: Ignoring %s '%.*s': give a number of %s from %lu to %lu.\n", option,
                      static_cast<int>(value.size()), value.data(), unit, static_cast<unsigned long>(low),
                      static_cast<unsigned long>(high));
  }
  return false;
}

void WaitForDebugger() {
  char message[128];
  int length = std::snprintf(message, sizeof message,
                             "Press <enter> to begin program initialization (process %lu, main thread %lu).\n",
                             static_cast<unsigned long>(platform::ProcessId()),
                             static_cast<unsigned long>(platform::ThreadId()));
  if (length > 0) platform::WriteStandardError(message, static_cast<size_t>(length));
  platform::ReadStandardInputChar();
  static constexpr char kResuming[] = "Resuming program initialization...\n";
  platform::WriteStandardError(kResuming, sizeof kResuming - 1);
}

// Reads a file the way a line-buffered text reader with a fixed buffer does:
// each piece ends after a line feed or when the buffer is full, whichever
// comes first, so an overlong line arrives as several pieces.
class LinePieceReader {
 public:
  explicit LinePieceReader(platform::File& file) : file_(file) {}

  // The next piece, line feed included when there is one; false at the end
  // of the file or on a read error.
  bool Next(std::string& piece) {
    piece.clear();
    constexpr size_t kMaxPiece = AppParameters::kResponseLineBufferSize - 1;
    while (piece.size() < kMaxPiece) {
      if (position_ == filled_ && !Fill()) break;
      char c = chunk_[position_++];
      piece += c;
      if (c == '\n') break;
    }
    return !piece.empty();
  }

 private:
  bool Fill() {
    int64_t got = file_.Read(chunk_, sizeof chunk_);
    if (got <= 0) return false;
    // Also a file that grows while it is read.
    total_ += static_cast<uint64_t>(got);
    if (total_ > AppParameters::kResponseFileLimit) throw std::runtime_error("Response file is larger than 1 MiB.");
    position_ = 0;
    filled_ = static_cast<size_t>(got);
    return true;
  }

  platform::File& file_;
  char chunk_[4096];
  size_t position_ = 0;
  size_t filled_ = 0;
  uint64_t total_ = 0;
};

}  // namespace

AppParameters::AppParameters(TextOutput* output, int argc, const char* const* argv)
    : Output(output), ArgCount(argc), ArgValues(argv) {
  assert(output != nullptr);
  FindCriticalDirectories();
  ParseCommandLine(ArgCount, ArgValues);
}

void AppParameters::FindCriticalDirectories() {
  try {
    InstallDir = platform::QueryInstallDirectory();
  } catch (const std::exception& e) {
    InstallDir.clear();
    Output->WriteText(
        "AppParameters::FindCriticalDirectories: WARNING: Exception '%s' detecting install directory.\n"
        "You may need to manually set the install path with -installdir <path>.\n",
        e.what());
  }
  try {
    HomeDir = QueryHomeDirectory();
  } catch (const std::exception& e) {
    HomeDir.clear();
    Output->WriteText(
        "AppParameters::FindCriticalDirectories: WARNING: Exception '%s' detecting home directory.\n"
        "You may need to manually set the home path with -home <path>.\n",
        e.what());
  }
}

std::string AppParameters::QueryHomeDirectory() {
  std::string home = platform::QueryDocumentsDirectory();
  home += "/Quorlane Vigil 2/";
  return home;
}

std::optional<uint32_t> AppParameters::ParseDuration(std::string_view text) {
  struct Unit {
    const char* name;
    uint32_t milliseconds;
  };
  static constexpr Unit kUnits[] = {{"s", 1000}, {"min", 60 * 1000}, {"h", 60 * 60 * 1000}};
  size_t digits = 0;
  uint64_t count = 0;
  // Seven digits reach past the longest duration in any unit.
  while (digits < text.size() && digits < 8 && text[digits] >= '0' && text[digits] <= '9') {
    count = count * 10 + static_cast<uint64_t>(text[digits++] - '0');
  }
  if (digits == 0) return std::nullopt;
  const std::string_view unit = text.substr(digits);
  for (const Unit& row : kUnits) {
    if (platform::winrt::stricmp(unit, row.name) != 0) continue;
    const uint64_t milliseconds = count * row.milliseconds;
    if (milliseconds > uint64_t{kMaxUntilHours} * 60 * 60 * 1000) return std::nullopt;
    return static_cast<uint32_t>(milliseconds);
  }
  return std::nullopt;
}

void AppParameters::ParseCommandLine(int count, const char* const* words) {
  if (count < 2) return;
  bool debug_wait = false;

  for (int i = 1; i < count; ++i) {
    std::string_view word = words[i] != nullptr ? std::string_view(words[i]) : std::string_view();

    if (!word.empty() && word.front() == '@') {
      if (!ResponseFileParsed) {
        ResponseFileParsed = true;
        ParseResponseFile(std::string(word.substr(1)));
      }
      continue;
    }

    const OptionRow* row = FindOption(word);
    // An option that needs a value but is the last word is a plain word.
    if (row != nullptr && row->takes_value && i >= count - 1) row = nullptr;

    if (row == nullptr) {
      // An empty word is a conversion that yields nothing: dropped.
      if (word.empty()) continue;
      if (ScriptName.empty()) {
        ScriptName = word;
      } else {
        ScriptArgs.emplace_back(word);
      }
      continue;
    }

    if (!row->takes_value) {
      if (row->option == Option::kNoLogo) NoLogo = true;
      if (row->option == Option::kNoHaks) NoHaks = true;
      if (row->option == Option::kDebugWait) debug_wait = true;
      if (row->option == Option::kStubs) Stubs = true;
      if (row->option == Option::kFastTime) FastTime = true;
      if (row->option == Option::kEvents) ListEvents = true;
      if (row->option == Option::kTap) Tap = true;
      if (row->option == Option::kUpdate) UpdateExpectations = true;
      continue;
    }

    ++i;  // the value is consumed even when it is dropped
    std::string_view value = words[i] != nullptr ? std::string_view(words[i]) : std::string_view();
    if (value.empty()) continue;
    switch (row->option) {
      case Option::kModule:
        ModuleName = value.substr(0, kMaxModuleNameLength);
        break;
      case Option::kHome:
        HomeDir = DirectoryWithSeparator(value);
        break;
      case Option::kInstallDir:
        InstallDir = DirectoryWithSeparator(value);
        break;
      case Option::kLog:
        LogFile = value;
        break;
      case Option::kScriptDebug:
        ScriptDebugLevel = platform::winrt::atoi(std::string(value).c_str());
        break;
      case Option::kMaxResourceSize:
        ParseMaxResourceSize(value, Output, MaxResourceSizeMiB);
        break;
      case Option::kWorld:
        WorldFile = value;
        break;
      case Option::kSaveWorld:
        SaveWorldFile = value;
        break;
      case Option::kCallLog:
        CallLog = value;
        break;
      case Option::kSelf:
        Self = value;
        break;
      case Option::kEvent:
        Event = value;
        break;
      case Option::kPc:
        PcName = value;
        break;
      case Option::kUntil:
        Until = value;
        UntilMs = ParseDuration(value);
        break;
      case Option::kTest:
        TestPaths.emplace_back(value);
        break;
      case Option::kJobs:
        if (!ParseCount(value, "-jobs", "cases at once", 1, 4096, Output, TestJobs)) BadTestOption = true;
        break;
      case Option::kFilter:
        TestFilter = value;
        break;
      case Option::kJUnit:
        JUnitFile = value;
        break;
      case Option::kTimeout: {
        uint32_t seconds = TestTimeoutMs / 1000;
        if (!ParseCount(value, "-timeout", "seconds", 1, 86400, Output, seconds)) BadTestOption = true;
        TestTimeoutMs = seconds * 1000;
        break;
      }
      case Option::kCoverage:
        CoverageFolder = value;
        break;
      case Option::kNoLogo:
      case Option::kNoHaks:
      case Option::kDebugWait:
      case Option::kStubs:
      case Option::kFastTime:
      case Option::kEvents:
      case Option::kTap:
      case Option::kUpdate:
        assert(false && "flag options take no value");
        break;
    }
  }

  if (debug_wait) WaitForDebugger();
}

void AppParameters::ParseResponseFile(const std::string& path) {
  try {
    // The file is closed when `file` goes, on every way out.
    platform::File::OpenFailure why = platform::File::OpenFailure::kNone;
    platform::File file = platform::File::OpenRead(path, platform::AccessHint::kSequential, &why);
    if (!file && why == platform::File::OpenFailure::kNotRegular) {
      // A FIFO or device (@/dev/zero, @/dev/stdin) could block or never end.
      throw std::runtime_error("Response file is not a regular file.");
    }
    if (!file) throw std::runtime_error("Failed to open response file.");
    const std::optional<uint64_t> size = file.Size();
    if (size && *size > kResponseFileLimit) throw std::runtime_error("Response file is larger than 1 MiB.");

    // The list has the shape of a command line: word 0 is the program name.
    std::vector<std::string> lines;
    if (ArgCount > 0) lines.emplace_back(ArgValues[0] != nullptr ? ArgValues[0] : "");

    LinePieceReader reader(file);
    std::string piece;
    while (reader.Next(piece)) {
      // A line ends at its first carriage return or line feed; a NUL byte
      // ends the text of the piece as well.
      size_t end = piece.find_first_of(std::string_view("\r\n\0", 3));
      if (end != std::string::npos) piece.resize(end);
      if (piece.empty()) continue;
      lines.push_back(piece);
    }
    file.Close();

    if (!lines.empty()) {
      std::vector<const char*> words;
      words.reserve(lines.size());
      for (const std::string& line : lines) words.push_back(line.c_str());
      ParseCommandLine(static_cast<int>(words.size()), words.data());
    }
  } catch (const std::exception& e) {
    Output->WriteText("WARNING: AppParameters::ParseResponseFile: Exception processing response file '%s': '%s'.\n",
                      path.c_str(), e.what());
  }
}
