// Running a script the way the module runs it, with the real binary:
// -self by key and by tag, -event running the wired script with its
// event's context, -pc at the module's entry point, -events listing the
// wiring, -until ending a script that re-queues itself for ever, and each
// option's faults (the message and the status, nothing run); then the same
// on the real module folders of ../shared/realdata/moddir (skipped, with
// one line, without them).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"
#include "support/action_names.h"
#include "support/realdata.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";

const char kNoStub[] = "QRSCRIPTHOST: No call was answered by a stub.\n";

// A module entered in the hall; the hall wires its OnEnter, the lever its
// OnUsed, the guard its spawn and conversation scripts.
const char kKeep[] = R"({
  "module": {"tag": "keep", "entry_area": "hall", "entry_position": [3, 4, 0], "entry_facing": 90,
             "scripts": {"Mod_OnClientEntr": "probe", "Mod_OnHeartbeat": ""}},
  "areas": [{"key": "hall", "tag": "HALL", "scripts": {"OnEnter": "probe", "OnHeartbeat": "beat"}},
            {"key": "yard", "tag": "YARD"}],
  "objects": [
    {"key": "lever", "type": "placeable", "tag": "LEVER", "area": "hall", "scripts": {"OnUsed": "probe"}},
    {"key": "guard1", "type": "creature", "tag": "GUARD", "area": "yard", "position": [7, 8, 0],
     "locals": {"int": {"post": 1}}, "scripts": {"ScriptSpawn": "probe", "ScriptDialogue": "missing"}},
    {"key": "guard2", "type": "creature", "tag": "GUARD", "area": "yard", "position": [9, 9, 0],
     "locals": {"int": {"post": 2}}}
  ]
})";

// Calls every getter the tests look at, in this order, and drops the
// answers; the call log shows them.
const char kProbe[] = R"(
        ACTION GetEnteringObject, 0            ; GetEnteringObject()
        MOVSP -4
        ACTION GetLastUsedBy, 0           ; GetLastUsedBy()
        MOVSP -4
        ACTION GetPCSpeaker, 0           ; GetPCSpeaker()
        MOVSP -4
        ACTION GetItemActivator, 0           ; GetItemActivator()
        MOVSP -4
        ACTION GetUserDefinedEventNumber, 0           ; GetUserDefinedEventNumber()
        MOVSP -4
        CONSTO 0                ; GetTag(OBJECT_SELF)
        ACTION GetTag, 1
        MOVSP -4
        CONSTO 0                ; GetPosition(OBJECT_SELF)
        ACTION GetPosition, 1
        MOVSP -12
        CONSTS "post"           ; GetLocalInt(OBJECT_SELF, "post")
        CONSTO 0
        ACTION GetLocalInt, 2
        MOVSP -4
        ACTION GetEnteringObject, 0            ; GetArea(GetEnteringObject())
        ACTION GetArea, 1
        MOVSP -4
        ACTION GetEnteringObject, 0            ; GetPosition(GetEnteringObject())
        ACTION GetPosition, 1
        MOVSP -12
        ACTION GetEnteringObject, 0            ; GetIsPC(GetEnteringObject())
        ACTION GetIsPC, 1
        MOVSP -4
)";

// PrintString("beat"); DelayCommand(6.0, ExecuteScript("beat", OBJECT_SELF)):
// a heartbeat that never ends.
const char kBeat[] = R"(
        CONSTS "beat"
        ACTION PrintString, 1
        STORE_STATE.10 0, 0
        JMP later
        CONSTO 0
        CONSTS "beat"
        ACTION ExecuteScript, 2
        RETN
later:  CONSTF 6.0
        ACTION DelayCommand, 2
)";

class ModuleRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
    environment_ = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                    "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    dir_.WriteFile("keep.json", kKeep);
    WriteScript("probe", kProbe);
    WriteScript("beat", kBeat);
  }

  void WriteScript(const std::string& name, const std::string& body) {
    const std::string listing = "        JSR main\n        RETN\nmain:\n" + body + "        RETN\n";
    ncs_asm::WriteBytes(dir_.Path(name + ".ncs"),
                        ncs_asm::MakeNcsFile(ncs_asm::AssembleListing(qrl_test::NumberActions(listing))));
  }

  // Runs the program with -nologo and a call log; the output kept starts
  // after the discovery warning.
  qrl_test::RunResult Run(std::vector<std::string> args) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = {"-nologo", "-calllog", dir_.Path("calls.jsonl")};
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.environment = environment_;
    request.working_directory = dir_.Path();
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.err, "");
    if (result.out.rfind(kInstallWarning, 0) == 0) result.out.erase(0, kInstallWarning.size());
    return result;
  }

  std::vector<Json> Calls() const {
    std::vector<Json> calls;
    if (!std::filesystem::exists(dir_.Path("calls.jsonl"))) return calls;
    std::istringstream lines(qrl_test::ReadFile(dir_.Path("calls.jsonl")));
    for (std::string line; std::getline(lines, line);) calls.push_back(Json::parse(line));
    return calls;
  }

  // The first answer of each action in the call log, as its JSON value.
  std::map<std::string, Json> FirstAnswers() const {
    std::map<std::string, Json> answers;
    for (const Json& call : Calls()) answers.emplace(call.at("action").get<std::string>(), call.at("result"));
    return answers;
  }

  qrl_test::TempDir dir_;
  std::vector<std::string> environment_;
};

Json Object(const char* key) { return key == nullptr ? Json{{"object", "OBJECT_INVALID"}} : Json{{"object", key}}; }

TEST_F(ModuleRunsTest, TheAreasEnterEventRunsItsWiredScriptWithThePlayerAsTheEnteringObject) {
  qrl_test::RunResult run = Run({"-self", "hall", "-event", "OnEnter", "-pc", "Tester", "-world", "keep.json"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kNoStub);
  const std::vector<Json> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().at("script"), "probe");
  EXPECT_EQ(calls.front().at("self"), "hall");
  std::map<std::string, Json> answers = FirstAnswers();
  EXPECT_EQ(answers["GetEnteringObject"], Object("pc:Tester"));
  // Only the getters of this event answer the player.
  EXPECT_EQ(answers["GetLastUsedBy"], Object(nullptr));
  EXPECT_EQ(answers["GetPCSpeaker"], Object(nullptr));
  // The player stands at the module's entry point.
  EXPECT_EQ(answers["GetArea"], Object("hall"));
  EXPECT_EQ(answers["GetIsPC"], (Json{{"int", 1}}));
  // The last GetPosition is the player's.
  EXPECT_EQ(calls.at(calls.size() - 3).at("result"), (Json{{"vector", {3, 4, 0}}}));
}

// Each event gives the player to its own getters: the wired script by the
// field's name or the short one, in any letter case, or a script named on
// the command line run with the context of the event it names.
TEST_F(ModuleRunsTest, EachEventGivesThePlayerToItsOwnGetters) {
  struct Case {
    std::vector<std::string> args;
    const char* self;
    std::map<std::string, Json> answers;
  };
  const Json player = Object("pc:Tester");
  const Json none = Object(nullptr);
  const std::vector<Case> cases = {
      {{"-self", "lever", "-event", "used"}, "lever", {{"GetLastUsedBy", player}, {"GetEnteringObject", none}}},
      {{"-self", "LEVER", "-event", "ONUSED"}, "lever", {{"GetLastUsedBy", player}}},
      {{"-event", "cliententer"}, "module", {{"GetEnteringObject", player}, {"GetLastUsedBy", none}}},
      {{"-self", "guard1", "-event", "OnConversation", "probe"}, "guard1",
       {{"GetPCSpeaker", player}, {"GetEnteringObject", none}}},
      {{"-self", "module", "-event", "activateitem", "probe"}, "module", {{"GetItemActivator", player}}},
      {{"-self", "hall", "-event", "userdefined:1004", "probe"}, "hall",
       {{"GetUserDefinedEventNumber", Json{{"int", 1004}}}, {"GetEnteringObject", none}}},
      {{"-self", "guard1", "-event", "spawn"}, "guard1",
       {{"GetEnteringObject", none}, {"GetLastUsedBy", none}, {"GetPCSpeaker", none}}},
      // The player itself, named by its key.
      {{"-self", "pc:Tester", "-event", "spawn", "probe"}, "pc:Tester", {{"GetEnteringObject", none}}},
      // No event: the player answers every getter of the player's.
      {{"-self", "hall", "probe"}, "hall", {{"GetEnteringObject", player}, {"GetLastUsedBy", player}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-pc", "Tester", "-world", "keep.json"});
    SCOPED_TRACE(testing::PrintToString(args));
    qrl_test::RunResult run = Run(args);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kNoStub);
    const std::vector<Json> calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().at("self"), c.self);
    std::map<std::string, Json> answers = FirstAnswers();
    for (const auto& [action, answer] : c.answers) EXPECT_EQ(answers[action], answer) << action;
  }
}

