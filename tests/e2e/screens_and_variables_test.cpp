// A player's screens, locals by index, places and saving throws, run by the
// real binary on a small world: what each script prints (one line per
// screen change), the world it leaves (a JSON patch of the world it read)
// and the calls it makes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"
#include "support/action_names.h"
#include "support/call_log_text.h"
#include "support/gff_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using Json = nlohmann::json;

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

// The program prints this when it has no install folder to go by, as happens here because
// WINEPREFIX names a directory nobody creates. Run cuts it from the start of the output, so
// expected texts leave it out. It has to match byte for byte, including the last line break, or it
// stays in the output and the full comparisons fail.
const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";
// Expected as the last line of each scenario's output. Because the whole output is compared, a
// scenario also fails when one of its calls falls back to a stub, even if the printed values
// happen to be right.
const char kNoStub[] = "QRSCRIPTHOST: No call was answered by a stub.\n";

// The keeper (the script's self) has locals given kinds and names out of
// the writer's own order (indexed as given: greeting, visits, age, owner,
// rate); the chest has saves of its own, the crate stands
// in no area.
const char kShop[] = R"({
  "areas": [{"key": "shop", "tag": "SHOP"}],
  "objects": [
    {"key": "aria", "type": "creature", "tag": "ARIA", "area": "shop", "pc": true},
    {"key": "keeper", "type": "creature", "tag": "KEEPER", "area": "shop", "position": [1, 2, 0],
     "will_save": 4, "reflex_save": 2,
     "locals": {"string": {"greeting": "hi"}, "int": {"visits": 2, "age": 40}, "object": {"owner": "aria"},
                "float": {"rate": 1.5}}},
    {"key": "chest", "type": "placeable", "tag": "CHEST", "area": "shop", "fortitude_save": 7},
    {"key": "crate", "type": "placeable", "tag": "CRATE"}
  ],
  "self": "keeper"
})";

// One script with everything it is expected to cause. The rows are independent: each run starts
// again from kShop, so a change made by one row is not seen by the next.
struct Scenario {
  // Only a label, shown with a failure so that the row can be told from the others.
  const char* family;
  // Calls are written by name, and the text ends with a line break but without a RETN, since Run
  // appends that directly. What the body pushes it also has to drop.
  const char* listing;        // void main(), after "JSR main / RETN"
  const char* printed;        // what it prints before the stub summary
  // "[]" says the script must leave the world as it was. Paths count from 0 in kShop's lists, so
  // /objects/1 is the keeper and /objects/0 is aria.
  const char* world_changes;  // a JSON patch of kShop
  // The full call log in order, with " -> result" on the calls that return something. Omitted
  // arguments appear with the value the script pushed for them, such as the 0 in
  // GetObjectByTag("ARIA", 0).
  std::vector<std::string> calls;
};

