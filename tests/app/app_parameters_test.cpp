/*
 * Feeds command lines and response files to AppParameters and checks the fields and warnings that
 * come out. The fixture points the environment at a temporary folder, so that the search for the
 * install and home folders has a known result. Most tests go through Parse, which builds fresh
 * settings, throws away the messages of that step and then parses the given words, so the messages
 * left belong to those words alone. Tests about the search itself call the constructor directly
 * and look at its messages. Parse reuses one settings object, so a result has to be read before
 * the next call.
 */
#include "app/app_parameters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/capture_output.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace {

// Compared as one whole message, line break included, so a change of wording in the program has to
// be made here too.
const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";
const std::string kHomeWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Couldn't get user documents path.' detecting "
    "home directory.\nYou may need to manually set the home path with -home <path>.\n";

// The pointers borrow the characters of `words`: the strings must outlive the result and stay
// unchanged, so a temporary vector must not be passed. No null pointer closes the array; its
// length is passed along as the count.
std::vector<const char*> Words(const std::vector<std::string>& words) {
  std::vector<const char*> pointers;
  for (const std::string& word : words) pointers.push_back(word.c_str());
  return pointers;
}

// A machine with a home folder but no Wine prefix: the install folder is not
// found, the home folder is HOME/Documents/Quorlane Vigil 2/.
class AppParametersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("HOME", dir_.MakeDirectory("home"));
    // This folder is never created, which is what makes the search for the install folder fail.
    env_.Set("WINEPREFIX", dir_.Path("no-prefix"));
    // Left set, it could lead the search for the documents folder to the settings of the machine
    // that runs the tests.
    env_.Unset("XDG_CONFIG_HOME");
    default_home_ = dir_.Path("home") + "/Documents/Quorlane Vigil 2/";
  }

  // Settings built from the program name alone, then given `words` (program
  // name first) the way the constructor gives them the command line; only
  // the messages of that parse are kept.
  AppParameters& Parse(const std::vector<std::string>& words) {
    // Static because the settings keep the array's address in ArgValues, and they live on after
    // this function returns.
    static const char* const kProgram[] = {"QRLScriptConsole"};
    // Replaces the settings of an earlier call, so nothing carries over from one table row to the
    // next.
    params_.emplace(&output_, 1, kProgram);
    // Drops the warning about the install folder that building the settings has just caused; tests
    // that expect no messages depend on it.
    output_.Clear();
    // The words are kept in the fixture so that their characters outlast this call; the array of
    // pointers to them does not.
    words_ = words;
    words_.insert(words_.begin(), "QRLScriptConsole");
    std::vector<const char*> pointers = Words(words_);
    params_->ParseCommandLine(static_cast<int>(pointers.size()), pointers.data());
    return *params_;
  }

  qrl_test::TempDir dir_;
  qrl_test::ScopedEnvironment env_;
  qrl_test::CaptureOutput output_;
  // Declared after output_, whose address the settings hold, so that the settings are destroyed
  // first.
  std::optional<AppParameters> params_;
  std::vector<std::string> words_;
  std::string default_home_;
};

TEST_F(AppParametersTest, FieldsStartAsDocumented) {
  std::vector<std::string> words = {"QRLScriptConsole"};
  std::vector<const char*> pointers = Words(words);
  AppParameters params(&output_, 1, pointers.data());
  EXPECT_EQ(params.Output, &output_);
  EXPECT_FALSE(params.ResponseFileParsed);
  EXPECT_EQ(params.ArgCount, 1);
  // The same address, not equal contents: the settings point at the caller's array, which
  // therefore has to outlive them.
  EXPECT_EQ(params.ArgValues, pointers.data());
  EXPECT_EQ(params.InstallDir, "");
  EXPECT_EQ(params.HomeDir, default_home_);
  EXPECT_EQ(params.ModuleName, "");
  EXPECT_EQ(params.ScriptName, "");
  EXPECT_TRUE(params.ScriptArgs.empty());
  EXPECT_EQ(params.LogFile, "");
  EXPECT_FALSE(params.NoLogo);
  EXPECT_EQ(params.ScriptDebugLevel, 1);
  // HOME is set, so the home folder is found and the install folder alone is warned about.
  EXPECT_EQ(output_.messages, std::vector<std::string>{kInstallWarning});
}

// What a row expects. The defaults are the values of settings that no option has touched, so a row
// names just what its words change. Rows use designated initializers, which must follow the order
// of declaration: a new field placed between others has to be given in that position.
struct Expected {
  std::string module = {};
  std::string script = {};
  std::vector<std::string> args = {};
  std::string log = {};
  bool nologo = false;
  int debug = 1;
  std::optional<std::string> install = {};  // unset: not looked at
  std::optional<std::string> home = {};
};

