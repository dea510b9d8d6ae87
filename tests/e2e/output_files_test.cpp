// The files a user names for the real binary's output (-saveworld,
// -calllog, -log) and -world's input: standard streams and descriptors,
// links, modes, two options on one file, and stop signals while such a file
// (a FIFO) holds the run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "support/action_names.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";
const std::string kExamples = QRL_BINARY_DIR "/examples";

class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
  }

  // The program (or /bin/sh when `shell` is given: a command line in which
  // "$0" "$@" is the program and the words) run quietly in the test folder.
  qrl_test::RunResult Run(const std::vector<std::string>& words, const std::string& stdin_text = {},
                          const std::string& shell = {}) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = {"-nologo", "-installdir", dir_.Path("home"), "-home", dir_.Path("home")};
    request.args.insert(request.args.end(), words.begin(), words.end());
    if (!shell.empty()) {
      request.args.insert(request.args.begin(), {"-c", shell, kProgram});
      request.program = "/bin/sh";
    }
    request.environment = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                           "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    request.working_directory = dir_.Path();
    request.stdin_text = stdin_text;
    request.time_limit_seconds = 20;
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.started);
    EXPECT_FALSE(result.timed_out);
    result.out = WithoutInstallWarning(result.out);
    return result;
  }

  // The output less the install folder's discovery warning, which a run
  // without a Wine prefix may print.
  static std::string WithoutInstallWarning(const std::string& out) {
    std::string kept;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      end = end == std::string::npos ? out.size() : end + 1;
      const std::string line = out.substr(start, end - start);
      const bool warning = line.find("registry key") != std::string::npos ||
                           line.find("manually set the install path") != std::string::npos;
      if (!warning) kept += line;
      start = end;
    }
    return kept;
  }

  std::string Read(const std::string& relative) const { return qrl_test::ReadFile(dir_.Path(relative)); }

  mode_t ModeOf(const std::string& relative) const {
    struct stat info {};
    return ::stat(dir_.Path(relative).c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }

  qrl_test::TempDir dir_;
};

const std::string kWorld = "{\"globals\": {\"int\": {\"kept\": 7}}}\n";

// Two options writing (or reading and writing) one file would lose one of
// them: the run is refused before anything is opened, whatever name each
// gives the file. -world and -saveworld on one file keep a world from run
// to run.
TEST_F(OutputFilesTest, TwoOptionsNamingOneFileAreRefusedBeforeAnythingRuns) {
  dir_.WriteFile("g.json", kWorld);
  std::filesystem::create_symlink("g.json", dir_.Path("soft.json"));
  std::filesystem::create_hard_link(dir_.Path("g.json"), dir_.Path("hard.json"));
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {{"-world", "g.json", "-calllog", "g.json"},
       "ERROR: -world 'g.json' and -calllog 'g.json' name the same file.\n"},
      {{"-log", "s.json", "-saveworld", "s.json"},
       "ERROR: -log 's.json' and -saveworld 's.json' name the same file.\n"},
      {{"-calllog", "c.jsonl", "-log", "./c.jsonl"},
       "ERROR: -calllog 'c.jsonl' and -log './c.jsonl' name the same file.\n"},
      {{"-world", "g.json", "-log", "soft.json"}, "ERROR: -world 'g.json' and -log 'soft.json' name the same file.\n"},
      {{"-world", "hard.json", "-saveworld", "x.json", "-calllog", "g.json"},
       "ERROR: -world 'hard.json' and -calllog 'g.json' name the same file.\n"},
      // -world and -log find an existing file in any letter case.
      {{"-world", "G.JSON", "-calllog", "g.json"},
       "ERROR: -world 'G.JSON' and -calllog 'g.json' name the same file.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = c.options;
    words.push_back(kExamples + "/hello");
    words.push_back("3");
    qrl_test::RunResult run = Run(words);
    EXPECT_EQ(run.exit_code, 64) << c.message;
    EXPECT_EQ(run.out, c.message);
    EXPECT_EQ(Read("g.json"), kWorld);
    for (const char* never : {"s.json", "c.jsonl", "x.json"}) EXPECT_FALSE(std::filesystem::exists(dir_.Path(never)));
  }
  qrl_test::RunResult run = Run({"-world", "g.json", "-saveworld", "soft.json", kExamples + "/hello", "3"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.Path("soft.json")));
  EXPECT_NE(Read("g.json").find("\"kept\": 7"), std::string::npos);
}

