// One small script per family of world actions, run by the real binary on a
// small world: what it prints, the world it leaves (-saveworld, as a JSON
// patch of the world it read) and the calls it makes (-calllog, one line
// each: "Action(arguments) -> result", "@<ms>" before a call of a deferred
// command).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/call_log_text.h"
#include "support/gff_writer.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/world_run.h"

namespace {

using Json = nlohmann::json;

// An inn with its keeper (the script's self), a player with two items and a
// locked chest.
const char kInn[] = R"({
  "areas": [{"key": "inn", "tag": "INN", "name": "The Inn"}],
  "objects": [
    {"key": "pc", "type": "creature", "tag": "HERO", "name": "Aria Vale", "first_name": "Aria", "last_name": "Vale",
     "area": "inn", "position": [1, 2, 0], "facing": 90, "pc": true, "gold": 100,
     "inventory": ["potion", "ring"], "equipped": {"righthand": "sword"}},
    {"key": "keeper", "type": "creature", "tag": "KEEPER", "name": "Bob", "resref": "innkeeper", "area": "inn",
     "position": [4, 6, 0], "gold": 10, "master": "pc",
     "locals": {"int": {"visits": 2}, "string": {"greeting": "hi there"}}},
    {"key": "chest", "type": "placeable", "tag": "CHEST", "area": "inn", "position": [2, 2, 0], "locked": true},
    {"key": "sword", "type": "item", "tag": "SWORD"},
    {"key": "potion", "type": "item", "tag": "POTION"},
    {"key": "ring", "type": "item", "tag": "RING"}
  ],
  "globals": {"int": {"chapter": 1}},
  "self": "keeper",
  "event": {"entering": "pc", "user_defined_event_number": 7,
            "item_activated_target_location": {"area": "inn", "position": [3, 3, 0], "facing": 180}}
})";

// One row of the table that EachFamilyPrintsSavesAndLogsWhatItShould walks: a script and the three
// results it must give. Rows are filled by position and the first four fields share one type, so
// swapping two of them still compiles and merely compares the wrong texts. The pointers refer to
// string literals, which outlive every copy of a row.
struct Scenario {
  // Label for failure messages alone; it goes to SCOPED_TRACE and not to the run, so it may hold
  // spaces and can be reworded freely.
  const char* family;
  // Arguments are pushed last first: SetLocalInt(OBJECT_SELF, "visits", ...) pushes the value, the
  // name, then CONSTO 0, and ends with ACTION 55, 3. The second number counts arguments, not stack
  // values: ACTION 526, 8 follows ten values, because three of the floats form one vector. A
  // result nobody uses has to be dropped, as MOVSP -4 does after SetGlobalInt. Deferred code sits
  // between STORE_STATE and a label, with a JMP around it and a RETN of its own, so that it does
  // not run in place.
  const char* listing;        // void main(), after "JSR main / RETN"
  // The script's own lines and nothing else: the check puts the install warning before them and
  // kNoStub after them. Spacing counts. PrintFloat(90, 5, 1) pads to five characters with one
  // decimal, which gives " 90.0" after the usual space, and 5 gives "  5.0".
  const char* printed;        // what it prints, the stub summary included
  // Operations apply in order, and the numbers in the paths are positions in kInn's object list: 0
  // is the pc, 1 the keeper, 2 the chest, so reordering kInn breaks them. "/objects/-" appends. An
  // "add" needs its parent to exist: the keeper has locals to add to, while the pc has none and
  // gets the whole "locals" object. "[]" states that the world must come out unchanged. Effects of
  // deferred commands belong here too, such as the chest that goes two seconds after the script
  // asked for it.
  const char* world_changes;  // a JSON patch of kInn
  // The complete list, in log order. Arguments stand in the order of the call, the reverse of the
  // order the listing pushes them. Objects appear by their world key, not their tag, and a failed
  // lookup appears as "OBJECT_INVALID". Defaults the listing pushes are logged as well, hence the
  // 0 in GetObjectByTag("HERO", 0). An action without a result has no arrow.
  std::vector<std::string> calls;
};

// Expected as the last line of each scenario's output, so a row that calls an action answered by a
// stub fails even if its own lines are right.
const char kNoStub[] = "QRSCRIPTHOST: No call was answered by a stub.\n";

