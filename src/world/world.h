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

#include <algorithm>
#include <array>
#include <cstddef>
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/object_id.h"
#include "world/creature_sheet.h"
#include "world/world_effects.h"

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

// A group of fields most objects leave at their defaults, made when one
// of them is first set: until then reading it gives the defaults (one
// shared instance), so that an object pays a pointer for the group, not
// the group's size. Copies copy the fields.
template <typename Fields>
class WorldPart {
 public:
  WorldPart() = default;
  WorldPart(const WorldPart& other) : fields_(other.fields_ ? std::make_unique<Fields>(*other.fields_) : nullptr) {}
  WorldPart& operator=(const WorldPart& other) {
    if (this != &other) fields_ = other.fields_ ? std::make_unique<Fields>(*other.fields_) : nullptr;
    return *this;
  }
  WorldPart(WorldPart&&) noexcept = default;
  WorldPart& operator=(WorldPart&&) noexcept = default;

  // The fields, or the defaults while the part is not made.
  const Fields& Read() const { return fields_ ? *fields_ : Defaults(); }
  // The fields, made (with their defaults) if they were not.
  Fields& Made() {
    if (!fields_) fields_ = std::make_unique<Fields>();
    return *fields_;
  }
  bool IsMade() const { return fields_ != nullptr; }
  void Reset() { fields_.reset(); }
  static const Fields& Defaults() {
    static const Fields defaults;
    return defaults;
  }

 private:
  std::unique_ptr<Fields> fields_;
};

// Named variables of one object (its locals) or of the module (the
// globals), one map per kind; a name may exist in several kinds at once.
// Lookups take a string_view and allocate nothing.
class WorldVariables {
 public:
  struct NameHash {
    using is_transparent = void;
    // Not noexcept, so that the standard maps that use it keep each hash
    // code: a rehash then hashes no key again, and a lookup compares codes
    // before texts.
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  // A map made only when its first variable comes: most objects have
  // locals of one kind or none. Iterating or searching an unmade map walks
  // an empty one.
  //
  // The table is flat: the entries in one array, in no order (erasing
  // moves the last entry into the hole), and an open-addressed index of
  // them (entry number + 1, 0 for a free slot; linear probing, at most
  // half full). A variable costs its name, its value and a few bytes of
  // index, no node of its own. Adding or erasing a variable may move the
  // others: an iterator or reference into the map lasts until the next.
  template <typename T>
  class Map {
   public:
    using value_type = std::pair<std::string, T>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    size_t size() const { return table_.Read().entries.size(); }
    bool empty() const { return size() == 0; }
    iterator begin() { return Walked().entries.begin(); }
    iterator end() { return Walked().entries.end(); }
    const_iterator begin() const { return table_.Read().entries.cbegin(); }
    const_iterator end() const { return table_.Read().entries.cend(); }
    iterator find(std::string_view name) {
      Table& table = Walked();
      const size_t entry = table.Find(name);
      return entry == kNone ? table.entries.end() : table.entries.begin() + static_cast<std::ptrdiff_t>(entry);
    }
    const_iterator find(std::string_view name) const {
      const Table& table = table_.Read();
      const size_t entry = table.Find(name);
      return entry == kNone ? table.entries.cend() : table.entries.cbegin() + static_cast<std::ptrdiff_t>(entry);
    }
    // Adds `name` with a value made of `args`, unless it is there: then
    // nothing changes (`name` is not moved from either).
    template <typename Key, typename... Args>
    std::pair<iterator, bool> try_emplace(Key&& name, Args&&... args) {
      Table& table = table_.Made();
      table.Grow(table.entries.size() + 1);
      const size_t slot = table.SlotOf(name);
      if (table.slots[slot] != 0) return {table.entries.begin() + (table.slots[slot] - 1), false};
      table.entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::forward<Key>(name)),
                                 std::forward_as_tuple(std::forward<Args>(args)...));
      table.slots[slot] = static_cast<uint32_t>(table.entries.size());
      return {table.entries.end() - 1, true};
    }
    template <typename Key, typename Value>
    std::pair<iterator, bool> emplace(Key&& name, Value&& value) {
      return try_emplace(std::forward<Key>(name), std::forward<Value>(value));
    }
    template <typename Key, typename Value>
    std::pair<iterator, bool> insert_or_assign(Key&& name, Value&& value) {
      auto [position, inserted] = try_emplace(std::forward<Key>(name));
      position->second = std::forward<Value>(value);
      return {position, inserted};
    }
    // An iterator this map gave (never end()).
    void erase(const_iterator position) {
      Table& table = table_.Made();
      table.Erase(static_cast<size_t>(position - table.entries.cbegin()));
    }
    void clear() { table_.Reset(); }
    // The least room for what the map holds (a loaded map grew in steps
    // and kept up to twice the room it needs).
    void Fit() {
      if (!table_.IsMade()) return;
      Table& table = table_.Made();
      table.entries.shrink_to_fit();
      table.Rebuild(SlotsFor(table.entries.size()));
    }

