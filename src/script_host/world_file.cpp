// script_host/world_file.cpp: reading and writing the JSON world file.
//
// Reading parses the text into a JSON tree with a SAX handler of our own
// (the library's tree builder keeps the last of two equal field names and
// nests as deep as the input does; ours refuses both), then walks the tree
// twice: the first pass makes every object so that its key has an id, the
// second resolves the references between them (areas, masters, inventories,
// object and location locals, the event, self).
#include "script_host/world_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "platform/file.h"

using Json = nlohmann::json;

namespace {

// ---- Parsing into a tree.

// Where a value sits in the file, built into text only for a message.
struct JsonPath {
  // Nodes link upwards to variables in the calling functions, so making a path allocates nothing
  // while the file reads well. A path is valid only as long as its parent node and the text behind
  // `key` live, so pass it down as an argument and do not store it.
  const JsonPath* parent = nullptr;
  std::string_view key;  // a field name, or empty for an array element
  size_t index = 0;
  bool is_index = false;

  JsonPath Field(std::string_view name) const { return JsonPath{this, name, 0, false}; }
  JsonPath Element(size_t i) const { return JsonPath{this, {}, i, true}; }

  // Collects the nodes from the leaf up, stopping at the root, which is neither an index nor has a
  // key, then prints them in reverse. An index attaches directly and a later field gets a dot: the
  // chain locals, 2, objects comes out as "objects[2].locals".
  std::string Text() const {
    std::vector<const JsonPath*> chain;
    for (const JsonPath* p = this; p != nullptr && (p->is_index || !p->key.empty()); p = p->parent) {
      chain.push_back(p);
    }
    std::string text;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      if ((*it)->is_index) {
        text += '[';
        text += std::to_string((*it)->index);
        text += ']';
      } else {
        if (!text.empty()) text += '.';
        text += (*it)->key;
      }
    }
    return text.empty() ? std::string("the top level") : text;
  }
};

// Being [[noreturn]], it lets functions such as Int end on a failed check without a return value,
// and code after a check may rely on the check having held.
[[noreturn]] void FailAt(const std::string& source, const std::string& where, const std::string& what) {
  throw WorldFileError(WorldFileError::kNotValid, "World file '" + source + "', at " + where + ": " + what);
}

// Builds the tree like the library's own builder, but refuses a field name
// given twice in one object and nesting deeper than WORLD_MAX_DEPTH, and
// keeps what it needs to say where such a fault is.
class TreeBuilder {
 public:
  // The parser calls one of the members below for each token. A false result stops the parse and
  // makes sax_parse return false, so a member that returns false has to leave the reason in error_
  // first.
  explicit TreeBuilder(Json& root) : root_(root) {}

