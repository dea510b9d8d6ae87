// -test with the real binary: a suite of cases in a temporary folder, with
// passing cases, a failing case of every kind of expectation, a case that
// times out and one whose process is killed by a signal, malformed case
// files; the TAP report read by prove, the JUnit report checked against a
// schema by xmllint and read by Python's XML parser; -update; and a module
// suite whose cases read the module archive at once from parallel children.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ncs_asm/assembler.h"
#include "support/action_names.h"
#include "support/erf_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The macros are joined to the literals at compile time, so QRL_BINARY_DIR and QRL_SOURCE_DIR must
// expand to string literals without a slash at the end. The program and the compiled examples come
// from the build tree, and the schema from the source tree.
const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";
const std::string kExamples = QRL_BINARY_DIR "/examples";
const std::string kSchema = QRL_SOURCE_DIR "/tests/e2e/data/junit.xsd";

// "PrintString(\"waiting\"); DelayCommand(3600.0, PrintString(\"an hour later\"))"
std::string WaitingScript() {
  // The delayed print is compiled in line, between STORE_STATE and the label queue. DelayCommand
  // takes two arguments, the stored state and the seconds. The float is pushed last, so it is on
  // top of the stack as the first parameter.
  ncs_asm::Assembler a;
  ncs_asm::Label main = a.NewLabel("main");
  ncs_asm::Label queue = a.NewLabel("queue");
  a.Jsr(main).Retn();
  a.Bind(main);
  a.Const("waiting").Action(qrl_test::ActionNumber("PrintString"), 1);
  // The jump to queue steps over the delayed part on the first pass. Without it "an hour later"
  // would be printed at once. The part has its own Retn because it is run later, apart from main.
  a.Op(script_vm::Opcode::STORE_STATE, script_vm::TypeCode{0x10}, {0, 0}).Jmp(queue);
  a.Const("an hour later").Action(qrl_test::ActionNumber("PrintString"), 1).Retn();
  a.Bind(queue);
  a.Const(3600.0f).Action(qrl_test::ActionNumber("DelayCommand"), 2).Retn();
  // The string is built from the two iterators, which keeps zero bytes. Compiled code contains
  // them, and a conversion through a C string would end at the first one.
  std::vector<uint8_t> bytes = a.Build();
  return std::string(bytes.begin(), bytes.end());
}

// Reads the file byte for byte, which the comparisons with the text after -update rely on. A file
// that can't be opened gives an empty text and no error, so a missing report shows up as a failed
// find in the test that wanted it.
std::string ReadText(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::stringstream text;
  text << stream.rdbuf();
  return text.str();
}

class TestSuiteTest : public ::testing::Test {
 protected:
  // The suite folder holds scripts and a world but no case file, so a test runs just the cases it
  // writes itself. greet.json is not taken for a case file; those here end in .test.json. The
  // program is started in work, not in suite, so the relative script names in a case file can't be
  // found by way of the working folder: they have to be resolved from the case file's own folder.
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
    dir_.MakeDirectory("work");
    dir_.MakeDirectory("suite");
    fs::copy_file(kExamples + "/hello.ncs", dir_.Path("suite/hello.ncs"));
    fs::copy_file(kExamples + "/onenter.ncs", dir_.Path("suite/onenter.ncs"));
    fs::copy_file(kExamples + "/greet.ncs", dir_.Path("suite/greet.ncs"));
    fs::copy_file(QRL_SOURCE_DIR "/examples/greet.json", dir_.Path("suite/greet.json"));
    dir_.WriteFile("suite/waiting.ncs", WaitingScript());
  }

  // HOME, WINEPREFIX and TMPDIR lead into the test's own folder, and the Wine prefix named there
  // is not created, so a user's installation has no part in the result. TMPDIR is the folder that
  // ExpectTemporaryFolderEmpty looks at afterwards. The 60 seconds are for the whole suite, not
  // for one case.
  qrl_test::RunResult Run(std::vector<std::string> args) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = std::move(args);
    request.environment = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                           "TMPDIR=" + dir_.Path("tmp") + "/", "PATH=/usr/bin:/bin", "LC_ALL=C"};
    request.working_directory = dir_.Path("work");
    request.time_limit_seconds = 60;
    return qrl_test::RunCommand(request);
  }

  // Nothing of the suite's children is left in the temporary folder.
  void ExpectTemporaryFolderEmpty() {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.Path("tmp"))) left.push_back(entry.path().filename());
    // The message after << is evaluated only when the check fails. That matters here, since
    // front() on an empty vector is undefined.
    EXPECT_TRUE(left.empty()) << left.front();
  }

  qrl_test::TempDir dir_;
};