   private:
    static constexpr size_t kNone = ~size_t{0};
    static size_t SlotsFor(size_t entries) {
      size_t slots = 8;
      while (slots < entries * 2) slots *= 2;
      return slots;
    }
    struct Table {
      std::vector<value_type> entries;
      std::vector<uint32_t> slots;

      // The slot of `name`, or the free slot where it goes (slots made).
      size_t SlotOf(std::string_view name) const {
        const size_t mask = slots.size() - 1;
        for (size_t i = NameHash{}(name) & mask;; i = (i + 1) & mask) {
          const uint32_t entry = slots[i];
          if (entry == 0 || entries[entry - 1].first == name) return i;
        }
      }
      size_t Find(std::string_view name) const {
        if (slots.empty()) return kNone;
        const uint32_t entry = slots[SlotOf(name)];
        return entry == 0 ? kNone : entry - 1;
      }
      // Room for `count` entries without passing half full.
      void Grow(size_t count) {
        if (count * 2 > slots.size()) Rebuild(SlotsFor(count));
      }
      void Rebuild(size_t slot_count) {
        if (slot_count == slots.size()) return;
        slots.assign(slot_count, 0);
        for (size_t entry = 0; entry < entries.size(); ++entry) {
          slots[SlotOf(entries[entry].first)] = static_cast<uint32_t>(entry + 1);
        }
      }
      void Erase(size_t entry) {
        Unslot(SlotOf(entries[entry].first));
        const size_t last = entries.size() - 1;
        if (entry != last) {
          slots[SlotOf(entries[last].first)] = static_cast<uint32_t>(entry + 1);
          entries[entry] = std::move(entries[last]);
        }
        entries.pop_back();
      }
      // Frees a slot, moving back the entries after it that may then be
      // found nearer their home slot (no probe sequence is left broken).
      void Unslot(size_t hole) {
        const size_t mask = slots.size() - 1;
        for (size_t i = (hole + 1) & mask; slots[i] != 0; i = (i + 1) & mask) {
          const size_t home = NameHash{}(entries[slots[i] - 1].first) & mask;
          if (((i - home) & mask) >= ((i - hole) & mask)) {
            slots[hole] = slots[i];
            hole = i;
          }
        }
        slots[hole] = 0;
      }
    };

