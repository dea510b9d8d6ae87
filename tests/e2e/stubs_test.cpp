// Simulated actions, the call log and script time with the real binary: the
// real compiled scripts run to their end with -stubs, every call they make is
// in the call log with arguments of the types of its prototype; -fasttime
// runs delayed commands at once with their script-time stamps, and a run
// without it still waits.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "support/action_names.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using ncs_asm::Assembler;
using ncs_asm::Label;

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";
const fs::path kRealScripts = fs::path(QRL_REALDATA_DIR) / "ncs";

constexpr uint16_t kPrintString = 1;
constexpr uint16_t kPrintInteger = 4;
constexpr uint16_t kDelayCommand = 7;
constexpr uint16_t kExecuteScript = 8;

// The prototypes, from the repository's copy of the action list: the
// return type and the parameter types of each action by name.
struct Prototype {
  uint32_t index = 0;
  std::string return_type;
  std::vector<std::string> parameter_types;
};

std::map<std::string, Prototype> ReadPrototypes() {
  std::ifstream file(std::string(QRL_SOURCE_DIR) + "/tests/script_host/data/actions.tsv");
  std::map<std::string, Prototype> prototypes;
  std::string line;
  std::getline(file, line);
  while (std::getline(file, line)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    Prototype p;
    p.index = static_cast<uint32_t>(std::stoul(fields.at(0)));
    p.return_type = fields.at(2);
    if (fields.size() > 3) {
      std::stringstream parameters(fields[3]);
      std::string parameter;
      while (std::getline(parameters, parameter, ';')) p.parameter_types.push_back(parameter.substr(0, parameter.find(' ')));
    }
    prototypes[fields.at(1)] = p;
  }
  return prototypes;
}

// The one key of a typed value: {"int":5} is "int".
std::string TypeOf(const nlohmann::json& value) { return value.begin().key(); }

class StubsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
    environment_ = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                    "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  }

  qrl_test::RunResult Run(std::vector<std::string> args, int time_limit = 60) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = std::move(args);
    request.environment = environment_;
    request.working_directory = dir_.Path();
    request.time_limit_seconds = time_limit;
    return qrl_test::RunCommand(request);
  }

  // A shell command line run with the program as $0.
  qrl_test::RunResult RunShell(const std::string& command_line) {
    qrl_test::RunRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", command_line, kProgram};
    request.environment = environment_;
    request.working_directory = dir_.Path();
    return qrl_test::RunCommand(request);
  }

  qrl_test::TempDir dir_;
  std::vector<std::string> environment_;
};

// The scripts whose main routine takes parameters, with how many. s048,
// s049 and s055 read them first thing: s048 (object, object), s049 (object,
// object, object), s055 (int); the others read them after a few calls, on
// the path the default answers take.
const std::map<std::string, int> kParameterCounts = {
    {"s018", 1}, {"s021", 1}, {"s024", 3}, {"s032", 5}, {"s044", 1}, {"s047", 1},
    {"s048", 2}, {"s049", 3}, {"s055", 1}, {"s059", 6}, {"s060", 2},
};