// One passing case and one failing case of each kind of expectation, and a
// case past its time limit.
const char kMixedSuite[] = R"({
  "defaults": {"script": "hello.ncs", "args": ["5"]},
  "cases": [
    {"name": "passes", "expect": {"status": 5, "output": ["PrintString: Hello"],
      "calls": [{"action": "PrintString", "args": [{"string": "Hello"}]}]}},
    {"name": "status", "expect": {"status": 3}},
    {"name": "output", "expect": {"output": ["Goodbye"]}},
    {"name": "contains", "expect": {"output_contains": ["Nope"]}},
    {"name": "matches", "expect": {"output_matches": "^Bye$"}},
    {"name": "calls", "expect": {"calls": [{"action": "PrintString"}, {"action": "PrintString", "args": [{"string": "Again"}]}]}},
    {"name": "not called", "expect": {"not_called": ["PrintString"]}},
    {"name": "world", "script": "greet.ncs", "args": [], "world": "greet.json",
      "expect": {"world": {"objects": {"aria": {"gold": 999, "locals": {"int": {"visits": 1}}}, "nobody": {"gold": 1}}}}},
    {"name": "stubs", "script": "onenter.ncs", "args": [], "stubs": true, "expect": {"max_stubbed_calls": 0}},
    {"name": "too slow", "script": "waiting.ncs", "args": [], "fasttime": false, "timeout": 1}
  ]
})";

// hello.ncs run with the argument 5 prints "Hello" and ends with status 5, so the first case
// passes and the cases after it that use hello.ncs get one expectation wrong apiece. The world,
// stubs and time limit cases bring scripts of their own. Four jobs run at once, yet the report
// must keep the order of the file.
TEST_F(TestSuiteTest, ReportsEveryKindOfFailureAndGoesOnPastATimeout) {
  dir_.WriteFile("suite/mixed.test.json", kMixedSuite);
  const qrl_test::RunResult run = Run({"-test", dir_.Path("suite"), "-jobs", "4"});
  ASSERT_TRUE(run.exited) << run.out;
  EXPECT_EQ(run.exit_code, 1) << run.out;
  const std::string name = dir_.Path("suite/mixed.test.json") + ": ";
  // One line per case, in the file's order.
  size_t at = 0;
  // The search goes on from the last hit, so the loop checks the order as well as the presence of
  // the lines. The newline in front ties a verdict to the start of a line, and ++at steps past
  // that newline so that the same line isn't found twice. The detail lines between two verdicts
  // are passed over.
  for (const char* line : {"ok   ", "FAIL ", "FAIL ", "FAIL ", "FAIL ", "FAIL ", "FAIL ", "FAIL ", "FAIL ", "FAIL "}) {
    at = run.out.find(std::string("\n") + line + name, at);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << run.out;
    ++at;
  }
  // The texts follow from the suite. hello.ncs calls PrintString once, so the first of the two
  // call patterns is met by call 1 and the second has nothing left to match. greet.ncs leaves aria
  // with 60 gold where 999 is expected, and the world has no object "nobody".
  for (const char* detail : {
           "exit status: expected 3, got 5",
           "@@ -1,1 +1,1 @@\n      -Goodbye\n      +PrintString: Hello\n",
           "this line is not in the output:\n      Nope\n",
           "the output does not match /^Bye$/:\n      PrintString: Hello\n",
           "call pattern 2 of 2 not found after call 1",
           "{\"action\":\"PrintString\",\"args\":[{\"string\":\"Again\"}]}",
           "PrintString must not be called, but was:",
           "objects.aria.gold: expected 999, got 60\n",
           "objects.nobody: expected an object, there is none\n",
           "1 call was answered by a stub, at most 0 may be:",
           "\"action\":\"EffectHeal\"",
           "the run was killed at its time limit; its output:\n      PrintString: waiting\n",
       }) {
    EXPECT_NE(run.out.find(detail), std::string::npos) << detail << "\nin\n" << run.out;
  }
  // The world's fields that match are not reported.
  EXPECT_EQ(run.out.find("visits"), std::string::npos) << run.out;
  // The case past its time limit counts as a failure and not as an error: with the eight wrong
  // expectations and one passing case that makes 9 failed and 1 passed, the ten cases of the file.
  EXPECT_NE(run.out.find("\n1 passed, 9 failed, 0 errors, 0 skipped ("), std::string::npos) << run.out;
  ExpectTemporaryFolderEmpty();
}

