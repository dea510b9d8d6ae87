// script_host/item_property_structure.h: an item property as a script holds
// it (engine type 4): a copy of one property of an item, or no property
// (GetFirst/NextItemProperty past the last one). Immutable once made.
#pragma once

#include <string>

#include "script_host/engine_structures.h"
#include "world/creature_sheet.h"

class ScriptItemProperty final : public DescribedStructure {
 public:
  static constexpr uint8_t ENGINE_TYPE = 4;
  // No property.
  ScriptItemProperty() : DescribedStructure(ENGINE_TYPE) {}
  explicit ScriptItemProperty(const ItemProperty& property) : DescribedStructure(ENGINE_TYPE), property_(property) {}

  const ItemProperty& Property() const { return property_; }
  bool IsValid() const { return property_.type >= 0; }

  // The same fields.
  bool IsEqual(const EngineStructure& other) const override;
  // {"type":15,"subtype":0,"cost_table":2,"cost_value":1,"param1":255,"param1_value":0}; none: {}.
  void AppendJsonContents(std::string& out, const ObjectNamer& namer) const override;
  // ItemProperty(type 15, subtype 0, cost 2/1, param 255/0); none: (no property).
  void AppendTextContents(std::string& out, const ObjectNamer& namer) const override;

 private:
  ItemProperty property_;
};
