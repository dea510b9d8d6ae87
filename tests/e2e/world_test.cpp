// Running scripts in a world with the real binary: -world and -saveworld,
// a world that cannot be read or is not valid (the exit status, the
// message, nothing saved), a save that fails, a world saved unchanged, and
// the bytes and places a script leaves saved and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Runs the real program as a child process in a temporary directory and judges it by its exit
// status, its exact output and the files it leaves behind. A test writes its input files, calls
// Run with the arguments that follow -nologo, and compares the result with literal text. The last
// argument after the hello script is a number that comes back as the exit status, so a run that
// reached the script can be told from one that ended earlier. File names in the arguments are
// relative, because Run makes the temporary directory the working directory.
const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";
const std::string kExamples = QRL_BINARY_DIR "/examples";

// Run strips this text only when it matches byte for byte at the start of the output, so a change
// of wording in the program makes the exact output comparisons fail.
const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";

class WorldRunTest : public ::testing::Test {
 protected:
  // The child gets this list as its environment: home, temporary files and the Wine prefix all lie
  // under the test's own directory, and the prefix is not created here. LC_ALL=C keeps messages
  // independent of the user's locale.
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
    environment_ = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                    "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  }

  // Runs the program with -nologo; the output kept starts after the
  // discovery warning.
  qrl_test::RunResult Run(std::vector<std::string> args) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = {"-nologo"};
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.environment = environment_;
    request.working_directory = dir_.Path();
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.exited);
    // Errors and warnings are expected on standard output too, which is why the tests compare out
    // alone.
    EXPECT_EQ(result.err, "");
    if (result.out.rfind(kInstallWarning, 0) == 0) result.out.erase(0, kInstallWarning.size());
    return result;
  }

  qrl_test::TempDir dir_;
  std::vector<std::string> environment_;
};

TEST_F(WorldRunTest, AWorldSavedByAScriptThatChangesNothingIsTheWorldRead) {
  // The sample links its parts by key: pc stands in a1, carries ring, and is named again by self
  // and event. It also holds a location local, which has nested fields.
  const std::string world = R"({
  "module": {"tag": "m", "locals": {"int": {"x": 1}}},
  "areas": [{"key": "a1", "name": "Area"}],
  "objects": [{"key": "pc", "type": "creature", "area": "a1", "position": [1, 2, 3], "pc": true,
               "inventory": ["ring"], "locals": {"location": {"home": {"area": "a1", "position": [0, 0, 0],
               "facing": 180}}}},
              {"key": "ring", "type": "item", "plot": false}],
  "globals": {"string": {"g": "text"}},
  "self": "pc",
  "event": {"entering": "pc"}
})";
  dir_.WriteFile("in.json", world);
  qrl_test::RunResult run = Run({"-world", "in.json", "-saveworld", "out.json", kExamples + "/hello", "4"});
  EXPECT_EQ(run.exit_code, 4);
  // -world implies -stubs, which ends with its summary line.
  EXPECT_EQ(run.out, "PrintString: Hello\nQRSCRIPTHOST: No call was answered by a stub.\n");
  const std::string saved = qrl_test::ReadFile(dir_.Path("out.json"));
  // Written back in the same form: the text differs only in layout.
  dir_.WriteFile("again.json", saved);
  // The second save is compared with the first, not with the text above, since only the layout of
  // the first may differ from it.
  run = Run({"-world", "again.json", "-saveworld", "out2.json", kExamples + "/hello", "0"});
  EXPECT_EQ(qrl_test::ReadFile(dir_.Path("out2.json")), saved);
  // Two saves that had both lost the location would still be equal, so the first is searched for
  // it as well.
  EXPECT_NE(saved.find("\"home\": {\n"), std::string::npos) << saved;
}

TEST_F(WorldRunTest, AWorldThatCannotBeReadOrIsNotValidEndsTheRunBeforeTheScript) {
  dir_.WriteFile("bad.json", "{\n  \"objects\": [\n    {\"key\": \"a\", \"type\": \"dragon\"}\n  ]\n}\n");
  dir_.WriteFile("broken.json", "{\n  \"module\": {\"tag\": \"m\"\n}\n");
  struct Case {
    std::string world;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"missing.json", 66, "ERROR: World file 'missing.json' cannot be opened.\n"},
      {".", 66, "ERROR: World file '.' cannot be opened.\n"},
      {"bad.json", 65, "ERROR: World file 'bad.json', at objects[0].type: unknown object type \"dragon\".\n"},
      {"broken.json", 65,
       "ERROR: World file 'broken.json', line 4, column 1: syntax error while parsing object - unexpected end of "
       "input; expected '}'.\n"},
  };
  for (const Case& c : cases) {
    // The script is given 3, which matches no expected status. Both output files are requested so
    // that their absence shows that neither was created before the world was accepted.
    qrl_test::RunResult run = Run({"-world", c.world, "-saveworld", "saved.json", "-calllog", "calls.log",
                                   kExamples + "/hello", "3"});
    EXPECT_EQ(run.exit_code, c.status) << c.world;
    EXPECT_EQ(run.out, c.message);
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("saved.json")));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("calls.log")));
  }
}

