// The creature sheet in the world: its world-file fields saved back as
// given and refused where malformed, the module's reputation table, the
// answers made from a sheet (modifiers, caster levels, reputation and its
// defaults), and the sheets of the real md01 creatures as the loader reads
// them.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "formats/directory_accessor.h"
#include "resources/resource_manager.h"
#include "support/capture_output.h"
#include "support/realdata.h"
#include "support/temp_dir.h"
#include "world/creature_queries.h"
#include "world/module_world.h"
#include "world/world.h"
#include "world/world_file.h"

namespace {

using Json = nlohmann::json;

// Shared by four tests, so a changed value here can break checks far below. The round trip
// compares this text with the saved world, so a field is spelled here as the saver writes it. The
// creatures differ on purpose: some have no faction, no hit points or no sheet fields, to reach
// the defaults.
const char kSheets[] = R"({
  "module": {"reputation": {"Wolves": {"Player": 0, "Wolves": 90}, "Commoner": {"Player": 70}}},
  "objects": [
    {"key": "cleric", "type": "creature", "pc": true, "hit_points": 3, "max_hit_points": 10,
     "abilities": [8, 9, 10, 11, 12, 20], "classes": [[2, 5], [6, 4], [10, 3]], "feats": [7, 1], "skills": [0, 4],
     "race": 0, "subrace": 2, "gender": 1, "good_evil": 10, "law_chaos": 95, "challenge_rating": 2.5, "size": 2},
    {"key": "wolf", "type": "creature", "faction": "Wolves", "dead": true},
    {"key": "pup", "type": "creature", "faction": "Wolves"},
    {"key": "thief", "type": "creature", "faction": "Thieves", "hit_points": -2, "max_hit_points": 6},
    {"key": "bandit", "type": "creature", "faction": "Hostile"},
    {"key": "loner", "type": "creature"},
    {"key": "ring", "type": "item", "item_properties": [[1, 2, 3, 4, 5, 6]]}
  ]
})";

// The key must exist in the world, because the pointer from Find is dereferenced without a test.
// The reference points into the world, which has to outlive it.
const WorldObject& ByKey(const World& world, const char* key) { return *world.Find(world.FindByKey(key)); }

TEST(CreatureSheetWorldTest, SheetsLoadSaveBackAndCopiesTakeThem) {
  auto world = ParseWorld(kSheets, "s.json");
  const WorldObject& cleric = ByKey(*world, "cleric");
  // Abilities are indexed from 0 in file order, strength first, so 5 is charisma, the last of the
  // six. Index 6 is past the end and reads as 0.
  EXPECT_EQ(cleric.sheet().AbilityScore(5), 20);
  EXPECT_EQ(cleric.sheet().AbilityScore(6), 0);
  EXPECT_EQ(cleric.sheet().ClassCount(), 3u);
  EXPECT_EQ(cleric.sheet().ClassAt(1).type, 6);
  // Three classes occupy indices 0 to 2. One past the last gives the invalid class instead of a
  // failure, so a caller can probe without knowing the count.
  EXPECT_EQ(cleric.sheet().ClassAt(3).type, CLASS_TYPE_INVALID);
  // Hit dice are the sum of the class levels: 5 + 4 + 3 = 12.
  EXPECT_EQ(cleric.sheet().HitDice(), 12);
  EXPECT_TRUE(cleric.sheet().HasFeat(7));
  EXPECT_EQ(cleric.sheet().SkillRank(1), 4);
  // The skills array is positional and may be short: the file gives ranks for skills 0 and 1, and
  // a skill beyond them has rank 0.
  EXPECT_EQ(cleric.sheet().SkillRank(40), 0);
  EXPECT_EQ(ByKey(*world, "ring").ItemPropertyAt(0), (ItemProperty{1, 2, 3, 4, 5, 6}));
  // A creature without a sheet: tens, no class, no race, medium, neutral.
  const WorldObject& loner = ByKey(*world, "loner");
  EXPECT_EQ(loner.sheet().AbilityScore(0), 10);
  EXPECT_EQ(loner.sheet().race, RACIAL_TYPE_INVALID);
  EXPECT_EQ(loner.sheet().size, CREATURE_SIZE_MEDIUM);
  EXPECT_EQ(loner.sheet().good_evil, 50);

  const std::string saved = WorldToJson(*world);
  // Compared as parsed JSON, so spacing and the order of fields do not count, but the order of
  // objects does. A default written out for a creature that was given none, such as the loner's
  // tens, would fail here.
  EXPECT_EQ(Json::parse(saved), Json::parse(kSheets));
  // The second pass compares the text itself: saving a world that was loaded from a save must give
  // the same bytes again.
  EXPECT_EQ(WorldToJson(*ParseWorld(saved, "saved.json")), saved);

  // The cleric's reference is read again after this call, so the test also relies on Copy leaving
  // references to existing objects valid.
  const WorldObject& copy = world->Copy(cleric, false);
  EXPECT_EQ(copy.sheet().classes, cleric.sheet().classes);
  EXPECT_EQ(copy.sheet().feats, cleric.sheet().feats);
  // 2.5 has an exact binary form, so plain equality is enough for the float.
  EXPECT_EQ(copy.sheet().challenge_rating, 2.5f);
}

