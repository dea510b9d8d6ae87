// Fuzz target: a compiled script (the input is the whole NCS file) loaded
// and run by QRScriptVM on a small host of its own. The host implements a
// handful of actions (they pop their arguments and push their results as
// the real ones do) and aborts the script on every other action number.
// AssignCommand and DelayCommand keep a copy of the saved situation, which
// runs after the script as a deferred command would; ExecuteScript runs the
// same program again, nested. The signature text of the header is not
// checked by the loader, so two of its bytes pick how the input runs (once:
// a run that reaches the VM's 2 GiB text budget takes seconds under the
// sanitizers):
//   byte 5 (the "1" of "NCS V1.0"): '2' runs with two command-line
//     parameters and ESF_IGNORE_STACK_MISMATCH, '3' with the parameters and
//     no flags, anything else without parameters or flags;
//   byte 7 (the "0"): the VM's debug level, '2' (start and end lines) or '3'
//     (trace lines) for the logging paths, anything else the default 1.
// Loading may raise std::runtime_error, and so may
// ExecuteScript for a program the parameter analysis cannot decode; a run
// itself never lets an exception out.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text_output.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_stack.h"
#include "script_vm/script_vm.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class DiscardingOutput final : public TextOutput {
 public:
  void WriteTextV(uint16_t, const char* format, va_list args) override {
    char line[256];
    std::vsnprintf(line, sizeof line, format, args);
  }
};

class FuzzEngineStructure final : public EngineStructure {
 public:
  explicit FuzzEngineStructure(uint8_t type) : EngineStructure(type) {}
  bool IsEqual(const EngineStructure& other) const override { return other.GetEngineType() == GetEngineType(); }
};

class FuzzHost final : public ScriptHostInterface {
 public:
  void OnExecuteAction(QRScriptVM& vm, QRScriptStack& stack, uint32_t action, uint32_t argc) override {
    switch (action) {
      case 1:  // PrintString(string)
        stack.PopString();
        break;
      case 2:  // PrintFloat(float, int width = 18, int decimals = 9)
        stack.PopFloat();
        if (argc >= 2) stack.PopInt();
        if (argc >= 3) stack.PopInt();
        break;
      case 4:  // PrintInteger(int)
        stack.PopInt();
        break;
      case 5:  // PrintObject(object)
        stack.PopObjectId();
        break;
      case 59:  // GetStringLength(string) -> int
        stack.PushInt(static_cast<int32_t>(stack.PopString().size()));
        break;
      case 92:  // IntToString(int) -> string
        stack.PushString(std::to_string(stack.PopInt()));
        break;
      case 141: {  // PrintVector(vector, int prefix = 0)
        stack.PopVector();
        if (argc >= 2) stack.PopInt();
        break;
      }
      case 6:  // AssignCommand(object, action)
        stack.PopObjectId();
        Queue(vm);
        break;
      case 7:  // DelayCommand(float, action)
        stack.PopFloat();
        Queue(vm);
        break;
      case 8: {  // ExecuteScript(string, object): this same program, nested
        stack.PopString();
        ObjectId target = stack.PopObjectId();
        if (program_) vm.ExecuteScript(program_, target, INVALID_OBJECT_ID, {}, 0, 0);
        break;
      }
      case 230:  // IntToFloat(int) -> float
        stack.PushFloat(static_cast<float>(stack.PopInt()));
        break;
      default:
        vm.AbortScript();
        break;
    }
  }

  std::shared_ptr<EngineStructure> CreateEngineStructure(uint8_t engine_type) override {
    if (engine_type > 9) return {};
    return std::make_shared<FuzzEngineStructure>(engine_type);
  }

  // The program that ExecuteScript runs.
  std::shared_ptr<QRScriptReader> program_;
  // Copies of the saved situation, taken by AssignCommand and DelayCommand.
  std::vector<ScriptSituation> deferred_;
  // At most this many deferred commands per input, in all (each is a
  // top-level execution with a budget of its own).
  static constexpr size_t kMaxDeferred = 8;
  size_t queued_ = 0;

 private:
  void Queue(QRScriptVM& vm) {
    if (queued_ >= kMaxDeferred) return;
    ++queued_;
    deferred_.push_back(vm.GetSavedSituation());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DiscardingOutput output;
  static FuzzHost host;
  std::shared_ptr<QRScriptReader> program;
  try {
    program = QRScriptReader::FromFileImage(std::span<const uint8_t>(data, size), "fuzz.ncs");
  } catch (const std::runtime_error&) {
    return 0;  // refused at load: the system's error for a damaged file
  }
  Check(program != nullptr);
  program->SetName("fuzz");
  host.program_ = program;
  host.deferred_.clear();
  host.queued_ = 0;

  int32_t debug_level = 1;
  if (size > 7 && (data[7] == '2' || data[7] == '3')) debug_level = data[7] - '0';

  std::vector<std::string> parameters;
  uint32_t flags = 0;
  if (size > 5 && (data[5] == '2' || data[5] == '3')) {
    parameters = {"first", "42"};
    if (data[5] == '2') flags = ESF_IGNORE_STACK_MISMATCH;
  }
  {
    QRScriptVM vm(&host, &output);
    vm.SetDebugLevel(debug_level);
    try {
      vm.ExecuteScript(program, ObjectId{1}, INVALID_OBJECT_ID, parameters, -1, flags);
    } catch (const std::runtime_error&) {
      // The parameter analysis could not decode the program.
      host.program_.reset();
      return 0;
    }
    Check(vm.GetRecursionLevel() == 0);
    Check(!vm.IsAborted());
    // The deferred commands, each a top-level execution of its own; they may
    // queue more, up to the host's limit.
    while (!host.deferred_.empty()) {
      ScriptSituation situation = std::move(host.deferred_.front());
      host.deferred_.erase(host.deferred_.begin());
      if (!situation.program) continue;
      try {
        vm.ExecuteScriptSituation(situation);
      } catch (const std::runtime_error&) {
        // A resume point outside the code.
      }
      Check(vm.GetRecursionLevel() == 0);
      Check(!vm.IsAborted());
    }
  }
  host.program_.reset();
  return 0;
}