    // The table, or the one empty table that unmade maps walk (nothing is
    // ever put in it).
    Table& Walked() {
      static Table empty;
      return table_.IsMade() ? table_.Made() : empty;
    }
    WorldPart<Table> table_;
  };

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

  // Each map with the fewest buckets for what it holds, the listed names
  // in the fewest bytes: for a world file's variables, once read.
  void Fit();

  // The names of one kind, in no order.
  std::vector<std::string_view> Names(Kind kind) const;

  // The entries of `map`, the variables of `kind`, in the order a saved
  // world lists them: the names the file gave in its order, then the
  // others in byte order, so that the order does not depend on the hash.
  template <typename T>
  std::vector<const typename Map<T>::value_type*> InSavedOrder(Kind kind, const Map<T>& map) const {
    std::vector<const typename Map<T>::value_type*> entries;
    entries.reserve(map.size());
    std::unordered_set<std::string_view> given;
    ForEachListedName([&](Kind listed_kind, std::string_view name) {
      if (listed_kind != kind) return;
      auto found = map.find(name);
      if (found != map.end() && given.insert(found->first).second) entries.push_back(&*found);
    });
    const auto first_other = static_cast<std::ptrdiff_t>(entries.size());
    for (const auto& entry : map) {
      if (given.empty() || given.count(entry.first) == 0) entries.push_back(&entry);
    }
    std::sort(entries.begin() + first_other, entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return entries;
  }
  // One variable by its place among all of them.
  struct Indexed {
    Kind kind;
    std::string_view name;
  };
  // Every variable in the order a saved world lists them: the kinds in the
  // order the file gave them, then those it listed empty, then the others,
  // each in Kind order; within a kind as InSavedOrder.
  std::vector<Indexed> AllInSavedOrder() const;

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
  // The names are packed one after the other (a kind byte, the length in
  // 7-bit groups, the bytes): a copy of each as a string would cost more
  // than the variable itself.
  void AddListedName(Kind kind, std::string_view name);
  // Calls each(kind, name) for the listed names, in order.
  template <typename Each>
  void ForEachListedName(Each each) const {
    for (size_t at = 0; at < name_order.size();) {
      const auto kind = static_cast<Kind>(name_order[at++]);
      size_t length = 0;
      for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(name_order[at++]);
        length |= static_cast<size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) break;
      }
      each(kind, std::string_view(name_order).substr(at, length));
      at += length;
    }
  }
  std::string name_order;
};

// The fields of the module, an area and an object as the world file names
// them, in the order the world file lists them; world_fields.h has a row
// for each (its name, its type, the member it goes to, in the object or
// one of its parts, whether a copy takes it). Adding a field: a member
// below (in a part when most objects leave it at its default), a name
// here, a row there.
enum class WorldField : uint8_t {
  kKey, kType, kTag, kName, kDescription, kResRef, kFirstName, kLastName, kArea, kPosition, kFacing,
  kPc, kDm, kDmPossessed, kOwnedByPlayer, kPlayerName, kFaction, kMaster, kControlled, kCurrentTarget,
  kGold, kInventory, kEquipped, kStackSize, kCharges, kIdentified, kBaseItem, kValue, kPlot, kLocked,
  kLockable, kKeyRequired, kKeyTag, kHitPoints, kMaxHitPoints, kEntryArea, kEntryPosition, kEntryFacing,
  kScripts, kLocals,
  // Effects and conversation.
  kInConversation, kEffects,
  // The creature sheet's family.
  kAbilities, kClasses, kFeats, kSkills, kRace, kSubrace, kGender, kGoodEvil, kLawChaos, kChallengeRating,
  kSize, kDead, kItemProperties, kReputation,
  // The saving throws.
  kFortitudeSave, kReflexSave, kWillSave,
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

// How the members of faction `of` feel about those of faction `toward`.
struct FactionReputation {
  std::string of;
  std::string toward;
  int32_t value = 50;
  bool operator==(const FactionReputation&) const = default;
};

// The parts of an object that most objects leave at their defaults, each
// made when one of its fields is first set (WorldPart); the field table
// (world_fields.h) reaches them as it reaches the object's own members.

// Creatures' fields (any object but an item may carry them: a chest's
// inventory, a placeable's faction; the actions ask only creatures).
struct WorldCreatureFields {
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
  // The cursor of GetFirst/NextItemInInventory.
  size_t inventory_cursor = 0;

