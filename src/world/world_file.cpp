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
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/json_text.h"
#include "platform/file.h"
#include "platform/output_file.h"
#include "world/creature_queries.h"
#include "world/world_fields.h"

using Json = nlohmann::json;

namespace {

// ---- The fields of the module, an area and an object are the rows of
// the field table (world_fields.h); the top-level parts and a location's
// fields are named here.
// In the order the writer writes them unless the file gave another.
const char* const kRootFields[] = {"module", "areas", "objects", "globals", "self", "calendar", "time", "event"};
// The values index kRootFields and are the bits of the root frame's seen mask, so the two lists
// must stay in the same order. The order is also the one the writer falls back on.
enum RootField {
  kRootModule, kRootAreas, kRootObjects, kRootGlobals, kRootSelf, kRootCalendar, kRootTime, kRootEvent,
  kRootFieldCount
};
// The shapes are shared by every check of the two arrays, whether an element has the wrong type,
// there are too many, or the array ends too soon.
const char kCalendarShape[] = "expected an array of three integers [year, month, day]";
const char kTimeShape[] = "expected an array of four integers [hour, minute, second, millisecond]";
const char* const kLocationFields[] = {"area", "position", "facing"};
// Same order as kLocationFields, because key() stores the index that FindName returns and the
// value is later chosen by these names.
enum LocationField { kLocationArea, kLocationPosition, kLocationFacing };
// An effect's fields, and the kinds of its constructor's arguments (in the
// order of WorldEffectArgument::Kind).
const char* const kEffectFields[] = {"constructor", "args", "duration_type", "duration", "subtype", "creator",
                                     "spell_id", "link"};
// Same order as kEffectFields. The reader turns a name into one of these numbers and the writer
// turns the number back into the name, so a change to one list alone would mix up fields both
// ways.
enum EffectField {
  kEffectConstructor, kEffectArgs, kEffectDurationType, kEffectDuration, kEffectSubtype, kEffectCreator,
  kEffectSpellId, kEffectLink
};
// An index found here is cast straight to WorldEffectArgument::Kind when read, and the kind
// indexes this array when written.
const char* const kArgumentKinds[] = {"int", "float", "string", "object"};
// A frame keeps the fields it has seen in 64 bits.
static_assert(WORLD_FIELD_COUNT <= 64 && kRootFieldCount <= 64);

// The array's length is deduced, so no count can fall out of step with a list. Returns the index
// of the exact match, or -1, which Name takes as an unknown field.
template <size_t N>
int FindName(const char* const (&names)[N], std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    if (name == names[i]) return static_cast<int>(i);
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
  // The preamble goes in two steps. First the bracketed exception name up to and including the
  // bracket and space, then the library's own position up to the colon after the column number.
  // Each step checks for the expected beginning, so a message of another form is left as it is.
  const size_t bracket = message.find("] ");
  if (message.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos) message.erase(0, bracket + 2);
  // Searched only after the first erase, since that shifts the offsets.
  const size_t column = message.find(", column ");
  if (message.rfind("parse error at line ", 0) == 0 && column != std::string::npos) {
    const size_t colon = message.find(": ", column);
    if (colon != std::string::npos) message.erase(0, colon + 2);
  } else if (message.rfind("parse error: ", 0) == 0) {
    // 13 is the length of the prefix just matched, its colon and space included.
    message.erase(0, 13);
  }
  return "World file '" + source + "', line " + std::to_string(line) + ", column " +
         std::to_string(index - line_start + 1) + ": " + EscapedForMessage(message);
}

// ---- First pass: syntax, and the keys and types of areas and objects.
class KeyScanner {
 public:
  // One entry per element of a list, even for an element that is no object, so that an entry's
  // index equals the element's index in the file. The flags tell a missing key from an empty or
  // non-string one only as far as needed: a key that is not a string leaves has_key false.
  struct Entry {
    std::string key;
    std::string type;
    bool has_key = false;
    bool has_type = false;
  };

  // Values other than strings pass no text. They can be neither a key nor a type name, but inside
  // a list they still have to count as an element.
  bool null() { return Scalar(nullptr); }
  bool boolean(bool) { return Scalar(nullptr); }
  bool number_integer(Json::number_integer_t) { return Scalar(nullptr); }
  bool number_unsigned(Json::number_unsigned_t) { return Scalar(nullptr); }
  bool number_float(Json::number_float_t, const std::string&) { return Scalar(nullptr); }
  bool binary(Json::binary_t&) { return Scalar(nullptr); }
  // The same conversion is applied in the second pass, so a key compares equal in both.
  bool string(std::string& value) {
    JsonTextToBytes(value);
    return Scalar(&value);
  }

  // The depth is tested before it is raised: 0 is outside everything, 1 in the top-level object, 2
  // in one of its members and 3 in an element of that member. An object begun at depth 2 while a
  // list is open is therefore a new area or object.
  bool start_object(size_t) {
    if (depth_ == 2 && list_ != nullptr) list_->emplace_back();
    if (depth_ == 2) field_ = 0;  // a new element has no field yet
    ++depth_;
    return true;
  }
  bool start_array(size_t) {
    if (depth_ == 1) {
      // Only an array directly under the top level opens a list. If areas is given as an object,
      // list_ stays null, nothing is collected, and the second pass reports the wrong type.
      list_ = section_ == 1 ? &areas : section_ == 2 ? &objects : nullptr;
    } else if (depth_ == 2 && list_ != nullptr) {
      // An array where an object belongs gets an empty entry, to keep the numbering; the second
      // pass refuses it with its path.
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
      // Other members set the section to 0, so arrays such as calendar are passed over.
      section_ = name == "areas" ? 1 : name == "objects" ? 2 : 0;
      list_ = nullptr;
    } else if (depth_ == 3) {
      // Set for each name of an element, so that a value under any other name is not taken for the
      // key. Names deeper down, such as a local variable called key, are at a greater depth and
      // leave field_ alone.
      field_ = name == "key" ? 1 : name == "type" ? 2 : 0;
    }
    return true;
  }
  // Returning false ends the parse. Nothing is thrown here, because ParseWorldOnto must first
  // compare the position with that of a NUL byte.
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
  // Handles the two places where a scalar matters: as an element of a list, where it takes up an
  // index, and as a member of an element, where it may be the key or the type.
  bool Scalar(std::string* text) {
    if (depth_ == 2 && list_ != nullptr) {
      list_->emplace_back();
    } else if (depth_ == 3 && list_ != nullptr && !list_->empty() && text != nullptr) {
      Entry& entry = list_->back();
      // The first value is kept when a name is repeated. The second pass refuses the repetition
      // anyway, in Name.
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
    // Back at depth 1 the list's array has ended, and later members must not add to it.
    if (depth_ == 1) list_ = nullptr;
    return true;
  }

  // The number of objects and arrays open at the moment.
  int depth_ = 0;
  // 1 inside areas, 2 inside objects, 0 elsewhere; field_ is coded the same way, with 1 for key
  // and 2 for type.
  int section_ = 0;
  int field_ = 0;
  std::vector<Entry>* list_ = nullptr;
};

// ---- Second pass: the world from the events.

// A value as the parser delivered it.
struct Scalar {
  // Says which of the members below is set; the others keep their defaults.
  enum Kind { kNull, kBool, kSigned, kUnsigned, kFloat, kString } kind;
  bool flag = false;
  int64_t signed_number = 0;
  uint64_t unsigned_number = 0;
  double float_number = 0.0;
  // Points at the parser's own string, so it is good only until the event returns. TakeText moves
  // the text out of it, after which it must not be read again for the same value.
  std::string* text = nullptr;
};

// Each event acts on the innermost frame: key() notes which field comes next, then a scalar goes
// through Value, or a start event pushes a frame for the nested object or array. Values go
// straight into world_ as they arrive, and an error leaves the parser as a WorldFileError thrown
// from the event. The handlers therefore return true whenever they return at all.
class WorldBuilder {
 public:
  // `areas` and `objects`: the ids of the file's areas and objects, in file
  // order; `claimed` marks those that were in the world before the file.
  WorldBuilder(World& world, const std::string& source, std::vector<ObjectId> areas, std::vector<ObjectId> objects,
               std::vector<bool> areas_existed, std::vector<bool> objects_existed)
      : world_(world),
        source_(source),
        area_ids_(std::move(areas)),
        object_ids_(std::move(objects)),
        areas_existed_(std::move(areas_existed)),
        objects_existed_(std::move(objects_existed)) {}

  // Null reaches Value like any other scalar. It means no object where a reference is expected,
  // and the other checks refuse it.
  bool null() { return Value(Scalar{Scalar::kNull}); }
  bool boolean(bool value) {
    Scalar scalar{Scalar::kBool};
    scalar.flag = value;
    return Value(scalar);
  }
  // The library uses this event for integers written with a minus sign and number_unsigned for the
  // rest: -12 arrives here, 12 there. Every integer check has to accept both kinds.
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
  // Takes numbers with a fraction or an exponent, and also integers too large for 64 bits. An
  // integer field refuses them all, 1.0 included.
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
  // The SAX interface asks for this handler, but JSON text has no binary values.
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
  // Names what the open object or array is, which decides what names and values it accepts. Some
  // come in pairs, a list and its element: kEffects and kEffect, kNumbers and kNumberRow,
  // kReputation and kReputationOf.
  enum class Context : uint8_t {
    kRoot, kModule, kAreaList, kArea, kObjectList, kObject, kVariables, kKind, kLocation, kVector,
    kInventory, kEquipped, kEvent, kClock, kScripts,
    kEffects, kEffect, kEffectArguments, kEffectArgument,
    kNumbers, kNumberRow, kReputation, kReputationOf,
  };