TEST_F(TestSuiteTest, CaseKilledBySignalIsAFailureAndTheSuiteGoesOn) {
  // The case to be killed has a folder to itself because its process is found by its working
  // folder. In suite/ the process of the zz case would match too, and the wrong one could be
  // ended.
  dir_.MakeDirectory("suite/slow");
  dir_.WriteFile("suite/slow/crash.test.json", R"({"script": "../waiting.ncs", "fasttime": false})");
  dir_.WriteFile("suite/zz.test.json", R"({"script": "hello.ncs", "args": ["0"], "expect": {"status": 0}})");
  // The waiting case's process runs in its case file's folder: found by
  // that, and ended as a crash would end it (an abort: the sanitizers'
  // builds turn a SIGSEGV into an exit of their own).
  std::thread killer([this] {
    // The thread must be started before Run, which blocks until the suite has ended. It looks up
    // to 2000 times with 10 ms between, at least 20 seconds in all, and then gives up, so join
    // comes back even if the process is not found. It returns after the first hit and so sends one
    // signal.
    const fs::path folder = dir_.Path("suite/slow");
    for (int attempt = 0; attempt < 2000; ++attempt) {
      for (const auto& entry : fs::directory_iterator("/proc")) {
        std::error_code error;
        // The error code form is needed: /proc also has entries that are no processes, and
        // processes can end or be closed to this user while the loop runs. The throwing form would
        // end the test program, as an exception that leaves a thread calls std::terminate.
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", error);
        if (!error && cwd == folder) {
          ::kill(std::stoi(entry.path().filename()), SIGABRT);
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const qrl_test::RunResult run = Run({"-test", dir_.Path("suite"), "-jobs", "1"});
  // The join has to come before the first ASSERT. A failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole program.
  killer.join();
  ASSERT_TRUE(run.exited) << run.out;
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("FAIL " + dir_.Path("suite/slow/crash.test.json") + ": crash ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the run ended by signal 6; its output:"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("ok   " + dir_.Path("suite/zz.test.json") + ": zz ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 passed, 1 failed, 0 errors"), std::string::npos) << run.out;
  ExpectTemporaryFolderEmpty();
}

// Ctrl+C during a suite: the cases' processes go, the work folder is
// removed, the case it stopped is an error, and the suite ends by the
// signal.
TEST_F(TestSuiteTest, InterruptedSuiteCleansUpAndEndsByTheSignal) {
  // The first case is quick and its report line is the cue for the signal; the second would wait
  // an hour of real time. Its own limit of 60 seconds is longer than the 30 of the request, so the
  // suite can end in time only because of the signal, not because the case ran out of time.
  dir_.WriteFile("suite/stop.test.json", R"([
    {"name": "first", "script": "hello.ncs", "args": ["0"]},
    {"name": "second", "script": "waiting.ncs", "fasttime": false, "timeout": 60}
  ])");
  // The request is filled in here and not by Run, which has no way to ask for a signal. The
  // folders and the environment are the same as there.
  qrl_test::RunRequest request;
  request.program = kProgram;
  request.args = {"-test", dir_.Path("suite"), "-jobs", "1"};
  request.environment = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                         "TMPDIR=" + dir_.Path("tmp") + "/", "PATH=/usr/bin:/bin", "LC_ALL=C"};
  request.working_directory = dir_.Path("work");
  request.signal_after_output = ": first (";
  request.signal_number = SIGINT;
  request.time_limit_seconds = 30;
  const qrl_test::RunResult run = qrl_test::RunCommand(request);
  ASSERT_TRUE(run.signal_sent) << run.out;
  EXPECT_FALSE(run.timed_out);
  // As every run the program makes: the shell sees 128 + 2.
  EXPECT_EQ(run.signal, SIGINT) << run.out;
  EXPECT_NE(run.out.find("ERROR " + dir_.Path("suite/stop.test.json") + ": second ("), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1 passed, 0 failed, 1 errors"), std::string::npos) << run.out;
  ExpectTemporaryFolderEmpty();
}

TEST_F(TestSuiteTest, MalformedCaseFilesEndTheSuiteWithStatus2BeforeAnythingRuns) {
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad bad[] = {
      {"{\n  \"script\": \"hello.ncs\",\n  \"expect\": {\"status\": }\n}",
       "', line 3, column 24: syntax error while parsing value - unexpected '}'"},
      {R"({"script": "hello.ncs", "expect": {"stauts": 1}})", "', at expect.stauts: unknown expectation \"stauts\"."},
      {R"({"cases": [{"name": "a", "script": "hello.ncs"}, {"name": "b", "script": "x", "args": [1]}]})",
       "', at cases[1].args[0]: expected a text."},
      {R"({"cases": [{"name": "a", "script": "hello.ncs", "expect": {"status": 256}}]})",
       "', at cases[0].expect.status: expected an integer from 0 to 255."},
      {R"({"script": "hello.ncs", "expect": {"output_matches": "(["}})",
       "', at expect.output_matches: not a valid regular expression"},
      {R"([{"name": "a", "script": "hello.ncs"}, {"name": "a", "script": "hello.ncs"}])",
       "', at [1]: a second case named \"a\"."},
      {R"({"defaults": {"stubs": 1}, "cases": [{"name": "a", "script": "hello.ncs"}]})",
       "', at defaults.stubs: expected true or false."},
  };
  for (const Bad& b : bad) {
    dir_.WriteFile("suite/bad.test.json", b.text);
    const qrl_test::RunResult run = Run({"-test", dir_.Path("suite/bad.test.json")});
    EXPECT_EQ(run.exit_code, 2) << b.text;
    EXPECT_NE(run.out.find("ERROR: Case file '" + dir_.Path("suite/bad.test.json") + b.message), std::string::npos)
        << b.text << "\n" << run.out;
    // The word "passed" belongs to the summary line, so its absence shows that the suite stopped
    // before it had run a case.
    EXPECT_EQ(run.out.find("passed"), std::string::npos) << run.out;
  }
  const qrl_test::RunResult missing = Run({"-test", dir_.Path("nowhere")});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.out.find("ERROR: Test path '" + dir_.Path("nowhere") + "' is no case file or folder."),
            std::string::npos);
  EXPECT_EQ(Run({"-test", dir_.Path("suite"), "-jobs", "none"}).exit_code, 2);
  ExpectTemporaryFolderEmpty();
}

// Of the ten names in the file just "passes" contains "pass", so a part of the name is enough for
// the filter. The cases left out are not counted as skipped, and their failures don't touch the
// exit status, which is 0 here against 1 for the whole file.
TEST_F(TestSuiteTest, FilterSelectsCasesByName) {
  dir_.WriteFile("suite/mixed.test.json", kMixedSuite);
  const qrl_test::RunResult run = Run({"-test", dir_.Path("suite"), "-filter", "pass"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("\n1 passed, 0 failed, 0 errors, 0 skipped"), std::string::npos) << run.out;
}

TEST_F(TestSuiteTest, TapIsReadByProve) {
  dir_.WriteFile("suite/mixed.test.json", kMixedSuite);
  // The path this case requires does not exist, so it is skipped. It has no name of its own and is
  // reported under that of its file, "skipped". It comes after the ten cases of mixed.test.json
  // and so gets number 11.
  dir_.WriteFile("suite/skipped.test.json", R"({"script": "hello.ncs", "requires": "no/such/data"})");
  const qrl_test::RunResult run = Run({"-test", dir_.Path("suite"), "-tap"});
  EXPECT_EQ(run.exit_code, 1);
  const std::string tap = dir_.WriteFile("out.tap", run.out);
  const std::string prove_out = dir_.Path("prove.txt");
  // With --exec cat, prove "runs" the saved report by printing it, and so reads the program's TAP
  // as it would read that of a live test. The status of this command is not looked at, since nine
  // of the cases fail on purpose.
  const std::string command = "prove -v --exec 'cat' " + tap + " > " + prove_out + " 2>&1";
  std::system(command.c_str());
  const std::string report = ReadText(prove_out);
  // prove knows each test's verdict, the skip and the failed numbers.
  EXPECT_NE(report.find("ok 1 - "), std::string::npos) << report;
  EXPECT_NE(report.find("not ok 2 - "), std::string::npos) << report;
  EXPECT_NE(report.find("ok 11 - " + dir_.Path("suite/skipped.test.json") + ": skipped # SKIP no "), std::string::npos)
      << report;
  // The skipped test counts as ok for prove: 11 tests less the 9 failed ones, numbers 2 to 10,
  // leaves the passing case and the skip.
  EXPECT_NE(report.find("Failed 9/11 subtests"), std::string::npos) << report;
  EXPECT_NE(report.find("Failed tests:  2-10"), std::string::npos) << report;
  // It reads the stream without a complaint of its own.
  EXPECT_EQ(report.find("Parse errors"), std::string::npos) << report;
  EXPECT_EQ(report.find("Unknown TAP token"), std::string::npos) << report;

  // A suite that passes passes for prove.
  const qrl_test::RunResult passing =
      Run({"-test", dir_.Path("suite/mixed.test.json"), "-filter", "passes", "-tap"});
  const std::string passing_tap = dir_.WriteFile("passing.tap", passing.out);
  const int status = std::system(("prove --exec 'cat' " + passing_tap + " > " + prove_out + " 2>&1").c_str());
  EXPECT_EQ(status, 0) << ReadText(prove_out) << passing.out;
  EXPECT_NE(ReadText(prove_out).find("Result: PASS"), std::string::npos) << ReadText(prove_out);
}

TEST_F(TestSuiteTest, JUnitReportFollowsTheSchemaAndIsReadByPython) {
  dir_.WriteFile("suite/mixed.test.json", kMixedSuite);
  // A script's output with a control character and a byte that is not UTF-8.
  ncs_asm::Assembler a;
  ncs_asm::Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  // The space after each hex escape is needed: an escape takes in as many hex digits as follow, so
  // an "a" right after \x07 would become part of it. XML 1.0 allows neither the control character
  // nor a stray 0xFF byte in UTF-8 text, and the <&> at the end must come back from the report
  // unchanged.
  a.Const(std::string_view("bell \x07 and \xff <&>")).Action(qrl_test::ActionNumber("PrintString"), 1).Retn();
  std::vector<uint8_t> bytes = a.Build();
  dir_.WriteFile("suite/odd.ncs", std::string(bytes.begin(), bytes.end()));
  // The script ends with status 0, so this case fails on purpose and its entry has both a failure
  // message and the odd output.
  dir_.WriteFile("suite/odd.test.json", R"({"script": "odd.ncs", "expect": {"status": 1}})");
  const std::string xml = dir_.Path("report.xml");
  const qrl_test::RunResult run = Run({"-test", dir_.Path("suite"), "-junit", xml});
  EXPECT_EQ(run.exit_code, 1);
  const std::string lint = "xmllint --noout --schema " + kSchema + " " + xml + " > " + dir_.Path("lint.txt") + " 2>&1";
  EXPECT_EQ(std::system(lint.c_str()), 0) << ReadText(dir_.Path("lint.txt"));
  // The script prints one line for each case, with newlines in the output turned into a backslash
  // and an n, which is why the texts below have \\n. It compares with None because an ElementTree
  // element without children counts as false, and a failure that has text alone would be taken for
  // none.
  const std::string python = dir_.WriteFile("read.py", R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for suite in root.findall("testsuite"):
    for case in suite.findall("testcase"):
        failure = case.find("failure")
        out = case.find("system-out").text or ""
        print(case.get("name"), "|", "FAIL" if failure is not None else "ok", "|",
              failure.get("message") if failure is not None else "", "|", out.replace("\n", "\\n"))
print("totals", root.get("tests"), root.get("failures"), root.get("errors"))
)");
  const std::string command = "python3 " + python + " " + xml + " > " + dir_.Path("py.txt") + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::string read = ReadText(dir_.Path("py.txt"));
  EXPECT_NE(read.find("passes | ok |  | PrintString: Hello\\n"), std::string::npos) << read;
  EXPECT_NE(read.find("status | FAIL | exit status 5, expected 3 | PrintString: Hello\\n"), std::string::npos) << read;
  // EF BF BD is U+FFFD in UTF-8: both bytes that the report can't hold are replaced by that
  // character, one for one, and the text around them stays.
  EXPECT_NE(read.find("odd | FAIL | exit status 0, expected 1 | PrintString: bell \xEF\xBF\xBD and \xEF\xBF\xBD <&>"),
            std::string::npos)
      << read;
  // Tests, failures and errors: the ten mixed cases and the odd one make 11, and the 9 mixed
  // failures and the odd one make 10.
  EXPECT_NE(read.find("totals 11 10 0"), std::string::npos) << read;
}

TEST_F(TestSuiteTest, UpdateRecordsTheRunsKeepingTheFilesLayout) {
  // The two cases take different paths. The first has no "expect", so a whole one is added with
  // the status and the output. The second has one, and in it just the values that were wrong
  // change: status 3 to 0 and gold 1 to 60. The call pattern without arguments and the tag already
  // match and stay as written. No output is added there, as the case didn't ask for it.
  const std::string original = R"({
    "defaults": {"script": "greet.ncs", "world": "greet.json"},
    "cases": [
        {"name": "new baseline", "script": "hello.ncs", "args": ["7"]},
        {
            "name": "greet",
            "expect": {
                "status": 3,
                "calls": [{"action": "GiveGoldToCreature"}],
                "world": {"objects": {"aria": {"gold": 1, "tag": "PLAYER"}}}
            }
        }
    ]
}
)";
  const std::string file = dir_.WriteFile("suite/update.test.json", original);
  const qrl_test::RunResult update = Run({"-test", dir_.Path("suite"), "-update"});
  EXPECT_EQ(update.exit_code, 0) << update.out;
  EXPECT_NE(update.out.find("Updated " + file), std::string::npos) << update.out;
  const std::string expected = R"({
    "defaults": {"script": "greet.ncs", "world": "greet.json"},
    "cases": [
        {"name": "new baseline", "script": "hello.ncs", "args": ["7"], "expect": {
            "status": 7,
            "output": [
                "PrintString: Hello",
                "QRSCRIPTHOST: No call was answered by a stub."
            ]
        }},
        {
            "name": "greet",
            "expect": {
                "status": 0,
                "calls": [{"action": "GiveGoldToCreature"}],
                "world": {"objects": {"aria": {"gold": 60, "tag": "PLAYER"}}}
            }
        }
    ]
}
)";
  EXPECT_EQ(ReadText(file), expected);
  // The recorded baseline passes, and a second update changes nothing.
  const qrl_test::RunResult again = Run({"-test", dir_.Path("suite")});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_EQ(Run({"-test", dir_.Path("suite"), "-update"}).exit_code, 0);
  EXPECT_EQ(ReadText(file), expected);
  // A case that cannot run to its end is not recorded: status 1.
  dir_.WriteFile("suite/slow.test.json", R"({"script": "waiting.ncs", "fasttime": false, "timeout": 1})");
  // The print is due after 3600 seconds of real time and the limit is 1 second, so there is no
  // complete run to record.
  const qrl_test::RunResult slow = Run({"-test", dir_.Path("suite/slow.test.json"), "-update"});
  EXPECT_EQ(slow.exit_code, 1) << slow.out;
  EXPECT_NE(slow.out.find("WARNING: Not recorded: "), std::string::npos) << slow.out;
  ExpectTemporaryFolderEmpty();
}

// A case's self and time horizon are the run's -self and -until.
TEST_F(TestSuiteTest, SelfAndUntilReachTheRun) {
  // In the first case the delayed print is due at 60 minutes, past the horizon of 30, so it is the
  // one pending command that is dropped; "waiting" is printed before that. The last case names an
  // object that greet.json doesn't have. It expects the status 64 that the run then gives, and so
  // it passes too.
  dir_.WriteFile("suite/module_run.test.json", R"([
    {"name": "until", "script": "waiting.ncs", "until": "30min",
     "expect": {"output": ["PrintString: waiting", "Script time reached 30min (-until): 1 pending command dropped."]}},
    {"name": "self", "script": "greet.ncs", "world": "greet.json", "self": "keeper",
     "expect": {"output_contains": ["SendMessageToPC: keeper -> aria: Welcome to the inn! Have 50 gold."]}},
    {"name": "bad self", "script": "greet.ncs", "world": "greet.json", "self": "nobody", "expect": {"status": 64}}
  ])");
  const qrl_test::RunResult run = Run({"-test", dir_.Path("suite")});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("3 passed, 0 failed"), std::string::npos) << run.out;
}