TEST_F(StubsTest, RealScriptsRunToTheirEndAndEveryCallIsLoggedWithItsTypes) {
  if (!fs::is_directory(kRealScripts)) GTEST_SKIP() << "no real data at " << kRealScripts;
  const std::map<std::string, Prototype> prototypes = ReadPrototypes();
  ASSERT_EQ(prototypes.size(), 1058u);

  int scripts = 0;
  std::vector<std::string> ended;
  std::vector<std::string> stopped;
  size_t calls = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kRealScripts)) {
    const std::string name = entry.path().stem().string();
    ++scripts;
    const std::string log = dir_.Path(name + ".jsonl");
    std::vector<std::string> args = {"-nologo", "-stubs", "-fasttime", "-calllog", log, entry.path().string()};
    auto parameters = kParameterCounts.find(name);
    for (int i = 0; parameters != kParameterCounts.end() && i < parameters->second; ++i) args.push_back("1");
    const qrl_test::RunResult run = Run(args);
    ASSERT_TRUE(run.exited) << name;
    const bool aborted = run.exit_code == 70 || run.out.find("executing script.") != std::string::npos ||
                         run.out.find("Unimplmented action") != std::string::npos;
    (aborted ? stopped : ended).push_back(name);

    // Every line is one call: a known action at its index, as many typed
    // arguments as the call gave (at most the parameters), each of its
    // parameter's type, and a result of the return type (none for void).
    std::istringstream lines(qrl_test::ReadFile(log));
    std::string line;
    size_t stubbed = 0;
    uint64_t seq = 0;
    while (std::getline(lines, line)) {
      const nlohmann::json call = nlohmann::json::parse(line);
      ++calls;
      EXPECT_EQ(call["seq"].get<uint64_t>(), ++seq) << name;
      const auto prototype = prototypes.find(call["action"].get<std::string>());
      ASSERT_NE(prototype, prototypes.end()) << line;
      EXPECT_EQ(call["index"], prototype->second.index) << line;
      const nlohmann::json& arguments = call["args"];
      ASSERT_LE(arguments.size(), prototype->second.parameter_types.size()) << line;
      for (size_t i = 0; i < arguments.size(); ++i) {
        EXPECT_EQ(TypeOf(arguments[i]), prototype->second.parameter_types[i]) << line;
      }
      if (call["mode"] == "stubbed" || call["mode"] == "simulated") {
        if (prototype->second.return_type == "void") {
          EXPECT_TRUE(call["result"].is_null()) << line;
        } else {
          EXPECT_EQ(TypeOf(call["result"]), prototype->second.return_type) << line;
        }
      }
      if (call["mode"] == "stubbed") ++stubbed;
    }
    // The summary line counts the same stubbed calls.
    if (stubbed == 0) {
      EXPECT_NE(run.out.find("QRSCRIPTHOST: No call was answered by a stub."), std::string::npos) << name;
    } else {
      const std::string count = "QRSCRIPTHOST: " + std::to_string(stubbed) + (stubbed == 1 ? " call " : " calls ");
      EXPECT_NE(run.out.find(count), std::string::npos) << name << ": " << run.out;
    }
  }
  EXPECT_EQ(scripts, 60);
  std::string stopped_names;
  for (const std::string& name : stopped) stopped_names += name + " ";
  EXPECT_GE(ended.size(), 57u) << "stopped: " << stopped_names;
  EXPECT_GT(calls, 1000u);
}

TEST_F(StubsTest, AStubbedCallPrintsItsLineAtDebugLevelTwoAndTheLogCanGoToStandardOutput) {
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).ConstObject(5).Action(qrl_test::ActionNumber("GetXP"), 1).MovSp(-4).Retn();
  a.WriteFile(dir_.Path("experience.ncs"));
  const qrl_test::RunResult run = Run({"-nologo", "-stubs", "-scriptdebug", "2", "-calllog", "-", "experience"});
  ASSERT_TRUE(run.exited);
  EXPECT_NE(run.out.find("QRSCRIPTHOST: stub GetXP(object 00000005) -> 0\n"), std::string::npos) << run.out;
  const size_t record = run.out.find("{\"seq\":1,");
  ASSERT_NE(record, std::string::npos) << run.out;
  const nlohmann::json call = nlohmann::json::parse(run.out.substr(record, run.out.find('\n', record) - record));
  EXPECT_EQ(call["action"], "GetXP");
  EXPECT_EQ(call["result"], nlohmann::json::parse(R"({"int":0})"));
  EXPECT_NE(run.out.find("QRSCRIPTHOST: 1 call to 1 action answered by a stub; most frequent: GetXP (1).\n"),
            std::string::npos);

  // An option that needs a value and is the last word is a plain word (the
  // script name here).
  const qrl_test::RunResult plain = Run({"-nologo", "-calllog"});
  EXPECT_NE(plain.out.find("-calllog"), std::string::npos) << plain.out;
}