// Arguments are pushed last to first, so the first one ends on top. In "screens" the object aria
// stays at the bottom of the stack and is copied up as the first argument of each call. Its offset
// depends on how many 4-byte cells lie above it: SetGUIObjectText has pushed four, giving -(4 * 4
// + 4) = -20, while CloseGUIScreen has pushed one, giving -8. Adding or removing an argument means
// changing that offset too. The closing MOVSP -4 drops aria.
std::vector<Scenario> Scenarios() {
  return {
      {"locals by index",
       R"(
        CONSTO 0                ; PrintInteger(GetVariableCount(OBJECT_SELF))
        ACTION GetVariableCount, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintString(GetVariableName(OBJECT_SELF, 0))
        CONSTO 0
        ACTION GetVariableName, 2
        ACTION PrintString, 1
        CONSTI 2                ; PrintString(GetVariableName(OBJECT_SELF, 2))
        CONSTO 0
        ACTION GetVariableName, 2
        ACTION PrintString, 1
        CONSTI 3                ; PrintInteger(GetVariableType(OBJECT_SELF, 3))
        CONSTO 0
        ACTION GetVariableType, 2
        ACTION PrintInteger, 1
        CONSTI 1                ; PrintInteger(GetVariableValueInt(OBJECT_SELF, 1))
        CONSTO 0
        ACTION GetVariableValueInt, 2
        ACTION PrintInteger, 1
        CONSTI 1                ; PrintString(GetVariableValueString(OBJECT_SELF, 1)): an int there
        CONSTO 0
        ACTION GetVariableValueString, 2
        ACTION PrintString, 1
        CONSTI 4                ; PrintFloat(GetVariableValueFloat(OBJECT_SELF, 4))
        CONSTO 0
        ACTION GetVariableValueFloat, 2
        ACTION PrintFloat, 1
        CONSTI 3                ; PrintObject(GetVariableValueObject(OBJECT_SELF, 3))
        CONSTO 0
        ACTION GetVariableValueObject, 2
        ACTION PrintObject, 1
        CONSTI 5                ; PrintInteger(GetVariableType(OBJECT_SELF, 5)): past the last
        CONSTO 0
        ACTION GetVariableType, 2
        ACTION PrintInteger, 1
)",
       "PrintInteger: 5\nPrintString: greeting\nPrintString: age\nPrintInteger: 4\nPrintInteger: 2\n"
       "PrintString: \nPrintFloat:        1.500000000\nPrintObject: Object 80000003\nPrintInteger: 0\n",
       "[]",
       {R"(GetVariableCount("keeper") -> 5)", R"(PrintInteger(5))", R"(GetVariableName("keeper", 0) -> "greeting")",
        R"(PrintString("greeting"))", R"(GetVariableName("keeper", 2) -> "age")", R"(PrintString("age"))",
        R"(GetVariableType("keeper", 3) -> 4)", R"(PrintInteger(4))", R"(GetVariableValueInt("keeper", 1) -> 2)",
        R"(PrintInteger(2))", R"(GetVariableValueString("keeper", 1) -> "")", R"(PrintString(""))",
        R"(GetVariableValueFloat("keeper", 4) -> 1.5)", R"(PrintFloat(1.5))",
        R"(GetVariableValueObject("keeper", 3) -> "aria")", R"(PrintObject("aria"))",
        R"(GetVariableType("keeper", 5) -> 0)", R"(PrintInteger(0))"}},
      {"screens",
       R"(
        CONSTI 0                ; aria = GetObjectByTag("ARIA")
        CONSTS "ARIA"
        ACTION GetObjectByTag, 2
        CONSTS "Line one\nline two"  ; SetGUIObjectText(aria, "SCREEN_X", "TITLE", 0, ...)
        CONSTI 0
        CONSTS "TITLE"
        CONSTS "SCREEN_X"
        CPTOPSP -20, 4
        ACTION SetGUIObjectText, 5
        CONSTI 1                ; SetGUIObjectDisabled(aria, "SCREEN_X", "OK", TRUE)
        CONSTS "OK"
        CONSTS "SCREEN_X"
        CPTOPSP -16, 4
        ACTION SetGUIObjectDisabled, 4
        CONSTI 0                ; SetGUIObjectHidden(aria, "SCREEN_X", "OK", FALSE)
        CONSTS "OK"
        CONSTS "SCREEN_X"
        CPTOPSP -16, 4
        ACTION SetGUIObjectHidden, 4
        CONSTS "v"              ; SetLocalGUIVariable(aria, "SCREEN_X", 3, "v")
        CONSTI 3
        CONSTS "SCREEN_X"
        CPTOPSP -16, 4
        ACTION SetLocalGUIVariable, 4
        CONSTS "LIST"           ; ClearListBox(aria, "SCREEN_X", "LIST")
        CONSTS "SCREEN_X"
        CPTOPSP -12, 4
        ACTION ClearListBox, 3
        CONSTI 0                ; DisplayGuiScreen(aria, "SCREEN_X", TRUE, "x.xml")
        CONSTS "x.xml"
        CONSTI 1
        CONSTS "SCREEN_X"
        CPTOPSP -20, 4
        ACTION DisplayGuiScreen, 5
        CONSTS "SCREEN_X"       ; CloseGUIScreen(aria, "SCREEN_X")
        CPTOPSP -8, 4
        ACTION CloseGUIScreen, 2
        MOVSP -4
)",
       "SetGUIObjectText: aria -> screen SCREEN_X, object TITLE: strref 0, Line one\\nline two\n"
       "SetGUIObjectDisabled: aria -> screen SCREEN_X, object OK: disabled\n"
       "SetGUIObjectHidden: aria -> screen SCREEN_X, object OK: shown\n"
       "SetLocalGUIVariable: aria -> screen SCREEN_X: variable 3 = v\n"
       "ClearListBox: aria -> screen SCREEN_X, object LIST: rows cleared\n"
       "DisplayGuiScreen: aria -> screen SCREEN_X: shown, modal, from x.xml\n"
       "CloseGUIScreen: aria -> screen SCREEN_X: closed\n",
       "[]",
       {R"(GetObjectByTag("ARIA", 0) -> "aria")",
        R"(SetGUIObjectText("aria", "SCREEN_X", "TITLE", 0, "Line one\nline two"))",
        R"(SetGUIObjectDisabled("aria", "SCREEN_X", "OK", 1))", R"(SetGUIObjectHidden("aria", "SCREEN_X", "OK", 0))",
        R"(SetLocalGUIVariable("aria", "SCREEN_X", 3, "v"))", R"(ClearListBox("aria", "SCREEN_X", "LIST"))",
        R"(DisplayGuiScreen("aria", "SCREEN_X", 1, "x.xml", 0))", R"(CloseGUIScreen("aria", "SCREEN_X"))"}},
      {"places and saving throws",
       R"(
        CONSTO 0                ; PrintInteger(GetIsLocationValid(GetLocation(OBJECT_SELF)))
        ACTION GetLocation, 1
        ACTION GetIsLocationValid, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetIsLocationValid(GetLocation(GetObjectByTag("CRATE"))))
        CONSTS "CRATE"
        ACTION GetObjectByTag, 2
        ACTION GetLocation, 1
        ACTION GetIsLocationValid, 1
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetWillSavingThrow(OBJECT_SELF))
        ACTION GetWillSavingThrow, 1
        ACTION PrintInteger, 1
        CONSTI 6                ; SetWillSavingThrow(OBJECT_SELF, 6)
        CONSTO 0
        ACTION SetWillSavingThrow, 2
        CONSTO 0                ; PrintInteger(GetWillSavingThrow(OBJECT_SELF))
        ACTION GetWillSavingThrow, 1
        ACTION PrintInteger, 1
        CONSTO 0                ; PrintInteger(GetReflexSavingThrow(OBJECT_SELF))
        ACTION GetReflexSavingThrow, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetFortitudeSavingThrow(GetObjectByTag("CHEST")))
        CONSTS "CHEST"
        ACTION GetObjectByTag, 2
        ACTION GetFortitudeSavingThrow, 1
        ACTION PrintInteger, 1
)",
       "PrintInteger: 1\nPrintInteger: 0\nPrintInteger: 4\nPrintInteger: 6\nPrintInteger: 2\nPrintInteger: 7\n",
       R"([{"op": "replace", "path": "/objects/1/will_save", "value": 6}])",
       {R"(GetLocation("keeper") -> {"area":"shop","facing":0,"position":[1,2,0]})",
        R"(GetIsLocationValid({"area":"shop","facing":0,"position":[1,2,0]}) -> 1)", R"(PrintInteger(1))",
        R"(GetObjectByTag("CRATE", 0) -> "crate")",
        R"(GetLocation("crate") -> {"area":"OBJECT_INVALID","facing":0,"position":[0,0,0]})",
        R"(GetIsLocationValid({"area":"OBJECT_INVALID","facing":0,"position":[0,0,0]}) -> 0)", R"(PrintInteger(0))",
        R"(GetWillSavingThrow("keeper") -> 4)", R"(PrintInteger(4))", R"(SetWillSavingThrow("keeper", 6))",
        R"(GetWillSavingThrow("keeper") -> 6)", R"(PrintInteger(6))", R"(GetReflexSavingThrow("keeper") -> 2)",
        R"(PrintInteger(2))", R"(GetObjectByTag("CHEST", 0) -> "chest")", R"(GetFortitudeSavingThrow("chest") -> 7)",
        R"(PrintInteger(7))"}},
  };
}

