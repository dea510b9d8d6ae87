// Effects that stay, shapes, the nearest creature and the action queue, one
// small script per family run by the real binary on a small camp: what it
// prints, the world it leaves (-saveworld, as a JSON patch of the world it
// read) and the calls it makes (-calllog).
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/call_log_text.h"
#include "support/world_run.h"

namespace {

using Json = nlohmann::json;

// A camp: the healer (the script's self) at the origin, the player beside
// her, a wolf exactly 5 away and a rat 6 away (both hostile), a stone; a
// bandit on another road.
const char kCamp[] = R"({
  "areas": [{"key": "camp", "tag": "CAMP"}, {"key": "road", "tag": "ROAD"}],
  "objects": [
    {"key": "pc", "type": "creature", "tag": "HERO", "area": "camp", "position": [1, 0, 0], "pc": true,
     "faction": "party", "hit_points": 5, "max_hit_points": 10},
    {"key": "healer", "type": "creature", "tag": "HEALER", "area": "camp", "position": [0, 0, 0],
     "faction": "party", "in_conversation": true},
    {"key": "wolf", "type": "creature", "tag": "WOLF", "area": "camp", "position": [4, 3, 0], "faction": "Hostile",
     "hit_points": 3, "max_hit_points": 3},
    {"key": "rat", "type": "creature", "tag": "RAT", "area": "camp", "position": [6, 0, 0], "faction": "Hostile",
     "hit_points": 2, "max_hit_points": 2},
    {"key": "stone", "type": "placeable", "tag": "STONE", "area": "camp", "position": [2, 0, 0]},
    {"key": "bandit", "type": "creature", "tag": "BANDIT", "area": "road", "position": [0, 0, 0],
     "faction": "Hostile"}
  ],
  "self": "healer"
})";

// One row is one run of the binary. The test starts every row from the same camp, so a change made
// by one row must not be relied on by the next. The last four fields are three separate views of
// the run: the text it printed, the world it saved, and the calls it made. They can disagree on
// purpose, since an action may be logged when it is queued and yet leave no trace in the output or
// the world.
struct Scenario {
  // Goes into the failure messages through SCOPED_TRACE. All rows share one test, so this text is
  // what tells a reader which row failed, and it should stay distinct from row to row.
  const char* family;
  // Arguments are pushed last parameter first, so the first parameter is on top of the stack when
  // ACTION runs: for ApplyEffectToObject the 6.0 duration goes first and the duration type last.
  // The number after the name counts the arguments pushed, and trailing ones may be left out:
  // EffectVisualEffect with 1 argument is recorded with 595 and a default 0. Deferred code sits
  // between STORE_STATE plus JMP and the label jumped to, and it needs its own RETN.
  const char* listing;        // void main(), after "JSR main / RETN"
  // Lines stand in the order they are carried out, not the order the script asks for them. In the
  // action queue row the integers 0, 1, 0 come before the healer's move although the move was
  // queued first. In the shapes row the sphere gives HERO, HEALER, WOLF, which is their order in
  // the camp's object list and not by distance (1, 0, 5). The wolf at (4, 3) is exactly 5 away, so
  // it is in; an empty tag marks the end of the walk.
  const char* printed;        // what it prints before the stub summary
  // Paths address objects by their index in kCamp: 0 is the pc, 1 the healer, 2 the wolf, 3 the
  // rat. Inserting or reordering objects there shifts these paths, so add new ones at the end. Use
  // "replace" for a member the camp already has, such as hit_points, and "add" for one it lacks,
  // such as effects or dead. An empty array states that the saved world must equal the camp, as
  // after the shape queries, which only read.
  const char* world_changes;  // a JSON patch of kCamp
  // Holds exact action names; their order does not matter. A call whose name is absent here is
  // dropped before the comparison, so an unexpected call can fail the row only if its action is
  // listed. The hit points row lists just GetNearestCreature, and its ApplyEffectToObject calls
  // are checked through the printed text and the world instead.
  std::vector<std::string> watched;  // the actions whose calls are compared
  // The "@" prefix is the time of the call in milliseconds, and calls made at the start have none.
  // Code delayed by 7.0 shows @7000. Code assigned at the start shows @1, and a command which that
  // code queues shows @2. The healer's third queued action shows @3, after the move and the
  // speech. Adding an action ahead of another in a queue therefore changes the expected prefix of
  // the later one.
  std::vector<std::string> calls;
};