// Rows are independent: each is written against the untouched kInn, not against what the row
// before it left. In the gold row the pc goes from 100 to 100 - 30 + 5 = 75 and the keeper from 10
// to 10 + 30 = 40, as the 5 given is not taken from the keeper. In the positions row the keeper at
// (4, 6) and the pc at (1, 2) are 3 and 4 apart on the axes, so the distance is 5. Numbers in
// created keys run on across resrefs: barrel#9, then gem#10.
std::vector<Scenario> Scenarios() {
  return {
      {"locals",
       R"(
        CONSTS "visits"         ; SetLocalInt(OBJECT_SELF, "visits", GetLocalInt(OBJECT_SELF, "visits") + 1)
        CONSTO 0
        ACTION 51, 2
        CONSTI 1
        ADDII
        CONSTS "visits"
        CONSTO 0
        ACTION 55, 3
        CONSTS "greeting"       ; PrintString(GetLocalString(OBJECT_SELF, "greeting"))
        CONSTO 0
        ACTION 53, 2
        ACTION 1, 1
        CONSTS "greeting"       ; DeleteLocalString(OBJECT_SELF, "greeting")
        CONSTO 0
        ACTION 267, 2
        CONSTF 1.5              ; SetLocalFloat(GetModule(), "rate", 1.5)
        CONSTS "rate"
        ACTION 242, 0
        ACTION 56, 3
        CONSTI 0                ; SetLocalObject(OBJECT_SELF, "owner", GetObjectByTag("HERO"))
        CONSTS "HERO"
        ACTION 200, 2
        CONSTS "owner"
        CONSTO 0
        ACTION 58, 3
        CONSTO 0                ; SetLocalLocation(OBJECT_SELF, "post", GetLocation(OBJECT_SELF))
        ACTION 213, 1
        CONSTS "post"
        CONSTO 0
        ACTION 152, 3
        CONSTS "visits"         ; PrintInteger(GetLocalInt(OBJECT_SELF, "visits"))
        CONSTO 0
        ACTION 51, 2
        ACTION 4, 1
        CONSTS "nothing"        ; PrintInteger(GetLocalInt(GetModule(), "nothing"))
        ACTION 242, 0
        ACTION 51, 2
        ACTION 4, 1
)",
       "PrintString: hi there\nPrintInteger: 3\nPrintInteger: 0\n",
       R"([{"op": "replace", "path": "/objects/1/locals/int/visits", "value": 3},
           {"op": "remove", "path": "/objects/1/locals/string/greeting"},
           {"op": "add", "path": "/objects/1/locals/object", "value": {"owner": "pc"}},
           {"op": "add", "path": "/objects/1/locals/location",
            "value": {"post": {"area": "inn", "position": [4, 6, 0], "facing": 0}}},
           {"op": "add", "path": "/module", "value": {"locals": {"float": {"rate": 1.5}}}}])",
       {R"(GetLocalInt("keeper", "visits") -> 2)", R"(SetLocalInt("keeper", "visits", 3))",
        R"(GetLocalString("keeper", "greeting") -> "hi there")", R"(PrintString("hi there"))",
        R"(DeleteLocalString("keeper", "greeting"))", R"(GetModule() -> "module")",
        R"(SetLocalFloat("module", "rate", 1.5))", R"(GetObjectByTag("HERO", 0) -> "pc")",
        R"(SetLocalObject("keeper", "owner", "pc"))",
        R"(GetLocation("keeper") -> {"area":"inn","facing":0,"position":[4,6,0]})",
        R"(SetLocalLocation("keeper", "post", {"area":"inn","facing":0,"position":[4,6,0]}))",
        R"(GetLocalInt("keeper", "visits") -> 3)", R"(PrintInteger(3))", R"(GetModule() -> "module")",
        R"(GetLocalInt("module", "nothing") -> 0)", R"(PrintInteger(0))"}},

      {"globals",
       R"(
        CONSTS "chapter"        ; SetGlobalInt("chapter", GetGlobalInt("chapter") + 1)
        ACTION 781, 1
        CONSTI 1
        ADDII
        CONSTS "chapter"
        ACTION 777, 2
        MOVSP -4
        CONSTI 1                ; SetGlobalBool("met_keeper", TRUE)
        CONSTS "met_keeper"
        ACTION 778, 2
        MOVSP -4
        CONSTS "Morg"           ; SetGlobalString("villain", "Morg")
        CONSTS "villain"
        ACTION 779, 2
        MOVSP -4
        CONSTS "villain"        ; PrintString(GetGlobalString("villain"))
        ACTION 783, 1
        ACTION 1, 1
        CONSTS "chapter"        ; PrintInteger(GetGlobalInt("chapter"))
        ACTION 781, 1
        ACTION 4, 1
)",
       "PrintString: Morg\nPrintInteger: 2\n",
       R"([{"op": "replace", "path": "/globals/int/chapter", "value": 2},
           {"op": "add", "path": "/globals/bool", "value": {"met_keeper": true}},
           {"op": "add", "path": "/globals/string", "value": {"villain": "Morg"}}])",
       {R"(GetGlobalInt("chapter") -> 1)", R"(SetGlobalInt("chapter", 2) -> 1)",
        R"(SetGlobalBool("met_keeper", 1) -> 1)", R"(SetGlobalString("villain", "Morg") -> 1)",
        R"(GetGlobalString("villain") -> "Morg")", R"(PrintString("Morg"))", R"(GetGlobalInt("chapter") -> 2)",
        R"(PrintInteger(2))"}},

      {"identity",
       R"(
        CONSTO 0                ; PrintString(GetTag(OBJECT_SELF))
        ACTION 168, 1
        ACTION 1, 1
        CONSTO 0                ; PrintString(GetResRef(OBJECT_SELF))
        ACTION 582, 1
        ACTION 1, 1
        CONSTI 0                ; PrintString(GetLastName(GetObjectByTag("HERO")))
        CONSTS "HERO"
        ACTION 200, 2
        ACTION 901, 1
        ACTION 1, 1
        CONSTI 0                ; PrintInteger(GetIsPC(GetObjectByTag("HERO")))
        CONSTS "HERO"
        ACTION 200, 2
        ACTION 217, 1
        ACTION 4, 1
        CONSTO 0                ; PrintInteger(GetIsPC(OBJECT_SELF))
        ACTION 217, 1
        ACTION 4, 1
        CONSTI 0                ; PrintInteger(GetObjectType(GetObjectByTag("CHEST")))
        CONSTS "CHEST"
        ACTION 200, 2
        ACTION 106, 1
        ACTION 4, 1
        CONSTI 0                ; PrintInteger(GetIsObjectValid(GetObjectByTag("DRAGON")))
        CONSTS "DRAGON"
        ACTION 200, 2
        ACTION 42, 1
        ACTION 4, 1
)",
       "PrintString: KEEPER\nPrintString: innkeeper\nPrintString: Vale\nPrintInteger: 1\nPrintInteger: 0\n"
       "PrintInteger: 64\nPrintInteger: 0\n",
       "[]",
       {R"(GetTag("keeper") -> "KEEPER")", R"(PrintString("KEEPER"))", R"(GetResRef("keeper") -> "innkeeper")",
        R"(PrintString("innkeeper"))", R"(GetObjectByTag("HERO", 0) -> "pc")", R"(GetLastName("pc") -> "Vale")",
        R"(PrintString("Vale"))", R"(GetObjectByTag("HERO", 0) -> "pc")", R"(GetIsPC("pc") -> 1)",
        R"(PrintInteger(1))", R"(GetIsPC("keeper") -> 0)", R"(PrintInteger(0))",
        R"(GetObjectByTag("CHEST", 0) -> "chest")", R"(GetObjectType("chest") -> 64)", R"(PrintInteger(64))",
        R"(GetObjectByTag("DRAGON", 0) -> "OBJECT_INVALID")", R"(GetIsObjectValid("OBJECT_INVALID") -> 0)",
        R"(PrintInteger(0))"}},

      {"lookups",
       R"(
        CONSTO 0                ; PrintString(GetName(GetArea(OBJECT_SELF)))
        ACTION 24, 1
        ACTION 253, 1
        ACTION 1, 1
        CONSTI 1                ; PrintString(GetTag(GetNearestObjectByTag("CHEST", OBJECT_SELF, 1)))
        CONSTO 0
        CONSTS "CHEST"
        ACTION 229, 3
        ACTION 168, 1
        ACTION 1, 1
        CONSTI 1                ; PrintString(GetName(GetFirstPC()))
        ACTION 548, 1
        ACTION 253, 1
        ACTION 1, 1
        CONSTO 0                ; PrintString(GetName(GetMaster(OBJECT_SELF)))
        ACTION 319, 1
        ACTION 253, 1
        ACTION 1, 1
        CONSTI 0                ; PrintString(GetTag(GetItemInSlot(INVENTORY_SLOT_RIGHTHAND, pc)))
        CONSTS "HERO"
        ACTION 200, 2
        CONSTI 4
        ACTION 155, 2
        ACTION 168, 1
        ACTION 1, 1
        CONSTI 0                ; PrintString(GetTag(GetFirstItemInInventory(pc)))
        CONSTS "HERO"
        ACTION 200, 2
        ACTION 339, 1
        ACTION 168, 1
        ACTION 1, 1
        CONSTI 0                ; PrintString(GetTag(GetNextItemInInventory(pc)))
        CONSTS "HERO"
        ACTION 200, 2
        ACTION 340, 1
        ACTION 168, 1
        ACTION 1, 1
        CONSTI 0                ; PrintString(GetTag(GetItemPossessor(GetObjectByTag("RING"))))
        CONSTS "RING"
        ACTION 200, 2
        ACTION 29, 1
        ACTION 168, 1
        ACTION 1, 1
)",
       "PrintString: The Inn\nPrintString: CHEST\nPrintString: Aria Vale\nPrintString: Aria Vale\n"
       "PrintString: SWORD\nPrintString: POTION\nPrintString: RING\nPrintString: HERO\n",
       "[]",
       {R"(GetArea("keeper") -> "inn")", R"(GetName("inn") -> "The Inn")", R"(PrintString("The Inn"))",
        R"(GetNearestObjectByTag("CHEST", "keeper", 1) -> "chest")", R"(GetTag("chest") -> "CHEST")",
        R"(PrintString("CHEST"))", R"(GetFirstPC(1) -> "pc")", R"(GetName("pc") -> "Aria Vale")",
        R"(PrintString("Aria Vale"))", R"(GetMaster("keeper") -> "pc")", R"(GetName("pc") -> "Aria Vale")",
        R"(PrintString("Aria Vale"))", R"(GetObjectByTag("HERO", 0) -> "pc")", R"(GetItemInSlot(4, "pc") -> "sword")",
        R"(GetTag("sword") -> "SWORD")", R"(PrintString("SWORD"))", R"(GetObjectByTag("HERO", 0) -> "pc")",
        R"(GetFirstItemInInventory("pc") -> "potion")", R"(GetTag("potion") -> "POTION")",
        R"(PrintString("POTION"))", R"(GetObjectByTag("HERO", 0) -> "pc")",
        R"(GetNextItemInInventory("pc") -> "ring")", R"(GetTag("ring") -> "RING")", R"(PrintString("RING"))",
        R"(GetObjectByTag("RING", 0) -> "ring")", R"(GetItemPossessor("ring") -> "pc")", R"(GetTag("pc") -> "HERO")",
        R"(PrintString("HERO"))"}},

      {"positions",
       R"(
        CONSTI 0                ; PrintVector(GetPosition(OBJECT_SELF), FALSE)
        CONSTO 0
        ACTION 27, 1
        ACTION 141, 2
        CONSTI 1                ; PrintFloat(GetFacing(pc), 5, 1)
        CONSTI 5
        CONSTI 0
        CONSTS "HERO"
        ACTION 200, 2
        ACTION 28, 1
        ACTION 2, 3
        CONSTI 0                ; PrintFloat(GetDistanceBetween(OBJECT_SELF, pc), 5, 1)
        CONSTI 1
        CONSTI 5
        CONSTI 0
        CONSTS "HERO"
        ACTION 200, 2
        CONSTO 0
        ACTION 151, 2
        ACTION 2, 3
        CONSTI 0                ; PrintVector(GetPositionFromLocation(GetItemActivatedTargetLocation()), FALSE)
        ACTION 441, 0
        ACTION 223, 1
        ACTION 141, 2
)",
       "[4, 6, 0]\nPrintFloat:  90.0\nPrintFloat:   5.0\n[3, 3, 0]\n",
       "[]",
       {R"(GetPosition("keeper") -> [4,6,0])", R"(PrintVector([4,6,0], 0))", R"(GetObjectByTag("HERO", 0) -> "pc")",
        R"(GetFacing("pc") -> 90)", R"(PrintFloat(90, 5, 1))", R"(GetObjectByTag("HERO", 0) -> "pc")",
        R"(GetDistanceBetween("keeper", "pc") -> 5)", R"(PrintFloat(5, 5, 1))",
        R"(GetItemActivatedTargetLocation() -> {"area":"inn","facing":180,"position":[3,3,0]})",
        R"(GetPositionFromLocation({"area":"inn","facing":180,"position":[3,3,0]}) -> [3,3,0])",
        R"(PrintVector([3,3,0], 0))"}},

      {"gold",
       R"(
        CONSTI 1                ; TakeGoldFromCreature(30, pc, FALSE, TRUE): to the keeper
        CONSTI 0
        CONSTI 0
        CONSTS "HERO"
        ACTION 200, 2
        CONSTI 30
        ACTION 444, 4
        CONSTI 1                ; GiveGoldToCreature(pc, 5, TRUE)
        CONSTI 5
        CONSTI 0
        CONSTS "HERO"
        ACTION 200, 2
        ACTION 322, 3
        CONSTI 0                ; PrintInteger(GetGold(pc))
        CONSTS "HERO"
        ACTION 200, 2
        ACTION 418, 1
        ACTION 4, 1
        CONSTO 0                ; PrintInteger(GetGold(OBJECT_SELF))
        ACTION 418, 1
        ACTION 4, 1
)",
       "PrintInteger: 75\nPrintInteger: 40\n",
       R"([{"op": "replace", "path": "/objects/0/gold", "value": 75},
           {"op": "replace", "path": "/objects/1/gold", "value": 40}])",
       {R"(GetObjectByTag("HERO", 0) -> "pc")", R"(TakeGoldFromCreature(30, "pc", 0, 1))",
        R"(GetObjectByTag("HERO", 0) -> "pc")", R"(GiveGoldToCreature("pc", 5, 1))",
        R"(GetObjectByTag("HERO", 0) -> "pc")", R"(GetGold("pc") -> 75)", R"(PrintInteger(75))",
        R"(GetGold("keeper") -> 40)", R"(PrintInteger(40))"}},

      {"event context",
       R"(
        ACTION 25, 0            ; PrintString(GetName(GetEnteringObject()))
        ACTION 253, 1
        ACTION 1, 1
        ACTION 247, 0           ; PrintInteger(GetUserDefinedEventNumber())
        ACTION 4, 1
        ACTION 238, 0           ; PrintObject(GetPCSpeaker()): none in this event
        ACTION 5, 1
)",
       "PrintString: Aria Vale\nPrintInteger: 7\nPrintObject: Object 7F000000\n",
       "[]",
       {R"(GetEnteringObject() -> "pc")", R"(GetName("pc") -> "Aria Vale")", R"(PrintString("Aria Vale"))",
        R"(GetUserDefinedEventNumber() -> 7)", R"(PrintInteger(7))", R"(GetPCSpeaker() -> "OBJECT_INVALID")",
        R"(PrintObject("OBJECT_INVALID"))"}},

      {"messages",
       R"(
        CONSTS "Welcome!"       ; SendMessageToPC(pc, "Welcome!")
        CONSTI 0
        CONSTS "HERO"
        ACTION 200, 2
        ACTION 374, 2
        CONSTI 2                ; SpeakString("Last orders!", TALKVOLUME_SHOUT)
        CONSTS "Last orders!"
        ACTION 221, 2
        CONSTF 0                ; FloatingTextStringOnCreature("+5 gold", pc, FALSE, ...)
        CONSTF 0
        CONSTF 0
        CONSTF 0
        CONSTI -1
        CONSTI -1
        CONSTF 5
        CONSTI 0
        CONSTI 0
        CONSTS "HERO"
        ACTION 200, 2
        CONSTS "+5 gold"
        ACTION 526, 8
        CONSTS "Bob"            ; SetCustomToken(101, "Bob")
        CONSTI 101
        ACTION 284, 2
        CONSTS "All quiet."     ; SendMessageToAllDMs("All quiet.")
        ACTION 563, 1
)",
       "SendMessageToPC: keeper -> pc: Welcome!\nSpeakString: keeper -> shout: Last orders!\n"
       "FloatingTextStringOnCreature: keeper -> pc: +5 gold\nSetCustomToken: keeper -> token 101: Bob\n"
       "SendMessageToAllDMs: keeper -> all DMs: All quiet.\n",
       "[]",
       {R"(GetObjectByTag("HERO", 0) -> "pc")", R"(SendMessageToPC("pc", "Welcome!"))",
        R"(SpeakString("Last orders!", 2))", R"(GetObjectByTag("HERO", 0) -> "pc")",
        R"(FloatingTextStringOnCreature("+5 gold", "pc", 0, 5, -1, -1, 0, [0,0,0]))",
        R"(SetCustomToken(101, "Bob"))", R"(SendMessageToAllDMs("All quiet."))"}},

      {"world changes",
       R"(
        CONSTI 0                ; SetLocked(chest, FALSE)
        CONSTI 0
        CONSTS "CHEST"
        ACTION 200, 2
        ACTION 324, 2
        CONSTI 1                ; SetPlotFlag(chest, TRUE)
        CONSTI 0
        CONSTS "CHEST"
        ACTION 200, 2
        ACTION 456, 2
        CONSTS "OPEN_CHEST"     ; SetTag(chest, "OPEN_CHEST")
        CONSTI 0
        CONSTS "CHEST"
        ACTION 200, 2
        ACTION 1052, 2
        CONSTS ""               ; CreateObject(OBJECT_TYPE_PLACEABLE, "barrel", GetLocation(OBJECT_SELF))
        CONSTI 0
        CONSTO 0
        ACTION 213, 1
        CONSTS "barrel"
        CONSTI 64
        ACTION 243, 5
        ACTION 168, 1           ; PrintString(GetTag(...))
        ACTION 1, 1
        CONSTI 1                ; CreateItemOnObject("gem", pc, 3)
        CONSTS ""
        CONSTI 3
        CONSTI 0
        CONSTS "HERO"
        ACTION 200, 2
        CONSTS "gem"
        ACTION 31, 5
        ACTION 29, 1            ; PrintString(GetTag(GetItemPossessor(...)))
        ACTION 168, 1
        ACTION 1, 1
        CONSTS "Robert"         ; SetFirstName(OBJECT_SELF, "Robert")
        CONSTO 0
        ACTION 897, 2
        CONSTO 0                ; PrintString(GetName(OBJECT_SELF))
        ACTION 253, 1
        ACTION 1, 1
)",
       "PrintString: barrel\nPrintString: HERO\nPrintString: Robert\n",
       R"([{"op": "replace", "path": "/objects/2/locked", "value": false},
           {"op": "add", "path": "/objects/2/plot", "value": true},
           {"op": "replace", "path": "/objects/2/tag", "value": "OPEN_CHEST"},
           {"op": "replace", "path": "/objects/1/name", "value": "Robert"},
           {"op": "add", "path": "/objects/1/first_name", "value": "Robert"},
           {"op": "add", "path": "/objects/-", "value": {"key": "barrel#9", "type": "placeable", "tag": "barrel",
            "resref": "barrel", "area": "inn", "position": [4, 6, 0]}},
           {"op": "add", "path": "/objects/-", "value": {"key": "gem#10", "type": "item", "tag": "gem",
            "resref": "gem", "stack_size": 3}},
           {"op": "add", "path": "/objects/0/inventory/-", "value": "gem#10"}])",
       {R"(GetObjectByTag("CHEST", 0) -> "chest")", R"(SetLocked("chest", 0))",
        R"(GetObjectByTag("CHEST", 0) -> "chest")", R"(SetPlotFlag("chest", 1))",
        R"(GetObjectByTag("CHEST", 0) -> "chest")", R"(SetTag("chest", "OPEN_CHEST"))",
        R"(GetLocation("keeper") -> {"area":"inn","facing":0,"position":[4,6,0]})",
        R"(CreateObject(64, "barrel", {"area":"inn","facing":0,"position":[4,6,0]}, 0, "") -> "barrel#9")",
        R"(GetTag("barrel#9") -> "barrel")", R"(PrintString("barrel"))", R"(GetObjectByTag("HERO", 0) -> "pc")",
        R"(CreateItemOnObject("gem", "pc", 3, "", 1) -> "gem#10")", R"(GetItemPossessor("gem#10") -> "pc")",
        R"(GetTag("pc") -> "HERO")", R"(PrintString("HERO"))", R"(SetFirstName("keeper", "Robert"))",
        R"(GetName("keeper") -> "Robert")", R"(PrintString("Robert"))"}},

      {"commands on another object's behalf",
       R"(
        STORE_STATE.10 0, 0     ; AssignCommand(pc, SetLocalInt(OBJECT_SELF, "served", 1))
        JMP assign
        CONSTI 1
        CONSTS "served"
        CONSTO 0
        ACTION 55, 3
        RETN
assign: CONSTI 0
        CONSTS "HERO"
        ACTION 200, 2
        ACTION 6, 2
        STORE_STATE.10 0, 0     ; DelayCommand(60.0, SpeakString("Closing time.", TALKVOLUME_TALK))
        JMP delay
        CONSTI 0
        CONSTS "Closing time."
        ACTION 221, 2
        RETN
delay:  CONSTF 60
        ACTION 7, 2
        CONSTI 0                ; ExecuteScript("helper", pc)
        CONSTS "HERO"
        ACTION 200, 2
        CONSTS "helper"
        ACTION 8, 2
)",
       "PrintString: HERO\nSpeakString: keeper -> talk: Closing time.\n",
       R"([{"op": "add", "path": "/objects/0/locals", "value": {"int": {"served": 1}}}])",
       {R"(GetObjectByTag("HERO", 0) -> "pc")", R"(AssignCommand("pc", action))", R"(DelayCommand(60, action))",
        // The nested script's calls are logged before the call that ran it ends.
        R"(GetObjectByTag("HERO", 0) -> "pc")", R"(GetTag("pc") -> "HERO")", R"(PrintString("HERO"))",
        R"(ExecuteScript("helper", "pc"))", R"(@1 SetLocalInt("pc", "served", 1))",
        R"(@60000 SpeakString("Closing time.", 0))"}},

      {"DestroyObject with a delay",
       R"(
        CONSTI 1                ; DestroyObject(chest, 2.0)
        CONSTF 2
        CONSTI 0
        CONSTS "CHEST"
        ACTION 200, 2
        ACTION 241, 3
        CONSTI 0                ; PrintInteger(GetIsObjectValid(chest)): still there
        CONSTS "CHEST"
        ACTION 200, 2
        ACTION 42, 1
        ACTION 4, 1
        STORE_STATE.10 0, 0     ; DelayCommand(3.0, PrintInteger(GetIsObjectValid(GetObjectByTag("CHEST"))))
        JMP later
        CONSTI 0
        CONSTS "CHEST"
        ACTION 200, 2
        ACTION 42, 1
        ACTION 4, 1
        RETN
later:  CONSTF 3
        ACTION 7, 2
        STORE_STATE.10 0, 0     ; AssignCommand(chest, DelayCommand(2.5, PrintString("never")))
        JMP assign
        STORE_STATE.10 0, 0     ; the chest's code: it queues a command due after it is gone
        JMP delay
        CONSTS "never"
        ACTION 1, 1
        RETN
delay:  CONSTF 2.5
        ACTION 7, 2
        RETN
assign: CONSTI 0
        CONSTS "CHEST"
        ACTION 200, 2
        ACTION 6, 2
)",
       "PrintInteger: 1\nPrintInteger: 0\n",
       R"([{"op": "remove", "path": "/objects/2"}])",
       {R"(GetObjectByTag("CHEST", 0) -> "chest")", R"(DestroyObject("chest", 2, 1))",
        R"(GetObjectByTag("CHEST", 0) -> "chest")", R"(GetIsObjectValid("chest") -> 1)", R"(PrintInteger(1))",
        R"(DelayCommand(3, action))", R"(GetObjectByTag("CHEST", 0) -> "chest")", R"(AssignCommand("chest", action))",
        // The chest's command due at 2501 goes with the chest at 2000.
        R"(@1 DelayCommand(2.5, action))", R"(@3000 GetObjectByTag("CHEST", 0) -> "OBJECT_INVALID")",
        R"(@3000 GetIsObjectValid("OBJECT_INVALID") -> 0)", R"(@3000 PrintInteger(0))"}},
  };
}

