// world/world.h: the game world a script sees when it runs outside the
// game: the module, its areas and objects, their local variables, the
// module-wide globals, the object the script runs on and the event it answers.
//
// A World is read from a JSON world file (world_file.h) or starts holding
// only the module; the host's actions read and change it, and it can be
// written back in the same format. Objects are addressed by ObjectId: ids are
// handed out in file order (the module 1, then the areas, then the objects),
// so the same world file gives the same ids in every run; objects created by
// a script take the next ids. A destroyed object keeps its id (no id is ever
// reused) but is no longer valid, found or saved.
//
// Ids arrive from scripts with or without bit 31 (the engine form): every
// lookup masks it off. INVALID_OBJECT_ID and unknown ids find nothing.
//
// Single-threaded, like the host that owns it.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/object_id.h"

// Object types, as the script's OBJECT_TYPE_* constants number them. The
// module and the areas are no object type of their own (0). Sounds, trees
// and environment objects have no OBJECT_TYPE_* number: theirs lie above
// every type mask (32767), so that no mask selects them, and GetObjectType
// answers OBJECT_TYPE_INVALID for them (ScriptObjectType); lookups by tag
// find them as they find any object.
enum class WorldObjectType : int32_t {
  kNone = 0,
  kCreature = 1,
  kItem = 2,
  kTrigger = 4,
  kDoor = 8,
  kAreaOfEffect = 16,
  kWaypoint = 32,
  kPlaceable = 64,
  kStore = 128,
  kEncounter = 256,
  kLight = 512,
  kPlacedEffect = 1024,
  kSound = 0x10000,
  kTree = 0x20000,
  kEnvironmentObject = 0x40000,
};
inline constexpr int32_t OBJECT_TYPE_ALL = 32767;
inline constexpr int32_t OBJECT_TYPE_INVALID = 32767;

// The OBJECT_TYPE_* number a script sees for `type`: OBJECT_TYPE_INVALID
// for the types that have none.
inline int32_t ScriptObjectType(WorldObjectType type) {
  const auto number = static_cast<int32_t>(type);
  return number > OBJECT_TYPE_ALL ? OBJECT_TYPE_INVALID : number;
}
// Whether an OBJECT_TYPE_* mask selects objects of `type`.
inline bool TypeMaskSelects(int32_t mask, WorldObjectType type) {
  const auto number = static_cast<int32_t>(type);
  return number <= OBJECT_TYPE_ALL && (number & mask) != 0;
}

// What an object is to the world: the module, an area, or an object of a type.
enum class WorldKind : uint8_t { kModule, kArea, kObject };

// The object type names of the world file ("creature", "area_of_effect"),
// by type; nullptr for a number that is no type.
const char* ObjectTypeName(WorldObjectType type);
std::optional<WorldObjectType> ObjectTypeFromName(std::string_view name);

// Inventory slots, as INVENTORY_SLOT_* numbers them (0 to 17).
inline constexpr int32_t INVENTORY_SLOT_COUNT = 18;
// The slot names of the world file ("head", "righthand", "cweapon_l"), by
// number; nullptr outside 0..17.
const char* InventorySlotName(int32_t slot);
std::optional<int32_t> InventorySlotFromName(std::string_view name);

struct WorldVector {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  bool operator==(const WorldVector&) const = default;
};

// A place: an area, a position in it and a facing in degrees. The area may
// be INVALID_OBJECT_ID (a location nowhere).
struct WorldLocation {
  ObjectId area = INVALID_OBJECT_ID;
  WorldVector position;
  float facing = 0.0f;
  bool operator==(const WorldLocation&) const = default;
};

// Named variables of one object (its locals) or of the module (the
// globals), one map per kind; a name may exist in several kinds at once.
// Lookups take a string_view and allocate nothing.
class WorldVariables {
 public:
  struct NameHash {
    using is_transparent = void;
    // Not noexcept, so that the maps keep each hash code: a rehash then
    // hashes no key again, and a lookup compares codes before texts.
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  template <typename T>
  using Map = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

