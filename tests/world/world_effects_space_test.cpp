// Effects on objects (their file form, their end by script time, links) and
// the space queries: each shape at its boundary, the creature criteria.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "world/world.h"
#include "world/world_effects.h"
#include "world/world_file.h"
#include "world/world_space.h"

namespace {

// The first two effects share link 4 and the third stands alone, which the removal test relies on.
// "npc" is used as creator and argument before its own entry appears, so keys must be resolved
// once all objects are known.
const char kEffectsWorld[] = R"({
  "objects": [
    {"key": "hero", "type": "creature", "effects": [
      {"constructor": "EffectAttackIncrease", "args": [{"int": 2}, {"float": 1.5}, {"string": "x"}, {"object": "npc"}],
       "duration_type": "temporary", "duration": 6, "subtype": "extraordinary", "creator": "npc", "spell_id": 12,
       "link": 4},
      {"constructor": "EffectHaste", "duration_type": "permanent", "link": 4},
      {"constructor": "EffectSlow", "duration_type": "temporary", "duration": 60}]},
    {"key": "npc", "type": "creature"}
  ]
})";

// The object of `key` (the test stops when there is none).
WorldObject& ObjectOf(World& world, const char* key) {
  // An unknown key leads to a null object here. Throwing names the key in the failure instead of
  // dereferencing null.
  WorldObject* object = world.Find(world.FindByKey(key));
  if (object == nullptr) throw std::runtime_error(std::string("no object ") + key);
  return *object;
}

TEST(WorldEffectsTest, EffectsLoadWithTheirTypesAndSaveBackAsGiven) {
  auto world = ParseWorld(kEffectsWorld, "e.json");
  const WorldObject& hero = ObjectOf(*world, "hero");
  // Asserted because the lines below index into the list and keep a reference to its first
  // element.
  ASSERT_EQ(hero.effects.list.size(), 3u);
  const WorldEffect& bonus = hero.effects.list[0];
  EXPECT_EQ(bonus.type, 40);  // EFFECT_TYPE_ATTACK_INCREASE
  EXPECT_EQ(bonus.subtype, SUBTYPE_EXTRAORDINARY);
  EXPECT_EQ(bonus.creator, world->FindByKey("npc"));
  EXPECT_EQ(bonus.spell_id, 12);
  // Durations in the file are in seconds and script time is in milliseconds: 6 seconds from a
  // start at 0 ends at 6000.
  EXPECT_EQ(bonus.ends_at, 6000u);
  ASSERT_EQ(bonus.arguments.size(), 4u);
  // In the file the argument is a key, in the world it is an object id.
  EXPECT_EQ(bonus.arguments[3].object, world->FindByKey("npc"));
  EXPECT_EQ(hero.effects.list[1].type, 36);  // EFFECT_TYPE_HASTE
  // The file gives this effect no subtype, so magical is what an effect gets by default.
  EXPECT_EQ(hero.effects.list[2].subtype, SUBTYPE_MAGICAL);
  // The earliest end is the smaller of 6000 and 60000. The permanent haste has no end and must not
  // lower it.
  EXPECT_EQ(hero.effects.earliest_end, 6000u);
  // A link applied later takes a number of its own.
  EXPECT_EQ(world->next_effect_link, 5u);

  // The saved text is compared with a second save and not with the source text, whose layout and
  // omitted defaults need not come back the same.
  const std::string saved = WorldToJson(*world);
  EXPECT_EQ(WorldToJson(*ParseWorld(saved, "s.json")), saved);
  EXPECT_NE(saved.find("\"subtype\": \"extraordinary\""), std::string::npos) << saved;
  // Saved as a key and not as a number, so the reference still finds its object when the file is
  // read again.
  EXPECT_NE(saved.find("\"object\": \"npc\""), std::string::npos) << saved;
}