// Either sign of death is enough alone: the wolf has the flag but no hit points given, the thief
// has negative hit points but no flag. Hit points left out of the file must not be taken for zero,
// or the loner would count as dead.
TEST(CreatureSheetWorldTest, DeathIsTheSheetsWordOrNoHitPointsLeft) {
  auto world = ParseWorld(kSheets, "s.json");
  EXPECT_TRUE(ByKey(*world, "wolf").IsDead());     // "dead": true
  EXPECT_TRUE(ByKey(*world, "thief").IsDead());    // -2 of 6
  EXPECT_FALSE(ByKey(*world, "cleric").IsDead());  // 3 of 10
  EXPECT_FALSE(ByKey(*world, "loner").IsDead());   // no hit points given
}

TEST(CreatureSheetWorldTest, ReputationByTheTableElseItsDefaults) {
  auto world = ParseWorld(kSheets, "s.json");
  const WorldObject& cleric = ByKey(*world, "cleric");  // a player: of the faction "Player"
  const WorldObject& wolf = ByKey(*world, "wolf");
  const WorldObject& pup = ByKey(*world, "pup");
  const WorldObject& thief = ByKey(*world, "thief");
  const WorldObject& bandit = ByKey(*world, "bandit");
  const WorldObject& loner = ByKey(*world, "loner");
  // The first creature is the one holding the opinion and its faction picks the outer key of the
  // table; the second one's faction picks the inner key. The table is directional: Wolves toward
  // Player is 0, while the reverse has no entry and falls to the default on the next line.
  EXPECT_EQ(Reputation(*world, wolf, cleric), 0);     // the table
  EXPECT_EQ(Reputation(*world, cleric, wolf), 50);    // not given: neither is "Hostile"
  // An entry of the table wins over the default of 100 within a faction.
  EXPECT_EQ(Reputation(*world, wolf, pup), 90);       // the table, within a faction
  EXPECT_EQ(Reputation(*world, thief, thief), 100);   // not given, within a faction
  EXPECT_EQ(Reputation(*world, thief, bandit), 0);    // toward "Hostile"
  EXPECT_EQ(Reputation(*world, bandit, thief), 0);    // from "Hostile"
  EXPECT_EQ(Reputation(*world, loner, loner), 100);   // itself, with no faction
  // Two creatures without a faction do not count as members of the same one, so the loner gets the
  // neutral 50 here and 100 toward itself alone.
  EXPECT_EQ(Reputation(*world, loner, thief), 50);
  // The reactions at their thresholds.
  EXPECT_EQ(ReactionOf(10), Reaction::kHostile);
  // Both edges of the neutral band are pinned: 11 and 89 are still inside it, 10 and 90 are not.
  EXPECT_EQ(ReactionOf(11), Reaction::kNeutral);
  EXPECT_EQ(ReactionOf(89), Reaction::kNeutral);
  EXPECT_EQ(ReactionOf(90), Reaction::kFriendly);

  // Adjustments stay in 0..100 and are saved as a new pair of the table.
  AdjustReputation(*world, cleric, wolf, -30);
  // The argument order is turned round between the two functions: AdjustReputation takes first the
  // creature whose standing changes, then the one whose opinion it is. Here the wolf's view of the
  // cleric goes from 0 to -30 and is held at 0.
  EXPECT_EQ(Reputation(*world, wolf, cleric), 0);
  AdjustReputation(*world, cleric, thief, 70);
  // No entry existed, so the adjustment starts from the default: 50 + 70 = 120, held at 100.
  EXPECT_EQ(Reputation(*world, thief, cleric), 100);
  const Json saved = Json::parse(WorldToJson(*world));
  // The change is stored for the factions, not for the two creatures, so every Thief now sees
  // every Player at 100. The defaults that were merely asked for above must not appear in the
  // saved table.
  EXPECT_EQ(saved["module"]["reputation"],
            Json::parse(R"({"Wolves": {"Player": 0, "Wolves": 90}, "Commoner": {"Player": 70},
                            "Thieves": {"Player": 100}})"));
}

