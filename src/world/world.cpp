// world/world.cpp: the world's tables of names, lookups and changes.
#include "world/world.h"

#include "world/world_fields.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace {

struct TypeRow {
  WorldObjectType type;
  const char* name;
};
// Both name lookups scan these rows, so a type and its text stay paired in one place. kNone has no
// row: ObjectTypeName gives null for it and no name turns into it.
constexpr TypeRow kTypes[] = {
    {WorldObjectType::kCreature, "creature"},       {WorldObjectType::kItem, "item"},
    {WorldObjectType::kTrigger, "trigger"},         {WorldObjectType::kDoor, "door"},
    {WorldObjectType::kAreaOfEffect, "area_of_effect"}, {WorldObjectType::kWaypoint, "waypoint"},
    {WorldObjectType::kPlaceable, "placeable"},     {WorldObjectType::kStore, "store"},
    {WorldObjectType::kEncounter, "encounter"},     {WorldObjectType::kLight, "light"},
    {WorldObjectType::kPlacedEffect, "placed_effect"}, {WorldObjectType::kSound, "sound"},
    {WorldObjectType::kTree, "tree"},               {WorldObjectType::kEnvironmentObject, "environment_object"},
};

// INVENTORY_SLOT_<NAME> in lowercase, by slot number.
constexpr const char* kSlotNames[INVENTORY_SLOT_COUNT] = {
    "head",    "chest",   "boots",   "arms",      "righthand", "lefthand",  "cloak",     "leftring", "rightring",
    "neck",    "belt",    "arrows",  "bullets",   "bolts",     "cweapon_l", "cweapon_r", "cweapon_b", "carmour",
};

// A row's position is its identity at run time: World's constructor gives event.values one entry
// per row, and FindWorldEventField returns the position, so value i belongs to row i. Inserting a
// row shifts the ones after it, which is harmless only while other code finds rows by name or by
// walking the table.
constexpr WorldEventField kEventFields[] = {
    {"entering", "GetEnteringObject", WorldEventField::kObject},
    {"exiting", "GetExitingObject", WorldEventField::kObject},
    {"pc_speaker", "GetPCSpeaker", WorldEventField::kObject},
    {"last_speaker", "GetLastSpeaker", WorldEventField::kObject},
    {"last_used_by", "GetLastUsedBy", WorldEventField::kObject},
    {"last_opened_by", "GetLastOpenedBy", WorldEventField::kObject},
    {"last_closed_by", "GetLastClosedBy", WorldEventField::kObject},
    {"clicking_object", "GetClickingObject", WorldEventField::kObject},
    {"last_locked", "GetLastLocked", WorldEventField::kObject},
    {"last_unlocked", "GetLastUnlocked", WorldEventField::kObject},
    {"last_disturbed", "GetLastDisturbed", WorldEventField::kObject},
    {"inventory_disturb_item", "GetInventoryDisturbItem", WorldEventField::kObject},
    {"inventory_disturb_type", "GetInventoryDisturbType", WorldEventField::kInt},
    {"item_activated", "GetItemActivated", WorldEventField::kObject},
    {"item_activator", "GetItemActivator", WorldEventField::kObject},
    {"item_activated_target", "GetItemActivatedTarget", WorldEventField::kObject},
    {"item_activated_target_location", "GetItemActivatedTargetLocation", WorldEventField::kLocation},
    {"item_acquired", "GetModuleItemAcquired", WorldEventField::kObject},
    {"item_acquired_from", "GetModuleItemAcquiredFrom", WorldEventField::kObject},
    {"item_acquired_by", "GetModuleItemAcquiredBy", WorldEventField::kObject},
    {"item_acquired_stack_size", "GetModuleItemAcquiredStackSize", WorldEventField::kInt},
    {"item_lost", "GetModuleItemLost", WorldEventField::kObject},
    {"item_lost_by", "GetModuleItemLostBy", WorldEventField::kObject},
    {"user_defined_event_number", "GetUserDefinedEventNumber", WorldEventField::kInt},
    {"last_attacker", "GetLastAttacker", WorldEventField::kObject},
    {"last_damager", "GetLastDamager", WorldEventField::kObject},
    {"last_killer", "GetLastKiller", WorldEventField::kObject},
    {"last_hostile_actor", "GetLastHostileActor", WorldEventField::kObject},
    {"last_perceived", "GetLastPerceived", WorldEventField::kObject},
    {"last_spell_caster", "GetLastSpellCaster", WorldEventField::kObject},
    {"last_spell", "GetLastSpell", WorldEventField::kInt},
    {"spell_target_object", "GetSpellTargetObject", WorldEventField::kObject},
    {"spell_target_location", "GetSpellTargetLocation", WorldEventField::kLocation},
    {"last_player_died", "GetLastPlayerDied", WorldEventField::kObject},
    {"last_player_dying", "GetLastPlayerDying", WorldEventField::kObject},
    {"last_respawn_button_presser", "GetLastRespawnButtonPresser", WorldEventField::kObject},
    {"last_pc_rested", "GetLastPCRested", WorldEventField::kObject},
    {"last_rest_event_type", "GetLastRestEventType", WorldEventField::kInt},
    {"blocking_door", "GetBlockingDoor", WorldEventField::kObject},
    // Attack and spell scripts. GetCasterLevel takes a creature: its own
    // handler answers this row for the spell's caster (no getter of its own).
    {"attempted_attack_target", "GetAttemptedAttackTarget", WorldEventField::kObject},
    {"attempted_spell_target", "GetAttemptedSpellTarget", WorldEventField::kObject},
    {"spell_id", "GetSpellId", WorldEventField::kInt},
    {"caster_level", nullptr, WorldEventField::kInt},
    {"metamagic_feat", "GetMetaMagicFeat", WorldEventField::kInt},
    // A placeable's left click.
    {"placeable_last_clicked_by", "GetPlaceableLastClickedBy", WorldEventField::kObject},
};

