// world/world_file.h: the JSON world file, read into a World and
// written back from one.
//
// The format (every part optional; the README and the manual page show a
// complete example):
//
//   { "module":  { "key", "tag", "name", "resref", "scripts", "locals",
//                  "entry_area", "entry_position": [x, y, z], "entry_facing" },
//     "areas":   [ { "key", "tag", "name", "resref", "scripts", "locals" } ],
//     "objects": [ { "key", "type", "tag", "name", "resref", "area",
//                    "position": [x, y, z], "facing", "locals",
//                    "pc", "dm", "master", "gold", "inventory": [keys],
//                    "equipped": { slot: key }, "hit_points",
//                    "scripts": { event: resref }, ... } ],
//     "globals": { "int": {...}, "bool": {...}, "float": {...}, "string": {...} },
//     "self":    key,
//     "event":   { "entering": key, "pc_speaker": key, ... } }
//
// "locals" groups the variables by kind: { "int": { name: 5 }, "float":
// {...}, "string": {...}, "object": { name: key }, "location": { name:
// { "area": key, "position": [x, y, z], "facing": f } } }. Objects refer to
// each other by key (null: no object), in any order.
//
// Reading is strict: an unknown field, object type, local kind, slot or key,
// a value of the wrong type, a number out of range, a duplicate field name
// or a key used twice ends the load with a WorldFileError naming the file
// and the line and column of a syntax error or the path of a content error
// (objects[2].locals.int.count). Texts must be UTF-8 (the JSON reader
// refuses anything else) and reach scripts byte for byte. Nothing in the
// format nests more than a few levels, so deep nesting is refused at its
// first bracket; numbers that do not fit their field (an int beyond 32
// bits, a float beyond the range of a float, a number beyond a double) are
// refused as well. No JSON tree is built: a load takes memory in proportion
// to the world it makes.
//
// The fields of the module, areas and objects are the rows of the field
// table (world_fields.h).
//
// Writing gives the same format: a world read and written unchanged gives
// back the same JSON content (fields that the file gave are written even at
// their default; others only when they differ from it). Parts, objects,
// their fields, event scripts, the kinds and names of variables and the
// event's fields keep the order the file gave them in, and what the file
// did not give comes after (names of a kind given in byte order stay in
// byte order), so a saved world written as the writer lays it out (two
// spaces a level, a field a line) is the text it read. Destroyed objects
// are left out, and references to them are written as null. Texts a script
// made that are not UTF-8 are written with U+FFFD for each invalid byte;
// floats that are not finite are written as 0 (NaN) or the largest float of
// their sign.
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "world/world.h"

// A world file larger than this is refused (as not valid) before it is read.
inline constexpr uint64_t WORLD_MAX_FILE_SIZE = uint64_t{1} << 30;

class WorldFileError : public std::runtime_error {
 public:
  enum Kind { kCannotRead, kNotValid };
  WorldFileError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind GetKind() const { return kind_; }

 private:
  Kind kind_;
};

// Reads the world file at `path` (resolved like every input path).
std::unique_ptr<World> ReadWorldFile(const std::string& path);
// Builds a world from JSON text; `source` names it in messages.
std::unique_ptr<World> ParseWorld(std::string_view text, const std::string& source);

// A world file over a world that holds objects already (the module's): an
// area or object whose key the world has changes that object (the file
// gives only what differs: its fields replace the object's, its locals are
// added to the object's, an "inventory" or "equipped" the file gives
// replaces the object's, and "type" may be left out but must be the
// object's); any other key adds an object, with the next id. A key of the
// world's that the file gives as an area when it is an object (or the other
// way round) is refused, and so is a key given twice in the file. On a
// WorldFileError the world may be half changed.
void ParseWorldOnto(World& world, std::string_view text, const std::string& source);
void ReadWorldFileOnto(World& world, const std::string& path);

// The world as JSON text, ending in a newline.
std::string WorldToJson(const World& world);
// Writes WorldToJson to `path`, replacing the file. False, with the reason
// in `error`, when it cannot be written.
bool WriteWorldFile(const World& world, const std::string& path, std::string& error);
