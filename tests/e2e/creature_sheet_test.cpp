// Creatures as their sheets say, run by the real binary: one small script
// per family (the sheet, item properties, reputation, the attack and spell
// event context) on a small world, comparing what it prints, the world it
// leaves (a JSON patch of the world it read) and the calls it makes; then
// a module's blueprint and repute.fac, and the real md01 module's
// creatures seeing their own levels, feats and hit points.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"
#include "support/action_names.h"
#include "support/call_log_text.h"
#include "support/gff_writer.h"
#include "support/realdata.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;

// Each test writes a world file and a small script into its own directory, runs the console on
// them and reads back what the run left: printed text, saved world and call log. WriteScript turns
// a listing into an .ncs file, Run adds the options common to all runs, and Calls parses the log.
// The log has one fixed name and is expected to hold just the latest run, so Calls has to be used
// before the next Run. The first test is driven by the table from Scenarios; the later ones build
// their own module or world, or link in a real module.
const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

// Run strips this text from the start of the output, so the expectations in this file don't
// mention it.
const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";
// The summary line that ends the output when no call fell back to a stub. Expecting it proves that
// the simulation itself answered the whole script.
const char kNoStub[] = "QRSCRIPTHOST: No call was answered by a stub.\n";

// A cleric-barbarian player (the script's self) wielding a mace with two
// properties, a dead wolf of the Wolves, who hate players, and a farmer of
// the Commoners, paladin and wizard; the event says the player cast a spell.
const char kCamp[] = R"({
  "module": {"reputation": {"Wolves": {"Player": 0}, "Commoner": {"Player": 60}}},
  "areas": [{"key": "camp", "tag": "CAMP"}],
  "objects": [
    {"key": "pc", "type": "creature", "tag": "HERO", "area": "camp", "pc": true, "equipped": {"righthand": "mace"},
     "hit_points": 20, "max_hit_points": 24, "abilities": [16, 12, 14, 10, 15, 8], "classes": [[2, 4], [0, 1]],
     "feats": [1, 10], "skills": [0, 3, 0, 0, 0, 0, 7], "race": 6, "good_evil": 85},
    {"key": "wolf", "type": "creature", "tag": "WOLF", "area": "camp", "faction": "Wolves", "hit_points": 0,
     "max_hit_points": 9, "race": 8},
    {"key": "farmer", "type": "creature", "tag": "FARMER", "area": "camp", "faction": "Commoner",
     "classes": [[6, 6], [10, 2]]},
    {"key": "mace", "type": "item", "tag": "MACE", "item_properties": [[6, 0, 2, 1, 255, 0], [16, 4, 4, 5, 255, 0]]},
    {"key": "ring", "type": "item", "tag": "RING", "area": "camp"}
  ],
  "self": "pc",
  "event": {"last_spell_caster": "pc", "attempted_attack_target": "wolf", "attempted_spell_target": "farmer",
            "spell_id": 31, "caster_level": 9, "metamagic_feat": 2}
})";

// One row of the table: a script and the three traces it must leave when run on kCamp. The patch
// is applied to kCamp to get the expected saved world, so "[]" means that the script must change
// nothing. The calls are in the order they run, and an inner call comes before the outer one that
// uses its result.
struct Scenario {
  const char* family;
  const char* listing;        // void main(), after "JSR main / RETN"
  const char* printed;        // what it prints before the stub summary
  const char* world_changes;  // a JSON patch of kCamp
  std::vector<std::string> calls;
};

// The mace's two properties, as the call log shows them.
const std::string kFirstProperty =
    R"({"cost_table":2,"cost_value":1,"param1":255,"param1_value":0,"subtype":0,"type":6})";
// The six numbers of an item property in a world file are type, subtype, cost table, cost value,
// param1 and param1 value: [16, 4, 4, 5, 255, 0] becomes the object below. Its keys are in
// alphabetical order because the JSON library sorts them, and the text must match to the
// character.
const std::string kSecondProperty =
    R"({"cost_table":4,"cost_value":5,"param1":255,"param1_value":0,"subtype":4,"type":16})";

