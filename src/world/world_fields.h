// world/world_fields.h: the table of the fields of the module, an area and
// an object. The world file's reader and writer, the copy of an object and
// the host's one-field actions all walk it, so that a field is one row.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "world/world.h"

// How a field's value is held and written.
enum class WorldFieldType : uint8_t {
  kKey,           // the object's key (made before anything refers to it)
  kType,          // the object type's name
  kTag,           // text, changed through World::SetTag (the tag index follows)
  kText,          // `text`
  kFlag,          // `flag`, true or false
  kOwnedByPlayer, // owned_by_player: true, false or not given (then `pc`)
  kInt,           // `number`
  kFloat,         // `real`
  kVector,        // `vector`, [x, y, z]
  kReference,     // `reference`, an object key or null
  kArea,          // `reference`, an area's key or null
  kInventory,     // inventory: item keys, carried
  kEquipped,      // equipped: {slot: item key}
  kScripts,       // scripts: {event: resref}
  kLocals,        // locals: by kind
  kEffects,       // effects: the effects still on the object (world_effects.h)
  // The creature sheet's family.
  kNumbers,       // `numbers`: an array of integers, or of arrays of `width` integers
  kReputation,    // reputation: {faction: {toward faction: 0..100}}
};

// Where a field's value is: a member of the object, or of one of its parts
// (world.h). Read gives the part's default while the part is not made;
// Write makes it.
template <typename T>
struct WorldFieldPlace {
  T WorldObject::*member = nullptr;
  const T& (*read)(const WorldObject&) = nullptr;
  T& (*write)(WorldObject&) = nullptr;
  uint8_t part = 0;  // the part's WorldObject::PartBit; 0 for a member

  constexpr WorldFieldPlace() = default;
  constexpr WorldFieldPlace(T WorldObject::*own) : member(own) {}
  constexpr WorldFieldPlace(const T& (*reader)(const WorldObject&), T& (*writer)(WorldObject&), uint8_t part_bit)
      : read(reader), write(writer), part(part_bit) {}
  constexpr explicit operator bool() const { return member != nullptr || read != nullptr; }
  const T& Read(const WorldObject& object) const { return member != nullptr ? object.*member : read(object); }
  T& Write(WorldObject& object) const { return member != nullptr ? object.*member : write(object); }
};

// Which objects have a field.
enum class WorldFieldScope : uint8_t { kObjects, kAll, kModule };

struct WorldFieldRow {
  WorldField id;
  const char* name;  // as the world file names it
  WorldFieldType type;
  WorldFieldScope scope = WorldFieldScope::kObjects;
  bool copied = false;  // a copy of the object (CopyObject, CopyItem) takes it
  WorldFieldPlace<std::string> text = {};
  WorldFieldPlace<bool> flag = {};
  WorldFieldPlace<int32_t> number = {};
  WorldFieldPlace<float> real = {};
  WorldFieldPlace<WorldVector> vector = {};
  WorldFieldPlace<ObjectId> reference = {};
  int32_t fallback = 0;  // kInt, kFlag: the default value
  // The actions that answer and set this one field alone (nullptr: none);
  // `absent` is the getter's answer when there is no such object.
  const char* getter = nullptr;
  const char* setter = nullptr;
  int32_t absent = 0;
  // kNumbers: the member, the integers per element (0: plain integers, one
  // per element), the elements there must be (0: any), and the shape the
  // reader's message names.
  WorldFieldPlace<std::vector<int32_t>> numbers = {};
  size_t width = 0;
  size_t count = 0;
  const char* shape = nullptr;
};

// The rows, one per WorldField, in its order (the order of the world file).
const WorldFieldRow* WorldFieldRows();
inline const WorldFieldRow& WorldFieldRowOf(WorldField field) { return WorldFieldRows()[static_cast<size_t>(field)]; }
// The field of `name`, or nothing.
std::optional<WorldField> FindWorldField(std::string_view name);
// Whether objects of `kind` have the field of `row`.
inline bool HasField(const WorldFieldRow& row, WorldKind kind) {
  switch (row.scope) {
    case WorldFieldScope::kAll: return true;
    case WorldFieldScope::kModule: return kind == WorldKind::kModule;
    case WorldFieldScope::kObjects: return kind == WorldKind::kObject;
  }
  return false;
}
// The part (WorldObject::PartBit) that holds the field of `row`, 0 when
// the object holds it or it is no plain value.
inline uint8_t PartOfField(const WorldFieldRow& row) {
  return row.text.part | row.flag.part | row.number.part | row.real.part | row.vector.part | row.reference.part |
         row.numbers.part;
}
// Copies the value of one field that holds a plain value (text, flag, int,
// float, vector, reference); nothing for the others.
void CopyFieldValue(const WorldFieldRow& row, const WorldObject& from, WorldObject& to);