  bool null() { return Add(Json(nullptr)); }
  bool boolean(bool value) { return Add(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return Add(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return Add(Json(value)); }
  bool number_float(Json::number_float_t value, const std::string& /*text*/) { return Add(Json(value)); }
  bool string(std::string& value) { return Add(Json(std::move(value))); }
  bool binary(Json::binary_t& /*value*/) { return Add(Json()); }

  bool start_object(size_t /*size*/) { return Open(Json::object()); }
  bool start_array(size_t /*size*/) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  // Creates the value slot together with the name and keeps a pointer to it for the value that the
  // parser reports next. try_emplace leaves an existing entry alone, so a second "tag" in one
  // object is seen here before it could replace the first.
  bool key(std::string& name) {
    Frame& frame = stack_.back();
    auto [position, inserted] = frame.value->get_ref<Json::object_t&>().try_emplace(std::move(name));
    if (!inserted) {
      error_ = "the field \"" + position->first + "\" is given twice";
      error_path_ = JoinPath(PathText(), position->first);
      return false;
    }
    // Both pointers go into a map node, which stays where it is when more fields are added, so
    // they hold until the next key of this object overwrites them.
    frame.pending = &position->second;
    frame.pending_key = &position->first;
    return true;
  }

  // Marks the fault as one of syntax, which ParseTree reports by line and column. The faults the
  // builder finds itself have a path instead and leave syntax_error_ false.
  bool parse_error(size_t byte, const std::string& /*last_token*/, const nlohmann::detail::exception& e) {
    syntax_error_ = true;
    error_byte_ = byte;
    error_ = e.what();
    return false;
  }

  bool syntax_error() const { return syntax_error_; }
  size_t error_byte() const { return error_byte_; }
  const std::string& error() const { return error_; }
  const std::string& error_path() const { return error_path_; }

 private:
  // One frame per open object or array, the root first. `value` may point into the vector of an
  // outer array, which is sound because an array gains elements only while it is the innermost
  // open container; no frame then points at one of its elements, and growing the vector
  // invalidates nothing in use.
  struct Frame {
    Json* value;
    Json* pending = nullptr;               // the value slot of the last key (objects)
    const std::string* pending_key = nullptr;
  };

  static std::string JoinPath(const std::string& path, const std::string& name) {
    return path.empty() ? name : path + "." + name;
  }

  // Describes the innermost open container by what its outer frames are busy with: the last
  // element of an array, the last key of an object. With a root object at key "objects", an array
  // of three elements and the third one open, this gives "objects[2]". The innermost frame adds
  // nothing, so key() appends its own name.
  std::string PathText() const {
    std::string text;
    for (size_t i = 1; i < stack_.size(); ++i) {
      const Frame& outer = stack_[i - 1];
      if (outer.value->is_array()) {
        text += '[' + std::to_string(outer.value->size() - 1) + ']';
      } else if (outer.pending_key != nullptr) {
        if (!text.empty()) text += '.';
        text += *outer.pending_key;
      }
    }
    return text;
  }

  // The slot the next value goes into.
  Json* Slot() {
    if (stack_.empty()) return &root_;
    Frame& frame = stack_.back();
    // An array has no keys, so its slot is made on demand by appending a null that the caller
    // overwrites at once. Calling Slot() twice for one value would leave an extra null element.
    if (frame.value->is_array()) {
      auto& array = frame.value->get_ref<Json::array_t&>();
      array.emplace_back();
      return &array.back();
    }
    // The grammar puts a key before each value of an object, so key() has set this pointer by now.
    return frame.pending;
  }

  bool Add(Json&& value) {
    *Slot() = std::move(value);
    return true;
  }

  bool Open(Json&& value) {
    // Tested before Slot() is called, so a refused container leaves no trace in its parent. The
    // limit counts open objects and arrays; plain values inside the deepest one are still
    // accepted. It also bounds the recursion when the tree is walked or freed.
    if (stack_.size() >= WORLD_MAX_DEPTH) {
      error_ = "nesting deeper than " + std::to_string(WORLD_MAX_DEPTH) + " levels";
      error_path_ = PathText();
      return false;
    }
    Json* slot = Slot();
    *slot = std::move(value);
    stack_.push_back(Frame{slot});
    return true;
  }

  // The parser has already matched the brackets, so there is a frame to pop and it is of the right
  // kind.
  bool Close() {
    stack_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Frame> stack_;
  bool syntax_error_ = false;
  size_t error_byte_ = 0;
  std::string error_;
  std::string error_path_;
};

// The library's message without its "[json.exception.parse_error.101]
// parse error at line 1, column 2: " preamble: we say where ourselves.
std::string SyntaxMessage(const std::string& what) {
  // Works in two steps: first the bracketed exception name goes, then the position with its colon.
  // A message in neither form passes through unchanged, so a different wording in the library
  // costs only tidiness.
  std::string text = what;
  const size_t bracket = text.find("] ");
  if (text.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) text.erase(0, bracket + 2);
  const size_t column = text.find(", column ");
  if (text.rfind("parse error at line ", 0) == 0 && column != std::string::npos) {
    // Searched from the column on, so that the colon found is the one closing the position. A
    // colon later in the message, such as in a quoted token, is kept.
    const size_t colon = text.find(": ", column);
    if (colon != std::string::npos) text.erase(0, colon + 2);
  } else if (text.rfind("parse error: ", 0) == 0) {
    text.erase(0, 13);
  }
  return text;
}

// Returns the whole tree or throws. Faults come in two forms: syntax errors are placed by line and
// column, found by counting line breaks up to the faulty byte, and structural ones (repeated name,
// too deep) by their path in the tree.
Json ParseTree(std::string_view text, const std::string& source) {
  Json root;
  TreeBuilder builder(root);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                                  /*strict=*/true, /*ignore_comments=*/false);
  if (ok) return root;
  if (builder.syntax_error()) {
    // The byte count is of the characters read, the faulty one included;
    // the end of the input counts as one more character.
    const size_t index = std::min(builder.error_byte() > 0 ? builder.error_byte() - 1 : 0, text.size());
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < index; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    const size_t column = index - line_start + 1;
    throw WorldFileError(WorldFileError::kNotValid, "World file '" + source + "', line " + std::to_string(line) +
                                                        ", column " + std::to_string(column) + ": " +
                                                        SyntaxMessage(builder.error()));
  }
  FailAt(source, builder.error_path().empty() ? std::string("the top level") : builder.error_path(),
         builder.error());
}

// ---- Reading the tree.

class WorldReader {
 public:
  WorldReader(const Json& root, std::string source, World& world)
      : root_(root), source_(std::move(source)), world_(world) {}

  // Top-level fields are first only collected, so their order in the file does not matter and the
  // passes below can run in the order they need. A fault throws at once and leaves the world half
  // filled; ParseWorld then drops it.
  void Read() {
    const JsonPath top;
    if (!root_.is_object()) Fail(top, "expected an object");
    const Json* module = nullptr;
    const Json* areas = nullptr;
    const Json* objects = nullptr;
    const Json* globals = nullptr;
    const Json* self = nullptr;
    const Json* event = nullptr;
    for (const auto& [name, value] : root_.items()) {
      if (name == "module") {
        module = &value;
      } else if (name == "areas") {
        areas = &value;
      } else if (name == "objects") {
        objects = &value;
      } else if (name == "globals") {
        globals = &value;
      } else if (name == "self") {
        self = &value;
      } else if (name == "event") {
        event = &value;
      } else {
        Fail(top.Field(name), "unknown field");
      }
    }

    // First pass: every object made, its key known.
    const JsonPath module_path = top.Field("module");
    if (module != nullptr) ReadModuleFields(*module, module_path);
    const JsonPath areas_path = top.Field("areas");
    if (areas != nullptr) {
      // Remembered apart from the objects themselves, so that an empty "areas" list is written
      // back as an empty list and not left out. listed_objects does the same for "objects".
      world_.listed_areas = true;
      ExpectArray(*areas, areas_path);
      for (size_t i = 0; i < areas->size(); ++i) MakeObject((*areas)[i], areas_path.Element(i), WorldKind::kArea);
    }
    const JsonPath objects_path = top.Field("objects");
    if (objects != nullptr) {
      world_.listed_objects = true;
      ExpectArray(*objects, objects_path);
      for (size_t i = 0; i < objects->size(); ++i) {
        MakeObject((*objects)[i], objects_path.Element(i), WorldKind::kObject);
      }
    }

    // Second pass: the references.
    if (module != nullptr) ReadReferences(world_.Module(), *module, module_path);
    // The second pass finds the objects by number and not by key. It relies on a fresh world whose
    // module comes first and on Add giving ids in the order of the calls: areas[0] is 2, areas[1]
    // is 3. Adding anything between the first-pass loops would shift this.
    if (areas != nullptr) {
      for (size_t i = 0; i < areas->size(); ++i) {
        ReadReferences(*world_.FindAny(static_cast<ObjectId>(2 + i)), (*areas)[i], areas_path.Element(i));
      }
    }
    if (objects != nullptr) {
      // Objects follow straight after the areas. With three areas, ids 2 to 4, objects[0] has id
      // 5; without an "areas" field it has id 2.
      const size_t first = 2 + (areas != nullptr ? areas->size() : 0);
      for (size_t i = 0; i < objects->size(); ++i) {
        ReadReferences(*world_.FindAny(static_cast<ObjectId>(first + i)), (*objects)[i],
                       objects_path.Element(i));
      }
    }
    if (globals != nullptr) ReadVariables(*globals, top.Field("globals"), world_.globals, true);
    // "self" may be null, meaning no object. self_given keeps that apart from a file without the
    // field, so that the null is written back.
    if (self != nullptr) {
      world_.self = ReadReference(*self, top.Field("self"));
      world_.self_given = true;
    }
    if (event != nullptr) ReadEvent(*event, top.Field("event"));
  }

 private:
  [[noreturn]] void Fail(const JsonPath& path, const std::string& what) const { FailAt(source_, path.Text(), what); }

  void ExpectObject(const Json& value, const JsonPath& path) const {
    if (!value.is_object()) Fail(path, "expected an object");
  }
  void ExpectArray(const Json& value, const JsonPath& path) const {
    if (!value.is_array()) Fail(path, "expected an array");
  }

  std::string String(const Json& value, const JsonPath& path) const {
    if (!value.is_string()) Fail(path, "expected a string");
    return value.get_ref<const std::string&>();
  }
  bool Bool(const Json& value, const JsonPath& path) const {
    if (!value.is_boolean()) Fail(path, "expected true or false");
    return value.get<bool>();
  }
  // Only integer literals pass: 3.0 and 1e3 are floating point to the parser and are refused, not
  // rounded. Each failed range check falls through to the one message at the end.
  int32_t Int(const Json& value, const JsonPath& path) const {
    if (value.is_number_integer()) {
      // The parser stores literals without a minus sign as unsigned. They are compared as uint64_t
      // because a large one would turn negative as int64_t: 18446744073709551615 would become -1
      // and pass the range check.
      if (value.is_number_unsigned()) {
        const uint64_t number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
          return static_cast<int32_t>(number);
        }
      } else {
        const int64_t number = value.get<int64_t>();
        if (number >= std::numeric_limits<int32_t>::min() && number <= std::numeric_limits<int32_t>::max()) {
          return static_cast<int32_t>(number);
        }
      }
    }
    Fail(path, "expected an integer from -2147483648 to 2147483647");
  }
  // Whole numbers are welcome here as well as fractions. The writer depends on that, since it
  // writes the float 3.0 as "3".
  float Float(const Json& value, const JsonPath& path) const {
    if (!value.is_number()) Fail(path, "expected a number");
    const double number = value.get<double>();
    // The range is checked on the double, before the cast, because converting a double outside the
    // range of float is undefined behaviour. 1e39 is a valid double and is refused here.
    if (!std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max()) {
      Fail(path, "number out of the range of a float");
    }
    return static_cast<float>(number);
  }
  // Exactly three elements, none optional. Each is read under its own path, so a bad y is reported
  // at "position[1]" and not at the whole vector.
  WorldVector Vector(const Json& value, const JsonPath& path) const {
    if (!value.is_array() || value.size() != 3) Fail(path, "expected an array of three numbers [x, y, z]");
    return WorldVector{Float(value[0], path.Element(0)), Float(value[1], path.Element(1)),
                       Float(value[2], path.Element(2))};
  }
  std::string Key(const Json& value, const JsonPath& path) const {
    std::string key = String(value, path);
    if (key.empty()) Fail(path, "a key must not be empty");
    return key;
  }

  // A reference by key; null is no object.
  ObjectId ReadReference(const Json& value, const JsonPath& path) const {
    // Usable only once the first pass is complete: then a reference may name an object that stands
    // later in the file, or the object itself. A key nothing was made for is an error, while null
    // is a deliberate "none".
    if (value.is_null()) return INVALID_OBJECT_ID;
    if (!value.is_string()) Fail(path, "expected an object key (a string) or null");
    const ObjectId id = world_.FindByKey(value.get_ref<const std::string&>());
    if (id == INVALID_OBJECT_ID) Fail(path, "unknown object key \"" + value.get_ref<const std::string&>() + "\"");
    return id;
  }

  // No field is required; one that is absent keeps the value a new WorldLocation has. Because of
  // "area" this needs the second pass, which is where location locals and event locations are
  // read.
  WorldLocation Location(const Json& value, const JsonPath& path) const {
    ExpectObject(value, path);
    WorldLocation location;
    for (const auto& [name, field] : value.items()) {
      const JsonPath at = path.Field(name);
      if (name == "area") {
        location.area = ReadReference(field, at);
        // The key may name anything in the world, so the kind is checked after the lookup. A null
        // area gives no object to check and is accepted.
        const WorldObject* area = world_.FindAny(location.area);
        if (area != nullptr && area->kind != WorldKind::kArea) Fail(at, "\"" + area->key + "\" is no area");
      } else if (name == "position") {
        location.position = Vector(field, at);
      } else if (name == "facing") {
        location.facing = Float(field, at);
      } else {
        Fail(at, "unknown field");
      }
    }
    return location;
  }

  // The module already exists in a new world and is filled in, not made. Its "key" is therefore
  // optional and may only repeat the fixed one. Fields of placed objects, such as "gold", are
  // refused as unknown.
  void ReadModuleFields(const Json& value, const JsonPath& path) {
    ExpectObject(value, path);
    WorldObject& module = world_.Module();
    for (const auto& [name, field] : value.items()) {
      const JsonPath at = path.Field(name);
      if (name == "key") {
        std::string key = Key(field, at);
        if (key != module.key) Fail(at, "the module's key is \"module\"");
      } else if (name == "locals") {
        continue;  // second pass
      } else if (!ReadCommonField(module, name, field, at)) {
        Fail(at, "unknown field");
      }
    }
  }

  // Makes one area or object and reads the fields that need no other object. `kind` comes from the
  // list the entry stands in; an entry of "objects" must also name its type, while an area has
  // none.
  void MakeObject(const Json& value, const JsonPath& path, WorldKind kind) {
    ExpectObject(value, path);
    auto key_field = value.find("key");
    if (key_field == value.end()) Fail(path, "no \"key\"");
    std::string key = Key(*key_field, path.Field("key"));
    WorldObjectType type = WorldObjectType::kNone;
    if (kind == WorldKind::kObject) {
      auto type_field = value.find("type");
      if (type_field == value.end()) Fail(path, "no \"type\"");
      const std::string name = String(*type_field, path.Field("type"));
      const auto found = ObjectTypeFromName(name);
      if (!found) Fail(path.Field("type"), "unknown object type \"" + name + "\"");
      type = *found;
    }
    // Key and type were looked up ahead of the loop because Add needs them, wherever they stand in
    // the entry. Add gives null when the key is taken, since references by key would then be
    // ambiguous.
    WorldObject* object = world_.Add(kind, type, key);
    if (object == nullptr) Fail(path.Field("key"), "the key \"" + key + "\" is used twice");

    for (const auto& [name, field] : value.items()) {
      const JsonPath at = path.Field(name);
      // These names are let through for ReadReferences, which ignores names it does not know. A
      // new reference field has to be added in both places: missing here it is refused as unknown,
      // missing there it is accepted and silently dropped.
      if (name == "key" || name == "type" || name == "locals" || name == "area" || name == "master" ||
          name == "inventory" || name == "equipped" || name == "controlled_character" || name == "current_target") {
        // An area shares this list but may have only "key" and "locals" from it, so "type" or
        // "inventory" on an area is an error and not ignored.
        if (kind == WorldKind::kArea && name != "key" && name != "locals") Fail(at, "unknown field");
        continue;  // read here or in the second pass
      }
      if (ReadCommonField(*object, name, field, at)) continue;
      if (kind == WorldKind::kArea || !ReadObjectField(*object, name, field, at)) Fail(at, "unknown field");
    }
  }

  // Fields the module, areas and objects share.
  bool ReadCommonField(WorldObject& object, const std::string& name, const Json& field, const JsonPath& at) {
    // Returns false for a name it does not handle and leaves it to the caller to try the next
    // reader or to fail. Nothing has been changed in that case.
    if (name == "tag") {
      world_.SetTag(object, String(field, at));
      // The given_fields bit records that the file had the field, whatever its value. The writer
      // skips values equal to the default, so without the bit an explicit empty tag would be lost
      // on writing.
      object.given_fields |= WorldObject::kTagField;
    } else if (name == "name") {
      object.name = String(field, at);
      object.given_fields |= WorldObject::kNameField;
    } else if (name == "resref") {
      object.resref = String(field, at);
      object.given_fields |= WorldObject::kResRefField;
    } else if (name == "description") {
      object.description = String(field, at);
      object.given_fields |= WorldObject::kDescriptionField;
    } else {
      return false;
    }
    return true;
  }

  // Handles the fields only placed objects have, whatever the object's type: "locked" is accepted
  // on a creature too. The names and bits here must agree with those in WriteObject, or a field
  // would not survive reading and writing.
  bool ReadObjectField(WorldObject& object, const std::string& name, const Json& field, const JsonPath& at) {
    using F = WorldObject;
    // These three helpers read a value and set its bit together, so that neither is forgotten. The
    // value is read first, and a wrong kind throws before the bit is set.
    auto text = [&](std::string& target, uint32_t bit) {
      target = String(field, at);
      object.given_fields |= bit;
    };
    auto flag = [&](bool& target, uint32_t bit) {
      target = Bool(field, at);
      object.given_fields |= bit;
    };
    auto number = [&](int32_t& target, uint32_t bit) {
      target = Int(field, at);
      object.given_fields |= bit;
    };
    if (name == "first_name") {
      text(object.first_name, F::kFirstNameField);
    } else if (name == "last_name") {
      text(object.last_name, F::kLastNameField);
    } else if (name == "position") {
      object.position = Vector(field, at);
      object.given_fields |= F::kPositionField;
    } else if (name == "facing") {
      object.facing = Float(field, at);
      object.given_fields |= F::kFacingField;
    } else if (name == "pc") {
      flag(object.pc, F::kPcField);
    } else if (name == "dm") {
      flag(object.dm, F::kDmField);
    } else if (name == "dm_possessed") {
      flag(object.dm_possessed, F::kDmPossessedField);
    } else if (name == "owned_by_player") {
      // Written out because the target is an optional<bool>, which the flag helper cannot take.
      // Its third state, no value, means the file did not say, and differs from false.
      object.owned_by_player = Bool(field, at);
      object.given_fields |= F::kOwnedField;
    } else if (name == "player_name") {
      text(object.player_name, F::kPlayerNameField);
    } else if (name == "faction") {
      text(object.faction, F::kFactionField);
    } else if (name == "gold") {
      number(object.gold, F::kGoldField);
    } else if (name == "stack_size") {
      number(object.stack_size, F::kStackSizeField);
    } else if (name == "charges") {
      number(object.charges, F::kChargesField);
    } else if (name == "identified") {
      flag(object.identified, F::kIdentifiedField);
    } else if (name == "base_item") {
      number(object.base_item, F::kBaseItemField);
    } else if (name == "value") {
      number(object.value, F::kValueField);
    } else if (name == "plot") {
      flag(object.plot, F::kPlotField);
    } else if (name == "locked") {
      flag(object.locked, F::kLockedField);
    } else if (name == "lockable") {
      flag(object.lockable, F::kLockableField);
    } else if (name == "key_required") {
      flag(object.key_required, F::kKeyRequiredField);
    } else if (name == "key_tag") {
      text(object.key_tag, F::kKeyTagField);
    } else {
      return false;
    }
    return true;
  }

  // Gives `item_id` to `holder`, for both inventory and equipment. The caller stores the id in its
  // own list or slot; this keeps the other direction, the item's possessor, in step with it.
  void Hold(WorldObject& holder, ObjectId item_id, const JsonPath& at) {
    WorldObject* item = world_.FindAny(item_id);
    // A null reference gets through ReadReference and ends here, so null is no valid inventory
    // entry. The equipment loop skips nulls before it calls this.
    if (item == nullptr) Fail(at, "expected an item key");
    if (item->type != WorldObjectType::kItem) Fail(at, "\"" + item->key + "\" is no item");
    // An item has one holder and one place. Listing it twice in an inventory, both as carried and
    // as equipped, or with two creatures fails at the second mention, which names the first
    // holder.
    if (item->possessor != INVALID_OBJECT_ID) {
      Fail(at, "\"" + item->key + "\" is already held by \"" + world_.Describe(item->possessor) + "\"");
    }
    item->possessor = holder.id;
  }

  // Second pass for one object. Names that the first pass has read are skipped without a word,
  // since unknown ones were refused there. For the module and the areas only "locals" does
  // anything here.
  void ReadReferences(WorldObject& object, const Json& value, const JsonPath& path) {
    using F = WorldObject;
    for (const auto& [name, field] : value.items()) {
      const JsonPath at = path.Field(name);
      if (name == "locals") {
        ReadVariables(field, at, object.locals, false);
      } else if (object.kind != WorldKind::kObject) {
        continue;
      } else if (name == "area") {
        object.area = ReadReference(field, at);
        const WorldObject* area = world_.FindAny(object.area);
        if (area != nullptr && area->kind != WorldKind::kArea) Fail(at, "\"" + area->key + "\" is no area");
        object.given_fields |= F::kAreaField;
      } else if (name == "master") {
        object.master = ReadReference(field, at);
        object.given_fields |= F::kMasterField;
      } else if (name == "controlled_character") {
        object.controlled = ReadReference(field, at);
        object.given_fields |= F::kControlledField;
      } else if (name == "current_target") {
        object.current_target = ReadReference(field, at);
        object.given_fields |= F::kTargetField;
      } else if (name == "inventory") {
        // Since items hold nothing, a holder is never an item itself: possession is one level deep
        // and cannot form a circle.
        if (object.type == WorldObjectType::kItem) Fail(at, "an item holds no inventory");
        ExpectArray(field, at);
        object.inventory.reserve(field.size());
        for (size_t i = 0; i < field.size(); ++i) {
          const JsonPath element = at.Element(i);
          const ObjectId item = ReadReference(field[i], element);
          Hold(object, item, element);
          object.inventory.push_back(item);
        }
        object.given_fields |= F::kInventoryField;
      } else if (name == "equipped") {
        if (object.type != WorldObjectType::kCreature) Fail(at, "only creatures equip items");
        ExpectObject(field, at);
        for (const auto& [slot_name, item_key] : field.items()) {
          const JsonPath slot_at = at.Field(slot_name);
          const auto slot = InventorySlotFromName(slot_name);
          if (!slot) Fail(slot_at, "unknown inventory slot \"" + slot_name + "\"");
          const ObjectId item = ReadReference(item_key, slot_at);
          // A null leaves the slot as empty as leaving its name out does.
          if (item == INVALID_OBJECT_ID) continue;
          Hold(object, item, slot_at);
          object.equipped[static_cast<size_t>(*slot)] = item;
        }
        object.given_fields |= F::kEquippedField;
      }
    }
  }

  // Reads one kind of variable, with `read_one` turning each JSON value into a T. It gets the path
  // of the single variable, so an error names for example "globals.int.count".
  template <typename T, typename ReadOne>
  void ReadKind(const Json& field, const JsonPath& at, WorldVariables::Map<T>& map, ReadOne read_one) {
    ExpectObject(field, at);
    map.reserve(map.size() + field.size());
    // emplace would keep the first of two equal names, but the tree builder has already refused
    // such a file, so each entry read is also stored.
    for (const auto& [name, value] : field.items()) map.emplace(name, read_one(value, at.Field(name)));
  }

  // Shared by globals and locals, which allow different kinds. Locals may hold object references
  // and locations, so they have to wait for the second pass.
  void ReadVariables(const Json& value, const JsonPath& path, WorldVariables& variables, bool globals) {
    ExpectObject(value, path);
    // Set for an empty object too, so that "locals": {} is written back. listed_kinds does the
    // same one level down, for an empty kind such as "int": {}.
    variables.listed = true;
    for (const auto& [kind_name, field] : value.items()) {
      const JsonPath at = path.Field(kind_name);
      // kKindCount stands for "no such kind" until a name matches. Both sides of the test below
      // refuse it, so past that test `kind` is a real one and safe to use as a shift count.
      WorldVariables::Kind kind = WorldVariables::kKindCount;
      for (int k = 0; k < WorldVariables::kKindCount; ++k) {
        if (kind_name == WorldVariables::KindName(static_cast<WorldVariables::Kind>(k))) {
          kind = static_cast<WorldVariables::Kind>(k);
        }
      }
      const bool allowed = globals ? (kind == WorldVariables::kInt || kind == WorldVariables::kBool ||
                                      kind == WorldVariables::kFloat || kind == WorldVariables::kString)
                                   : (kind != WorldVariables::kBool && kind != WorldVariables::kKindCount);
      if (!allowed) {
        Fail(at, std::string("unknown ") + (globals ? "global" : "local") + " kind \"" + kind_name + "\"" +
                     (globals ? " (int, bool, float, string)" : " (int, float, string, object, location)"));
      }
      variables.listed_kinds |= static_cast<uint8_t>(1u << kind);
      switch (kind) {
        case WorldVariables::kInt:
          ReadKind(field, at, variables.ints, [&](const Json& v, const JsonPath& p) { return Int(v, p); });
          break;
        case WorldVariables::kBool:
          // Bool globals are stored as int32_t 0 or 1, but the file must say true or false; a 1 is
          // refused. The writer turns them back.
          ReadKind(field, at, variables.bools,
                   [&](const Json& v, const JsonPath& p) { return static_cast<int32_t>(Bool(v, p)); });
          break;
        case WorldVariables::kFloat:
          ReadKind(field, at, variables.floats, [&](const Json& v, const JsonPath& p) { return Float(v, p); });
          break;
        case WorldVariables::kString:
          ReadKind(field, at, variables.strings, [&](const Json& v, const JsonPath& p) { return String(v, p); });
          break;
        case WorldVariables::kObject:
          ReadKind(field, at, variables.objects,
                   [&](const Json& v, const JsonPath& p) { return ReadReference(v, p); });
          break;
        case WorldVariables::kLocation:
          ReadKind(field, at, variables.locations,
                   [&](const Json& v, const JsonPath& p) { return Location(v, p); });
          break;
        case WorldVariables::kKindCount:
          break;
      }
    }
  }

  // The index found by name is used for both the field table, which gives the type to expect, and
  // the event's values, so the two arrays must stay in the same order.
  void ReadEvent(const Json& value, const JsonPath& path) {
    ExpectObject(value, path);
    world_.listed_event = true;
    size_t count = 0;
    const WorldEventField* fields = WorldEventFields(count);
    for (const auto& [name, field] : value.items()) {
      const JsonPath at = path.Field(name);
      const auto row = FindWorldEventField(name);
      if (!row) Fail(at, "unknown event field");
      WorldEvent::Value& slot = world_.event.values[*row];
      // Marks the field as present even when its value is null, 0 or the default, which is how the
      // event tells a field set to nothing from one not set.
      slot.given = true;
      switch (fields[*row].type) {
        case WorldEventField::kObject:
          slot.object = ReadReference(field, at);
          break;
        case WorldEventField::kInt:
          slot.number = Int(field, at);
          break;
        case WorldEventField::kLocation:
          slot.location = Location(field, at);
          break;
      }
    }
  }

  const Json& root_;
  std::string source_;
  World& world_;
};

// ---- Writing.

class JsonWriter {
 public:
  std::string& Text() { return text_; }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  // Names are escaped like string values, since variable names come from scripts and files.
  // after_key_ makes the value that follows stay on this line, without a comma of its own.
  void Key(std::string_view name) {
    Separate();
    String(name);
    text_ += ": ";
    after_key_ = true;
  }