// Listings push arguments last to first, so the first one ends on top, and the number after an
// ACTION is its argument count. In the sheet scenario, ability 4 of [16, 12, 14, 10, 15, 8] is 15,
// and charisma 8 gives modifier -1. Classes [[2, 4], [0, 1]] give 4 + 1 = 5 hit dice; position 2
// holds class 0, and position 3 is empty and gives 255. The feat added must be visible to the next
// call and in the saved world.
std::vector<Scenario> Scenarios() {
  // GetNextItemProperty moves a position kept for the item: type 6, then 16, then an invalid
  // property logged as {}; GetFirstItemProperty starts over. Feelings run one way: the wolf is the
  // player's enemy, but the player is not hostile to the wolf. AdjustReputation works on whole
  // factions, 60 + 35 = 95 for Commoner towards Player, so the wolf stops being an enemy once it
  // joins them. GetCasterLevel takes the event's 9 for the event's caster, while the farmer's
  // sheet gives 3.
  return {
      {"the sheet",
       R"(
        CONSTI 0                ; PrintInteger(GetAbilityScore(OBJECT_SELF, ABILITY_WISDOM, FALSE))
        CONSTI 4
        CONSTO 0
        ACTION GetAbilityScore, 3
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetAbilityModifier(ABILITY_CHARISMA, OBJECT_SELF))
        CONSTI 5
        ACTION GetAbilityModifier, 2
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetLevelByClass(CLASS_TYPE_CLERIC, OBJECT_SELF))
        CONSTI 2
        ACTION GetLevelByClass, 2
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetClassByPosition(2, OBJECT_SELF)): the barbarian
        CONSTI 2
        ACTION GetClassByPosition, 2
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetClassByPosition(3, OBJECT_SELF)): none
        CONSTI 3
        ACTION GetClassByPosition, 2
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetHitDice(OBJECT_SELF))
        ACTION GetHitDice, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(FeatAdd(OBJECT_SELF, 99, FALSE))
        CONSTI 0
        CONSTI 0
        CONSTI 99
        CONSTO 0
        ACTION FeatAdd, 5
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetHasFeat(99, OBJECT_SELF))
        CONSTO 0
        CONSTI 99
        ACTION GetHasFeat, 3
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetSkillRank(6, OBJECT_SELF))
        CONSTO 0
        CONSTI 6
        ACTION GetSkillRank, 3
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetCurrentHitPoints(OBJECT_SELF))
        ACTION GetCurrentHitPoints, 1
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetAlignmentGoodEvil(OBJECT_SELF)): ALIGNMENT_GOOD
        ACTION GetAlignmentGoodEvil, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetIsDead(wolf)): 0 of 9 hit points
        CONSTI 0
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        ACTION GetIsDead, 2
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetRacialType(wolf))
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        ACTION GetRacialType, 1
        ACTION PrintInteger, 1
)",
       "PrintInteger: 15\nPrintInteger: -1\nPrintInteger: 4\nPrintInteger: 0\nPrintInteger: 255\n"
       "PrintInteger: 5\nPrintInteger: 1\nPrintInteger: 1\nPrintInteger: 7\nPrintInteger: 20\nPrintInteger: 4\n"
       "PrintInteger: 1\nPrintInteger: 8\n",
       R"([{"op": "add", "path": "/objects/0/feats/-", "value": 99}])",
       {R"(GetAbilityScore("pc", 4, 0) -> 15)", R"(PrintInteger(15))", R"(GetAbilityModifier(5, "pc") -> -1)",
        R"(PrintInteger(-1))", R"(GetLevelByClass(2, "pc") -> 4)", R"(PrintInteger(4))",
        R"(GetClassByPosition(2, "pc") -> 0)", R"(PrintInteger(0))", R"(GetClassByPosition(3, "pc") -> 255)",
        R"(PrintInteger(255))", R"(GetHitDice("pc") -> 5)", R"(PrintInteger(5))",
        R"(FeatAdd("pc", 99, 0, 0, 0) -> 1)", R"(PrintInteger(1))", R"(GetHasFeat(99, "pc", 0) -> 1)",
        R"(PrintInteger(1))", R"(GetSkillRank(6, "pc", 0) -> 7)", R"(PrintInteger(7))",
        R"(GetCurrentHitPoints("pc") -> 20)", R"(PrintInteger(20))", R"(GetAlignmentGoodEvil("pc") -> 4)",
        R"(PrintInteger(4))", R"(GetObjectByTag("WOLF", 0) -> "wolf")", R"(GetIsDead("wolf", 0) -> 1)",
        R"(PrintInteger(1))", R"(GetObjectByTag("WOLF", 0) -> "wolf")", R"(GetRacialType("wolf") -> 8)",
        R"(PrintInteger(8))"}},

      {"item properties",
       R"(
        CONSTI 0                ; PrintInteger(GetItemPropertyType(GetFirstItemProperty(mace)))
        CONSTS "MACE"
        ACTION GetObjectByTag, 2
        ACTION GetFirstItemProperty, 1
        ACTION GetItemPropertyType, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetItemPropertyType(GetNextItemProperty(mace)))
        CONSTS "MACE"
        ACTION GetObjectByTag, 2
        ACTION GetNextItemProperty, 1
        ACTION GetItemPropertyType, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetIsItemPropertyValid(GetNextItemProperty(mace))): past the end
        CONSTS "MACE"
        ACTION GetObjectByTag, 2
        ACTION GetNextItemProperty, 1
        ACTION GetIsItemPropertyValid, 1
        ACTION PrintInteger, 1
        CONSTF 0                ; AddItemProperty(DURATION_TYPE_PERMANENT, GetFirstItemProperty(mace), ring)
        CONSTI 0
        CONSTS "RING"
        ACTION GetObjectByTag, 2
        CONSTI 0
        CONSTS "MACE"
        ACTION GetObjectByTag, 2
        ACTION GetFirstItemProperty, 1
        CONSTI 2
        ACTION AddItemProperty, 4
        CONSTI 0                ; RemoveItemProperty(mace, GetFirstItemProperty(mace))
        CONSTS "MACE"
        ACTION GetObjectByTag, 2
        ACTION GetFirstItemProperty, 1
        CONSTI 0
        CONSTS "MACE"
        ACTION GetObjectByTag, 2
        ACTION RemoveItemProperty, 2
        CONSTI 0                ; PrintInteger(GetItemPropertyType(GetFirstItemProperty(mace)))
        CONSTS "MACE"
        ACTION GetObjectByTag, 2
        ACTION GetFirstItemProperty, 1
        ACTION GetItemPropertyType, 1
        ACTION PrintInteger, 1
)",
       "PrintInteger: 6\nPrintInteger: 16\nPrintInteger: 0\nPrintInteger: 16\n",
       R"([{"op": "remove", "path": "/objects/3/item_properties/0"},
           {"op": "add", "path": "/objects/4/item_properties", "value": [[6, 0, 2, 1, 255, 0]]}])",
       {R"(GetObjectByTag("MACE", 0) -> "mace")",
        R"(GetFirstItemProperty("mace") -> )" + kFirstProperty,
        R"(GetItemPropertyType()" + kFirstProperty + R"() -> 6)",
        R"(PrintInteger(6))", R"(GetObjectByTag("MACE", 0) -> "mace")",
        R"(GetNextItemProperty("mace") -> )" + kSecondProperty,
        R"(GetItemPropertyType()" + kSecondProperty + R"() -> 16)",
        R"(PrintInteger(16))", R"(GetObjectByTag("MACE", 0) -> "mace")", R"(GetNextItemProperty("mace") -> {})",
        R"(GetIsItemPropertyValid({}) -> 0)", R"(PrintInteger(0))", R"(GetObjectByTag("RING", 0) -> "ring")",
        R"(GetObjectByTag("MACE", 0) -> "mace")",
        R"(GetFirstItemProperty("mace") -> )" + kFirstProperty,
        R"(AddItemProperty(2, )" + kFirstProperty + R"(, "ring", 0))",
        R"(GetObjectByTag("MACE", 0) -> "mace")",
        R"(GetFirstItemProperty("mace") -> )" + kFirstProperty,
        R"(GetObjectByTag("MACE", 0) -> "mace")",
        R"(RemoveItemProperty("mace", )" + kFirstProperty + R"())",
        R"(GetObjectByTag("MACE", 0) -> "mace")",
        R"(GetFirstItemProperty("mace") -> )" + kSecondProperty,
        R"(GetItemPropertyType()" + kSecondProperty + R"() -> 16)",
        R"(PrintInteger(16))"}},

      {"reputation",
       R"(
        CONSTI 0                ; PrintInteger(GetIsEnemy(OBJECT_SELF, wolf)): the wolves hate players
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        CONSTO 0
        ACTION GetIsEnemy, 2
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetIsReactionTypeHostile(wolf, OBJECT_SELF)): the player does not
        CONSTO 0
        CONSTI 0
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        ACTION GetIsReactionTypeHostile, 2
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetReputation(farmer, OBJECT_SELF))
        CONSTI 0
        CONSTS "FARMER"
        ACTION GetObjectByTag, 2
        ACTION GetReputation, 2
        ACTION PrintInteger, 1
        CONSTI 35               ; AdjustReputation(OBJECT_SELF, farmer, 35): the commoners like players now
        CONSTI 0
        CONSTS "FARMER"
        ACTION GetObjectByTag, 2
        CONSTO 0
        ACTION AdjustReputation, 3
        CONSTI 0                ; PrintInteger(GetIsFriend(OBJECT_SELF, farmer))
        CONSTS "FARMER"
        ACTION GetObjectByTag, 2
        CONSTO 0
        ACTION GetIsFriend, 2
        ACTION PrintInteger, 1
        CONSTI 1                ; ChangeToStandardFaction(wolf, STANDARD_FACTION_COMMONER)
        CONSTI 0
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        ACTION ChangeToStandardFaction, 2
        CONSTI 0                ; PrintInteger(GetIsEnemy(OBJECT_SELF, wolf))
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        CONSTO 0
        ACTION GetIsEnemy, 2
        ACTION PrintInteger, 1
)",
       "PrintInteger: 1\nPrintInteger: 0\nPrintInteger: 60\nPrintInteger: 1\nPrintInteger: 0\n",
       R"([{"op": "replace", "path": "/module/reputation/Commoner/Player", "value": 95},
           {"op": "replace", "path": "/objects/1/faction", "value": "Commoner"}])",
       {R"(GetObjectByTag("WOLF", 0) -> "wolf")", R"(GetIsEnemy("pc", "wolf") -> 1)", R"(PrintInteger(1))",
        R"(GetObjectByTag("WOLF", 0) -> "wolf")", R"(GetIsReactionTypeHostile("wolf", "pc") -> 0)",
        R"(PrintInteger(0))", R"(GetObjectByTag("FARMER", 0) -> "farmer")", R"(GetReputation("farmer", "pc") -> 60)",
        R"(PrintInteger(60))", R"(GetObjectByTag("FARMER", 0) -> "farmer")",
        R"(AdjustReputation("pc", "farmer", 35))", R"(GetObjectByTag("FARMER", 0) -> "farmer")",
        R"(GetIsFriend("pc", "farmer") -> 1)", R"(PrintInteger(1))", R"(GetObjectByTag("WOLF", 0) -> "wolf")",
        R"(ChangeToStandardFaction("wolf", 1))", R"(GetObjectByTag("WOLF", 0) -> "wolf")",
        R"(GetIsEnemy("pc", "wolf") -> 0)", R"(PrintInteger(0))"}},

      {"the attack and spell event",
       R"(
        ACTION GetAttemptedAttackTarget, 0           ; PrintObject(GetAttemptedAttackTarget())
        ACTION PrintObject, 1
        ACTION GetAttemptedSpellTarget, 0           ; PrintObject(GetAttemptedSpellTarget())
        ACTION PrintObject, 1
        ACTION GetSpellId, 0           ; PrintInteger(GetSpellId())
        ACTION PrintInteger, 1
        ACTION GetMetaMagicFeat, 0           ; PrintInteger(GetMetaMagicFeat())
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetCasterLevel(OBJECT_SELF)): the event's, for its caster
        ACTION GetCasterLevel, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetCasterLevel(farmer)): the farmer's sheet
        CONSTS "FARMER"
        ACTION GetObjectByTag, 2
        ACTION GetCasterLevel, 1
        ACTION PrintInteger, 1
)",
       "PrintObject: Object 80000004\nPrintObject: Object 80000005\nPrintInteger: 31\nPrintInteger: 2\n"
       "PrintInteger: 9\nPrintInteger: 3\n",
       "[]",
       {R"(GetAttemptedAttackTarget() -> "wolf")", R"(PrintObject("wolf"))",
        R"(GetAttemptedSpellTarget() -> "farmer")", R"(PrintObject("farmer"))", R"(GetSpellId() -> 31)",
        R"(PrintInteger(31))", R"(GetMetaMagicFeat() -> 2)", R"(PrintInteger(2))", R"(GetCasterLevel("pc") -> 9)",
        R"(PrintInteger(9))", R"(GetObjectByTag("FARMER", 0) -> "farmer")", R"(GetCasterLevel("farmer") -> 3)",
        R"(PrintInteger(3))"}},
  };
}

