// support/script_values.h: script values as test data, for tests that push
// arguments on a QRScriptStack and check what an action left there.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "base/object_id.h"
#include "script_vm/script_stack.h"

namespace qrl_test {

// An object id (distinct from an int in a table of values).
struct ObjectValue {
  ObjectId id;
};

using ScriptValue = std::variant<int32_t, float, std::string, ObjectValue, ScriptVector>;

inline void PushValue(QRScriptStack& stack, const ScriptValue& value) {
  if (const auto* i = std::get_if<int32_t>(&value)) stack.PushInt(*i);
  if (const auto* f = std::get_if<float>(&value)) stack.PushFloat(*f);
  if (const auto* s = std::get_if<std::string>(&value)) stack.PushString(*s);
  if (const auto* o = std::get_if<ObjectValue>(&value)) stack.PushObjectId(o->id);
  if (const auto* v = std::get_if<ScriptVector>(&value)) stack.PushVector(*v);
}

// Pushes script arguments so that the first ends on top.
inline void PushArguments(QRScriptStack& stack, const std::vector<ScriptValue>& arguments) {
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) PushValue(stack, *it);
}

// Pops a value of the same type as `like`.
inline ScriptValue PopLike(QRScriptStack& stack, const ScriptValue& like) {
  switch (like.index()) {
    case 0: return stack.PopInt();
    case 1: return stack.PopFloat();
    case 2: return stack.PopString();
    case 3: return ObjectValue{stack.PopObjectId()};
    default: return stack.PopVector();
  }
}

inline std::string Describe(const ScriptValue& value) {
  char text[160];
  if (const auto* i = std::get_if<int32_t>(&value)) std::snprintf(text, sizeof text, "int %d", *i);
  if (const auto* f = std::get_if<float>(&value)) std::snprintf(text, sizeof text, "float %.9g", double{*f});
  if (const auto* s = std::get_if<std::string>(&value)) return "string \"" + *s + "\"";
  if (const auto* o = std::get_if<ObjectValue>(&value)) std::snprintf(text, sizeof text, "object %08X", o->id.value);
  if (const auto* v = std::get_if<ScriptVector>(&value)) {
    std::snprintf(text, sizeof text, "vector (%.9g, %.9g, %.9g)", double{v->x}, double{v->y}, double{v->z});
  }
  return text;
}

// Floats compare within 4 units in the last place (NaN never equals).
inline bool SameValue(const ScriptValue& a, const ScriptValue& b) {
  auto same_float = [](float x, float y) {
    return ::testing::internal::FloatingPoint<float>(x).AlmostEquals(::testing::internal::FloatingPoint<float>(y));
  };
  if (a.index() != b.index()) return false;
  if (const auto* f = std::get_if<float>(&a)) return same_float(*f, std::get<float>(b));
  if (const auto* v = std::get_if<ScriptVector>(&a)) {
    const auto& w = std::get<ScriptVector>(b);
    return same_float(v->x, w.x) && same_float(v->y, w.y) && same_float(v->z, w.z);
  }
  if (const auto* o = std::get_if<ObjectValue>(&a)) return o->id == std::get<ObjectValue>(b).id;
  if (const auto* i = std::get_if<int32_t>(&a)) return *i == std::get<int32_t>(b);
  return std::get<std::string>(a) == std::get<std::string>(b);
}

}  // namespace qrl_test