  // The state of one open object or array. Which members are used depends on the context. The
  // pointers refer to data in the world, not to other frames, so they survive the growth of the
  // stack.
  struct Frame {
    Context context;
    uint64_t seen = 0;   // fields given so far (by row or index)
    // Set by key() and put back to -1 once the value is complete. Where any name is allowed, as
    // for variables, scripts and factions, it is just 0.
    int field = -1;      // the field whose value comes next
    std::string name;    // that field's name as the file writes it
    // Raised before the element is checked, so that an error in the third element is reported as
    // [2].
    size_t count = 0;    // array elements begun
    WorldObject* object = nullptr;
    WorldVariables* variables = nullptr;
    // Chooses the kinds allowed: globals may have bool but no object or location, locals the other
    // way round.
    bool globals = false;
    bool existed = false;  // kArea, kObject: the object was in the world before the file
    // kVariables: what the object held before the file; the file's values
    // win, the others are kept.
    std::unique_ptr<WorldVariables> before;
    // kScripts: the object's scripts before the file; the file's win.
    std::vector<WorldScript> earlier_scripts;
    WorldVariables::Kind kind = WorldVariables::kInt;
    WorldLocation* location = nullptr;
    WorldVector* vector = nullptr;
    WorldEffect* effect = nullptr;  // kEffect, kEffectArguments, kEffectArgument
    int32_t* numbers = nullptr;  // kClock: the calendar's or the time's numbers
    size_t number_count = 0;
    // kNumbers, kNumberRow: the row of the field and where its integers go.
    const WorldFieldRow* numbers_row = nullptr;
    std::vector<int32_t>* number_list = nullptr;
    // kReputation: the factions named so far; kReputationOf: the faction
    // whose feelings these are and the factions they are toward so far.
    std::string faction;
    std::unordered_set<std::string> factions;
    // Where the order of the fields goes when it is not ascending (null:
    // the order is not kept), and the last field named.
    std::vector<uint8_t>* order = nullptr;
    // Starts below every field number, so the first field never looks out of order.
    int last_field = -1;
    // The module, an area or an object: its fields' order, kept here and
    // given to the world when the object ends (World::AddFieldOrder).
    bool object_order = false;
    // Kept in the frame because the world takes an object's order as a whole, through
    // AddFieldOrder, when the object ends. Empty means ascending.
    std::vector<uint8_t> own_order;
    // kKind: the name read last (a copy: adding a name may move the
    // others in their map), and whether the names so far came out of
    // byte order.
    std::string previous_name;
    bool named = false;
    bool names_unsorted = false;
  };

  // The path of the value being read ("objects[2].locals.int.count"); with
  // `inner` false, of the innermost object or array itself.
  std::string PathText(bool inner = true) const {
    // Every open frame adds one piece: arrays their index, objects a dot and the name of the
    // current field. For the top level at objects, a list with three elements begun, and then
    // locals, int and count, the pieces make objects[2].locals.int.count.
    std::string text;
    // Leaving out the last frame makes an error about a whole array or object name that array or
    // object, and not its last element. It needs at least one frame on the stack.
    const size_t end = inner ? frames_.size() : frames_.size() - 1;
    for (size_t i = 0; i < end; ++i) {
      const Frame& frame = frames_[i];
      switch (frame.context) {
        case Context::kAreaList:
        case Context::kObjectList:
        case Context::kInventory:
        case Context::kVector:
        case Context::kClock:
        case Context::kEffects:
        case Context::kEffectArguments:
        case Context::kNumbers:
        case Context::kNumberRow:
          // No index while no element has begun, since count - 1 would wrap around.
          if (frame.count > 0) text += '[' + std::to_string(frame.count - 1) + ']';
          break;
        default:
          // An unknown field has the number -1 but already has its name, and is still shown in the
          // path. Only a frame that has no name at all is passed over.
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
    // The name is stored before any check, so that the path in the error ends with the faulty
    // name. It is moved, so callers must not use their string afterwards.
    frame.name = std::move(name);
    frame.field = field;
    if (field < 0) Fail(unknown);
    if (field < 64) {
      const uint64_t bit = uint64_t{1} << field;
      if ((frame.seen & bit) != 0) Fail("the field " + Quoted(frame.name) + " is given twice");
      // Has to come before the bit is set: NoteOrder takes the mask as the fields before this one.
      if (frame.order != nullptr || frame.object_order) NoteOrder(frame, field);
      frame.seen |= bit;
    }
  }
  // Keeps the order of the fields once it stops being ascending: until
  // then the fields seen so far, in ascending order, are that order.
  static void NoteOrder(Frame& frame, int field) {
    std::vector<uint8_t>& order = frame.order != nullptr ? *frame.order : frame.own_order;
    // For the fields 2, 5, 3 nothing is stored at 2 and 5. At 3, which is below 5, the mask gives
    // 2 and 5 in ascending order, and 3 is added after them: 2, 5, 3. From then on each field is
    // appended. A file in the usual order costs no list at all.
    if (order.empty() && field < frame.last_field) {
      for (int earlier = 0; earlier < 64; ++earlier) {
        if ((frame.seen & (uint64_t{1} << earlier)) != 0) order.push_back(static_cast<uint8_t>(earlier));
      }
    }
    if (!order.empty()) order.push_back(static_cast<uint8_t>(field));
    frame.last_field = field;
  }

  // ---- Values of each type, with the path for a wrong one.
  const std::string& Text(const Scalar& v) const {
    // Also the check that v.text may be used, since only a string sets it.
    if (v.kind != Scalar::kString) Fail("expected a string");
    return *v.text;
  }
  // The text, moved out of the parser's string.
  std::string TakeText(const Scalar& v) const { return std::move(*const_cast<std::string*>(&Text(v))); }
  bool Flag(const Scalar& v) const {
    if (v.kind != Scalar::kBool) Fail("expected true or false");
    return v.flag;
  }
  // The lower bound matters only for the signed kind and the upper one is checked in both.
  // 2147483648 is refused, -2147483648 is accepted. Nothing is clipped or rounded.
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
  // Accepts integers as well, so a facing of 90 need not be written as 90.0.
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
    // The limit lies exactly halfway between the largest float and the next power of two, and a
    // tie there rounds up to infinity, hence >= and not >. 3.4028235e38 passes, 3.5e38 is refused.
    // Without the check the cast could store an infinity in the world.
    if (!std::isfinite(number) || std::fabs(number) >= kFloatRoundsToInfinity) {
      Fail("number out of the range of a float");
    }
    return static_cast<float>(number);
  }
  // A reference by key; null is no object.
  ObjectId Reference(const Scalar& v) const {
    if (v.kind == Scalar::kNull) return INVALID_OBJECT_ID;
    if (v.kind != Scalar::kString) Fail("expected an object key (a string) or null");
    // An object later in the file is found too, because every key got its object before this pass
    // began.
    const ObjectId id = world_.FindByKey(*v.text);
    if (id == INVALID_OBJECT_ID) Fail("unknown object key " + Quoted(*v.text));
    return id;
  }
  // An object's area: an area, or the module (an object a script made at
  // a location in the module).
  ObjectId AreaReference(const Scalar& v) const {
    const ObjectId id = Reference(v);
    const WorldObject* area = world_.FindAny(id);
    // Only objects of the ordinary kind are refused. The null reference passes, as an object may
    // be in no area.
    if (area != nullptr && area->kind == WorldKind::kObject) Fail(Quoted(area->key) + " is no area");
    return id;
  }

  // Gives an item to a holder, and is shared by inventory and equipment. It sets only the item's
  // side, the possessor; the caller adds the item to the list or slot.
  void Hold(WorldObject& holder, const Scalar& v) {
    const ObjectId id = Reference(v);
    WorldObject* item = world_.FindAny(id);
    if (item == nullptr) Fail("expected an item key");
    if (item->type != WorldObjectType::kItem) Fail(Quoted(item->key) + " is no item");
    // Both conditions are needed. An item some creature held before the file is not in held_ and
    // simply moves to the new holder. Once the file itself has placed it, a second mention, in a
    // slot or an inventory, is an error, so no item ends up in two places.
    if (item->possessor != INVALID_OBJECT_ID && held_.count(item->id.value) != 0) {
      Fail(Quoted(item->key) + " is already held by " + Quoted(world_.Describe(item->possessor)));
    }
    // Comes before the new possessor is set, as the item must first leave the one it still names.
    world_.DropItem(*item);
    held_.insert(item->id.value);
    item->possessor = holder.id;
  }

  // Takes each of `items` out of its holder's hands (the file says what is
  // held). A copy of the holder's list, as dropping edits that list.
  template <typename Ids>
  void DropAll(const Ids items) {
    for (ObjectId item : items) {
      // An id whose object is gone is passed over.
      if (WorldObject* held = world_.FindAny(item)) world_.DropItem(*held);
    }
  }

  bool Value(const Scalar& v);
  void ObjectFieldValue(Frame& frame, const Scalar& v);
  void VariableValue(Frame& frame, const Scalar& v);
  // Keeps the order of a kind's names once it stops being byte order;
  // `name` is the name as its map keeps it.
  void NoteName(Frame& frame, const std::string& name);
  void EventValue(Frame& frame, const Scalar& v);
  void EffectValue(Frame& frame, const Scalar& v);
  // The effect of `frame`, read whole: checked and put on its object.
  void FinishEffect(Frame& frame);
  // A scalar where an object or array must begin: the error of the field.
  [[noreturn]] void ExpectedContainer(const Frame& frame) const;

  // Adding a frame may move the whole stack, so any Frame reference taken before the call may
  // dangle after it. Callers copy the pointers they need first and then use only the returned
  // frame.
  Frame& Push(Context context) {
    frames_.emplace_back();
    frames_.back().context = context;
    return frames_.back();
  }

  World& world_;
  const std::string& source_;
  // Indexed by the position of the element in its list, as are object_ids_ and the two lists of
  // flags.
  std::vector<ObjectId> area_ids_;
  std::vector<ObjectId> object_ids_;
  std::vector<bool> areas_existed_;
  std::vector<bool> objects_existed_;
  // Items the file has put in an inventory or slot: an item the world held
  // before the file moves to the holder the file names, once.
  std::unordered_set<uint32_t> held_;
  // The innermost object or array is last. The stack is empty before the first event and after the
  // last.
  std::vector<Frame> frames_;
};

// The variables of `before` that `variables` does not have, kept.
void KeepEarlier(WorldVariables& variables, WorldVariables& before) {
  // try_emplace leaves a name that is already there alone, so the file's value wins. With a = 1
  // and b = 2 before and a = 5 in the file, the result is a = 5 and b = 2.
  auto keep = [](auto& into, auto& from) {
    for (auto& entry : from) into.try_emplace(entry.first, std::move(entry.second));
  };
  keep(variables.ints, before.ints);
  keep(variables.floats, before.floats);
  keep(variables.strings, before.strings);
  keep(variables.objects, before.objects);
  keep(variables.locations, before.locations);
  keep(variables.bools, before.bools);
  // A kind that was listed before, perhaps empty, stays listed and is written again.
  variables.listed_kinds |= before.listed_kinds;
}

bool WorldBuilder::key(std::string& name) {
  JsonTextToBytes(name);
  Frame& frame = frames_.back();
  switch (frame.context) {
    case Context::kRoot:
      // The lookup is done before Name takes the string over, as arguments are evaluated before
      // the call.
      Name(frame, name, FindName(kRootFields, name), "unknown field");
      break;
    case Context::kModule:
    case Context::kArea:
    case Context::kObject: {
      const auto found = FindWorldField(name);
      // A field that exists but not for this kind of object counts as unknown: entry_area is
      // accepted in the module and refused in an area or an object.
      const int field = found && HasField(WorldFieldRowOf(*found), frame.object->kind) ? static_cast<int>(*found) : -1;
      Name(frame, name, field, "unknown field");
      break;
    }
    case Context::kScripts:
      // Cleared first so that the error for an empty name does not end its path with the event
      // before it.
      frame.name.clear();
      if (name.empty()) Fail("an event name must not be empty");
      frame.name = std::move(name);
      frame.field = 0;
      // The object's script list was emptied when this frame began, so a script found here can
      // only come from the file.
      if (frame.object->FindScript(frame.name) != nullptr) Fail("the field " + Quoted(frame.name) + " is given twice");
      break;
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
      // Copied and not moved, because the error message and the call to Name still need the
      // string.
      frame.name = name;
      if (!slot) Fail("unknown inventory slot " + Quoted(name));
      Name(frame, name, *slot, "");
      break;
    }
    case Context::kVariables: {
      int kind = -1;
      // Compares with the name of every kind; no match leaves -1, which is allowed for neither
      // locals nor globals.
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
      // Noted at the name, before any variable is read, so that an empty kind is written back as
      // an empty object.
      frame.variables->listed_kinds |= static_cast<uint8_t>(1u << kind);
      break;
    }
    case Context::kKind:
      frame.name = std::move(name);
      // Any name will do for a variable. A repeated one is found when its value is put into the
      // map.
      frame.field = 0;
      break;
    case Context::kEffect:
      Name(frame, name, FindName(kEffectFields, name), "unknown effect field");
      break;
    case Context::kEffectArgument:
      // An argument object holds exactly one value, so a second name is an error whatever it is;
      // end_object refuses an object without any. The path stops at the argument, such as args[0].
      if (frame.seen != 0) Fail("an argument is one of int, float, string, object", false);
      Name(frame, name, FindName(kArgumentKinds, name), "unknown argument kind (int, float, string, object)");
      break;
    case Context::kReputation:
    case Context::kReputationOf:
      if (name.empty()) Fail("a faction name must not be empty");
      frame.name = std::move(name);
      // A faction may have any name but the empty one. Repetitions are found through the frame's
      // set of factions when the value arrives.
      frame.field = 0;
      break;
    default:
      break;  // arrays have no keys
  }
  return true;
}

// Picks the message by what the place expected, and always throws. It is used for more than
// scalars: a container where a scalar belongs, an array of the wrong length and a reputation out
// of range all end here, so each place has one wording for all its errors.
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
      switch (WorldFieldRows()[frame.field].type) {
        case WorldFieldType::kVector: Fail("expected an array of three numbers [x, y, z]");
        case WorldFieldType::kInventory:
        case WorldFieldType::kEffects: Fail("expected an array");
        case WorldFieldType::kEquipped:
        case WorldFieldType::kScripts:
        case WorldFieldType::kLocals:
        case WorldFieldType::kReputation: Fail("expected an object");
        // The row brings its own text, because these arrays have different shapes.
        case WorldFieldType::kNumbers: Fail(WorldFieldRows()[frame.field].shape);
        case WorldFieldType::kKey:
        case WorldFieldType::kType:
        case WorldFieldType::kTag:
        case WorldFieldType::kText: Fail("expected a string");
        case WorldFieldType::kFlag:
        case WorldFieldType::kOwnedByPlayer: Fail("expected true or false");
        case WorldFieldType::kInt: Fail("expected an integer from -2147483648 to 2147483647");
        case WorldFieldType::kFloat: Fail("expected a number");
        case WorldFieldType::kReference:
        case WorldFieldType::kArea: Fail("expected an object key (a string) or null");
      }
      break;
    case Context::kScripts:
      Fail("expected a string");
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
    case Context::kEffects:
    case Context::kEffectArguments:
      Fail("expected an object");
    case Context::kEffect:
      switch (frame.field) {
        case kEffectArgs: Fail("expected an array");
        case kEffectDuration: Fail("expected a number");
        case kEffectCreator: Fail("expected an object key (a string) or null");
        case kEffectSpellId:
        case kEffectLink: Fail("expected an integer from -2147483648 to 2147483647");
        default: Fail("expected a string");
      }
    case Context::kEffectArgument:
      switch (frame.field) {
        case WorldEffectArgument::kInt: Fail("expected an integer from -2147483648 to 2147483647");
        case WorldEffectArgument::kFloat: Fail("expected a number");
        case WorldEffectArgument::kString: Fail("expected a string");
        default: Fail("expected an object key (a string) or null");
      }
    case Context::kInventory:
    case Context::kEquipped:
      Fail("expected an item key");
    case Context::kVector:
      // The path names the array and not the element, since the message describes the array as a
      // whole. The clock and the number lists do the same.
      Fail("expected an array of three numbers [x, y, z]", false);
    case Context::kClock:
      // The two clock arrays differ in length, three numbers for the calendar and four for the
      // time, and that tells them apart here.
      Fail(frame.number_count == 3 ? kCalendarShape : kTimeShape, false);
    case Context::kNumbers:
    case Context::kNumberRow:
      Fail(frame.numbers_row->shape, false);
    case Context::kReputation:
      Fail("expected an object");
    case Context::kReputationOf:
      Fail("expected an integer from 0 to 100");
  }
  Fail("unexpected value");
}

