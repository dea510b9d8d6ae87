// script_host/action_prototype.cpp: reading the prototype texts of the
// action table.
#include "script_host/action_prototype.h"

#include <stdexcept>

namespace {

struct TypeName {
  ValueType type;
  std::string_view name;
};

constexpr TypeName kTypeNames[] = {
    {ValueType::kVoid, "void"},         {ValueType::kInt, "int"},
    {ValueType::kFloat, "float"},       {ValueType::kString, "string"},
    {ValueType::kObject, "object"},     {ValueType::kVector, "vector"},
    {ValueType::kEffect, "effect"},     {ValueType::kEvent, "event"},
    {ValueType::kLocation, "location"}, {ValueType::kTalent, "talent"},
    {ValueType::kItemProperty, "itemproperty"}, {ValueType::kAction, "action"},
};

[[noreturn]] void Refuse(std::string_view what, std::string_view text) {
  throw std::invalid_argument(std::string(what) + " in prototype text '" + std::string(text) + "'");
}

bool IsNumber(std::string_view text) {
  size_t i = text.starts_with('-') ? 1 : 0;
  bool digits = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      digits = true;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// Whether a default text fits its parameter's type.
bool DefaultFits(ValueType type, std::string_view text) {
  switch (type) {
    case ValueType::kInt:
      return IsNumber(text) && text.find('.') == std::string_view::npos;
    case ValueType::kFloat:
      return IsNumber(text);
    case ValueType::kString:
      return text.size() >= 2 && text.front() == '"' && text.back() == '"';
    case ValueType::kObject:
      return text == "OBJECT_SELF" || text == "OBJECT_INVALID";
    case ValueType::kVector:
      return text.size() >= 2 && text.front() == '[' && text.back() == ']';
    default:
      return false;
  }
}

}  // namespace

std::string_view ValueTypeName(ValueType type) {
  for (const TypeName& row : kTypeNames) {
    if (row.type == type) return row.name;
  }
  return "?";
}

bool ValueTypeFromName(std::string_view name, ValueType& type) {
  for (const TypeName& row : kTypeNames) {
    if (row.name == name) {
      type = row.type;
      return true;
    }
  }
  return false;
}

uint32_t ActionPrototype::CellsOf(uint32_t count) const {
  uint32_t cells = 0;
  for (uint32_t i = 0; i < count && i < parameters.size(); ++i) cells += CellCount(parameters[i].type);
  return cells;
}

ActionPrototype ParseActionPrototype(std::string_view return_type, std::string_view parameters) {
  ActionPrototype prototype;
  if (!ValueTypeFromName(return_type, prototype.return_type) || prototype.return_type == ValueType::kAction) {
    Refuse("unknown return type", return_type);
  }
  bool defaults_began = false;
  size_t start = 0;
  while (start < parameters.size()) {
    size_t end = parameters.find(';', start);
    if (end == std::string_view::npos) end = parameters.size();
    const std::string_view text = parameters.substr(start, end - start);
    start = end + 1;

    const size_t space = text.find(' ');
    if (space == std::string_view::npos) Refuse("parameter without a name", text);
    ActionParameter parameter;
    if (!ValueTypeFromName(text.substr(0, space), parameter.type) || parameter.type == ValueType::kVoid) {
      Refuse("unknown parameter type", text);
    }
    std::string_view rest = text.substr(space + 1);
    const size_t equals = rest.find('=');
    parameter.name = std::string(rest.substr(0, equals));
    if (parameter.name.empty()) Refuse("parameter without a name", text);
    if (equals != std::string_view::npos) {
      parameter.has_default = true;
      parameter.default_text = std::string(rest.substr(equals + 1));
      if (!DefaultFits(parameter.type, parameter.default_text)) Refuse("default that does not fit its type", text);
      defaults_began = true;
    } else if (defaults_began) {
      Refuse("parameter without a default after one with a default", text);
    } else {
      ++prototype.required_count;
    }
    prototype.parameters.push_back(std::move(parameter));
  }
  if (!parameters.empty() && parameters.back() == ';') Refuse("empty parameter", parameters);
  return prototype;
}
