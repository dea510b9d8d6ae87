// script_host/action_value.h: one typed value as an action sees it, taken
// from or put on the script stack by its prototype type, and written as
// JSON (the call log) or as text (console lines).
//
// ActionValue is a plain record: the field of its type holds the value (int
// for int, number for float, text for string, object for object, vector for
// vector, structure for the engine types, situation for action). Values are
// small; copying one shares its engine structure and its situation.
//
// Objects print through an ObjectNamer, so that a host that knows its
// objects by name (a world) can print those names. DefaultObjectName, the
// namer of a host without one, prints OBJECT_INVALID for the invalid id and
// the id's eight hex digits for every other one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "script_host/action_prototype.h"
#include "script_vm/engine_structure.h"
#include "script_vm/object_id.h"
#include "script_vm/script_stack.h"

struct ScriptSituation;

// Appends the printed name of an object to `out`.
using ObjectNamer = std::function<void(std::string& out, ObjectId id)>;
void DefaultObjectName(std::string& out, ObjectId id);

struct ActionValue {
  ValueType type = ValueType::kVoid;
  int32_t integer = 0;
  float number = 0.0f;
  ObjectId object = INVALID_OBJECT_ID;
  ScriptVector vector{};
  std::string text;
  std::shared_ptr<EngineStructure> structure;     // engine types
  std::shared_ptr<const ScriptSituation> situation;  // action

  static ActionValue Int(int32_t v);
  static ActionValue Float(float v);
  static ActionValue String(std::string v);
  static ActionValue Object(ObjectId v);
  static ActionValue Vector(ScriptVector v);
  static ActionValue Structure(ValueType type, std::shared_ptr<EngineStructure> v);

  // Same type and same value: floats by IEEE equality, objects by their low
  // 31 bits (as the EQUAL instruction compares them), engine structures by
  // IsEqual, situations by identity.
  bool operator==(const ActionValue& other) const;
};

// The stack tag a typed pop of `type` expects (not void, not action; a
// vector's cells: 0x02, its x 0x12).
inline uint8_t PopTag(ValueType type) {
  switch (type) {
    case ValueType::kInt: return QRScriptStack::TAG_INT;
    case ValueType::kFloat: return QRScriptStack::TAG_FLOAT;
    case ValueType::kString: return QRScriptStack::TAG_STRING;
    case ValueType::kObject: return QRScriptStack::TAG_OBJECT;
    case ValueType::kVector: return QRScriptStack::TAG_VECTOR_X;
    default: return static_cast<uint8_t>(QRScriptStack::TAG_ENGINE | EngineTypeOf(type));
  }
}
// Whether a typed pop expecting `expected` takes an entry tagged `tag`: the
// rule of the stack's Pop (tags equal under 0xCF, or a dynamic entry read as
// int, float, string or object) and of PopEngineStructure (exactly 0x80 +
// the engine type).
inline bool PopAccepts(uint8_t tag, uint8_t expected) {
  if (tag == expected) return true;
  if ((expected & QRScriptStack::TAG_ENGINE) != 0) return false;
  if (((tag ^ expected) & QRScriptStack::TAG_COMPARE_MASK) == 0) return true;
  if ((tag & QRScriptStack::TAG_ENGINE) != 0 || (tag & QRScriptStack::TAG_DYNAMIC) == 0) return false;
  return (expected & 0x0F) != 0;
}

// Pops a value of `type` (not void, not action) with the stack's typed pops:
// a wrong cell raises the stack's own type-mismatch text.
ActionValue PopValue(QRScriptStack& stack, ValueType type);
// Pushes `value` (not void, not action).
void PushValue(QRScriptStack& stack, const ActionValue& value);
// Reads, without popping, the value of `type` whose top cell is at the
// relative offset `offset` (-4 is the top entry), with the stack's typed
// reads.
ActionValue PeekValue(const QRScriptStack& stack, ValueType type, int32_t offset);
// Whether the cells at `offset` (the value's top cell) can be popped as
// `type`, by the rules of the stack's typed pops.
bool CellsFit(const QRScriptStack& stack, ValueType type, int32_t offset);

// The empty value of a type: 0, 0.0, "", OBJECT_INVALID, a zero vector, a
// default engine structure of the type (engine_structures.h); void and
// action give a value without contents.
ActionValue DefaultValue(ValueType type);

// The value of a parameter's default text; OBJECT_SELF is `self`.
ActionValue ParseDefault(const ActionParameter& parameter, ObjectId self);

// JSON: {"int":5}, {"float":1.5}, {"string":"text"}, {"object":"name"},
// {"vector":[1,2,3]}, {"location":{...}}, {"effect":{...}}, {"action":{...}}.
void AppendJson(std::string& out, const ActionValue& value, const ObjectNamer& namer);
// A JSON string literal, escaped.
void AppendJsonString(std::string& out, std::string_view text);
// A float as JSON (shortest text that reads back as the same float; NaN and
// the infinities, which JSON cannot write, as the strings "nan", "inf",
// "-inf").
void AppendJsonFloat(std::string& out, float value);

// Text as console lines show it: `int 5`, `string "a"`, `object pc1`,
// `vector [1, 2, 3]`, `effect EffectHeal(int 5)`; with_type false leaves
// out the type word (a result: `0`, `""`, `OBJECT_INVALID`).
void AppendText(std::string& out, const ActionValue& value, const ObjectNamer& namer, bool with_type = true);