TEST(WorldEffectsTest, ScriptTimeEndsTemporaryEffectsAndTheSavedWorldKeepsWhatIsLeft) {
  auto world = ParseWorld(kEffectsWorld, "e.json");
  WorldObject& hero = ObjectOf(*world, "hero");
  // One millisecond before the first effect ends, so pruning must leave all three.
  world->script_time = 5999;
  hero.effects.cursor = 2;  // a walk that has given the first two
  hero.effects.PruneEnded(world->script_time);
  EXPECT_EQ(hero.effects.list.size(), 3u);

  // An effect has ended at the very time of its end and not one step later: 6000 is already too
  // late for an end at 6000.
  world->script_time = 6000;
  hero.effects.PruneEnded(world->script_time);
  // Haste shares link 4 with the effect that ended and is still there. Running out of time takes
  // one effect alone, unlike Remove, which takes the whole link.
  ASSERT_EQ(hero.effects.list.size(), 2u);
  EXPECT_EQ(hero.effects.list[0].constructor, "EffectHaste");
  // The cursor is the index the walk gives next. One effect before it has gone, so it drops from 2
  // to 1 and still points at the slow.
  EXPECT_EQ(hero.effects.cursor, 1u);  // the walk goes on with the slow
  // Recomputed from what is left. A stale 6000 would keep claiming that something is due.
  EXPECT_EQ(hero.effects.earliest_end, 60000u);

  // The slow ends at 60000, so 39500 milliseconds are left, saved as 39.5 seconds. A reloaded
  // world thus carries on with the remaining time and not the original 60.
  world->script_time = 20500;
  const std::string saved = WorldToJson(*world);
  EXPECT_NE(saved.find("\"duration\": 39.5"), std::string::npos) << saved;
  world->script_time = 60000;
  // PruneEnded was not called at this time, so the saving itself has to leave out an effect that
  // is over.
  EXPECT_EQ(WorldToJson(*world).find("EffectSlow"), std::string::npos);
}

TEST(WorldEffectsTest, RemovingAnEffectRemovesItsLinkAndKeepsTheWalk) {
  auto world = ParseWorld(kEffectsWorld, "e.json");
  WorldEffects& effects = world->Find(world->FindByKey("hero"))->effects;
  // Serials are read before anything is removed, since list positions shift but a serial stays
  // with its effect.
  const uint64_t haste = effects.list[1].serial;
  const uint64_t slow = effects.list[2].serial;
  effects.cursor = 2;
  // Removing haste also takes the attack bonus, as both are in link 4.
  EXPECT_TRUE(effects.Remove(haste));
  ASSERT_EQ(effects.list.size(), 1u);
  EXPECT_EQ(effects.list[0].serial, slow);
  // Both removed effects stood before the cursor, so it moves from 2 to 0, where the slow now is.
  EXPECT_EQ(effects.cursor, 0u);
  // The serial is no longer in the list, so a repeated removal reports false and changes nothing.
  EXPECT_FALSE(effects.Remove(haste));
  EXPECT_TRUE(effects.Remove(slow));  // alone in no link
  EXPECT_TRUE(effects.list.empty());
}

TEST(WorldEffectsTest, BadEffectsNameWhereTheFaultIs) {
  // Each case pairs a world text with its complete message, including the path to the faulty
  // value, so a change of wording or of path has to be made here as well.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"objects": [{"key": "a", "type": "creature", "effects": {}}]})",
       "World file 'w.json', at objects[0].effects: expected an array"},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [5]}]})",
       "World file 'w.json', at objects[0].effects[0]: expected an object"},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"duration_type": "permanent"}]}]})",
       "World file 'w.json', at objects[0].effects[0]: no \"constructor\""},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"constructor": "EffectFly"}]}]})",
       "World file 'w.json', at objects[0].effects[0].constructor: unknown effect constructor \"EffectFly\""},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"constructor": "EffectHaste",
         "duration_type": "instant"}]}]})",
       "World file 'w.json', at objects[0].effects[0].duration_type: expected \"temporary\" or \"permanent\""},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"constructor": "EffectHaste",
         "duration": -1}]}]})",
       "World file 'w.json', at objects[0].effects[0].duration: a duration must not be negative"},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"constructor": "EffectHaste",
         "subtype": "divine"}]}]})",
       "World file 'w.json', at objects[0].effects[0].subtype: expected \"magical\", \"supernatural\" or "
       "\"extraordinary\""},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"constructor": "EffectHaste",
         "creator": "zed"}]}]})",
       "World file 'w.json', at objects[0].effects[0].creator: unknown object key \"zed\""},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"constructor": "EffectHaste", "speed": 1}]}]})",
       "World file 'w.json', at objects[0].effects[0].speed: unknown effect field"},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"constructor": "EffectHeal",
         "args": [{"int": 1, "float": 2}]}]}]})",
       "World file 'w.json', at objects[0].effects[0].args[0]: an argument is one of int, float, string, object"},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"constructor": "EffectHeal",
         "args": [{"vector": [1, 2, 3]}]}]}]})",
       "World file 'w.json', at objects[0].effects[0].args[0].vector: unknown argument kind (int, float, string, "
       "object)"},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"constructor": "EffectHeal",
         "args": [{"int": "five"}]}]}]})",
       "World file 'w.json', at objects[0].effects[0].args[0].int: expected an integer from -2147483648 to "
       "2147483647"},
      {R"({"objects": [{"key": "a", "type": "creature", "effects": [{"constructor": "EffectHeal", "args": [{}]}]}]})",
       "World file 'w.json', at objects[0].effects[0].args[0]: an argument is one of int, float, string, object"},
      {R"({"objects": [{"key": "a", "type": "creature", "in_conversation": 1}]})",
       "World file 'w.json', at objects[0].in_conversation: expected true or false"},
  };
  for (const auto& [text, message] : cases) {
    try {
      // A fault must throw. If the text is accepted, the next line records a failure and the loop
      // goes on, so one run shows each case that breaks.
      ParseWorld(text, "w.json");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const WorldFileError& e) {
      // The text is printed on a mismatch because the message alone does not say which case it
      // belongs to.
      EXPECT_EQ(std::string(e.what()), message) << text;
    }
  }
}