// Opens the frame for a nested object after checking that the field of the current frame takes
// one. The first object of the text becomes the root frame.
bool WorldBuilder::start_object(size_t) {
  if (frames_.empty()) {
    Push(Context::kRoot).order = &world_.part_order;
    return true;
  }
  Frame& frame = frames_.back();
  switch (frame.context) {
    case Context::kRoot:
      if (frame.field == kRootModule) {
        Frame& module = Push(Context::kModule);
        // The module exists in every world and is filled in place, so the first pass collects no
        // entry for it.
        module.object = &world_.Module();
        module.object_order = true;
      } else if (frame.field == kRootGlobals) {
        // The listed marks make the writer put a part back even when it was empty in the file.
        world_.globals.listed = true;
        Frame& globals = Push(Context::kVariables);
        globals.order = &world_.globals.kind_order;
        globals.variables = &world_.globals;
        globals.globals = true;
      } else if (frame.field == kRootEvent) {
        world_.listed_event = true;
        Push(Context::kEvent).order = &world_.event.order;
      } else {
        ExpectedContainer(frame);
      }
      return true;
    case Context::kAreaList:
    case Context::kObjectList: {
      const bool areas = frame.context == Context::kAreaList;
      // The same number as the entry's index in the first pass, which counted every element; an
      // element that is no object ends the reading before the two could drift apart.
      const size_t index = frame.count++;
      Frame& element = Push(areas ? Context::kArea : Context::kObject);
      element.object = world_.FindAny((areas ? area_ids_ : object_ids_)[index]);
      // An object the world already had may leave out its type, see end_object.
      element.existed = (areas ? areas_existed_ : objects_existed_)[index];
      element.object_order = true;
      return true;
    }
    case Context::kModule:
    case Context::kArea:
    case Context::kObject: {
      const WorldFieldRow& row = WorldFieldRows()[frame.field];
      WorldObject& object = *frame.object;
      if (row.type == WorldFieldType::kLocals) {
        // The earlier locals are set aside and the object's own are emptied. That way a name
        // already in the map can only mean that the file gave it twice. end_object merges the
        // earlier ones back in.
        auto before = std::make_unique<WorldVariables>(object.locals());
        object.ClearLocals();
        WorldVariables& variables = object.EditLocals();
        variables.listed = true;
        object.given_fields.set(static_cast<size_t>(row.id));
        Frame& locals = Push(Context::kVariables);
        locals.variables = &variables;
        locals.before = std::move(before);
        locals.order = &variables.kind_order;
      } else if (row.type == WorldFieldType::kEquipped) {
        if (object.type != WorldObjectType::kCreature) Fail("only creatures equip items");
        object.given_fields.set(static_cast<size_t>(row.id));
        // The file's slots replace the earlier ones entirely, so what was worn before is released
        // first. An item dropped here may be named again below.
        DropAll(object.creature().equipped);
        Push(Context::kEquipped).object = &object;
      } else if (row.type == WorldFieldType::kScripts) {
        object.given_fields.set(static_cast<size_t>(row.id));
        Frame& scripts = Push(Context::kScripts);
        scripts.object = &object;
        // Only an object that has scripts goes through EditDetails here, so that an empty scripts
        // object does not make the details part.
        if (object.details().scripts.empty()) {
          scripts.earlier_scripts.clear();
        } else {
          scripts.earlier_scripts = std::move(object.EditDetails().scripts);
          // A moved-from vector has no promised contents, so it is emptied explicitly before the
          // file's scripts are added.
          object.EditDetails().scripts.clear();
        }
      } else if (row.type == WorldFieldType::kReputation) {
        object.given_fields.set(static_cast<size_t>(row.id));
        Push(Context::kReputation).object = &object;
      } else {
        ExpectedContainer(frame);
      }
      return true;
    }
    case Context::kVariables: {
      const auto kind = static_cast<WorldVariables::Kind>(frame.field);
      // Copied out because Push may move the frame it comes from.
      WorldVariables* variables = frame.variables;
      Frame& kind_frame = Push(Context::kKind);
      kind_frame.variables = variables;
      kind_frame.kind = kind;
      return true;
    }
    case Context::kKind: {
      if (frame.kind != WorldVariables::kLocation) ExpectedContainer(frame);
      // The entry is made before its fields are read, and the location frame fills it in place.
      // The pointer is good for that long, as no other variable is added until this location ends.
      auto [position, inserted] = frame.variables->locations.try_emplace(frame.name);
      if (!inserted) Fail("the field " + Quoted(frame.name) + " is given twice");
      NoteName(frame, position->first);
      Push(Context::kLocation).location = &position->second;
      return true;
    }
    case Context::kEvent: {
      size_t count = 0;
      const WorldEventField* fields = WorldEventFields(count);
      if (fields[frame.field].type != WorldEventField::kLocation) ExpectedContainer(frame);
      WorldEvent::Value& value = world_.event.values[static_cast<size_t>(frame.field)];
      // An event's location counts as given even if its object is empty; the fields left out keep
      // the values they had.
      value.given = true;
      Push(Context::kLocation).location = &value.location;
      return true;
    }
    case Context::kEffects: {
      ++frame.count;
      WorldObject* object = frame.object;  // Push may move the frames
      // The unfinished effect is the last one in the object's list while it is read. Nothing else
      // is added to that list meanwhile, so the pointer in the frame stays valid until
      // FinishEffect takes the effect out.
      object->effects.list.emplace_back();
      Frame& effect = Push(Context::kEffect);
      effect.object = object;
      effect.effect = &object->effects.list.back();
      return true;
    }
    case Context::kEffectArguments: {
      ++frame.count;
      WorldEffect* effect = frame.effect;  // Push may move the frames
      // The argument is added empty, and Value fills the last one in the list.
      effect->arguments.emplace_back();
      Push(Context::kEffectArgument).effect = effect;
      return true;
    }
    case Context::kReputation: {
      // The set lives in the frame of the outer object, so it catches a faction whose whole entry
      // is repeated. The inner frame has a set of its own for the factions it is toward.
      if (!frame.factions.insert(frame.name).second) Fail("the field " + Quoted(frame.name) + " is given twice");
      std::string of = frame.name;
      Push(Context::kReputationOf).faction = std::move(of);
      return true;
    }
    case Context::kInventory:
    case Context::kNumbers:
    case Context::kNumberRow:
      // No object may stand in these arrays; the count is raised only for the error, which is then
      // thrown.
      ++frame.count;  // the path names this element
      ExpectedContainer(frame);
    default:
      ExpectedContainer(frame);
  }
}

