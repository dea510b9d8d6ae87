// Real compiled scripts, each in a world written for it (tests/e2e/real_worlds/):
// each takes another path than it does with -stubs alone (the actions of
// its call log differ), calls an action on that path that the stub run never
// reaches, and ends without an abort. Skipped, with one line, when
// ../shared/realdata is not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";
const std::string kWorlds = QRL_SOURCE_DIR "/tests/e2e/real_worlds/";
const std::string kScripts = QRL_REALDATA_DIR "/ncs/";

const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";

struct RealScript {
  const char* script;
  const char* what;          // the situation the world sets up
  const char* world_action;  // called on the world's path only
  const char* printed;       // lines the world run prints before the stub summary
  bool printed_starts = false;  // `printed` is only how those lines start
};

const RealScript kScriptsInWorlds[] = {
    {"s007", "a second object with the caller's tag nearby", "ApplyEffectToObject",
     "EffectVisualEffect: npc1 -> fire2: visual effect 595\n"},
    {"s008", "a player enters the area", "GetIsDMPossessed", ""},
    {"s013", "a player enters; the quest object and portal exist", "DestroyObject", ""},
    {"s017", "a player uses a placeable", "GetItemPossessedBy", "SendMessageToPC: lever -> pc1: A door.\n"},
    {"s019", "a player activates an item with the quest system on", "ExecuteScriptEnhanced", ""},
    {"s020", "a player takes an item out of a chest", "GetModuleItemAcquiredFrom", ""},
    {"s023", "a player uses a crystal", "GetItemPossessedBy",
     "SendMessageToPC: lever -> pc1: This odd crystal doesn't react to your touch.\n"},
    {"s025", "a player enters the area", "GetDeity", ""},
    {"s029", "a player enters the area", "GetSubString", ""},
    {"s034", "a player opens a container", "GetPCPlayerName", ""},
    {"s036", "a player with gold bets in a conversation", "TakeGoldFromCreature",
     "SendMessageToPC: npc1 -> pc1: The bet is 5.\nSendMessageToPC: npc1 -> pc1: Blank - Blank - Plum\n"
     "SendMessageToPC: npc1 -> pc1: You did not win.\n\n"},
    {"s057", "a player controls their own character in a conversation", "GetLocalObject",
     "FloatingTextStringOnCreature: npc1 -> pc1: Open your inventory and right-click target the item you want to "
     "modify before choosing Modify Item \n"},
    {"s058", "a user-defined event of number 1004", "GetListenPatternNumber", ""},
    {"s040", "a player enters at another hour than the last ambush", "CreateObject",
     "SendMessageToPC: town -> pc1: Ambush!\nPrintString: GetBMALocation(1\n", true},
};

class RealWorldScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kScripts)) GTEST_SKIP() << "../shared/realdata/ncs not found: real scripts skipped";
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
    environment_ = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                    "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  }

  // Runs a real script with -nologo -fasttime and `options`; the output kept
  // starts after the discovery warning. `actions` gets the call log's
  // action names in order.
  qrl_test::RunResult Run(const std::string& script, std::vector<std::string> options,
                          std::vector<std::string>& actions) {
    const std::string log = dir_.Path(script + ".calllog");
    std::vector<std::string> args = {"-nologo", "-fasttime", "-calllog", log};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(kScripts + script + ".NCS");
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = args;
    request.environment = environment_;
    request.working_directory = dir_.Path();
    qrl_test::RunResult result = qrl_test::RunCommand(request);
    EXPECT_TRUE(result.exited) << script;
    if (result.out.rfind(kInstallWarning, 0) == 0) result.out.erase(0, kInstallWarning.size());
    actions.clear();
    std::istringstream lines(qrl_test::ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
      actions.push_back(nlohmann::json::parse(line).at("action").get<std::string>());
    }
    return result;
  }

  qrl_test::TempDir dir_;
  std::vector<std::string> environment_;
};

TEST_F(RealWorldScriptsTest, EachTakesAnotherPathInItsWorldAndRunsToItsEnd) {
  for (const RealScript& real : kScriptsInWorlds) {
    SCOPED_TRACE(std::string(real.script) + ": " + real.what);
    std::vector<std::string> stubbed;
    qrl_test::RunResult alone = Run(real.script, {"-stubs"}, stubbed);
    std::vector<std::string> simulated;
    qrl_test::RunResult in_world = Run(real.script, {"-world", kWorlds + real.script + ".json"}, simulated);

    EXPECT_EQ(alone.exit_code, 0);
    EXPECT_EQ(in_world.exit_code, 0);
    // No VM error (a script it runs that is not there only warns).
    EXPECT_EQ(in_world.out.find("QRScriptVM::"), std::string::npos) << in_world.out;
    EXPECT_NE(simulated, stubbed);
    EXPECT_NE(std::find(simulated.begin(), simulated.end(), real.world_action), simulated.end());
    EXPECT_EQ(std::find(stubbed.begin(), stubbed.end(), real.world_action), stubbed.end());
    const std::string printed = in_world.out.substr(0, in_world.out.rfind("QRSCRIPTHOST: "));
    EXPECT_EQ(real.printed_starts ? printed.substr(0, std::string(real.printed).size()) : printed, real.printed);
  }
}

// What the scripts left in the world: the bet's gold taken, the quest
// object destroyed (after its delay) and the rest unchanged.
TEST_F(RealWorldScriptsTest, TheSavedWorldShowsWhatTheScriptsChanged) {
  std::vector<std::string> actions;
  const std::string saved = dir_.Path("saved.json");
  Run("s036", {"-world", kWorlds + "s036.json", "-saveworld", saved}, actions);
  nlohmann::json expected = nlohmann::json::parse(qrl_test::ReadFile(kWorlds + "s036.json"));
  expected["objects"][0]["gold"] = 495;
  EXPECT_EQ(nlohmann::json::parse(qrl_test::ReadFile(saved)), expected);

  Run("s013", {"-world", kWorlds + "s013.json", "-saveworld", saved}, actions);
  expected = nlohmann::json::parse(qrl_test::ReadFile(kWorlds + "s013.json"));
  expected["objects"].erase(2);  // "quest"
  EXPECT_EQ(nlohmann::json::parse(qrl_test::ReadFile(saved)), expected);
}

}  // namespace
