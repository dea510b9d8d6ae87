// script_host/item_property_structure.cpp: item properties as scripts hold them.
#include "script_host/item_property_structure.h"

// Compares and prints the copied item property; both printers test IsValid() first, so a negative
// type prints as no property and its other fields never show.
bool ScriptItemProperty::IsEqual(const EngineStructure& other) const {
  // The cast gives null for any other class, so a ConstructedStructure that also has engine type 4
  // compares unequal instead of being read as a property.
  const auto* property = dynamic_cast<const ScriptItemProperty*>(&other);
  return property != nullptr && property->property_ == property_;
}

void ScriptItemProperty::AppendJsonContents(std::string& out, const ObjectNamer&) const {
  if (!IsValid()) {
    out += "{}";
    return;
  }
  const ItemProperty& p = property_;
  // Every value is a number, so nothing needs JSON escaping and the namer goes unused.
  out += "{\"type\":" + std::to_string(p.type) + ",\"subtype\":" + std::to_string(p.subtype) +
         ",\"cost_table\":" + std::to_string(p.cost_table) + ",\"cost_value\":" + std::to_string(p.cost_value) +
         ",\"param1\":" + std::to_string(p.param1) + ",\"param1_value\":" + std::to_string(p.param1_value) + "}";
}

void ScriptItemProperty::AppendTextContents(std::string& out, const ObjectNamer&) const {
  if (!IsValid()) {
    out += "(no property)";
    return;
  }
  const ItemProperty& p = property_;
  // A slash joins each table or parameter number to its value.
  out += "ItemProperty(type " + std::to_string(p.type) + ", subtype " + std::to_string(p.subtype) + ", cost " +
         std::to_string(p.cost_table) + "/" + std::to_string(p.cost_value) + ", param " + std::to_string(p.param1) +
         "/" + std::to_string(p.param1_value) + ")";
}