bool WorldBuilder::start_array(size_t) {
  if (frames_.empty()) {
    // The frame is pushed for the error alone: PathText leaves out the last frame and so needs one
    // to leave out. The path then reads as the top level.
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
        // The numbers go directly into the world's array, whose size is the number of elements the
        // file must give.
        clock.numbers = calendar ? world_.calendar.data() : world_.time.data();
        clock.number_count = calendar ? world_.calendar.size() : world_.time.size();
      } else {
        ExpectedContainer(frame);
      }
      return true;
    case Context::kModule:
    case Context::kArea:
    case Context::kObject: {
      const WorldFieldRow& row = WorldFieldRows()[frame.field];
      WorldObject& object = *frame.object;
      if (row.type == WorldFieldType::kVector) {
        object.given_fields.set(static_cast<size_t>(row.id));
        // Write makes the part if the field lies in one, and the vector frame then stores x, y and
        // z in place.
        Push(Context::kVector).vector = &row.vector.Write(object);
      } else if (row.type == WorldFieldType::kInventory) {
        if (object.type == WorldObjectType::kItem) Fail("an item holds no inventory");
        object.given_fields.set(static_cast<size_t>(row.id));
        // What the object carried before is released, so after reading it carries just the items
        // the file lists.
        DropAll(object.creature().inventory);
        Push(Context::kInventory).object = &object;
      } else if (row.type == WorldFieldType::kEffects) {
        object.given_fields.set(static_cast<size_t>(row.id));
        object.effects = WorldEffects();  // the file says what is on the object
        Push(Context::kEffects).object = &object;
      } else if (row.type == WorldFieldType::kNumbers) {
        object.given_fields.set(static_cast<size_t>(row.id));
        std::vector<int32_t>& list = row.numbers.Write(object);
        // The old values must go first, because elements are only ever appended.
        list.clear();  // the file says what the object has
        Frame& numbers = Push(Context::kNumbers);
        numbers.numbers_row = &row;
        numbers.number_list = &list;
      } else {
        ExpectedContainer(frame);
      }
      return true;
    }
    case Context::kEffect: {
      // The arguments are the one field of an effect that is an array.
      if (frame.field != kEffectArgs) ExpectedContainer(frame);
      WorldEffect* effect = frame.effect;  // Push may move the frames
      effect->arguments.clear();
      Push(Context::kEffectArguments).effect = effect;
      return true;
    }
    case Context::kLocation: {
      if (frame.field != kLocationPosition) ExpectedContainer(frame);
      WorldVector* position = &frame.location->position;
      Push(Context::kVector).vector = position;
      return true;
    }
    case Context::kNumbers:
      ++frame.count;
      // An array inside the list is right only for a row with a width. For classes, width 2, the
      // array [[1, 2], [3, 4]] opens one row frame per pair, and all of them append to the same
      // flat list: 1, 2, 3, 4. With width 0 a nested array is refused.
      if (frame.numbers_row->width == 0 || (frame.numbers_row->count != 0 && frame.count > frame.numbers_row->count)) {
        Fail(frame.numbers_row->shape, false);
      } else {
        const WorldFieldRow* row = frame.numbers_row;
        std::vector<int32_t>* list = frame.number_list;
        Frame& element = Push(Context::kNumberRow);
        element.numbers_row = row;
        element.number_list = list;
      }
      return true;
    case Context::kAreaList:
    case Context::kObjectList:
    case Context::kInventory:
    case Context::kEffects:
    case Context::kEffectArguments:
    case Context::kNumberRow:
      ++frame.count;  // the path names this element
      ExpectedContainer(frame);
    default:
      ExpectedContainer(frame);
  }
}

// The checks that need the whole object happen here, while its frame is still on the stack, so
// that their errors have the right path.
bool WorldBuilder::end_object() {
  Frame& frame = frames_.back();
  if (frame.context == Context::kArea || frame.context == Context::kObject) {
    // Bits 0 and 1 are the key and type rows, the first two of the field table, whose order is
    // checked at compile time.
    if ((frame.seen & 1u) == 0) Fail("no \"key\"", false);
    // A new object needs its type. One the world already had keeps its own, and an area has none
    // to give.
    if (frame.context == Context::kObject && (frame.seen & 2u) == 0 && !frame.existed) Fail("no \"type\"", false);
  }
  // Nothing is stored for an object whose fields came in ascending order; the writer then produces
  // that same order from the given fields.
  if (frame.object_order && !frame.own_order.empty()) frame.object->field_order = world_.AddFieldOrder(frame.own_order);
  // Only locals set before. Merging at the end of the object lets every name of the file go in
  // first.
  if (frame.context == Context::kVariables && frame.before != nullptr) KeepEarlier(*frame.variables, *frame.before);
  if (frame.context == Context::kEffect) FinishEffect(frame);
  if (frame.context == Context::kEffectArgument && frame.seen == 0) {
    Fail("an argument is one of int, float, string, object", false);
  }
  // Called after the merge, when the set of variables is complete.
  if (frame.context == Context::kVariables) frame.variables->Fit();
  if (frame.context == Context::kScripts) {
    for (WorldScript& script : frame.earlier_scripts) {
      // The file's scripts come first and an earlier one is added only for an event the file did
      // not name. If the object had scripts for two events and the file gives one of them, the
      // other stays.
      if (frame.object->FindScript(script.event) == nullptr) frame.object->EditDetails().scripts.push_back(std::move(script));
    }
  }
  frames_.pop_back();
  // The value of the parent's field is now complete, so no field is pending there.
  if (!frames_.empty()) frames_.back().field = -1;
  return true;
}

// Catches arrays that end too soon. One element too many is refused as soon as it arrives, so
// between them the two checks make the length exact.
bool WorldBuilder::end_array() {
  const Frame& frame = frames_.back();
  if (frame.context == Context::kVector && frame.count != 3) {
    Fail("expected an array of three numbers [x, y, z]", false);
  }
  if (frame.context == Context::kClock && frame.count != frame.number_count) ExpectedContainer(frame);
  if (frame.context == Context::kNumberRow && frame.count != frame.numbers_row->width) ExpectedContainer(frame);
  // Only a row with a fixed count is checked, such as abilities with its ABILITY_COUNT numbers; a
  // count of 0 allows any length, an empty array included.
  if (frame.context == Context::kNumbers && frame.numbers_row->count != 0 && frame.count != frame.numbers_row->count) {
    ExpectedContainer(frame);
  }
  frames_.pop_back();
  if (!frames_.empty()) frames_.back().field = -1;
  return true;
}