// The repository's example suite passes; without the real modules its
// cases on them are skipped, saying so.
TEST_F(TestSuiteTest, ExampleSuitePasses) {
  // Its cases name the scripts of the build in build/.
  if (fs::path(QRL_BINARY_DIR) != fs::path(QRL_SOURCE_DIR "/build")) {
    GTEST_SKIP() << "the example suite runs the scripts of build/, and this build is " QRL_BINARY_DIR;
  }
  // The number of passed cases is left out of the check below, because it depends on whether the
  // real modules are there: cases without their data are skipped and not failed.
  const qrl_test::RunResult run = Run({"-test", QRL_SOURCE_DIR "/examples/tests"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find(" passed, 0 failed, 0 errors, "), std::string::npos) << run.out;
  if (!fs::exists(QRL_REALDATA_DIR "/moddir/md01")) {
    EXPECT_NE(run.out.find("skip " QRL_SOURCE_DIR "/examples/tests/realdata_module.test.json: md01 "), std::string::npos)
        << run.out;
  }
}

// -coverage over a suite: the counts of every case's process in one report,
// a case that was killed adding nothing.
TEST_F(TestSuiteTest, CoverageAddsUpTheCasesProcesses) {
  dir_.WriteFile("suite/coverage.test.json", R"([
    {"name": "one", "script": "hello.ncs", "args": ["1"]},
    {"name": "two", "script": "hello.ncs", "args": ["2"]},
    {"name": "three", "script": "hello.ncs", "args": ["3"]},
    {"name": "slow", "script": "waiting.ncs", "fasttime": false, "timeout": 1}
  ])");
  // The three hello cases are one process each and run the first instruction once each, so the
  // line at 0000 must have the count 3 in the merged report. The fourth case is killed after 1
  // second, which makes the status 1, and its script must not show up in the summary.
  const std::string folder = dir_.Path("coverage");
  const qrl_test::RunResult run = Run({"-test", dir_.Path("suite"), "-coverage", folder});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.out.find("Coverage report written to '" + folder + "'.\n"), std::string::npos) << run.out;
  const std::string summary = ReadText(folder + "/summary.txt");
  EXPECT_NE(summary.find("hello.ncs"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("waiting.ncs"), std::string::npos) << summary;
  std::string listing;
  // The listings are read as one text, so the check doesn't depend on how their files are named.
  for (const auto& entry : fs::directory_iterator(folder + "/listings")) listing += ReadText(entry.path());
  EXPECT_NE(listing.find("         3  0000:  RSADDI\n"), std::string::npos) << listing;
  ExpectTemporaryFolderEmpty();
}