// Gives both tests in this file a working folder with the inn and the helper script in it.
// GoogleTest builds a new fixture for each TEST_F, so the two tests share no files, whereas all
// rows of the scenario loop run in the same folder.
class WorldScenarioTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the world and the helper exist by the time a program starts.
  void SetUp() override {
    // Both tests refer to the world by this bare name, and expected worlds are built from the same
    // kInn text, so the input and the expectation cannot drift apart.
    folder_.dir.WriteFile("inn.json", kInn);
    // Run by the row that calls ExecuteScript("helper", pc). It prints the tag of its own self,
    // which tells whose behalf it ran on: HERO shows that the pc became the self, where KEEPER
    // would mean that the caller's self had been kept. Actions are given by name here and by
    // number in the scenarios; GetTag is 168 and PrintString is 1 there.
    folder_.WriteMainScript("helper", "        CONSTO 0\n        ACTION GetTag, 1\n        ACTION PrintString, 1\n");
  }

  // Owns the folder and starts the program in it; it has to outlive dir_, which points into it.
  qrl_test::WorldRunFolder folder_;
  // Shorthand for the folder's directory. It must stay declared after folder_: members are
  // initialised in declaration order, and this reference binds to a part of that object.
  const qrl_test::TempDir& dir_ = folder_.dir;
};

