// base/object_id.h: the identifier of a game object as scripts see it.
#pragma once

#include <cstdint>

// Unsigned 32-bit identifier of a game object.
using ObjectId = uint32_t;

// The object id that means "no object".
inline constexpr ObjectId INVALID_OBJECT_ID = 0x7F000000u;