TEST_F(WorldRunTest, ASaveThatFailsIsReportedOnceAndTheRunKeepsItsResult) {
  qrl_test::RunResult run = Run({"-saveworld", "no/such/folder/w.json", kExamples + "/hello", "6"});
  EXPECT_EQ(run.exit_code, 6);
  EXPECT_EQ(run.out,
            "PrintString: Hello\n"
            "WARNING: Unable to save the world to 'no/such/folder/w.json': no such file or directory.\n");
  // Without -world there is a world of the module alone.
  run = Run({"-saveworld", "w.json", kExamples + "/hello", "0"});
  EXPECT_EQ(qrl_test::ReadFile(dir_.Path("w.json")), "{}\n");
}

// -stubs without -world: a world of the module alone, which the script can
// change and -saveworld writes.
TEST_F(WorldRunTest, StubsAloneRunInAWorldOfTheModule) {
  // Arguments are pushed last one first: 5, then "x", then the module from ACTION 242, which
  // ACTION 55 takes as its three arguments.
  ncs_asm::WriteBytes(dir_.Path("module.ncs"), ncs_asm::MakeNcsFile(ncs_asm::AssembleListing(R"(
        JSR main
        RETN
main:   CONSTI 5                ; SetLocalInt(GetModule(), "x", 5)
        CONSTS "x"
        ACTION 242, 0
        ACTION 55, 3
        ACTION 242, 0           ; PrintInteger(GetIsObjectValid(GetModule()))
        ACTION 42, 1
        ACTION 4, 1
        CONSTI 7                ; PrintInteger(GetIsObjectValid(IntToObject(7))): no such object
        ACTION 936, 1
        ACTION 42, 1
        ACTION 4, 1
        RETN
)")));
  // The script is named without its extension, although the file is module.ncs.
  qrl_test::RunResult run = Run({"-stubs", "-saveworld", "w.json", "module"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "PrintInteger: 1\nPrintInteger: 0\nQRSCRIPTHOST: No call was answered by a stub.\n");
  EXPECT_EQ(qrl_test::ReadFile(dir_.Path("w.json")),
            "{\n  \"module\": {\n    \"locals\": {\n      \"int\": {\n        \"x\": 5\n      }\n    }\n  }\n}\n");
}

}  // namespace

namespace {

// What a script may leave in a world (locals named with bytes that are no
// UTF-8, a Latin-1 text, a location in the module) is saved in a form the
// program reads back, and saving that again gives the same bytes; the call
// log writes the script's UTF-8 as it is, names the script by its resource
// name, and gives a stray byte the escape that reads back to it.
TEST_F(WorldRunTest, AScriptsBytesAndPlacesSurviveASaveAndTheCallLog) {
  constexpr uint16_t kPrintString = 1, kSetLocalString = 57, kSetLocalLocation = 152, kLocation = 215,
                     kGetModule = 242;
  ncs_asm::Assembler a;
  ncs_asm::Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  a.Const("caf\xE9").Const("\x80").Action(kGetModule, 0).Action(kSetLocalString, 3);
  a.Const("x").Const("\x81").Action(kGetModule, 0).Action(kSetLocalString, 3);
  a.Const(90.0f).Const(1.0f).Const(2.0f).Const(3.0f).Action(kGetModule, 0).Action(kLocation, 3);
  a.Const("here").Action(kGetModule, 0).Action(kSetLocalLocation, 3);
  a.Const("caf\xC3\xA9 \xE9").Action(kPrintString, 1).Retn();
  dir_.MakeDirectory("scripts");
  ncs_asm::WriteBytes(dir_.Path("scripts/leaves.ncs"), a.Build());

  qrl_test::RunResult run =
      Run({"-stubs", "-saveworld", "saved.json", "-calllog", "calls.jsonl", "scripts/leaves.ncs"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  const std::string saved = qrl_test::ReadFile(dir_.Path("saved.json"));
  EXPECT_NE(saved.find("\"\\udbff\\udf80\": \"caf\\udbff\\udfe9\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"area\": \"module\""), std::string::npos) << saved;
  run = Run({"-world", "saved.json", "-saveworld", "again.json", kExamples + "/hello", "0"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(qrl_test::ReadFile(dir_.Path("again.json")), saved);

  const std::string calls = qrl_test::ReadFile(dir_.Path("calls.jsonl"));
  EXPECT_NE(calls.find("\"script\":\"leaves\""), std::string::npos) << calls;
  EXPECT_NE(calls.find("{\"string\":\"caf\xC3\xA9 \\udbff\\udfe9\"}"), std::string::npos) << calls;
}

}  // namespace
