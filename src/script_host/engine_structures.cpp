// script_host/engine_structures.cpp: locations and constructed structures.
#include "script_host/engine_structures.h"

// Compares engine structures, prints them as JSON or text, and makes each type's default. Equality
// first casts the other operand to its own class, so a structure of another class is unequal
// rather than an error. The printers append to the caller's string and pass the namer down, so
// that nested arguments name objects as the outer structure does. A null constructor marks a
// default and is tested before the name is read.
bool ScriptLocation::IsEqual(const EngineStructure& other) const {
  const auto* location = dynamic_cast<const ScriptLocation*>(&other);
  return location != nullptr && location->area_ == area_ && location->position_.x == position_.x &&
         location->position_.y == position_.y && location->position_.z == position_.z &&
         location->facing_ == facing_;
}

void ScriptLocation::AppendJsonContents(std::string& out, const ObjectNamer& namer) const {
  out += "{\"area\":";
  std::string name;
  // The name goes into a string of its own first, because it must be quoted and escaped before it
  // joins the JSON.
  namer(name, area_);
  AppendJsonString(out, name);
  out += ",\"position\":[";
  AppendJsonFloat(out, position_.x);
  out += ',';
  AppendJsonFloat(out, position_.y);
  out += ',';
  AppendJsonFloat(out, position_.z);
  out += "],\"facing\":";
  AppendJsonFloat(out, facing_);
  out += '}';
}

void ScriptLocation::AppendTextContents(std::string& out, const ObjectNamer& namer) const {
  out += '(';
  AppendText(out, ActionValue::Object(area_), namer, false);
  out += ", ";
  AppendText(out, ActionValue::Vector(position_), namer, false);
  out += ", ";
  AppendText(out, ActionValue::Float(facing_), namer, false);
  out += ')';
}

bool ConstructedStructure::IsEqual(const EngineStructure& other) const {
  const auto* constructed = dynamic_cast<const ConstructedStructure*>(&other);
  if (constructed == nullptr || constructed->GetEngineType() != GetEngineType()) return false;
  // One default and one constructed structure differ; past this line both names are null or
  // neither is, so the next line never reads a null name.
  if ((constructor_ == nullptr) != (constructed->constructor_ == nullptr)) return false;
  // Compares the characters, not the pointers, so equal names at different addresses match.
  if (constructor_ != nullptr && std::string_view(constructor_) != constructed->constructor_) return false;
  return arguments_ == constructed->arguments_;
}

void ConstructedStructure::AppendJsonContents(std::string& out, const ObjectNamer& namer) const {
  if (constructor_ == nullptr) {
    out += "{}";
    return;
  }
  out += "{\"constructor\":";
  AppendJsonString(out, constructor_);
  out += ",\"args\":[";
  for (size_t i = 0; i < arguments_.size(); ++i) {
    if (i != 0) out += ',';
    AppendJson(out, arguments_[i], namer);
  }
  out += "]}";
}

void ConstructedStructure::AppendTextContents(std::string& out, const ObjectNamer& namer) const {
  if (constructor_ == nullptr) {
    out += "(default)";
    return;
  }
  out += constructor_;
  out += '(';
  // With no arguments the loop adds nothing and the text ends in "()", which stays distinct from
  // "(default)".
  for (size_t i = 0; i < arguments_.size(); ++i) {
    if (i != 0) out += ", ";
    AppendText(out, arguments_[i], namer);
  }
  out += ')';
}

std::shared_ptr<EngineStructure> DefaultEngineStructure(uint8_t engine_type) {
  if (engine_type == ScriptLocation::ENGINE_TYPE) return std::make_shared<ScriptLocation>();
  // Type 2 has already returned, so 0, 1, 3 and 4 pass; 5 and up give null.
  if (engine_type > 4) return nullptr;
  return std::make_shared<ConstructedStructure>(engine_type, nullptr, std::vector<ActionValue>{});
}