  // The kinds, in the order the world file lists them (unless the file
  // gave another).
  enum Kind : uint8_t { kInt, kBool, kFloat, kString, kObject, kLocation, kKindCount };
  static const char* KindName(Kind kind);

  template <typename T>
  static const T* Find(const Map<T>& map, std::string_view name) {
    auto found = map.find(name);
    return found == map.end() ? nullptr : &found->second;
  }
  template <typename T>
  static void Set(Map<T>& map, std::string_view name, T value) {
    auto found = map.find(name);
    if (found != map.end()) {
      found->second = std::move(value);
    } else {
      map.emplace(std::string(name), std::move(value));
    }
  }
  template <typename T>
  static void Delete(Map<T>& map, std::string_view name) {
    auto found = map.find(name);
    if (found != map.end()) map.erase(found);
  }

  // The names of one kind, in no order.
  std::vector<std::string_view> Names(Kind kind) const;

  size_t Count() const {
    return ints.size() + floats.size() + strings.size() + objects.size() + locations.size() + bools.size();
  }

  Map<int32_t> ints;
  Map<float> floats;
  Map<std::string> strings;
  Map<ObjectId> objects;
  Map<WorldLocation> locations;
  Map<int32_t> bools;  // globals only (Get/SetGlobalBool)
  // Kinds the world file listed (even empty), bit per Kind, so that a world
  // saved unchanged lists the same ones.
  uint8_t listed_kinds = 0;
  bool listed = false;  // the "locals" / "globals" object itself was there
  // The order the world file gave the kinds in, and the names of each kind
  // whose names it did not give in byte order, as it gave them; empty when
  // the file's order is the writer's own (kinds in Kind order, names in
  // byte order).
  std::vector<uint8_t> kind_order;
  struct ListedName {
    Kind kind;
    std::string name;
  };
  std::vector<ListedName> name_order;
};

// The fields of the module, an area and an object as the world file names
// them, in the order the world file lists them; world_fields.h has a row
// for each (its name, its type, the member it goes to, whether a copy
// takes it). Adding a field: a member below, a name here, a row there.
enum class WorldField : uint8_t {
  kKey, kType, kTag, kName, kDescription, kResRef, kFirstName, kLastName, kArea, kPosition, kFacing,
  kPc, kDm, kDmPossessed, kOwnedByPlayer, kPlayerName, kFaction, kMaster, kControlled, kCurrentTarget,
  kGold, kInventory, kEquipped, kStackSize, kCharges, kIdentified, kBaseItem, kValue, kPlot, kLocked,
  kLockable, kKeyRequired, kKeyTag, kHitPoints, kMaxHitPoints, kEntryArea, kEntryPosition, kEntryFacing,
  kScripts, kLocals,
  kCount
};
inline constexpr size_t WORLD_FIELD_COUNT = static_cast<size_t>(WorldField::kCount);

// One event script of an object: the event's field name as the module's
// files spell it ("OnEnter", "ScriptSpawn", "Mod_OnClientEntr") and the
// resref of the script it runs.
struct WorldScript {
  std::string event;
  std::string resref;
  bool operator==(const WorldScript&) const = default;
};

// One module, area or object.
struct WorldObject {
  ObjectId id = INVALID_OBJECT_ID;
  WorldKind kind = WorldKind::kObject;
  WorldObjectType type = WorldObjectType::kNone;
  bool destroyed = false;
  // The fields the world file gave, so that a world saved unchanged gives
  // back the same fields even where they hold the default.
  std::bitset<WORLD_FIELD_COUNT> given_fields;
  // The order the file gave them in, by WorldField, when it is not the
  // order of the table (empty otherwise): a saved world keeps it.
  std::vector<uint8_t> field_order;

  std::string key;
  std::string tag;
  std::string name;
  std::string first_name;  // empty: the name serves as the first name
  std::string last_name;
  std::string description;
  std::string resref;
  ObjectId area = INVALID_OBJECT_ID;
  WorldVector position;
  float facing = 0.0f;
  WorldVariables locals;