  WorldCreatureFields() { equipped.fill(INVALID_OBJECT_ID); }
};

// Items' fields.
struct WorldItemFields {
  int32_t stack_size = 1;
  int32_t charges = 0;
  bool identified = true;
  int32_t base_item = 0;
  int32_t value = 0;  // gold piece value
  // The item's properties, as ITEM_PROPERTY_FIELD_COUNT numbers each one
  // after the other (WorldObject::ItemPropertyAt); the cursor of
  // GetFirst/NextItemProperty.
  std::vector<int32_t> item_properties;
  size_t item_property_cursor = 0;
};

// What the module's files give of most objects and scripts seldom ask: the
// texts beside the name, the event scripts, the lock and plot flags, hit
// points; the module's entry and reputations; an area's cursor.
struct WorldObjectDetails {
  std::string first_name;  // empty: the name serves as the first name
  std::string last_name;
  std::string description;
  std::string resref;
  // Event scripts, in the order given; an event at most once.
  std::vector<WorldScript> scripts;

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
  // The module: how each faction feels about another, 0 (hostile) to 100
  // (friendly), in the order given; a pair at most once (FactionReputation).
  std::vector<FactionReputation> reputations;

  // An area: the cursor of GetFirst/NextObjectInArea.
  size_t area_cursor = 0;
};

// One module, area or object: what every object has, and its parts. Read a
// part through sheet(), creature(), item(), details() and locals() (the
// defaults when it is not made); change it through the Edit...() of the
// same name, which makes it.
struct WorldObject {
  ObjectId id = INVALID_OBJECT_ID;
  WorldObjectType type = WorldObjectType::kNone;
  WorldKind kind = WorldKind::kObject;
  bool destroyed = false;
  // The order the file gave the fields in, when it is not the order of
  // the table: an index into the world's list of such orders
  // (World::FieldOrder), 0 for none.
  uint16_t field_order = 0;
  ObjectId possessor = INVALID_OBJECT_ID;  // an item's holder (inventory or slot), if any
  // The fields the world file gave, so that a world saved unchanged gives
  // back the same fields even where they hold the default.
  std::bitset<WORLD_FIELD_COUNT> given_fields;

  std::string key;
  std::string tag;
  std::string name;
  ObjectId area = INVALID_OBJECT_ID;
  WorldVector position;
  float facing = 0.0f;

  // Effects and conversation: the effects still on the object
  // (world_effects.h), and whether it is in a conversation.
  WorldEffects effects;
  bool in_conversation = false;

  const WorldVariables& locals() const { return locals_.Read(); }
  WorldVariables& EditLocals() { return locals_.Made(); }
  const CreatureSheet& sheet() const { return sheet_.Read(); }
  CreatureSheet& EditSheet() { return sheet_.Made(); }
  const WorldCreatureFields& creature() const { return creature_.Read(); }
  WorldCreatureFields& EditCreature() { return creature_.Made(); }
  const WorldItemFields& item() const { return item_.Read(); }
  WorldItemFields& EditItem() { return item_.Made(); }
  const WorldObjectDetails& details() const { return details_.Read(); }
  WorldObjectDetails& EditDetails() { return details_.Made(); }
  // Drops the locals (and what the file said of them).
  void ClearLocals() { locals_.Reset(); }
  // The parts made, a bit each: reading an object makes none.
  enum PartBit : uint8_t { kLocalsPart = 1, kSheetPart = 2, kCreaturePart = 4, kItemPart = 8, kDetailsPart = 16 };
  uint8_t PartsMade() const {
    return static_cast<uint8_t>((locals_.IsMade() ? kLocalsPart : 0) | (sheet_.IsMade() ? kSheetPart : 0) |
                                (creature_.IsMade() ? kCreaturePart : 0) | (item_.IsMade() ? kItemPart : 0) |
                                (details_.IsMade() ? kDetailsPart : 0));
  }

  bool Gave(WorldField field) const { return given_fields.test(static_cast<size_t>(field)); }
  // The script of `event` (spelled exactly), or null.
  const std::string* FindScript(std::string_view event) const;
  // Sets the script of `event`, after the others if it is new.
  void SetScript(std::string_view event, std::string script_resref);
  bool IsOwnedByPlayer() const { return creature().owned_by_player.value_or(creature().pc); }

