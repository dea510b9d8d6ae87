// The real binary in hostile surroundings: stop signals during a run with a
// pending command and a resource copied out of the module, a closed, full or
// broken standard output, FIFOs and devices where files are expected, and
// response files without end. Each run must clean up after itself (the
// temporary folder is empty afterwards) and end with its documented status,
// well within the time limit of the run (a hang is killed and fails the
// test).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "support/erf_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using ncs_asm::Assembler;
using ncs_asm::Label;
using script_vm::TypeCode;

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

constexpr uint16_t kPrintString = 1;
constexpr uint16_t kDelayCommand = 7;
constexpr uint16_t kExecuteScript = 8;
constexpr uint16_t kGet2DAString = 710;

// int main() { body; return result; }
template <typename Body>
std::string IntScript(int32_t result, Body body) {
  Assembler a;
  Label main = a.NewLabel("main");
  a.RsAdd(TypeCode::kInt).Jsr(main).Retn();
  a.Bind(main);
  body(a);
  a.Const(result).CpDownSp(-8, 4).MovSp(-4).Retn();
  const std::vector<uint8_t> bytes = a.Build();
  return std::string(bytes.begin(), bytes.end());
}

// DelayCommand(seconds, <code>) as the compiler writes it.
template <typename Code>
void Delay(Assembler& a, float seconds, Code code) {
  Label after = a.NewLabel();
  a.StoreState(0x10, 0, 0).Jmp(after);
  code(a);
  a.Retn();
  a.Bind(after).Const(seconds).Action(kDelayCommand, 2);
}

class HostileSurroundingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("home/Modules");
    dir_.MakeDirectory("game");
    dir_.MakeDirectory("tmp");
    dir_.MakeDirectory("work");
    qrl_test::ErfWriter module;
    // Prints "waiting" and leaves a command pending for 30 seconds.
    module.Add("pending", RESTYPE_NCS, IntScript(4, [](Assembler& a) {
                 Delay(a, 30.0f, [](Assembler& b) { b.Const("never").Action(kPrintString, 1); });
                 a.Const("waiting").Action(kPrintString, 1);
               }));
    // Prints "tick" and runs itself again 10 ms later, for ever.
    module.Add("forever", RESTYPE_NCS, IntScript(0, [](Assembler& a) {
                 a.Const("tick").Action(kPrintString, 1);
                 Delay(a, 0.01f, [](Assembler& b) { b.ConstObject(0).Const("forever").Action(kExecuteScript, 2); });
               }));
    module.Add("twice", RESTYPE_NCS, IntScript(3, [](Assembler& a) {
                 a.Const("one").Action(kPrintString, 1).Const("two").Action(kPrintString, 1);
               }));
    // Prints "spam" in a loop until the instruction budget ends it.
    Assembler spam;
    Label loop = spam.Here("loop");
    spam.Const("spam").Action(kPrintString, 1).Jmp(loop);
    const std::vector<uint8_t> spam_code = spam.Build();
    module.Add("spam", RESTYPE_NCS, std::string(spam_code.begin(), spam_code.end()));
    module.WriteTo(dir_.Path("home/Modules/m1.mod"));
  }

  // The words that run `script` of module m1 quietly.
  std::vector<std::string> ModuleRun(const std::string& script) const {
    return {"-nologo", "-installdir", dir_.Path("game"), "-home", dir_.Path("home"), "-module", "m1", script};
  }

  qrl_test::RunResult Run(const std::string& program, const std::vector<std::string>& args,
                          const std::string& signal_after_output = {}, int signal_number = 2) {
    qrl_test::RunRequest request;
    request.program = program;
    request.args = args;
    request.environment = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path(wine_prefix_),
                           "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    if (!config_home_.empty()) request.environment.push_back("XDG_CONFIG_HOME=" + dir_.Path(config_home_));
    request.working_directory = dir_.Path("work");
    request.time_limit_seconds = 20;
    request.signal_after_output = signal_after_output;
    request.signal_number = signal_number;
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.started) << program;
    EXPECT_FALSE(result.timed_out);
    return result;
  }

  // The program run by the shell with `redirection` applied to it.
  qrl_test::RunResult RunRedirected(const std::string& redirection, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"-c", "exec \"$0\" \"$@\" " + redirection, kProgram};
    words.insert(words.end(), args.begin(), args.end());
    return Run("/bin/sh", words);
  }

  // The work directory and its marker are gone.
  void ExpectCleanedUp() {
    EXPECT_TRUE(std::filesystem::is_empty(dir_.Path("tmp")))
        << "left behind: " << std::filesystem::directory_iterator(dir_.Path("tmp"))->path();
  }

  void MakeFifo(const std::string& relative) {
    ASSERT_EQ(::mkfifo(dir_.Path(relative).c_str(), 0600), 0) << relative;
  }

  qrl_test::TempDir dir_;
  std::string wine_prefix_ = "no-wine-prefix";
  std::string config_home_;
};