TEST_F(ModuleRunsTest, AnObjectNamedByTagRunsAsItselfAndTagHashNNamesTheNth) {
  for (const auto& [who, post, x] : {std::tuple{"GUARD", 1, 7}, {"GUARD#2", 2, 9}, {"guard2", 2, 9}}) {
    SCOPED_TRACE(who);
    qrl_test::RunResult run = Run({"-self", who, "-world", "keep.json", "probe"});
    EXPECT_EQ(run.exit_code, 0);
    std::map<std::string, Json> answers = FirstAnswers();
    EXPECT_EQ(answers["GetTag"], (Json{{"string", "GUARD"}}));
    EXPECT_EQ(answers["GetLocalInt"], (Json{{"int", post}}));
    EXPECT_EQ(answers["GetPosition"], (Json{{"vector", {x, x == 7 ? 8 : 9, 0}}}));
  }
}

// The world file's event context stays: -pc gives the player only what
// the file leaves unsaid.
TEST_F(ModuleRunsTest, TheWorldFilesEventContextWinsOverThePlayer) {
  Json world = Json::parse(kKeep);
  world["event"] = {{"entering", "guard2"}};
  dir_.WriteFile("given.json", world.dump());
  qrl_test::RunResult run = Run({"-self", "hall", "-event", "enter", "-pc", "Tester", "-world", "given.json"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(FirstAnswers()["GetEnteringObject"], Object("guard2"));
}

// A world saved by a run with -pc, read again with the same -pc, has that
// one player, where the first run left it.
TEST_F(ModuleRunsTest, ASavedPlayerIsThePlayerOfTheNextRun) {
  qrl_test::RunResult run =
      Run({"-self", "hall", "-event", "enter", "-pc", "Tester", "-world", "keep.json", "-saveworld", "saved.json"});
  EXPECT_EQ(run.exit_code, 0);
  Json saved = Json::parse(qrl_test::ReadFile(dir_.Path("saved.json")));
  Json& player = saved.at("objects").back();
  ASSERT_EQ(player.at("key"), "pc:Tester");
  player["area"] = "yard";
  dir_.WriteFile("moved.json", saved.dump());
  run = Run({"-self", "hall", "-event", "enter", "-pc", "Tester", "-world", "moved.json", "-saveworld", "again.json"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(FirstAnswers()["GetEnteringObject"], Object("pc:Tester"));
  EXPECT_EQ(FirstAnswers()["GetArea"], Object("yard"));
  EXPECT_EQ(Json::parse(qrl_test::ReadFile(dir_.Path("again.json"))).at("objects").size(),
            saved.at("objects").size());
}

TEST_F(ModuleRunsTest, ANameThatNamesNothingEndsTheRunBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"-self", "nobody", "probe"}, 64, "ERROR: -self 'nobody': no module, area or object has that key or tag.\n"},
      {{"-self", "GUARD#3", "probe"}, 64, "ERROR: -self 'GUARD#3': no module, area or object has that key or tag.\n"},
      {{"-self", "hall", "-event", "dance"}, 64,
       "ERROR: -event 'dance' is no event (see the README's table of events).\n"},
      {{"-self", "yard", "-event", "enter"}, 66, "ERROR: -event 'enter': 'yard' has no script wired to that event.\n"},
      {{"-event", "heartbeat"}, 66, "ERROR: -event 'heartbeat': 'module' has no script wired to that event.\n"},
      {{"-self", "hall", "-event", "enter:5"}, 64, "ERROR: -event 'enter:5': only a user-defined event takes a number.\n"},
      {{"-self", "hall", "-event", "userdefined:x", "probe"}, 64,
       "ERROR: -event 'userdefined:x': the number after ':' is no 32-bit integer.\n"},
      {{"-fasttime", "-until", "10m", "probe"}, 64,
       "ERROR: -until '10m' is no duration: give whole seconds, minutes or hours (90s, 10min, 2h), at most 596h.\n"},
      {{"-until", "10min", "probe"}, 64,
       "ERROR: -until needs -fasttime: it ends the run at a script time, which -fasttime's clock keeps.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-world", "keep.json"});
    SCOPED_TRACE(testing::PrintToString(args));
    std::filesystem::remove(dir_.Path("calls.jsonl"));
    qrl_test::RunResult run = Run(args);
    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_EQ(run.out, c.message);
    EXPECT_TRUE(Calls().empty());
  }
}