// Takes every scalar and hands it to the frame it belongs to. It pushes no frame except for the
// error at the very start, so the reference to the current frame stays good to the end.
bool WorldBuilder::Value(const Scalar& v) {
  if (frames_.empty()) {
    Push(Context::kRoot);
    Fail("expected an object", false);
  }
  Frame& frame = frames_.back();
  switch (frame.context) {
    case Context::kRoot:
      // self is the one top-level field that is a scalar.
      if (frame.field != kRootSelf) ExpectedContainer(frame);
      world_.self = Reference(v);
      // Kept beside the value, because null is a valid answer and has to be written again as null.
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
    case Context::kScripts: {
      std::string resref = TakeText(v);
      // The script is stored only now, with its name moved from the frame; key() looks among the
      // stored scripts for repetitions.
      frame.object->EditDetails().scripts.push_back(WorldScript{std::move(frame.name), std::move(resref)});
      break;
    }
    case Context::kEvent:
      EventValue(frame, v);
      break;
    case Context::kEffect:
      EffectValue(frame, v);
      break;
    case Context::kEffectArgument: {
      WorldEffectArgument& argument = frame.effect->arguments.back();
      // The field number is the index in kArgumentKinds, which follows the order of the enum.
      argument.kind = static_cast<WorldEffectArgument::Kind>(frame.field);
      switch (argument.kind) {
        case WorldEffectArgument::kInt: argument.integer = Int(v); break;
        case WorldEffectArgument::kFloat: argument.number = Float(v); break;
        case WorldEffectArgument::kString: argument.text = TakeText(v); break;
        case WorldEffectArgument::kObject: argument.object = Reference(v); break;
      }
      break;
    }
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
      // A fourth number or a value of another type gets the message about the whole array. Float
      // can still refuse a number out of range, with the path of that element.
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
      // The count is tested before the store below, so a number too many never reaches past the
      // end of the calendar or time.
      if (frame.count > frame.number_count || !integer) ExpectedContainer(frame);
      frame.numbers[frame.count - 1] = Int(v);
      break;
    }
    case Context::kInventory:
      ++frame.count;
      Hold(*frame.object, v);
      // Hold has already refused anything but the key of an item, so the text is set and the
      // lookup succeeds. The inventory keeps the order of the file.
      frame.object->EditCreature().inventory.push_back(world_.FindByKey(*v.text));
      break;
    case Context::kEquipped: {
      const ObjectId item = Reference(v);
      // Null is allowed for a slot, unlike in an inventory, and leaves it empty.
      if (item != INVALID_OBJECT_ID) {
        Hold(*frame.object, v);
        frame.object->EditCreature().equipped[static_cast<size_t>(frame.field)] = item;
      }
      break;
    }
    case Context::kNumbers:
    case Context::kNumberRow: {
      ++frame.count;
      const bool integer = v.kind == Scalar::kSigned || v.kind == Scalar::kUnsigned;
      const WorldFieldRow& row = *frame.numbers_row;
      const bool plain = frame.context == Context::kNumbers;
      // In a plain list the limit is the number of elements, and in a row it is the width. For
      // classes, a third integer within a pair is refused; for feats, with a count of 0, there is
      // no limit.
      const size_t limit = plain ? row.count : row.width;
      if (!integer || (plain && row.width != 0) || (limit != 0 && frame.count > limit)) ExpectedContainer(frame);
      frame.number_list->push_back(Int(v));
      break;
    }
    case Context::kReputationOf: {
      const bool integer = v.kind == Scalar::kSigned || v.kind == Scalar::kUnsigned;
      // Int is called only after the type is known to be right. A number beyond 32 bits gets the
      // message from Int, and one such as 101 the message for 0 to 100.
      if (!integer || Int(v) < 0 || Int(v) > 100) ExpectedContainer(frame);
      if (!frame.factions.insert(frame.name).second) Fail("the field " + Quoted(frame.name) + " is given twice");
      SetFactionReputation(world_, frame.faction, frame.name, Int(v));
      break;
    }
    case Context::kAreaList:
    case Context::kObjectList:
    case Context::kEffects:
    case Context::kEffectArguments:
    case Context::kReputation:
      ++frame.count;  // the path names this element
      ExpectedContainer(frame);
    default:
      ExpectedContainer(frame);
  }
  // Reached only when the value was accepted.
  frame.field = -1;
  return true;
}

// Stores a scalar field of the module, an area or an object through the place its row names, so a
// new field of a plain type needs a row and no code here.
void WorldBuilder::ObjectFieldValue(Frame& frame, const Scalar& v) {
  const WorldFieldRow& row = WorldFieldRows()[frame.field];
  WorldObject& object = *frame.object;
  switch (row.type) {
    case WorldFieldType::kKey: {
      const std::string& key = Text(v);
      if (key.empty()) Fail("a key must not be empty");
      // The module's key is fixed, and giving it is allowed only as a confirmation.
      if (frame.context == Context::kModule && key != object.key) Fail("the module's key is \"module\"");
      // Areas and objects were made with their keys by the first pass.
      break;
    }
    case WorldFieldType::kType: {
      const std::string& name = Text(v);
      const auto type = ObjectTypeFromName(name);
      if (!type) Fail("unknown object type " + Quoted(name));
      // For a new object this agrees, as it was made with the type the first pass found. It fails
      // for an object of the world that the file tries to turn into another type.
      if (*type != object.type) Fail(Quoted(object.key) + " is a " + ObjectTypeName(object.type) + " already");
      break;
    }
    case WorldFieldType::kTag:
      // Goes through the world and not through the row's place, so that the index of tags follows
      // the change.
      world_.SetTag(object, Text(v));
      break;
    case WorldFieldType::kText:
      row.text.Write(object) = Text(v);
      break;
    case WorldFieldType::kFlag:
      row.flag.Write(object) = Flag(v);
      break;
    case WorldFieldType::kOwnedByPlayer:
      // The field is optional: an explicit false is kept apart from not being given.
      object.EditCreature().owned_by_player = Flag(v);
      break;
    case WorldFieldType::kInt:
      row.number.Write(object) = Int(v);
      break;
    case WorldFieldType::kFloat:
      row.real.Write(object) = Float(v);
      break;
    case WorldFieldType::kReference:
      row.reference.Write(object) = Reference(v);
      break;
    case WorldFieldType::kArea:
      row.reference.Write(object) = AreaReference(v);
      break;
    case WorldFieldType::kVector:
    case WorldFieldType::kInventory:
    case WorldFieldType::kEquipped:
    case WorldFieldType::kScripts:
    case WorldFieldType::kLocals:
    case WorldFieldType::kEffects:
    case WorldFieldType::kNumbers:
    case WorldFieldType::kReputation:
      ExpectedContainer(frame);
  }
  // Set only after the value was accepted. The writer puts a given field back even if it holds its
  // default, so a gold of 0 in the file is still there after a save.
  object.given_fields.set(static_cast<size_t>(row.id));
}

void WorldBuilder::EffectValue(Frame& frame, const Scalar& v) {
  WorldEffect& effect = *frame.effect;
  switch (frame.field) {
    case kEffectConstructor:
      effect.constructor = TakeText(v);
      // Refused right at the name, which is why FinishEffect can use the result of EffectTypeOf
      // without testing it.
      if (!EffectTypeOf(effect.constructor)) Fail("unknown effect constructor " + Quoted(effect.constructor));
      break;
    case kEffectDurationType: {
      const auto type = DurationTypeFromName(Text(v));
      // An instant effect leaves nothing on an object, so the name is refused although it may be a
      // known duration type.
      if (!type || *type == DURATION_TYPE_INSTANT) Fail("expected \"temporary\" or \"permanent\"");
      effect.duration_type = *type;
      break;
    }
    case kEffectDuration:
      effect.duration = Float(v);
      if (effect.duration < 0.0f) Fail("a duration must not be negative");
      break;
    case kEffectSubtype: {
      const auto subtype = EffectSubtypeFromName(Text(v));
      if (!subtype) Fail("expected \"magical\", \"supernatural\" or \"extraordinary\"");
      effect.subtype = *subtype;
      break;
    }
    case kEffectCreator: effect.creator = Reference(v); break;
    case kEffectSpellId: effect.spell_id = Int(v); break;
    case kEffectLink: {
      const int32_t link = Int(v);
      // The writer casts the link back to a signed integer, and 0 is kept for an effect applied
      // alone.
      if (link < 0) Fail("a link must not be negative");
      effect.link = static_cast<uint32_t>(link);
      break;
    }
    default: ExpectedContainer(frame);
  }
}

void WorldBuilder::FinishEffect(Frame& frame) {
  // Without a constructor there is no type to derive. The other fields may be missing and then
  // keep the defaults of WorldEffect.
  if ((frame.seen & (uint64_t{1} << kEffectConstructor)) == 0) Fail("no \"constructor\"", false);
  WorldEffects& effects = frame.object->effects;
  // Taken out of the list it was built in and put back with Add once its type, serial and end are
  // known.
  WorldEffect effect = std::move(effects.list.back());
  effects.list.pop_back();
  effect.type = *EffectTypeOf(effect.constructor);
  // Serials are not in the file: each effect gets a fresh one, so it cannot clash with those
  // already in the world.
  effect.serial = world_.next_effect_serial++;
  // A temporary effect's duration is what is left of it when the world is read.
  if (effect.duration_type == DURATION_TYPE_TEMPORARY) {
    // The order of the fields in the file does not matter, as this runs when all are read. With
    // script time at 10000, a duration of 2.5 ends at 12500.
    effect.EndAfterDuration(world_.script_time);
  }
  // New links must not join effects from the file. After a link 7 the next one is at least 8; for
  // a lone effect, link 0, it is at least 1, so 0 is never handed out.
  world_.next_effect_link = std::max(world_.next_effect_link, effect.link + 1);
  effects.Add(std::move(effect));
}

void WorldBuilder::VariableValue(Frame& frame, const Scalar& v) {
  WorldVariables& variables = *frame.variables;
  // The name as the map keeps it, and whether it is new there.
  auto insert = [&](auto& map, auto value) {
    auto [entry, inserted] = map.try_emplace(std::move(frame.name), std::move(value));
    // try_emplace leaves the name alone when it is there already.
    if (!inserted) Fail("the field " + Quoted(frame.name) + " is given twice");
    // Given the key inside the map, since the frame's own name has been moved away by now.
    NoteName(frame, entry->first);
  };
  switch (frame.kind) {
    case WorldVariables::kInt: insert(variables.ints, Int(v)); break;
    // Booleans are kept as integers 0 and 1; WriteVariables turns them back into true and false.
    case WorldVariables::kBool: insert(variables.bools, static_cast<int32_t>(Flag(v))); break;
    case WorldVariables::kFloat: insert(variables.floats, Float(v)); break;
    case WorldVariables::kString: insert(variables.strings, TakeText(v)); break;
    case WorldVariables::kObject: insert(variables.objects, Reference(v)); break;
    // A location is an object and comes through start_object, so a scalar here is an error.
    default: ExpectedContainer(frame);
  }
}

