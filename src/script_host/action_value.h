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

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json_text.h"
#include "base/object_id.h"
#include "script_host/action_prototype.h"
#include "script_host/short_bytes.h"
#include "script_vm/engine_structure.h"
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
constexpr uint8_t PopTag(ValueType type) {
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
// The bytes that JSON text cannot hold as they are: controls, the quote,
// the backslash, and everything outside printable ASCII.
inline constexpr std::array<bool, 256> kJsonEscaped = [] {
  std::array<bool, 256> escaped{};
  for (int c = 0; c < 256; ++c) escaped[static_cast<size_t>(c)] = c < 0x20 || c == '"' || c == '\\' || c >= 0x7F;
  return escaped;
}();

// Whether any of the eight bytes at `p` needs escaping: a byte below 0x20,
// above 0x7E, a quote or a backslash (each test sets the high bit of the
// bytes it finds).
inline bool AnyJsonEscaped8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t below_space = (x - kOnes * 0x20) & ~x;
  const uint64_t high_or_delete = x | ((x & ~kHigh) + kOnes * 0x01);  // 0x7F or above
  const uint64_t quote = x ^ (kOnes * '"');
  const uint64_t backslash = x ^ (kOnes * '\\');
  const uint64_t is_quote = (quote - kOnes) & ~quote;
  const uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | high_or_delete | is_quote | is_backslash) & kHigh) != 0;
}

// Whether no byte of `text` needs escaping. Tests 16 bytes at a time, the
// last block ending where the text ends (it may overlap the one before);
// shorter texts in two overlapping 8-byte tests, the shortest byte by byte.
// Nothing outside the text is read.
[[gnu::always_inline]] inline bool IsJsonPlain(std::string_view text) {
  const char* p = text.data();
  const size_t length = text.size();
#if defined(__SSE2__)
  // Signed, every byte from 0x80 on is below the space.
  const auto escaped = [](__m128i block) {
    const __m128i found = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7F))),
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
    return _mm_movemask_epi8(found) != 0;
  };
  const auto load = [](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  if (length >= 16) {
    for (size_t i = 0; i + 16 < length; i += 16) {
      if (escaped(load(p + i))) return false;
    }
    return !escaped(load(p + length - 16));
  }
  if (length >= 8) {
    const auto load8 = [](const char* at) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at)); };
    return !escaped(_mm_unpacklo_epi64(load8(p), load8(p + length - 8)));
  }
#else
  if (length >= 8) {
    for (size_t i = 0; i + 8 < length; i += 8) {
      if (AnyJsonEscaped8(p + i)) return false;
    }
    return !AnyJsonEscaped8(p + length - 8);
  }
#endif
  for (size_t i = 0; i < length; ++i) {
    if (kJsonEscaped[static_cast<unsigned char>(p[i])]) return false;
  }
  return true;
}

// The name the call log gives a script: its resource name, the name as the
// run gave it without its folders and extension ("build/examples/greet.ncs"
// is "greet"), so that a log does not depend on where the run started.
std::string_view ScriptResourceName(std::string_view name);

// The escaping part of AppendJsonString (AppendJsonTextEscaped: the text
// between its quotes, by the text rule of base/json_text.h) at `at`, where
// there is room for JSON_TEXT_ESCAPE_MAX bytes a byte; gives the end of
// what it wrote.
[[gnu::noinline]] char* WriteJsonEscaped(char* at, std::string_view text);

// A JSON string literal, escaped by the text rule (base/json_text.h):
// UTF-8 kept, each other byte in an escape that reads back to it, so every
// line stays valid JSON and loses no byte.
// `Out` is a std::string or anything with its append(pointer, length) and
// push_back.
template <typename Out>
[[gnu::always_inline]] inline void AppendJsonString(Out& out, std::string_view text) {
  if constexpr (requires { out.position(); }) {
    // A call record's cursor, with room made for the text: a text with
    // nothing to escape, the common case, is tested and copied a block at a
    // time.
    char* at = out.position();
    *at++ = '"';
    at = IsJsonPlain(text) ? CopyShort(at, text) : WriteJsonEscaped(at, text);
    *at++ = '"';
    out.set_position(at);
  } else {
    out.push_back('"');
    AppendJsonTextEscaped(out, text);
    out.push_back('"');
  }
}

// A float as JSON (shortest text that reads back as the same float; NaN and
// the infinities, which JSON cannot write, as the strings "nan", "inf",
// "-inf").
template <typename Out>
[[gnu::always_inline]] inline void AppendJsonFloat(Out& out, float value) {
  if (std::isnan(value)) {
    out.append("\"nan\"", 5);
  } else if (std::isinf(value)) {
    if (value > 0) {
      out.append("\"inf\"", 5);
    } else {
      out.append("\"-inf\"", 6);
    }
  } else if constexpr (requires { out.position(); }) {
    out.set_position(std::to_chars(out.position(), out.position() + 32, value).ptr);  // within its room
  } else {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<size_t>(result.ptr - buffer));
  }
}

// ---- The call log's JSON of the plain values: {"int":5}, {"float":1.5},
// {"string":"text"}, {"object":"name"}. These are the one writer of each
// form: AppendJson and the call records (the arguments as they lie on the
// stack, the result) write through them. `Out` is as for AppendJsonString;
// `name_json` is an object's name already written as a JSON string.
template <typename Out>
[[gnu::always_inline]] inline void AppendIntValueJson(Out& out, int32_t value) {
  out.append("{\"int\":", 7);
  if constexpr (requires { out.Number(value); }) {
    out.Number(value);
  } else {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, static_cast<size_t>(result.ptr - buffer));
  }
  out.push_back('}');
}
template <typename Out>
[[gnu::always_inline]] inline void AppendFloatValueJson(Out& out, float value) {
  out.append("{\"float\":", 9);
  AppendJsonFloat(out, value);
  out.push_back('}');
}
template <typename Out>
[[gnu::always_inline]] inline void AppendStringValueJson(Out& out, std::string_view text) {
  out.append("{\"string\":", 10);
  AppendJsonString(out, text);
  out.push_back('}');
}
template <typename Out>
[[gnu::always_inline]] inline void AppendObjectValueJson(Out& out, std::string_view name_json) {
  out.append("{\"object\":", 10);
  if constexpr (requires { out.AppendInline(name_json); }) {
    out.AppendInline(name_json);
  } else {
    out.append(name_json.data(), name_json.size());
  }
  out.push_back('}');
}

// Text as console lines show it: `int 5`, `string "a"`, `object pc1`,
// `vector [1, 2, 3]`, `effect EffectHeal(int 5)`; with_type false leaves
// out the type word (a result: `0`, `""`, `OBJECT_INVALID`).
void AppendText(std::string& out, const ActionValue& value, const ObjectNamer& namer, bool with_type = true);