// Each row is run once and judged on its output, its saved world and its call log. The three
// comparisons are non-fatal, so one run reports all the ways in which a row differs, and the loop
// then goes on to the next row.
TEST_F(WorldScenarioTest, EachFamilyPrintsSavesAndLogsWhatItShould) {
  // The vector is a temporary that the range-for keeps alive until the loop ends, so the reference
  // to a row stays valid throughout the body.
  for (const Scenario& scenario : Scenarios()) {
    // Adds the family to any failure reported in this iteration; without it a mismatch in the
    // shared checks below would not tell which row it came from.
    SCOPED_TRACE(scenario.family);
    // One run yields all that is checked: the process result in run, the world written at the end
    // in saved, and the call-log records in calls.
    const qrl_test::WorldRunFolder::ScenarioRun result = folder_.RunScenario("inn.json", scenario.listing);
    // Fatal, unlike the checks after it: if the program did not exit, the test body is left here
    // and the remaining rows are not tried.
    ASSERT_TRUE(result.run.exited);
    EXPECT_EQ(result.run.exit_code, 0);
    // Compares the whole output, so an extra line, a missing one or a changed order fails, not
    // just a wrong value. For the globals row the middle part is "PrintString: Morg", then
    // "PrintInteger: 2".
    EXPECT_EQ(result.run.out, qrl_test::kInstallWarning + scenario.printed + kNoStub);

    // kInn is parsed afresh for each row, and patch() returns a changed copy, so no change carries
    // over into the next row. A "replace" or "remove" whose path does not exist throws instead of
    // being skipped, which catches a patch that no longer fits kInn.
    const Json expected = Json::parse(kInn).patch(Json::parse(scenario.world_changes));
    // Compares values, not text: the order of members in an object does not matter, but the order
    // of array elements does, so created objects must follow the original six in the order they
    // were made. Members that are not expected count as differences: the barrel's entry has no
    // "facing", although the location it was created at carries a facing of 0. On failure the
    // saved world is printed with indentation, to be read against the patch.
    EXPECT_EQ(result.saved, expected) << result.saved.dump(2);

    // The log is turned into the same one-line form the rows use, so that a failure shows readable
    // calls instead of JSON records.
    std::vector<std::string> calls;
    for (const Json& record : result.calls) calls.push_back(qrl_test::CallText(record));
    // Length and order both count, so a call made twice, left out or made at another time fails.
    // Times add up: in the DestroyObject row the chest's assigned code runs at 1 ms and its 2.5 s
    // delay falls due at 1 + 2500 = 2501 ms. The chest goes at 2000 ms, so no PrintString("never")
    // may appear, while the keeper's own command still runs at 3000 ms and finds no chest.
    EXPECT_EQ(calls, scenario.calls);
  }
}

}  // namespace