// Works like NoteOrder, but for names: nothing is listed while they arrive in byte order, because
// the sorted order then reproduces the file's.
void WorldBuilder::NoteName(Frame& frame, const std::string& name) {
  WorldVariables& variables = *frame.variables;
  if (!frame.names_unsorted && frame.named && name < frame.previous_name) {
    // The names before this one came in byte order.
    frame.names_unsorted = true;
    // For the names a, c, b the turn comes at b. The map then holds all three, sorted a, b, c;
    // leaving out b lists a and c, and the line after the block adds b. The list is then a, c, b,
    // as in the file.
    std::vector<std::string_view> earlier = variables.Names(frame.kind);
    std::sort(earlier.begin(), earlier.end());
    for (std::string_view other : earlier) {
      if (other != name) variables.AddListedName(frame.kind, other);
    }
  }
  if (frame.names_unsorted) variables.AddListedName(frame.kind, name);
  if (!frame.names_unsorted) {  // past that, every name is listed
    // A copy, as a view into the map might not survive the next insertion.
    frame.previous_name = name;
    frame.named = true;
  }
}

void WorldBuilder::EventValue(Frame& frame, const Scalar& v) {
  size_t count = 0;
  const WorldEventField* fields = WorldEventFields(count);
  WorldEvent::Value& value = world_.event.values[static_cast<size_t>(frame.field)];
  switch (fields[frame.field].type) {
    case WorldEventField::kObject:
      value.object = Reference(v);
      // Marked as given below, even for null, so the writer keeps the field.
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
  // Lets WorldWriter add the final line break and take the finished text without a copy.
  std::string& Text() { return text_; }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }

  void Key(std::string_view name) {
    Separate();
    String(name);
    text_ += ": ";
    // Tells the next value to stay on this line. Every key must be followed by exactly one value,
    // object or array.
    after_key_ = true;
  }

  // Callers with a const char pointer wrap it in a string_view themselves: the language prefers to
  // convert a bare pointer to bool, and the overload for flags would write true.
  void Value(std::string_view text) {
    Separate();
    String(text);
  }
  void Value(int32_t number) {
    Separate();
    // The longest value, -2147483648, takes 11 characters.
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
    // The array counts as one item of its parent and opens no level of its own, so its numbers get
    // no line breaks.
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
    // JSON has no text for NaN or an infinity. NaN becomes 0, and an infinity the largest finite
    // float of the same sign, which the reader accepts.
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
    // The bracket belongs to the outer level and is counted there before its own level is opened.
    Separate();
    text_ += bracket;
    levels_.push_back(0);
  }
  void Close(char bracket) {
    // An empty object or array is closed on the same line. Otherwise the level is removed first,
    // so that the closing bracket is indented like the line that opened it.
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
    // The outermost value has nothing before it and starts the text.
    if (levels_.empty()) return;
    // The count is raised after the test, so the first item gets a line break but no comma.
    if (levels_.back()++ != 0) text_ += ',';
    NewLine();
  }
  void NewLine() {
    text_ += '\n';
    text_.append(2 * levels_.size(), ' ');
  }

  std::string text_;
  // One number per open bracket, the items written in it so far; its size is also the depth of the
  // indentation.
  std::vector<size_t> levels_;
  bool after_key_ = false;
};

// Writes the parts, the fields of each object and the event's rows in the
// order the file gave them, then those it did not give in the table's
// order, so that a saved world diffs cleanly against the file it read.
class WorldWriter {
 public:
  explicit WorldWriter(const World& world) : world_(world) {}

  std::string Write() {
    w_.BeginObject();
    // Every part counts as given here, so the parts without a recorded place follow in the order
    // of RootField. WritePart decides whether a part has anything to say.
    InOrder(world_.part_order, kRootFieldCount, [](size_t) { return true; },
            [&](size_t part, bool) { WritePart(static_cast<RootField>(part)); });
    w_.EndObject();
    w_.Text() += '\n';
    // Moves the text out, so a writer is good for one call.
    return std::move(w_.Text());
  }