// SIGINT, SIGTERM and SIGHUP while a command is pending: the pending
// command is dropped, the copied-out script and the work directory are
// removed, and the program ends by the same signal.
TEST_F(HostileSurroundingsTest, StopSignalEndsTheRunCleanlyByThatSignal) {
  for (int signal_number : {2 /* SIGINT */, 15 /* SIGTERM */, 1 /* SIGHUP */}) {
    SCOPED_TRACE(signal_number);
    qrl_test::RunResult run = Run(kProgram, ModuleRun("pending"), "PrintString: waiting\n", signal_number);
    EXPECT_TRUE(run.signal_sent);
    EXPECT_FALSE(run.exited) << "status " << run.exit_code;
    EXPECT_EQ(run.signal, signal_number);
    EXPECT_EQ(run.out.find("never"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
    ExpectCleanedUp();
  }
}

// A stop signal while the program is blocked writing to a full pipe that
// nobody reads: the write is given up and the run still stops cleanly.
TEST_F(HostileSurroundingsTest, StopSignalEndsARunBlockedOnAFullPipe) {
  // The reader outlives the run's time limit; it is ended once the run is.
  std::vector<std::string> words = {
      "-c",
      "mkfifo out; sleep 60 <out >/dev/null 2>&1 & reader=$!; \"$0\" \"$@\" >out & program=$!; "
      "(sleep 1; kill -TERM $program) >/dev/null 2>&1 & wait $program; echo \"status $?\"; kill $reader",
      kProgram};
  for (const std::string& arg : ModuleRun("spam")) words.push_back(arg);
  qrl_test::RunResult run = Run("/bin/sh", words);
  EXPECT_EQ(run.out, "status 143\n");  // ended by SIGTERM (the shell may say "Terminated")
  EXPECT_EQ(run.err.find("writing to standard output failed"), std::string::npos) << run.err;
  ExpectCleanedUp();
}

// A script that re-runs itself for ever is stopped by Ctrl+C.
TEST_F(HostileSurroundingsTest, InterruptStopsAScriptThatNeverEnds) {
  qrl_test::RunResult run = Run(kProgram, ModuleRun("forever"), "PrintString: tick\nPrintString: tick\n");
  EXPECT_TRUE(run.signal_sent);
  EXPECT_EQ(run.signal, 2);
  ExpectCleanedUp();
}

// With standard output closed, no file of the program takes its descriptor:
// the log gets every line once, and nothing is left behind.
TEST_F(HostileSurroundingsTest, ClosedStandardOutputIsNotReusedByTheProgramsFiles) {
  std::vector<std::string> args = ModuleRun("twice");
  args.insert(args.begin(), {"-log", dir_.Path("run.log")});
  qrl_test::RunResult run = RunRedirected(">&-", args);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.err, "");
  const std::string log = qrl_test::ReadFile(dir_.Path("run.log"));
  EXPECT_NE(log.find("PrintString: one\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("PrintString: one\n"), log.rfind("PrintString: one\n")) << log;
  ExpectCleanedUp();
}

// Output to a full device or a pipe nobody reads any more stops even a
// script that never ends: one message on standard error, status 74, the
// clean-up done.
TEST_F(HostileSurroundingsTest, FailedOutputStopsTheRunWithStatus74) {
  const std::string message_start = "QRLScriptConsole: writing to standard output failed (";
  {
    SCOPED_TRACE("/dev/full");
    qrl_test::RunResult run = RunRedirected(">/dev/full", ModuleRun("forever"));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 74);
    EXPECT_EQ(run.err.rfind(message_start, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find(message_start), run.err.rfind(message_start)) << "said once: " << run.err;
    ExpectCleanedUp();
  }
  {
    SCOPED_TRACE("broken pipe");
    std::vector<std::string> words = {
        "-c", "exec 3>&1; { \"$0\" \"$@\" 3>&-; echo \"status $?\" >&3; } | head -c 10 >/dev/null", kProgram};
    for (const std::string& arg : ModuleRun("forever")) words.push_back(arg);
    qrl_test::RunResult run = Run("/bin/sh", words);
    EXPECT_EQ(run.out, "status 74\n");
    EXPECT_EQ(run.err.rfind(message_start, 0), 0u) << run.err;
    ExpectCleanedUp();
  }
}

// FIFOs (no writer ever comes) where the program reads its inputs: the
// registry, user-dirs.dirs, the module archive, a Data zip, the talk table,
// a 2DA table in override, the skeleton library. None may hang the run: each is refused as no
// regular file (with the warning its reader gives), and the script runs.
TEST_F(HostileSurroundingsTest, FifosInPlaceOfInputFilesAreRefusedWithoutHanging) {
  dir_.MakeDirectory("wine");
  dir_.MakeDirectory("config");
  dir_.MakeDirectory("game/Data");
  dir_.MakeDirectory("game/override");
  for (const char* fifo : {"wine/system.reg", "config/user-dirs.dirs", "game/dialog.tlk", "game/Data/2da.zip",
                           "game/override/tab.2da", "home/Modules/m2.mod", "game/granny2.dll"}) {
    MakeFifo(fifo);
  }
  wine_prefix_ = "wine";
  config_home_ = "config";
  Assembler a;
  a.Const(0).Const("Label").Const("tab").Action(kGet2DAString, 3).Action(kPrintString, 1);
  a.Const(7).Retn();
  const std::vector<uint8_t> look = a.Build();
  std::ofstream(dir_.Path("work/look.ncs"), std::ios::binary).write(reinterpret_cast<const char*>(look.data()),
                                                                     static_cast<std::streamsize>(look.size()));
  qrl_test::RunResult run = Run(kProgram, {"-nologo", "-installdir", dir_.Path("game"), "-home", dir_.Path("home"),
                                           "-module", "m2", "look"});
  EXPECT_TRUE(run.exited);
  EXPECT_NE(run.out.find("PrintString: \n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Failed to open .2DA file"), std::string::npos) << run.out;
}

// A FIFO as the script is refused at once, as unreadable (66).
TEST_F(HostileSurroundingsTest, FifoAsTheScriptIsRefused) {
  MakeFifo("work/fifo.ncs");
  qrl_test::RunResult run = Run(kProgram, {"-nologo", "fifo"});
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 66);
  EXPECT_NE(run.out.find("Exception 'NCS file 'fifo.ncs' is not a regular file.' executing script."),
            std::string::npos)
      << run.out;
}

// Response files without end: a device, a FIFO, and a regular file over
// 1 MiB are refused with the response-file warning; parsing goes on.
TEST_F(HostileSurroundingsTest, EndlessResponseFilesAreRefused) {
  MakeFifo("work/fifo.rsp");
  dir_.WriteFile("work/big.rsp", "-nologo\n" + std::string(2u << 20, 'x'));
  struct Case {
    const char* word;
    const char* reason;
  };
  for (const Case& c : {Case{"@/dev/zero", "Response file is not a regular file."},
                        Case{"@fifo.rsp", "Response file is not a regular file."},
                        Case{"@big.rsp", "Response file is larger than 1 MiB."}}) {
    SCOPED_TRACE(c.word);
    qrl_test::RunResult run = Run(kProgram, {"-nologo", c.word});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_code, 0);  // no script name: the usage text
    const std::string warning = std::string("WARNING: AppParameters::ParseResponseFile: Exception processing response "
                                            "file '") + (c.word + 1) + "': '" + c.reason + "'.\n";
    EXPECT_NE(run.out.find(warning), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("No script name supplied."), std::string::npos) << run.out;
  }
}

}  // namespace