// One table row. For the command line, `words` holds the words after the program name; for
// response files, words[0] is the whole text of the file, and the log, nologo, install and home
// expectations are not compared.
struct Case {
  const char* name;
  std::vector<std::string> words;
  Expected expected;
};

TEST_F(AppParametersTest, CommandLineOptions) {
  const std::string long_module(300, 'm');
  // A folder path holds up to 260 characters: 259 plus the added separator just fits, while 300
  // are cut to 260 and end without a separator. A module name is cut at 255.
  const std::string dir259(259, 'd');
  const std::string dir300(300, 'e');
  // The first plain word becomes the script name and later ones its arguments. An option that
  // takes a value counts as an option only when a word follows it, and then takes that word
  // whatever it looks like: in "-log -module x" the log file is "-module" and x is the script. An
  // empty value is used up but changes nothing. For -scriptdebug, leading blanks are skipped and
  // reading stops at the first character that is no digit, so "  -2x" gives -2.
  const Case cases[] = {
      {"nothing", {}, {.install = "", .home = default_home_}},
      {"script and arguments in order", {"hello", "5", "x y", "5"}, {.script = "hello", .args = {"5", "x y", "5"}}},
      {"module then script", {"-module", "m1", "hello", "5"}, {.module = "m1", .script = "hello", .args = {"5"}}},
      {"options compare without case", {"-MODULE", "foo", "-NoLogo", "s"}, {.module = "foo", .script = "s", .nologo = true}},
      {"-moduledir sets the module", {"-ModuleDir", "d", "s"}, {.module = "d", .script = "s"}},
      {"later module wins", {"-module", "a", "-module", "b"}, {.module = "b"}},
      {"module cut to 255", {"-module", long_module}, {.module = long_module.substr(0, 255)}},
      {"-module last is the script name", {"-module"}, {.script = "-module"}},
      {"-module last is a script argument", {"s", "-module"}, {.script = "s", .args = {"-module"}}},
      {"-home last is a plain word", {"s", "-home"}, {.script = "s", .args = {"-home"}, .home = default_home_}},
      {"-log last is a plain word", {"-log"}, {.script = "-log"}},
      {"-scriptdebug last is a plain word", {"s", "-scriptdebug"}, {.script = "s", .args = {"-scriptdebug"}}},
      {"-installdir last is a plain word", {"-installdir"}, {.script = "-installdir", .install = ""}},
      {"-nologo last still a flag", {"s", "-nologo"}, {.script = "s", .nologo = true}},
      {"an option value is never an option", {"-module", "-nologo", "s"}, {.module = "-nologo", .script = "s"}},
      {"value taken as the next word", {"-log", "-module", "x"}, {.script = "x", .log = "-module"}},
      {"unknown option is a plain word", {"-foo", "-bar"}, {.script = "-foo", .args = {"-bar"}}},
      {"non-ASCII letters are not folded", {"-modulE\xC3\xA9", "x"}, {.script = "-modulE\xC3\xA9", .args = {"x"}}},
      {"-home gets a separator", {"-home", "/games/home"}, {.home = "/games/home/"}},
      {"later -home wins", {"-home", "a", "-home", "b"}, {.home = "b/"}},
      {"-installdir gets a separator", {"-installdir", "C:\\Game"}, {.install = "C:\\Game/"}},
      {"-installdir of 259 keeps its separator", {"-installdir", dir259}, {.install = dir259 + "/"}},
      {"-home cut to 260", {"-home", dir300}, {.home = dir300.substr(0, 260)}},
      {"-log", {"-LOG", "run.log", "s"}, {.script = "s", .log = "run.log"}},
      {"-scriptdebug 3", {"-scriptdebug", "3"}, {.debug = 3}},
      {"-scriptdebug x reads 0", {"-scriptdebug", "x"}, {.debug = 0}},
      {"-scriptdebug reads like _wtoi", {"-scriptdebug", "  -2x"}, {.debug = -2}},
      {"-scriptdebug with a plus sign", {"-SCRIPTDEBUG", "+7"}, {.debug = 7}},
      {"empty plain words are dropped", {"", "s", "", "a"}, {.script = "s", .args = {"a"}}},
      {"empty module value dropped but consumed", {"-module", "m", "-module", "", "s"}, {.module = "m", .script = "s"}},
      {"empty -scriptdebug value keeps the level", {"-scriptdebug", "", "s"}, {.script = "s", .debug = 1}},
      {"empty -home value keeps the home", {"-home", "", "s"}, {.script = "s", .home = default_home_}},
      {"empty -log value", {"-log", "a.log", "-log", ""}, {.log = "a.log"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AppParameters& p = Parse(c.words);
    EXPECT_EQ(p.ModuleName, c.expected.module);
    EXPECT_EQ(p.ScriptName, c.expected.script);
    EXPECT_EQ(p.ScriptArgs, c.expected.args);
    EXPECT_EQ(p.LogFile, c.expected.log);
    EXPECT_EQ(p.NoLogo, c.expected.nologo);
    EXPECT_EQ(p.ScriptDebugLevel, c.expected.debug);
    // Compared just for rows that set it, since the folders depend on the search as well as on the
    // words.
    if (c.expected.install) {
      EXPECT_EQ(p.InstallDir, *c.expected.install);
    }
    if (c.expected.home) {
      EXPECT_EQ(p.HomeDir, *c.expected.home);
    }
    EXPECT_FALSE(p.ResponseFileParsed);
    // No row may warn, not even those whose values are cut, empty or not a number.
    EXPECT_TRUE(output_.messages.empty());
  }
}

// Both ends of the range are tried, 1 and 4095, with 0 and 4096 just outside. A refused value
// leaves the setting as it was, which need not be the default: 8 followed by "x" stays 8, with one
// warning.
TEST_F(AppParametersTest, MaxResourceSizeTakesWholeMiB) {
  EXPECT_EQ(Parse({}).MaxResourceSizeMiB, 256u);
  struct SizeCase {
    std::vector<std::string> words;
    uint32_t mib;
    bool warned;
  };
  const SizeCase cases[] = {
      {{"-maxresourcesize", "1"}, 1, false},
      {{"-MaxResourceSize", "4095", "s"}, 4095, false},
      {{"-maxresourcesize", "16", "-maxresourcesize", "32"}, 32, false},
      {{"-maxresourcesize", "0"}, 256, true},
      {{"-maxresourcesize", "4096"}, 256, true},
      {{"-maxresourcesize", "99999"}, 256, true},
      {{"-maxresourcesize", "12k"}, 256, true},
      {{"-maxresourcesize", "-5"}, 256, true},
      {{"-maxresourcesize", "8", "-maxresourcesize", "x"}, 8, true},
      {{"-maxresourcesize", ""}, 256, false},  // dropped like every empty value
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(Parse(c.words).MaxResourceSizeMiB, c.mib);
    EXPECT_EQ(output_.messages.size(), c.warned ? 1u : 0u);
  }
  // The exact text is checked once here; the table only counts messages. The value also shows that
  // hexadecimal is refused and that the warning quotes the word as it was typed.
  Parse({"-maxresourcesize", "0x10"});
  EXPECT_EQ(output_.text, "WARNING: Ignoring -maxresourcesize '0x10': give a number of MiB from 1 to 4095.\n");
}

// The options of a run made the way the module makes it: values taken as
// they are (names are resolved against the world later), -until parsed.
TEST_F(AppParametersTest, ModuleRunOptions) {
  // The mixed case shows that these options compare without case. -EVENTS takes no value, so the
  // -Until after it is still read as an option; "90s" becomes 90 * 1000 = 90000 milliseconds.
  const AppParameters& p = Parse({"-SELF", "GUARD#2", "-Event", "OnEnter", "-PC", "Tester", "-EVENTS", "-Until", "90s"});
  EXPECT_EQ(p.Self, "GUARD#2");
  EXPECT_EQ(p.Event, "OnEnter");
  EXPECT_EQ(p.PcName, "Tester");
  EXPECT_TRUE(p.ListEvents);
  EXPECT_EQ(p.Until, "90s");
  EXPECT_EQ(p.UntilMs, std::optional<uint32_t>(90000));
  EXPECT_EQ(p.ScriptName, "");
  EXPECT_TRUE(p.RunsAsModule());
  EXPECT_TRUE(output_.messages.empty());

  // -until alone makes no module run; a later value that is no duration
  // replaces a good one (the run is then refused, not left without a limit).
  const AppParameters& q = Parse({"-until", "2h", "-until", "2 h", "s"});
  // The second Parse has replaced the settings that `p` was bound to, so from here on the checks
  // go through `q`.
  EXPECT_FALSE(q.RunsAsModule());
  EXPECT_EQ(q.Until, "2 h");
  // The text is kept while the parsed time is empty, and that pair tells a refused duration from
  // one that was not given. The blank in "2 h" is what makes it no duration.
  EXPECT_EQ(q.UntilMs, std::nullopt);
  // -event and -pc need a value; last, they are plain words.
  EXPECT_EQ(Parse({"s", "-event"}).ScriptArgs, std::vector<std::string>{"-event"});
  // Being a flag, -events still counts as the last word, unlike -event just above.
  EXPECT_TRUE(Parse({"-events"}).ListEvents);
}

// The longest time accepted is 596 hours, written three ways: 596h, 35760min and 2145600s all give
// 2145600000 ms. One second more is refused although 2145601000 would still fit in 31 bits, so the
// limit is the whole hour and not the type's maximum. 99999999h would be about 3.6e14 ms and must
// be refused, not wrapped. Units are s, min and h in either case, directly after the digits, with
// no sign, fraction or blank.
TEST_F(AppParametersTest, DurationsAreWholeSecondsMinutesOrHours) {
  const std::pair<const char*, std::optional<uint32_t>> cases[] = {
      {"90s", 90000},        {"10min", 600000},    {"2h", 7200000},      {"2H", 7200000},
      {"10MIN", 600000},     {"0s", 0},            {"007s", 7000},       {"596h", 2145600000},
      {"35760min", 2145600000}, {"597h", std::nullopt}, {"2145601s", std::nullopt},
      {"99999999h", std::nullopt}, {"", std::nullopt}, {"s", std::nullopt}, {"10", std::nullopt},
      {"10m", std::nullopt}, {"10ms", std::nullopt}, {"1.5h", std::nullopt}, {"-1s", std::nullopt},
      {" 1s", std::nullopt}, {"1s ", std::nullopt}, {"1hh", std::nullopt}, {"1sec", std::nullopt},
  };
  for (const auto& [text, milliseconds] : cases) {
    // The quotes in the failure text make leading and trailing blanks visible.
    EXPECT_EQ(AppParameters::ParseDuration(text), milliseconds) << '"' << text << '"';
  }
}

TEST_F(AppParametersTest, CoverageTakesAFolder) {
  EXPECT_EQ(Parse({}).CoverageFolder, "");
  const AppParameters& p = Parse({"-Coverage", "cov", "s", "1"});
  EXPECT_EQ(p.CoverageFolder, "cov");
  // The word after -Coverage is used up as the folder, so "s" is still the first plain word.
  EXPECT_EQ(p.ScriptName, "s");
  EXPECT_EQ(p.ScriptArgs, std::vector<std::string>{"1"});
  // Last on the line it is a plain word; an empty value counts nothing.
  EXPECT_EQ(Parse({"s", "-coverage"}).ScriptArgs, std::vector<std::string>{"-coverage"});
  // The empty word is still consumed: were it not, "s" would not be left to serve as the script
  // name.
  EXPECT_EQ(Parse({"-coverage", "", "s"}).CoverageFolder, "");
}

// The options of -test: paths gather, counts are whole numbers in range (a
// refused one is warned about and marks the command line bad).
TEST_F(AppParametersTest, TestSuiteOptions) {
  const AppParameters& p = Parse({"-TEST", "a", "-test", "b.test.json", "-Jobs", "3", "-filter", "greet", "-junit",
                                  "r.xml", "-tap", "-update", "-timeout", "25", "c"});
  // -test adds to a list, unlike -module and -log, where the last one wins.
  EXPECT_EQ(p.TestPaths, (std::vector<std::string>{"a", "b.test.json"}));
  EXPECT_EQ(p.ScriptName, "c");  // one more path for the runner
  EXPECT_EQ(p.TestJobs, 3u);
  EXPECT_EQ(p.TestFilter, "greet");
  EXPECT_EQ(p.JUnitFile, "r.xml");
  EXPECT_TRUE(p.Tap);
  EXPECT_TRUE(p.UpdateExpectations);
  // Given in seconds but kept in milliseconds: 25 * 1000.
  EXPECT_EQ(p.TestTimeoutMs, 25000u);
  EXPECT_FALSE(p.BadTestOption);
  EXPECT_TRUE(output_.messages.empty());
  // 0 and 4097 are whole numbers outside the range; the others are not plain whole numbers.
  for (const char* bad : {"0", "4097", "x", "-1", "1.5"}) {
    const AppParameters& q = Parse({"-test", "a", "-jobs", bad});
    EXPECT_TRUE(q.BadTestOption) << bad;
    // 0 is also the value when no count was given, so BadTestOption is what tells a refused count
    // from a missing one.
    EXPECT_EQ(q.TestJobs, 0u) << bad;
  }
  const AppParameters& t = Parse({"-test", "a", "-timeout", "0"});
  EXPECT_TRUE(t.BadTestOption);
  // The default of 10 seconds stays when the value is refused.
  EXPECT_EQ(t.TestTimeoutMs, 10000u);
  EXPECT_EQ(output_.messages.back(), "WARNING: Ignoring -timeout '0': give a number of seconds from 1 to 86400.\n");
}

// Parse reads the words in a second step after building; this checks that the constructor alone
// does the same with a full command line.
TEST_F(AppParametersTest, ConstructorParsesTheCommandLine) {
  std::vector<std::string> words = {"QRLScriptConsole", "-nologo", "-module", "m1", "hello", "5"};
  std::vector<const char*> pointers = Words(words);
  AppParameters params(&output_, static_cast<int>(pointers.size()), pointers.data());
  EXPECT_TRUE(params.NoLogo);
  EXPECT_EQ(params.ModuleName, "m1");
  EXPECT_EQ(params.ScriptName, "hello");
  EXPECT_EQ(params.ScriptArgs, std::vector<std::string>{"5"});
}

TEST_F(AppParametersTest, HomeIsTheGameFolderInTheDocumentsFolder) {
  env_.Set("HOME", dir_.Path("fresh-home"));  // no Documents yet: it is made
  // The home folder has to exist before the query, which then has just Documents left to make.
  std::filesystem::create_directories(dir_.Path("fresh-home"));
  EXPECT_EQ(AppParameters::QueryHomeDirectory(), dir_.Path("fresh-home") + "/Documents/Quorlane Vigil 2/");
  // Checked after the query, whose side effect it is; the game's own folder below Documents is not
  // checked.
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path("fresh-home/Documents")));
}