// A world file's reader keeps the rows seen in 64 bits.
static_assert(std::size(kEventFields) <= 64);

// Removes the first match and keeps the order of the rest, which the ascending tag lists and the
// ordered inventories need. An absent id changes nothing.
void EraseId(std::vector<ObjectId>& ids, ObjectId id) {
  auto found = std::find(ids.begin(), ids.end(), id);
  if (found != ids.end()) ids.erase(found);
}

}  // namespace

const char* ObjectTypeName(WorldObjectType type) {
  for (const TypeRow& row : kTypes) {
    if (row.type == type) return row.name;
  }
  return nullptr;
}

std::optional<WorldObjectType> ObjectTypeFromName(std::string_view name) {
  for (const TypeRow& row : kTypes) {
    if (name == row.name) return row.type;
  }
  return std::nullopt;
}

// The range check comes before the array access, so a number from outside gives null: 17 gives
// "carmour", while 18 and -1 give null.
const char* InventorySlotName(int32_t slot) {
  return slot >= 0 && slot < INVENTORY_SLOT_COUNT ? kSlotNames[slot] : nullptr;
}

std::optional<int32_t> InventorySlotFromName(std::string_view name) {
  for (int32_t slot = 0; slot < INVENTORY_SLOT_COUNT; ++slot) {
    if (name == kSlotNames[slot]) return slot;
  }
  return std::nullopt;
}

// The names stand in the order of the Kind enum, which indexes them directly. kKindCount and
// anything above it give "?".
const char* WorldVariables::KindName(Kind kind) {
  static constexpr const char* kNames[kKindCount] = {"int", "bool", "float", "string", "object", "location"};
  return kind < kKindCount ? kNames[kind] : "?";
}