// Shared by the tests below. Files are named relative to the temporary directory, which is also
// the program's working directory, so "camp.json" on a command line is the file written in SetUp.
class CreatureSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
    // This is the whole environment the program is given. The Wine prefix does not exist, so the
    // install directory stays unknown unless a test passes -installdir.
    environment_ = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                    "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    dir_.WriteFile("camp.json", kCamp);
  }

  // Wraps a body as void main(), with the entry code before it and the closing RETN after it. The
  // body must therefore end in a line feed, or that RETN would join its last line, and it must
  // leave the stack as it found it: a result nobody uses needs a MOVSP -4. Writing a name again
  // replaces the earlier script.
  void WriteScript(const std::string& name, const std::string& body) {
    const std::string listing = "        JSR main\n        RETN\nmain:\n" + body + "        RETN\n";
    // NumberActions has to go first, since the listings name their actions while compiled code
    // refers to them by number.
    ncs_asm::WriteBytes(dir_.Path(name + ".ncs"),
                        ncs_asm::MakeNcsFile(ncs_asm::AssembleListing(qrl_test::NumberActions(listing))));
  }

  qrl_test::RunResult Run(const std::vector<std::string>& args) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = {"-nologo", "-fasttime", "-calllog", "calls.log"};  // script time 0 throughout
    // The caller's arguments come last, because the script name and anything after it must follow
    // the options.
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.environment = environment_;
    request.working_directory = dir_.Path();
    qrl_test::RunResult run = qrl_test::RunCommand(request);
    EXPECT_TRUE(run.exited);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the output begins with the warning. Runs that give -installdir don't print it, and their
    // output is left as it is.
    if (run.out.rfind(kInstallWarning, 0) == 0) run.out.erase(0, kInstallWarning.size());
    return run;
  }

  // Gives the logged calls in the order they were made, one JSON object per line. A line that is
  // not valid JSON, an empty one included, throws, and the test framework reports that as a
  // failure.
  std::vector<Json> Calls() const {
    std::vector<Json> calls;
    std::istringstream lines(qrl_test::ReadFile(dir_.Path("calls.log")));
    for (std::string line; std::getline(lines, line);) calls.push_back(Json::parse(line));
    return calls;
  }

  qrl_test::TempDir dir_;
  std::vector<std::string> environment_;
};

