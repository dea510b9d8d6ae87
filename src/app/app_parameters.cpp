#include "app/app_parameters.h"

#include <cassert>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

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
                    kCoverage,
                    kSeed };

// The headings of --help, in the order they are printed.
enum class OptionGroup { kGame, kRun, kWorld, kTests, kOutput };

constexpr std::pair<OptionGroup, const char*> kGroupHeadings[] = {
    {OptionGroup::kGame, "The game and its module"},
    {OptionGroup::kRun, "Running the script"},
    {OptionGroup::kWorld, "Simulated actions and the world"},
    {OptionGroup::kTests, "Script tests"},
    {OptionGroup::kOutput, "Messages and output"},
};

// One option: its word, what it sets, whether it takes the next word as its
// value, and its line of --help (the value's placeholder, nullptr for a
// flag; the heading it is listed under; what it does, with its default).
// The parser and --help both read this table: an option is added by adding
// its row (and its case in ParseCommandLine).
struct OptionRow {
  const char* name;
  Option option;
  bool takes_value;
  const char* value_word;
  OptionGroup group;
  const char* help;
};

// "-moduledir" is an older name of "-module" and sets the same field.
constexpr OptionRow kOptions[] = {
    {"-module", Option::kModule, true, "<module>", OptionGroup::kGame,
     "load the module's resources, its HAKs and campaign"},
    {"-moduledir", Option::kModule, true, "<module>", OptionGroup::kGame, "older name of -module"},
    {"-home", Option::kHome, true, "<dir>", OptionGroup::kGame,
     "the user's game folder (default: under Documents)"},
    {"-installdir", Option::kInstallDir, true, "<dir>", OptionGroup::kGame,
     "the game's folder (default: from the Wine registry)"},
    {"-log", Option::kLog, true, "<file>", OptionGroup::kOutput,
     "copy every message to the file, with UTC time stamps"},
    {"-scriptdebug", Option::kScriptDebug, true, "<level>", OptionGroup::kOutput,
     "0 quiet, 1 warnings (default), 2 runs, 3 instructions"},
    {"-nologo", Option::kNoLogo, false, nullptr, OptionGroup::kOutput, "no banner and no progress lines"},
    {"-debugwait", Option::kDebugWait, false, nullptr, OptionGroup::kRun,
     "wait for <enter> first (time to attach a debugger)"},
    {"-nohaks", Option::kNoHaks, false, nullptr, OptionGroup::kGame, "ignore the module's HAK list"},
    {"-maxresourcesize", Option::kMaxResourceSize, true, "<MiB>", OptionGroup::kGame,
     "largest resource taken from an archive (default 256)"},
    {"-world", Option::kWorld, true, "<file>", OptionGroup::kWorld,
     "run in the JSON world of the file (implies -stubs)"},
    {"-saveworld", Option::kSaveWorld, true, "<file>", OptionGroup::kWorld, "write the world as the run left it"},
    // Simulated actions, the call log and script time that need not wait.
    {"-stubs", Option::kStubs, false, nullptr, OptionGroup::kWorld,
     "unimplemented actions answer with typed defaults"},
    {"-calllog", Option::kCallLog, true, "<file>", OptionGroup::kOutput,
     "each action call as a JSON line; '-' standard output"},
    {"-fasttime", Option::kFastTime, false, nullptr, OptionGroup::kRun,
     "deferred commands run on script time, without waiting"},
    // Running a script as the module runs it.
    {"-self", Option::kSelf, true, "<who>", OptionGroup::kWorld,
     "OBJECT_SELF: module, area or object (key or tag)"},
    {"-event", Option::kEvent, true, "<event>", OptionGroup::kWorld,
     "run the script the self wires to the event"},
    {"-pc", Option::kPc, true, "<name>", OptionGroup::kWorld,
     "a player character at the module's entry point"},
    {"-events", Option::kEvents, false, nullptr, OptionGroup::kWorld,
     "list the module's event wiring; runs nothing"},
    {"-until", Option::kUntil, true, "<duration>", OptionGroup::kRun,
     "with -fasttime: end at this script time (90s, 2h)"},
    // Script tests.
    {"-test", Option::kTest, true, "<path>", OptionGroup::kTests,
     "run the script tests of a *.test.json file or folder"},
    {"-jobs", Option::kJobs, true, "<n>", OptionGroup::kTests,
     "cases run at once (default: one per processor)"},
    {"-filter", Option::kFilter, true, "<text>", OptionGroup::kTests,
     "only the cases whose names contain the text"},
    {"-junit", Option::kJUnit, true, "<file>", OptionGroup::kTests,
     "write a JUnit XML report of the cases"},
    {"-tap", Option::kTap, false, nullptr, OptionGroup::kTests,
     "the cases' results as TAP on standard output"},
    {"-update", Option::kUpdate, false, nullptr, OptionGroup::kTests,
     "write what the runs gave into the cases' expectations"},
    {"-timeout", Option::kTimeout, true, "<seconds>", OptionGroup::kTests,
     "a case's wall-clock limit (default 10)"},
    // Coverage counts of the run's scripts and their report.
    {"-coverage", Option::kCoverage, true, "<folder>", OptionGroup::kOutput,
     "write a coverage report of the run's scripts there"},
    // The random numbers.
    {"-seed", Option::kSeed, true, "<n>", OptionGroup::kRun,
     "seed of Random and the dice, 0-4294967295 (default 1)"},
};