// Cases of one module run at once, each reading scripts out of the same
// module archive, loaded once: every child reads its own bytes.
TEST_F(TestSuiteTest, ModuleCasesInParallelEachReadTheArchiveAlone) {
  qrl_test::ErfWriter module;
  std::string cases = "[";
  for (int i = 0; i < 16; ++i) {
    ncs_asm::Assembler a;
    ncs_asm::Label main = a.NewLabel("main");
    a.Jsr(main).Retn();
    a.Bind(main);
    // A long text, so that each copy out of the archive takes many reads.
    a.Const(std::string(20000, static_cast<char>('a' + i)).substr(0, 20) + std::to_string(i))
        .Action(qrl_test::ActionNumber("PrintString"), 1);
    // Each round pushes a text of 60 characters and drops its 4-byte stack slot again. The 200
    // rounds make the script 12,000 characters longer without changing the stack or what it
    // prints.
    for (int k = 0; k < 200; ++k) a.Const(std::string(60, 'x')).Op(script_vm::Opcode::MOVSP, {-4});
    a.Retn();
    std::vector<uint8_t> bytes = a.Build();
    module.Add("s" + std::to_string(i), RESTYPE_NCS, std::string(bytes.begin(), bytes.end()));
    // The case s<i> runs the script s<i> and expects the text of that script alone: for i = 2
    // twenty times "c" and then 2. A child that got another script's bytes would print another
    // letter and number, and its case would fail.
    cases += std::string(i == 0 ? "" : ",") + R"({"name": "s)" + std::to_string(i) +
             R"(", "module": "m1", "home": "home", "installdir": "install", "script": "s)" + std::to_string(i) +
             R"(", "expect": {"status": 0, "output_contains": ["PrintString: )" +
             std::string(20, static_cast<char>('a' + i)) + std::to_string(i) + R"("]}})";
  }
  cases += "]";
  dir_.MakeDirectory("suite/home/Modules");
  dir_.MakeDirectory("suite/install");
  module.WriteTo(dir_.Path("suite/home/Modules/m1.mod"));
  dir_.WriteFile("suite/module.test.json", cases);
  // Children get in each other's way only if their reads overlap, which depends on timing. Eight
  // jobs for 16 cases make that likely, and three rounds give it more chances.
  for (int round = 0; round < 3; ++round) {
    const qrl_test::RunResult run = Run({"-test", dir_.Path("suite"), "-jobs", "8"});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_NE(run.out.find("16 passed, 0 failed"), std::string::npos) << run.out;
  }
  ExpectTemporaryFolderEmpty();
}