// The names returned are views into the maps' own strings, so they last only until a variable is
// added or erased. For example, with kind_order {kString, kInt} and kFloat also marked in
// listed_kinds, the result runs strings, ints, floats, then bools, objects and locations.
std::vector<WorldVariables::Indexed> WorldVariables::AllInSavedOrder() const {
  std::vector<Indexed> all;
  all.reserve(Count());
  auto add = [&](Kind kind, const auto& map) {
    for (const auto* entry : InSavedOrder(kind, map)) all.push_back(Indexed{kind, entry->first});
  };
  auto add_kind = [&](Kind kind) {
    switch (kind) {
      case kInt: add(kind, ints); break;
      case kBool: add(kind, bools); break;
      case kFloat: add(kind, floats); break;
      case kString: add(kind, strings); break;
      case kObject: add(kind, objects); break;
      case kLocation: add(kind, locations); break;
      case kKindCount: break;
    }
  };
  // One bit per kind already added. A kind repeated in kind_order, or a byte that is no kind, is
  // skipped, so no variable appears twice.
  uint32_t done = 0;
  for (uint8_t kind : kind_order) {
    if (kind >= kKindCount || (done & (1u << kind)) != 0) continue;
    done |= 1u << kind;
    add_kind(static_cast<Kind>(kind));
  }
  // The first pass takes the remaining kinds whose bit is set in listed_kinds, the second those
  // without it. Both walk in Kind order, and together they reach every kind that kind_order left
  // out.
  for (const bool listed_pass : {true, false}) {
    for (uint8_t kind = 0; kind < kKindCount; ++kind) {
      const bool was_listed = (listed_kinds & (1u << kind)) != 0;
      if ((done & (1u << kind)) != 0 || was_listed != listed_pass) continue;
      done |= 1u << kind;
      add_kind(static_cast<Kind>(kind));
    }
  }
  return all;
}

// Views into the map's keys, in its present entry order. Adding or erasing a variable of this kind
// may leave them dangling.
std::vector<std::string_view> WorldVariables::Names(Kind kind) const {
  std::vector<std::string_view> names;
  auto add = [&names](const auto& map) {
    names.reserve(map.size());
    for (const auto& entry : map) names.push_back(entry.first);
  };
  switch (kind) {
    case kInt: add(ints); break;
    case kBool: add(bools); break;
    case kFloat: add(floats); break;
    case kString: add(strings); break;
    case kObject: add(objects); break;
    case kLocation: add(locations); break;
    case kKindCount: break;
  }
  return names;
}

// Shrinking can move the entries, so iterators, references and name views taken earlier must not
// be used afterwards.
void WorldVariables::Fit() {
  ints.Fit();
  floats.Fit();
  strings.Fit();
  objects.Fit();
  locations.Fit();
  bools.Fit();
  name_order.shrink_to_fit();
}

// Appends one packed entry that ForEachListedName decodes, so the two must change together. The
// length goes lowest 7 bits first, with bit 7 set while more groups follow: a 200-byte name gives
// the kind byte, 0xC8, 0x01 and then its 200 bytes.
void WorldVariables::AddListedName(Kind kind, std::string_view name) {
  name_order += static_cast<char>(kind);
  size_t length = name.size();
  // The body runs at least once, so that an empty name still writes a length byte of 0. Without it
  // the reader would take the next entry's kind byte for the length.
  do {
    const auto group = static_cast<unsigned char>(length & 0x7F);
    length >>= 7;
    name_order += static_cast<char>(length != 0 ? group | 0x80 : group);
  } while (length != 0);
  name_order += name;
}

const WorldEventField* WorldEventFields(size_t& count) {
  count = std::size(kEventFields);
  return kEventFields;
}

// The index found also selects the entry of World::event.values.
std::optional<size_t> FindWorldEventField(std::string_view name) {
  for (size_t i = 0; i < std::size(kEventFields); ++i) {
    if (name == kEventFields[i].name) return i;
  }
  return std::nullopt;
}

// The pointer leads into the object's script list and lasts until that list changes. An event
// stored with an empty resref still gives a non-null pointer.
const std::string* WorldObject::FindScript(std::string_view event) const {
  for (const WorldScript& script : details().scripts) {
    if (script.event == event) return &script.resref;
  }
  return nullptr;
}

// Replacing keeps the event's place in the list and keeps each event there at most once. An empty
// resref is stored like any other; it does not remove the event.
void WorldObject::SetScript(std::string_view event, std::string script_resref) {
  std::vector<WorldScript>& scripts = EditDetails().scripts;
  for (WorldScript& script : scripts) {
    if (script.event == event) {
      script.resref = std::move(script_resref);
      return;
    }
  }
  scripts.push_back(WorldScript{std::string(event), std::move(script_resref)});
}

// The module has to be the first object added: that is what gives it id 1 (MODULE_ID) and makes
// Module(), which returns the front of the list, correct.
World::World() {
  event.values.resize(std::size(kEventFields));
  WorldObject* module = Add(WorldKind::kModule, WorldObjectType::kNone, "module");
  assert(module != nullptr && module->id == MODULE_ID);
  (void)module;
}