// Every row has its --help line: a text, and a placeholder exactly when it
// takes a value. A row added without them does not compile.
constexpr bool EveryRowHasItsHelp() {
  for (const OptionRow& row : kOptions) {
    if (row.help == nullptr || row.help[0] == '\0') return false;
    if ((row.value_word != nullptr) != row.takes_value) return false;
  }
  return true;
}
static_assert(EveryRowHasItsHelp(), "an option row lacks its help text or its value's placeholder");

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

// A whole number of at most `max_digits` decimal digits, digits only, from
// `low` to `high`; nullopt for anything else.
std::optional<uint64_t> WholeNumber(std::string_view value, size_t max_digits, uint64_t low, uint64_t high) {
  uint64_t number = 0;
  bool valid = !value.empty() && value.size() <= max_digits;
  for (char c : value) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!valid || number < low || number > high) return std::nullopt;
  return number;
}

// A -maxresourcesize value: whole MiB, digits only, within the range; any
// other value is warned about and the setting keeps what it had.
void ParseMaxResourceSize(std::string_view value, TextOutput* output, uint32_t& mib_setting) {
  if (const auto mib = WholeNumber(value, 4, 1, AppParameters::kMaxResourceSizeLimitMiB)) {
    mib_setting = static_cast<uint32_t>(*mib);
  } else if (output != nullptr) {
    output->WriteText("WARNING: Ignoring -maxresourcesize '%.*s': give a number of MiB from 1 to %lu.\n",
                      static_cast<int>(value.size()), value.data(),
                      static_cast<unsigned long>(AppParameters::kMaxResourceSizeLimitMiB));
  }
}

// A -seed value: a decimal number from 0 to 2^32 - 1, digits only; any
// other value is warned about and the seed keeps what it had.
void ParseSeed(std::string_view value, TextOutput* output, uint32_t& seed_setting) {
  if (const auto seed = WholeNumber(value, 10, 0, UINT32_MAX)) {
    seed_setting = static_cast<uint32_t>(*seed);
  } else if (output != nullptr) {
    output->WriteText("WARNING: Ignoring -seed '%.*s': give a whole number from 0 to 4294967295.\n",
                      static_cast<int>(value.size()), value.data());
  }
}

// The words that ask for --help or --version instead of a run, in the place
// of the script name.
bool IsHelpWord(std::string_view word) { return word == "--help" || word == "-h"; }
bool IsVersionWord(std::string_view word) { return word == "--version"; }

// What a first look at the command line (not its response file) finds:
// whether -installdir and -home are given, and the word in the place of the
// script name. It walks the words as ParseCommandLine does.
struct CommandLineScan {
  bool install_dir_given = false;
  bool home_given = false;
  std::string_view first_plain_word;
};

CommandLineScan ScanCommandLine(int count, const char* const* words) {
  CommandLineScan scan;
  for (int i = 1; i < count; ++i) {
    const std::string_view word = words[i] != nullptr ? std::string_view(words[i]) : std::string_view();
    if (word.empty() || word.front() == '@') continue;
    const OptionRow* row = FindOption(word);
    if (row != nullptr && row->takes_value && i >= count - 1) row = nullptr;
    if (row == nullptr) {
      if (scan.first_plain_word.empty()) scan.first_plain_word = word;
      continue;
    }
    if (!row->takes_value) continue;
    ++i;
    const bool has_value = words[i] != nullptr && words[i][0] != '\0';
    if (row->option == Option::kInstallDir && has_value) scan.install_dir_given = true;
    if (row->option == Option::kHome && has_value) scan.home_given = true;
  }
  return scan;
}

