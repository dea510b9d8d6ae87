// world/world_file.cpp: reading and writing the JSON world file.
//
// Reading makes two passes over the text with the JSON library's SAX
// parser and builds no JSON tree (a tree of a large world costs several
// times the world itself). The first pass finds every syntax error and the
// key and type of each area and object, so that every key has its id before
// anything refers to it; the second builds the world from the events,
// checking each value where it arrives, with a stack of frames that say
// where the parser is (a frame per object or array being read).
#include "world/world_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "platform/file.h"

using Json = nlohmann::json;

namespace {

// ---- The fields of the module, an area and an object, in the order the
// writer writes them. One row per field: its name, how its value is read
// and written, the bit that records that the file gave it, and the member
// it goes to.
enum class FieldType : uint8_t {
  kKey, kType, kTag, kText, kFlag, kOwned, kInt, kFacing, kPosition, kReference, kArea,
  kInventory, kEquipped, kLocals,
};

struct ObjectFieldRow {
  const char* name;
  FieldType type;
  uint32_t bit;                 // WorldObject::Field, or 0 for key, type, locals
  bool common;                  // the module and areas have it too
  std::string WorldObject::*text = nullptr;
  bool WorldObject::*flag = nullptr;
  int32_t WorldObject::*number = nullptr;
  int32_t fallback = 0;         // kInt, kFlag: the default
  ObjectId WorldObject::*reference = nullptr;
};

using F = WorldObject;
const ObjectFieldRow kObjectFields[] = {
    {"key", FieldType::kKey, F::kKeyField, true},
    {"type", FieldType::kType, 0, false},
    {"tag", FieldType::kTag, F::kTagField, true, &F::tag},
    {"name", FieldType::kText, F::kNameField, true, &F::name},
    {"description", FieldType::kText, F::kDescriptionField, true, &F::description},
    {"resref", FieldType::kText, F::kResRefField, true, &F::resref},
    {"first_name", FieldType::kText, F::kFirstNameField, false, &F::first_name},
    {"last_name", FieldType::kText, F::kLastNameField, false, &F::last_name},
    {"area", FieldType::kArea, F::kAreaField, false, nullptr, nullptr, nullptr, 0, &F::area},
    {"position", FieldType::kPosition, F::kPositionField, false},
    {"facing", FieldType::kFacing, F::kFacingField, false},
    {"pc", FieldType::kFlag, F::kPcField, false, nullptr, &F::pc},
    {"dm", FieldType::kFlag, F::kDmField, false, nullptr, &F::dm},
    {"dm_possessed", FieldType::kFlag, F::kDmPossessedField, false, nullptr, &F::dm_possessed},
    {"owned_by_player", FieldType::kOwned, F::kOwnedField, false},
    {"player_name", FieldType::kText, F::kPlayerNameField, false, &F::player_name},
    {"faction", FieldType::kText, F::kFactionField, false, &F::faction},
    {"master", FieldType::kReference, F::kMasterField, false, nullptr, nullptr, nullptr, 0, &F::master},
    {"controlled_character", FieldType::kReference, F::kControlledField, false, nullptr, nullptr, nullptr, 0,
     &F::controlled},
    {"current_target", FieldType::kReference, F::kTargetField, false, nullptr, nullptr, nullptr, 0,
     &F::current_target},
    {"gold", FieldType::kInt, F::kGoldField, false, nullptr, nullptr, &F::gold},
    {"inventory", FieldType::kInventory, F::kInventoryField, false},
    {"equipped", FieldType::kEquipped, F::kEquippedField, false},
    {"stack_size", FieldType::kInt, F::kStackSizeField, false, nullptr, nullptr, &F::stack_size, 1},
    {"charges", FieldType::kInt, F::kChargesField, false, nullptr, nullptr, &F::charges},
    {"identified", FieldType::kFlag, F::kIdentifiedField, false, nullptr, &F::identified, nullptr, 1},
    {"base_item", FieldType::kInt, F::kBaseItemField, false, nullptr, nullptr, &F::base_item},
    {"value", FieldType::kInt, F::kValueField, false, nullptr, nullptr, &F::value},
    {"plot", FieldType::kFlag, F::kPlotField, false, nullptr, &F::plot},
    {"locked", FieldType::kFlag, F::kLockedField, false, nullptr, &F::locked},
    {"lockable", FieldType::kFlag, F::kLockableField, false, nullptr, &F::lockable},
    {"key_required", FieldType::kFlag, F::kKeyRequiredField, false, nullptr, &F::key_required},
    {"key_tag", FieldType::kText, F::kKeyTagField, false, &F::key_tag},
    {"locals", FieldType::kLocals, 0, true},
};
constexpr int kObjectFieldCount = static_cast<int>(std::size(kObjectFields));
static_assert(kObjectFieldCount <= 64, "fields given are kept in a 64-bit mask");

const char* const kRootFields[] = {"module", "areas", "objects", "globals", "self", "event", "calendar", "time"};
enum RootField {
  kRootModule, kRootAreas, kRootObjects, kRootGlobals, kRootSelf, kRootEvent, kRootCalendar, kRootTime,
};
const char kCalendarShape[] = "expected an array of three integers [year, month, day]";
const char kTimeShape[] = "expected an array of four integers [hour, minute, second, millisecond]";
const char* const kLocationFields[] = {"area", "position", "facing"};
enum LocationField { kLocationArea, kLocationPosition, kLocationFacing };

template <size_t N>
int FindName(const char* const (&names)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<int>(i);
  }
  return -1;
}

