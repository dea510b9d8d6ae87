// script_host/engine_structures.h: the engine structures of a run with
// simulated actions (-stubs): locations with their contents, and effects,
// events, talents and item properties that keep what made them.
//
// ScriptLocation (engine type 2) holds an area, a position and a facing;
// Location() makes one and GetPositionFromLocation, GetAreaFromLocation and
// GetFacingFromLocation read it. ConstructedStructure (engine types 0, 1, 3
// and 4) holds the name of the action that made it and that call's
// arguments (an `action` argument as the stored script situation), so that
// EffectHeal(5) prints as that and compares equal only to another
// EffectHeal(5). A structure made by RSADD or CONST (DefaultEngineStructure)
// is the default of its type: a location in no area at the origin facing 0,
// or a constructed structure without a constructor; all defaults of one type
// compare equal.
//
// Both are immutable once made; stack entries share them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "script_host/action_value.h"
#include "script_vm/engine_structure.h"

// What the call log and console lines can print of a structure.
class DescribedStructure : public EngineStructure {
 public:
  using EngineStructure::EngineStructure;
  // The contents as a JSON object (without the type), e.g.
  // {"area":"OBJECT_INVALID","position":[0,0,0],"facing":0}.
  virtual void AppendJsonContents(std::string& out, const ObjectNamer& namer) const = 0;
  // The contents as text, e.g. EffectHeal(int 5).
  virtual void AppendTextContents(std::string& out, const ObjectNamer& namer) const = 0;
};

class ScriptLocation final : public DescribedStructure {
 public:
  static constexpr uint8_t ENGINE_TYPE = 2;
  ScriptLocation() : DescribedStructure(ENGINE_TYPE) {}
  ScriptLocation(ObjectId area, ScriptVector position, float facing)
      : DescribedStructure(ENGINE_TYPE), area_(area), position_(position), facing_(facing) {}

  ObjectId Area() const { return area_; }
  const ScriptVector& Position() const { return position_; }
  float Facing() const { return facing_; }

  // Same area (all 32 bits), same position and facing (IEEE equality).
  bool IsEqual(const EngineStructure& other) const override;
  void AppendJsonContents(std::string& out, const ObjectNamer& namer) const override;
  void AppendTextContents(std::string& out, const ObjectNamer& namer) const override;

 private:
  ObjectId area_ = INVALID_OBJECT_ID;
  ScriptVector position_{};
  float facing_ = 0.0f;
};

class ConstructedStructure final : public DescribedStructure {
 public:
  // `constructor` is the name of the action that made it (a static string
  // of the action table), or null for the default structure of the type.
  ConstructedStructure(uint8_t engine_type, const char* constructor, std::vector<ActionValue> arguments)
      : DescribedStructure(engine_type), constructor_(constructor), arguments_(std::move(arguments)) {}

  const char* Constructor() const { return constructor_; }  // null: default
  const std::vector<ActionValue>& Arguments() const { return arguments_; }

  // Same engine type, same constructor and equal arguments.
  bool IsEqual(const EngineStructure& other) const override;
  // {"constructor":"EffectHeal","args":[{"int":5}]}; a default: {}.
  void AppendJsonContents(std::string& out, const ObjectNamer& namer) const override;
  // EffectHeal(int 5); a default: (default).
  void AppendTextContents(std::string& out, const ObjectNamer& namer) const override;

 private:
  const char* constructor_;
  std::vector<ActionValue> arguments_;
};

// The default structure of engine types 0 to 4; null for any other type.
std::shared_ptr<EngineStructure> DefaultEngineStructure(uint8_t engine_type);
