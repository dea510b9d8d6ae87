// world/module_events.h: the events a module wires scripts to, and running
// a script the way the game runs it for one of them.
//
// The module's files wire a script to an event of its owner by a field of
// the owner (module.ifo's `Mod_OnClientEntr`, an area's `OnEnter`, a
// creature's `ScriptSpawn`, a placeable's `OnUsed`). ModuleEvents() has one
// row per such field name: the short name that -event also takes (several
// fields share one where the game has one event under several names:
// `OnHeartbeat`, `ScriptHeartbeat` and `Mod_OnHeartbeat` are all
// `heartbeat`), and which event getters answer the player when the event
// happens (an area's `OnEnter`: GetEnteringObject; `OnUsed`:
// GetLastUsedBy). This table is the one place that says so.
//
// Names are matched ignoring ASCII letter case. Nothing here raises.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/object_id.h"
#include "world/world.h"

struct ModuleEvent {
  // Event getters a row names at most (WorldEventFields() names).
  static constexpr size_t kMaxSubjects = 2;

  const char* field;       // the field as the files spell it: "OnEnter"
  const char* short_name;  // the short name of -event: "enter"
  // The event getters that answer the player (their world-file names,
  // "entering"); null from the first unused one on.
  const char* subjects[kMaxSubjects];
  // GetUserDefinedEventNumber answers the number given with the event
  // ("userdefined:1004").
  bool numbered;
};

// Every row: the module's fields, the areas', then the instances'.
const std::vector<ModuleEvent>& ModuleEvents();
// The row of a field name; null for a field the table does not know.
const ModuleEvent* FindModuleEventByField(std::string_view field);
// True when `name` names `event`: its field, its short name, or "On" and
// the short name ("OnSpawn" for `ScriptSpawn`).
bool NamesModuleEvent(const ModuleEvent& event, std::string_view name);

// The rows of WorldEventFields() that some event gives the player: the
// ones a player of -pc answers when no event is named.
const std::vector<size_t>& PlayerEventFieldRows();

// A -event word: the event's name and, after a colon, the number of a
// user-defined event ("userdefined:1004"). Nothing when the number is no
// 32-bit integer.
struct EventRequest {
  std::string name;
  std::optional<int32_t> number;
};
std::optional<EventRequest> ParseEventRequest(std::string_view word);

// The object that `who` names: a key first ("module", an area's or an
// object's key); else a tag, the first present object with it in id
// order, or with "#n" after the tag (n from 1) the nth. INVALID_OBJECT_ID
// when none.
ObjectId FindObjectByKeyOrTag(const World& world, std::string_view who);

// The script `owner` wires to the event `name` (its field or short name):
// the field and the script's resref. Nothing when it wires none (an empty
// resref wires none).
struct WiredScript {
  std::string field;
  std::string script;
};
std::optional<WiredScript> FindWiredScript(const WorldObject& owner, std::string_view name);

// A player character named `name` at `place`: a creature with pc true,
// keyed "pc:<name>". A present creature of that key (a world saved by a
// run with the same player) is the player as it is; any other object of
// that key leaves the new one the world's next free key.
WorldObject& AddPlayerCharacter(World& world, std::string_view name, const WorldLocation& place);

// Gives `player` to the event getters that `event` gives the player (null:
// to every one of PlayerEventFieldRows()) and the event's number to
// GetUserDefinedEventNumber, except where the world file gave a value.
void GiveEventContext(World& world, const ModuleEvent* event, ObjectId player, std::optional<int32_t> number);