TEST(CreatureSheetWorldTest, ModifiersAndCasterLevelsFollowTheRules) {
  const std::pair<int32_t, int32_t> modifiers[] = {{1, -5}, {7, -2}, {8, -1}, {9, -1}, {10, 0}, {11, 0}, {12, 1},
                                                   {19, 4}, {20, 5}};
  // The modifier is half of the score less 10, rounded down and not toward zero: 7 gives -1.5 and
  // so -2, where C++ integer division would give -1. The odd scores below 10 guard this.
  for (const auto& [score, modifier] : modifiers) EXPECT_EQ(AbilityModifier(score), modifier) << score;
  // Cleric 5, paladin 4 (casting at 2), wizard 3: the cleric's 5.
  auto world = ParseWorld(kSheets, "s.json");
  // The highest class counts, not the sum, which would be 5 + 2 + 3 = 10.
  EXPECT_EQ(SheetCasterLevel(ByKey(*world, "cleric").sheet()), 5);
  CreatureSheet ranger;
  // Classes are kept as one flat list of class and level in turn, unlike the nested pairs of the
  // world file.
  ranger.classes = {7, 9, 0, 20};  // ranger 9, barbarian 20
  // The ranger casts at half its level, rounded down: 9 gives 4. The barbarian adds nothing,
  // although its level is higher.
  EXPECT_EQ(SheetCasterLevel(ranger), 4);
  EXPECT_EQ(SheetCasterLevel(CreatureSheet{}), 0);
}

