// script_host/action_prototype.cpp: reading the prototype texts of the
// action table.
#include "script_host/action_prototype.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Copies both views into the message, so the exception can outlive the row text it quotes. Because
// it never returns, the checks that call it need no else branch.
[[noreturn]] void Refuse(std::string_view what, std::string_view text) {
  throw std::invalid_argument(std::string(what) + " in prototype text '" + std::string(text) + "'");
}

// Takes an optional minus, digits and at most one point, with at least one digit required: "-1",
// ".5" and "5." pass, while "", "-", "." and "1e5" do not. Only the form is tested, not the range.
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
      // The length test stops a lone quote, which is front and back at once, from passing as a
      // string.
      return text.size() >= 2 && text.front() == '"' && text.back() == '"';
    case ValueType::kObject:
      return text == "OBJECT_SELF" || text == "OBJECT_INVALID";
    case ValueType::kVector:
      return text.size() >= 2 && text.front() == '[' && text.back() == ']';
    // The engine structures and action have no literal form, so a default on one of them is
    // refused.
    default:
      return false;
  }
}

}  // namespace

// A count beyond the list is cut to its length. For "float fFloat;int nWidth=18", a count of 2 or
// more gives 2 cells; a vector would add 3 and an action 0.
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
  // One more than the number of semicolons is the most pieces the list can hold, so push_back
  // never has to reallocate.
  prototype.parameters.reserve(static_cast<size_t>(std::count(parameters.begin(), parameters.end(), ';')) + 1);
  // Arguments can be left out only from the end, so defaults must be trailing. That makes
  // required_count the index of the first default: 1 for "float fFloat;int nWidth=18;int
  // nDecimals=9".
  bool defaults_began = false;
  ForEachParameterText(parameters, [&](const ParameterText& piece) {
    // An empty piece, as between two semicolons in a row, has no type word either and is refused
    // here.
    if (piece.type_word.empty()) Refuse("parameter without a name", piece.text);
    ActionParameter parameter;
    if (!ValueTypeFromName(piece.type_word, parameter.type) || parameter.type == ValueType::kVoid) {
      Refuse("unknown parameter type", piece.text);
    }
    parameter.name = piece.name;
    if (parameter.name.empty()) Refuse("parameter without a name", piece.text);
    if (piece.has_default) {
      parameter.has_default = true;
      parameter.default_text = piece.default_text;
      if (!DefaultFits(parameter.type, parameter.default_text)) {
        Refuse("default that does not fit its type", piece.text);
      }
      defaults_began = true;
    } else if (defaults_began) {
      Refuse("parameter without a default after one with a default", piece.text);
    } else {
      ++prototype.required_count;
    }
    prototype.parameters.push_back(parameter);
  });
  // ForEachParameterText calls back nothing for a semicolon at the end, so "int a;" would pass as
  // "int a" without this test.
  if (!parameters.empty() && parameters.back() == ';') Refuse("empty parameter", parameters);
  return prototype;
}