// The first row is the hardest to follow. Three applies give the pc four numbered effects, because
// a link counts as its parts: haste is 1, the linked attack bonus 2 and slow 3, the separate slow
// 4. At 7 seconds the 6-second haste is gone, so the first effect is 2. Removing it takes 3 as
// well, and 4 becomes the first. The last command keeps the run going to 10 seconds, so the saved
// slow has 100 - 10 = 90 seconds left.
std::vector<Scenario> Scenarios() {
  return {
      {"effects that stay and end",
       R"(
        CONSTF 6                ; ApplyEffectToObject(DURATION_TYPE_TEMPORARY, EffectHaste(), pc, 6.0)
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION EffectHaste, 0
        CONSTI 1
        ACTION ApplyEffectToObject, 4
        CONSTF 0                ; ... (PERMANENT, SupernaturalEffect(EffectLinkEffects(EffectAttackIncrease(2),
                        ;      EffectSlow())), pc)
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION EffectSlow, 0
        CONSTI 2
        ACTION EffectAttackIncrease, 1
        ACTION EffectLinkEffects, 2
        ACTION SupernaturalEffect, 1
        CONSTI 2
        ACTION ApplyEffectToObject, 4
        CONSTF 100              ; ... (TEMPORARY, SetEffectSpellId(EffectSlow(), 7), pc, 100.0)
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        CONSTI 7
        ACTION EffectSlow, 0
        ACTION SetEffectSpellId, 2
        CONSTI 1
        ACTION ApplyEffectToObject, 4
        CONSTI 0                ; PrintInteger(GetEffectType(GetFirstEffect(pc))): haste
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION GetFirstEffect, 1
        ACTION GetEffectType, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetEffectType(GetNextEffect(pc))): the attack bonus
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION GetNextEffect, 1
        ACTION GetEffectType, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetEffectSubType(GetNextEffect(pc))): the linked slow
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION GetNextEffect, 1
        ACTION GetEffectSubType, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetEffectSpellId(GetNextEffect(pc)))
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION GetNextEffect, 1
        ACTION GetEffectSpellId, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintInteger(GetIsEffectValid(GetNextEffect(pc))): no more
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION GetNextEffect, 1
        ACTION GetIsEffectValid, 1
        ACTION PrintInteger, 1
        STORE_STATE.10 0, 0     ; DelayCommand(7.0, ...): the haste has ended
        JMP later
        CONSTI 0                ; PrintInteger(GetEffectType(GetFirstEffect(pc)))
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION GetFirstEffect, 1
        ACTION GetEffectType, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; RemoveEffect(pc, GetFirstEffect(pc)): the whole link
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION GetFirstEffect, 1
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION RemoveEffect, 2
        CONSTI 0                ; PrintInteger(GetEffectDurationType(GetFirstEffect(pc)))
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION GetFirstEffect, 1
        ACTION GetEffectDurationType, 1
        ACTION PrintInteger, 1
        CONSTI 0                ; PrintString(GetTag(GetEffectCreator(GetFirstEffect(pc))))
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION GetFirstEffect, 1
        ACTION GetEffectCreator, 1
        ACTION GetTag, 1
        ACTION PrintString, 1
        RETN
later:  CONSTF 7
        ACTION DelayCommand, 2
        STORE_STATE.10 0, 0     ; DelayCommand(10.0, PrintString("ten seconds")): the run ends later
        JMP last
        CONSTS "ten seconds"
        ACTION PrintString, 1
        RETN
