// script_vm/script_host_interface.h: what the VM calls back into its host.
//
// The host (QRScriptHost) implements both operations. The VM holds a pointer
// to its host and never owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "script_vm/engine_structure.h"

class QRScriptVM;
class QRScriptStack;

class ScriptHostInterface {
 public:
  virtual ~ScriptHostInterface() = default;

  // Carries out action `action` (a 16-bit action number) called with `argc`
  // arguments (an 8-bit count): pops the arguments (first argument on top)
  // and pushes the result. To stop the script it calls vm.AbortScript(); the
  // VM then ends the script once this call returns. An exception that leaves
  // this call ends the running script (the VM logs it).
  virtual void OnExecuteAction(QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t argc) = 0;

  // A new engine structure of `engine_type` (0 to 9) holding its default
  // value, or an empty reference when the host cannot make one (the VM then
  // fails the instruction with "Failed to create engine structure.").
  virtual std::shared_ptr<EngineStructure> CreateEngineStructure(uint8_t engine_type) = 0;

  // The operands of an ACTION instruction with the action named, for the
  // trace (script_vm::ActionCallText), or empty for an action the host does
  // not know; this default knows none.
  virtual std::string DescribeAction(uint32_t /*action*/, uint32_t /*argc*/) const { return {}; }
};