// Ability effects change the score while they last; lowered, it stays at 3
// at the least.
TEST(CreatureSheetWorldTest, AbilityEffectsChangeTheScoreWhileTheyLast) {
  // The first argument of an ability effect is the ability's index, the second the amount. The
  // attack increase has the same argument shape and a first argument of 0, so it would show up in
  // strength if the constructor were not checked.
  auto world = ParseWorld(R"({"objects": [{"key": "hero", "type": "creature",
    "abilities": [14, 12, 10, 10, 10, 2],
    "effects": [
      {"constructor": "EffectAbilityIncrease", "args": [{"int": 0}, {"int": 4}], "duration_type": "permanent"},
      {"constructor": "EffectAbilityDecrease", "args": [{"int": 0}, {"int": 30}], "duration_type": "temporary",
       "duration": 6},
      {"constructor": "EffectAbilityIncrease", "args": [{"int": 1}, {"int": 2}], "duration_type": "permanent"},
      {"constructor": "EffectAbilityDecrease", "args": [{"int": 5}, {"int": 1}], "duration_type": "permanent"},
      {"constructor": "EffectAttackIncrease", "args": [{"int": 0}, {"int": 5}], "duration_type": "permanent"}]}]})",
                          "a.json");
  const WorldObject& hero = ByKey(*world, "hero");
  EXPECT_EQ(AbilityScoreWithEffects(hero, 0, 0), 3);      // 14 + 4 - 30, kept at 3
  // The last argument is a time in milliseconds and the duration is in seconds. An effect of 6
  // seconds is already over at 6000 itself. What remains is 14 + 4.
  EXPECT_EQ(AbilityScoreWithEffects(hero, 0, 6000), 18);  // the decrease has ended
  EXPECT_EQ(AbilityScoreWithEffects(hero, 1, 0), 14);
  EXPECT_EQ(AbilityScoreWithEffects(hero, 2, 0), 10);     // no effect of its own
  // The minimum of 3 limits the lowering but does not lift a lower base: 2 becomes neither 1 nor
  // 3.
  EXPECT_EQ(AbilityScoreWithEffects(hero, 5, 0), 2);      // below 3 already: not lowered further
  EXPECT_EQ(hero.sheet().AbilityScore(0), 14);           // the base stays
}

// A world text that must be refused, and the complete error message it must give.
struct BadSheet {
  const char* text;
  const char* message;
};

TEST(CreatureSheetWorldTest, MalformedSheetsNameWhereTheFaultIs) {
  // The place named depends on how deep the fault lies: a class pair of the wrong length is named
  // by its index, while a wrong element of abilities, feats or skills is reported for the whole
  // field. The repeated-key cases need a check while the text is being read, since a parsed JSON
  // object holds one value per key.
  const BadSheet cases[] = {
      {R"({"objects": [{"key": "c", "type": "creature", "abilities": [1, 2, 3]}]})",
       "World file 'w.json', at objects[0].abilities: expected an array of six integers [strength, dexterity, "
       "constitution, intelligence, wisdom, charisma]"},
      {R"({"objects": [{"key": "c", "type": "creature", "abilities": [1, 2, 3, 4, 5, 6, 7]}]})",
       "World file 'w.json', at objects[0].abilities: expected an array of six integers [strength, dexterity, "
       "constitution, intelligence, wisdom, charisma]"},
      {R"({"objects": [{"key": "c", "type": "creature", "abilities": {"str": 1}}]})",
       "World file 'w.json', at objects[0].abilities: expected an array of six integers [strength, dexterity, "
       "constitution, intelligence, wisdom, charisma]"},
      {R"({"objects": [{"key": "c", "type": "creature", "classes": [2, 5]}]})",
       "World file 'w.json', at objects[0].classes: expected an array of [class, level] pairs"},
      {R"({"objects": [{"key": "c", "type": "creature", "classes": [[2, 5, 1]]}]})",
       "World file 'w.json', at objects[0].classes[0]: expected an array of [class, level] pairs"},
      {R"({"objects": [{"key": "c", "type": "creature", "classes": [[2]]}]})",
       "World file 'w.json', at objects[0].classes[0]: expected an array of [class, level] pairs"},
      {R"({"objects": [{"key": "c", "type": "creature", "feats": [1, "two"]}]})",
       "World file 'w.json', at objects[0].feats: expected an array of integers"},
      {R"({"objects": [{"key": "c", "type": "creature", "skills": [[1]]}]})",
       "World file 'w.json', at objects[0].skills: expected an array of integers"},
      {R"({"objects": [{"key": "i", "type": "item", "item_properties": [[1, 2, 3]]}]})",
       "World file 'w.json', at objects[0].item_properties[0]: expected an array of [type, subtype, cost_table, "
       "cost_value, param1, param1_value] arrays"},
      {R"({"objects": [{"key": "c", "type": "creature", "race": "elf"}]})",
       "World file 'w.json', at objects[0].race: expected an integer from -2147483648 to 2147483647"},
      {R"({"objects": [{"key": "c", "type": "creature", "dead": 1}]})",
       "World file 'w.json', at objects[0].dead: expected true or false"},
      {R"({"objects": [{"key": "c", "type": "creature", "reputation": {}}]})",
       "World file 'w.json', at objects[0].reputation: unknown field"},
      {R"({"module": {"reputation": {"A": {"B": 101}}}})",
       "World file 'w.json', at module.reputation.A.B: expected an integer from 0 to 100"},
      {R"({"module": {"reputation": {"A": {"B": 1, "B": 2}}}})",
       "World file 'w.json', at module.reputation.A.B: the field \"B\" is given twice"},
      {R"({"module": {"reputation": {"A": {}, "A": {}}}})",
       "World file 'w.json', at module.reputation.A: the field \"A\" is given twice"},
      {R"({"module": {"reputation": {"A": 5}}})", "World file 'w.json', at module.reputation.A: expected an object"},
      {R"({"module": {"reputation": {"": {}}}})",
       "World file 'w.json', at module.reputation: a faction name must not be empty"},
  };
  for (const BadSheet& bad : cases) {
    try {
      ParseWorld(bad.text, "w.json");
      // Reached when ParseWorld returns without throwing. The failure is not fatal, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted: " << bad.text;
    } catch (const WorldFileError& e) {
      EXPECT_EQ(std::string(e.what()), bad.message) << bad.text;
    }
  }
}