// A call's line is written when the call ends: the lines of the scripts an
// ExecuteScript runs (two levels deep here) come before its own, in a file
// and on standard output alike, each line whole.
TEST_F(StubsTest, NestedScriptsLogTheirCallsBeforeTheCallThatRanThem) {
  // outer: print 1, run mid, print 5; mid: print 2, run leaf, print 4;
  // leaf: print 3.
  const struct {
    const char* name;
    int first;
    const char* runs;
    int last;
  } scripts[] = {{"outer", 1, "mid", 5}, {"mid", 2, "leaf", 4}, {"leaf", 3, nullptr, 0}};
  for (const auto& script : scripts) {
    Assembler a;
    Label main = a.NewLabel("main");
    a.Jsr(main).Retn();
    a.Bind(main).Const(script.first).Action(kPrintInteger, 1);
    if (script.runs != nullptr) {
      a.ConstObject(0).Const(script.runs).Action(kExecuteScript, 2).Const(script.last).Action(kPrintInteger, 1);
    }
    a.Retn();
    a.WriteFile(dir_.Path(std::string(script.name) + ".ncs"));
  }
  // seq 1 print 1, 2 run mid, 3 print 2, 4 run leaf, 5 print 3, 6 print 4,
  // 7 print 5; each run's line after the lines of what it ran.
  const std::vector<int> order = {1, 3, 5, 4, 6, 2, 7};
  auto sequence_of = [](const std::string& text) {
    std::vector<int> seqs;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("{\"seq\":", 0) == 0) seqs.push_back(nlohmann::json::parse(line)["seq"].get<int>());
    }
    return seqs;
  };

  const qrl_test::RunResult to_file = Run({"-nologo", "-calllog", "calls.jsonl", "outer"});
  ASSERT_TRUE(to_file.exited);
  EXPECT_EQ(sequence_of(qrl_test::ReadFile(dir_.Path("calls.jsonl"))), order);

  const qrl_test::RunResult to_output = Run({"-nologo", "-calllog", "-", "outer"});
  ASSERT_TRUE(to_output.exited);
  EXPECT_EQ(sequence_of(to_output.out), order) << to_output.out;
  // The leaf's print comes before the line of the call that printed it.
  EXPECT_LT(to_output.out.find("PrintInteger: 3"), to_output.out.find("{\"seq\":5,")) << to_output.out;
}

// A call log on standard output that nobody reads any more stops a script
// that never ends, as a failed message does: status 74 and one line on
// standard error, though no message of the run's failed.
TEST_F(StubsTest, ACallLogOnAClosedPipeStopsTheRunWithStatus74) {
  Assembler a;
  Label main = a.NewLabel("main");
  Label loop = a.NewLabel("loop");
  a.Jsr(main).Retn();
  a.Bind(main).Bind(loop).ConstObject(1).Action(490 /* GetSubRace(OBJECT_INVALID) */, 1).MovSp(-4).Jmp(loop);
  a.WriteFile(dir_.Path("forever.ncs"));
  const qrl_test::RunResult run =
      RunShell("exec 3>&1; { \"$0\" -nologo -stubs -calllog - forever 3>&-; echo \"status $?\" >&3; } | head -c 10 "
               ">/dev/null");
  EXPECT_EQ(run.out, "status 74\n");
  const std::string notice = "QRLScriptConsole: writing to standard output failed (Broken pipe); stopping the run.\n";
  EXPECT_EQ(run.err, notice);
}

// DelayCommand(10 s), (1 min) and (1 h), each printing its name.
std::string WriteDelays(const qrl_test::TempDir& dir) {
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  const struct {
    float seconds;
    const char* text;
  } delays[] = {{3600.0f, "hour"}, {10.0f, "ten seconds"}, {60.0f, "minute"}};
  for (const auto& delay : delays) {
    Label after = a.NewLabel();
    a.StoreState(0x10, 0, 0).Jmp(after).Const(delay.text).Action(kPrintString, 1).Retn();
    a.Bind(after).Const(delay.seconds).Action(kDelayCommand, 2);
  }
  a.Retn();
  return a.WriteFile(dir.Path("delays.ncs"));
}