  // Creatures (any object may carry them; the actions ask only creatures).
  bool pc = false;
  bool dm = false;
  bool dm_possessed = false;
  std::optional<bool> owned_by_player;  // default: pc
  std::string player_name;
  std::string faction;  // creatures with the same faction text are one faction
  ObjectId master = INVALID_OBJECT_ID;
  ObjectId controlled = INVALID_OBJECT_ID;  // the character the player controls now
  ObjectId current_target = INVALID_OBJECT_ID;
  int32_t gold = 0;
  // Items carried (not equipped), in order; and the equipped ones by slot.
  std::vector<ObjectId> inventory;
  std::array<ObjectId, INVENTORY_SLOT_COUNT> equipped;

  // Items.
  ObjectId possessor = INVALID_OBJECT_ID;  // the holder of the inventory or slot, if any
  int32_t stack_size = 1;
  int32_t charges = 0;
  bool identified = true;
  int32_t base_item = 0;
  int32_t value = 0;  // gold piece value

  // Doors, placeables, anything with a lock or a plot flag.
  bool plot = false;
  bool locked = false;
  bool lockable = false;
  bool key_required = false;
  std::string key_tag;

  // Anything that can be hurt (0: not given).
  int32_t hit_points = 0;
  int32_t max_hit_points = 0;

  // The module: where a player enters it (the area may be INVALID_OBJECT_ID).
  ObjectId entry_area = INVALID_OBJECT_ID;
  WorldVector entry_position;
  float entry_facing = 0.0f;

  // Event scripts, in the order given; an event at most once.
  std::vector<WorldScript> scripts;

  // Iteration cursors of the actions that walk one object's contents
  // (GetFirst/NextObjectInArea, GetFirst/NextItemInInventory).
  size_t area_cursor = 0;
  size_t inventory_cursor = 0;

  WorldObject() { equipped.fill(INVALID_OBJECT_ID); }
  bool Gave(WorldField field) const { return given_fields.test(static_cast<size_t>(field)); }
  // The script of `event` (spelled exactly), or null.
  const std::string* FindScript(std::string_view event) const;
  // Sets the script of `event`, after the others if it is new.
  void SetScript(std::string_view event, std::string script_resref);
  bool IsOwnedByPlayer() const { return owned_by_player.value_or(pc); }
};

// The event context: what the event getters answer (GetEnteringObject,
// GetPCSpeaker, GetUserDefinedEventNumber, GetItemActivatedTargetLocation...).
// Each getter has one row in WorldEventFields(), with its world-file name.
struct WorldEventField {
  enum Type : uint8_t { kObject, kInt, kLocation };
  const char* name;    // world-file name, e.g. "entering"
  const char* action;  // the getter, e.g. "GetEnteringObject"
  Type type;
};
// The rows, in the order the world file lists them; `count` receives how many.
const WorldEventField* WorldEventFields(size_t& count);
// The index of the row of `name`, or nothing.
std::optional<size_t> FindWorldEventField(std::string_view name);

struct WorldEvent {
  // By row of WorldEventFields(); unset rows answer the typed empty value.
  struct Value {
    bool given = false;
    ObjectId object = INVALID_OBJECT_ID;
    int32_t number = 0;
    WorldLocation location;
  };
  std::vector<Value> values;
  // The order the world file gave the rows in, when not ascending.
  std::vector<uint8_t> order;
};

class World {
 public:
  static constexpr ObjectId MODULE_ID{1};

  // A world that holds only the module (key "module", no tag or name).
  World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // ---- Finding objects. Null / INVALID_OBJECT_ID when there is none.
  // Any object ever made, destroyed or not.
  WorldObject* FindAny(ObjectId id) {
    const uint32_t index = PlainObjectId(id).value - 1;
    return id != INVALID_OBJECT_ID && index < objects_.size() ? objects_[index].get() : nullptr;
  }
  const WorldObject* FindAny(ObjectId id) const { return const_cast<World*>(this)->FindAny(id); }
  // A present object: made and not destroyed.
  WorldObject* Find(ObjectId id) {
    WorldObject* object = FindAny(id);
    return object != nullptr && !object->destroyed ? object : nullptr;
  }
  const WorldObject* Find(ObjectId id) const { return const_cast<World*>(this)->Find(id); }
  bool IsValid(ObjectId id) const { return Find(id) != nullptr; }
  ObjectId FindByKey(std::string_view key) const;
  // The nth (from 0) present object with `tag`, in id order; the module and
  // areas count too.
  ObjectId FindByTag(std::string_view tag, int32_t nth) const;