// GoogleTest builds a new fixture for each test, so tests share no files. Several calls of Run
// within one test do share the directory: each replaces scenario.ncs, and the comparisons of
// calls.log count on it holding the latest run only.
class ScreensAndVariablesTest : public ::testing::Test {
 protected:
  // Turns a listing body into a script file, runs it with the common options plus `args`, and
  // returns the result with the install warning removed. The exit code is left to the caller to
  // check, since only the caller knows what to expect.
  qrl_test::RunResult Run(const std::string& listing_body, std::vector<std::string> args) {
    // The entry code calls main and returns. The body is pasted in as it is, so it must end in a
    // line break, or the final RETN would join its last instruction.
    const std::string listing = "        JSR main\n        RETN\nmain:\n" + listing_body + "        RETN\n";
    // NumberActions has to come first, as the listings name their actions. The file gets the .ncs
    // extension, while the command line below says just "scenario" and leaves the program to add
    // it.
    ncs_asm::WriteBytes(dir_.Path("scenario.ncs"),
                        ncs_asm::MakeNcsFile(ncs_asm::AssembleListing(qrl_test::NumberActions(listing))));
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = {"-nologo", "-fasttime", "-calllog", "calls.log"};  // script time 0 throughout
    // The caller's options go between the fixed ones and the script name. An option that takes a
    // value must bring it along, or it would swallow "scenario".
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.args.push_back("scenario");
    request.environment = environment_;
    // The relative names calls.log, shop.json and saved.json resolve against this directory, so
    // the tests can read the results back through dir_.
    request.working_directory = dir_.Path();
    qrl_test::RunResult run = qrl_test::RunCommand(request);
    // Fails when the program was ended by a signal or a timeout, in which case the exit code says
    // nothing.
    EXPECT_TRUE(run.exited);
    // A missing warning is no failure here: a run given both -installdir and -home has nothing to
    // discover and so prints none.
    if (run.out.rfind(kInstallWarning, 0) == 0) run.out.erase(0, kInstallWarning.size());
    return run;
  }

