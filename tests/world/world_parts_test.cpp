// The parts of a world object (made on first use, read as defaults until
// then): every field of an unmade part reads as its row's default, reading
// and saving make no part, copies own their parts, and the packed orders
// (fields per object, local names) come back as the file gave them; the
// flat variable maps against a standard map through inserts and erases.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>

#include "world/world.h"
#include "world/world_fields.h"
#include "world/world_file.h"

namespace {

const WorldObject& ByKey(const World& world, const char* key) { return *world.Find(world.FindByKey(key)); }

TEST(WorldPartsTest, AnObjectWithoutPartsReadsEveryDefaultAndReadingMakesNone) {
  auto world = ParseWorld(R"({"areas": [{"key": "a"}],
    "objects": [{"key": "i", "type": "item"}, {"key": "c", "type": "creature", "area": "a"}]})",
                          "w.json");
  const WorldObject& item = ByKey(*world, "i");
  const WorldObject& creature = ByKey(*world, "c");
  const WorldObject fresh;
  const WorldFieldRow* rows = WorldFieldRows();
  for (const WorldObject* o : {&item, &creature, static_cast<const WorldObject*>(&world->Module()), &fresh}) {
    for (size_t i = 0; i < WORLD_FIELD_COUNT; ++i) {
      const WorldFieldRow& row = rows[i];
      if (row.text && row.type != WorldFieldType::kTag) {
        EXPECT_EQ(row.text.Read(*o), "") << row.name;
      }
      if (row.flag) {
        EXPECT_EQ(row.flag.Read(*o), row.fallback != 0) << row.name;
      }
      if (row.number) {
        EXPECT_EQ(row.number.Read(*o), row.fallback) << row.name;
      }
      if (row.real) {
        EXPECT_EQ(row.real.Read(*o), 0.0f) << row.name;
      }
      if (row.vector && row.id != WorldField::kPosition) {
        EXPECT_EQ(row.vector.Read(*o), WorldVector{}) << row.name;
      }
      if (row.reference && row.id != WorldField::kArea) {
        EXPECT_EQ(row.reference.Read(*o), INVALID_OBJECT_ID) << row.name;
      }
    }
    EXPECT_EQ(o->sheet().abilities, std::vector<int32_t>(ABILITY_COUNT, ABILITY_DEFAULT_SCORE));
    EXPECT_EQ(o->sheet().AbilityScore(0), ABILITY_DEFAULT_SCORE);
    EXPECT_FALSE(o->IsDead());
    EXPECT_FALSE(o->IsOwnedByPlayer());
    EXPECT_EQ(o->ItemPropertyCount(), 0u);
    EXPECT_EQ(o->FindScript("OnSpawn"), nullptr);
    EXPECT_EQ(o->locals().Count(), 0u);
    for (ObjectId slot : o->creature().equipped) EXPECT_EQ(slot, INVALID_OBJECT_ID);
  }
  // Saving, and what the actions ask of an object without parts, make none.
  const std::string saved = WorldToJson(*world);
  EXPECT_EQ(WorldToJson(*ParseWorld(saved, "saved.json")), saved);
  EXPECT_EQ(world->LocationOf(item).area, INVALID_OBJECT_ID);
  EXPECT_EQ(world->AreaOf(creature), world->FindByKey("a"));
  for (const WorldObject* o : {&item, &creature, static_cast<const WorldObject*>(&world->Module())}) EXPECT_EQ(o->PartsMade(), 0) << o->key;
  // A copy of such an object has none either.
  const WorldObject& copy = world->Copy(creature, true);
  EXPECT_EQ(copy.PartsMade(), 0);
  EXPECT_EQ(copy.area, creature.area);
  // Setting a field makes its part only.
  WorldObject& changed = *world->Find(world->FindByKey("i"));
  WorldFieldRowOf(WorldField::kCharges).number.Write(changed) = 4;
  EXPECT_EQ(changed.PartsMade(), WorldObject::kItemPart);
  EXPECT_EQ(changed.item().charges, 4);
  EXPECT_EQ(changed.item().stack_size, 1);  // the part's other fields keep their defaults
}