// A case that prints without end is kept to 16 MiB of its output, and the
// suite says so in place of the rest.
TEST_F(TestSuiteTest, OutputBeyondTheLimitIsCut) {
  // s = "x" doubled 13 times, then PrintString(s) 3,000 times: some 25 MB.
  ncs_asm::Assembler a;
  ncs_asm::Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  a.Const("x");
  for (int i = 0; i < 13; ++i) {
    // One round doubles the text in the single slot. From [s], the copy of -4 gives [s, s], the
    // copy of -8 gives [s, s, s], and ADD joins the upper two to [s, ss]. CPDOWNSP writes the top
    // over the slot below, [ss, ss], and MOVSP drops the top, [ss]. After 13 rounds the text has
    // 2^13 = 8192 characters.
    a.Op(script_vm::Opcode::CPTOPSP, {-4, 4}).Op(script_vm::Opcode::CPTOPSP, {-8, 4});
    a.Op(script_vm::Opcode::ADD, script_vm::TypeCode::kStringString).Op(script_vm::Opcode::CPDOWNSP, {-8, 4});
    a.Op(script_vm::Opcode::MOVSP, {-4});
  }
  // The call uses up its argument, so the text is copied before each one and stays in its slot for
  // the next. With "PrintString: " and the newline a line has 8206 bytes; 3000 of them are
  // 24,618,000, well over the 16 MiB (16,777,216 bytes) that are kept.
  for (int i = 0; i < 3000; ++i)
    a.Op(script_vm::Opcode::CPTOPSP, {-4, 4}).Action(qrl_test::ActionNumber("PrintString"), 1);
  a.Op(script_vm::Opcode::MOVSP, {-4}).Retn();
  std::vector<uint8_t> bytes = a.Build();
  dir_.WriteFile("suite/big.ncs", std::string(bytes.begin(), bytes.end()));
  // The expected status 0 shows that the script still runs to its end after the limit is reached,
  // and that cut output alone doesn't fail a case.
  dir_.WriteFile("suite/big.test.json", R"({"script": "big.ncs", "timeout": 60,
      "expect": {"status": 0, "output_contains": ["[the output goes on; the rest is not kept]"]}})");
  const std::string xml = dir_.Path("big.xml");
  const qrl_test::RunResult run = Run({"-test", dir_.Path("suite"), "-junit", xml});
  EXPECT_EQ(run.exit_code, 0) << run.out.substr(0, 3000);
  // The limit is 17 MiB: the 16 MiB of kept output and 1 MiB for the rest of the report.
  EXPECT_LT(fs::file_size(xml), size_t{17} << 20);
  ExpectTemporaryFolderEmpty();
}