TEST_F(StubsTest, FastTimeRunsDelayedCommandsAtOnceInOrderWithTheirStamps) {
  WriteDelays(dir_);
  const auto start = std::chrono::steady_clock::now();
  const qrl_test::RunResult run = Run({"-nologo", "-fasttime", "-calllog", dir_.Path("calls.jsonl"), "delays"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run.exited);
  EXPECT_LT(took, std::chrono::seconds(10)) << "an hour of script time takes no time";
  EXPECT_NE(run.out.find("PrintString: ten seconds\nPrintString: minute\nPrintString: hour\n"), std::string::npos)
      << run.out;

  std::istringstream lines(qrl_test::ReadFile(dir_.Path("calls.jsonl")));
  std::string line;
  std::vector<std::pair<std::string, uint64_t>> prints;
  while (std::getline(lines, line)) {
    const nlohmann::json call = nlohmann::json::parse(line);
    if (call["action"] == "PrintString") prints.emplace_back(call["args"][0]["string"], call["time_ms"]);
  }
  const std::vector<std::pair<std::string, uint64_t>> expected = {
      {"ten seconds", 10000}, {"minute", 60000}, {"hour", 3600000}};
  EXPECT_EQ(prints, expected);
}

// The README's example run of the onenter example, word for word: what the
// two runs print, and three of the call log's lines.
TEST_F(StubsTest, TheReadmeExampleRunIsWhatTheProgramDoes) {
  const std::string readme = qrl_test::ReadFile(std::string(QRL_SOURCE_DIR) + "/README.md");
  const std::string script = QRL_BINARY_DIR "/examples/onenter";
  fs::create_directories(dir_.Path("build/examples"));
  fs::copy_file(script + ".ncs", dir_.Path("build/examples/onenter.ncs"));

  const qrl_test::RunResult plain = Run({"-nologo", "build/examples/onenter"});
  ASSERT_TRUE(plain.exited);
  EXPECT_EQ(plain.exit_code, 70);
  const std::string stopped =
      "QRSCRIPTHOST: Unimplmented action GetModule/242.\n"
      "QRScriptVM::ExecuteScriptInternal( build/examples/onenter ): Exception 'Script program execution abortively "
      "terminated.' executing script.\n";
  EXPECT_NE(plain.out.find(stopped), std::string::npos) << plain.out;

  const qrl_test::RunResult run =
      Run({"-nologo", "-stubs", "-fasttime", "-calllog", "calls.jsonl", "build/examples/onenter"});
  ASSERT_TRUE(run.exited);
  const std::string printed =
      "SendMessageToPC: OBJECT_INVALID -> OBJECT_INVALID: Welcome back\n"
      "PrintString: onenter: an hour later\n"
      "QRSCRIPTHOST: 1 call to 1 action answered by a stub; most frequent: EffectHeal (1).\n";
  EXPECT_NE(run.out.find(printed), std::string::npos) << run.out;

  std::istringstream lines(qrl_test::ReadFile(dir_.Path("calls.jsonl")));
  std::vector<std::string> log;
  for (std::string line; std::getline(lines, line);) log.push_back(line);
  ASSERT_EQ(log.size(), 9u);
  const std::string shown = log[1] + "\n" + log[5] + "\n" + log[8] + "\n";
  EXPECT_NE(readme.find(stopped), std::string::npos) << "README's plain run";
  EXPECT_NE(readme.find(printed), std::string::npos) << "README's -stubs run";
  EXPECT_NE(readme.find(shown), std::string::npos) << "README's call log lines:\n" << shown;
}

TEST_F(StubsTest, WithoutFastTimeADelayedCommandStillWaits) {
  Assembler a;
  Label main = a.NewLabel("main");
  Label after = a.NewLabel();
  a.Jsr(main).Retn();
  a.Bind(main).StoreState(0x10, 0, 0).Jmp(after).Const("later").Action(kPrintString, 1).Retn();
  a.Bind(after).Const(1.0f).Action(kDelayCommand, 2).Retn();
  a.WriteFile(dir_.Path("wait.ncs"));
  const auto start = std::chrono::steady_clock::now();
  const qrl_test::RunResult run = Run({"-nologo", "wait"});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(run.exited);
  EXPECT_NE(run.out.find("PrintString: later\n"), std::string::npos);
  EXPECT_GE(took, std::chrono::milliseconds(950));
}

}  // namespace