  // Pass a string_view or std::string. A bare const char* would pick the bool overload, because a
  // pointer converts to bool more readily than to string_view, and "true" would be written.
  void Value(std::string_view text) {
    Separate();
    String(text);
  }
  void Value(int32_t number) {
    Separate();
    // Sixteen bytes are enough for the longest value, -2147483648 with 11 characters, so the
    // result needs no check. to_chars ignores the locale and adds no terminator.
    char buffer[16];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    text_.append(buffer, result.ptr);
  }
  void Value(bool flag) {
    Separate();
    text_ += flag ? "true" : "false";
  }
  void Value(float number) {
    Separate();
    Float(number);
  }
  void Null() {
    Separate();
    text_ += "null";
  }
  // Written by hand and not through BeginArray, which would put each number on a line of its own.
  // The whole vector counts as one value.
  void Vector(const WorldVector& v) {
    Separate();
    text_ += '[';
    Float(v.x);
    text_ += ", ";
    Float(v.y);
    text_ += ", ";
    Float(v.z);
    text_ += ']';
  }

 private:
  void Float(float number) {
    // JSON has no way to write NaN, and to_chars would print "nan", which makes the whole file
    // unreadable. Zero takes its place.
    if (std::isnan(number)) number = 0.0f;
    if (std::isinf(number)) number = number > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    char buffer[32];
    // The shortest text that reads back as the same float.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    text_.append(buffer, result.ptr);
  }