// -world - reads standard input; "-" and /dev/stdout are standard output,
// /dev/stderr and /dev/fd/2 standard error, each in its place.
TEST_F(OutputFilesTest, StandardStreamsAndDescriptors) {
  qrl_test::RunResult run = Run({"-world", "-", "-saveworld", "-", kExamples + "/hello", "5"}, kWorld);
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_EQ(run.out,
            "PrintString: Hello\nQRSCRIPTHOST: No call was answered by a stub.\n"
            "{\n  \"globals\": {\n    \"int\": {\n      \"kept\": 7\n    }\n  }\n}\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("-")));

  run = Run({"-world", "-", "-saveworld", "/dev/stdout", "-calllog", "/dev/stderr", kExamples + "/hello", "0"},
            kWorld);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("\"kept\": 7"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("\"action\":\"PrintString\""), std::string::npos) << run.err;

  run = Run({"-stubs", "-saveworld", "/dev/fd/2", kExamples + "/hello", "0"});
  EXPECT_EQ(run.err, "{}\n");
}

// New files get mode 0666 less the umask; a link the user names is
// followed, for each of the output options.
TEST_F(OutputFilesTest, NewFilesFollowTheUmaskAndLinksAreFollowed) {
  qrl_test::RunResult run = Run({"-stubs", "-saveworld", "w.json", "-calllog", "c.jsonl", "-log", "l.log",
                                 kExamples + "/hello", "0"},
                                {}, "umask 027; exec \"$0\" \"$@\"");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(ModeOf("w.json"), 0640u);
  EXPECT_EQ(ModeOf("c.jsonl"), 0640u);
  EXPECT_EQ(ModeOf("l.log"), 0640u);

  dir_.MakeDirectory("real");
  for (const char* name : {"w.json", "c.jsonl", "l.log"}) {
    std::filesystem::create_symlink(std::string("real/") + name, dir_.Path(std::string("link-") + name));
  }
  dir_.WriteFile("real/w.json", "old");
  run = Run({"-stubs", "-saveworld", "link-w.json", "-calllog", "link-c.jsonl", "-log", "link-l.log",
             kExamples + "/hello", "0"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(Read("real/w.json"), "{}\n");
  EXPECT_NE(Read("real/c.jsonl").find("\"action\":\"PrintString\""), std::string::npos);
  EXPECT_NE(Read("real/l.log").find("PrintString: Hello"), std::string::npos);
  for (const char* name : {"w.json", "c.jsonl", "l.log"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.Path(std::string("link-") + name))) << name;
  }
}

// A FIFO that holds the run (no reader comes, or the reader does not read)
// gives way to SIGTERM and SIGHUP: the run ends by the signal, its work
// folder cleaned up, where before the open or the write was retried for
// ever.
TEST_F(OutputFilesTest, StopSignalsEndARunHeldByAFifo) {
  // Some 200 KB of world: more than a pipe holds.
  std::string big = "{\"objects\": [";
  for (int i = 0; i < 4000; ++i) {
    big += (i ? "," : "") + std::string("{\"key\": \"o") + std::to_string(i) + "\", \"type\": \"item\"}";
  }
  big += "]}\n";
  dir_.WriteFile("big.json", big);
  // Prints until the instruction budget ends it: far more than a pipe holds.
  ncs_asm::Assembler spam;
  ncs_asm::Label loop = spam.Here("loop");
  spam.Const("spam spam spam spam spam spam spam spam").Action(qrl_test::ActionNumber("PrintString"), 1).Jmp(loop);
  spam.WriteFile(dir_.Path("spam.ncs"));
  struct Case {
    std::string what;
    std::vector<std::string> options;
    std::string reader;  // what holds the FIFO open for reading, if anything
    const char* signal;
    std::string status;
    std::string script = kExamples + "/hello";
  };
  const Case cases[] = {
      {"save, no reader, SIGTERM", {"-saveworld", "fifo"}, "", "TERM", "status 143\n"},
      {"save, no reader, SIGHUP", {"-saveworld", "fifo"}, "", "HUP", "status 129\n"},
      {"call log, no reader", {"-stubs", "-calllog", "fifo"}, "", "TERM", "status 143\n"},
      {"save, a reader that does not read",
       {"-world", "big.json", "-saveworld", "fifo"},
       "sleep 30 <fifo >/dev/null 2>&1 & reader=$!; ",
       "TERM",
       "status 143\n"},
      // The stub summary still goes to the log after the stop.
      {"log, a reader that does not read",
       {"-stubs", "-log", "fifo"},
       "sleep 30 <fifo >/dev/null 2>&1 & reader=$!; ",
       "TERM",
       "status 143\n",
       "spam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.Path("fifo"));
    ASSERT_EQ(::mkfifo(dir_.Path("fifo").c_str(), 0600), 0);
    std::vector<std::string> words = c.options;
    words.push_back(c.script);
    words.push_back("0");
    const std::string shell = "reader=; " + c.reader +
                              "\"$0\" \"$@\" >/dev/null & program=$!; "
                              "(sleep 1; kill -" +
                              c.signal +
                              " $program) >/dev/null 2>&1 & wait $program; echo \"status $?\"; "
                              "[ -n \"$reader\" ] && kill $reader; true";
    qrl_test::RunResult run = Run(words, {}, shell);
    EXPECT_EQ(run.out, c.status);
    EXPECT_TRUE(std::filesystem::is_empty(dir_.Path("tmp")));
  }
}

}  // namespace
