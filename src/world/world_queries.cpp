// world/world_queries.cpp: the world's answers about itself.
#include "world/world_queries.h"

#include <cmath>

// Widening to double first keeps the squares in range: a gap of 1e20 squares to 1e40, beyond a
// float but not a double. From (0,0,0) to (3,4,0) the sum is 25 and the result 5.
float Distance(const WorldVector& a, const WorldVector& b) {
  const double dx = static_cast<double>(a.x) - b.x;
  const double dy = static_cast<double>(a.y) - b.y;
  const double dz = static_cast<double>(a.z) - b.z;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
}

std::optional<float> DistanceInOneArea(const WorldLocation& a, const WorldLocation& b) {
  // Two places that both lack an area have equal ids, so the equality test alone would let them
  // through; the second test turns that pair away.
  if (a.area != b.area || a.area == INVALID_OBJECT_ID) return std::nullopt;
  return Distance(a.position, b.position);
}

std::optional<float> DistanceInOneArea(const World& world, const WorldObject& a, const WorldObject& b) {
  return DistanceInOneArea(world.LocationOf(a), world.LocationOf(b));
}

// Other types of object can carry the same tag, so the next match is asked for until one is a
// waypoint. INVALID_OBJECT_ID from FindByTag is what ends the loop.
ObjectId FindWaypointByTag(const World& world, std::string_view tag) {
  for (int32_t nth = 0;; ++nth) {
    const ObjectId id = world.FindByTag(tag, nth);
    if (id == INVALID_OBJECT_ID) return id;
    const WorldObject* object = world.Find(id);
    if (object != nullptr && object->type == WorldObjectType::kWaypoint) return id;
  }
}

bool HoldsItems(const WorldObject& object) {
  return object.kind == WorldKind::kObject &&
         (object.type == WorldObjectType::kCreature || object.type == WorldObjectType::kPlaceable ||
          object.type == WorldObjectType::kStore);
}

// With player characters at positions 2 and 5 and the cursor at 0, successive calls return the one
// at 2 (cursor now 3), the one at 5 (cursor 6), then INVALID_OBJECT_ID with the cursor at the end.
// `owned` is not remembered, so one walk must pass the same value each time.
ObjectId NextPC(World& world, bool owned) {
  const auto& objects = world.Objects();
  for (; world.pc_cursor < objects.size(); ++world.pc_cursor) {
    const WorldObject& o = *objects[world.pc_cursor];
    if (!o.destroyed && o.type == WorldObjectType::kCreature && o.creature().pc && (!owned || o.IsOwnedByPlayer())) {
      return objects[world.pc_cursor++]->id;
    }
  }
  return INVALID_OBJECT_ID;
}

ObjectId NextObjectInArea(World& world, WorldObject& area) {
  const auto& objects = world.Objects();
  // A reference, so the loop moves the cursor kept in the area itself: walks over two areas do not
  // disturb each other, while two over one area share their place.
  size_t& cursor = area.EditDetails().area_cursor;
  for (; cursor < objects.size(); ++cursor) {
    const WorldObject& o = *objects[cursor];
    if (!o.destroyed && o.kind == WorldKind::kObject && o.possessor == INVALID_OBJECT_ID && o.area == area.id) {
      return objects[cursor++]->id;
    }
  }
  return INVALID_OBJECT_ID;
}

ObjectId NextItemInInventory(const World& world, WorldObject& holder) {
  // Tested through the read accessor, so a holder with nothing left returns before EditCreature is
  // called.
  if (holder.creature().inventory_cursor >= holder.creature().inventory.size()) return INVALID_OBJECT_ID;
  WorldCreatureFields& contents = holder.EditCreature();
  while (contents.inventory_cursor < contents.inventory.size()) {
    // The cursor moves before the validity test, so an item that is gone is stepped over and not
    // met again.
    const ObjectId item = contents.inventory[contents.inventory_cursor++];
    if (world.IsValid(item)) return item;
  }
  return INVALID_OBJECT_ID;
}

bool SameFaction(const WorldObject& a, const WorldObject& b) {
  return a.id == b.id || (!a.creature().faction.empty() && a.creature().faction == b.creature().faction);
}

// One cursor in the world serves the walks of all factions: asking for another member without a
// reset goes on from the same position.
ObjectId NextFactionMember(World& world, const WorldObject& member, bool pc_only) {
  const auto& objects = world.Objects();
  for (; world.faction_cursor < objects.size(); ++world.faction_cursor) {
    const WorldObject& o = *objects[world.faction_cursor];
    if (!o.destroyed && o.type == WorldObjectType::kCreature && SameFaction(o, member) && (!pc_only || o.creature().pc)) {
      return objects[world.faction_cursor++]->id;
    }
  }
  return INVALID_OBJECT_ID;
}

ObjectId FactionLeader(const World& world, const WorldObject& member) {
  for (const auto& o : world.Objects()) {
    if (!o->destroyed && o->creature().pc && SameFaction(*o, member)) return o->id;
  }
  return INVALID_OBJECT_ID;
}

ObjectId ItemPossessedBy(const World& world, const WorldObject& holder, std::string_view tag) {
  // Without this, an empty tag would match the first item that has no tag.
  if (tag.empty()) return INVALID_OBJECT_ID;
  for (ObjectId item : holder.creature().inventory) {
    const WorldObject* o = world.Find(item);
    if (o != nullptr && o->tag == tag) return item;
  }
  for (ObjectId item : holder.creature().equipped) {
    const WorldObject* o = world.Find(item);
    if (o != nullptr && o->tag == tag) return item;
  }
  return INVALID_OBJECT_ID;
}

ObjectId ControlledCharacter(const World& world, const WorldObject& object) {
  if (world.IsValid(object.creature().controlled)) return object.creature().controlled;
  if (object.type == WorldObjectType::kCreature && object.creature().pc) return object.id;
  return INVALID_OBJECT_ID;
}

ObjectId OwnedCharacter(const World& world, const WorldObject& object) {
  ObjectId answer = INVALID_OBJECT_ID;
  for (const auto& other : world.Objects()) {
    if (!other->destroyed && other->creature().pc && other->IsOwnedByPlayer() && other->creature().controlled == object.id) {
      answer = other->id;
    }
  }
  if (answer == INVALID_OBJECT_ID && object.creature().pc && object.IsOwnedByPlayer()) answer = object.id;
  return answer;
}

void ComposeName(WorldObject& object) {
  const std::string& first = object.details().first_name;
  const std::string& last = object.details().last_name;
  // "Ann" and "Lee" give "Ann Lee"; the space appears only when both are present, and two empty
  // names give an empty one.
  object.name = last.empty() ? first : first.empty() ? last : first + " " + last;
}