int FindObjectField(std::string_view name) {
  for (int i = 0; i < kObjectFieldCount; ++i) {
    if (name == kObjectFields[i].name) return i;
  }
  return -1;
}

std::string Quoted(std::string_view text) { return QuotedForMessage(text); }

// ---- Where a syntax fault is: the library counts the characters read, the
// faulty one included; the end of the input counts as one more character.
std::string SyntaxFault(std::string_view text, const std::string& source, size_t byte, const std::string& what) {
  const size_t index = std::min(byte > 0 ? byte - 1 : 0, text.size());
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  // The library's message without its "[json.exception.parse_error.101]
  // parse error at line 1, column 2: " preamble: we say where ourselves.
  std::string message = what;
  const size_t bracket = message.find("] ");
  if (message.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) message.erase(0, bracket + 2);
  const size_t column = message.find(", column ");
  if (message.rfind("parse error at line ", 0) == 0 && column != std::string::npos) {
    const size_t colon = message.find(": ", column);
    if (colon != std::string::npos) message.erase(0, colon + 2);
  } else if (message.rfind("parse error: ", 0) == 0) {
    message.erase(0, 13);
  }
  return "World file '" + source + "', line " + std::to_string(line) + ", column " +
         std::to_string(index - line_start + 1) + ": " + EscapedForMessage(message);
}

// ---- First pass: syntax, and the keys and types of areas and objects.
class KeyScanner {
 public:
  struct Entry {
    std::string key;
    std::string type;
    bool has_key = false;
    bool has_type = false;
  };

  bool null() { return Scalar(nullptr); }
  bool boolean(bool) { return Scalar(nullptr); }
  bool number_integer(Json::number_integer_t) { return Scalar(nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return Scalar(nullptr); }
  bool number_float(Json::number_float_t, const std::string&) { return Scalar(nullptr); }
  bool binary(Json::binary_t&) { return Scalar(nullptr); }
  bool string(std::string& value) {
    JsonTextToBytes(value);
    return Scalar(&value);
  }

  bool start_object(size_t) {
    if (depth_ == 2 && list_ != nullptr) list_->emplace_back();
    if (depth_ == 2) field_ = 0;  // a new element has no field yet
    ++depth_;
    return true;
  }
  bool start_array(size_t) {
    if (depth_ == 1) {
      list_ = section_ == 1 ? &areas : section_ == 2 ? &objects : nullptr;
    } else if (depth_ == 2 && list_ != nullptr) {
      list_->emplace_back();
    }
    if (depth_ == 2) field_ = 0;  // an element that is no object has no fields
    ++depth_;
    return true;
  }
  bool end_object() { return End(); }
  bool end_array() { return End(); }
  bool key(std::string& name) {
    JsonTextToBytes(name);
    if (depth_ == 1) {
      section_ = name == "areas" ? 1 : name == "objects" ? 2 : 0;
      list_ = nullptr;
    } else if (depth_ == 3) {
      field_ = name == "key" ? 1 : name == "type" ? 2 : 0;
    }
    return true;
  }
  bool parse_error(size_t byte, const std::string&, const nlohmann::detail::exception& e) {
    error_byte = byte;
    error = e.what();
    return false;
  }

  std::vector<Entry> areas;
  std::vector<Entry> objects;
  size_t error_byte = 0;
  std::string error;

 private:
  bool Scalar(std::string* text) {
    if (depth_ == 2 && list_ != nullptr) {
      list_->emplace_back();
    } else if (depth_ == 3 && list_ != nullptr && !list_->empty() && text != nullptr) {
      Entry& entry = list_->back();
      if (field_ == 1 && !entry.has_key) {
        entry.key = *text;
        entry.has_key = true;
      } else if (field_ == 2 && !entry.has_type) {
        entry.type = *text;
        entry.has_type = true;
      }
    }
    return true;
  }
  bool End() {
    --depth_;
    if (depth_ == 1) list_ = nullptr;
    return true;
  }

  int depth_ = 0;
  int section_ = 0;
  int field_ = 0;
  std::vector<Entry>* list_ = nullptr;
};

// ---- Second pass: the world from the events.

// A value as the parser delivered it.
struct Scalar {
  enum Kind { kNull, kBool, kSigned, kUnsigned, kFloat, kString } kind;
  bool flag = false;
  int64_t signed_number = 0;
  uint64_t unsigned_number = 0;
  double float_number = 0.0;
  std::string* text = nullptr;
};

class WorldBuilder {
 public:
  WorldBuilder(World& world, const std::string& source, ObjectId first_area, ObjectId first_object)
      : world_(world), source_(source), first_area_(first_area), first_object_(first_object) {}

  bool null() { return Value(Scalar{Scalar::kNull}); }
  bool boolean(bool value) {
    Scalar scalar{Scalar::kBool};
    scalar.flag = value;
    return Value(scalar);
  }
  bool number_integer(Json::number_integer_t value) {
    Scalar scalar{Scalar::kSigned};
    scalar.signed_number = value;
    return Value(scalar);
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    Scalar scalar{Scalar::kUnsigned};
    scalar.unsigned_number = value;
    return Value(scalar);
  }
  bool number_float(Json::number_float_t value, const std::string&) {
    Scalar scalar{Scalar::kFloat};
    scalar.float_number = value;
    return Value(scalar);
  }
  bool string(std::string& value) {
    JsonTextToBytes(value);
    Scalar scalar{Scalar::kString};
    scalar.text = &value;
    return Value(scalar);
  }
  bool binary(Json::binary_t&) { return Value(Scalar{Scalar::kNull}); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    // The first pass read the same text without a fault.
    throw WorldFileError(WorldFileError::kNotValid, "World file '" + source_ + "': " + e.what());
  }