namespace {

// With -module, CreateObject and CreateItemOnObject read the blueprint of
// the resref from the module's resources; a resref without one makes
// nothing, as in the game.
TEST_F(WorldScenarioTest, CreatedObjectsComeFromTheModulesBlueprints) {
  // An item blueprint built in memory. The space pads the type to the four characters a GFF header
  // holds, and the 0 passed to each Add call below selects the top-level struct.
  qrl_test::GffWriter gem("UTI ");
  // Deliberately unlike the resref "gem": in the scenario table a created object simply takes its
  // resref as its tag, so printing GEM_RUBY proves that the blueprint was read.
  gem.AddString(0, "Tag", "GEM_RUBY");
  // Shows up as "name" in the saved objects.
  gem.AddString(0, "LocalizedName", "Ruby");
  // Differs from the 2 that the script asks for below, so the saved stacks tell the two sources
  // apart: CreateObject, which takes no count, keeps 5, and CreateItemOnObject's count replaces
  // it.
  gem.AddField(0, 2, "StackSize", 5);  // WORD
  // Nothing in the script sets this value, so finding it as "base_item" on both gems shows that
  // the number came from the blueprint each time.
  gem.AddField(0, 5, "BaseItem", 77);  // INT
  // The path has to agree with the options of the run: -home names the "home" folder, -module
  // names "m1" under its Modules, and the file name without its extension is the resref that the
  // script passes.
  dir_.WriteFile("home/Modules/m1/gem.uti", gem.Build());
  // Three creations, each printed at once: an item on the ground at the keeper's place, a stack in
  // the pc's inventory, and a resref that has no blueprint. The last is printed with PrintObject,
  // since there is no object whose tag could be shown.
  folder_.WriteMainScript("create", R"(
        CONSTS ""               ; PrintString(GetTag(CreateObject(OBJECT_TYPE_ITEM, "gem", GetLocation(OBJECT_SELF))))
        CONSTI 0
        CONSTO 0
        ACTION 213, 1
        CONSTS "gem"
        CONSTI 2
        ACTION 243, 5
        ACTION 168, 1
        ACTION 1, 1
        CONSTI 1                ; CreateItemOnObject("gem", pc, 2): a stack of 2
        CONSTS ""
        CONSTI 2
        CONSTI 0
        CONSTS "HERO"
        ACTION 200, 2
        CONSTS "gem"
        ACTION 31, 5
        ACTION 168, 1           ; PrintString(GetTag(...))
        ACTION 1, 1
        CONSTS ""               ; PrintObject(CreateObject(OBJECT_TYPE_ITEM, "nothing", GetLocation(OBJECT_SELF)))
        CONSTI 0
        CONSTO 0
        ACTION 213, 1
        CONSTS "nothing"
        CONSTI 2
        ACTION 243, 5
        ACTION 5, 1
)");
  // Calls Run with its own options, because the blueprint lookup needs -module and -home. No call
  // log is requested, so the test rests on the output and the saved world. The world files are
  // given by bare name, and saved.json is read back from the test folder afterwards.
  qrl_test::RunResult run = folder_.Run({"-nologo", "-module", "m1", "-home", dir_.Path("home"), "-installdir",
                                         dir_.Path("install"), "-world", "inn.json", "-saveworld", "saved.json",
                                         dir_.Path("create")});
  // Fatal, so that a run that did not exit is not followed by an attempt to read its saved world.
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exit_code, 0);
  // Searches for the three lines instead of comparing the whole output, so other text may come
  // before or after them, but nothing may come between them. Object 7F000000 is how PrintObject
  // shows OBJECT_INVALID, as in the event context row.
  EXPECT_NE(run.out.find("PrintString: GEM_RUBY\nPrintString: GEM_RUBY\nPrintObject: Object 7F000000\n"),
            std::string::npos)
      << run.out;
  const Json saved = Json::parse(qrl_test::ReadFile(dir_.Path("saved.json")));
  // Refers into saved, which must therefore stay alive while objects is in use.
  const Json& objects = saved["objects"];
  // The six objects of kInn plus two gems; a seventh or ninth entry would mean that "nothing" had
  // left something behind or that a gem was lost. Fatal because the checks below index up to 7,
  // and reading past the end of a const JSON array is undefined.
  ASSERT_EQ(objects.size(), 8u);
  // The gem on the ground: area and position come from GetLocation of the keeper, at (4, 6, 0),
  // and the stack of 5 from the blueprint.
  EXPECT_EQ(objects[6], Json::parse(R"({"key": "gem#9", "type": "item", "tag": "GEM_RUBY", "name": "Ruby",
      "resref": "gem", "area": "inn", "position": [4, 6, 0], "stack_size": 5, "base_item": 77})"));
  // The gem made in the inventory has neither area nor position, and its stack is the 2 that was
  // asked for. The number in its key goes on from gem#9.
  EXPECT_EQ(objects[7], Json::parse(R"({"key": "gem#10", "type": "item", "tag": "GEM_RUBY", "name": "Ruby",
      "resref": "gem", "stack_size": 2, "base_item": 77})"));
  // Object 0 is the pc. The new key comes after the two items already carried, and gem#9 must be
  // absent, since it lies on the ground.
  EXPECT_EQ(objects[0]["inventory"], Json::parse(R"(["potion", "ring", "gem#10"])"));
}

}  // namespace