// Keys are never dropped, so a destroyed object's id is still returned; a caller that wants only
// present objects must pass it through Find or IsValid.
ObjectId World::FindByKey(std::string_view key) const {
  // KeySlot needs a table with slots: with none, its mask would wrap round to all ones and the
  // index would fall outside the vector.
  if (key_slots_.empty()) return INVALID_OBJECT_ID;
  const uint32_t id = key_slots_[KeySlot(key)];
  return id == 0 ? INVALID_OBJECT_ID : ObjectId{id};
}

// Destroyed objects stay in the tag list and are passed over without being counted. With ids 5, 8
// and 9 under a tag and 8 destroyed, nth 1 gives 9.
ObjectId World::FindByTag(std::string_view tag, int32_t nth) const {
  if (nth < 0) return INVALID_OBJECT_ID;
  auto found = tags_.find(tag);
  if (found == tags_.end()) return INVALID_OBJECT_ID;
  int32_t seen = 0;
  for (ObjectId id : found->second) {
    if (!IsValid(id)) continue;
    if (seen++ == nth) return id;
  }
  return INVALID_OBJECT_ID;
}

std::string World::Describe(ObjectId id) const {
  if (id == INVALID_OBJECT_ID) return "OBJECT_INVALID";
  // FindAny rather than Find, so that messages can still name an object after it is destroyed.
  const WorldObject* object = FindAny(id);
  if (object != nullptr) return object->key;
  char text[32];
  std::snprintf(text, sizeof text, "object 0x%08X", static_cast<unsigned>(PlainObjectId(id).value));
  return text;
}

// The id is the object's place in the list plus one, which FindAny relies on; objects are
// therefore never taken out of the list. When the key is taken nothing is stored, and the next
// call uses the same id.
WorldObject* World::Add(WorldKind kind, WorldObjectType type, std::string key) {
  const ObjectId id{static_cast<uint32_t>(objects_.size() + 1)};
  // Must come before KeySlot: growing the table moves the slots, and a slot number found earlier
  // would then be wrong.
  ReserveKeys(objects_.size() + 1);
  // One lookup: the key is taken, or its free slot takes the new id.
  const size_t slot = KeySlot(key);
  if (key_slots_[slot] != 0) return nullptr;
  auto object = std::make_unique<WorldObject>();
  object->id = id;
  object->kind = kind;
  object->type = type;
  object->key = std::move(key);
  // The object joins the list before its id enters the key table, because KeySlot reads the key of
  // every id it meets through objects_.
  objects_.push_back(std::move(object));
  key_slots_[slot] = id.value;
  return objects_.back().get();
}

// The key is the stem, "#" and the new id: with 41 objects made, stem "chest" gives "chest#42",
// and an empty stem gives "object#42".
WorldObject& World::Create(WorldObjectType type, std::string_view stem) {
  // created_ never goes down, so destroying objects makes no room under the limit. Objects added
  // directly through Add are not counted.
  if (created_ >= MAX_CREATED_OBJECTS) {
    throw std::runtime_error("too many objects created (" + std::to_string(MAX_CREATED_OBJECTS) + " in a run)");
  }
  ++created_;
  const ObjectId next{static_cast<uint32_t>(objects_.size() + 1)};
  std::string base(stem.empty() ? std::string_view("object") : stem);
  base += '#';
  base += std::to_string(next.value);
  std::string key = base;
  // A key already in the world may have the same "#number" form, so the base is tried first and
  // then ".2", ".3" and so on. This leaves Add a free key, which the assert below expects.
  for (int extra = 2; FindByKey(key) != INVALID_OBJECT_ID; ++extra) key = base + "." + std::to_string(extra);
  WorldObject* object = Add(WorldKind::kObject, type, std::move(key));
  assert(object != nullptr);
  return *object;
}