  // A JSON string: UTF-8 sequences kept, each byte that starts no valid one
  // written as U+FFFD.
  void String(std::string_view value) {
    // The text can hold any bytes, while the parser refuses malformed UTF-8. Replacing bad bytes
    // keeps the file readable at the price of losing them: a lone 0xE9 comes back as U+FFFD.
    text_ += '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.data());
    const size_t size = value.size();
    for (size_t i = 0; i < size;) {
      const unsigned char c = bytes[i];
      if (c < 0x80) {
        switch (c) {
          case '"': text_ += "\\\""; break;
          case '\\': text_ += "\\\\"; break;
          case '\n': text_ += "\\n"; break;
          case '\r': text_ += "\\r"; break;
          case '\t': text_ += "\\t"; break;
          case '\b': text_ += "\\b"; break;
          case '\f': text_ += "\\f"; break;
          default:
            if (c < 0x20) {
              char escape[8];
              std::snprintf(escape, sizeof escape, "\\u%04x", c);
              text_ += escape;
            } else {
              text_ += static_cast<char>(c);
            }
        }
        ++i;
        continue;
      }
      // A bad sequence is skipped one byte at a time, not as a whole, so that a valid character
      // right after it is not swallowed. A text ending in E2 82, a three-byte sequence cut short,
      // gives two U+FFFD.
      const size_t length = Utf8SequenceLength(bytes + i, size - i);
      if (length == 0) {
        text_ += "\xEF\xBF\xBD";
        ++i;
      } else {
        text_.append(value.data() + i, length);
        i += length;
      }
    }
    text_ += '"';
  }