  // HOME and TMPDIR point into the test's own directory, which keeps the user's files out of the
  // run. The no-wine-prefix directory must stay absent, as its absence is what makes discovery
  // fail in the same way on each machine. LC_ALL=C fixes the locale.
  void SetUp() override {
    dir_.MakeDirectory("home");
    dir_.MakeDirectory("tmp");
    environment_ = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                    "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    dir_.WriteFile("shop.json", kShop);
  }

  qrl_test::TempDir dir_;
  // Complete NAME=value strings, filled in by SetUp because they contain paths below dir_.
  std::vector<std::string> environment_;
};

TEST_F(ScreensAndVariablesTest, EachFamilyPrintsSavesAndLogsWhatItShould) {
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.family);
    // The world is read from one file and saved to another, so shop.json is still untouched when
    // the next scenario starts.
    const qrl_test::RunResult run = Run(scenario.listing, {"-world", "shop.json", "-saveworld", "saved.json"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, scenario.printed + std::string(kNoStub));
    // The expected world is derived from the input instead of being written out. Both sides are
    // compared as parsed JSON, so spacing and key order do not matter, but the order of the
    // objects does, and so does any extra key the program saves.
    const Json expected = Json::parse(kShop).patch(Json::parse(scenario.world_changes));
    EXPECT_EQ(Json::parse(qrl_test::ReadFile(dir_.Path("saved.json"))), expected)
        << qrl_test::ReadFile(dir_.Path("saved.json"));
    EXPECT_EQ(qrl_test::CallTexts(qrl_test::ReadFile(dir_.Path("calls.log"))), scenario.calls);
  }
}

