// script_vm/engine_structure.h: the base of the host objects that scripts
// hold as engine-structure values (effects, locations, ... in the game).
//
// The VM and its stack only store, copy and drop shared references to them;
// two stack entries may share one object, which lives until the last
// reference goes. The host defines the kinds and their contents.
#pragma once

#include <cstdint>

class EngineStructure {
 public:
  // `engine_type` is 0 to 9 for the structures scripts use; the stack tags an
  // entry with 0x80 + engine type.
  explicit EngineStructure(uint8_t engine_type) : engine_type_(engine_type) {}
  virtual ~EngineStructure() = default;

  EngineStructure(const EngineStructure&) = default;
  EngineStructure& operator=(const EngineStructure&) = default;

  // Whether two structures hold the same value. The VM never calls it
  // (comparing engine structures in a script is refused).
  virtual bool IsEqual(const EngineStructure& other) const = 0;

  uint8_t GetEngineType() const { return engine_type_; }

 private:
  uint8_t engine_type_;
};
