// base/object_id.h: the identifier of a game object as scripts see it.
#pragma once

#include <cstdint>

// Unsigned 32-bit identifier of a game object. A type of its own, so that no
// other number (an int result, a count, a stack cell) can stand where an
// object is meant, nor an object where a number is: an id is made from its
// bits explicitly, and `value` is the 32 bits as the stack's cells, world
// files and messages hold them. Arithmetic on ids (masks, allocation) is done
// on `value`, where it is plain to see.
struct ObjectId {
  uint32_t value = 0;

  constexpr ObjectId() = default;
  constexpr explicit ObjectId(uint32_t v) : value(v) {}
  friend constexpr bool operator==(ObjectId, ObjectId) = default;
  friend constexpr auto operator<=>(ObjectId, ObjectId) = default;
};
static_assert(sizeof(ObjectId) == 4, "an ObjectId is its 32 bits");

// The object id that means "no object".
inline constexpr ObjectId INVALID_OBJECT_ID{0x7F000000u};

// The engine form of an id: the game hands scripts ids with bit 31 set (on
// every id but INVALID_OBJECT_ID), and takes ids with or without it. Ids are
// kept plain (bit 31 clear); two ids that differ in bit 31 alone name the
// same object.
inline constexpr uint32_t OBJECT_ID_ENGINE_BIT = 0x80000000u;
constexpr ObjectId EngineObjectId(ObjectId id) {
  return id == INVALID_OBJECT_ID ? id : ObjectId{id.value | OBJECT_ID_ENGINE_BIT};
}
constexpr ObjectId PlainObjectId(ObjectId id) { return ObjectId{id.value & ~OBJECT_ID_ENGINE_BIT}; }
constexpr bool SameObject(ObjectId a, ObjectId b) { return PlainObjectId(a) == PlainObjectId(b); }