 private:
  // Calls write(index, given) for the indices of `order` (the file's
  // order), then for the others below `count`, ascending; without an
  // order, for the given indices ascending, then the others.
  template <typename Given, typename WriteOne>
  static void InOrder(const std::vector<uint8_t>& order, size_t count, Given given, WriteOne write) {
    // With the order 2, 0 and a count of 4, the calls are for 2, 0 and then 1 and 3. Without an
    // order, and with 1 and 3 given, they are for 1, 3, 0, 2. The mask makes sure that an index
    // from the order does not come again; it holds 64 indices.
    uint64_t done = 0;
    for (uint8_t index : order) {
      done |= uint64_t{1} << index;
      write(index, true);
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t index = 0; index < count; ++index) {
        // The first pass takes the given ones and the second the rest.
        if ((done & (uint64_t{1} << index)) != 0 || given(index) != (pass == 0)) continue;
        write(index, pass == 0);
      }
    }
  }

  void WritePart(RootField part) {
    switch (part) {
      case kRootModule: {
        const WorldObject& module = world_.Module();
        const WorldObjectDetails& details = module.details();
        // The module is left out when the file gave none of its fields and everything checked here
        // is still at its default. A module field added to the table has to be added to this
        // condition too, or a module that has only that field is not written.
        if (module.given_fields.any() || module.locals().listed || module.locals().Count() != 0 ||
            !module.tag.empty() || !module.name.empty() || !details.resref.empty() || !details.description.empty() ||
            !details.scripts.empty() || world_.IsValid(details.entry_area) || details.entry_position != WorldVector{} ||
            details.entry_facing != 0.0f || !details.reputations.empty()) {
          w_.Key("module");
          w_.BeginObject();
          WriteFields(module);
          w_.EndObject();
        }
        break;
      }
      case kRootAreas:
      case kRootObjects: {
        const WorldKind kind = part == kRootAreas ? WorldKind::kArea : WorldKind::kObject;
        // A list the file had is written even if nothing is left in it.
        bool any = part == kRootAreas ? world_.listed_areas : world_.listed_objects;
        for (const auto& object : world_.Objects()) any |= object->kind == kind && !object->destroyed;
        if (!any) break;
        w_.Key(kRootFields[part]);
        w_.BeginArray();
        for (const auto& object : world_.Objects()) {
          // Destroyed objects may still be in the world's list, but are not saved. The rest keep
          // the order in which the world has them.
          if (object->kind != kind || object->destroyed) continue;
          w_.BeginObject();
          WriteFields(*object);
          w_.EndObject();
        }
        w_.EndArray();
        break;
      }
      case kRootGlobals:
        if (world_.globals.listed || world_.globals.Count() != 0) {
          w_.Key("globals");
          WriteVariables(world_.globals);
        }
        break;
      case kRootSelf:
        // An explicit null is written again, and a self that a script run set is written although
        // the file had none.
        if (world_.self_given || world_.self != INVALID_OBJECT_ID) {
          w_.Key("self");
          Reference(world_.self);
        }
        break;
      case kRootCalendar:
        WriteClock("calendar", world_.calendar.data(), world_.calendar.size(), world_.listed_calendar);
        break;
      case kRootTime:
        WriteClock("time", world_.time.data(), world_.time.size(), world_.listed_time);
        break;
      case kRootEvent:
        WriteEvent();
        break;
      case kRootFieldCount:
        break;
    }
  }

  void Reference(ObjectId id) {
    // An id that finds no object becomes null and not a key the reader would refuse.
    const WorldObject* object = world_.Find(id);
    if (object == nullptr) {
      w_.Null();
    } else {
      w_.Value(object->key);
    }
  }

  void WriteClock(const char* name, const int32_t* numbers, size_t count, bool listed) {
    bool any = listed;
    // All zeros count as not set, unless the file listed the array.
    for (size_t i = 0; i < count; ++i) any |= numbers[i] != 0;
    if (!any) return;
    w_.Key(name);
    w_.Numbers(numbers, count);
  }

  void WriteLocation(const WorldLocation& location) {
    w_.BeginObject();
    // A location may lack its area, so it is left out where there is none; position and facing are
    // always written.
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
  // A field of a part not made holds its default, which is written only
  // where the file gave it.
  void WriteFields(const WorldObject& o) {
    const WorldFieldRow* rows = WorldFieldRows();
    // Worked out once from the constant table, so that writing many objects does not combine the
    // part bits of every row again for each one.
    static const auto kParts = [rows] {
      std::array<uint8_t, WORLD_FIELD_COUNT> parts{};
      for (size_t i = 0; i < WORLD_FIELD_COUNT; ++i) parts[i] = PartOfField(rows[i]);
      return parts;
    }();
    const uint8_t made = o.PartsMade();
    InOrder(world_.FieldOrder(o), WORLD_FIELD_COUNT, [&](size_t field) { return o.given_fields.test(field); },
            [&](size_t field, bool gave) {
              // Spares the reading and comparing of fields whose part does not exist. A type such
              // as inventory has no place and so no part bit, and always goes on to WriteField.
              if (!gave && kParts[field] != 0 && (made & kParts[field]) == 0) return;
              // Keeps fields of the module out of areas and objects, and fields of objects out of
              // the module and areas.
              if (HasField(rows[field], o.kind)) WriteField(rows[field], o, gave);
            });
  }

  // Each type decides on its own whether there is something to write: a value unlike its default,
  // or one the file gave. Leaving a default out is lossless, since the reader starts a new object
  // from the same value.
  void WriteField(const WorldFieldRow& row, const WorldObject& o, bool gave) {
    switch (row.type) {
      case WorldFieldType::kKey:
        // Areas and objects need their key to be read again; the module's is fixed.
        if (o.kind != WorldKind::kModule || gave) {
          w_.Key(row.name);
          w_.Value(o.key);
        }
        break;
      case WorldFieldType::kType:
        w_.Key(row.name);
        w_.Value(std::string_view(ObjectTypeName(o.type)));
        break;
      case WorldFieldType::kTag:
      case WorldFieldType::kText:
        if (!row.text.Read(o).empty() || gave) {
          w_.Key(row.name);
          w_.Value(row.text.Read(o));
        }
        break;
      case WorldFieldType::kFlag:
        // The default depends on the row. identified has a fallback of 1, so an identified item
        // writes nothing and an unidentified one writes false.
        if (row.flag.Read(o) != (row.fallback != 0) || gave) {
          w_.Key(row.name);
          w_.Value(row.flag.Read(o));
        }
        break;
      case WorldFieldType::kOwnedByPlayer:
        if (o.creature().owned_by_player.has_value()) {
          w_.Key(row.name);
          w_.Value(*o.creature().owned_by_player);
        }
        break;
      case WorldFieldType::kInt:
        // A stack size of 1 and charges of 0 are both left out, each being its row's fallback.
        if (row.number.Read(o) != row.fallback || gave) {
          w_.Key(row.name);
          w_.Value(row.number.Read(o));
        }
        break;
      case WorldFieldType::kFloat:
        if (row.real.Read(o) != 0.0f || gave) {
          w_.Key(row.name);
          w_.Value(row.real.Read(o));
        }
        break;
      case WorldFieldType::kVector:
        if (row.vector.Read(o) != WorldVector{} || gave) {
          w_.Key(row.name);
          w_.Vector(row.vector.Read(o));
        }
        break;
      case WorldFieldType::kReference:
        // A reference whose object is gone is written as null if the file gave the field, and left
        // out otherwise.
        if (world_.IsValid(row.reference.Read(o)) || gave) {
          w_.Key(row.name);
          Reference(row.reference.Read(o));
        }
        break;
      case WorldFieldType::kArea: {
        // Only an area or the module is an object's area when read.
        const WorldObject* area = world_.Find(row.reference.Read(o));
        const bool place = area != nullptr && area->kind != WorldKind::kObject;
        if (place || gave) {
          w_.Key(row.name);
          Reference(place ? area->id : INVALID_OBJECT_ID);
        }
        break;
      }
      case WorldFieldType::kInventory:
        if (!o.creature().inventory.empty() || gave) {
          w_.Key(row.name);
          w_.BeginArray();
          for (ObjectId item : o.creature().inventory) Reference(item);
          w_.EndArray();
        }
        break;
      case WorldFieldType::kEquipped: {
        bool any = false;
        const auto& equipped = o.creature().equipped;
        // Slots whose item no longer exists count as empty, both here and in the loop below.
        for (ObjectId item : equipped) any |= world_.IsValid(item);
        if (!any && !gave) break;
        w_.Key(row.name);
        w_.BeginObject();
        for (int32_t slot = 0; slot < INVENTORY_SLOT_COUNT; ++slot) {
          if (!world_.IsValid(equipped[static_cast<size_t>(slot)])) continue;
          w_.Key(InventorySlotName(slot));
          Reference(equipped[static_cast<size_t>(slot)]);
        }
        w_.EndObject();
        break;
      }
      case WorldFieldType::kScripts:
        if (!o.details().scripts.empty() || gave) {
          w_.Key(row.name);
          w_.BeginObject();
          for (const WorldScript& script : o.details().scripts) {
            w_.Key(script.event);
            w_.Value(script.resref);
          }
          w_.EndObject();
        }
        break;
      case WorldFieldType::kLocals:
        // Needs no gave: the listed mark in the variables themselves says that the file had them.
        WriteLocals(o.locals());
        break;
      case WorldFieldType::kEffects:
        WriteEffects(o, gave);
        break;
      case WorldFieldType::kNumbers:
        WriteNumbers(row, row.numbers.Read(o), gave);
        break;
      case WorldFieldType::kReputation:
        WriteReputation(o.details().reputations, gave);
        break;
    }
  }

  // The effects still on `o`: a temporary one with the seconds it has left.
  void WriteEffects(const WorldObject& o, bool gave) {
    // The world is constant here, so ended effects cannot be pruned and may still be in the list.
    // They are skipped one by one.
    auto still_on = [this](const WorldEffect& e) { return !e.EndedBy(world_.script_time); };
    const auto& list = o.effects.list;
    if (!gave && std::none_of(list.begin(), list.end(), still_on)) return;
    w_.Key("effects");
    w_.BeginArray();
    for (const WorldEffect& effect : list) {
      if (!still_on(effect)) continue;
      w_.BeginObject();
      w_.Key(kEffectFields[kEffectConstructor]);
      w_.Value(effect.constructor);
      if (!effect.arguments.empty()) {
        w_.Key(kEffectFields[kEffectArgs]);
        w_.BeginArray();
        for (const WorldEffectArgument& argument : effect.arguments) WriteEffectArgument(argument);
        w_.EndArray();
      }
      w_.Key(kEffectFields[kEffectDurationType]);
      w_.Value(std::string_view(DurationTypeName(effect.duration_type)));
      if (effect.duration_type == DURATION_TYPE_TEMPORARY) {
        w_.Key(kEffectFields[kEffectDuration]);
        // still_on has made sure that the end lies after the script time, so the unsigned
        // difference cannot wrap. An end at 12500 with the time at 10000 is written as 2.5, and
        // FinishEffect adds it to the script time of the world that reads it.
        w_.Value(static_cast<float>(static_cast<double>(effect.ends_at - world_.script_time) / 1000.0));
      }
      // Magical is what an effect without the field gets when read.
      if (effect.subtype != SUBTYPE_MAGICAL && EffectSubtypeName(effect.subtype) != nullptr) {
        w_.Key(kEffectFields[kEffectSubtype]);
        w_.Value(std::string_view(EffectSubtypeName(effect.subtype)));
      }
      if (world_.IsValid(effect.creator)) {
        w_.Key(kEffectFields[kEffectCreator]);
        Reference(effect.creator);
      }
      if (effect.spell_id != EFFECT_SPELL_ID_NONE) {
        w_.Key(kEffectFields[kEffectSpellId]);
        w_.Value(effect.spell_id);
      }
      if (effect.link != 0) {
        w_.Key(kEffectFields[kEffectLink]);
        // Effects that share a link are separate entries with the same number, and the reader
        // keeps the number, so they are still linked afterwards.
        w_.Value(static_cast<int32_t>(effect.link));
      }
      w_.EndObject();
    }
    w_.EndArray();
  }

  void WriteEffectArgument(const WorldEffectArgument& argument) {
    w_.BeginObject();
    // The one name in the object tells the reader which kind of value follows.
    w_.Key(kArgumentKinds[argument.kind]);
    switch (argument.kind) {
      case WorldEffectArgument::kInt: w_.Value(argument.integer); break;
      case WorldEffectArgument::kFloat: w_.Value(argument.number); break;
      case WorldEffectArgument::kString: w_.Value(argument.text); break;
      case WorldEffectArgument::kObject: Reference(argument.object); break;
    }
    w_.EndObject();
  }

  // Integers one after the other, or in arrays of the row's width; only
  // when given or unlike a new object's.
  void WriteNumbers(const WorldFieldRow& row, const std::vector<int32_t>& numbers, bool gave) {
    // A new object supplies the defaults to compare with, since a list has no fallback in its row.
    // It is made once and never changed.
    static const WorldObject kNew;
    if (!gave && numbers == row.numbers.Read(kNew)) return;
    w_.Key(row.name);
    if (row.width == 0) {
      w_.Numbers(numbers.data(), numbers.size());
      return;
    }
    w_.BeginArray();
    // Steps through the flat list by the width: with width 2 the numbers 1, 2, 3, 4 give [1, 2]
    // and [3, 4]. The condition also stops before a last group that is not full.
    for (size_t i = 0; i + row.width <= numbers.size(); i += row.width) w_.Numbers(numbers.data() + i, row.width);
    w_.EndArray();
  }

  // {faction: {toward: value}}, each faction where it first feels.
  void WriteReputation(const std::vector<FactionReputation>& reputations, bool gave) {
    if (reputations.empty() && !gave) return;
    w_.Key("reputation");
    w_.BeginObject();
    // The list is flat, and the entries of one faction need not be neighbours. For A toward B, C
    // toward A, A toward C, the output is A with B and C, then C with A. Each faction is thus one
    // name in the file, as the reader demands.
    for (size_t i = 0; i < reputations.size(); ++i) {
      const std::string& of = reputations[i].of;
      bool first = true;
      // Ends as soon as an earlier entry of the same faction is found; that faction has been
      // written already.
      for (size_t earlier = 0; earlier < i && first; ++earlier) first = reputations[earlier].of != of;
      if (!first) continue;
      w_.Key(of);
      w_.BeginObject();
      // Can start at i, as this is the faction's first entry.
      for (size_t j = i; j < reputations.size(); ++j) {
        if (reputations[j].of != of) continue;
        w_.Key(reputations[j].toward);
        w_.Value(reputations[j].value);
      }
      w_.EndObject();
    }
    w_.EndObject();
  }

  void WriteLocals(const WorldVariables& locals) {
    if (!locals.listed && locals.Count() == 0) return;
    w_.Key("locals");
    WriteVariables(locals);
  }

  // The names in the order the file gave them, then the others sorted, so
  // that the text does not depend on the hash order.
  template <typename T, typename WriteOne>
  void WriteKind(const WorldVariables& variables, WorldVariables::Kind kind, const WorldVariables::Map<T>& map,
                 WriteOne write_one) {
    // Only a kind that is empty and was not listed is left out.
    if (map.empty() && (variables.listed_kinds & (1u << kind)) == 0) return;
    w_.Key(WorldVariables::KindName(kind));
    w_.BeginObject();
    for (const auto* entry : variables.InSavedOrder(kind, map)) {
      w_.Key(entry->first);
      write_one(entry->second);
    }
    w_.EndObject();
  }

  void WriteVariables(const WorldVariables& v) {
    w_.BeginObject();
    // The same function serves locals and globals. A kind that one of them does not allow is
    // simply empty there and writes nothing.
    InOrder(v.kind_order, WorldVariables::kKindCount, [&](size_t kind) { return (v.listed_kinds & (1u << kind)) != 0; },
            [&](size_t kind, bool) {
              switch (static_cast<WorldVariables::Kind>(kind)) {
                case WorldVariables::kInt: WriteKind(v, WorldVariables::kInt, v.ints, [&](int32_t x) { w_.Value(x); }); break;
                case WorldVariables::kBool:
                  WriteKind(v, WorldVariables::kBool, v.bools, [&](int32_t x) { w_.Value(x != 0); });
                  break;
                case WorldVariables::kFloat:
                  WriteKind(v, WorldVariables::kFloat, v.floats, [&](float x) { w_.Value(x); });
                  break;
                case WorldVariables::kString:
                  WriteKind(v, WorldVariables::kString, v.strings, [&](const std::string& x) { w_.Value(x); });
                  break;
                case WorldVariables::kObject:
                  WriteKind(v, WorldVariables::kObject, v.objects, [&](ObjectId x) { Reference(x); });
                  break;
                case WorldVariables::kLocation:
                  WriteKind(v, WorldVariables::kLocation, v.locations,
                            [&](const WorldLocation& x) { WriteLocation(x); });
                  break;
                case WorldVariables::kKindCount: break;
              }
            });
    w_.EndObject();
  }

  void WriteEvent() {
    size_t count = 0;
    const WorldEventField* fields = WorldEventFields(count);
    bool any = world_.listed_event;
    // A value that a script run gave is enough to write the event, even if the file had none.
    for (size_t i = 0; i < count; ++i) any |= world_.event.values[i].given;
    if (!any) return;
    w_.Key("event");
    w_.BeginObject();
    InOrder(world_.event.order, count, [&](size_t i) { return world_.event.values[i].given; },
            [&](size_t i, bool) {
              const WorldEvent::Value& value = world_.event.values[i];
              // InOrder also calls for the rows that were not given, in its second pass.
              if (!value.given) return;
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
            });
    w_.EndObject();
  }

  const World& world_;
  JsonWriter w_;
};

}  // namespace