  // The length of the valid UTF-8 sequence at `s` (a lead byte from 0x80),
  // or 0 when there is none.
  static size_t Utf8SequenceLength(const unsigned char* s, size_t left) {
    // The bound is tested before the byte is read, so a lead byte at the very end of the text
    // reads nothing past it.
    auto continuation = [&](size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
    const unsigned char c = s[0];
    // Starts at C2 because C0 and C1 could only begin overlong forms of ASCII characters. They end
    // at the last return, like stray continuation bytes (80 to BF) and F5 to FF.
    if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      if (!continuation(1) || !continuation(2)) return 0;
      if (c == 0xE0 && s[1] < 0xA0) return 0;   // overlong
      if (c == 0xED && s[1] >= 0xA0) return 0;  // surrogates
      return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
      if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
      if (c == 0xF0 && s[1] < 0x90) return 0;   // overlong
      if (c == 0xF4 && s[1] >= 0x90) return 0;  // beyond U+10FFFF
      return 4;
    }
    return 0;
  }

  // Separate() comes before the push, so that the bracket counts as one value of the enclosing
  // level and not as the first of its own.
  void Open(char bracket) {
    Separate();
    text_ += bracket;
    levels_.push_back(0);
  }
  void Close(char bracket) {
    // Read before the level is popped; the line break after it then uses the outer indentation,
    // which lines the closing bracket up with the line that opened it. An empty container stays on
    // one line as "{}" or "[]".
    const bool empty = levels_.back() == 0;
    levels_.pop_back();
    if (!empty) NewLine();
    text_ += bracket;
  }
  // Before a value or key: the comma and line break, unless the value
  // follows its key.
  void Separate() {
    // The key has already been counted and separated, so its value must not be counted again.
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (levels_.empty()) return;
    // Each level counts what has been written in it. The first entry finds 0 and gets no comma,
    // each later one puts a comma behind its predecessor, so no comma is left over at the end.
    if (levels_.back()++ != 0) text_ += ',';
    NewLine();
  }
  void NewLine() {
    text_ += '\n';
    text_.append(2 * levels_.size(), ' ');
  }