  bool start_object(size_t);
  bool start_array(size_t);
  bool end_object();
  bool end_array();
  bool key(std::string& name);

 private:
  enum class Context : uint8_t {
    kRoot, kModule, kAreaList, kArea, kObjectList, kObject, kVariables, kKind, kLocation, kVector,
    kInventory, kEquipped, kEvent, kClock,
  };

  struct Frame {
    Context context;
    uint64_t seen = 0;   // fields given so far (by row or index)
    int field = -1;      // the field whose value comes next
    std::string name;    // that field's name as the file writes it
    size_t count = 0;    // array elements begun
    WorldObject* object = nullptr;
    WorldVariables* variables = nullptr;
    bool globals = false;
    WorldVariables::Kind kind = WorldVariables::kInt;
    WorldLocation* location = nullptr;
    WorldVector* vector = nullptr;
    int32_t* numbers = nullptr;  // kClock: the calendar's or the time's numbers
    size_t number_count = 0;
  };

  // The path of the value being read ("objects[2].locals.int.count"); with
  // `inner` false, of the innermost object or array itself.
  std::string PathText(bool inner = true) const {
    std::string text;
    const size_t end = inner ? frames_.size() : frames_.size() - 1;
    for (size_t i = 0; i < end; ++i) {
      const Frame& frame = frames_[i];
      switch (frame.context) {
        case Context::kAreaList:
        case Context::kObjectList:
        case Context::kInventory:
        case Context::kVector:
        case Context::kClock:
          if (frame.count > 0) text += '[' + std::to_string(frame.count - 1) + ']';
          break;
        default:
          if (frame.field < 0 && frame.name.empty()) break;
          if (!text.empty()) text += '.';
          text += EscapedForMessage(frame.name);
          break;
      }
    }
    return text.empty() ? std::string("the top level") : text;
  }

  [[noreturn]] void Fail(const std::string& what, bool inner = true) const {
    throw WorldFileError(WorldFileError::kNotValid,
                         "World file '" + source_ + "', at " + PathText(inner) + ": " + what);
  }

  // Names the field of `frame` whose value comes next; a name given twice
  // is refused.
  void Name(Frame& frame, std::string& name, int field, const char* unknown) {
    frame.name = std::move(name);
    frame.field = field;
    if (field < 0) Fail(unknown);
    if (field < 64) {
      const uint64_t bit = uint64_t{1} << field;
      if ((frame.seen & bit) != 0) Fail("the field " + Quoted(frame.name) + " is given twice");
      frame.seen |= bit;
    }
  }

  // ---- Values of each type, with the path for a wrong one.
  const std::string& Text(const Scalar& v) const {
    if (v.kind != Scalar::kString) Fail("expected a string");
    return *v.text;
  }
  bool Flag(const Scalar& v) const {
    if (v.kind != Scalar::kBool) Fail("expected true or false");
    return v.flag;
  }
  int32_t Int(const Scalar& v) const {
    if (v.kind == Scalar::kSigned && v.signed_number >= std::numeric_limits<int32_t>::min() &&
        v.signed_number <= std::numeric_limits<int32_t>::max()) {
      return static_cast<int32_t>(v.signed_number);
    }
    if (v.kind == Scalar::kUnsigned && v.unsigned_number <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return static_cast<int32_t>(v.unsigned_number);
    }
    Fail("expected an integer from -2147483648 to 2147483647");
  }
  float Float(const Scalar& v) const {
    double number = 0.0;
    switch (v.kind) {
      case Scalar::kSigned: number = static_cast<double>(v.signed_number); break;
      case Scalar::kUnsigned: number = static_cast<double>(v.unsigned_number); break;
      case Scalar::kFloat: number = v.float_number; break;
      default: Fail("expected a number");
    }
    // Below the largest float and half its last step, a number rounds to a
    // finite float: "3.4028235e+38", the shortest text of the largest
    // float (which the writer gives for an infinity), is just above it.
    constexpr double kFloatRoundsToInfinity = 0x1.ffffffp127;
    if (!std::isfinite(number) || std::fabs(number) >= kFloatRoundsToInfinity) {
      Fail("number out of the range of a float");
    }
    return static_cast<float>(number);
  }
  // A reference by key; null is no object.
  ObjectId Reference(const Scalar& v) const {
    if (v.kind == Scalar::kNull) return INVALID_OBJECT_ID;
    if (v.kind != Scalar::kString) Fail("expected an object key (a string) or null");
    const ObjectId id = world_.FindByKey(*v.text);
    if (id == INVALID_OBJECT_ID) Fail("unknown object key " + Quoted(*v.text));
    return id;
  }
  // An object's area: an area, or the module (an object a script made at
  // a location in the module).
  ObjectId AreaReference(const Scalar& v) const {
    const ObjectId id = Reference(v);
    const WorldObject* area = world_.FindAny(id);
    if (area != nullptr && area->kind == WorldKind::kObject) Fail(Quoted(area->key) + " is no area");
    return id;
  }