TEST_F(CreatureSheetTest, EachFamilyPrintsSavesAndLogsWhatTheSheetsSay) {
  // All scenarios share one directory and one script name. This works because each round rewrites
  // the script and the saved world goes to a file of its own, so camp.json stays as SetUp wrote
  // it.
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.family);
    WriteScript("scenario", scenario.listing);
    const qrl_test::RunResult run = Run({"-world", "camp.json", "-saveworld", "saved.json", "scenario"});
    EXPECT_EQ(run.exit_code, 0);
    // Equality instead of a search: an extra line, such as a warning, fails the scenario too.
    EXPECT_EQ(run.out, scenario.printed + std::string(kNoStub));
    // patch returns a changed copy, so kCamp is parsed afresh for each row. A patch that doesn't
    // fit the world throws, for example one that replaces a field which is not there.
    const Json expected = Json::parse(kCamp).patch(Json::parse(scenario.world_changes));
    // The whole world is compared, so a change the script should not have caused is found as well.
    // Key order and spacing don't matter, since both sides are parsed.
    EXPECT_EQ(Json::parse(qrl_test::ReadFile(dir_.Path("saved.json"))), expected)
        << qrl_test::ReadFile(dir_.Path("saved.json"));
    std::vector<std::string> calls;
    // CallText turns a log entry into the short form used in the table, such as GetHitDice("pc")
    // -> 5.
    for (const Json& call : Calls()) calls.push_back(qrl_test::CallText(call));
    EXPECT_EQ(calls, scenario.calls);
  }
}