// A module case prints what a run of its own prints (less the install
// folder's discovery, which the suite says once): the module's load
// messages, made once by the suite, come first in each case's output.
TEST_F(TestSuiteTest, ModuleCasePrintsWhatARunOfItsOwnPrints) {
  qrl_test::ErfWriter module;
  module.Add("hello", RESTYPE_NCS, ReadText(kExamples + "/hello.ncs"));
  dir_.MakeDirectory("suite/home/Modules");
  dir_.MakeDirectory("suite/install");
  module.WriteTo(dir_.Path("suite/home/Modules/m1.mod"));
  const std::string file = dir_.WriteFile(
      "suite/own.test.json",
      R"({"module": "m1", "home": "home", "installdir": "install", "script": "hello", "args": ["4"]})");
  // The update serves as the recorder here: the case has no "expect", so its status and full
  // output are written to the file, where the test can read them and compare them with a direct
  // run.
  EXPECT_EQ(Run({"-test", file, "-update"}).exit_code, 0);
  const nlohmann::json recorded = nlohmann::json::parse(ReadText(file))["expect"];

  // The options repeat what the case says. -fasttime is among them because cases run that way
  // unless they set it to false. The folders are given in full, since this run starts in work,
  // while the case's "home" and "install" are relative to the case file.
  const qrl_test::RunResult own = Run({"-nologo", "-fasttime", "-module", "m1", "-home", dir_.Path("suite/home"),
                                       "-installdir", dir_.Path("suite/install"), "hello", "4"});
  std::vector<std::string> lines;
  std::stringstream text(own.out);
  for (std::string line; std::getline(text, line);) {
    // These are the lines on finding the install folder, which a case's output doesn't have. What
    // is left must be equal line by line, in number and order.
    if (line.find("registry key") == std::string::npos && line.find("manually set the install") == std::string::npos) {
      lines.push_back(line);
    }
  }
  EXPECT_GT(lines.size(), 1u) << own.out;  // the load's warnings and the script's line
  EXPECT_EQ(recorded["output"].get<std::vector<std::string>>(), lines);
  EXPECT_EQ(recorded["status"], own.exit_code);
}