// The index and object.tag have to change together, since the old tag is what finds the list to
// leave. Code that assigns object.tag directly would make FindByTag answer wrongly.
void World::SetTag(WorldObject& object, std::string tag) {
  if (tag == object.tag) return;
  if (!object.tag.empty()) {
    auto old_list = tags_.find(object.tag);
    if (old_list != tags_.end()) EraseId(old_list->second, object.id);
  }
  if (!tag.empty()) {
    std::vector<ObjectId>& ids = tags_[tag];
    // Inserting at the sorted place keeps the list ascending whatever order tags are set in:
    // adding 5 to {3, 9} gives {3, 5, 9}. FindByTag's numbering depends on it.
    ids.insert(std::lower_bound(ids.begin(), ids.end(), object.id), object.id);
  }
  object.tag = std::move(tag);
}

// Entry 0 exists from the start and is empty, so both number 0 and a number outside the list mean
// the table's order.
const std::vector<uint8_t>& World::FieldOrder(const WorldObject& object) const {
  return object.field_order < field_orders_.size() ? field_orders_[object.field_order] : field_orders_[0];
}

// An order met before gets its existing number back. The order's bytes are held as a string
// because the standard library has no hash for a vector of bytes.
uint16_t World::AddFieldOrder(const std::vector<uint8_t>& order) {
  if (order.empty()) return 0;
  std::string bytes(order.begin(), order.end());
  auto found = field_order_numbers_.find(bytes);
  if (found != field_order_numbers_.end()) return found->second;
  // The list includes the empty entry 0, so 65,535 is the last number given; a further one would
  // not fit in field_order.
  if (field_orders_.size() > std::numeric_limits<uint16_t>::max()) return 0;
  const auto number = static_cast<uint16_t>(field_orders_.size());
  field_orders_.push_back(order);
  field_order_numbers_.emplace(std::move(bytes), number);
  return number;
}

void World::Reserve(size_t objects) {
  objects_.reserve(objects);
  ReserveKeys(objects);
}

// The table's size is a power of two, so masking replaces a remainder and lets the probe wrap: in
// 64 slots, a key whose home slot 63 is occupied by another goes on to slot 0. The loop ends
// because the table is at most half full, so a free slot is always met.
size_t World::KeySlot(std::string_view key) const {
  const size_t mask = key_slots_.size() - 1;
  for (size_t i = std::hash<std::string_view>{}(key) & mask;; i = (i + 1) & mask) {
    const uint32_t id = key_slots_[i];
    if (id == 0 || objects_[id - 1]->key == key) return i;
  }
}

void World::ReserveKeys(size_t keys) {
  // 64 slots serve 32 keys; the 33rd needs 66 and doubles the table to 128.
  if (keys * 2 <= key_slots_.size()) return;
  size_t slots = 64;
  while (slots < keys * 2) slots *= 2;
  // Every id is placed afresh because its home slot depends on the table's size. The keys are read
  // from the objects, so each id in the old table must already have its object in objects_.
  std::vector<uint32_t> old = std::move(key_slots_);
  key_slots_.assign(slots, 0);
  for (uint32_t id : old) {
    if (id != 0) key_slots_[KeySlot(objects_[id - 1]->key)] = id;
  }
}

// FindAny also reaches a destroyed holder. Destroy needs that: it marks the holder first, and the
// items it carried must still be taken out of its lists.
void World::DropItem(WorldObject& item) {
  WorldObject* holder = FindAny(item.possessor);
  item.possessor = INVALID_OBJECT_ID;
  if (holder == nullptr) return;
  WorldCreatureFields& contents = holder->EditCreature();
  EraseId(contents.inventory, item.id);
  for (ObjectId& slot : contents.equipped) {
    if (slot == item.id) slot = INVALID_OBJECT_ID;
  }
}

// Dropping first keeps the item in one holder's lists at a time. Giving an item to the holder it
// already has moves it to the end of the inventory, and unequips it if it was in a slot.
void World::GiveItem(WorldObject& item, WorldObject& holder) {
  DropItem(item);
  holder.EditCreature().inventory.push_back(item.id);
  item.possessor = holder.id;
}

