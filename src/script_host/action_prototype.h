// script_host/action_prototype.h: the typed prototype of an action, read
// from the texts of its row in the action table.
//
// Every row of the action table (script_host_actions.cpp) carries its return
// type and its parameters exactly as the game's script definitions write
// them: "int", "float fFloat;int nWidth=18;int nDecimals=9". The types are
// int, float, string, object, vector (three float cells, x lowest), the five
// engine structures (one cell each: effect 0, event 1, location 2, talent 3,
// itemproperty 4), action (no cell: the script situation that the script
// stored with STORE_STATE just before the call) and void (returns only).
// Defaults are numbers, "" , a vector "[x,y,z]", or the names OBJECT_SELF
// and OBJECT_INVALID.
//
// A script pushes its arguments last first, so the first argument is on top
// of the stack; the compiler always pushes every one, a hand-made call may
// give fewer (the trailing ones then take their defaults).
//
// ParseActionPrototype raises std::invalid_argument for a text that is not a
// prototype (a test parses every row of the table). QRScriptHost::Prototype
// parses a row on its first use, so a run pays only for the actions it
// calls; the dispatch's call shapes are worked out from the same texts when
// the program is compiled (ForEachParameterText serves both).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class ValueType : uint8_t {
  kVoid,
  kInt,
  kFloat,
  kString,
  kObject,
  kVector,
  kEffect,        // engine type 0
  kEvent,         // engine type 1
  kLocation,      // engine type 2
  kTalent,        // engine type 3
  kItemProperty,  // engine type 4
  kAction,        // the stored script situation; no stack cell
};

// Each type and the word the prototypes write for it.
struct ValueTypeWord {
  ValueType type;
  std::string_view name;
};
inline constexpr ValueTypeWord kValueTypeWords[] = {
    {ValueType::kVoid, "void"},         {ValueType::kInt, "int"},
    {ValueType::kFloat, "float"},       {ValueType::kString, "string"},
    {ValueType::kObject, "object"},     {ValueType::kVector, "vector"},
    {ValueType::kEffect, "effect"},     {ValueType::kEvent, "event"},
    {ValueType::kLocation, "location"}, {ValueType::kTalent, "talent"},
    {ValueType::kItemProperty, "itemproperty"}, {ValueType::kAction, "action"},
};

// The name the prototypes use: "int", "itemproperty", "action", ...
constexpr std::string_view ValueTypeName(ValueType type) {
  for (const ValueTypeWord& word : kValueTypeWords) {
    if (word.type == type) return word.name;
  }
  return "?";
}
// The type of a prototype word, or false when the word names none.
constexpr bool ValueTypeFromName(std::string_view name, ValueType& type) {
  for (const ValueTypeWord& word : kValueTypeWords) {
    if (word.name == name) {
      type = word.type;
      return true;
    }
  }
  return false;
}

inline constexpr bool IsEngineType(ValueType type) {
  return type >= ValueType::kEffect && type <= ValueType::kItemProperty;
}
// The engine type number of an engine-structure type (0 to 4).
inline constexpr uint8_t EngineTypeOf(ValueType type) {
  return static_cast<uint8_t>(static_cast<uint8_t>(type) - static_cast<uint8_t>(ValueType::kEffect));
}
inline constexpr ValueType ValueTypeOfEngine(uint8_t engine_type) {
  return static_cast<ValueType>(static_cast<uint8_t>(ValueType::kEffect) + engine_type);
}
// Stack cells a value of the type takes: 3 for a vector, 0 for void and
// action, 1 for the rest.
inline constexpr uint32_t CellCount(ValueType type) {
  return type == ValueType::kVector ? 3 : (type == ValueType::kVoid || type == ValueType::kAction) ? 0 : 1;
}

// One parameter of a ';'-separated list as its text writes it: in
// "int nWidth=18" the type word "int", the name "nWidth" and the default
// "18". Views into the list.
struct ParameterText {
  std::string_view text;       // the whole piece
  std::string_view type_word;  // empty, with the rest, when the piece has no space
  std::string_view name;
  bool has_default = false;
  std::string_view default_text;
};

// Calls `each` with every piece of a ';'-separated parameter list, in order
// (an empty list has none, and a ';' at the end starts none).
template <typename Each>
constexpr void ForEachParameterText(std::string_view list, Each&& each) {
  size_t start = 0;
  while (start < list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string_view::npos) end = list.size();
    ParameterText piece;
    piece.text = list.substr(start, end - start);
    start = end + 1;
    const size_t space = piece.text.find(' ');
    if (space != std::string_view::npos) {
      piece.type_word = piece.text.substr(0, space);
      const std::string_view rest = piece.text.substr(space + 1);
      const size_t equals = rest.find('=');
      piece.name = rest.substr(0, equals);
      if (equals != std::string_view::npos) {
        piece.has_default = true;
        piece.default_text = rest.substr(equals + 1);
      }
    }
    each(piece);
  }
}

// A parameter's texts are views into the prototype text it was parsed from
// (the action table's texts last as long as the program).
struct ActionParameter {
  ValueType type = ValueType::kInt;
  std::string_view name;          // "nMaxInteger"
  bool has_default = false;
  std::string_view default_text;  // as written: "18", "0.0", "", "[0.0,0.0,0.0]", "OBJECT_SELF"
};

struct ActionPrototype {
  ValueType return_type = ValueType::kVoid;
  std::vector<ActionParameter> parameters;
  // Parameters that must be given (those before the first default).
  uint32_t required_count = 0;

  // Stack cells taken by the first `count` parameters.
  uint32_t CellsOf(uint32_t count) const;
};

// Parses one row's texts (the prototype keeps views into `parameters`).
// Raises std::invalid_argument naming what is wrong.
ActionPrototype ParseActionPrototype(std::string_view return_type, std::string_view parameters);