// A case draws the same random numbers in every run: seed 1 unless it says
// otherwise, and -update records what its seed gives.
TEST_F(TestSuiteTest, ACaseDrawsTheRandomNumbersOfItsSeed) {
  ncs_asm::Assembler a;
  ncs_asm::Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  // Random leaves its result on the stack, where PrintInteger takes it as its argument. The wide
  // range matters for the comparison of seeds 1 and 42 below: with a small one two different seeds
  // could easily draw the same number.
  a.Const(int32_t{1000000})
      .Action(qrl_test::ActionNumber("Random"), 1)
      .Action(qrl_test::ActionNumber("PrintInteger"), 1)
      .Retn();
  const std::vector<uint8_t> bytes = a.Build();
  dir_.WriteFile("suite/random.ncs", std::string(bytes.begin(), bytes.end()));
  dir_.WriteFile("suite/random.test.json", R"([
  {"name": "default", "script": "random.ncs"},
  {"name": "seed 1", "script": "random.ncs", "seed": 1},
  {"name": "seed 42", "script": "random.ncs", "seed": 42}
])");
  ASSERT_EQ(Run({"-test", dir_.Path("suite/random.test.json"), "-update"}).exit_code, 0);
  const nlohmann::json cases = nlohmann::json::parse(ReadText(dir_.Path("suite/random.test.json")));
  // The cases are parsed after the update, so "output" is what the run with that case's seed
  // printed. Cases 0 and 1 must agree, as no seed means seed 1.
  const auto drawn = [&cases](size_t i) { return cases[i]["expect"]["output"].get<std::vector<std::string>>(); };
  EXPECT_EQ(drawn(0), drawn(1));
  EXPECT_NE(drawn(0), drawn(2));
  // Recorded once, every later run gives the same.
  for (int run = 0; run < 3; ++run) {
    const qrl_test::RunResult again = Run({"-test", dir_.Path("suite/random.test.json")});
    EXPECT_EQ(again.exit_code, 0) << again.out;
  }
  // A negative seed is treated like other malformed case files: status 2.
  dir_.WriteFile("suite/bad_seed.test.json", R"({"script": "random.ncs", "seed": -1})");
  EXPECT_EQ(Run({"-test", dir_.Path("suite/bad_seed.test.json")}).exit_code, 2);
}

}  // namespace