TEST_F(AppParametersTest, DiscoveryWarningsComeWhenOnlyOneDirectoryIsGiven) {
  // Without HOME the home folder cannot be found either, so both searches fail.
  env_.Unset("HOME");
  for (const char* option : {"-installdir", "-home"}) {
    output_.Clear();
    std::vector<std::string> words = {"QRLScriptConsole", option, "/opt/qrl2"};
    std::vector<const char*> pointers = Words(words);
    AppParameters params(&output_, static_cast<int>(pointers.size()), pointers.data());
    // Giving one folder does not silence the warning about that same folder: both appear, the
    // install folder first.
    EXPECT_EQ(output_.messages, (std::vector<std::string>{kInstallWarning, kHomeWarning})) << option;
  }
}

// Nothing discovered is used when both folders are given, or when only the
// help or the version is asked for: no discovery warning then. An option's
// value is no option of its own, and a response file is not looked into.
TEST_F(AppParametersTest, NoDiscoveryWarningsWhenBothDirectoriesAreGivenOrHelpIsAsked) {
  env_.Unset("HOME");
  // `warned` stands for both warnings together. With HOME unset and no Wine prefix the two
  // searches fail alike, so a row sees two messages or none.
  struct DiscoveryCase {
    std::vector<std::string> words;
    bool warned;
  };
  const DiscoveryCase cases[] = {
      {{"-installdir", "/opt/qrl2", "-home", "/srv/home"}, false},
      {{"-HOME", "/srv/home", "-nologo", "-InstallDir", "/opt/qrl2", "script"}, false},
      {{"--help"}, false},
      {{"-nologo", "-h"}, false},
      {{"--version"}, false},
      {{"-log", "-installdir", "-home", "/srv/home"}, true},  // -installdir is the log's path
      {{"-installdir", "", "-home", "/srv/home"}, true},        // an empty value is dropped
      {{"-installdir", "/opt/qrl2", "-home"}, true},           // "-home" is the script name
      {{"script", "--help"}, true},                            // a script parameter
  };
  for (const DiscoveryCase& c : cases) {
    output_.Clear();
    std::vector<std::string> words = c.words;
    // Added to a copy of the row, since the constructor takes the program name as the first word.
    words.insert(words.begin(), "QRLScriptConsole");
    std::vector<const char*> pointers = Words(words);
    AppParameters params(&output_, static_cast<int>(pointers.size()), pointers.data());
    EXPECT_EQ(output_.messages.size(), c.warned ? 2u : 0u) << ::testing::PrintToString(c.words);
  }
  // No warning is half of the rule; the given folders must also arrive, each with a separator
  // added.
  std::vector<std::string> words = {"QRLScriptConsole", "-installdir", "/opt/qrl2", "-home", "/srv/home"};
  std::vector<const char*> pointers = Words(words);
  AppParameters params(&output_, static_cast<int>(pointers.size()), pointers.data());
  EXPECT_EQ(params.InstallDir, "/opt/qrl2/");
  EXPECT_EQ(params.HomeDir, "/srv/home/");
}