struct ShapeCase {
  const char* what;
  int32_t shape;
  // What the size measures depends on the shape: the radius of a sphere, half the edge of a cube,
  // the length of a cone or cylinder. A cube of size 2 therefore reaches from -2 to 2.
  float size;
  WorldVector target;
  // Degrees counterclockwise from the x axis, so 90 looks along +y and 270 along -y.
  float facing;
  // Where a spell cone or cylinder starts. It runs from here toward the target, while the other
  // shapes are placed by the target alone.
  WorldVector origin;
  WorldVector point;
  bool inside;
};

TEST(WorldSpaceTest, EachShapeHoldsItsBoundaryAndNothingPastIt) {
  // Points lie just inside or outside one limit at a time. (-5.1, 8.6) is 9.998 from the apex,
  // within the length of 10, but 30.7 degrees off the facing, so the angle alone excludes it. The
  // slanted cylinder aims at (3, 4), 5 away, yet reaches (6, 8): the size sets its length, not the
  // distance to the target.
  const ShapeCase cases[] = {
      {"sphere: on the radius", SHAPE_SPHERE, 5, {1, 1, 0}, 0, {}, {4, 5, 0}, true},
      {"sphere: just past it", SHAPE_SPHERE, 5, {1, 1, 0}, 0, {}, {4, 5.01f, 0}, false},
      {"sphere: heights count", SHAPE_SPHERE, 5, {1, 1, 0}, 0, {}, {1, 1, 5.01f}, false},
      {"cube: a corner", SHAPE_CUBE, 2, {0, 0, 0}, 0, {}, {2, -2, 2}, true},
      {"cube: past a face", SHAPE_CUBE, 2, {0, 0, 0}, 0, {}, {2.01f, 0, 0}, false},
      {"cube: the sphere's corner is out", SHAPE_CUBE, 2, {0, 0, 0}, 0, {}, {0, 0, -2.01f}, false},
      {"cone: along the facing, at its length", SHAPE_CONE, 10, {0, 0, 0}, 90, {}, {0, 10, 0}, true},
      {"cone: past its length", SHAPE_CONE, 10, {0, 0, 0}, 90, {}, {0, 10.01f, 0}, false},
      {"cone: inside 30 degrees", SHAPE_CONE, 10, {0, 0, 0}, 90, {}, {-4.9f, 8.66f, 0}, true},
      {"cone: outside 30 degrees", SHAPE_CONE, 10, {0, 0, 0}, 90, {}, {-5.1f, 8.6f, 0}, false},
      {"cone: behind the apex", SHAPE_CONE, 10, {0, 0, 0}, 90, {}, {0, -1, 0}, false},
      {"cone: heights do not count", SHAPE_CONE, 10, {0, 0, 0}, 90, {}, {0, 5, 40}, true},
      {"spell cone: from the origin toward the target", SHAPE_SPELLCONE, 8, {10, 0, 0}, 270, {2, 0, 0}, {10, 0, 0},
       true},
      {"spell cone: the target's facing does not count", SHAPE_SPELLCONE, 8, {10, 0, 0}, 270, {2, 0, 0}, {2, -5, 0},
       false},
      {"spell cone: past its length", SHAPE_SPELLCONE, 8, {10, 0, 0}, 270, {2, 0, 0}, {10.01f, 0, 0}, false},
      {"spell cone: origin on the target runs along the facing", SHAPE_SPELLCONE, 8, {2, 0, 0}, 270, {2, 0, 0},
       {2, -8, 0}, true},
      {"spell cylinder: at the far end", SHAPE_SPELLCYLINDER, 10, {10, 0, 0}, 0, {0, 0, 0}, {10, 0, 0}, true},
      {"spell cylinder: past the far end", SHAPE_SPELLCYLINDER, 10, {10, 0, 0}, 0, {0, 0, 0}, {10.01f, 0, 0}, false},
      {"spell cylinder: on the radius", SHAPE_SPELLCYLINDER, 10, {10, 0, 0}, 0, {0, 0, 0}, {5, 1.5f, 0}, true},
      {"spell cylinder: past the radius", SHAPE_SPELLCYLINDER, 10, {10, 0, 0}, 0, {0, 0, 0}, {5, -1.52f, 0}, false},
      {"spell cylinder: behind the caster", SHAPE_SPELLCYLINDER, 10, {10, 0, 0}, 0, {0, 0, 0}, {-0.01f, 0, 0},
       false},
      {"spell cylinder: a slanted one", SHAPE_SPELLCYLINDER, 10, {3, 4, 0}, 0, {0, 0, 0}, {6, 8, 0}, true},
      {"an unknown shape holds nothing", 9, 100, {0, 0, 0}, 0, {}, {0, 0, 0}, false},
  };
  for (const ShapeCase& c : cases) {
    // A new shape for each case, so no value is left over from the one before.
    WorldShape shape;
    shape.shape = c.shape;
    shape.size = c.size;
    shape.target.position = c.target;
    shape.target.facing = c.facing;
    shape.origin = c.origin;
    // The label is printed on failure, since the comparison itself shows just two booleans.
    EXPECT_EQ(ShapeTest(shape).Contains(c.point), c.inside) << c.what;
  }
}