  void Hold(WorldObject& holder, const Scalar& v) {
    const ObjectId id = Reference(v);
    WorldObject* item = world_.FindAny(id);
    if (item == nullptr) Fail("expected an item key");
    if (item->type != WorldObjectType::kItem) Fail(Quoted(item->key) + " is no item");
    if (item->possessor != INVALID_OBJECT_ID) {
      Fail(Quoted(item->key) + " is already held by " + Quoted(world_.Describe(item->possessor)));
    }
    item->possessor = holder.id;
  }

  bool Value(const Scalar& v);
  void ObjectFieldValue(Frame& frame, const Scalar& v);
  void VariableValue(Frame& frame, const Scalar& v);
  void EventValue(Frame& frame, const Scalar& v);
  // A scalar where an object or array must begin: the error of the field.
  [[noreturn]] void ExpectedContainer(const Frame& frame) const;

  Frame& Push(Context context) {
    frames_.emplace_back();
    frames_.back().context = context;
    return frames_.back();
  }

  World& world_;
  const std::string& source_;
  ObjectId first_area_;
  ObjectId first_object_;
  std::vector<Frame> frames_;
};

bool WorldBuilder::key(std::string& name) {
  JsonTextToBytes(name);
  Frame& frame = frames_.back();
  switch (frame.context) {
    case Context::kRoot:
      Name(frame, name, FindName(kRootFields, name), "unknown field");
      break;
    case Context::kModule:
    case Context::kArea:
    case Context::kObject: {
      int field = FindObjectField(name);
      if (field >= 0 && frame.context != Context::kObject && !kObjectFields[field].common) field = -1;
      Name(frame, name, field, "unknown field");
      break;
    }
    case Context::kLocation:
      Name(frame, name, FindName(kLocationFields, name), "unknown field");
      break;
    case Context::kEvent: {
      const auto row = FindWorldEventField(name);
      Name(frame, name, row ? static_cast<int>(*row) : -1, "unknown event field");
      break;
    }
    case Context::kEquipped: {
      const auto slot = InventorySlotFromName(name);
      frame.name = name;
      if (!slot) Fail("unknown inventory slot " + Quoted(name));
      Name(frame, name, *slot, "");
      break;
    }
    case Context::kVariables: {
      int kind = -1;
      for (int k = 0; k < WorldVariables::kKindCount; ++k) {
        if (name == WorldVariables::KindName(static_cast<WorldVariables::Kind>(k))) kind = k;
      }
      const bool allowed = frame.globals ? (kind == WorldVariables::kInt || kind == WorldVariables::kBool ||
                                            kind == WorldVariables::kFloat || kind == WorldVariables::kString)
                                         : (kind >= 0 && kind != WorldVariables::kBool);
      frame.name = name;
      if (!allowed) {
        Fail(std::string("unknown ") + (frame.globals ? "global" : "local") + " kind " + Quoted(name) +
             (frame.globals ? " (int, bool, float, string)" : " (int, float, string, object, location)"));
      }
      Name(frame, name, kind, "");
      frame.variables->listed_kinds |= static_cast<uint8_t>(1u << kind);
      break;
    }
    case Context::kKind:
      frame.name = std::move(name);
      frame.field = 0;
      break;
    default:
      break;  // arrays have no keys
  }
  return true;
}

void WorldBuilder::ExpectedContainer(const Frame& frame) const {
  switch (frame.context) {
    case Context::kRoot:
      if (frame.field == kRootAreas || frame.field == kRootObjects) Fail("expected an array");
      if (frame.field == kRootCalendar) Fail(kCalendarShape);
      if (frame.field == kRootTime) Fail(kTimeShape);
      Fail("expected an object");
    case Context::kModule:
    case Context::kArea:
    case Context::kObject:
      switch (kObjectFields[frame.field].type) {
        case FieldType::kPosition: Fail("expected an array of three numbers [x, y, z]");
        case FieldType::kInventory: Fail("expected an array");
        case FieldType::kEquipped:
        case FieldType::kLocals: Fail("expected an object");
        case FieldType::kKey:
        case FieldType::kType:
        case FieldType::kTag:
        case FieldType::kText: Fail("expected a string");
        case FieldType::kFlag:
        case FieldType::kOwned: Fail("expected true or false");
        case FieldType::kInt: Fail("expected an integer from -2147483648 to 2147483647");
        case FieldType::kFacing: Fail("expected a number");
        case FieldType::kReference:
        case FieldType::kArea: Fail("expected an object key (a string) or null");
      }
      break;
    case Context::kLocation:
      if (frame.field == kLocationPosition) Fail("expected an array of three numbers [x, y, z]");
      if (frame.field == kLocationFacing) Fail("expected a number");
      Fail("expected an object key (a string) or null");
    case Context::kVariables:
      Fail("expected an object");
    case Context::kKind:
      switch (frame.kind) {
        case WorldVariables::kInt: Fail("expected an integer from -2147483648 to 2147483647");
        case WorldVariables::kBool: Fail("expected true or false");
        case WorldVariables::kFloat: Fail("expected a number");
        case WorldVariables::kString: Fail("expected a string");
        case WorldVariables::kObject: Fail("expected an object key (a string) or null");
        default: Fail("expected an object");
      }
    case Context::kEvent: {
      size_t count = 0;
      const WorldEventField* fields = WorldEventFields(count);
      switch (fields[frame.field].type) {
        case WorldEventField::kObject: Fail("expected an object key (a string) or null");
        case WorldEventField::kInt: Fail("expected an integer from -2147483648 to 2147483647");
        case WorldEventField::kLocation: Fail("expected an object");
      }
      break;
    }
    case Context::kAreaList:
    case Context::kObjectList:
      Fail("expected an object");
    case Context::kInventory:
    case Context::kEquipped:
      Fail("expected an item key");
    case Context::kVector:
      Fail("expected an array of three numbers [x, y, z]", false);
    case Context::kClock:
      Fail(frame.number_count == 3 ? kCalendarShape : kTimeShape, false);
  }
  Fail("unexpected value");
}

bool WorldBuilder::start_object(size_t) {
  if (frames_.empty()) {
    Push(Context::kRoot);
    return true;
  }
  Frame& frame = frames_.back();
  switch (frame.context) {
    case Context::kRoot:
      if (frame.field == kRootModule) {
        Push(Context::kModule).object = &world_.Module();
      } else if (frame.field == kRootGlobals) {
        world_.globals.listed = true;
        Frame& globals = Push(Context::kVariables);
        globals.variables = &world_.globals;
        globals.globals = true;
      } else if (frame.field == kRootEvent) {
        world_.listed_event = true;
        Push(Context::kEvent);
      } else {
        ExpectedContainer(frame);
      }
      return true;
    case Context::kAreaList:
    case Context::kObjectList: {
      const bool areas = frame.context == Context::kAreaList;
      const ObjectId id{static_cast<uint32_t>((areas ? first_area_ : first_object_).value + frame.count++)};
      Push(areas ? Context::kArea : Context::kObject).object = world_.FindAny(id);
      return true;
    }
    case Context::kModule:
    case Context::kArea:
    case Context::kObject: {
      const ObjectFieldRow& row = kObjectFields[frame.field];
      WorldObject& object = *frame.object;
      if (row.type == FieldType::kLocals) {
        object.locals.listed = true;
        Push(Context::kVariables).variables = &object.locals;
      } else if (row.type == FieldType::kEquipped) {
        if (object.type != WorldObjectType::kCreature) Fail("only creatures equip items");
        object.given_fields |= row.bit;
        Push(Context::kEquipped).object = &object;
      } else {
        ExpectedContainer(frame);
      }
      return true;
    }
    case Context::kVariables: {
      const auto kind = static_cast<WorldVariables::Kind>(frame.field);
      WorldVariables* variables = frame.variables;
      Frame& kind_frame = Push(Context::kKind);
      kind_frame.variables = variables;
      kind_frame.kind = kind;
      return true;
    }
    case Context::kKind: {
      if (frame.kind != WorldVariables::kLocation) ExpectedContainer(frame);
      auto [position, inserted] = frame.variables->locations.try_emplace(frame.name);
      if (!inserted) Fail("the field " + Quoted(frame.name) + " is given twice");
      Push(Context::kLocation).location = &position->second;
      return true;
    }
    case Context::kEvent: {
      size_t count = 0;
      const WorldEventField* fields = WorldEventFields(count);
      if (fields[frame.field].type != WorldEventField::kLocation) ExpectedContainer(frame);
      WorldEvent::Value& value = world_.event.values[static_cast<size_t>(frame.field)];
      value.given = true;
      Push(Context::kLocation).location = &value.location;
      return true;
    }
    case Context::kInventory:
      ++frame.count;  // the path names this element
      ExpectedContainer(frame);
    default:
      ExpectedContainer(frame);
  }
}

bool WorldBuilder::start_array(size_t) {
  if (frames_.empty()) {
    Push(Context::kRoot);
    Fail("expected an object", false);
  }
  Frame& frame = frames_.back();
  switch (frame.context) {
    case Context::kRoot:
      if (frame.field == kRootAreas) {
        world_.listed_areas = true;
        Push(Context::kAreaList);
      } else if (frame.field == kRootObjects) {
        world_.listed_objects = true;
        Push(Context::kObjectList);
      } else if (frame.field == kRootCalendar || frame.field == kRootTime) {
        const bool calendar = frame.field == kRootCalendar;
        (calendar ? world_.listed_calendar : world_.listed_time) = true;
        Frame& clock = Push(Context::kClock);
        clock.numbers = calendar ? world_.calendar.data() : world_.time.data();
        clock.number_count = calendar ? world_.calendar.size() : world_.time.size();
      } else {
        ExpectedContainer(frame);
      }
      return true;
    case Context::kObject: {
      const ObjectFieldRow& row = kObjectFields[frame.field];
      WorldObject& object = *frame.object;
      if (row.type == FieldType::kPosition) {
        object.given_fields |= row.bit;
        Push(Context::kVector).vector = &object.position;
      } else if (row.type == FieldType::kInventory) {
        if (object.type == WorldObjectType::kItem) Fail("an item holds no inventory");
        object.given_fields |= row.bit;
        Push(Context::kInventory).object = &object;
      } else {
        ExpectedContainer(frame);
      }
      return true;
    }
    case Context::kLocation: {
      if (frame.field != kLocationPosition) ExpectedContainer(frame);
      WorldVector* position = &frame.location->position;
      Push(Context::kVector).vector = position;
      return true;
    }
    case Context::kAreaList:
    case Context::kObjectList:
    case Context::kInventory:
      ++frame.count;  // the path names this element
      ExpectedContainer(frame);
    default:
      ExpectedContainer(frame);
  }
}

bool WorldBuilder::end_object() {
  const Frame& frame = frames_.back();
  if (frame.context == Context::kArea || frame.context == Context::kObject) {
    if ((frame.seen & 1u) == 0) Fail("no \"key\"", false);
    if (frame.context == Context::kObject && (frame.seen & 2u) == 0) Fail("no \"type\"", false);
  }
  frames_.pop_back();
  if (!frames_.empty()) frames_.back().field = -1;
  return true;
}

bool WorldBuilder::end_array() {
  const Frame& frame = frames_.back();
  if (frame.context == Context::kVector && frame.count != 3) {
    Fail("expected an array of three numbers [x, y, z]", false);
  }
  if (frame.context == Context::kClock && frame.count != frame.number_count) ExpectedContainer(frame);
  frames_.pop_back();
  if (!frames_.empty()) frames_.back().field = -1;
  return true;
}

bool WorldBuilder::Value(const Scalar& v) {
  if (frames_.empty()) {
    Push(Context::kRoot);
    Fail("expected an object", false);
  }
  Frame& frame = frames_.back();
  switch (frame.context) {
    case Context::kRoot:
      if (frame.field != kRootSelf) ExpectedContainer(frame);
      world_.self = Reference(v);
      world_.self_given = true;
      break;
    case Context::kModule:
    case Context::kArea:
    case Context::kObject:
      ObjectFieldValue(frame, v);
      break;
    case Context::kKind:
      VariableValue(frame, v);
      break;
    case Context::kEvent:
      EventValue(frame, v);
      break;
    case Context::kLocation:
      if (frame.field == kLocationArea) {
        // Any object: a script makes a location with whatever object it
        // gives (Location(GetModule(), ...) among them).
        frame.location->area = Reference(v);
      } else if (frame.field == kLocationFacing) {
        frame.location->facing = Float(v);
      } else {
        ExpectedContainer(frame);
      }
      break;
    case Context::kVector: {
      ++frame.count;
      if (frame.count > 3 || (v.kind != Scalar::kSigned && v.kind != Scalar::kUnsigned && v.kind != Scalar::kFloat)) {
        Fail("expected an array of three numbers [x, y, z]", false);
      }
      const float number = Float(v);
      WorldVector& vector = *frame.vector;
      (frame.count == 1 ? vector.x : frame.count == 2 ? vector.y : vector.z) = number;
      break;
    }
    case Context::kClock: {
      ++frame.count;
      const bool integer = v.kind == Scalar::kSigned || v.kind == Scalar::kUnsigned;
      if (frame.count > frame.number_count || !integer) ExpectedContainer(frame);
      frame.numbers[frame.count - 1] = Int(v);
      break;
    }
    case Context::kInventory:
      ++frame.count;
      Hold(*frame.object, v);
      frame.object->inventory.push_back(world_.FindByKey(*v.text));
      break;
    case Context::kEquipped: {
      const ObjectId item = Reference(v);
      if (item != INVALID_OBJECT_ID) {
        Hold(*frame.object, v);
        frame.object->equipped[static_cast<size_t>(frame.field)] = item;
      }
      break;
    }
    case Context::kAreaList:
    case Context::kObjectList:
      ++frame.count;  // the path names this element
      ExpectedContainer(frame);
    default:
      ExpectedContainer(frame);
  }
  frame.field = -1;
  return true;
}

void WorldBuilder::ObjectFieldValue(Frame& frame, const Scalar& v) {
  const ObjectFieldRow& row = kObjectFields[frame.field];
  WorldObject& object = *frame.object;
  switch (row.type) {
    case FieldType::kKey: {
      const std::string& key = Text(v);
      if (key.empty()) Fail("a key must not be empty");
      if (frame.context == Context::kModule && key != object.key) Fail("the module's key is \"module\"");
      // Areas and objects were made with their keys by the first pass.
      break;
    }
    case FieldType::kType: {
      const std::string& name = Text(v);
      if (!ObjectTypeFromName(name)) Fail("unknown object type " + Quoted(name));
      break;
    }
    case FieldType::kTag:
      world_.SetTag(object, Text(v));
      break;
    case FieldType::kText:
      object.*row.text = Text(v);
      break;
    case FieldType::kFlag:
      object.*row.flag = Flag(v);
      break;
    case FieldType::kOwned:
      object.owned_by_player = Flag(v);
      break;
    case FieldType::kInt:
      object.*row.number = Int(v);
      break;
    case FieldType::kFacing:
      object.facing = Float(v);
      break;
    case FieldType::kReference:
      object.*row.reference = Reference(v);
      break;
    case FieldType::kArea:
      object.*row.reference = AreaReference(v);
      break;
    case FieldType::kPosition:
    case FieldType::kInventory:
    case FieldType::kEquipped:
    case FieldType::kLocals:
      ExpectedContainer(frame);
  }
  object.given_fields |= row.bit;
}

void WorldBuilder::VariableValue(Frame& frame, const Scalar& v) {
  WorldVariables& variables = *frame.variables;
  bool inserted = false;
  switch (frame.kind) {
    case WorldVariables::kInt:
      inserted = variables.ints.try_emplace(std::move(frame.name), Int(v)).second;
      break;
    case WorldVariables::kBool:
      inserted = variables.bools.try_emplace(std::move(frame.name), static_cast<int32_t>(Flag(v))).second;
      break;
    case WorldVariables::kFloat:
      inserted = variables.floats.try_emplace(std::move(frame.name), Float(v)).second;
      break;
    case WorldVariables::kString:
      inserted = variables.strings.try_emplace(std::move(frame.name), std::move(*const_cast<std::string*>(&Text(v))))
                     .second;
      break;
    case WorldVariables::kObject:
      inserted = variables.objects.try_emplace(std::move(frame.name), Reference(v)).second;
      break;
    default:
      ExpectedContainer(frame);
  }
  if (!inserted) {
    // try_emplace leaves the name alone when it is there already.
    Fail("the field " + Quoted(frame.name) + " is given twice");
  }
}

void WorldBuilder::EventValue(Frame& frame, const Scalar& v) {
  size_t count = 0;
  const WorldEventField* fields = WorldEventFields(count);
  WorldEvent::Value& value = world_.event.values[static_cast<size_t>(frame.field)];
  switch (fields[frame.field].type) {
    case WorldEventField::kObject:
      value.object = Reference(v);
      break;
    case WorldEventField::kInt:
      value.number = Int(v);
      break;
    case WorldEventField::kLocation:
      ExpectedContainer(frame);
  }
  value.given = true;
}

// ---- Writing.

class JsonWriter {
 public:
  std::string& Text() { return text_; }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  void Key(std::string_view name) {
    Separate();
    String(name);
    text_ += ": ";
    after_key_ = true;
  }