TEST_F(AppParametersTest, HelpAndVersionWordsInThePlaceOfTheScriptName) {
  EXPECT_TRUE(Parse({"--help"}).ShowHelp);
  // Options before it do not matter; what counts is that no script name has been taken yet.
  EXPECT_TRUE(Parse({"-nologo", "-h"}).ShowHelp);
  EXPECT_TRUE(Parse({"--version"}).ShowVersion);
  // The word is used up by the flag and must not also become the script to run.
  EXPECT_EQ(Parse({"--version"}).ScriptName, "");
  // After the script name they are the script's parameters.
  AppParameters& params = Parse({"hello", "--help", "-h", "--version"});
  EXPECT_FALSE(params.ShowHelp || params.ShowVersion);
  EXPECT_EQ(params.ScriptArgs, (std::vector<std::string>{"--help", "-h", "--version"}));
  // Single-dash words that are no options stay script names.
  EXPECT_EQ(Parse({"-help"}).ScriptName, "-help");
  // Help words compare with case, unlike the options: "-h" asks for help, but "-H" is a script
  // name.
  EXPECT_EQ(Parse({"-H"}).ScriptName, "-H");
}

TEST_F(AppParametersTest, SeedTakesAWholeNumber) {
  // A run without -seed starts from 1, which is also what a refused value leaves in place.
  EXPECT_EQ(Parse({}).RandomSeed, 1u);
  struct SeedCase {
    const char* value;
    uint32_t seed;  // 1 (the default) when the value is refused
  };
  // 4294967295 is the largest 32-bit number and is accepted; 4294967296 is one too many and is
  // refused, not wrapped to 0. Leading zeros are allowed, but a sign, a blank or trailing letters
  // are not.
  const SeedCase cases[] = {{"0", 0}, {"42", 42}, {"4294967295", 4294967295u}, {"007", 7},
                        {"4294967296", 1}, {"-1", 1}, {"12x", 1}, {" 5", 1}, {"99999999999", 1}};
  for (const SeedCase& c : cases) {
    AppParameters& params = Parse({"-SEED", c.value, "script"});
    EXPECT_EQ(params.RandomSeed, c.seed) << c.value;
    // A refused value is still used up with its option, so it never turns into the script name.
    EXPECT_EQ(params.ScriptName, "script");
    const std::vector<std::string> warning = {std::string("WARNING: Ignoring -seed '") + c.value +
                                              "': give a whole number from 0 to 4294967295.\n"};
    // A seed of 1 marks a refused row here, so a row with the value "1", which would be accepted,
    // cannot be added without another way to tell the two apart.
    EXPECT_EQ(output_.messages, c.seed == 1 ? warning : std::vector<std::string>{}) << c.value;
  }
}