// A whole number from `low` to `high`, digits only; any other value is
// warned about and the setting keeps what it had.
bool ParseCount(std::string_view value, const char* option, const char* unit, uint32_t low, uint32_t high,
                TextOutput* output, uint32_t& setting) {
  if (const auto number = WholeNumber(value, 9, low, high)) {
    setting = static_cast<uint32_t>(*number);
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
  // Nothing discovered is used when both folders are given: the discovery is
  // left out. When only --help or --version is asked for, its warnings are.
  const CommandLineScan scan = ScanCommandLine(ArgCount, ArgValues);
  if (!scan.install_dir_given || !scan.home_given) {
    FindCriticalDirectories(IsHelpWord(scan.first_plain_word) || IsVersionWord(scan.first_plain_word));
  }
  ParseCommandLine(ArgCount, ArgValues);
}

void AppParameters::FindCriticalDirectories(bool quiet) {
  try {
    InstallDir = platform::QueryInstallDirectory();
  } catch (const std::exception& e) {
    InstallDir.clear();
    if (!quiet)
      Output->WriteText(
        "AppParameters::FindCriticalDirectories: WARNING: Exception '%s' detecting install directory.\n"
        "You may need to manually set the install path with -installdir <path>.\n",
        e.what());
  }
  try {
    HomeDir = QueryHomeDirectory();
  } catch (const std::exception& e) {
    HomeDir.clear();
    if (!quiet)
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
      if (ScriptName.empty() && !ShowHelp && !ShowVersion && (IsHelpWord(word) || IsVersionWord(word))) {
        (IsHelpWord(word) ? ShowHelp : ShowVersion) = true;
        continue;
      }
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
      case Option::kSeed:
        ParseSeed(value, Output, RandomSeed);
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

namespace {

// "  -name <value>" padded to the column where the help texts start.
std::string HelpLine(std::string_view words, std::string_view help) {
  constexpr size_t kHelpColumn = 26;
  std::string line = "  ";
  line += words;
  line += line.size() < kHelpColumn - 1 ? std::string(kHelpColumn - line.size(), ' ') : std::string("  ");
  line += help;
  line += '\n';
  return line;
}

}  // namespace

std::string AppParameters::HelpText() {
  std::string text =
      "Usage: QRLScriptConsole [options] ScriptName [script arguments]\n"
      "\n"
      "Runs one compiled QRScript program (an NCS file) outside the game. Without\n"
      "-module, ScriptName is a file path without the .ncs extension; with it, a\n"
      "resource of the module. Options are matched ignoring case; the first other\n"
      "word is the script name, the words after it are the script's parameters.\n";
  for (const auto& [group, heading] : kGroupHeadings) {
    text += "\n";
    text += heading;
    text += ":\n";
    for (const OptionRow& row : kOptions) {
      if (row.group != group) continue;
      std::string words = row.name;
      if (row.value_word != nullptr) words += std::string(" ") + row.value_word;
      text += HelpLine(words, row.help);
    }
  }
  text += "\nOther words:\n";
  text += HelpLine("@<file>", "read more words from the file, one word a line");
  text += HelpLine("-h, --help", "print this help and exit");
  text += HelpLine("--version", "print the version and the libraries used, and exit");
  text += "\nMore in the manual page: man QRLScriptConsole (also man ncsdis, man ncsasm).\n";
  return text;
}

std::vector<std::string> AppParameters::OptionNames() {
  std::vector<std::string> names;
  for (const OptionRow& row : kOptions) names.emplace_back(row.name);
  return names;
}

std::string AppParameters::UnknownOptionMessage(std::string_view word) {
  // An option that takes a value, given as the last word, is a plain word.
  if (const OptionRow* row = FindOption(word); row != nullptr && row->takes_value) {
    return "option '" + std::string(word) + "' takes a value (" + row->name + " " + row->value_word +
           "); see --help";
  }
  std::string message = "unknown option '" + std::string(word) + "'";
  // Our options take one dash, and their value is the next word: say so for
  // the forms other programs use (--stubs, -calllog=x, --calllog=x).
  std::string_view name = word;
  if (name.starts_with("--")) name.remove_prefix(1);
  const size_t equals = name.find('=');
  const std::string_view bare = name.substr(0, equals);
  if (const OptionRow* row = FindOption(bare); row != nullptr && bare != word) {
    message += " (write ";
    message += row->name;
    if (equals != std::string_view::npos && row->takes_value) {
      message += " ";
      message += name.substr(equals + 1);
    } else if (row->takes_value) {
      message += std::string(" ") + row->value_word;
    }
    message += ")";
  }
  message += "; see --help";
  return message;
}