  void Value(std::string_view text) {
    Separate();
    String(text);
  }
  void Value(int32_t number) {
    Separate();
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
  // A short array of ints on one line.
  void Numbers(const int32_t* numbers, size_t count) {
    Separate();
    text_ += '[';
    for (size_t i = 0; i < count; ++i) {
      if (i != 0) text_ += ", ";
      char buffer[16];
      auto result = std::to_chars(buffer, buffer + sizeof buffer, numbers[i]);
      text_.append(buffer, result.ptr);
    }
    text_ += ']';
  }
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
    if (std::isnan(number)) number = 0.0f;
    if (std::isinf(number)) number = number > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    char buffer[32];
    // The shortest text that reads back as the same float.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    text_.append(buffer, result.ptr);
    // "-0" reads back as the integer 0: the negative zero keeps its sign as
    // "-0.0".
    if (number == 0.0f && std::signbit(number)) text_ += ".0";
  }

  // A JSON string, by the text rule of base/json_text.h.
  void String(std::string_view value) {
    text_ += '"';
    AppendJsonTextEscaped(text_, value);
    text_ += '"';
  }

  void Open(char bracket) {
    Separate();
    text_ += bracket;
    levels_.push_back(0);
  }
  void Close(char bracket) {
    const bool empty = levels_.back() == 0;
    levels_.pop_back();
    if (!empty) NewLine();
    text_ += bracket;
  }
  // Before a value or key: the comma and line break, unless the value
  // follows its key.
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (levels_.empty()) return;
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
  explicit WorldWriter(const World& world) : world_(world) {}