// A creature's blueprint gives its own save bonuses, a placeable's its
// saves: what CreateObject makes of them.
TEST_F(ScreensAndVariablesTest, BlueprintsGiveTheirSavingThrows) {
  // A GFF file type is four characters, hence the space after UTC.
  qrl_test::GffWriter wolf("UTC ");
  wolf.AddString(0, "Tag", "WOLF");
  wolf.AddField(0, 3, "fortbonus", 3);  // SHORT
  wolf.AddField(0, 3, "refbonus", 2);
  wolf.AddField(0, 3, "willbonus", 1);
  // Differs from fortbonus on purpose: a saved fortitude of 9 instead of 3 would show that the
  // wrong field was read.
  wolf.AddField(0, 0, "Fort", 9);  // a creature's own saves come from its bonuses only
  // The file name without its extension is the blueprint name the script hands to CreateObject.
  dir_.WriteFile("home/Modules/m1/wolf.utc", wolf.Build());
  qrl_test::GffWriter chest("UTP ");
  chest.AddString(0, "Tag", "CHEST");
  chest.AddField(0, 0, "Fort", 16);  // BYTE
  chest.AddField(0, 0, "Will", 5);
  // The reverse of the wolf's trap: 1 or 17 in place of 16 would show that the bonus was used or
  // added. The chest has no reflex field at all.
  chest.AddField(0, 3, "fortbonus", 1);  // a placeable's come from its saves
  dir_.WriteFile("home/Modules/m1/chest.utp", chest.Build());
  // The world starts without objects, so the saved list holds just what the script creates, the
  // wolf first and the chest second. The area itself serves as self.
  dir_.WriteFile("yard.json", R"({"areas": [{"key": "yard"}], "objects": [], "self": "yard"})");
  // CreateObject(OBJECT_TYPE_CREATURE, "wolf", GetStartingLocation()), the
  // same for the placeable "chest"; then the wolf's will save.
  const qrl_test::RunResult run = Run(R"(
        CONSTS ""
        CONSTI 0
        ACTION GetStartingLocation, 0
        CONSTS "wolf"
        CONSTI 1
        ACTION CreateObject, 5
        CONSTS ""
        CONSTI 0
        ACTION GetStartingLocation, 0
        CONSTS "chest"
        CONSTI 64
        ACTION CreateObject, 5
        MOVSP -4
        ACTION GetWillSavingThrow, 1
        ACTION PrintInteger, 1
)",
                                      {"-module", "m1", "-home", dir_.Path("home"), "-installdir",
                                       dir_.Path("install"), "-world", "yard.json", "-saveworld", "saved.json"});
  EXPECT_EQ(run.exit_code, 0);
  // Both created objects are left on the stack, the chest on top. MOVSP -4 drops the chest, which
  // makes the wolf the argument of GetWillSavingThrow, and its willbonus of 1 is printed.
  EXPECT_NE(run.out.find("PrintInteger: 1\n"), std::string::npos) << run.out;
  const Json saved = Json::parse(qrl_test::ReadFile(dir_.Path("saved.json")));
  const Json& objects = saved["objects"];
  // An ASSERT, since the lines below index both entries and must not run on a shorter list.
  ASSERT_EQ(objects.size(), 2u) << saved.dump(2);
  // The fallback -1 stands for a missing key. It equals none of the values set above, so an
  // unsaved field cannot pass for a saved one.
  EXPECT_EQ(objects[0].value("fortitude_save", -1), 3) << objects[0].dump();
  EXPECT_EQ(objects[0].value("reflex_save", -1), 2) << objects[0].dump();
  EXPECT_EQ(objects[0].value("will_save", -1), 1) << objects[0].dump();
  EXPECT_EQ(objects[1].value("fortitude_save", -1), 16) << objects[1].dump();
  EXPECT_EQ(objects[1].value("reflex_save", -1), -1) << objects[1].dump();  // 0, not written
  EXPECT_EQ(objects[1].value("will_save", -1), 5) << objects[1].dump();
}

// A placeable's left click gives the player of -pc as the one who clicked;
// another event gives no one.
TEST_F(ScreensAndVariablesTest, ALeftClickGivesThePlayerWhoClicked) {
  // Both events name the same script, so the two runs differ only in the event that starts it.
  dir_.WriteFile("yard.json", R"({"areas": [{"key": "yard"}], "objects": [
    {"key": "sign", "type": "placeable", "area": "yard", "scripts": {"OnLeftClick": "scenario", "OnUsed": "scenario"}}]})");
  // Pairs the -event argument with the object key expected in the log; "pc:Tester" is the key of
  // the player that -pc Tester adds.
  for (const auto& [event, clicker] : {std::pair{"leftclick", "pc:Tester"}, std::pair{"used", "OBJECT_INVALID"}}) {
    SCOPED_TRACE(event);
    const qrl_test::RunResult run = Run("        ACTION GetPlaceableLastClickedBy, 0\n        MOVSP -4\n",
                                        {"-world", "yard.json", "-self", "sign", "-pc", "Tester", "-event", event});
    EXPECT_EQ(run.exit_code, 0) << run.out;
    // The log must hold exactly one call. As "scenario" is both the event's script and the name on
    // the command line, this also checks that it runs once, not twice.
    EXPECT_EQ(qrl_test::CallTexts(qrl_test::ReadFile(dir_.Path("calls.log"))), std::vector<std::string>{"GetPlaceableLastClickedBy() -> \"" + std::string(clicker) + "\""});
  }
}

}  // namespace