  std::string text_;
  std::vector<size_t> levels_;
  bool after_key_ = false;
};

class WorldWriter {
 public:
  // Keeps a reference, so the world must outlive the writer. Write() moves the finished text out,
  // so one writer serves for one call.
  explicit WorldWriter(const World& world) : world_(world) {}

  std::string Write() {
    w_.BeginObject();
    const WorldObject& module = world_.Module();
    // The module always exists, so it is written only when there is something to say about it. Its
    // key is fixed and left out, which the reader allows.
    if (module.given_fields != 0 || module.locals.listed || module.locals.Count() != 0 || !module.tag.empty() ||
        !module.name.empty() || !module.resref.empty() || !module.description.empty()) {
      w_.Key("module");
      w_.BeginObject();
      WriteCommon(module);
      WriteLocals(module.locals);
      w_.EndObject();
    }
    // Looked up ahead because the "areas" and "objects" keys come before their entries. Destroyed
    // objects do not count and are not written, so ids may differ after reading the file back; the
    // keys are what lasts.
    bool any_area = false;
    bool any_object = false;
    for (const auto& object : world_.Objects()) {
      if (object->destroyed) continue;
      any_area |= object->kind == WorldKind::kArea;
      any_object |= object->kind == WorldKind::kObject;
    }
    if (world_.listed_areas || any_area) {
      w_.Key("areas");
      w_.BeginArray();
      for (const auto& object : world_.Objects()) {
        if (object->kind != WorldKind::kArea || object->destroyed) continue;
        w_.BeginObject();
        w_.Key("key");
        w_.Value(object->key);
        WriteCommon(*object);
        WriteLocals(object->locals);
        w_.EndObject();
      }
      w_.EndArray();
    }
    if (world_.listed_objects || any_object) {
      w_.Key("objects");
      w_.BeginArray();
      for (const auto& object : world_.Objects()) {
        if (object->kind != WorldKind::kObject || object->destroyed) continue;
        WriteObject(*object);
      }
      w_.EndArray();
    }
    if (world_.globals.listed || world_.globals.Count() != 0) {
      w_.Key("globals");
      WriteVariables(world_.globals);
    }
    if (world_.self_given || world_.self != INVALID_OBJECT_ID) {
      w_.Key("self");
      Reference(world_.self);
    }
    WriteEvent();
    w_.EndObject();
    w_.Text() += '\n';
    return std::move(w_.Text());
  }