  WorldObject& Module() { return *objects_.front(); }
  const WorldObject& Module() const { return *objects_.front(); }
  // Every object ever made, in id order (index = id - 1).
  const std::vector<std::unique_ptr<WorldObject>>& Objects() const { return objects_; }
  size_t ObjectCount() const { return objects_.size(); }

  // The text naming an object in messages and logs: its key, "OBJECT_INVALID",
  // or "object 0x%08X" for an id the world does not know.
  std::string Describe(ObjectId id) const;

  // ---- Changing the world.
  // A new object with the next id and no tag. `key` must not be in use
  // already (null and nothing made otherwise). Areas are made with kind
  // kArea.
  WorldObject* Add(WorldKind kind, WorldObjectType type, std::string key);
  // Room for this many objects in all, made without moving the others.
  void Reserve(size_t objects);
  // A new object made by a script: its key is made from `stem` and its id,
  // unique in the world. Objects never move in memory: references to them
  // stay good while more are made.
  WorldObject& Create(WorldObjectType type, std::string_view stem);
  // A copy of `source`, an object: a new object (Create) with the fields
  // the field table marks as copied, its locals if `copy_locals`, and a
  // copy of each item it carries. Never a player's character.
  WorldObject& Copy(const WorldObject& source, bool copy_locals);
  // Changes the tag (the tag index follows).
  void SetTag(WorldObject& object, std::string tag);
  // Marks the object destroyed, drops it from its possessor's inventory and
  // slots, and destroys what it carries.
  void Destroy(ObjectId id);
  // Moves `item` into `holder`'s inventory (out of any other holder's).
  void GiveItem(WorldObject& item, WorldObject& holder);
  // Takes `item` out of its holder's inventory and slots.
  void DropItem(WorldObject& item);

  // The area an object is in (an item's is its holder's), or INVALID_OBJECT_ID.
  ObjectId AreaOf(const WorldObject& object) const;
  // The location of an object (an item's is its holder's).
  WorldLocation LocationOf(const WorldObject& object) const;
  // The holder that holds `object` and is held by none (itself if none).
  const WorldObject& Outermost(const WorldObject& object) const;

  // ---- Module-wide state.
  WorldVariables globals;
  ObjectId self = INVALID_OBJECT_ID;
  bool self_given = false;
  WorldEvent event;
  // The game's calendar [year, month, day] and time of day [hour, minute,
  // second, millisecond]. The clock stands still: only SetCalendar and
  // SetTime change it.
  std::array<int32_t, 3> calendar{};
  std::array<int32_t, 4> time{};
  bool listed_calendar = false;
  bool listed_time = false;
  // GetFirst/NextPC and GetFirst/NextFactionMember cursors.
  size_t pc_cursor = 0;
  size_t faction_cursor = 0;
  // Which top-level parts the world file had, so that a world saved
  // unchanged has the same ones.
  bool listed_areas = false;
  bool listed_objects = false;
  bool listed_event = false;
  // The order the world file gave its parts in, when it is not the order
  // the writer uses otherwise (empty then).
  std::vector<uint8_t> part_order;

 private:
  std::vector<std::unique_ptr<WorldObject>> objects_;
  std::unordered_map<std::string, ObjectId, WorldVariables::NameHash, std::equal_to<>> keys_;
  // Ids by tag, ascending; destroyed objects stay listed and are skipped.
  // Objects without a tag are not listed (no tag finds nothing).
  std::unordered_map<std::string, std::vector<ObjectId>, WorldVariables::NameHash, std::equal_to<>> tags_;
};
