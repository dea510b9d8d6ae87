// world/world_queries.h: what the world answers about itself: distances,
// the nearest objects, the walks over players, an area's objects, an
// inventory and a faction, and the characters players control. The host's
// actions are these questions asked by a script; they live here so that
// the world's rules are in one place, apart from the stack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "world/world.h"

// The straight-line distance between two points.
float Distance(const WorldVector& a, const WorldVector& b);

// The distance between two objects (an item's place is its holder's), or
// nothing when they are not in one area.
std::optional<float> DistanceInOneArea(const World& world, const WorldObject& a, const WorldObject& b);
// The distance between two locations, or nothing when they are not in one
// area.
std::optional<float> DistanceInOneArea(const WorldLocation& a, const WorldLocation& b);

// The nth (from 1) nearest present object standing in `place`'s area (not
// carried) that passes `test`, leaving out `exclude`; ties keep id order.
template <typename Test>
ObjectId NthNearest(const World& world, const WorldLocation& place, ObjectId exclude, int32_t nth, Test test) {
  if (nth < 1 || !world.IsValid(place.area)) return INVALID_OBJECT_ID;
  std::vector<std::pair<float, ObjectId>> found;
  for (const auto& object : world.Objects()) {
    if (object->destroyed || object->kind != WorldKind::kObject || object->id == PlainObjectId(exclude)) continue;
    if (object->possessor != INVALID_OBJECT_ID || object->area != place.area || !test(*object)) continue;
    found.emplace_back(Distance(object->position, place.position), object->id);
  }
  if (found.size() < static_cast<size_t>(nth)) return INVALID_OBJECT_ID;
  std::stable_sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return found[static_cast<size_t>(nth - 1)].second;
}

// The first present waypoint tagged `tag`.
ObjectId FindWaypointByTag(const World& world, std::string_view tag);

// Whether an object carries items (creatures, placeables, stores).
bool HoldsItems(const WorldObject& object);

// The walks that keep a cursor in the world (GetFirst/Next...): each gives
// the next object after the cursor and moves it; a First resets the cursor
// to 0 first. INVALID_OBJECT_ID at the end.
// Player characters in id order (`owned`: those a player owns only).
ObjectId NextPC(World& world, bool owned);
// What stands in `area` (not what is carried), in id order.
ObjectId NextObjectInArea(World& world, WorldObject& area);
// The items `holder` carries (not those equipped), in order.
ObjectId NextItemInInventory(const World& world, WorldObject& holder);
// The creatures of `member`'s faction (`pc_only`: player characters only).
ObjectId NextFactionMember(World& world, const WorldObject& member, bool pc_only);

// Creatures whose faction texts are equal are one faction; without one, a
// creature is a faction of its own.
bool SameFaction(const WorldObject& a, const WorldObject& b);
// The first player character of `member`'s faction.
ObjectId FactionLeader(const World& world, const WorldObject& member);

// The first item tagged `tag` that `holder` carries, else wears.
ObjectId ItemPossessedBy(const World& world, const WorldObject& holder, std::string_view tag);

// The character a player controls: the one the world names, else the
// player's own.
ObjectId ControlledCharacter(const World& world, const WorldObject& object);
// The player's own character behind `object`: the last one owned by a
// player that controls it, else `object` itself when a player owns it.
ObjectId OwnedCharacter(const World& world, const WorldObject& object);

// The name made of the first and last names (the game's GetName).
void ComposeName(WorldObject& object);