// A heartbeat that queues itself for ever ends when script time reaches
// the -until duration: the beats due by then ran, the one queued after is
// dropped and reported, and the status is the script's.
TEST_F(ModuleRunsTest, UntilEndsAHeartbeatThatNeverStops) {
  qrl_test::RunResult run = Run({"-fasttime", "-until", "1MIN", "-self", "hall", "-event", "heartbeat", "-world",
                                 "keep.json"});
  EXPECT_EQ(run.exit_code, 0);
  std::string expected;
  // At 0 s, then every 6 s up to 60 s.
  for (int beat = 0; beat <= 10; ++beat) expected += "PrintString: beat\n";
  expected += "Script time reached 1MIN (-until): 1 pending command dropped.\n";
  expected += kNoStub;
  EXPECT_EQ(run.out, expected);
  const std::vector<Json> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().at("time_ms"), 60000);
  EXPECT_EQ(calls.back().at("self"), "hall");
}

TEST_F(ModuleRunsTest, EventsListsTheWiringAsATableAndAsJsonLines) {
  qrl_test::RunResult run = Run({"-events", "-world", "keep.json"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "owner   event             script   compiled\n"
            "module  Mod_OnClientEntr  probe    no\n"
            "hall    OnEnter           probe    no\n"
            "hall    OnHeartbeat       beat     no\n"
            "lever   OnUsed            probe    no\n"
            "guard1  ScriptSpawn       probe    no\n"
            "guard1  ScriptDialogue    missing  no\n");
  const std::vector<Json> lines = Calls();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], (Json{{"self", "module"}, {"event", "Mod_OnClientEntr"}, {"script", "probe"},
                            {"compiled", false}}));

  // A log that cannot be written is reported; the table and the status stay.
  const std::string table = run.out;
  run = Run({"-events", "-world", "keep.json", "-calllog", dir_.Path("no-such-folder/calls.jsonl")});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out.substr(0, table.size()), table);
  EXPECT_EQ(run.out.substr(table.size()).rfind("WARNING: Unable to write the call log '", 0), 0u) << run.out;
}

// The real modules, seen as module folders of the home folder (links to
// the real files, which stay as they are).
class RealModuleRunsTest : public ModuleRunsTest {
 protected:
  void SetUp() override {
    ModuleRunsTest::SetUp();
    dir_.MakeDirectory("home/Modules");
    for (const char* module : {"md01", "md02"}) {
      std::filesystem::create_directory_symlink(QRL_REALDATA_DIR "/moddir/" + std::string(module),
                                                dir_.Path("home/Modules/" + std::string(module)));
    }
  }

  qrl_test::RunResult RunModule(const char* module, std::vector<std::string> args) {
    args.insert(args.begin(), {"-home", dir_.Path("home"), "-installdir", dir_.Path("home"), "-module", module});
    return Run(args);
  }
};