 private:
  void Reference(ObjectId id) {
    // An id that no longer finds an object, such as INVALID_OBJECT_ID, is written as null and not
    // as a key the reader could not resolve.
    const WorldObject* object = world_.Find(id);
    if (object == nullptr) {
      w_.Null();
    } else {
      w_.Value(object->key);
    }
  }

  void WriteLocation(const WorldLocation& location) {
    w_.BeginObject();
    // Without a valid area the field is left out; position and facing are written in any case.
    if (world_.IsValid(location.area)) {
      w_.Key("area");
      Reference(location.area);
    }
    w_.Key("position");
    w_.Vector(location.position);
    w_.Key("facing");
    w_.Value(location.facing);
    w_.EndObject();
  }

  void WriteCommon(const WorldObject& o) {
    using F = WorldObject;
    auto text = [&](const char* name, const std::string& value, uint32_t bit) {
      // Written when there is a text or when the file gave the field. A name from the file that a
      // script has since emptied is thus written as "" and not dropped.
      if (!value.empty() || o.Gave(static_cast<F::Field>(bit))) {
        w_.Key(name);
        w_.Value(value);
      }
    };
    text("tag", o.tag, F::kTagField);
    text("name", o.name, F::kNameField);
    text("description", o.description, F::kDescriptionField);
    text("resref", o.resref, F::kResRefField);
  }

  void WriteObject(const WorldObject& o) {
    using F = WorldObject;
    auto gave = [&](uint32_t bit) { return o.Gave(static_cast<F::Field>(bit)); };
    auto text = [&](const char* name, const std::string& value, uint32_t bit) {
      if (!value.empty() || gave(bit)) {
        w_.Key(name);
        w_.Value(value);
      }
    };
    // `fallback` is the value a missing field stands for, and must equal what a new WorldObject
    // starts with. Otherwise an omitted field would read back as something else.
    auto flag = [&](const char* name, bool value, bool fallback, uint32_t bit) {
      if (value != fallback || gave(bit)) {
        w_.Key(name);
        w_.Value(value);
      }
    };
    auto number = [&](const char* name, int32_t value, int32_t fallback, uint32_t bit) {
      if (value != fallback || gave(bit)) {
        w_.Key(name);
        w_.Value(value);
      }
    };
    // A given reference whose object is gone becomes null, while one that was never given and has
    // no valid object is left out.
    auto reference = [&](const char* name, ObjectId id, uint32_t bit) {
      if (world_.IsValid(id) || gave(bit)) {
        w_.Key(name);
        Reference(id);
      }
    };

    w_.BeginObject();
    w_.Key("key");
    w_.Value(o.key);
    w_.Key("type");
    w_.Value(std::string_view(ObjectTypeName(o.type)));
    WriteCommon(o);
    text("first_name", o.first_name, F::kFirstNameField);
    text("last_name", o.last_name, F::kLastNameField);
    reference("area", o.area, F::kAreaField);
    if (o.position != WorldVector{} || gave(F::kPositionField)) {
      w_.Key("position");
      w_.Vector(o.position);
    }
    if (o.facing != 0.0f || gave(F::kFacingField)) {
      w_.Key("facing");
      w_.Value(o.facing);
    }
    flag("pc", o.pc, false, F::kPcField);
    flag("dm", o.dm, false, F::kDmField);
    flag("dm_possessed", o.dm_possessed, false, F::kDmPossessedField);
    // Needs no bit: the optional itself tells whether there is anything to write, and false is
    // written like true.
    if (o.owned_by_player.has_value()) {
      w_.Key("owned_by_player");
      w_.Value(*o.owned_by_player);
    }
    text("player_name", o.player_name, F::kPlayerNameField);
    text("faction", o.faction, F::kFactionField);
    reference("master", o.master, F::kMasterField);
    reference("controlled_character", o.controlled, F::kControlledField);
    reference("current_target", o.current_target, F::kTargetField);
    number("gold", o.gold, 0, F::kGoldField);
    if (!o.inventory.empty() || gave(F::kInventoryField)) {
      w_.Key("inventory");
      w_.BeginArray();
      for (ObjectId item : o.inventory) Reference(item);
      w_.EndArray();
    }
    bool any_equipped = false;
    // Slots whose item is not valid count as empty here and are skipped below, so an "equipped"
    // object is not written merely because of leftover ids.
    for (ObjectId item : o.equipped) any_equipped |= world_.IsValid(item);
    if (any_equipped || gave(F::kEquippedField)) {
      w_.Key("equipped");
      w_.BeginObject();
      for (int32_t slot = 0; slot < INVENTORY_SLOT_COUNT; ++slot) {
        if (!world_.IsValid(o.equipped[static_cast<size_t>(slot)])) continue;
        w_.Key(InventorySlotName(slot));
        Reference(o.equipped[static_cast<size_t>(slot)]);
      }
      w_.EndObject();
    }
    // The odd fallbacks in this group are 1 here and true for "identified": an item that says
    // nothing is a single, identified one. A stack of 1 is written only if the file gave it.
    number("stack_size", o.stack_size, 1, F::kStackSizeField);
    number("charges", o.charges, 0, F::kChargesField);
    flag("identified", o.identified, true, F::kIdentifiedField);
    number("base_item", o.base_item, 0, F::kBaseItemField);
    number("value", o.value, 0, F::kValueField);
    flag("plot", o.plot, false, F::kPlotField);
    flag("locked", o.locked, false, F::kLockedField);
    flag("lockable", o.lockable, false, F::kLockableField);
    flag("key_required", o.key_required, false, F::kKeyRequiredField);
    text("key_tag", o.key_tag, F::kKeyTagField);
    WriteLocals(o.locals);
    w_.EndObject();
  }

