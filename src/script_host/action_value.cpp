// script_host/action_value.cpp: typed values on the stack, and their JSON and
// text forms.
#include "script_host/action_value.h"

#include <array>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "script_host/engine_structures.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_vm.h"

namespace {

using Stack = QRScriptStack;

// Takes 64 bits so that both a signed script integer and a resume position pass through unchanged.
// The longest result, "-9223372036854775808", is 20 characters, so the buffer always suffices.
// std::to_chars writes no terminator, which is why the length comes from result.ptr.
void AppendInt(std::string& out, int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Without a precision argument std::to_chars gives the shortest digits that read back as the same
// float, whatever the locale: 0.1f becomes "0.1" and 1.0f becomes "1".
void AppendFloatDigits(std::string& out, float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Always eight upper-case digits with leading zeros, so 0x1A2 gives "000001A2". The loop fills the
// buffer from its end because the lowest four bits come off first.
void AppendHex8(std::string& out, uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buffer[8];
  for (int i = 7; i >= 0; --i) {
    buffer[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  out.append(buffer, 8);
}

// A missing situation, or one without a program, becomes an empty object, so the text stays valid
// JSON.
void AppendSituationJson(std::string& out, const ScriptSituation* situation, const ObjectNamer& namer) {
  if (situation == nullptr || !situation->program) {
    out += "{}";
    return;
  }
  out += "{\"script\":";
  AppendJsonString(out, ScriptResourceName(situation->program->GetName()));
  out += ",\"pc\":";
  AppendInt(out, situation->resume_pc);
  out += ",\"self\":";
  // The namer appends raw text, so the name is collected apart and escaped before it joins the
  // output.
  std::string name;
  namer(name, situation->self_id);
  AppendJsonString(out, name);
  out += '}';
}

}  // namespace

// Appends to `out` without clearing it, as AppendText relies on when it passes its own output to a
// namer. The id is written as it stands, with no bit set or cleared.
void DefaultObjectName(std::string& out, ObjectId id) {
  if (id == INVALID_OBJECT_ID) {
    out += "OBJECT_INVALID";
    return;
  }
  AppendHex8(out, id.value);
}

ActionValue ActionValue::Int(int32_t v) {
  ActionValue value;
  value.type = ValueType::kInt;
  value.integer = v;
  return value;
}
ActionValue ActionValue::Float(float v) {
  ActionValue value;
  value.type = ValueType::kFloat;
  value.number = v;
  return value;
}
ActionValue ActionValue::String(std::string v) {
  ActionValue value;
  value.type = ValueType::kString;
  value.text = std::move(v);
  return value;
}
ActionValue ActionValue::Object(ObjectId v) {
  ActionValue value;
  value.type = ValueType::kObject;
  value.object = v;
  return value;
}
ActionValue ActionValue::Vector(ScriptVector v) {
  ActionValue value;
  value.type = ValueType::kVector;
  value.vector = v;
  return value;
}
// `type` must be one of the engine types; it is stored as given and not checked against the
// structure.
ActionValue ActionValue::Structure(ValueType type, std::shared_ptr<EngineStructure> v) {
  ActionValue value;
  value.type = type;
  value.structure = std::move(v);
  return value;
}

// Values of different types are never equal, so an int 1 differs from a float 1.0. Floats, alone
// or in a vector, compare by value: 0.0 equals -0.0, and a NaN equals nothing, itself included.
bool ActionValue::operator==(const ActionValue& other) const {
  if (type != other.type) return false;
  switch (type) {
    case ValueType::kInt: return integer == other.integer;
    case ValueType::kFloat: return number == other.number;
    case ValueType::kString: return text == other.text;
    case ValueType::kObject: return SameObject(object, other.object);
    case ValueType::kVector:
      return vector.x == other.vector.x && vector.y == other.vector.y && vector.z == other.vector.z;
    // Compares the pointers, not the contents: two separately stored situations differ even with
    // the same program and position.
    case ValueType::kAction: return situation == other.situation;
    case ValueType::kVoid: return true;
    default:
      // IsEqual needs a structure on both sides; when either is missing, the values are equal only
      // if both are.
      if (!structure || !other.structure) return structure == other.structure;
      return structure->IsEqual(*other.structure);
  }
}

// Removes the value from the top of the stack, three cells for a vector and one for the other
// types. The caller must handle void and action itself, since they have no cell to pop.
ActionValue PopValue(QRScriptStack& stack, ValueType type) {
  switch (type) {
    case ValueType::kInt: return ActionValue::Int(stack.PopInt());
    case ValueType::kFloat: return ActionValue::Float(stack.PopFloat());
    case ValueType::kString: return ActionValue::String(stack.PopString());
    case ValueType::kObject: return ActionValue::Object(stack.PopObjectId());
    case ValueType::kVector: return ActionValue::Vector(stack.PopVector());
    default:
      assert(IsEngineType(type) && "void and action take no cell");
      return ActionValue::Structure(type, stack.PopEngineStructure(EngineTypeOf(type)));
  }
}

// The counterpart of PopValue. An engine value must carry a structure here, although ActionValue
// itself can hold none.
void PushValue(QRScriptStack& stack, const ActionValue& value) {
  switch (value.type) {
    case ValueType::kInt: stack.PushInt(value.integer); break;
    case ValueType::kFloat: stack.PushFloat(value.number); break;
    case ValueType::kString: stack.PushString(value.text); break;
    case ValueType::kObject: stack.PushObjectId(value.object); break;
    case ValueType::kVector: stack.PushVector(value.vector); break;
    default:
      assert(IsEngineType(value.type) && value.structure && "void and action take no cell");
      stack.PushEngineStructure(value.structure);
      break;
  }
}

// Reads like PopValue but leaves the stack as it was. `offset` is in bytes, four to a cell, and
// names the value's topmost cell.
ActionValue PeekValue(const QRScriptStack& stack, ValueType type, int32_t offset) {
  switch (type) {
    case ValueType::kInt: return ActionValue::Int(stack.GetStackInt(offset));
    case ValueType::kFloat: return ActionValue::Float(stack.GetStackFloat(offset));
    case ValueType::kString: return ActionValue::String(stack.GetStackString(offset));
    case ValueType::kObject: return ActionValue::Object(stack.GetStackObjectId(offset));
    case ValueType::kVector:
      // The topmost cell holds z, with y and x below it: for offset -4, x is read at -12, y at -8
      // and z at -4.
      return ActionValue::Vector(
          {stack.GetStackFloat(offset - 8), stack.GetStackFloat(offset - 4), stack.GetStackFloat(offset)});
    default:
      assert(IsEngineType(type) && "void and action take no cell");
      return ActionValue::Structure(type, stack.GetStackEngineStructure(offset, EngineTypeOf(type)));
  }
}

// Tells whether a value of the type could be read at `offset`, checking the tag of each cell it
// would take. Void and action take no cells, so they always fit.
bool CellsFit(const QRScriptStack& stack, ValueType type, int32_t offset) {
  // The sum is made in 64 bits so that a large offset cannot wrap round.
  const int64_t top = int64_t{stack.GetSP()} + offset;
  const uint32_t cells = CellCount(type);
  for (uint32_t i = 0; i < cells; ++i) {
    uint32_t cell;
    uint8_t tag;
    // Walks down from the topmost cell. With SP 4 and offset -4 a vector tests position 0, then
    // -4, and is refused there.
    const int64_t at = top - 4 * int64_t{i};
    if (at < 0 || !stack.PeekEntry(static_cast<int32_t>(at), cell, tag)) return false;
    // A vector pops z, y as floats and x as the vector's x (a float fits).
    const uint8_t expected = type == ValueType::kVector ? Stack::TAG_FLOAT : PopTag(type);
    if (!PopAccepts(tag, expected)) return false;
  }
  return true;
}

// Drops the directory and the last extension: "dir/a.b.ncs" gives "a.b". The slash is handled
// first, so a dot in a directory name cuts nothing, and a leading dot is kept, so ".x" stays
// whole. The result is a view into the argument and lives no longer than its text.
std::string_view ScriptResourceName(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot != 0) name.remove_suffix(name.size() - dot);
  return name;
}

// Out offers the two string operations that the shared escaping code needs, but writes straight to
// memory. Nothing checks the space: the caller must provide room for the escaped text, which can
// be longer than `text`. Returns the position after the last byte written, and adds no terminator.
char* WriteJsonEscaped(char* at, std::string_view text) {
  struct Out {
    char* at;
    void push_back(char c) { *at++ = c; }
    void append(const char* bytes, size_t length) {
      std::memcpy(at, bytes, length);
      at += length;
    }
  } out{at};
  AppendJsonTextEscaped(out, text);
  return out.at;
}

ActionValue DefaultValue(ValueType type) {
  switch (type) {
    case ValueType::kInt: return ActionValue::Int(0);
    case ValueType::kFloat: return ActionValue::Float(0.0f);
    case ValueType::kString: return ActionValue::String(std::string());
    case ValueType::kObject: return ActionValue::Object(INVALID_OBJECT_ID);
    case ValueType::kVector: return ActionValue::Vector({0.0f, 0.0f, 0.0f});
    case ValueType::kVoid:
    // These two have no neutral value to hold, so only the type is set.
    case ValueType::kAction: {
      ActionValue value;
      value.type = type;
      return value;
    }
    default: return ActionValue::Structure(type, DefaultEngineStructure(EngineTypeOf(type)));
  }
}

// A parameter without a default has an empty text here and gets the same values as DefaultValue:
// zero, an empty string or the invalid object.
ActionValue ParseDefault(const ActionParameter& parameter, ObjectId self) {
  const std::string text(parameter.default_text);  // for the C conversions
  switch (parameter.type) {
    case ValueType::kInt: return ActionValue::Int(static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)));
    case ValueType::kFloat: return ActionValue::Float(std::strtof(text.c_str(), nullptr));
    case ValueType::kString:
      // Strips the surrounding quotes: a five-character text "abc" in quotes keeps the three
      // characters from index 1.
      return ActionValue::String(text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string());
    // Only the exact word OBJECT_SELF gives the caller's own id; any other text gives the invalid
    // object.
    case ValueType::kObject: return ActionValue::Object(text == "OBJECT_SELF" ? self : INVALID_OBJECT_ID);
    case ValueType::kVector: {
      // Zeroed first because sscanf leaves unmatched components untouched: "[1.0,2.0" would give z
      // as 0.
      ScriptVector v{};
      std::sscanf(text.c_str(), "[%f,%f,%f]", &v.x, &v.y, &v.z);
      return ActionValue::Vector(v);
    }
    default: return DefaultValue(parameter.type);
  }
}

// Int, float, string and object go to shared writers and return early. The rest are wrapped under
// their type's name, so a void gives {"void":null}.
void AppendJson(std::string& out, const ActionValue& value, const ObjectNamer& namer) {
  switch (value.type) {
    case ValueType::kInt: AppendIntValueJson(out, value.integer); return;
    case ValueType::kFloat: AppendFloatValueJson(out, value.number); return;
    case ValueType::kString: AppendStringValueJson(out, value.text); return;
    case ValueType::kObject: {
      std::string name;
      namer(name, value.object);
      std::string name_json;
      // AppendObjectValueJson is handed the name already quoted and escaped.
      AppendJsonString(name_json, name);
      AppendObjectValueJson(out, name_json);
      return;
    }
    default: break;
  }
  out += "{\"";
  out += ValueTypeName(value.type);
  out += "\":";
  switch (value.type) {
    case ValueType::kVector:
      out += '[';
      AppendJsonFloat(out, value.vector.x);
      out += ',';
      AppendJsonFloat(out, value.vector.y);
      out += ',';
      AppendJsonFloat(out, value.vector.z);
      out += ']';
      break;
    case ValueType::kAction: AppendSituationJson(out, value.situation.get(), namer); break;
    case ValueType::kVoid: out += "null"; break;
    default: {
      // The cast gives null both for a missing structure and for one that cannot describe itself;
      // either is written as an empty object.
      const auto* described = dynamic_cast<const DescribedStructure*>(value.structure.get());
      if (described != nullptr) {
        described->AppendJsonContents(out, namer);
      } else {
        out += "{}";
      }
      break;
    }
  }
  out += '}';
}

// The readable form, such as "int 5" with the type and "5" without. String contents are not
// escaped, so a quote or line break inside appears as it is.
void AppendText(std::string& out, const ActionValue& value, const ObjectNamer& namer, bool with_type) {
  if (with_type) {
    out += ValueTypeName(value.type);
    out += ' ';
  }
  switch (value.type) {
    case ValueType::kInt: AppendInt(out, value.integer); break;
    case ValueType::kFloat: AppendFloatDigits(out, value.number); break;
    case ValueType::kString:
      out += '"';
      out += value.text;
      out += '"';
      break;
    case ValueType::kObject: namer(out, value.object); break;
    case ValueType::kVector:
      out += '[';
      AppendFloatDigits(out, value.vector.x);
      out += ", ";
      AppendFloatDigits(out, value.vector.y);
      out += ", ";
      AppendFloatDigits(out, value.vector.z);
      out += ']';
      break;
    case ValueType::kAction:
      if (value.situation && value.situation->program) {
        // Uses the program's full name, where the JSON form shortens it with ScriptResourceName.
        out += value.situation->program->GetName();
        out += '@';
        AppendInt(out, value.situation->resume_pc);
      } else {
        out += "(none)";
      }
      break;
    case ValueType::kVoid: out += "void"; break;
    default: {
      const auto* described = dynamic_cast<const DescribedStructure*>(value.structure.get());
      if (described != nullptr) {
        described->AppendTextContents(out, namer);
      } else {
        out += "(default)";
      }
      break;
    }
  }
}
