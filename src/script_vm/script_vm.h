// script_vm/script_vm.h: the script virtual machine.
//
// QRScriptVM runs compiled scripts (QRScriptReader programs) for its host:
// a script from its start with command-line style parameters
// (ExecuteScript), or a saved script situation from its resume point
// (ExecuteScriptSituation). Actions of the script call back into the host
// (ScriptHostInterface), which may run further scripts on the same VM: runs
// nest on one thread, share the VM stack, the instruction budget of 100,000
// instructions per top-level execution, the abort flag and the saved
// situation, and are limited to 20 levels.
//
// Ownership: the VM owns its stack and its saved situation; it holds the host
// and the text output by pointer, owning neither. Programs are shared.
//
// Failures: no failure of a run leaves ExecuteScript or
// ExecuteScriptSituation (only ScriptRunStopped, below): exceptions of the
// run are logged and give the result 0; limits and stack disagreements give the default return value
// with the abort flag set. Only a program that the parameter analysis cannot
// decode, or a resume PC outside the code, raises to the caller.
//
// Messages go through TextOutput, filtered by the debug level: 1 warnings
// and errors (the default), 2 the start and end of every run, 3 a trace line
// per instruction and the fixup steps.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object_id.h"
#include "script_vm/script_host_interface.h"
#include "script_vm/script_reader.h"
#include "script_vm/script_stack.h"

class ScriptCoverage;
struct ScriptCounts;
class TextOutput;

// Raised through a run, at the next instruction boundary, once the program
// has been asked to stop (platform/stop_request.h: a stop signal, a failed
// write to standard output). Deliberately no std::exception: no handler of
// script failures takes it, so it leaves every nested run (each cleaning
// up) and reaches the host, which ends the run without a message.
struct ScriptRunStopped {};

// Execute-script flags, passed with every run.
inline constexpr uint32_t ESF_IGNORE_STACK_MISMATCH = 1;

// A saved script state, filled by STORE_STATE / STORE_STATEALL and run later
// by the host. Copying copies the stack (texts copied, engine references
// shared) and shares the program.
struct ScriptSituation {
  QRScriptStack stack;                      // globals, a saved BP (BP on it), locals
  std::shared_ptr<QRScriptReader> program;  // empty when there is none
  uint32_t resume_pc = 0;
  ObjectId self_id = INVALID_OBJECT_ID;
  ObjectId invalid_id = INVALID_OBJECT_ID;
  uint8_t abort_flag = 0;                   // cleared when saved
};

// States of the parameter fixup inside one run.
enum FixupState : int32_t {
  FixupState_WaitingForGlobals = 0,
  FixupState_WaitingForStartingConditional = 1,
  FixupState_WaitingForRSADDI = 2,
  FixupState_Complete = 3,
};

class QRScriptVM {
 public:
  static constexpr uint32_t MAX_INSTRUCTIONS = 100000;
  static constexpr uint32_t MAX_RECURSION_LEVEL = 20;

  // Debug level 1, empty stacks, no saved program, current self invalid.
  QRScriptVM(ScriptHostInterface* host, TextOutput* output);
  ~QRScriptVM();
  QRScriptVM(const QRScriptVM&) = delete;
  QRScriptVM& operator=(const QRScriptVM&) = delete;

  int32_t GetDebugLevel() const { return debug_level_; }
  // The host the VM calls back (not owned).
  const ScriptHostInterface* Host() const { return host_; }
  void SetDebugLevel(int32_t level) { debug_level_ = level; }

  // Writes the printf-formatted line through the output when the debug level
  // is at least `level`.
  [[gnu::format(printf, 3, 4)]] void Log(int32_t level, const char* format, ...);
  // A line of the run of script `name`, the same way: "QRScriptVM::
  // ExecuteInstructions( <name> ): " and the formatted text; LogRunAt puts
  // the instruction's PC after it ("@0000002A: "). LogScript writes the
  // lines of the invocation ("QRScriptVM::ExecuteScriptInternal( <name> ): ").
  [[gnu::format(printf, 4, 5)]] void LogRun(int32_t level, const char* name, const char* format, ...);
  [[gnu::format(printf, 5, 6)]] void LogRunAt(int32_t level, const char* name, uint32_t pc, const char* format,
                                              ...);
  [[gnu::format(printf, 4, 5)]] void LogScript(int32_t level, const char* name, const char* format, ...);

  // Sets the abort flag: the running script stops when the current action
  // returns, and further runs in this top-level execution return their
  // default value at once. Cleared when the outermost run ends.
  void AbortScript() { execution_.abort_flag = 1; }
  bool IsAborted() const { return execution_.abort_flag != 0; }

  // Whether EQUAL and NEQUAL of two engine structures (types 0x30 to 0x39)
  // compare them with IsEqual. Off by default: they are refused with
  // "Unsupported EQUAL/NEQUAL". A host with simulated actions turns it on.
  void SetEngineStructureEquality(bool on) { engine_structure_equality_ = on; }