// The module and areas are left alone, as are unknown ids and objects already destroyed. The tag
// index and the key table keep the id.
void World::Destroy(ObjectId id) {
  WorldObject* object = Find(id);
  if (object == nullptr || object->kind != WorldKind::kObject) return;
  // Set before the items are destroyed, so that a call coming back to this object finds nothing
  // and returns.
  object->destroyed = true;
  DropItem(*object);
  // What it carried goes with it (copied: Destroy changes the lists).
  std::vector<ObjectId> carried = object->creature().inventory;
  for (ObjectId slot : object->creature().equipped) {
    if (slot != INVALID_OBJECT_ID) carried.push_back(slot);
  }
  // Returning here keeps EditCreature from making the creature part for an object that carried
  // nothing.
  if (carried.empty()) return;
  for (ObjectId item : carried) Destroy(item);
  // Each item destroyed above has already left through DropItem. This clears ids that named no
  // present object, for which Destroy returned without touching the lists.
  object->EditCreature().inventory.clear();
  object->EditCreature().equipped.fill(INVALID_OBJECT_ID);
}

const WorldObject& World::Outermost(const WorldObject& object) const {
  // Holders nest (a bag in a chest); the depth bound only guards against
  // a cycle that GiveItem never makes.
  const WorldObject* place = &object;
  // Find stops the walk at a holder that is destroyed or unknown; the last object reached is then
  // the answer.
  for (int depth = 0; place->possessor != INVALID_OBJECT_ID && depth < 64; ++depth) {
    const WorldObject* holder = Find(place->possessor);
    if (holder == nullptr) break;
    place = holder;
  }
  return *place;
}

// An area counts as being in itself. For a held item its own area field is ignored and the
// outermost holder's is used.
ObjectId World::AreaOf(const WorldObject& object) const {
  if (object.kind == WorldKind::kArea) return object.id;
  return Outermost(object).area;
}

// Position and facing come from the outermost holder too, so an item in a bag in a chest gives the
// chest's place.
WorldLocation World::LocationOf(const WorldObject& object) const {
  const WorldObject& place = Outermost(object);
  WorldLocation location;
  location.area = AreaOf(object);
  location.position = place.position;
  location.facing = place.facing;
  return location;
}

// Every object made here, carried items included, goes through Create and counts towards its
// limit, so copying a full container can raise its error partway.
WorldObject& World::Copy(const WorldObject& source, bool copy_locals) {
  const std::string& resref = source.details().resref;
  WorldObject& copy = Create(source.type, resref.empty() ? source.key : resref);
  const WorldFieldRow* rows = WorldFieldRows();
  for (size_t i = 0; i < WORLD_FIELD_COUNT; ++i) {
    const WorldFieldRow& row = rows[i];
    if (!row.copied) continue;
    switch (row.type) {
      // The tag goes through SetTag so that the copy enters the tag index; copying the member
      // alone would leave it out of FindByTag.
      case WorldFieldType::kTag: SetTag(copy, source.tag); break;
      case WorldFieldType::kScripts:
        // Tested first so that a source without scripts does not make the copy's details part.
        if (!source.details().scripts.empty()) copy.EditDetails().scripts = source.details().scripts;
        break;
      default: CopyFieldValue(row, source, copy); break;
    }
  }
  if (copy_locals && source.locals().Count() != 0) {
    WorldVariables& locals = copy.EditLocals();
    locals = source.locals();
    // These fields record how a world file listed the source's variables. The copy came from no
    // file, so it starts without them and its variables are saved in the default order.
    locals.listed = false;
    locals.listed_kinds = 0;
    locals.kind_order.clear();
    locals.name_order.clear();
  }
  // What it carries is copied too. Objects never move in memory, so the
  // references stay good while more are made.
  for (ObjectId item : std::vector<ObjectId>(source.creature().inventory)) {
    const WorldObject* original = Find(item);
    // Carried items keep their locals whatever copy_locals says, and the call recurses, so a bag's
    // contents are copied with it. Ids that name no present object are skipped.
    if (original != nullptr) GiveItem(Copy(*original, true), copy);
  }
  for (size_t slot = 0; slot < INVENTORY_SLOT_COUNT; ++slot) {
    const WorldObject* original = Find(source.creature().equipped[slot]);
    if (original == nullptr) continue;
    WorldObject& item_copy = Copy(*original, true);
    // Slot and possessor are set by hand because GiveItem would put the item in the inventory.
    // Both are needed: DropItem and Outermost go from the item to its holder, while Destroy goes
    // from the holder to its slots.
    item_copy.possessor = copy.id;
    copy.EditCreature().equipped[slot] = item_copy.id;
  }
  return copy;
}
