// script_vm/vm_test_host.h: a small host for running programs on QRScriptVM
// in tests. It records every action call, prints popped values for the
// "print" actions below into a transcript, and can abort, run nested
// scripts or inspect the stack through a per-test hook.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"
#include "script_vm/script_host_interface.h"
#include "script_vm/script_vm.h"
#include "support/capture_output.h"

namespace vm_test {

// Actions with a fixed meaning in this host: each pops one value of its type
// and appends it to the transcript ("i:5 ", "f:1.5 ", "s:abc ", ...).
enum PrintAction : uint32_t {
  kPrintInt = 1,
  kPrintFloat = 2,
  kPrintString = 3,
  kPrintObject = 4,
  kPrintVector = 5,
};

class TestStructure final : public EngineStructure {
 public:
  explicit TestStructure(uint8_t type) : EngineStructure(type) {}
  bool IsEqual(const EngineStructure& other) const override { return other.GetEngineType() == GetEngineType(); }
};

class TestHost final : public ScriptHostInterface {
 public:
  struct Call {
    uint32_t action;
    uint32_t argc;
  };

  void OnExecuteAction(QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t argc) override {
    calls.push_back({action, argc});
    char buffer[96];
    switch (action) {
      case kPrintInt:
        std::snprintf(buffer, sizeof buffer, "i:%d ", stack.PopInt());
        transcript += buffer;
        break;
      case kPrintFloat:
        std::snprintf(buffer, sizeof buffer, "f:%g ", static_cast<double>(stack.PopFloat()));
        transcript += buffer;
        break;
      case kPrintString:
        transcript += "s:" + stack.PopString() + " ";
        break;
      case kPrintObject:
        std::snprintf(buffer, sizeof buffer, "o:%08X ", stack.PopObjectId().value);
        transcript += buffer;
        break;
      case kPrintVector: {
        const ScriptVector v = stack.PopVector();
        std::snprintf(buffer, sizeof buffer, "v:%g,%g,%g ", static_cast<double>(v.x), static_cast<double>(v.y),
                      static_cast<double>(v.z));
        transcript += buffer;
        break;
      }
      default:
        break;
    }
    if (on_action) on_action(vm, stack, action, argc);
    if (abort_every_action) vm.AbortScript();
  }

  std::shared_ptr<EngineStructure> CreateEngineStructure(uint8_t engine_type) override {
    ++engines_created;
    if (!create_engines) return nullptr;
    return std::make_shared<TestStructure>(engine_type);
  }

  std::vector<Call> calls;
  std::string transcript;
  std::function<void(QRScriptVM&, QRScriptStack&, uint32_t, uint32_t)> on_action;
  bool abort_every_action = false;
  bool create_engines = true;
  int engines_created = 0;
};

// A program from a listing (see ncs_asm/listing.h), named for the messages.
inline std::shared_ptr<QRScriptReader> Program(std::string_view listing, const std::string& name = "test") {
  auto program = QRScriptReader::FromCode(ncs_asm::AssembleListing(listing));
  program->SetName(name);
  return program;
}

inline std::shared_ptr<QRScriptReader> Program(const ncs_asm::Assembler& a, const std::string& name = "test") {
  auto program = QRScriptReader::FromCode(a.Code());
  program->SetName(name);
  return program;
}

// A VM over a TestHost and a captured output.
struct Machine {
  qrl_test::CaptureOutput output;
  TestHost host;
  QRScriptVM vm{&host, &output};

  int32_t Run(const std::shared_ptr<QRScriptReader>& program, const std::vector<std::string>& parameters = {},
              int32_t default_return = -1, uint32_t flags = 0) {
    return vm.ExecuteScript(program, ObjectId{0x10}, INVALID_OBJECT_ID, parameters, default_return, flags);
  }
  int32_t Run(std::string_view listing, const std::vector<std::string>& parameters = {}, int32_t default_return = -1,
              uint32_t flags = 0) {
    return Run(Program(listing), parameters, default_return, flags);
  }
};

}  // namespace vm_test