TEST(WorldPartsTest, CopiesOwnTheirParts) {
  auto world = ParseWorld(R"({"objects": [
    {"key": "wolf", "type": "creature", "faction": "Wolves", "feats": [1, 2], "hit_points": 5, "max_hit_points": 9,
     "scripts": {"OnSpawn": "w_spawn"}, "locals": {"int": {"n": 1}}, "inventory": ["fang"]},
    {"key": "fang", "type": "item", "charges": 3, "item_properties": [[1, 2, 3, 4, 5, 6]]}]})",
                          "w.json");
  const std::string before = WorldToJson(*world);
  const WorldObject& wolf = ByKey(*world, "wolf");
  WorldObject& copy = world->Copy(wolf, true);
  EXPECT_EQ(copy.sheet().feats, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(copy.creature().faction, "Wolves");
  EXPECT_EQ(copy.details().max_hit_points, 9);
  EXPECT_EQ(*copy.FindScript("OnSpawn"), "w_spawn");
  EXPECT_EQ(*WorldVariables::Find(copy.locals().ints, "n"), 1);
  ASSERT_EQ(copy.creature().inventory.size(), 1u);
  WorldObject* carried = world->Find(copy.creature().inventory[0]);
  ASSERT_NE(carried, nullptr);
  WorldObject& fang_copy = *carried;
  EXPECT_EQ(fang_copy.item().charges, 3);
  EXPECT_EQ(fang_copy.ItemPropertyAt(0), (ItemProperty{1, 2, 3, 4, 5, 6}));

  // Changing every part of the copies leaves the originals as they were.
  copy.EditSheet().feats.push_back(3);
  copy.EditCreature().faction = "Dogs";
  copy.EditDetails().hit_points = 1;
  copy.SetScript("OnSpawn", "d_spawn");
  WorldVariables::Set(copy.EditLocals().ints, "n", 2);
  fang_copy.EditItem().charges = 0;
  fang_copy.EditItem().item_properties.clear();
  WorldObject assigned = wolf;  // a plain copy of the object copies its parts too
  assigned.EditSheet().feats.clear();
  world->Destroy(copy.id);  // and the copy's items with it
  EXPECT_EQ(WorldToJson(*world), before);
  EXPECT_EQ(wolf.sheet().feats, (std::vector<int32_t>{1, 2}));
}

TEST(WorldPartsTest, FieldOrdersAndUnsortedLocalNamesComeBackAsGiven) {
  // Two objects share one field order, a third has its own; the local
  // names are out of byte order, one of them 300 bytes long (its length
  // takes two 7-bit groups), one with a NUL byte, one of two-byte UTF-8.
  const std::string long_name(300, 'q');
  const std::string text = R"({"objects": [
    {"type": "item", "key": "b", "tag": "T"},
    {"type": "item", "key": "c", "tag": "U"},
    {"tag": "V", "key": "d", "type": "item",
     "locals": {"string": {"z": "1", ")" + long_name + R"(": "2", "a\u0000b": "3", "\u00e9": "4", "a": "5"},
                "int": {"y": 1, "x": 2}}}]})";
  auto world = ParseWorld(text, "w.json");
  const std::string saved = WorldToJson(*world);
  auto position = [&saved](const std::string& part) { return saved.find(part); };
  EXPECT_LT(position("\"type\": \"item\",\n      \"key\": \"b\""), position("\"key\": \"c\""));
  EXPECT_NE(position("\"type\": \"item\",\n      \"key\": \"c\""), std::string::npos) << saved;
  EXPECT_NE(position("\"tag\": \"V\",\n      \"key\": \"d\",\n      \"type\": \"item\""), std::string::npos) << saved;
  EXPECT_LT(position("\"z\""), position("\"" + long_name + "\""));
  EXPECT_LT(position("\"" + long_name + "\""), position("\"a\\u0000b\""));
  EXPECT_LT(position("\"a\\u0000b\""), position("\"\u00e9\""));
  EXPECT_LT(position("\"\u00e9\""), position("\"a\": \"5\""));
  EXPECT_LT(position("\"y\""), position("\"x\""));
  EXPECT_LT(position("\"string\""), position("\"int\""));
  EXPECT_EQ(WorldToJson(*ParseWorld(saved, "saved.json")), saved);
  EXPECT_EQ(ByKey(*world, "b").field_order, ByKey(*world, "c").field_order);
  EXPECT_NE(ByKey(*world, "b").field_order, ByKey(*world, "d").field_order);
}