// The message always quotes the word as typed and adds a hint when it matches an option apart from
// dashes, case or an "=value" part. A value given that way is repeated for an option that takes
// one ("--seed=7" gives "-seed 7") and left out for a flag ("-stubs=1" gives "-stubs"); with no
// value a placeholder stands in. Near misses get no hint: "-stub" is not taken for "-stubs".
// "-MODULE" is a real option that lacks its value, hence the different wording.
TEST_F(AppParametersTest, UnknownOptionMessageNamesOurOptionsWrittenOtherwise) {
  const std::pair<const char*, const char*> cases[] = {
      {"-stub", "unknown option '-stub'; see --help"},
      {"--stubs", "unknown option '--stubs' (write -stubs); see --help"},
      {"--NOLOGO", "unknown option '--NOLOGO' (write -nologo); see --help"},
      {"-calllog=calls.jsonl", "unknown option '-calllog=calls.jsonl' (write -calllog calls.jsonl); see --help"},
      {"--seed=7", "unknown option '--seed=7' (write -seed 7); see --help"},
      {"--world", "unknown option '--world' (write -world <file>); see --help"},
      {"-stubs=1", "unknown option '-stubs=1' (write -stubs); see --help"},
      {"--", "unknown option '--'; see --help"},
      {"-x=1", "unknown option '-x=1'; see --help"},
      {"-MODULE", "option '-MODULE' takes a value (-module <module>); see --help"},
  };
  for (const auto& [word, message] : cases) EXPECT_EQ(AppParameters::UnknownOptionMessage(word), message);
}