TEST(WorldSpaceTest, AShapeFindsWhatStandsInItsAreaByTypeInIdOrder) {
  // "far" is listed before "near" so that order by id and order by distance differ. "other" stands
  // at the centre of another area, which must not count.
  auto world = ParseWorld(R"({
    "areas": [{"key": "a"}, {"key": "b"}],
    "objects": [
      {"key": "far", "type": "creature", "area": "a", "position": [3, 0, 0]},
      {"key": "near", "type": "creature", "area": "a", "position": [1, 0, 0]},
      {"key": "box", "type": "placeable", "area": "a", "position": [0, 1, 0], "inventory": ["coin"]},
      {"key": "coin", "type": "item"},
      {"key": "other", "type": "creature", "area": "b", "position": [0, 0, 0]},
      {"key": "gone", "type": "creature", "area": "a", "position": [0, 0, 0]}
    ]})", "s.json");
  // This creature stands at the very centre, so being destroyed is what keeps it out of the
  // result.
  world->Destroy(world->FindByKey("gone"));
  WorldShape shape;
  // "far" stands exactly 3 from the centre, on the edge, and must still be found.
  shape.size = 3;
  shape.target.area = world->FindByKey("a");
  // The shape is captured by reference, so the change of area further down applies to the last
  // call.
  auto keys = [&](int32_t mask) {
    std::string text;
    for (ObjectId id : ObjectsInShape(*world, shape, mask)) text += world->Describe(id) + " ";
    return text;
  };
  // "far" comes first although it is farther away: results follow the ids, not the distance.
  EXPECT_EQ(keys(1), "far near ");
  // The mask combines type bits: 1 for creatures, 2 for items and 64 for placeables. The order of
  // the bits has no effect on the order of the results.
  EXPECT_EQ(keys(1 | 64 | 2), "far near box ");  // the coin is carried
  // Without an area the shape is nowhere, so even a mask that includes all the types above finds
  // nothing.
  shape.target.area = INVALID_OBJECT_ID;
  EXPECT_EQ(keys(32767), "");
}