// md01's placed creatures as its .git gives them, their factions by
// repute.fac, and its reputations.
TEST(CreatureSheetWorldTest, Md01sCreaturesCarryTheirSheets) {
  QRL_REQUIRE_REALDATA("moddir/md01");
  qrl_test::TempDir dir;
  // The folder has to exist before its path goes to the resource manager. The directory and the
  // output are declared ahead of the manager, so they are destroyed after it.
  dir.MakeDirectory("tmp");
  qrl_test::CaptureOutput output;
  ResourceManager resources(&output, dir.Path("tmp") + "/");
  resources.AddDirectoryProvider(std::make_shared<DirectoryAccessor>(QRL_REALDATA_DIR "/moddir/md01"));
  // The provider is added before the index is built, and the world is then built from the indexed
  // resources.
  resources.BuildResourceIndex();
  std::unique_ptr<World> world = BuildModuleWorld(resources, &output);
  const WorldObject& hostile = ByKey(*world, "_hidden/faction_hostile");
  EXPECT_EQ(hostile.creature().faction, "Hostile");
  // One class in the flat form: class 12 at level 2.
  EXPECT_EQ(hostile.sheet().classes, (std::vector<int32_t>{12, 2}));
  EXPECT_EQ(hostile.sheet().feats, (std::vector<int32_t>{289}));
  EXPECT_EQ(hostile.sheet().abilities[0], 3);
  EXPECT_EQ(hostile.sheet().race, 8);
  EXPECT_EQ(hostile.details().hit_points, 1);
  EXPECT_EQ(hostile.details().max_hit_points, 1);
  EXPECT_EQ(ByKey(*world, "_hidden/faction_defender").creature().faction, "Defender");
  // Commoners think merchants middling; defenders love commoners.
  EXPECT_EQ(ReputationBetween(*world, "Commoner", "Merchant"), 50);
  // The default between two different factions, neither of them Hostile, is 50, so a 100 has to
  // come from the loaded table.
  EXPECT_EQ(ReputationBetween(*world, "Defender", "Commoner"), 100);
  EXPECT_EQ(ReputationBetween(*world, "Hostile", "Player"), 0);
  // Pins the size of the loaded table, so that an entry lost or added shows even where the lookups
  // above do not reach.
  EXPECT_EQ(world->Module().details().reputations.size(), 25u);
}

}  // namespace
