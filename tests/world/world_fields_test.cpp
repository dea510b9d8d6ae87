// The field table: every row with a value of its own is read and written
// by the world file and taken by a copy exactly as the row says, so that a
// new row is tested by being a row.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "world/world.h"
#include "world/world_fields.h"
#include "world/world_file.h"

namespace {

// Gives the field of `row` on `object` a value that is not its default
// (`other` names an area and an object it may refer to); false for a row
// without a plain value.
bool SetOtherValue(const WorldFieldRow& row, WorldObject& object, ObjectId area, ObjectId other) {
  if (row.text) {
    row.text.Write(object) = std::string("value of ") + row.name;
  } else if (row.flag) {
    row.flag.Write(object) = row.fallback == 0;
  } else if (row.number) {
    row.number.Write(object) = row.fallback + 7;
  } else if (row.real) {
    row.real.Write(object) = 12.5f;
  } else if (row.vector) {
    row.vector.Write(object) = WorldVector{1.5f, -2.0f, 3.0f};
  } else if (row.reference) {
    row.reference.Write(object) = row.type == WorldFieldType::kArea ? area : other;
  } else {
    return false;
  }
  return true;
}

bool SameValue(const WorldFieldRow& row, const WorldObject& a, const WorldObject& b) {
  if (row.text) return row.text.Read(a) == row.text.Read(b);
  if (row.flag) return row.flag.Read(a) == row.flag.Read(b);
  if (row.number) return row.number.Read(a) == row.number.Read(b);
  if (row.real) return row.real.Read(a) == row.real.Read(b);
  if (row.vector) return row.vector.Read(a) == row.vector.Read(b);
  if (row.reference) return row.reference.Read(a) == row.reference.Read(b);
  return true;
}

TEST(WorldFieldsTest, EveryFieldIsSavedReadBackAndCopiedAsItsRowSays) {
  const WorldFieldRow* rows = WorldFieldRows();
  for (size_t i = 0; i < WORLD_FIELD_COUNT; ++i) {
    const WorldFieldRow& row = rows[i];
    EXPECT_EQ(static_cast<size_t>(row.id), i);
    EXPECT_EQ(FindWorldField(row.name), row.id) << row.name;
    World world;
    WorldObject* area = world.Add(WorldKind::kArea, WorldObjectType::kNone, "area");
    WorldObject* object = world.Add(WorldKind::kObject, WorldObjectType::kCreature, "object");
    WorldObject* other = world.Add(WorldKind::kObject, WorldObjectType::kCreature, "other");
    ASSERT_TRUE(area != nullptr && object != nullptr && other != nullptr);
    WorldObject& holder = row.scope == WorldFieldScope::kObjects ? *object
                          : row.scope == WorldFieldScope::kModule ? world.Module()
                                                                  : *area;
    const WorldObject untouched;
    if (row.type == WorldFieldType::kTag) {
      world.SetTag(holder, "TAG");
    } else if (!SetOtherValue(row, holder, area->id, other->id)) {
      continue;  // lists and maps: tested with the world file
    }
    EXPECT_FALSE(SameValue(row, holder, untouched)) << row.name << ": the value set is the default";

    // Written and read back: the same value, under the row's name.
    const std::string saved = WorldToJson(world);
    EXPECT_NE(saved.find(std::string("\"") + row.name + "\": "), std::string::npos) << saved;
    std::unique_ptr<World> again = ParseWorld(saved, "fields.json");
    const WorldObject* read = again->Find(holder.id);
    ASSERT_NE(read, nullptr) << row.name;
    EXPECT_TRUE(SameValue(row, *read, holder)) << row.name << "\n" << saved;

    // A copy takes it if the row says so (only objects are copied).
    if (row.scope == WorldFieldScope::kModule) continue;
    if (row.scope == WorldFieldScope::kAll && row.type != WorldFieldType::kTag) SetOtherValue(row, *object, area->id, other->id);
    if (row.type == WorldFieldType::kTag) world.SetTag(*object, "TAG");
    const WorldObject& copy = world.Copy(*object, true);
    EXPECT_EQ(SameValue(row, copy, *object), row.copied || SameValue(row, *object, untouched)) << row.name;
    if (!row.copied) {
      EXPECT_TRUE(SameValue(row, copy, untouched)) << row.name;
    }
  }
}

}  // namespace