// md01 wires e_mod_load to the module's Mod_OnClientEntr. Run as the module
// it finds its storage waypoint (2DA_CACHE, placed in area1), so it does
// not rebuild the storage over and over.
TEST_F(RealModuleRunsTest, TheModulesClientEnterScriptFindsItsStorageWaypoint) {
  QRL_REQUIRE_REALDATA("moddir/md01");
  qrl_test::RunResult run = RunModule("md01", {"-fasttime", "-event", "Mod_OnClientEntr", "-pc", "Tester"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find(kNoStub), std::string::npos) << run.out;
  const std::vector<Json> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_LE(calls.size(), 700u);
  EXPECT_EQ(calls.front().at("script"), "e_mod_load");
  EXPECT_EQ(calls.front().at("self"), "module");
  EXPECT_EQ(calls.front().at("action"), "GetObjectByTag");
  EXPECT_EQ(calls.front().at("args")[0], (Json{{"string", "2DA_CACHE"}}));
  EXPECT_EQ(calls.front().at("result"), Object("area1/2DA_CACHE"));
}

// md01 enters in combatexterior: its OnEnter (run here with the probe, as
// the area wires none) sees the player there as the entering object.
TEST_F(RealModuleRunsTest, AnAreasEnterScriptSeesThePlayerAtTheEntryPoint) {
  QRL_REQUIRE_REALDATA("moddir/md01");
  qrl_test::RunResult run = RunModule("md01", {"-self", "CombatExterior", "-event", "OnEnter", "-pc", "Tester",
                                               "probe"});
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<Json> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().at("self"), "combatexterior");
  std::map<std::string, Json> answers = FirstAnswers();
  EXPECT_EQ(answers["GetEnteringObject"], Object("pc:Tester"));
  EXPECT_EQ(answers["GetArea"], Object("combatexterior"));
  EXPECT_EQ(answers["GetIsPC"], (Json{{"int", 1}}));
  // Mod_Entry_X/Y/Z.
  const Json& position = calls.at(calls.size() - 3).at("result").at("vector");
  EXPECT_NEAR(position[0].get<double>(), 123.0913, 1e-3);
  EXPECT_NEAR(position[1].get<double>(), 136.1556, 1e-3);
  EXPECT_NEAR(position[2].get<double>(), 32.9286, 1e-3);
}

// A creature of md01's _hidden area runs a script as itself: its own tag,
// its place from the .git, and its locals (one given by a world file over
// the module's, as the real creatures have none).
TEST_F(RealModuleRunsTest, ACreaturesScriptSeesItsOwnTagPositionAndLocals) {
  QRL_REQUIRE_REALDATA("moddir/md01");
  dir_.WriteFile("post.json",
                 R"({"objects": [{"key": "_hidden/faction_commoner", "type": "creature", "locals": {"int": {"post": 3}}}]})");
  qrl_test::RunResult run = RunModule("md01", {"-world", "post.json", "-self", "faction_commoner", "probe"});
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<Json> calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().at("self"), "_hidden/faction_commoner");
  std::map<std::string, Json> answers = FirstAnswers();
  EXPECT_EQ(answers["GetTag"], (Json{{"string", "faction_commoner"}}));
  EXPECT_EQ(answers["GetLocalInt"], (Json{{"int", 3}}));
  const Json& position = answers["GetPosition"].at("vector");
  EXPECT_NEAR(position[0].get<double>(), 4.3706, 1e-3);
  EXPECT_NEAR(position[1].get<double>(), 4.0748, 1e-3);
}

// md02's creatures wire their heartbeat; a rabbit's runs as that rabbit.
TEST_F(RealModuleRunsTest, ACreaturesWiredHeartbeatRunsAsThatCreature) {
  QRL_REQUIRE_REALDATA("moddir/md02");
  qrl_test::RunResult run = RunModule("md02", {"-self", "mod_animal_rabbit#2", "-event", "heartbeat"});
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<Json> calls = Calls();
  ASSERT_FALSE(calls.empty());
  for (const Json& call : calls) {
    EXPECT_EQ(call.at("script"), "e_npc_hb_wildanimals");
    EXPECT_EQ(call.at("self"), "exterior/mod_animal_rabbit#2");
  }
}

// -events: the module's wiring, its compiled scripts found or not.
TEST_F(RealModuleRunsTest, EventsListsTheModulesWiring) {
  QRL_REQUIRE_REALDATA("moddir/md01");
  qrl_test::RunResult run = RunModule("md01", {"-events"});
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<Json> lines = Calls();
  auto has = [&lines](const char* self, const char* event, const char* script, bool compiled) {
    return std::find(lines.begin(), lines.end(),
                     Json{{"self", self}, {"event", event}, {"script", script}, {"compiled", compiled}}) !=
           lines.end();
  };
  EXPECT_TRUE(has("module", "Mod_OnClientEntr", "e_mod_load", true));
  EXPECT_TRUE(has("module", "Mod_OnModLoad", "x2_mod_def_load", false));
  EXPECT_TRUE(has("area1", "OnHeartbeat", "area_test_hb", true));
  EXPECT_TRUE(has("combatinterior/n2_en_easy03", "OnEntered", "e_enc_ent", true));
  // One table line per JSON line, after the heading.
  const size_t heading = run.out.find("owner ");
  ASSERT_NE(heading, std::string::npos);
  const std::string table = run.out.substr(heading);
  EXPECT_EQ(static_cast<size_t>(std::count(table.begin(), table.end(), '\n')), lines.size() + 1);
  EXPECT_NE(table.find("\nmodule "), std::string::npos);
}