// A module's creature blueprint brings its sheet and its faction by number
// from repute.fac, and its items their properties.
TEST_F(CreatureSheetTest, ABlueprintBringsItsSheetFactionAndItemProperties) {
  // Struct 0 is the top level of the file, and AddStruct gives the index by which later calls
  // refer to a new struct.
  qrl_test::GffWriter fac("FAC ");
  std::vector<size_t> factions;
  // A faction's number is its position in this list: Commoner is 2 and Wolves is 5. The reputation
  // entry and the wolf's FactionID below rely on that, so a new name belongs at the end.
  for (const char* name : {"Player", "Hostile", "Commoner", "Merchant", "Defender", "Wolves"}) {
    const size_t s = fac.AddStruct(0);
    fac.AddString(s, "FactionName", name);
    factions.push_back(s);
  }
  fac.AddList(0, "FactionList", factions);
  const size_t rep = fac.AddStruct(0);  // how the Wolves (5) feel about the Commoners (2)
  // FactionID1 is the faction felt about and FactionID2 the one that feels. Swapped, the saved
  // world would say that the Commoners dislike the Wolves, and the check on the reputation would
  // fail.
  fac.AddField(rep, 4, "FactionID1", 2);
  fac.AddField(rep, 4, "FactionID2", 5);
  fac.AddField(rep, 4, "FactionRep", 5);
  fac.AddList(0, "RepList", {rep});
  // The program finds this folder from -home and -module m1. The file names matter too: "wolf" and
  // "fang" are the names by which the script and the wolf's item list ask for the blueprints.
  dir_.WriteFile("home/Modules/m1/repute.fac", fac.Build());

  qrl_test::GffWriter wolf("UTC ");
  wolf.AddString(0, "Tag", "DIRE_WOLF");
  // The only ability written. The other five are left out on purpose and must come out as 10 in
  // the saved creature.
  wolf.AddField(0, 0, "Str", 18);  // BYTE
  wolf.AddField(0, 0, "Race", 8);
  wolf.AddField(0, 2, "FactionID", 5);  // WORD
  wolf.AddField(0, 3, "CurrentHitPoints", 30);  // SHORT
  wolf.AddField(0, 3, "MaxHitPoints", 32);
  wolf.AddFloat(0, "ChallengeRating", 3.5f);
  // The class entry is a struct of its own, filled first and then listed by index. It is saved as
  // the pair [7, 4], class and level.
  const size_t ranger = wolf.AddStruct(2);
  wolf.AddField(ranger, 5, "Class", 7);  // INT
  wolf.AddField(ranger, 3, "ClassLevel", 4);
  wolf.AddList(0, "ClassList", {ranger});
  const size_t feat = wolf.AddStruct(1);
  wolf.AddField(feat, 2, "Feat", 289);
  wolf.AddList(0, "FeatList", {feat});
  std::vector<size_t> skills;
  // A skill is known by its position alone, so the two zero ranks are needed to put rank 5 at
  // skill 2.
  for (uint32_t rank : {0u, 0u, 5u}) {
    skills.push_back(wolf.AddStruct(0));
    wolf.AddField(skills.back(), 0, "Rank", rank);
  }
  wolf.AddList(0, "SkillList", skills);
  const size_t fang = wolf.AddStruct(0);
  // Refers to fang.uti below by resource name. Creating the wolf must create this item as well,
  // with its properties.
  wolf.AddResRef(fang, "InventoryRes", "fang");
  wolf.AddList(0, "ItemList", {fang});
  dir_.WriteFile("home/Modules/m1/wolf.utc", wolf.Build());

  qrl_test::GffWriter item("UTI ");
  item.AddString(0, "Tag", "FANG");
  const size_t keen = item.AddStruct(0);
  // PropertyName is the property's type, the first of the six numbers in a world file. The script
  // prints it and the last check finds it again in [43, 0, 0, 0, 255, 0].
  item.AddField(keen, 2, "PropertyName", 43);
  item.AddField(keen, 2, "Subtype", 0);
  item.AddField(keen, 0, "CostTable", 0);
  item.AddField(keen, 2, "CostValue", 0);
  item.AddField(keen, 0, "Param1", 255);
  item.AddField(keen, 0, "Param1Value", 0);
  item.AddList(0, "PropertiesList", {keen});
  dir_.WriteFile("home/Modules/m1/fang.uti", item.Build());

  // This world has no reputation of its own, so whatever is saved under that name can only have
  // come from repute.fac.
  dir_.WriteFile("farm.json", R"({"areas": [{"key": "farm"}], "objects": [
    {"key": "farmer", "type": "creature", "tag": "FARMER", "area": "farm", "faction": "Commoner"}],
    "self": "farmer"})");
  // CreateObject(OBJECT_TYPE_CREATURE, "wolf", GetLocation(OBJECT_SELF)), then
  // GetIsEnemy(farmer, wolf) and the first property of what it carries.
  WriteScript("create", R"(
        CONSTS ""
        CONSTI 0
        CONSTO 0
        ACTION GetLocation, 1
        CONSTS "wolf"
        CONSTI 1
        ACTION CreateObject, 5
        CPTOPSP -4, 4           ; GetIsEnemy(OBJECT_SELF, wolf)
        CONSTO 0
        ACTION GetIsEnemy, 2
        ACTION PrintInteger, 1
        CPTOPSP -4, 4           ; GetItemPropertyType(GetFirstItemProperty(GetFirstItemInInventory(wolf)))
        ACTION GetFirstItemInInventory, 1
        ACTION GetFirstItemProperty, 1
        ACTION GetItemPropertyType, 1
        ACTION PrintInteger, 1
        MOVSP -4
)");
  // With both directories given there are no discovery warnings. The install folder is not
  // created, so the blueprints have to come from the module under home.
  const qrl_test::RunResult run = Run({"-module", "m1", "-home", dir_.Path("home"), "-installdir",
                                       dir_.Path("install"), "-world", "farm.json", "-saveworld", "saved.json",
                                       "create"});
  EXPECT_EQ(run.exit_code, 0);
  // The 1 says that the wolf is the farmer's enemy, from the feeling of 5 in repute.fac; the 43 is
  // the type of the fang's property. A search is used, so other output may come before these
  // lines.
  EXPECT_NE(run.out.find("PrintInteger: 1\nPrintInteger: 43\n" + std::string(kNoStub)), std::string::npos) << run.out;
  const Json saved = Json::parse(qrl_test::ReadFile(dir_.Path("saved.json")));
  // If the saved world has no module section, value gives a null instead of throwing, and the test
  // fails with a plain mismatch and the dump.
  EXPECT_EQ(saved.value("module", Json())["reputation"], Json::parse(R"({"Wolves": {"Commoner": 5}})"))
      << saved.dump(2);
  const Json& objects = saved["objects"];
  // The farmer, the wolf and the wolf's fang. The check is fatal because entries 1 and 2 are read
  // next.
  ASSERT_EQ(objects.size(), 3u) << saved.dump(2);
  EXPECT_EQ(objects[1], Json::parse(R"({"key": "wolf#4", "type": "creature", "tag": "DIRE_WOLF", "resref": "wolf",
      "area": "farm", "faction": "Wolves", "inventory": ["wolf#4/FANG"], "hit_points": 30,
      "max_hit_points": 32, "abilities": [18, 10, 10, 10, 10, 10], "classes": [[7, 4]], "feats": [289],
      "skills": [0, 0, 5], "race": 8, "challenge_rating": 3.5})"))
      << objects[1].dump();
  EXPECT_EQ(objects[2]["item_properties"], Json::parse("[[43, 0, 0, 0, 255, 0]]"));
}