  // Dead: the sheet says so, or it has hit points (a maximum) and its
  // current ones are 0 or below.
  bool IsDead() const {
    return sheet().dead || (details().max_hit_points > 0 && details().hit_points <= 0);
  }
  size_t ItemPropertyCount() const { return item().item_properties.size() / ITEM_PROPERTY_FIELD_COUNT; }
  ItemProperty ItemPropertyAt(size_t index) const {
    const int32_t* p = item().item_properties.data() + index * ITEM_PROPERTY_FIELD_COUNT;
    return ItemProperty{p[0], p[1], p[2], p[3], p[4], p[5]};
  }
  void AddItemProperty(const ItemProperty& p) {
    std::vector<int32_t>& properties = EditItem().item_properties;
    properties.insert(properties.end(), {p.type, p.subtype, p.cost_table, p.cost_value, p.param1, p.param1_value});
  }

 private:
  WorldPart<WorldVariables> locals_;
  WorldPart<CreatureSheet> sheet_;
  WorldPart<WorldCreatureFields> creature_;
  WorldPart<WorldItemFields> item_;
  WorldPart<WorldObjectDetails> details_;
};

// The event context: what the event getters answer (GetEnteringObject,
// GetPCSpeaker, GetUserDefinedEventNumber, GetItemActivatedTargetLocation...).
// Each getter has one row in WorldEventFields(), with its world-file name.
struct WorldEventField {
  enum Type : uint8_t { kObject, kInt, kLocation };
  const char* name;    // world-file name, e.g. "entering"
  const char* action;  // the getter, e.g. "GetEnteringObject"; null: answered by an action of its own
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
  // Objects a run may create (CreateObject, CreateItemOnObject, the copy
  // actions, the items a copy carries, a -pc player): one more raises
  // std::runtime_error "too many objects created (100000 in a run)", which
  // aborts the script that asked. The real scripts measured create at most
  // one in a run.
  static constexpr size_t MAX_CREATED_OBJECTS = 100000;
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
  // Script time in milliseconds since the run began, as the host's actions
  // last saw it: temporary effects end by it (world_effects.h). The serial
  // and link numbers the next applied effect takes.
  uint64_t script_time = 0;
  uint64_t next_effect_serial = 1;
  uint32_t next_effect_link = 1;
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

  // The orders world files gave objects' fields in, where they were not
  // the table's: objects of one file mostly share a few, so each is kept
  // once and an object holds its number (WorldObject::field_order).
  // FieldOrder gives an object's (empty: the table's order); AddFieldOrder
  // the number of `order`, 0 (none kept) past the 65,535th order.
  const std::vector<uint8_t>& FieldOrder(const WorldObject& object) const;
  uint16_t AddFieldOrder(const std::vector<uint8_t>& order);

 private:
  std::vector<std::unique_ptr<WorldObject>> objects_;
  size_t created_ = 0;  // objects made by Create
  // Ids by key, read through the objects' own keys: an open-addressed
  // table of id values (0: a free slot), probed linearly, at most half
  // full. Keys never change and are never dropped.
  std::vector<uint32_t> key_slots_;
  // The slot of `key`, or the free slot where it goes.
  size_t KeySlot(std::string_view key) const;
  // Room for this many keys without passing half full.
  void ReserveKeys(size_t keys);
  // Ids by tag, ascending; destroyed objects stay listed and are skipped.
  // Objects without a tag are not listed (no tag finds nothing).
  std::unordered_map<std::string, std::vector<ObjectId>, WorldVariables::NameHash, std::equal_to<>> tags_;
  // Field orders, from number 1 (field_orders_[0] is the empty one), and
  // the number of each by its bytes.
  std::vector<std::vector<uint8_t>> field_orders_{1};
  std::unordered_map<std::string, uint16_t> field_order_numbers_;
};