// The README's worked example on md01: the commands it shows print what it
// shows (the filters of its pipes applied here).
TEST_F(RealModuleRunsTest, TheReadmeShowsWhatTheMd01ExamplesDo) {
  QRL_REQUIRE_REALDATA("moddir/md01");
  // The README's paths, relative to the working folder.
  dir_.MakeDirectory("qrl/Modules");
  std::filesystem::create_directory_symlink(QRL_REALDATA_DIR "/moddir/md01", dir_.Path("qrl/Modules/md01"));
  dir_.MakeDirectory("build/examples");
  std::filesystem::copy_file(QRL_BINARY_DIR "/examples/heartbeat.ncs", dir_.Path("build/examples/heartbeat.ncs"));
  const std::string readme = qrl_test::ReadFile(QRL_SOURCE_DIR "/README.md");

  // Runs `command` as the README writes it (its words up to a pipe) and
  // gives the lines printed.
  auto run = [&](const std::string& command, int status) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.environment = environment_;
    request.working_directory = dir_.Path();
    std::istringstream words(command.substr(0, command.find(" |")));
    std::string word;
    words >> word;  // the program
    while (words >> word) request.args.push_back(word);
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, status) << command;
    std::vector<std::string> lines;
    std::istringstream out(result.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line + "\n");
    return lines;
  };
  auto shows = [&readme](const std::string& command, const std::vector<std::string>& lines) {
    std::string shown = "$ " + command + "\n";
    for (const std::string& line : lines) shown += line;
    EXPECT_NE(readme.find(shown), std::string::npos) << shown;
  };

  const std::string events =
      "build/QRLScriptConsole -nologo -home qrl -installdir qrl -module md01 -events | grep -v x2_door_death";
  std::vector<std::string> lines = run(events, 0);
  const auto doors = std::remove_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.find("x2_door_death") != line.npos; });
  EXPECT_NE(readme.find("(the " + std::to_string(lines.end() - doors) + " lines of `x2_door_death`"), readme.npos);
  lines.erase(doors, lines.end());
  shows(events, lines);

  const std::string enter =
      "build/QRLScriptConsole -nologo -home qrl -installdir qrl -module md01 -event cliententer -pc Tester -fasttime "
      "-calllog calls.jsonl | tail -3";
  lines = run(enter, 0);
  ASSERT_GE(lines.size(), 3u);
  shows(enter, std::vector<std::string>(lines.end() - 3, lines.end()));
  std::vector<std::string> calls;
  std::istringstream log(qrl_test::ReadFile(dir_.Path("calls.jsonl")));
  for (std::string line; std::getline(log, line);) calls.push_back(line + "\n");
  ASSERT_GE(calls.size(), 594u);
  shows("wc -l < calls.jsonl", {std::to_string(calls.size()) + "\n"});
  shows("sed -n '1p;594p' calls.jsonl", {calls[0], calls[593]});

  const std::string heartbeat =
      "build/QRLScriptConsole -nologo -home qrl -installdir qrl -module md01 -self Area1 -pc Tester -fasttime "
      "-until 20s -saveworld saved.json build/examples/heartbeat";
  shows(heartbeat, run(heartbeat, 0));
  const Json saved = Json::parse(qrl_test::ReadFile(dir_.Path("saved.json")));
  for (const Json& area : saved.at("areas")) {
    if (area.at("key") == "area1") {
      EXPECT_EQ(area.at("locals"), Json::parse(R"({"int": {"beats": 4}})"));
    }
  }
  const Json& player = saved.at("objects").back();
  EXPECT_EQ(player.at("key"), "pc:Tester");
  // The README shows the player as JSON, after "entry point:".
  const size_t shown_at = readme.find("entry\npoint: `");
  ASSERT_NE(shown_at, readme.npos);
  const size_t start = readme.find('`', shown_at) + 1;
  EXPECT_EQ(Json::parse(readme.substr(start, readme.find('`', start) - start)), player);
}

}  // namespace