last:   CONSTF 10
        ACTION DelayCommand, 2
)",
       "PrintInteger: 36\nPrintInteger: 40\nPrintInteger: 16\nPrintInteger: 7\nPrintInteger: 0\n"
       "PrintInteger: 40\nPrintInteger: 1\nPrintString: HEALER\nPrintString: ten seconds\n",
       R"([{"op": "add", "path": "/objects/0/effects", "value": [
            {"constructor": "EffectSlow", "duration_type": "temporary", "duration": 90, "creator": "healer",
             "spell_id": 7}]}])",
       {"ApplyEffectToObject", "GetFirstEffect", "GetNextEffect", "RemoveEffect", "GetEffectCreator"},
       {R"(ApplyEffectToObject(1, {"args":[],"constructor":"EffectHaste"}, "pc", 6))",
        R"(ApplyEffectToObject(2, {"args":[{"effect":{"args":[{"effect":{"args":[{"int":2},{"int":0}],"constructor":"EffectAttackIncrease"}},{"effect":{"args":[],"constructor":"EffectSlow"}}],"constructor":"EffectLinkEffects"}}],"constructor":"SupernaturalEffect"}, "pc", 0))",
        R"(ApplyEffectToObject(1, {"args":[{"effect":{"args":[],"constructor":"EffectSlow"}},{"int":7}],"constructor":"SetEffectSpellId"}, "pc", 100))",
        R"(GetFirstEffect("pc") -> {"applied":1,"args":[],"constructor":"EffectHaste"})",
        R"(GetNextEffect("pc") -> {"applied":2,"args":[{"int":2},{"int":0}],"constructor":"EffectAttackIncrease"})",
        R"(GetNextEffect("pc") -> {"applied":3,"args":[],"constructor":"EffectSlow"})",
        R"(GetNextEffect("pc") -> {"applied":4,"args":[],"constructor":"EffectSlow"})",
        R"(GetNextEffect("pc") -> {})",
        R"(@7000 GetFirstEffect("pc") -> {"applied":2,"args":[{"int":2},{"int":0}],"constructor":"EffectAttackIncrease"})",
        R"(@7000 GetFirstEffect("pc") -> {"applied":2,"args":[{"int":2},{"int":0}],"constructor":"EffectAttackIncrease"})",
        R"(@7000 RemoveEffect("pc", {"applied":2,"args":[{"int":2},{"int":0}],"constructor":"EffectAttackIncrease"}))",
        R"(@7000 GetFirstEffect("pc") -> {"applied":4,"args":[],"constructor":"EffectSlow"})",
        R"(@7000 GetFirstEffect("pc") -> {"applied":4,"args":[],"constructor":"EffectSlow"})",
        R"(@7000 GetEffectCreator({"applied":4,"args":[],"constructor":"EffectSlow"}) -> "healer")"}},
      {"hit points and death",
       R"(
        CONSTF 0                ; ApplyEffectToObject(DURATION_TYPE_INSTANT, EffectHeal(20), pc): up to the maximum
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        CONSTI 20
        ACTION EffectHeal, 1
        CONSTI 0
        ACTION ApplyEffectToObject, 4
        CONSTF 0                ; ... EffectDamage(4) on pc
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        CONSTI 4
        ACTION EffectDamage, 1
        CONSTI 0
        ACTION ApplyEffectToObject, 4
        CONSTF 0                ; ... EffectDamage(5) on the wolf: below 0, dead
        CONSTI 0
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        CONSTI 5
        ACTION EffectDamage, 1
        CONSTI 0
        ACTION ApplyEffectToObject, 4
        CONSTF 0                ; ... EffectDeath() on the rat
        CONSTI 0
        CONSTS "RAT"
        ACTION GetObjectByTag, 2
        ACTION EffectDeath, 0
        CONSTI 0
        ACTION ApplyEffectToObject, 4
        CONSTF 0                ; ... EffectHeal(5) on the dead rat: nothing
        CONSTI 0
        CONSTS "RAT"
        ACTION GetObjectByTag, 2
        CONSTI 5
        ACTION EffectHeal, 1
        CONSTI 0
        ACTION ApplyEffectToObject, 4
        CONSTF 0                ; ApplyEffectToObject(DURATION_TYPE_PERMANENT, EffectVisualEffect(595), pc): kept
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        CONSTI 595
        ACTION EffectVisualEffect, 1
        CONSTI 2
        ACTION ApplyEffectToObject, 4
        CONSTF 0                ; ApplyEffectAtLocation(DURATION_TYPE_INSTANT, EffectVisualEffect(100), GetLocation(wolf))
        CONSTI 0
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        ACTION GetLocation, 1
        CONSTI 100
        ACTION EffectVisualEffect, 1
        CONSTI 0
        ACTION ApplyEffectAtLocation, 4
        CONSTI -1               ; PrintString(GetTag(GetNearestCreature(CREATURE_TYPE_IS_ALIVE, FALSE)))
        CONSTI -1
        CONSTI -1
        CONSTI -1
        CONSTI 1
        CONSTO 0
        CONSTI 0
        CONSTI 4
        ACTION GetNearestCreature, 8
        ACTION GetTag, 1
        ACTION PrintString, 1
)",
       "EffectHeal: healer -> pc: heals 20 (hit points 10 of 10)\n"
       "EffectDamage: healer -> pc: 4 damage (hit points 6 of 10)\n"
       "EffectDamage: healer -> wolf: 5 damage (hit points -2 of 3, dead)\n"
       "EffectDeath: healer -> rat: dies (hit points 0 of 2, dead)\n"
       "EffectHeal: healer -> rat: heals 5 (hit points 0 of 2, dead)\n"
       "EffectVisualEffect: healer -> pc: visual effect 595\n"
       "ApplyEffectAtLocation: healer -> camp (4, 3, 0): EffectVisualEffect(int 100, int 0)\n"
       "PrintString: WOLF\n",
       R"([{"op": "replace", "path": "/objects/0/hit_points", "value": 6},
           {"op": "add", "path": "/objects/0/effects", "value": [
            {"constructor": "EffectVisualEffect", "args": [{"int": 595}, {"int": 0}], "duration_type": "permanent",
             "creator": "healer"}]},
           {"op": "replace", "path": "/objects/2/hit_points", "value": -2},
           {"op": "add", "path": "/objects/2/dead", "value": true},
           {"op": "replace", "path": "/objects/3/hit_points", "value": 0},
           {"op": "add", "path": "/objects/3/dead", "value": true}])",
       {"GetNearestCreature"},
       {R"(GetNearestCreature(4, 0, "healer", 1, -1, -1, -1, -1) -> "wolf")"}},

      {"shapes",
       R"(
        CONSTI 1                ; PrintString(GetTag(GetFirstObjectInShape(SHAPE_SPHERE, 5.0, GetLocation(OBJECT_SELF), FALSE, OBJECT_TYPE_CREATURE)))
        CONSTI 0
        CONSTO 0
        ACTION GetLocation, 1
        CONSTF 5
        CONSTI 4
        ACTION GetFirstObjectInShape, 5
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI 1                ; the next three: the wolf on the boundary is in, the rat and the stone are not
        CONSTI 0
        CONSTO 0
        ACTION GetLocation, 1
        CONSTF 5
        CONSTI 4
        ACTION GetNextObjectInShape, 5
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI 1
        CONSTI 0
        CONSTO 0
        ACTION GetLocation, 1
        CONSTF 5
        CONSTI 4
        ACTION GetNextObjectInShape, 5
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI 1
        CONSTI 0
        CONSTO 0
        ACTION GetLocation, 1
        CONSTF 5
        CONSTI 4
        ACTION GetNextObjectInShape, 5
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI 65               ; GetFirstObjectInShape(SHAPE_SPELLCONE, 10.0, GetLocation(wolf), FALSE, creatures and placeables)
        CONSTI 0
        CONSTI 0
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        ACTION GetLocation, 1
        CONSTF 10
        CONSTI 3
        ACTION GetFirstObjectInShape, 5
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI 65               ; the next two: the cone toward the wolf leaves out the player, the stone and the rat
        CONSTI 0
        CONSTI 0
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        ACTION GetLocation, 1
        CONSTF 10
        CONSTI 3
        ACTION GetNextObjectInShape, 5
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI 65
        CONSTI 0
        CONSTI 0
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        ACTION GetLocation, 1
        CONSTF 10
        CONSTI 3
        ACTION GetNextObjectInShape, 5
        ACTION GetTag, 1
        ACTION PrintString, 1
)",
       "PrintString: HERO\nPrintString: HEALER\nPrintString: WOLF\nPrintString: \n"
       "PrintString: HEALER\nPrintString: WOLF\nPrintString: \n",
       "[]",
       {"GetFirstObjectInShape", "GetNextObjectInShape"},
       {R"(GetFirstObjectInShape(4, 5, {"area":"camp","facing":0,"position":[0,0,0]}, 0, 1) -> "pc")",
        R"(GetNextObjectInShape(4, 5, {"area":"camp","facing":0,"position":[0,0,0]}, 0, 1) -> "healer")",
        R"(GetNextObjectInShape(4, 5, {"area":"camp","facing":0,"position":[0,0,0]}, 0, 1) -> "wolf")",
        R"(GetNextObjectInShape(4, 5, {"area":"camp","facing":0,"position":[0,0,0]}, 0, 1) -> "OBJECT_INVALID")",
        R"(GetFirstObjectInShape(3, 10, {"area":"camp","facing":0,"position":[4,3,0]}, 0, 65) -> "healer")",
        R"(GetNextObjectInShape(3, 10, {"area":"camp","facing":0,"position":[4,3,0]}, 0, 65) -> "wolf")",
        R"(GetNextObjectInShape(3, 10, {"area":"camp","facing":0,"position":[4,3,0]}, 0, 65) -> "OBJECT_INVALID")"}},

      {"nearest creature",
       R"(
        CONSTF 0                ; ApplyEffectToObject(PERMANENT, SetEffectSpellId(EffectHaste(), 9), rat)
        CONSTI 0
        CONSTS "RAT"
        ACTION GetObjectByTag, 2
        CONSTI 9
        ACTION EffectHaste, 0
        ACTION SetEffectSpellId, 2
        CONSTI 2
        ACTION ApplyEffectToObject, 4
        CONSTI -1               ; GetNearestCreature(CREATURE_TYPE_PLAYER_CHAR, PLAYER_CHAR_IS_PC)
        CONSTI -1
        CONSTI -1
        CONSTI -1
        CONSTI 1
        CONSTO 0
        CONSTI 1
        CONSTI 1
        ACTION GetNearestCreature, 8
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI -1               ; ... (CREATURE_TYPE_REPUTATION, REPUTATION_TYPE_ENEMY)
        CONSTI -1
        CONSTI -1
        CONSTI -1
        CONSTI 1
        CONSTO 0
        CONSTI 1
        CONSTI 3
        ACTION GetNearestCreature, 8
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI -1               ; ... the second enemy
        CONSTI -1
        CONSTI -1
        CONSTI -1
        CONSTI 2
        CONSTO 0
        CONSTI 1
        CONSTI 3
        ACTION GetNearestCreature, 8
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI -1               ; ... the third: the bandit is on another road
        CONSTI -1
        CONSTI -1
        CONSTI -1
        CONSTI 3
        CONSTO 0
        CONSTI 1
        CONSTI 3
        ACTION GetNearestCreature, 8
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI -1               ; ... (CREATURE_TYPE_REPUTATION, REPUTATION_TYPE_FRIEND)
        CONSTI -1
        CONSTI -1
        CONSTI -1
        CONSTI 1
        CONSTO 0
        CONSTI 0
        CONSTI 3
        ACTION GetNearestCreature, 8
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI -1               ; ... (CREATURE_TYPE_HAS_SPELL_EFFECT, 9)
        CONSTI -1
        CONSTI -1
        CONSTI -1
        CONSTI 1
        CONSTO 0
        CONSTI 9
        CONSTI 5
        ACTION GetNearestCreature, 8
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI -1               ; ... (CREATURE_TYPE_PERCEPTION, PERCEPTION_SEEN, SELF, 1, CREATURE_TYPE_PLAYER_CHAR, PLAYER_CHAR_NOT_PC)
        CONSTI -1
        CONSTI 0
        CONSTI 1
        CONSTI 1
        CONSTO 0
        CONSTI 7
        CONSTI 7
        ACTION GetNearestCreature, 8
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI -1               ; ... (CREATURE_TYPE_PERCEPTION, PERCEPTION_NOT_SEEN): none
        CONSTI -1
        CONSTI -1
        CONSTI -1
        CONSTI 1
        CONSTO 0
        CONSTI 6
        CONSTI 7
        ACTION GetNearestCreature, 8
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI -1               ; GetNearestCreatureToLocation(CREATURE_TYPE_PLAYER_CHAR, PLAYER_CHAR_NOT_PC, GetLocation(rat))
        CONSTI -1
        CONSTI -1
        CONSTI -1
        CONSTI 1
        CONSTI 0
        CONSTS "RAT"
        ACTION GetObjectByTag, 2
        ACTION GetLocation, 1
        CONSTI 0
        CONSTI 1
        ACTION GetNearestCreatureToLocation, 8
        ACTION GetTag, 1
        ACTION PrintString, 1
)",
       "PrintString: HERO\nPrintString: WOLF\nPrintString: RAT\nPrintString: \nPrintString: HERO\n"
       "PrintString: RAT\nPrintString: WOLF\nPrintString: \nPrintString: RAT\n",
       R"([{"op": "add", "path": "/objects/3/effects", "value": [
            {"constructor": "EffectHaste", "duration_type": "permanent", "creator": "healer", "spell_id": 9}]}])",
       {"GetNearestCreature", "GetNearestCreatureToLocation"},
       {R"(GetNearestCreature(1, 1, "healer", 1, -1, -1, -1, -1) -> "pc")",
        R"(GetNearestCreature(3, 1, "healer", 1, -1, -1, -1, -1) -> "wolf")",
        R"(GetNearestCreature(3, 1, "healer", 2, -1, -1, -1, -1) -> "rat")",
        R"(GetNearestCreature(3, 1, "healer", 3, -1, -1, -1, -1) -> "OBJECT_INVALID")",
        R"(GetNearestCreature(3, 0, "healer", 1, -1, -1, -1, -1) -> "pc")",
        R"(GetNearestCreature(5, 9, "healer", 1, -1, -1, -1, -1) -> "rat")",
        R"(GetNearestCreature(7, 7, "healer", 1, 1, 0, -1, -1) -> "wolf")",
        R"(GetNearestCreature(7, 6, "healer", 1, -1, -1, -1, -1) -> "OBJECT_INVALID")",
        R"(GetNearestCreatureToLocation(1, 0, {"area":"camp","facing":0,"position":[6,0,0]}, 1, -1, -1, -1, -1) -> "rat")"}},

      {"the action queue",
       R"(
        CONSTI 0                ; ActionMoveToLocation(GetLocation(rat))
        CONSTI 0
        CONSTS "RAT"
        ACTION GetObjectByTag, 2
        ACTION GetLocation, 1
        ACTION ActionMoveToLocation, 2
        CONSTI 0                ; ActionSpeakString("at the rat")
        CONSTS "at the rat"
        ACTION ActionSpeakString, 2
        STORE_STATE.10 0, 0     ; ActionDoCommand(PrintInteger(GetCurrentAction()))
        JMP queue
        CONSTO 0
        ACTION GetCurrentAction, 1
        ACTION PrintInteger, 1
        RETN
queue:  ACTION ActionDoCommand, 1
        CONSTF 2                ; ActionWait(2.0)
        ACTION ActionWait, 1
        CONSTI 1                ; ActionJumpToObject(pc)
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION ActionJumpToObject, 2
        CONSTO 0                ; PrintInteger(GetCurrentAction()): the move waits its turn
        ACTION GetCurrentAction, 1
        ACTION PrintInteger, 1
        STORE_STATE.10 0, 0     ; AssignCommand(wolf, ...): a move cleared, then a jump to the road
        JMP assign
        CONSTI 1
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION ActionMoveToObject, 2
        CONSTI 0
        ACTION ClearAllActions, 1
        CONSTI 0
        CONSTS "BANDIT"
        ACTION GetObjectByTag, 2
        ACTION GetLocation, 1
        ACTION ActionJumpToLocation, 1
        RETN
assign: CONSTI 0
        CONSTS "WOLF"
        ACTION GetObjectByTag, 2
        ACTION AssignCommand, 2
        CONSTO 0                ; PrintInteger(IsInConversation(OBJECT_SELF)), then of pc
        ACTION IsInConversation, 1
        ACTION PrintInteger, 1
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION IsInConversation, 1
        ACTION PrintInteger, 1
)",
       "PrintInteger: 0\nPrintInteger: 1\nPrintInteger: 0\n"
       "ActionMoveToLocation: healer -> camp (6, 0, 0)\n"
       "ActionSpeakString: healer -> talk: at the rat\n"
       "ActionJumpToLocation: wolf -> road (0, 0, 0)\n"
       "PrintInteger: 65535\n"
       "ActionJumpToObject: healer -> camp (1, 0, 0)\n",
       R"([{"op": "replace", "path": "/objects/1/position", "value": [1, 0, 0]},
           {"op": "replace", "path": "/objects/2/area", "value": "road"},
           {"op": "replace", "path": "/objects/2/position", "value": [0, 0, 0]}])",
       {"ActionMoveToLocation", "ActionMoveToObject", "ActionSpeakString", "ActionDoCommand", "ActionWait", "ActionJumpToObject",
        "ActionJumpToLocation", "ClearAllActions", "GetCurrentAction", "AssignCommand"},
       {R"(ActionMoveToLocation({"area":"camp","facing":0,"position":[6,0,0]}, 0))",
        R"(ActionSpeakString("at the rat", 0))",
        R"(ActionDoCommand(action))",
        R"(ActionWait(2))",
        R"(ActionJumpToObject("pc", 1))",
        R"(GetCurrentAction("healer") -> 0)",
        R"(AssignCommand("wolf", action))",
        R"(@1 ActionMoveToObject("pc", 1))",
        R"(@1 ClearAllActions(0))",
        R"(@1 ActionJumpToLocation({"area":"road","facing":0,"position":[0,0,0]}))",
        R"(@3 GetCurrentAction("healer") -> 65535)"}},

      {"a queued command that clears its own queue",
       R"(
        STORE_STATE.10 0, 0     ; AssignCommand(rat, ...)
        JMP assign
        STORE_STATE.10 0, 0     ; the rat's code: ActionDoCommand(...), then ActionJumpToObject(pc)
        JMP queue
        CONSTI 0                ; the queued code: ClearAllActions(), then ActionSpeakString("again")
        ACTION ClearAllActions, 1
        CONSTI 0
        CONSTS "again"
        ACTION ActionSpeakString, 2
        RETN
queue:  ACTION ActionDoCommand, 1
        CONSTI 1
        CONSTI 0
        CONSTS "HERO"
        ACTION GetObjectByTag, 2
        ACTION ActionJumpToObject, 2
        RETN
assign: CONSTI 0
        CONSTS "RAT"
        ACTION GetObjectByTag, 2
        ACTION AssignCommand, 2
)",
       "ActionSpeakString: rat -> talk: again\n",
       "[]",
       {"ActionDoCommand", "ActionJumpToObject", "ClearAllActions", "ActionSpeakString"},
       {R"(@1 ActionDoCommand(action))", R"(@1 ActionJumpToObject("pc", 1))", R"(@2 ClearAllActions(0))",
        R"(@2 ActionSpeakString("again", 0))"}},
  };
}

