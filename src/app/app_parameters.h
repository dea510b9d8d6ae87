// app/app_parameters.h: every setting of one run.
//
// The constructor first discovers the game's install folder (the Wine
// prefix's registry) and the user's game folder under the documents folder,
// then applies the command line, including at most one response file
// ("@path"). Explicit options override what was discovered; later words
// override earlier ones. Nothing fails out of the constructor: discovery
// failures and unreadable response files are reported through the TextOutput
// as warnings, and unusable (empty) words are dropped without a message.
//
// Command-line words are used byte for byte as the program's narrow text.
// The main flow reads the fields directly; they are not changed after the
// constructor returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TextOutput;

class AppParameters {
 public:
  // A module name is cut to this many characters.
  static constexpr size_t kMaxModuleNameLength = 255;
  // A -home or -installdir value, separator included, is cut to this many
  // characters.
  static constexpr size_t kMaxDirectoryLength = 260;
  // Response files are read through a line buffer of this many characters,
  // terminator included: a longer line arrives as several pieces.
  static constexpr size_t kResponseLineBufferSize = 1024;
  // A response file is read only up to this size (larger: the warning of
  // ParseResponseFile, "Response file is larger than 1 MiB.").
  static constexpr uint64_t kResponseFileLimit = uint64_t{1} << 20;
  // -maxresourcesize: the largest resource copied out of an archive, in MiB
  // (the default, and the highest value that fits the 32-bit sizes).
  static constexpr uint32_t kDefaultMaxResourceSizeMiB = 256;
  static constexpr uint32_t kMaxResourceSizeLimitMiB = 4095;
  // -until: the longest script time a run may be given, in hours (its
  // milliseconds stay below 2^31, within the reach of the timers' clock).
  static constexpr uint32_t kMaxUntilHours = 596;

  // `output` is not owned and must outlive the settings; `argv` holds `argc`
  // words, word 0 being the program name, and must outlive them too.
  AppParameters(TextOutput* output, int argc, const char* const* argv);
  ~AppParameters() = default;
  AppParameters(const AppParameters&) = delete;
  AppParameters& operator=(const AppParameters&) = delete;

  // Fills InstallDir and HomeDir from the system, warning about each one that
  // cannot be found (the field then stays empty) unless `quiet`. The
  // constructor leaves it out when the command line gives both -installdir
  // and -home (nothing discovered is used), and makes it quiet when the
  // command line asks for --help or --version.
  void FindCriticalDirectories(bool quiet = false);

  // Applies the words 1 to count - 1 of `words` (word 0 is the program name).
  // Used for the command line and for the lines of a response file.
  void ParseCommandLine(int count, const char* const* words);

  // Reads one response file and applies its non-empty lines as words, each
  // line one word. A failure is reported as a warning; it never raises.
  void ParseResponseFile(const std::string& path);

  // The user's game folder: the documents folder + "/Quorlane Vigil 2/".
  // Raises std::runtime_error "Couldn't get user documents path." when there
  // is no documents folder.
  static std::string QueryHomeDirectory();

  // A -until duration: whole digits and one unit, "s", "min" or "h" (letter
  // case ignored), at most kMaxUntilHours; its milliseconds, or nothing for
  // any other text.
  static std::optional<uint32_t> ParseDuration(std::string_view text);

  // -self, -event, -pc or -events was given: the run needs a world (and so
  // simulated actions), and -event and -events need no script name.
  bool RunsAsModule() const { return !Self.empty() || !Event.empty() || !PcName.empty() || ListEvents; }
  // The text of --help: every option of the option table, one line each,
  // under its heading, and where to read more.
  static std::string HelpText();
  // Every option word of the option table, aliases included ("-module",
  // "-moduledir", ...).
  static std::vector<std::string> OptionNames();
  // The line for a script name that begins with '-' and names no script:
  // "unknown option '-stub'; see --help". For one of our options written as
  // other programs write theirs (--stubs, -calllog=x) it names the right
  // form: "unknown option '--stubs' (write -stubs); see --help". An option
  // that takes a value, given as the last word, says so: "option '-module'
  // takes a value (-module <module>); see --help".
  static std::string UnknownOptionMessage(std::string_view word);

  TextOutput* Output;                // where warnings go; not owned
  bool ResponseFileParsed = false;   // the first response file was taken
  int32_t ArgCount;                  // command-line words, program name included
  const char* const* ArgValues;      // the command-line words; not owned
  std::string InstallDir;            // game install folder
  std::string HomeDir;               // the user's game folder (documents)
  std::string ModuleName;            // module whose resources are loaded
  std::string ScriptName;            // resource name, or file path without ".ncs"
  std::vector<std::string> ScriptArgs;  // string parameters for the script
  std::string LogFile;               // path of the log file; empty: no log
  bool NoLogo = false;               // no banner and no progress lines
  bool NoHaks = false;               // -nohaks: the module's HAK list is ignored
  int32_t ScriptDebugLevel = 1;      // 0 to 3, for the script virtual machine
  uint32_t MaxResourceSizeMiB = kDefaultMaxResourceSizeMiB;  // -maxresourcesize
  std::string WorldFile;             // JSON world the script runs in; empty: none
  std::string SaveWorldFile;         // where the world is written at the end; empty: nowhere
  bool Stubs = false;                // -stubs: unimplemented actions answer with typed defaults
  std::string CallLog;               // -calllog: every action call as a JSON line; "-" standard output
  bool FastTime = false;             // -fasttime: deferred commands run on a script clock, no waiting
  // Running a script as the module runs it.
  std::string Self;                  // -self: key or tag of OBJECT_SELF; empty: the world's
  std::string Event;                 // -event: the event of the self whose wired script runs
  std::string PcName;                // -pc: a player character of this name at the module's entry point
  bool ListEvents = false;           // -events: list the module's wiring; no script runs
  std::string Until;                 // -until as given; empty: no limit
  std::optional<uint32_t> UntilMs;   // -until in milliseconds; nothing when Until is no duration
  std::string CoverageFolder;        // -coverage: where the coverage report goes; empty: no counting
  // -seed: the random generator's starting state (1, the runtime's own, by
  // default: every run draws the same numbers).
  uint32_t RandomSeed = 1;
  // --help or -h, --version in the place of the script name: printed
  // instead of a run.
  bool ShowHelp = false;
  bool ShowVersion = false;

  // Script tests (app/test_runner.h): with a -test path, the plain words are
  // more case files or folders instead of a script and its parameters.
  std::vector<std::string> TestPaths;  // -test: case files and folders searched for *.test.json
  uint32_t TestJobs = 0;               // -jobs: cases run at once; 0: one per processor
  std::string TestFilter;              // -filter: only cases whose names contain it
  std::string JUnitFile;               // -junit: JUnit XML report written here
  bool Tap = false;                    // -tap: TAP on standard output
  bool UpdateExpectations = false;     // -update: the runs' results written into the cases
  uint32_t TestTimeoutMs = 10000;      // -timeout <seconds>: a case's default wall-clock limit
  bool BadTestOption = false;          // a -jobs or -timeout value was refused (warned about)
};