  // Counts the instructions and conditional jumps of every run into
  // `coverage` (script_vm/coverage.h), which is not owned; null (the
  // default) counts nothing. Change it only between top-level executions.
  // Without it the runs pay nothing for the counting: the loop is built
  // twice, once with the counting and once without.
  void SetCoverage(ScriptCoverage* coverage) { coverage_ = coverage; }

  // The self object of the run that last executed ACTION or an
  // engine-structure CONST.
  ObjectId GetCurrentSelf() const { return current_self_; }

  // The situation stored by the last STORE_STATE / STORE_STATEALL; empty
  // (no program) outside a top-level execution.
  ScriptSituation& GetSavedSituation() { return saved_situation_; }
  const ScriptSituation& GetSavedSituation() const { return saved_situation_; }

  // The VM stack that ExecuteScript runs on (action handlers get it too).
  QRScriptStack& GetStack() { return execution_.stack; }
  uint32_t GetInstructionCount() const { return instruction_count_; }
  // Whether the last top-level execution that ended failed: its outermost
  // run was aborted (the abort flag, a limit, a stack mismatch) or ended by
  // an exception. A nested run that failed while the outer one went on to
  // its end does not count.
  bool LastExecutionFailed() const { return last_execution_failed_; }
  // Whether that failure was a stack fault of the outermost run's own code
  // (an empty stack, a reference out of its bounds, an entry of the wrong
  // type), the mark of a script that reads parameters it was not given.
  bool LastExecutionStackFault() const { return last_execution_stack_fault_; }
  uint32_t GetRecursionLevel() const { return recursion_level_; }

  // Runs `program` from PC 0 on the VM stack with `parameters` (pushed as
  // dynamic entries, the first on top). Returns the script's int result, or
  // `default_return` / 0 as the return-value rules say.
  int32_t ExecuteScript(const std::shared_ptr<QRScriptReader>& program, ObjectId self_id,
                        ObjectId invalid_id, const std::vector<std::string>& parameters,
                        int32_t default_return, uint32_t flags);

  // Runs a saved situation on its own stack from its resume PC (no
  // parameters, default return value 0, flags 0). The situation's stack is
  // used and changed by the run (and Reset when the outermost run ends).
  // Both forms return the default return value at once when there is no
  // program.
  int32_t ExecuteScriptSituation(ScriptSituation& situation);

  // The state of one run of the instruction loop (defined with the loop).
  struct Run;

 private:
  int32_t ExecuteScriptInternal(const std::shared_ptr<QRScriptReader>& program, ObjectId self_id,
                                ObjectId invalid_id, QRScriptStack& stack, uint32_t pc,
                                const std::vector<std::string>* parameters, int32_t default_return,
                                uint32_t flags);
  // The instruction loop; with kCounting every instruction and conditional
  // jump is counted into `counts` (null without).
  template <bool kCounting>
  int32_t ExecuteInstructions(const std::shared_ptr<QRScriptReader>& program, uint32_t start_pc, ObjectId self_id,
                              ObjectId invalid_id, QRScriptStack& stack,
                              const std::vector<std::string>* parameters, bool deferred,
                              int32_t default_return, uint32_t flags, ScriptCounts* counts);
  void ApplyNCSFixups(QRScriptReader& program, bool has_parameters);
  // "QRScriptVM::<prefix>( <name> ): ", "@<pc>: " when `pc` is given, then
  // the formatted text, as one message.
  [[gnu::format(printf, 6, 0)]] void LogPrefixedV(int32_t level, const char* prefix, const char* name,
                                                  const uint32_t* pc, const char* format, va_list args);
  // Rare paths of the loop, kept out of it.
  void PushNewEngineStructure(Run& run, uint32_t pc, uint8_t engine_type);
  bool Equality(Run& run, uint32_t pc, const uint8_t* instruction, uint8_t type);
  void Arithmetic(Run& run, uint32_t pc, uint8_t opcode, uint8_t type);
  void StoreState(Run& run, uint32_t pc, uint8_t type, int32_t globals_size, int32_t locals_size);
  void RemoveExtraParameters(Run& run);
  int32_t ReturnValue(Run& run, int32_t start_sp, int32_t default_return);

  ScriptHostInterface* host_;
  TextOutput* output_;
  int32_t debug_level_ = 1;
  ScriptSituation execution_;
  uint32_t instruction_count_ = 0;
  uint32_t recursion_level_ = 0;
  bool last_execution_failed_ = false;
  bool last_execution_stack_fault_ = false;
  ScriptSituation saved_situation_;
  ObjectId current_self_ = INVALID_OBJECT_ID;
  bool engine_structure_equality_ = false;
  ScriptCoverage* coverage_ = nullptr;
};