void ParseWorldOnto(World& world, std::string_view text, const std::string& source) {
  // The first pass changes nothing in the world, so a syntax error leaves it as it was. After it
  // the world is changed in place: first the objects are made, then their values are filled in.
  KeyScanner scanner;
  // The JSON library takes a NUL byte for the end of its input: the text
  // before the first NUL is parsed, and the NUL itself is a syntax error
  // where it stands, unless the text before it has one of its own.
  const size_t nul = text.find('\0');
  // The position decides which error to report. For an opening brace and then a NUL, nul is 1 and
  // the library faults the end of the input at byte 2, which is past it, so the NUL is named. With
  // a stray x between them, nul is 2 and the fault at byte 2 is the x itself. The last two
  // arguments demand that nothing follows the value and allow no comments.
  if (!Json::sax_parse(text.begin(), nul == std::string_view::npos ? text.end() : text.begin() + nul, &scanner,
                       nlohmann::detail::input_format_t::json, true, false) &&
      (nul == std::string_view::npos || scanner.error_byte <= nul)) {
    throw WorldFileError(WorldFileError::kNotValid, SyntaxFault(text, source, scanner.error_byte, scanner.error));
  }
  // Also reached when the text before the NUL is complete. The added 1 makes the index a position
  // as the library counts it.
  if (nul != std::string_view::npos) {
    throw WorldFileError(WorldFileError::kNotValid, SyntaxFault(text, source, nul + 1, "unexpected NUL byte"));
  }
  // An upper bound, as some of the keys may name objects the world already has.
  world.Reserve(world.ObjectCount() + scanner.areas.size() + scanner.objects.size());
  // The areas, then the objects, each in file order: a key the world has
  // names that object, any other key makes a new one. An entry without a
  // usable key gets one no file can name; the second pass refuses it.
  std::unordered_set<std::string_view> keys_of_file;
  auto claim = [&](const std::vector<KeyScanner::Entry>& entries, WorldKind kind, const char* list,
                   std::vector<ObjectId>& ids, std::vector<bool>& existed) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const KeyScanner::Entry& entry = entries[i];
      // An entry without a usable key still gets an object, so that the lists of ids keep the
      // numbering of the file until the second pass reports it.
      const bool usable = entry.has_key && !entry.key.empty();
      const std::string where = std::string(list) + "[" + std::to_string(i) + "].key: ";
      // The set is shared by areas and objects, so a key may be used only once in both lists
      // together. It holds views of the strings in the scanner's entries.
      if (usable && !keys_of_file.insert(entry.key).second) {
        throw WorldFileError(WorldFileError::kNotValid,
                             "World file '" + source + "', at " + where + "the key " + Quoted(entry.key) +
                                 " is used twice");
      }
      WorldObject* before = usable ? world.FindAny(world.FindByKey(entry.key)) : nullptr;
      if (before != nullptr) {
        // A key may meet an object of the world only of its own kind. An object called module
        // therefore ends here, as that key is taken by the module.
        if (before->kind != kind) {
          const char* what = before->kind == WorldKind::kModule ? " is used twice"
                             : before->kind == WorldKind::kArea ? " names an area of the world"
                                                                : " names an object of the world";
          throw WorldFileError(WorldFileError::kNotValid,
                               "World file '" + source + "', at " + where + "the key " + Quoted(entry.key) + what);
        }
        ids.push_back(before->id);
        existed.push_back(true);
        continue;
      }
      // A missing or unknown type makes an object without one for now. The second pass reports it
      // at the type field, or at the end of the object if there is no such field.
      const auto type = ObjectTypeFromName(entry.type);
      std::string key = usable ? entry.key : std::string("\x01") + list + std::to_string(i);
      WorldObject* made = world.Add(kind, type.value_or(WorldObjectType::kNone), std::move(key));
      ids.push_back(made->id);
      existed.push_back(false);
    }
  };
  std::vector<ObjectId> area_ids;
  std::vector<ObjectId> object_ids;
  std::vector<bool> areas_existed;
  std::vector<bool> objects_existed;
  // Both lists are claimed before the second pass starts, so a reference may point forwards, and
  // from an area to an object.
  claim(scanner.areas, WorldKind::kArea, "areas", area_ids, areas_existed);
  claim(scanner.objects, WorldKind::kObject, "objects", object_ids, objects_existed);
  // Must come before the scanner is replaced, as the views in the set point into its entries.
  // Replacing it then frees the collected keys before the world itself is built.
  keys_of_file.clear();
  scanner = KeyScanner();
  WorldBuilder builder(world, source, std::move(area_ids), std::move(object_ids), std::move(areas_existed),
                       std::move(objects_existed));
  // The result needs no test: the builder's handlers return true or throw. No NUL can be in the
  // text any more, so the whole of it is parsed.
  Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
}

std::unique_ptr<World> ParseWorld(std::string_view text, const std::string& source) {
  // The world belongs to this pointer, so an error while reading frees it.
  auto world = std::make_unique<World>();
  ParseWorldOnto(*world, text, source);
  return world;
}

namespace {

// The text of the world file at `path`; "-" is standard input (a pipe, a
// terminal or a file).
std::string ReadWorldText(const std::string& path) {
  platform::File file = path == "-" ? platform::File::StandardInput()
                                    : platform::File::OpenRead(path, platform::AccessHint::kSequential);
  if (!file) throw WorldFileError(WorldFileError::kCannotRead, "World file '" + path + "' cannot be opened");
  const std::optional<uint64_t> size = file.Size();
  if (!size) throw WorldFileError(WorldFileError::kCannotRead, "World file '" + path + "' cannot be read");
  // Refuses a large file before any memory is taken for it.
  if (*size > WORLD_MAX_FILE_SIZE) {
    throw WorldFileError(WorldFileError::kNotValid, "World file '" + path + "' is larger than 1 GiB");
  }
  // The size is only a first guess for the buffer. The loop below reads until the end, whatever
  // the size said.
  std::string text(static_cast<size_t>(*size), '\0');
  size_t filled = 0;
  for (;;) {
    // There must be room before each read, or a result of 0 would not mean the end. For a file of
    // exactly the expected size this grows the buffer once more, and the next read returns 0.
    if (filled == text.size()) text.resize(text.size() + 4096);
    const int64_t got = file.Read(text.data() + filled, text.size() - filled);
    if (got < 0) throw WorldFileError(WorldFileError::kCannotRead, "World file '" + path + "' cannot be read");
    if (got == 0) break;
    filled += static_cast<size_t>(got);
    // Checked again while reading, since a pipe or a growing file can deliver more than its size
    // promised.
    if (filled > WORLD_MAX_FILE_SIZE) {
      throw WorldFileError(WorldFileError::kNotValid, "World file '" + path + "' is larger than 1 GiB");
    }
  }
  // Cuts off the unused room, whose zero bytes would otherwise be taken for NUL bytes in the text.
  text.resize(filled);
  return text;
}

}  // namespace

std::unique_ptr<World> ReadWorldFile(const std::string& path) { return ParseWorld(ReadWorldText(path), path); }

// The file is read completely before the world is touched, so a file that cannot be read leaves
// the world unchanged.
void ReadWorldFileOnto(World& world, const std::string& path) { ParseWorldOnto(world, ReadWorldText(path), path); }

std::string WorldToJson(const World& world) { return WorldWriter(world).Write(); }

bool WriteWorldFile(const World& world, const std::string& path, std::string& error) {
  // Replaced whole once written: the world read from the same file is never
  // lost to a save that fails.
  return platform::ReplaceUserFile(path, WorldToJson(world), error);
}