  void WriteLocals(const WorldVariables& locals) {
    if (!locals.listed && locals.Count() == 0) return;
    w_.Key("locals");
    WriteVariables(locals);
  }

  // Names sorted, so that the text does not depend on the hash order.
  template <typename T, typename WriteOne>
  void WriteKind(const WorldVariables& variables, WorldVariables::Kind kind, const WorldVariables::Map<T>& map,
                 WriteOne write_one) {
    // An empty kind is left out unless the file listed it. The bit is the one ReadVariables sets,
    // numbered by the same Kind values.
    if (map.empty() && (variables.listed_kinds & (1u << kind)) == 0) return;
    // Pointers are sorted instead of copies of the entries, which may hold long texts. They stay
    // valid because the map is not changed meanwhile. Names compare byte by byte.
    std::vector<const std::pair<const std::string, T>*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    w_.Key(WorldVariables::KindName(kind));
    w_.BeginObject();
    for (const auto* entry : entries) {
      w_.Key(entry->first);
      write_one(entry->second);
    }
    w_.EndObject();
  }

  void WriteVariables(const WorldVariables& v) {
    w_.BeginObject();
    WriteKind(v, WorldVariables::kInt, v.ints, [&](int32_t value) { w_.Value(value); });
    // The comparison matters: a plain int32_t would pick the integer overload and write 1, which
    // the reader refuses for a bool.
    WriteKind(v, WorldVariables::kBool, v.bools, [&](int32_t value) { w_.Value(value != 0); });
    WriteKind(v, WorldVariables::kFloat, v.floats, [&](float value) { w_.Value(value); });
    WriteKind(v, WorldVariables::kString, v.strings, [&](const std::string& value) { w_.Value(value); });
    WriteKind(v, WorldVariables::kObject, v.objects, [&](ObjectId value) { Reference(value); });
    WriteKind(v, WorldVariables::kLocation, v.locations, [&](const WorldLocation& value) { WriteLocation(value); });
    w_.EndObject();
  }

  void WriteEvent() {
    size_t count = 0;
    const WorldEventField* fields = WorldEventFields(count);
    // An event listed in the file but without fields is written as an empty object. Otherwise one
    // given field is enough, and fields come out in the order of the table, not of the file.
    bool any = world_.listed_event;
    for (size_t i = 0; i < count; ++i) any |= world_.event.values[i].given;
    if (!any) return;
    w_.Key("event");
    w_.BeginObject();
    for (size_t i = 0; i < count; ++i) {
      const WorldEvent::Value& value = world_.event.values[i];
      if (!value.given) continue;
      w_.Key(fields[i].name);
      switch (fields[i].type) {
        case WorldEventField::kObject:
          Reference(value.object);
          break;
        case WorldEventField::kInt:
          w_.Value(value.number);
          break;
        case WorldEventField::kLocation:
          WriteLocation(value.location);
          break;
      }
    }
    w_.EndObject();
  }

  const World& world_;
  JsonWriter w_;
};

}  // namespace

// `source` serves for messages only and is not opened. A fault throws WorldFileError, which also
// frees the unfinished world, so a caller gets a complete world or none.
std::unique_ptr<World> ParseWorld(std::string_view text, const std::string& source) {
  auto world = std::make_unique<World>();
  {
    // The tree goes as soon as the world is built.
    const Json root = ParseTree(text, source);
    WorldReader(root, source, *world).Read();
  }
  return world;
}

std::unique_ptr<World> ReadWorldFile(const std::string& path) {
  platform::File file = platform::File::OpenRead(path, platform::AccessHint::kSequential);
  if (!file) throw WorldFileError(WorldFileError::kCannotRead, "World file '" + path + "' cannot be opened");
  const std::optional<uint64_t> size = file.Size();
  if (!size) throw WorldFileError(WorldFileError::kCannotRead, "World file '" + path + "' cannot be read");
  if (*size > WORLD_MAX_FILE_SIZE) {
    throw WorldFileError(WorldFileError::kNotValid, "World file '" + path + "' is larger than 1 GiB");
  }
  // The reported size is only a first guess for the buffer; the loop reads until Read gives 0, so
  // a file that grew or shrank in the meantime is still read to its real end.
  std::string text(static_cast<size_t>(*size), '\0');
  size_t filled = 0;
  for (;;) {
    // A full buffer needs room for one more read to learn that the end is reached; asking for zero
    // bytes would look like the end. A file of 10000 bytes fills the buffer, which grows to 14096,
    // and the next read gives 0.
    if (filled == text.size()) text.resize(text.size() + 4096);
    const int64_t got = file.Read(text.data() + filled, text.size() - filled);
    if (got < 0) throw WorldFileError(WorldFileError::kCannotRead, "World file '" + path + "' cannot be read");
    if (got == 0) break;
    filled += static_cast<size_t>(got);
    // The limit is checked again on the bytes actually read, because the size above may have been
    // too small. This stops an endless source from filling memory.
    if (filled > WORLD_MAX_FILE_SIZE) {
      throw WorldFileError(WorldFileError::kNotValid, "World file '" + path + "' is larger than 1 GiB");
    }
  }
  // Cuts off the unused zero bytes, which the strict parser would report as an error after the
  // last bracket.
  text.resize(filled);
  return ParseWorld(text, path);
}

std::string WorldToJson(const World& world) { return WorldWriter(world).Write(); }

bool WriteWorldFile(const World& world, const std::string& path, std::string& error) {
  // The text is complete before the file is created, so a failure while building it leaves an
  // existing file untouched.
  const std::string text = WorldToJson(world);
  platform::File file = platform::File::CreateForWrite(path);
  if (!file) {
    error = "the file cannot be created";
    return false;
  }
  // On failure the function reports false and a reason, and whatever was written so far stays in
  // the file. `error` is not touched on success.
  if (!file.WriteAll(text.data(), text.size())) {
    error = "writing failed";
    return false;
  }
  file.Close();
  return true;
}