// -event on an attack or a spell cast at a creature gives the player of
// -pc as the one who attacked or cast, and as the creature's own attempted
// target; the world file's event fields win over it.
TEST_F(CreatureSheetTest, AttackAndSpellEventsGiveThePlayerAsTheAttemptedTarget) {
  // The closing brace is left off so that the same text can be finished in two ways, as it is or
  // with an event section added. The guard runs the same probe script for all three events, and
  // the dummy is there only as a target that differs from the player.
  const std::string keep = R"({"areas": [{"key": "yard"}], "objects": [
    {"key": "guard", "type": "creature", "area": "yard",
     "scripts": {"ScriptAttacked": "probe", "ScriptSpellAt": "probe", "ScriptEndRound": "probe"}},
    {"key": "dummy", "type": "placeable", "area": "yard"}])";
  dir_.WriteFile("keep.json", keep + "}");
  dir_.WriteFile("event.json", keep + R"(, "event": {"attempted_spell_target": "dummy"}})");
  WriteScript("probe", R"(
        CONSTO 0                ; GetLastAttacker(OBJECT_SELF)
        ACTION GetLastAttacker, 1
        MOVSP -4
        ACTION GetLastSpellCaster, 0           ; GetLastSpellCaster()
        MOVSP -4
        ACTION GetAttemptedAttackTarget, 0           ; GetAttemptedAttackTarget()
        MOVSP -4
        ACTION GetAttemptedSpellTarget, 0           ; GetAttemptedSpellTarget()
        MOVSP -4
)");
  // A logged object result is a small object with one entry. The player made by -pc Tester has the
  // key "pc:Tester", and a call with no answer logs OBJECT_INVALID.
  const Json player{{"object", "pc:Tester"}};
  const Json none{{"object", "OBJECT_INVALID"}};
  const Json dummy{{"object", "dummy"}};
  // Only the actions listed in `answers` are checked, so a case may leave out those it says
  // nothing about.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, Json> answers;
  };
  // An attack fills in the attacker and the attempted attack target and leaves both spell answers
  // invalid; a spell does the reverse. At the end of a round the player is both attempted targets.
  // In the last case the world file names the dummy, which must win over the player.
  const std::vector<Case> cases = {
      {{"-world", "keep.json", "-event", "attacked"},
       {{"GetLastAttacker", player}, {"GetLastSpellCaster", none}, {"GetAttemptedAttackTarget", player},
        {"GetAttemptedSpellTarget", none}}},
      {{"-world", "keep.json", "-event", "spellcastat"},
       {{"GetLastAttacker", none}, {"GetLastSpellCaster", player}, {"GetAttemptedAttackTarget", none},
        {"GetAttemptedSpellTarget", player}}},
      {{"-world", "keep.json", "-event", "endround"},
       {{"GetAttemptedAttackTarget", player}, {"GetAttemptedSpellTarget", player}}},
      {{"-world", "event.json", "-event", "spellcastat"}, {{"GetAttemptedSpellTarget", dummy}}},
  };
  for (const Case& c : cases) {
    // No script is named: the program has to find "probe" through the guard's script slot for the
    // event.
    std::vector<std::string> args = {"-self", "guard", "-pc", "Tester"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const qrl_test::RunResult run = Run(args);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    std::map<std::string, Json> answers;
    // emplace keeps the first result for each action. Nothing is lost, as the probe calls each of
    // the four once.
    for (const Json& call : Calls()) answers.emplace(call.at("action").get<std::string>(), call.at("result"));
    // An action missing from the log is looked up as null, so it shows up as a mismatch under its
    // own name.
    for (const auto& [action, answer] : c.answers) EXPECT_EQ(answers[action], answer) << action;
  }
}