// A failed search is no error: the settings are still built, with empty folders and one warning
// each.
TEST_F(AppParametersTest, FailedDiscoveryLeavesTheDirectoriesEmpty) {
  env_.Unset("HOME");
  std::vector<std::string> words = {"QRLScriptConsole"};
  std::vector<const char*> pointers = Words(words);
  AppParameters params(&output_, 1, pointers.data());
  EXPECT_EQ(params.InstallDir, "");
  EXPECT_EQ(params.HomeDir, "");
  // `text` holds the messages joined in the order they came, so this checks the order too.
  EXPECT_EQ(output_.text, kInstallWarning + kHomeWarning);
}

TEST_F(AppParametersTest, InstallDirectoryComesFromTheWinePrefix) {
  std::string prefix = dir_.MakeDirectory("prefix");
  dir_.MakeDirectory("prefix/drive_c/Games/QRL2");
  // Backslashes are doubled twice, once for C++ and once for the registry file: the file holds
  // C:\\Games\\QRL2\\, which means the folder C:\Games\QRL2\. Drive C: is the prefix's drive_c
  // folder, so the result has to be the folder made above.
  dir_.WriteFile("prefix/system.reg",
                 "WINE REGISTRY Version 2\n"
                 ";; All keys relative to \\\\Machine\n"
                 "\n"
                 "[Software\\\\Harrowdeep\\\\QRL 2\\\\Quorlane] 1700000000\n"
                 "#time=1da0000000000000\n"
                 "\"Path\"=\"C:\\\\Games\\\\QRL2\\\\\"\n"
                 "\n");
  // Set before the settings are built, because the constructor does the search.
  env_.Set("WINEPREFIX", prefix);
  std::vector<std::string> words = {"QRLScriptConsole"};
  std::vector<const char*> pointers = Words(words);
  AppParameters params(&output_, 1, pointers.data());
  // SetUp gave a home folder as well, so with the install folder found neither search has anything
  // to report.
  EXPECT_TRUE(output_.messages.empty()) << output_.text;
  // Both sides are normalized so that a doubled separator where the parts are joined does not
  // count as a difference.
  EXPECT_EQ(std::filesystem::path(params.InstallDir).lexically_normal(),
            std::filesystem::path(prefix + "/drive_c/Games/QRL2/").lexically_normal());
}