// Every row goes through the same steps: run the listing, compare the text, compare the saved
// world, then compare the filtered calls. A new family needs only a new row, as nothing in the
// body depends on a particular scenario. Most checks are EXPECTs, so one run can report a wrong
// text, world and call list together.
TEST(EffectsSpaceQueueTest, EachFamilyPrintsSavesAndLogsWhatItShould) {
  // Lives for the whole test, so the rows run one after another in the same folder. It is declared
  // before the loop because the camp file put into it has to be there for each run.
  const qrl_test::WorldRunFolder folder;
  // Written once, from the same text that the expected worlds are built from below. The rows rely
  // on this file keeping its contents: if a run changed it, the next script would start from a
  // different world, and its patch of kCamp would no longer describe the result.
  folder.dir.WriteFile("camp.json", kCamp);
  // The vector returned here is a temporary that the range-based for keeps alive until the loop
  // ends, so the reference to each row stays valid throughout its iteration. Rows run in the order
  // they are listed.
  for (const Scenario& scenario : Scenarios()) {
    // The trace lasts until the end of this iteration, so it labels the failures of this row only.
    // It has to come before the run and the checks to cover them.
    SCOPED_TRACE(scenario.family);
    // The world is passed by its file name within the folder, and the listing as text. The result
    // holds all that the checks below read: the process outcome, the saved world as JSON and the
    // call records. It is a local value, so nothing is carried over to the next row.
    const qrl_test::WorldRunFolder::ScenarioRun result = folder.RunScenario("camp.json", scenario.listing);
    // This is fatal, unlike the checks after it: a failure returns from the test body, so the
    // remaining rows are not run either. The exit code below has a meaning only for a process that
    // ended by exiting.
    ASSERT_TRUE(result.run.exited);
    // A wrong code does not stop the row, so the text, the world and the calls are still compared
    // and can show how far the script got.
    EXPECT_EQ(result.run.exit_code, 0);
    // Refers into result and copies nothing, so it may be used only while result exists, that is,
    // within this iteration.
    const std::string& out = result.run.out;
    // Cuts the output at the last marker, so an earlier occurrence in the script's own text would
    // stay in the comparison. What follows the marker is not checked. If the marker is missing,
    // rfind gives npos and substr keeps the whole output. The remaining text must match exactly,
    // newlines included, with the install warning first.
    EXPECT_EQ(out.substr(0, out.rfind("QRSCRIPTHOST: ")), qrl_test::kInstallWarning + scenario.printed);

    // patch returns a changed copy and throws if a path to replace does not exist, which ends the
    // test. In the hit points row the pc has 5, a heal of 20 stops at the maximum of 10, and 4
    // damage leaves 6. The wolf goes from 3 to 3 - 5 = -2 and is marked dead, so hit points are
    // not held at 0.
    const Json expected = Json::parse(kCamp).patch(Json::parse(scenario.world_changes));
    // Compares the whole world, so a change that the patch does not mention fails too. The order
    // of keys in an object is ignored, but the order in arrays counts, including the objects and
    // the effects on a creature. Only the final state is seen: in the queue row the healer walks
    // to (6, 0, 0) and then jumps to the pc, so (1, 0, 0) is saved. The dump is shown only on
    // failure.
    EXPECT_EQ(result.saved, expected) << result.saved.dump(2);

    // Declared inside the loop so that each row starts with an empty list; otherwise the calls of
    // earlier rows would be compared again.
    std::vector<std::string> calls;
    // Walks the records in the order of the log and keeps that order, which the comparison at the
    // end depends on.
    for (const Json& record : result.calls) {
      // at and get throw when a record has no "action" or when it is not a string, so a malformed
      // record ends the test and is not silently passed over.
      const std::string action = record.at("action").get<std::string>();
      // Names are compared in full, so watching GetNearestCreature does not take in
      // GetNearestCreatureToLocation; the row that needs both lists both. GetObjectByTag is called
      // by every script and watched by none, which keeps these lookups out of the expected lists.
      if (std::find(scenario.watched.begin(), scenario.watched.end(), action) == scenario.watched.end()) continue;
      // Gives one line per call: the arguments in parameter order, then the result after an arrow
      // where there is one. "OBJECT_INVALID" stands for no match. For enemies of the healer, rank
      // 1 is the wolf at 5, rank 2 the rat at 6, and rank 3 finds nothing, as the bandit is in
      // another area. The healer is left out of her own search, while the search from the rat's
      // location can return the rat.
      calls.push_back(qrl_test::CallText(record));
    }
    // Length, order and text must all agree, so a missing, extra or misplaced watched call fails.
    // A logged action has been queued, not necessarily performed. In the last row the rat's
    // ActionJumpToObject appears at @1, but the queued command clears the queue at @2 before the
    // jump's turn. Only the printed text and the unchanged world show that the jump did not
    // happen, so all three comparisons are needed.
    EXPECT_EQ(calls, scenario.calls);
  }
}

}  // namespace