  std::string Write() {
    w_.BeginObject();
    const WorldObject& module = world_.Module();
    if (module.given_fields != 0 || module.locals.listed || module.locals.Count() != 0 || !module.tag.empty() ||
        !module.name.empty() || !module.resref.empty() || !module.description.empty()) {
      w_.Key("module");
      w_.BeginObject();
      WriteFields(module);
      w_.EndObject();
    }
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
        WriteFields(*object);
        w_.EndObject();
      }
      w_.EndArray();
    }
    if (world_.listed_objects || any_object) {
      w_.Key("objects");
      w_.BeginArray();
      for (const auto& object : world_.Objects()) {
        if (object->kind != WorldKind::kObject || object->destroyed) continue;
        w_.BeginObject();
        WriteFields(*object);
        w_.EndObject();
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
    WriteClock("calendar", world_.calendar.data(), world_.calendar.size(), world_.listed_calendar);
    WriteClock("time", world_.time.data(), world_.time.size(), world_.listed_time);
    WriteEvent();
    w_.EndObject();
    w_.Text() += '\n';
    return std::move(w_.Text());
  }

 private:
  void Reference(ObjectId id) {
    const WorldObject* object = world_.Find(id);
    if (object == nullptr) {
      w_.Null();
    } else {
      w_.Value(object->key);
    }
  }

  void WriteClock(const char* name, const int32_t* numbers, size_t count, bool listed) {
    bool any = listed;
    for (size_t i = 0; i < count; ++i) any |= numbers[i] != 0;
    if (!any) return;
    w_.Key(name);
    w_.Numbers(numbers, count);
  }

  void WriteLocation(const WorldLocation& location) {
    w_.BeginObject();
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

  // The fields of `o` by the field table: those the file gave, and those
  // that differ from their default.
  void WriteFields(const WorldObject& o) {
    const bool is_object = o.kind == WorldKind::kObject;
    for (const ObjectFieldRow& row : kObjectFields) {
      if (!is_object && !row.common) continue;
      const bool gave = row.bit != 0 && (o.given_fields & row.bit) != 0;
      switch (row.type) {
        case FieldType::kKey:
          if (o.kind != WorldKind::kModule || gave) {
            w_.Key(row.name);
            w_.Value(o.key);
          }
          break;
        case FieldType::kType:
          w_.Key(row.name);
          w_.Value(std::string_view(ObjectTypeName(o.type)));
          break;
        case FieldType::kTag:
        case FieldType::kText:
          if (!(o.*row.text).empty() || gave) {
            w_.Key(row.name);
            w_.Value(o.*row.text);
          }
          break;
        case FieldType::kFlag:
          if (o.*row.flag != (row.fallback != 0) || gave) {
            w_.Key(row.name);
            w_.Value(o.*row.flag);
          }
          break;
        case FieldType::kOwned:
          if (o.owned_by_player.has_value()) {
            w_.Key(row.name);
            w_.Value(*o.owned_by_player);
          }
          break;
        case FieldType::kInt:
          if (o.*row.number != row.fallback || gave) {
            w_.Key(row.name);
            w_.Value(o.*row.number);
          }
          break;
        case FieldType::kFacing:
          if (o.facing != 0.0f || gave) {
            w_.Key(row.name);
            w_.Value(o.facing);
          }
          break;
        case FieldType::kPosition:
          if (o.position != WorldVector{} || gave) {
            w_.Key(row.name);
            w_.Vector(o.position);
          }
          break;
        case FieldType::kReference:
          if (world_.IsValid(o.*row.reference) || gave) {
            w_.Key(row.name);
            Reference(o.*row.reference);
          }
          break;
        case FieldType::kArea: {
          // Only an area or the module is an object's area when read.
          const WorldObject* area = world_.Find(o.*row.reference);
          const bool place = area != nullptr && area->kind != WorldKind::kObject;
          if (place || gave) {
            w_.Key(row.name);
            Reference(place ? area->id : INVALID_OBJECT_ID);
          }
          break;
        }
        case FieldType::kInventory:
          if (!o.inventory.empty() || gave) {
            w_.Key(row.name);
            w_.BeginArray();
            for (ObjectId item : o.inventory) Reference(item);
            w_.EndArray();
          }
          break;
        case FieldType::kEquipped: {
          bool any = false;
          for (ObjectId item : o.equipped) any |= world_.IsValid(item);
          if (!any && !gave) break;
          w_.Key(row.name);
          w_.BeginObject();
          for (int32_t slot = 0; slot < INVENTORY_SLOT_COUNT; ++slot) {
            if (!world_.IsValid(o.equipped[static_cast<size_t>(slot)])) continue;
            w_.Key(InventorySlotName(slot));
            Reference(o.equipped[static_cast<size_t>(slot)]);
          }
          w_.EndObject();
          break;
        }
        case FieldType::kLocals:
          WriteLocals(o.locals);
          break;
      }
    }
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
    if (map.empty() && (variables.listed_kinds & (1u << kind)) == 0) return;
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

std::unique_ptr<World> ParseWorld(std::string_view text, const std::string& source) {
  KeyScanner scanner;
  // The JSON library takes a NUL byte for the end of its input: the text
  // before the first NUL is parsed, and the NUL itself is a syntax error
  // where it stands, unless the text before it has one of its own.
  const size_t nul = text.find('\0');
  if (!Json::sax_parse(text.begin(), nul == std::string_view::npos ? text.end() : text.begin() + nul, &scanner,
                       nlohmann::detail::input_format_t::json, true, false) &&
      (nul == std::string_view::npos || scanner.error_byte <= nul)) {
    throw WorldFileError(WorldFileError::kNotValid, SyntaxFault(text, source, scanner.error_byte, scanner.error));
  }
  if (nul != std::string_view::npos) {
    throw WorldFileError(WorldFileError::kNotValid, SyntaxFault(text, source, nul + 1, "unexpected NUL byte"));
  }
  auto world = std::make_unique<World>();
  world->Reserve(1 + scanner.areas.size() + scanner.objects.size());
  // The areas, then the objects, each in file order. An entry without a
  // usable key gets one no file can name; the second pass refuses it.
  auto make = [&](const std::vector<KeyScanner::Entry>& entries, WorldKind kind, const char* list) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const KeyScanner::Entry& entry = entries[i];
      const bool usable = entry.has_key && !entry.key.empty();
      const auto type = ObjectTypeFromName(entry.type);
      std::string key = usable ? entry.key : std::string("\x01") + list + std::to_string(i);
      if (world->Add(kind, type.value_or(WorldObjectType::kNone), std::move(key)) == nullptr) {
        throw WorldFileError(WorldFileError::kNotValid, "World file '" + source + "', at " + list + "[" +
                                                            std::to_string(i) + "].key: the key " + Quoted(entry.key) +
                                                            " is used twice");
      }
    }
  };
  make(scanner.areas, WorldKind::kArea, "areas");
  make(scanner.objects, WorldKind::kObject, "objects");
  const ObjectId first_area{World::MODULE_ID.value + 1};
  const ObjectId first_object{first_area.value + static_cast<uint32_t>(scanner.areas.size())};
  scanner = KeyScanner();
  WorldBuilder builder(*world, source, first_area, first_object);
  Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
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
  std::string text(static_cast<size_t>(*size), '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == text.size()) text.resize(text.size() + 4096);
    const int64_t got = file.Read(text.data() + filled, text.size() - filled);
    if (got < 0) throw WorldFileError(WorldFileError::kCannotRead, "World file '" + path + "' cannot be read");
    if (got == 0) break;
    filled += static_cast<size_t>(got);
    if (filled > WORLD_MAX_FILE_SIZE) {
      throw WorldFileError(WorldFileError::kNotValid, "World file '" + path + "' is larger than 1 GiB");
    }
  }
  text.resize(filled);
  return ParseWorld(text, path);
}

std::string WorldToJson(const World& world) { return WorldWriter(world).Write(); }

bool WriteWorldFile(const World& world, const std::string& path, std::string& error) {
  const std::string text = WorldToJson(world);
  platform::File file = platform::File::CreateForWrite(path);
  if (!file) {
    error = "the file cannot be created";
    return false;
  }
  if (!file.WriteAll(text.data(), text.size())) {
    error = "writing failed";
    return false;
  }
  file.Close();
  return true;
}