TEST(WorldPartsTest, AVariableMapAgreesWithAStandardMapThroughAddsErasesAndFits) {
  // Few names, so that erases hit long probe runs; each step adds, assigns
  // or erases one, then every name is looked up in both.
  std::mt19937 random(27);
  WorldVariables::Map<int32_t> map;
  std::map<std::string, int32_t> expected;
  for (int step = 0; step < 20000; ++step) {
    const std::string name = "v" + std::to_string(random() % 300);
    switch (random() % 4) {
      case 0: {
        auto [position, inserted] = map.try_emplace(name, step);
        EXPECT_EQ(inserted, expected.try_emplace(name, step).second);
        EXPECT_EQ(position->first, name);
        break;
      }
      case 1:
        map.insert_or_assign(name, step);
        expected.insert_or_assign(name, step);
        break;
      case 2: {
        auto found = map.find(name);
        EXPECT_EQ(found != map.end(), expected.erase(name) == 1) << name;
        if (found != map.end()) map.erase(found);
        break;
      }
      default:
        if (step % 1000 == 3) map.Fit();
        break;
    }
    if (step % 97 != 0) continue;
    ASSERT_EQ(map.size(), expected.size()) << step;
    for (int n = 0; n < 300; ++n) {
      const std::string probe = "v" + std::to_string(n);
      auto mine = map.find(probe);
      auto theirs = expected.find(probe);
      ASSERT_EQ(mine != map.end(), theirs != expected.end()) << step << " " << probe;
      if (mine != map.end()) {
        EXPECT_EQ(mine->second, theirs->second) << probe;
      }
    }
    std::map<std::string, int32_t> walked(map.begin(), map.end());
    EXPECT_EQ(walked, expected) << step;
  }
  // A copy is a map of its own; clearing empties it.
  WorldVariables::Map<int32_t> copy = map;
  copy.insert_or_assign("copy only", 1);
  EXPECT_EQ(map.find("copy only"), map.end());
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find("v1"), map.end());
  EXPECT_EQ(copy.size(), expected.size() + 1);
}

TEST(WorldPartsTest, TheKeyIndexFindsEveryKeyAsItGrows) {
  World world;
  for (int i = 0; i < 5000; ++i) ASSERT_NE(world.Add(WorldKind::kObject, WorldObjectType::kItem, "k" + std::to_string(i)), nullptr);
  EXPECT_EQ(world.Add(WorldKind::kObject, WorldObjectType::kItem, "k17"), nullptr);  // taken
  for (int i = 0; i < 5000; ++i) {
    const ObjectId id = world.FindByKey("k" + std::to_string(i));
    ASSERT_NE(id, INVALID_OBJECT_ID) << i;
    EXPECT_EQ(world.Find(id)->key, "k" + std::to_string(i));
  }
  EXPECT_EQ(world.FindByKey("k5000"), INVALID_OBJECT_ID);
  EXPECT_EQ(world.FindByKey(""), INVALID_OBJECT_ID);
  // A made key that is taken gets a suffix.
  ASSERT_NE(world.Add(WorldKind::kObject, WorldObjectType::kItem, "x#5002"), nullptr);
  EXPECT_EQ(world.Create(WorldObjectType::kItem, "x").key, "x#5003");
  ASSERT_NE(world.Add(WorldKind::kObject, WorldObjectType::kItem, "y#5005"), nullptr);
  EXPECT_EQ(world.Create(WorldObjectType::kItem, "y").key, "y#5005.2");
  EXPECT_EQ(world.FindByKey("y#5005.2"), ObjectId{5005});
}

}  // namespace