// md01's creatures, as their .git places them: each script of theirs sees
// its own classes, feats and hit points, and repute.fac's feelings.
class RealCreatureSheetTest : public CreatureSheetTest {
 protected:
  // The base SetUp must run first, and Modules must exist before the link is made in it. Linking
  // does not need its target to exist, so a machine without the real data still gets as far as the
  // check at the start of the test.
  void SetUp() override {
    CreatureSheetTest::SetUp();
    dir_.MakeDirectory("home/Modules");
    std::filesystem::create_directory_symlink(QRL_REALDATA_DIR "/moddir/md01", dir_.Path("home/Modules/md01"));
  }
  qrl_test::RunResult RunMd01(std::vector<std::string> args) {
    // The options go in front because args ends with the script name. Home and install directory
    // are the same temporary folder, so the linked module is the real data these runs are pointed
    // at.
    args.insert(args.begin(), {"-home", dir_.Path("home"), "-installdir", dir_.Path("home"), "-module", "md01"});
    return Run(args);
  }
};

TEST_F(RealCreatureSheetTest, Md01sCreaturesSeeTheirOwnLevelsFeatsAndHitPoints) {
  QRL_REQUIRE_REALDATA("moddir/md01");
  // The hostile creature asks about itself and the commoner.
  WriteScript("probe", R"(
        CONSTO 0                ; GetLevelByClass(12, OBJECT_SELF)
        CONSTI 12
        ACTION GetLevelByClass, 2
        MOVSP -4
        CONSTI 0                ; GetHasFeat(289, OBJECT_SELF)
        CONSTO 0
        CONSTI 289
        ACTION GetHasFeat, 3
        MOVSP -4
        CONSTO 0                ; GetHitDice(OBJECT_SELF)
        ACTION GetHitDice, 1
        MOVSP -4
        CONSTO 0                ; GetCurrentHitPoints(OBJECT_SELF)
        ACTION GetCurrentHitPoints, 1
        MOVSP -4
        CONSTI 0                ; GetAbilityScore(OBJECT_SELF, ABILITY_STRENGTH)
        CONSTI 0
        CONSTO 0
        ACTION GetAbilityScore, 3
        MOVSP -4
        CONSTO 0                ; GetIsEnemy(commoner, OBJECT_SELF)
        CONSTI 0
        CONSTS "faction_commoner"
        ACTION GetObjectByTag, 2
        ACTION GetIsEnemy, 2
        MOVSP -4
)");
  // -self takes the creature's tag. The log names the same creature by its key, which is why the
  // loop below expects "_hidden/faction_hostile".
  const qrl_test::RunResult run = RunMd01({"-self", "faction_hostile", "probe"});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  std::map<std::string, Json> answers;
  for (const Json& call : Calls()) {
    EXPECT_EQ(call.at("self"), "_hidden/faction_hostile");
    // A result is an object with one entry named after its type, such as {"int": 2}. Taking the
    // first entry's value works for numbers and objects alike, so one map can hold them all.
    answers.emplace(call.at("action").get<std::string>(), call.at("result").begin().value());
  }
  EXPECT_EQ(answers["GetLevelByClass"], 2);
  EXPECT_EQ(answers["GetHasFeat"], 1);
  EXPECT_EQ(answers["GetHitDice"], 2);
  EXPECT_EQ(answers["GetCurrentHitPoints"], 1);
  EXPECT_EQ(answers["GetAbilityScore"], 3);
  // The feeling asked about is the hostile creature's towards the commoner, and it has to come
  // from the module's repute.fac.
  EXPECT_EQ(answers["GetIsEnemy"], 1);

  // md01's own combat script, run as that creature: every class and feat
  // it asks about is answered from the creature's sheet, none by a stub.
  const qrl_test::RunResult attack = RunMd01({"-stubs", "-self", "faction_hostile", "ai_planner_action_attack"});
  EXPECT_EQ(attack.exit_code, 0) << attack.out;
  size_t asked = 0;
  for (const Json& call : Calls()) {
    const std::string action = call.at("action");
    if (action != "GetLevelByClass" && action != "GetHasFeat") continue;
    ++asked;
    EXPECT_EQ(call.at("mode"), "simulated") << call.dump();
    // The first argument is the class for GetLevelByClass and the feat for GetHasFeat, so one line
    // serves both.
    const int32_t number = call.at("args")[0].at("int");
    // The sheet has class 12 at level 2 and feat 289, as the probe found. Asking for class 12 must
    // give 2 and for another class 0; feat 289 must give 1 and another feat 0.
    const int32_t expected = action == "GetLevelByClass" ? (number == 12 ? 2 : 0) : (number == 289 ? 1 : 0);
    EXPECT_EQ(call.at("result").at("int"), expected) << call.dump();
  }
  // Without this, a script that stopped early or asked nothing would pass, since the loop would
  // have had nothing to check. At least 11 questions are required.
  EXPECT_GT(asked, 10u);
}

}  // namespace