TEST(WorldSpaceTest, CreatureCriteria) {
  // The creature doing the looking. The reputation cases compare its faction with that of the
  // creature being tested.
  WorldObject seer;
  seer.id = ObjectId{10};
  seer.EditCreature().faction = "town";
  WorldObject elf;
  elf.id = ObjectId{11};
  elf.EditSheet().race = 1;
  // Pairs of class and level in one flat list, so 3 and 10 are classes while 2 and 1 are levels.
  elf.EditSheet().classes = {3, 2, 10, 1};  // CLASS_TYPE_DRUID 2, CLASS_TYPE_WIZARD 1
  elf.EditCreature().faction = "town";
  WorldObject orc;
  orc.id = ObjectId{12};
  orc.EditSheet().race = 5;
  orc.EditCreature().pc = true;
  // A creature of the Hostile faction counts as an enemy of the town, and one of the same faction
  // as a friend.
  orc.EditCreature().faction = "Hostile";
  orc.EditDetails().max_hit_points = 4;
  // None of 4 hit points left makes the orc dead. The elf is given no hit points here and is still
  // expected to count as alive.
  orc.EditDetails().hit_points = 0;
  WorldEffect spell;
  spell.spell_id = 30;
  // The spell effect cases look for an effect with this spell id among the creature's effects, not
  // for a particular type of effect.
  orc.effects.Add(spell);
  struct Case {
    CreatureCriterion criterion;
    bool elf, orc;
  };
  // The elf and the orc differ in each trait tested, so most criteria hold for just one of them.
  // CREATURE_TYPE_NONE ignores its value: the elf passes with 5 although its race is 1. An unknown
  // criterion such as 42 holds for neither.
  const Case cases[] = {
      {{CREATURE_TYPE_NONE, 5}, true, true},
      {{CREATURE_TYPE_RACIAL_TYPE, 5}, false, true},
      {{CREATURE_TYPE_PLAYER_CHAR, 1}, false, true},
      {{CREATURE_TYPE_PLAYER_CHAR, 0}, true, false},
      {{CREATURE_TYPE_CLASS, 10}, true, false},
      {{CREATURE_TYPE_CLASS, 4}, false, false},
      {{CREATURE_TYPE_REPUTATION, REPUTATION_TYPE_FRIEND}, true, false},
      {{CREATURE_TYPE_REPUTATION, REPUTATION_TYPE_ENEMY}, false, true},
      {{CREATURE_TYPE_REPUTATION, REPUTATION_TYPE_NEUTRAL}, false, false},
      {{CREATURE_TYPE_IS_ALIVE, 1}, true, false},
      {{CREATURE_TYPE_IS_ALIVE, 0}, false, true},
      {{CREATURE_TYPE_HAS_SPELL_EFFECT, 30}, false, true},
      {{CREATURE_TYPE_DOES_NOT_HAVE_SPELL_EFFECT, 30}, true, false},
      {{CREATURE_TYPE_PERCEPTION, 7 /* PERCEPTION_SEEN */}, true, true},
      {{CREATURE_TYPE_PERCEPTION, 1 /* PERCEPTION_NOT_SEEN_AND_NOT_HEARD */}, false, false},
      {{CREATURE_TYPE_SCRIPTHIDDEN, 1}, false, false},
      {{CREATURE_TYPE_SCRIPTHIDDEN, 0}, true, true},
      {{42, 0}, false, false},
  };
  // The creatures are never added to this world, so the criteria have to be decided from the
  // objects passed in.
  const World world;
  for (const Case& c : cases) {
    // The type and value are printed because a failure would otherwise not show which row it came
    // from.
    EXPECT_EQ(MeetsCriterion(world, &seer, elf, c.criterion), c.elf) << c.criterion.type << " " << c.criterion.value;
    EXPECT_EQ(MeetsCriterion(world, &seer, orc, c.criterion), c.orc) << c.criterion.type << " " << c.criterion.value;
  }
  // From a location nobody sees: reputation holds for none.
  EXPECT_FALSE(MeetsCriterion(world, nullptr, elf, {CREATURE_TYPE_REPUTATION, REPUTATION_TYPE_FRIEND}));
}

}  // namespace