// --- response files ---------------------------------------------------------

class ResponseFileTest : public AppParametersTest {
 protected:
  std::string File(const std::string& name, const std::string& contents) { return dir_.WriteFile(name, contents); }
  // Builds the whole expected message, with the path as it was given after the "@", so that tests
  // can compare the list of messages exactly.
  std::string Warning(const std::string& path, const std::string& message) {
    return "WARNING: AppParameters::ParseResponseFile: Exception processing response file '" + path + "': '" +
           message + "'.\n";
  }
};

// The blank line must vanish instead of becoming an empty word; otherwise it could take the place
// of the script name or of an argument.
TEST_F(ResponseFileTest, LinesAreWordsAndEmptyLinesAreSkipped) {
  std::string path = File("args.txt", "-nologo\n\nmyscript\n");
  const AppParameters& p = Parse({"@" + path});
  EXPECT_TRUE(p.ResponseFileParsed);
  EXPECT_TRUE(p.NoLogo);
  EXPECT_EQ(p.ScriptName, "myscript");
  EXPECT_TRUE(p.ScriptArgs.empty());
  EXPECT_TRUE(output_.messages.empty());
}

TEST_F(ResponseFileTest, LineContents) {
  // Lines are taken in pieces of at most 1023 characters, and each piece is a word of its own:
  // 1500 give one of 1023 and one of 477.
  const std::string long_line(1500, 'a');
  // Lines that end right at the limit: the line end left over after a full piece must not add a
  // word. With 1022 characters the CR is the 1023rd, which leaves the LF by itself.
  const std::string line1023(1023, 'b');
  const std::string line1022(1022, 'c');
  // Each line is one word, with its blanks and quotes kept; a lone CR or a NUL drops the rest of
  // its line. The NUL row passes the length 6 because the string would otherwise stop at the NUL
  // and lose the second line.
  const Case cases[] = {
      {"CR LF line ends", {"-module\r\nm1\r\n\r\nhello\r\n5"}, {.module = "m1", .script = "hello", .args = {"5"}}},
      {"blanks are kept, no splitting", {"  my script  \n-module\na b\n"}, {.module = "a b", .script = "  my script  "}},
      {"no quoting", {"\"a b\" c\n"}, {.script = "\"a b\" c"}},
      {"a lone CR ends the line", {"s\rtail\nt\n"}, {.script = "s", .args = {"t"}}},
      {"last line without a line end", {"s\nlast"}, {.script = "s", .args = {"last"}}},
      {"a long line arrives in pieces", {long_line + "\nz\n"},
       {.script = long_line.substr(0, 1023), .args = {long_line.substr(1023), "z"}}},
      {"a line of 1023 is one word", {line1023 + "\nz\n"}, {.script = line1023, .args = {"z"}}},
      {"1023 then CR LF", {line1023 + "\r\nz\n"}, {.script = line1023, .args = {"z"}}},
      {"1022 then CR LF", {line1022 + "\r\nz\n"}, {.script = line1022, .args = {"z"}}},
      {"an option at the end of the file is a plain word", {"s\n-module\n"}, {.script = "s", .args = {"-module"}}},
      {"options compare without case", {"-SCRIPTDEBUG\n2\n"}, {.debug = 2}},
      {"a NUL byte ends the text of its line", {std::string("s\0x\nt\n", 6)}, {.script = "s", .args = {"t"}}},
      {"empty file", {""}, {}},
      {"only line ends", {"\n\r\n\n"}, {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The running number gives each row a file of its own.
    std::string path = File("case" + std::to_string(index++) + ".txt", c.words[0]);
    const AppParameters& p = Parse({"@" + path});
    EXPECT_EQ(p.ModuleName, c.expected.module);
    EXPECT_EQ(p.ScriptName, c.expected.script);
    EXPECT_EQ(p.ScriptArgs, c.expected.args);
    EXPECT_EQ(p.ScriptDebugLevel, c.expected.debug);
    // Holds for the empty file too: the flag says that a response file was taken, not that it held
    // any words.
    EXPECT_TRUE(p.ResponseFileParsed);
    EXPECT_TRUE(output_.messages.empty()) << output_.text;
  }
}

// The file's words act as if typed where the "@" word stands: they override the module given
// before it, and the -log that follows overrides theirs.
TEST_F(ResponseFileTest, TakesEffectAtItsPositionInTheCommandLine) {
  std::string path = File("args.txt", "-module\nfrom-file\n-log\nfile.log\n");
  const AppParameters& p = Parse({"-module", "before", "-log", "before.log", "@" + path, "-log", "after.log", "s"});
  EXPECT_EQ(p.ModuleName, "from-file");
  EXPECT_EQ(p.LogFile, "after.log");
  EXPECT_EQ(p.ScriptName, "s");
}

// The script name is already "one" when the file is reached, so the file's first word is an
// argument and does not replace it.
TEST_F(ResponseFileTest, PlainWordsContinueTheScriptArguments) {
  std::string path = File("args.txt", "two\nthree\n");
  const AppParameters& p = Parse({"one", "@" + path, "four"});
  EXPECT_EQ(p.ScriptName, "one");
  EXPECT_EQ(p.ScriptArgs, (std::vector<std::string>{"two", "three", "four"}));
}

// A second "@" word is dropped without a message, whether it stands on the command line or inside
// the first file, and it does not become the script name either. Each file that must stay unread
// sets something visible: -log in the second, -nologo in the inner one.
TEST_F(ResponseFileTest, OnlyTheFirstResponseFileIsRead) {
  std::string first = File("first.txt", "-module\nfirst\n@" + dir_.Path("inner.txt") + "\n");
  std::string second = File("second.txt", "-log\nsecond.log\n");
  File("inner.txt", "-nologo\n");
  const AppParameters& p = Parse({"@" + first, "@" + second, "s"});
  EXPECT_EQ(p.ModuleName, "first");
  EXPECT_EQ(p.LogFile, "");
  EXPECT_FALSE(p.NoLogo);
  EXPECT_EQ(p.ScriptName, "s");
  EXPECT_TRUE(output_.messages.empty()) << output_.text;
}

TEST_F(ResponseFileTest, MissingFileWarnsAndParsingGoesOn) {
  std::string path = dir_.Path("missing.txt");
  // The second file exists and could be read; it is passed over because the missing one has
  // already used up the single response file.
  const AppParameters& p = Parse({"@" + path, "s", "@" + File("late.txt", "-nologo\n")});
  EXPECT_EQ(output_.messages, std::vector<std::string>{Warning(path, "Failed to open response file.")});
  EXPECT_TRUE(p.ResponseFileParsed);  // taken, even though it failed
  EXPECT_FALSE(p.NoLogo);
  EXPECT_EQ(p.ScriptName, "s");
}

// A lone "@" is not a script name: it counts as a response file with an empty path, and parsing
// goes on with the next word.
TEST_F(ResponseFileTest, AnEmptyPathIsAFileThatCannotBeOpened) {
  const AppParameters& p = Parse({"@", "s"});
  EXPECT_EQ(output_.messages, std::vector<std::string>{Warning("", "Failed to open response file.")});
  EXPECT_EQ(p.ScriptName, "s");
}

TEST_F(ResponseFileTest, BackslashesInThePathAreSeparators) {
  std::string path = File("sub/args.txt", "from-sub\n");
  // On POSIX systems a backslash is an ordinary character in file names, so this path opens only
  // if it is turned into a separator first.
  std::string windows_path = dir_.Path("sub") + "\\args.txt";
  const AppParameters& p = Parse({"@" + windows_path});
  EXPECT_EQ(p.ScriptName, "from-sub");
  EXPECT_TRUE(output_.messages.empty()) << output_.text;
}

// Goes through the constructor, as a real run does. The file's "arg" comes before "more" because
// the file is expanded in place.
TEST_F(ResponseFileTest, ResponseFileOnTheRealCommandLine) {
  std::string path = File("args.txt", "-nologo\n\nmyscript\narg\n");
  std::vector<std::string> words = {"QRLScriptConsole", "@" + path, "more"};
  std::vector<const char*> pointers = Words(words);
  AppParameters params(&output_, static_cast<int>(pointers.size()), pointers.data());
  EXPECT_TRUE(params.NoLogo);
  EXPECT_EQ(params.ScriptName, "myscript");
  EXPECT_EQ(params.ScriptArgs, (std::vector<std::string>{"arg", "more"}));
}

}  // namespace
