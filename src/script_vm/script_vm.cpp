// script_vm/script_vm.cpp: QRScriptVM, the instruction loop and the
// operators.
//
// The loop reads the code in place through a cursor of its own (one per run;
// the program keeps none), so a nested run of the same program (an action
// that runs the script again) never moves the outer run's position. The
// fetch is one compare: an instruction that starts before `fast_end` is
// complete and needs nothing else, and its case reads its operands
// unchecked. Everything else takes the slow fetch: the end of the code, the
// last bytes of the code (where an instruction may be cut off), a low
// instruction budget, and every instruction while the trace or a fixup hook
// is active. There Prepare
// decodes the instruction with the checked decoder (script_vm/instruction.h),
// which gives the reader's exact messages for a bad or cut-off instruction,
// then runs the fetch hook and the trace line; after it the same case runs.
// Type bytes are named by the type table (script_vm/opcodes.h).
//
// Cases on ints, floats and objects work on the stack arrays directly; any
// entry that is not plain (texts, dynamic entries, engine structures, a
// guard zone, a misaligned offset) takes the stack's general operation.
// Rare outcomes (errors, engine structures, strings, vectors, saved
// situations, the return value) are named helpers outside the loop.
//
// The loop is built twice, with and without coverage counting (a template
// over kCounting): the counting build adds one count per dispatched
// instruction and one per conditional jump taken either way; a VM without a
// ScriptCoverage runs the other, which has none of it.
#include "script_vm/script_vm.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "base/byte_order.h"
#include "base/text_output.h"
#include "platform/stop_request.h"
#include "script_vm/coverage.h"
#include "script_vm/instruction.h"
#include "script_vm/opcodes.h"

namespace {

using script_vm::Opcode;
using script_vm::OperandFormat;
using Stack = QRScriptStack;

constexpr uint8_t Op(Opcode opcode) { return static_cast<uint8_t>(opcode); }

// The bytes an instruction of each opcode byte needs for the fast path to
// read its operands unchecked: its fixed length; 6 for CONST (the string
// form checks its text length itself), 4 for EQUAL / NEQUAL (the structure
// form's size operand), 2 for everything the decoder refuses.
constexpr std::array<uint8_t, 256> kFastLength = [] {
  std::array<uint8_t, 256> table{};
  for (int op = 0; op < 256; ++op) {
    const script_vm::OpcodeInfo info = script_vm::LookupOpcode(static_cast<uint8_t>(op));
    uint8_t length = 2;
    if (!info.mnemonic.empty() && op != script_vm::kHeaderOpcode) {
      length = info.format == OperandFormat::kEqual
                   ? static_cast<uint8_t>(script_vm::FixedLengthOf(info.format, script_vm::TypeByte(script_vm::TypeCode::kStructStruct)))
                   : info.length;
    }
    table[static_cast<size_t>(op)] = length;
  }
  return table;
}();

// The longest of them: an instruction that starts at least this far from the
// end of the code is complete whatever its opcode.
constexpr uint32_t kLongestInstruction = [] {
  uint32_t longest = 0;
  for (uint8_t length : kFastLength) longest = length > longest ? length : longest;
  return longest;
}();

using byte_order::DecodeFixed16BE;
using byte_order::DecodeFixed32BE;
using byte_order::DecodeSigned32BE;
using script_vm::TypeByte;
using enum script_vm::TypeCode;

// A single engine structure (RSADD, CONST) and a pair (EQUAL, NEQUAL).
constexpr bool IsEngineByte(uint8_t type) { return type >= TypeByte(kEngine0) && type <= TypeByte(kEngine9); }
constexpr bool IsEnginePairByte(uint8_t type) {
  return type >= TypeByte(kEnginePair0) && type <= TypeByte(kEnginePair9);
}
// The engine type (0 to 9) of either.
constexpr uint8_t EngineTypeOf(uint8_t type) {
  return static_cast<uint8_t>(type - (IsEngineByte(type) ? TypeByte(kEngine0) : TypeByte(kEnginePair0)));
}

// Plain entries hold their whole value in the cell: no text, no engine
// structure, no saved BP (int 0x01, float 0x02, object 0x08, vector x 0x12).
constexpr bool IsPlain(uint8_t tag) { return (tag & 0xC4) == 0; }
constexpr bool Matches(uint8_t tag, uint8_t expected) {
  return ((tag ^ expected) & Stack::TAG_COMPARE_MASK) == 0;
}

static_assert(TypeByte(kInt) - 2 == Stack::TAG_INT && TypeByte(kFloat) - 2 == Stack::TAG_FLOAT);

// An absolute stack offset computed from a 32-bit base and operand. One that
// does not fit in 32 bits lies outside any stack: it becomes a negative
// offset, which the stack refuses as "illegal stack reference".
int32_t AbsoluteOffset(int64_t offset) {
  if (offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max()) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(offset);
}

int32_t WrapAdd(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int32_t WrapSub(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
int32_t WrapMul(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }
// Truncating division; the smallest int by -1 wraps to itself.
int32_t WrapDiv(int32_t a, int32_t b) { return b == -1 ? WrapSub(0, a) : a / b; }
int32_t WrapMod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }
// Negative values are negated first (the smallest int stays itself), then
// shifted arithmetically.
int32_t ShiftRight(int32_t a, int32_t b) {
  if (a < 0) a = WrapSub(0, a);
  return a >> (b & 31);
}

}  // namespace

// Per-run state that the rare paths need; the hot locals live in
// ExecuteInstructions.
struct QRScriptVM::Run {
  QRScriptReader* program;
  const std::shared_ptr<QRScriptReader>* program_ref;
  const char* name;
  ObjectId self_id;
  ObjectId invalid_id;
  QRScriptStack* stack;
  const std::vector<std::string>* parameters;
  bool deferred;
  uint32_t flags;
  bool trace;
  FixupState fixup_state = FixupState_Complete;
  bool conditional_pushed = false;
  bool non_conditional_pushed = false;
  int32_t savebp_depth = 0;

  // Whether instructions must go through Prepare.
  bool NeedsPrepare() const { return trace || fixup_state == FixupState_WaitingForStartingConditional; }
};

QRScriptVM::QRScriptVM(ScriptHostInterface* host, TextOutput* output) : host_(host), output_(output) {
  saved_situation_ = execution_;
}

QRScriptVM::~QRScriptVM() = default;

void QRScriptVM::Log(int32_t level, const char* format, ...) {
  if (debug_level_ < level || output_ == nullptr) return;
  va_list args;
  va_start(args, format);
  output_->WriteTextV(format, args);
  va_end(args);
}

// ---- Invocation

int32_t QRScriptVM::ExecuteScript(const std::shared_ptr<QRScriptReader>& program, ObjectId self_id,
                                  ObjectId invalid_id, const std::vector<std::string>& parameters,
                                  int32_t default_return, uint32_t flags) {
  return ExecuteScriptInternal(program, self_id, invalid_id, execution_.stack, 0, &parameters, default_return,
                               flags);
}

int32_t QRScriptVM::ExecuteScriptSituation(ScriptSituation& situation) {
  return ExecuteScriptInternal(situation.program, situation.self_id, situation.invalid_id, situation.stack,
                               situation.resume_pc, nullptr, 0, 0);
}

int32_t QRScriptVM::ExecuteScriptInternal(const std::shared_ptr<QRScriptReader>& program_in, ObjectId self_id,
                                          ObjectId invalid_id, QRScriptStack& stack, uint32_t pc,
                                          const std::vector<std::string>* parameters, int32_t default_return,
                                          uint32_t flags) {
  // Our own reference: the caller's may go away during a nested action.
  const std::shared_ptr<QRScriptReader> program = program_in;
  if (!program) return default_return;  // nothing to run (a situation never stored)
  QRScriptReader& reader = *program;
  const char* name = reader.GetName().c_str();
  // Before the parameter analysis patches the code: the counts are keyed by
  // the code as loaded.
  ScriptCounts* const counts = coverage_ != nullptr ? &coverage_->CountsFor(program) : nullptr;

  if (reader.GetFixupMode() == NCSFixup_Unanalysed && parameters != nullptr) {
    ApplyNCSFixups(reader, !parameters->empty());
  }
  bool deferred = false;
  if (parameters != nullptr) {
    deferred = reader.GetFixupMode() == NCSFixup_DeferredParameters && !parameters->empty();
    pc = 0;
  } else if (pc > reader.GetCodeSize()) {
    throw std::runtime_error(kIllegalInstructionPointer);
  }

  if (recursion_level_ >= MAX_RECURSION_LEVEL) {
    LogScript(1, name, "Maximum recursion level reached, aborting.\n");
    AbortScript();
    return default_return;
  }
  if (IsAborted()) return default_return;

  if (recursion_level_ == 0) {
    last_execution_failed_ = false;
    QRScriptStack::ResetCopyBudget();
  }
  ++recursion_level_;
  if (parameters != nullptr) {
    LogScript(2, name, "Executing script with %lu parameters (recursion level = %lu)...\n", static_cast<unsigned long>(parameters->size()), static_cast<unsigned long>(recursion_level_));
  } else {
    LogScript(2, name, "Executing script situation (PC = %08X)...\n", pc);
  }

  // Leaves the VM consistent however the run ends (an exception outside the
  // standard family is not caught, but the level still drops).
  struct LevelGuard {
    QRScriptVM& vm;
    QRScriptStack& stack;
    ~LevelGuard() {
      if (--vm.recursion_level_ == 0) {
        vm.execution_.abort_flag = 0;
        vm.saved_situation_.program.reset();
        vm.saved_situation_.stack.Reset();
        stack.Reset();
        vm.instruction_count_ = 0;
      }
    }
  } level_guard{*this, stack};

  int32_t result;
  try {
    result = counts != nullptr
                 ? ExecuteInstructions<true>(program, pc, self_id, invalid_id, stack, parameters, deferred,
                                             default_return, flags, counts)
                 : ExecuteInstructions<false>(program, pc, self_id, invalid_id, stack, parameters, deferred,
                                              default_return, flags, nullptr);
  } catch (const std::exception& e) {
    LogScript(1, name, "Exception '%s' executing script.\n", e.what());
    result = 0;
    if (recursion_level_ == 1) last_execution_failed_ = true;
  }
  if (recursion_level_ == 1 && IsAborted()) last_execution_failed_ = true;
  LogScript(2, name, "Script returned %d.\n", result);
  return result;
}

void QRScriptVM::ApplyNCSFixups(QRScriptReader& program, bool has_parameters) {
  if (!has_parameters || program.GetCodeSize() == 0) {
    program.SetFixupMode(NCSFixup_None);
    return;
  }
  const bool globals = HasGlobals(program);
  // HasGlobals has decoded the first instruction without an error.
  script_vm::Instruction first;
  script_vm::DecodeInstruction(program.GetCodeSpan(), 0, first);
  Log(3, "QRScriptVM::ApplyNCSFixups: Script Opcode=%02X:%02X (HasGlobals %lu).\n", first.opcode, first.type,
      static_cast<unsigned long>(globals ? 1 : 0));
  NCSFixupMode mode = globals ? NCSFixup_DeferredParameters : NCSFixup_None;
  if (first.opcode == Op(Opcode::RSADD) && first.type == TypeByte(kInt) && !globals) {
    program.PatchBYTE(0, Op(Opcode::NOP));
    program.PatchBYTE(1, TypeByte(kNone0));
    mode = NCSFixup_LoaderPatched;
    Log(3, "QRScriptVM::ApplyNCSFixups: Patching #loader immediately.\n");
  } else if (globals) {
    Log(3, "QRScriptVM::ApplyNCSFixups: Deferring parameter push until after #globals.\n");
  }
  program.SetFixupMode(mode);
}

// ---- Messages of a run

namespace {

std::string FormatV(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return {};
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, static_cast<size_t>(length));
  std::string text(static_cast<size_t>(length), '\0');
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  return text;
}

}  // namespace

void QRScriptVM::LogPrefixedV(int32_t level, const char* prefix, const char* name, const uint32_t* pc,
                              const char* format, va_list args) {
  if (debug_level_ < level || output_ == nullptr) return;
  const std::string text = FormatV(format, args);
  if (pc != nullptr) {
    output_->WriteText("QRScriptVM::%s( %s ): @%08X: %s", prefix, name, *pc, text.c_str());
  } else {
    output_->WriteText("QRScriptVM::%s( %s ): %s", prefix, name, text.c_str());
  }
}

void QRScriptVM::LogScript(int32_t level, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogPrefixedV(level, "ExecuteScriptInternal", name, nullptr, format, args);
  va_end(args);
}

void QRScriptVM::LogRun(int32_t level, const char* name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogPrefixedV(level, "ExecuteInstructions", name, nullptr, format, args);
  va_end(args);
}

void QRScriptVM::LogRunAt(int32_t level, const char* name, uint32_t pc, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogPrefixedV(level, "ExecuteInstructions", name, &pc, format, args);
  va_end(args);
}

// ---- Rare paths of the loop

namespace {

// Pushes the parameters as dynamic entries, the first one on top.
void PushParameters(QRScriptStack& stack, const std::vector<std::string>& parameters) {
  for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) stack.PushParameterString(*it);
}

[[noreturn]] void Raise(const char* message) { throw std::runtime_error(message); }

}  // namespace

// The trace line of one instruction, showing up to three entries from the top.
static void TraceLine(QRScriptVM& vm, const char* name, const script_vm::Instruction& instruction,
                      const QRScriptStack& stack) {
  char entries[256];
  size_t used = 0;
  entries[0] = '\0';
  for (int32_t k = 1; k <= 3; ++k) {
    uint32_t cell;
    uint8_t tag;
    if (!stack.PeekEntry(stack.GetSP() - 4 * k, cell, tag)) break;
    char piece[64];
    const bool text = (tag & 0x80) == 0 && (tag & 0x0B) == 0 && (tag & 0x44) != 0;
    std::string value;
    bool shown = false;
    if (text) {
      try {
        value = stack.GetStackString(-4 * k);
        shown = true;
      } catch (const std::exception&) {
      }
    }
    if (shown) {
      std::snprintf(piece, sizeof piece, "%08X.%02X<\"%s\"> ", cell, tag, value.c_str());
    } else {
      std::snprintf(piece, sizeof piece, "%08X.%02X ", cell, tag);
    }
    const size_t length = std::strlen(piece);
    const size_t room = sizeof entries - 1 - used;
    const size_t take = length < room ? length : room;
    std::memcpy(entries + used, piece, take);
    used += take;
    entries[used] = '\0';
  }
  const std::string_view mnemonic = script_vm::OpcodeMnemonic(instruction.opcode);
  const std::string_view suffix = script_vm::TypeSuffix(instruction.type);
  vm.LogRun(3, name, "PC=%08X: %02X.%02X   %.*s%.*s   [SP=%08X BP=%08X]  S=%s\n", instruction.pc,
            instruction.opcode, instruction.type, static_cast<int>(mnemonic.size()), mnemonic.data(),
            static_cast<int>(suffix.size()), suffix.data(), static_cast<uint32_t>(stack.GetSP()),
            static_cast<uint32_t>(stack.GetBP()), entries);
}

// The fetch hook while waiting for the StartingConditional decision.
static void FetchHook(QRScriptVM& vm, QRScriptVM::Run& run, uint8_t opcode) {
  if (opcode == Op(Opcode::RSADD)) {
    vm.LogRun(3, run.name, "Waiting for RSADDI.\n");
    run.fixup_state = FixupState_WaitingForRSADDI;
    return;
  }
  run.fixup_state = FixupState_Complete;
  run.non_conditional_pushed = true;
  vm.LogRun(3, run.name, "RSADD found for fixup, pushing parameters.\n");
  PushParameters(*run.stack, *run.parameters);
}

// Raises the error of an instruction that did not decode (the T opcode:
// logged as not supported first).
[[noreturn]] static void Refuse(QRScriptVM& vm, const QRScriptVM::Run& run, const script_vm::Instruction& instruction,
                                script_vm::DecodeError error) {
  if (instruction.format == OperandFormat::kHeaderSize && !script_vm::IsLengthRuleError(error)) {
    vm.LogRunAt(1, run.name, instruction.pc, "%02X.%02X not supported.\n", instruction.opcode, instruction.type);
    error = script_vm::DecodeError::kTOpcode;
  }
  assert(error != script_vm::DecodeError::kNone);
  Raise(script_vm::DecodeErrorMessage(error));
}

// An instruction the fast path found it cannot take (an opcode or type the
// length rule refuses, the T opcode, a cut-off text): decodes it and raises
// its error.
[[noreturn]] static void RefuseAt(QRScriptVM& vm, const QRScriptVM::Run& run, uint32_t pc) {
  script_vm::Instruction instruction;
  const script_vm::DecodeError error = script_vm::DecodeInstruction(run.program->GetCodeSpan(), pc, instruction);
  Refuse(vm, run, instruction, error);
}

// The slow fetch: decodes the instruction at `pc` (raising the length
// rule's errors), runs the fetch hook and the trace, then raises the error
// of a T opcode or a cut-off instruction. Returns whether the next
// instruction needs it too.
[[gnu::noinline]] static bool Prepare(QRScriptVM& vm, QRScriptVM::Run& run, uint32_t pc) {
  script_vm::Instruction instruction;
  const script_vm::DecodeError error = script_vm::DecodeInstruction(run.program->GetCodeSpan(), pc, instruction);
  if (script_vm::IsLengthRuleError(error)) Raise(script_vm::DecodeErrorMessage(error));
  if (run.fixup_state == FixupState_WaitingForStartingConditional) FetchHook(vm, run, instruction.opcode);
  if (run.trace) TraceLine(vm, run.name, instruction, *run.stack);
  if (error != script_vm::DecodeError::kNone) Refuse(vm, run, instruction, error);
  return run.NeedsPrepare();
}

// ---- Named helpers for the cases' rare outcomes

namespace {

[[noreturn]] void UnsupportedType(QRScriptVM& vm, const char* name, uint32_t pc, uint8_t opcode, uint8_t type) {
  const std::string_view mnemonic = script_vm::OpcodeMnemonic(opcode);
  vm.LogRunAt(1, name, pc, "%.*s.%02X not supported.\n", static_cast<int>(mnemonic.size()), mnemonic.data(), type);
  if (opcode == Op(Opcode::EQUAL) || opcode == Op(Opcode::NEQUAL)) Raise("Unsupported EQUAL/NEQUAL");
  throw std::runtime_error("Unsupported " + std::string(mnemonic));
}

[[noreturn]] void ZeroDivisor(QRScriptVM& vm, const char* name, uint32_t pc, const char* logged, const char* raised) {
  vm.LogRunAt(1, name, pc, "%s by zero.\n", logged);
  Raise(raised);
}

// A jump target outside the code: the reader's own refusal.
[[noreturn]] void BadTarget() { Raise(kIllegalInstructionPointer); }

}  // namespace

// The two top entries are plain ints (tags compared under 0xCF) and may be
// popped: one 16-bit load of both tags.
// (min_pop_count is at least 1, so n > min_pop_count means two entries.)
inline bool TopTwoAre(const uint8_t* tags, uint32_t n, uint32_t min_pop_count, uint16_t pair) {
  if (n <= min_pop_count) return false;
  uint16_t both;
  std::memcpy(&both, tags + n - 2, 2);
  return ((both ^ pair) & 0xCFCF) == 0;
}

// The copy instructions' fast case: a size of one entry (4) and an offset
// that is a multiple of 4, tested on the last two bytes of the offset and
// the size in one compare.
inline bool OneAlignedEntry(const uint8_t* instruction) { return (DecodeFixed32BE(instruction + 4) & 0x0003FFFFu) == 4; }

// Binary int operation on the two top entries. Fast: both plain ints and
// poppable; the result replaces the left operand. Else the typed pops
// (right first) and a push.
// The fast path goes on to the next instruction (all of these are two bytes
// long); the general one falls through to the rest of the case.
#define QRL_INT_BINARY(expr)                                                                   \
  do {                                                                                         \
    if (TopTwoAre(tags, n, stack.min_pop_count_, 0x0101)) [[likely]] {                         \
      uint32_t* const top = cells + n; /* just above the top entry */                          \
      const int32_t a = static_cast<int32_t>(top[-2]);                                         \
      const int32_t b = static_cast<int32_t>(top[-1]);                                         \
      top[-2] = static_cast<uint32_t>(expr);                                                   \
      tags[n - 2] = Stack::TAG_INT;                                                            \
      stack.count_ = --n;                                                                      \
      QRL_ADVANCE(2);                                                                          \
      QRL_NEXT_FAST();                                                                         \
    }                                                                                          \
    const int32_t b = stack.PopInt();                                                          \
    const int32_t a = stack.PopInt();                                                          \
    stack.PushInt(static_cast<int32_t>(expr));                                                 \
  } while (0)

// Binary float operation with an int result.
#define QRL_FLOAT_COMPARE(expr)                                                                \
  do {                                                                                         \
    if (TopTwoAre(tags, n, stack.min_pop_count_, 0x0202)) [[likely]] {                         \
      uint32_t* const top = cells + n; /* just above the top entry */                          \
      const float a = std::bit_cast<float>(top[-2]);                                           \
      const float b = std::bit_cast<float>(top[-1]);                                           \
      top[-2] = (expr) ? 1 : 0;                                                                \
      tags[n - 2] = Stack::TAG_INT;                                                            \
      stack.count_ = --n;                                                                      \
      QRL_ADVANCE(2);                                                                          \
      QRL_NEXT_FAST();                                                                         \
    }                                                                                          \
    const float b = stack.PopFloat();                                                          \
    const float a = stack.PopFloat();                                                          \
    stack.PushInt((expr) ? 1 : 0);                                                             \
  } while (0)

// ADD, SUB and MUL of two plain floats in place (a float operation gives the
// same correctly rounded result as the double one rounded to single
// precision); anything else goes to Arithmetic.
#define QRL_FLOAT_ARITHMETIC(operator_)                                                        \
  do {                                                                                         \
    if (ip[1] == TypeByte(kFloatFloat) && TopTwoAre(tags, n, stack.min_pop_count_, 0x0202)) [[likely]] {        \
      uint32_t* const top = cells + n; /* just above the top entry */                          \
      const float result = std::bit_cast<float>(top[-2]) operator_ std::bit_cast<float>(top[-1]); \
      top[-2] = std::bit_cast<uint32_t>(result);                                               \
      tags[n - 2] = Stack::TAG_FLOAT;                                                          \
      stack.count_ = --n;                                                                      \
      QRL_ADVANCE(2);                                                                          \
      QRL_NEXT_FAST();                                                                         \
    }                                                                                          \
    Arithmetic(run, pc(), ip[0], ip[1]);                                                       \
  } while (0)

// CPDOWNSP / CPDOWNBP: the top entry copied down to the entry at `index`
// (SP- or BP-relative). Fast: one aligned entry, plain and of the same type
// as the one it replaces, below the top (`unguarded`: no guard zone in the
// way); else the stack's general copy.
#define QRL_COPY_DOWN(index_expr, unguarded, from_bp)                                          \
  do {                                                                                         \
    const int32_t offset = DecodeSigned32BE(ip + 2);                                           \
    const uint32_t index = (index_expr);                                                       \
    if (n != 0 && index < n - 1 && OneAlignedEntry(ip) && (unguarded) && IsPlain(tags[n - 1]) && \
        Matches(tags[n - 1], tags[index])) [[likely]] {                                        \
      cells[index] = cells[n - 1];                                                             \
      QRL_ADVANCE(8);                                                                          \
      QRL_NEXT_FAST();                                                                         \
    }                                                                                          \
    stack.CopyDownSP(offset, DecodeFixed16BE(ip + 6), from_bp);                                \
    QRL_ADVANCE(8);                                                                            \
  } while (0)

// CPTOPSP / CPTOPBP: the entry at `index` copied to the top. Fast: one
// aligned plain entry inside the stack while the copy budget has room; else
// the stack's general copy.
#define QRL_COPY_TOP(index_expr, from_bp)                                                      \
  do {                                                                                         \
    const int32_t offset = DecodeSigned32BE(ip + 2);                                           \
    const uint32_t index = (index_expr);                                                       \
    if (index < n && OneAlignedEntry(ip) && n < stack.copy_limit_) [[likely]] {                \
      const uint8_t tag = tags[index];                                                         \
      if (IsPlain(tag)) [[likely]] {                                                           \
        cells[n] = cells[index];                                                               \
        tags[n] = tag;                                                                         \
        stack.count_ = ++n;                                                                    \
        QRL_ADVANCE(8);                                                                        \
        QRL_NEXT_FAST();                                                                       \
      }                                                                                        \
    }                                                                                          \
    stack.CopyTopSP(offset, DecodeFixed16BE(ip + 6), from_bp);                                 \
    QRL_ADVANCE(8);                                                                            \
  } while (0)

// JZ / JNZ: pops an int and jumps when it compares to 0 by `compare`. Fast:
// the inline PopInt of a plain int; else the stack's PopInt.
#define QRL_BRANCH(compare, trivial_loop)                                                      \
  do {                                                                                         \
    const int32_t offset = DecodeSigned32BE(ip + 2);                                           \
    if (n >= stack.min_pop_count_ && Matches(tags[n - 1], Stack::TAG_INT)) [[likely]] {        \
      stack.count_ = --n;                                                                      \
      if (cells[n] compare 0) {                                                                \
        if (offset == 0) Raise(trivial_loop);                                                  \
        QRL_COUNT_BRANCH(jumped);                                                              \
        QRL_JUMP(offset);                                                                      \
      } else {                                                                                 \
        QRL_COUNT_BRANCH(fell_through);                                                        \
        QRL_ADVANCE(6);                                                                        \
      }                                                                                        \
      QRL_NEXT_FAST();                                                                         \
    }                                                                                          \
    if (stack.PopInt() compare 0) {                                                            \
      if (offset == 0) Raise(trivial_loop);                                                    \
      QRL_COUNT_BRANCH(jumped);                                                                \
      QRL_JUMP(offset);                                                                        \
    } else {                                                                                   \
      QRL_COUNT_BRANCH(fell_through);                                                          \
      QRL_ADVANCE(6);                                                                          \
    }                                                                                          \
  } while (0)

// An operator of two ints only (II).
#define QRL_INT_ONLY(expr)                                                                     \
  do {                                                                                         \
    if (ip[1] != TypeByte(kIntInt)) UnsupportedType(*this, run.name, pc(), ip[0], ip[1]);      \
    QRL_INT_BINARY(expr);                                                                      \
    QRL_ADVANCE(2);                                                                            \
  } while (0)

// A comparison of two ints (II) or two floats (FF) with an int result.
#define QRL_COMPARE(operator_)                                                                 \
  do {                                                                                         \
    if (ip[1] == TypeByte(kIntInt)) {                                                          \
      QRL_INT_BINARY(a operator_ b ? 1 : 0);                                                   \
    } else if (ip[1] == TypeByte(kFloatFloat)) {                                               \
      QRL_FLOAT_COMPARE(a operator_ b);                                                        \
    } else {                                                                                   \
      UnsupportedType(*this, run.name, pc(), ip[0], ip[1]);                                    \
    }                                                                                          \
    QRL_ADVANCE(2);                                                                            \
  } while (0)

// ADD, SUB, MUL: of two ints by `int_expr` (wrapping), else by `operator_`
// on floats or through Arithmetic.
#define QRL_ARITHMETIC(int_expr, operator_)                                                    \
  do {                                                                                         \
    if (ip[1] == TypeByte(kIntInt)) {                                                          \
      QRL_INT_BINARY(int_expr);                                                                \
    } else {                                                                                   \
      QRL_FLOAT_ARITHMETIC(operator_);                                                         \
    }                                                                                          \
    QRL_ADVANCE(2);                                                                            \
  } while (0)

// A jump by `offset` from the current instruction; the target must lie in
// the code (its end included).
#define QRL_JUMP(offset)                                                                       \
  do {                                                                                         \
    const uint32_t target = static_cast<uint32_t>(ip - code) + static_cast<uint32_t>(offset);  \
    if (target > code_size) [[unlikely]] BadTarget();                           \
    ip = code + target;                                                                        \
    if (slack < platform::StopThreshold()) [[unlikely]] fast_end = code;                       \
  } while (0)

// Dispatch. With GCC and Clang every case ends in its own fetch and an
// indirect jump through a table of label addresses (one jump per
// instruction instead of two, and a branch the processor can predict per
// case); elsewhere the cases go back to the fetch at the top of the loop and
// through the switch (also with QRL_SWITCH_DISPATCH defined).
//
// The loop keeps the stack's entry count and its two array pointers in
// locals (n, cells, tags), so that the fast paths neither reload them nor
// lose them to the compiler's aliasing rules. The stack's own count_ is
// always written at once, so the stack is right whenever anything else
// looks at it. QRL_NEXT() reloads the three locals first: every case ends
// in it unless it took a fast path that kept them right itself
// (QRL_NEXT_FAST()), so any call into the stack, the host or a helper is
// followed by a reload.
#define QRL_RELOAD()                                                                           \
  do {                                                                                         \
    n = stack.count_;                                                                          \
    cells = stack.cells_.get();                                                                \
    tags = stack.tags_.get();                                                                  \
  } while (0)
#define QRL_CHECK_CACHED() \
  assert(n == stack.count_ && cells == stack.cells_.get() && tags == stack.tags_.get())
#if defined(__GNUC__) && !defined(QRL_SWITCH_DISPATCH)
#define QRL_COMPUTED_DISPATCH 1
// Moves to the next instruction in place: the empty asm makes the compiler
// keep the advanced position in the register it dispatches from, instead of
// loading the next opcode through the old position and copying.
#define QRL_ADVANCE(length)                                                                    \
  do {                                                                                         \
    ip += (length);                                                                            \
    __asm__("" : "+r"(ip));                                                                    \
  } while (0)
#define QRL_CASE(name) case Opcode::name: op_##name:
#define QRL_DEFAULT default: op_default:
#define QRL_NEXT_FAST()                                                                        \
  do {                                                                                         \
    QRL_CHECK_CACHED();                                                                        \
    if (ip >= fast_end) [[unlikely]] goto fetch;                                               \
    --slack;                                                                                   \
    QRL_COUNT_INSTRUCTION();                                                                   \
    goto *kDispatch[*ip];                                                                      \
  } while (0)
#else
#define QRL_ADVANCE(length) (ip += (length))
#define QRL_CASE(name) case Opcode::name:
#define QRL_DEFAULT default:
#define QRL_NEXT_FAST()                                                                        \
  do {                                                                                         \
    QRL_CHECK_CACHED();                                                                        \
    goto fetch;                                                                                \
  } while (0)
#endif
#define QRL_NEXT()                                                                             \
  do {                                                                                         \
    QRL_RELOAD();                                                                              \
    QRL_NEXT_FAST();                                                                           \
  } while (0)
// Coverage counts, built only into the counting loop: the instruction about
// to be dispatched, and which way a conditional jump went (before the jump
// moves ip).
#define QRL_COUNT_INSTRUCTION()                                                                \
  do {                                                                                         \
    if constexpr (kCounting) ++hits[ip - code];                                                \
  } while (0)
#define QRL_COUNT_BRANCH(way)                                                                  \
  do {                                                                                         \
    if constexpr (kCounting) ++way[ip - code];                                                 \
  } while (0)

// The opcodes of the table are 0x01 to 0x2D in order, which the dispatch
// table below relies on.
constexpr bool OpcodesAreConsecutive() {
  const uint8_t codes[] = {
#define QRL_NCS_OPCODE_CODE(name, code, format, length) code,
      QRL_NCS_OPCODES(QRL_NCS_OPCODE_CODE)
#undef QRL_NCS_OPCODE_CODE
  };
  for (size_t i = 0; i < sizeof codes; ++i) {
    if (codes[i] != i + 1) return false;
  }
  return sizeof codes == 0x2D;
}
static_assert(OpcodesAreConsecutive());

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"  // label addresses and computed goto
#endif
#if defined(__GNUC__) && !defined(__clang__)
// GCC would otherwise merge the identical ends of the cases (the fetch and
// dispatch) into shared blocks reached by one more jump each.
#pragma GCC push_options
#pragma GCC optimize("no-crossjumping")
#endif

template <bool kCounting>
int32_t QRScriptVM::ExecuteInstructions(const std::shared_ptr<QRScriptReader>& program_ref, uint32_t start_pc,
                                        ObjectId self_id,
                                        ObjectId invalid_id, QRScriptStack& stack,
                                        const std::vector<std::string>* parameters, bool deferred,
                                        int32_t default_return, uint32_t flags, ScriptCounts* counts) {
  QRScriptReader& program = *program_ref;
  Run run{&program, &program_ref, program.GetName().c_str(), self_id, invalid_id, &stack, parameters,
          deferred, flags, debug_level_ >= 3};
#if QRL_COMPUTED_DISPATCH
#define QRL_D &&op_default
#define QRL_D10 QRL_D, QRL_D, QRL_D, QRL_D, QRL_D, QRL_D, QRL_D, QRL_D, QRL_D, QRL_D
#define QRL_NCS_OPCODE_LABEL(name, code, format, length) &&op_##name,
  // Opcode byte -> case: 0x00, the table's 0x01 to 0x2D, then 0x2E to 0xFF.
  static const void* const kDispatch[] = {
      QRL_D, QRL_NCS_OPCODES(QRL_NCS_OPCODE_LABEL)
      QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10,
      QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10, QRL_D10};
  static_assert(sizeof kDispatch / sizeof kDispatch[0] == 256);
#undef QRL_NCS_OPCODE_LABEL
#undef QRL_D10
#undef QRL_D
#endif

  const uint8_t* const code = program.GetPaddedCode();
  const uint32_t code_size = program.GetCodeSize();
  const uint8_t* const end = code + code_size;
  const uint8_t* ip = code + start_pc;
  // The counting loop's arrays, one count per code byte (unused without).
  [[maybe_unused]] uint64_t* const hits = kCounting ? counts->hits.data() : nullptr;
  [[maybe_unused]] uint64_t* const jumped = kCounting ? counts->jumped.data() : nullptr;
  [[maybe_unused]] uint64_t* const fell_through = kCounting ? counts->fell_through.data() : nullptr;
  const int32_t start_sp = stack.GetSP();
  const size_t start_depth = stack.GetReturnAddressCount();
  auto pc = [&] { return static_cast<uint32_t>(ip - code); };

  if (parameters != nullptr) {
    switch (program.GetFixupMode()) {
      case NCSFixup_None:
        PushParameters(stack, *parameters);
        break;
      case NCSFixup_LoaderPatched:
        stack.PushInt(0);
        PushParameters(stack, *parameters);
        break;
      default:
        break;
    }
  }
  run.fixup_state = deferred ? FixupState_WaitingForGlobals : FixupState_Complete;
  // An instruction that starts before fast_end has all its fixed-size
  // operands inside the code (none is longer than kLongestInstruction), so
  // the fast path reads them unchecked. In the last kLongestInstruction bytes
  // the opcode's own length decides; an instruction cut off there, and every
  // instruction while the trace or a fixup hook is active (`preparing`;
  // fast_end is then the start of the code), goes through Prepare first.
  const uint8_t* const fast_limit = code_size > kLongestInstruction ? end - kLongestInstruction : code;
  bool preparing = run.NeedsPrepare();
  const uint8_t* fast_end = preparing ? code : fast_limit;

  // The instruction budget left counts down in a register; the VM's counter
  // is brought up to date around host calls and when the run ends. The fast
  // path does not test it: between two transfers of control at most
  // straight_line_bound - 1 instructions run (each one at least 2 bytes
  // long), so a budget of at least straight_line_bound after a transfer
  // cannot run out before the next one. Below that, every instruction takes
  // the slow fetch (fast_end = code), which tests it. The budget is kept
  // less straight_line_bound (`slack`), so that the test at a transfer is a
  // sign test.
  const int64_t straight_line_bound = int64_t{code_size / 2} + 2;
  int64_t slack = int64_t{MAX_INSTRUCTIONS - std::min(instruction_count_, MAX_INSTRUCTIONS)} - straight_line_bound;
  auto budget = [&] { return static_cast<uint32_t>(slack + straight_line_bound); };
  if (slack < platform::StopThreshold()) fast_end = code;
  uint8_t op;
  uint32_t n;
  uint32_t* cells;
  uint8_t* tags;
  QRL_RELOAD();
  try {
  for (;;) {
  fetch:
    op = *ip;
    if (ip >= fast_end) [[unlikely]] {
      if (ip == end) break;
      // A stop is seen at a transfer of control, after an action and here;
      // each of them sends the next fetch here.
      if (platform::StopRequested()) [[unlikely]] throw ScriptRunStopped{};
      if (budget() == 0) {
        instruction_count_ = MAX_INSTRUCTIONS + 1;  // one above the limit
        LogRun(1, run.name, "Exceeded instruction limit at PC=%08X.\n", pc());
        Raise("Too many script instructions.");
      }
      if (preparing || end - ip < kFastLength[op]) {
        preparing = Prepare(*this, run, pc());
      }
      fast_end = preparing || slack < 0 ? code : fast_limit;
      QRL_RELOAD();  // Prepare's fetch hook may have pushed the parameters
    }
    QRL_CHECK_CACHED();
    --slack;
    QRL_COUNT_INSTRUCTION();
    switch (static_cast<Opcode>(op)) {
      QRL_CASE(CPDOWNSP)
        QRL_COPY_DOWN(n + static_cast<uint32_t>(offset >> 2), !stack.guarded_, false);
        QRL_NEXT();
      QRL_CASE(CPDOWNBP)
        QRL_COPY_DOWN(static_cast<uint32_t>((stack.bp_ + int64_t{offset}) >> 2), true, true);
        QRL_NEXT();
      QRL_CASE(CPTOPSP)
        QRL_COPY_TOP(n + static_cast<uint32_t>(offset >> 2), false);
        QRL_NEXT();
      QRL_CASE(CPTOPBP)
        QRL_COPY_TOP(static_cast<uint32_t>((stack.bp_ + int64_t{offset}) >> 2), true);
        QRL_NEXT();
      QRL_CASE(RSADD) {
        const uint8_t type = ip[1];
        if (type == TypeByte(kInt)) {
          stack.PushInt(0);
          if (run.fixup_state == FixupState_WaitingForRSADDI) [[unlikely]] {
            LogRun(3, run.name, "RSADDI found for fixup, pushing parameters.\n");
            PushParameters(stack, *parameters);
            run.fixup_state = FixupState_Complete;
            run.conditional_pushed = true;
          }
        } else if (type == TypeByte(kFloat)) {
          stack.PushFloat(0.0f);
        } else if (type == TypeByte(kString)) {
          stack.PushString(std::string_view());
        } else if (type == TypeByte(kObject)) {
          stack.PushObjectId(invalid_id);
        } else if (IsEngineByte(type)) {
          PushNewEngineStructure(run, pc(), EngineTypeOf(type));
        } else {
          LogRun(1, run.name, "@%08x: RSADD.%02X not supported.\n", pc(), type);
          Raise("Unimplemented RSADD");
        }
        QRL_ADVANCE(2);
        QRL_NEXT();
      }
      QRL_CASE(CONST) {
        const uint8_t type = ip[1];
        // An int or float pushed straight into the arrays while they have
        // room (Push grows them, and refuses a stack that is too deep).
        if (n != stack.capacity_ && (type == TypeByte(kInt) || type == TypeByte(kFloat))) [[likely]] {
          cells[n] = DecodeFixed32BE(ip + 2);
          tags[n] = static_cast<uint8_t>(type - 2);  // kInt -> TAG_INT, kFloat -> TAG_FLOAT
          stack.count_ = ++n;
          QRL_ADVANCE(6);
          QRL_NEXT_FAST();
        }
        if (type == TypeByte(kInt)) {
          stack.PushInt(DecodeSigned32BE(ip + 2));
          QRL_ADVANCE(6);
        } else if (type == TypeByte(kFloat)) {
          stack.PushFloat(std::bit_cast<float>(DecodeFixed32BE(ip + 2)));
          QRL_ADVANCE(6);
        } else if (type == TypeByte(kString)) {
          const uint32_t length = DecodeFixed16BE(ip + 2);
          if (end - ip < 4 + int64_t{length}) [[unlikely]] {
            RefuseAt(*this, run, pc());  // "QRScriptReader::ReadString: Read failed."
          }
          stack.PushString(std::string_view(reinterpret_cast<const char*>(ip + 4), length));
          ip += 4 + length;
        } else if (type == TypeByte(kObject)) {
          const uint32_t value = DecodeFixed32BE(ip + 2);
          if (value == 0) {
            stack.PushObjectId(self_id);
          } else if (value == 1 || value == invalid_id.value) {
            stack.PushObjectId(invalid_id);
          } else {
            LogRunAt(1, run.name, pc(), "Hardcoding dangerous object id %08X in CONSTO.\n",
                value);
            stack.PushObjectId(ObjectId{value});
          }
          QRL_ADVANCE(6);
        } else if (IsEngineByte(type)) {
          current_self_ = self_id;
          PushNewEngineStructure(run, pc(), EngineTypeOf(type));
          QRL_ADVANCE(6);
        } else {
          RefuseAt(*this, run, pc());  // "Illegal OP_CONST."
        }
        QRL_NEXT();
      }
      QRL_CASE(ACTION) {
        assert(host_ != nullptr);
        const uint16_t action = DecodeFixed16BE(ip + 2);
        const uint8_t argc = ip[4];
        QRL_ADVANCE(5);
        current_self_ = self_id;
        instruction_count_ = MAX_INSTRUCTIONS - budget();
        host_->OnExecuteAction(*this, stack, action, argc);
        slack = int64_t{MAX_INSTRUCTIONS - std::min(instruction_count_, MAX_INSTRUCTIONS)} - straight_line_bound;
        if (slack < platform::StopThreshold()) fast_end = code;
        if (IsAborted()) Raise("Script program execution abortively terminated.");
        QRL_NEXT();
      }
      QRL_CASE(LOGAND)
        QRL_INT_ONLY((a != 0 && b != 0) ? 1 : 0);
        QRL_NEXT();
      QRL_CASE(LOGOR)
        QRL_INT_ONLY((a != 0 || b != 0) ? 1 : 0);
        QRL_NEXT();
      QRL_CASE(INCOR)
        QRL_INT_ONLY(a | b);
        QRL_NEXT();
      QRL_CASE(EXCOR)
        QRL_INT_ONLY(a ^ b);
        QRL_NEXT();
      QRL_CASE(BOOLAND)
        QRL_INT_ONLY(a & b);
        QRL_NEXT();
      QRL_CASE(EQUAL)
      QRL_CASE(NEQUAL) {
        const uint8_t type = ip[1];
        const bool negate = ip[0] == Op(Opcode::NEQUAL);
        if (type == TypeByte(kIntInt)) {
          QRL_INT_BINARY(((a == b) != negate) ? 1 : 0);
        } else {
          const bool equal = Equality(run, pc(), ip, type);
          stack.PushInt(equal != negate ? 1 : 0);
        }
        ip += type == TypeByte(kStructStruct) ? 4 : 2;
        QRL_NEXT();
      }
      QRL_CASE(GEQ)
        QRL_COMPARE(>=);
        QRL_NEXT();
      QRL_CASE(GT)
        QRL_COMPARE(>);
        QRL_NEXT();
      QRL_CASE(LT)
        QRL_COMPARE(<);
        QRL_NEXT();
      QRL_CASE(LEQ)
        QRL_COMPARE(<=);
        QRL_NEXT();
      QRL_CASE(SHLEFT)
        QRL_INT_ONLY(static_cast<uint32_t>(a) << (b & 31));
        QRL_NEXT();
      QRL_CASE(SHRIGHT)
        QRL_INT_ONLY(ShiftRight(a, b));
        QRL_NEXT();
      QRL_CASE(USHRIGHT)
        QRL_INT_ONLY(static_cast<uint32_t>(a) >> (b & 31));
        QRL_NEXT();
      QRL_CASE(ADD)
        QRL_ARITHMETIC(WrapAdd(a, b), +);
        QRL_NEXT();
      QRL_CASE(SUB)
        QRL_ARITHMETIC(WrapSub(a, b), -);
        QRL_NEXT();
      QRL_CASE(MUL)
        QRL_ARITHMETIC(WrapMul(a, b), *);
        QRL_NEXT();
      QRL_CASE(DIV)
        if (ip[1] == TypeByte(kIntInt)) {
          const int32_t b = stack.PopInt();
          const int32_t a = stack.PopInt();
          if (b == 0) ZeroDivisor(*this, run.name, pc(), "DIVII", "Attempted to execute DIVII by zero.");
          stack.PushInt(WrapDiv(a, b));
        } else {
          Arithmetic(run, pc(), ip[0], ip[1]);
        }
        QRL_ADVANCE(2);
        QRL_NEXT();
      QRL_CASE(MOD) {
        if (ip[1] != TypeByte(kIntInt)) UnsupportedType(*this, run.name, pc(), ip[0], ip[1]);
        const int32_t b = stack.PopInt();
        const int32_t a = stack.PopInt();
        if (b == 0) ZeroDivisor(*this, run.name, pc(), "MODI", "Attempted to execute MODI by zero.");
        stack.PushInt(WrapMod(a, b));
        QRL_ADVANCE(2);
        QRL_NEXT();
      }
      QRL_CASE(NEG)
        if (ip[1] == TypeByte(kInt)) {
          stack.PushInt(WrapSub(0, stack.PopInt()));
        } else if (ip[1] == TypeByte(kFloat)) {
          stack.PushFloat(-stack.PopFloat());
        } else {
          UnsupportedType(*this, run.name, pc(), ip[0], ip[1]);
        }
        QRL_ADVANCE(2);
        QRL_NEXT();
      QRL_CASE(COMP)
        if (ip[1] != TypeByte(kInt)) UnsupportedType(*this, run.name, pc(), ip[0], ip[1]);
        stack.PushInt(~stack.PopInt());
        QRL_ADVANCE(2);
        QRL_NEXT();
      QRL_CASE(NOT)
        if (ip[1] != TypeByte(kInt)) UnsupportedType(*this, run.name, pc(), ip[0], ip[1]);
        stack.PushInt(stack.PopInt() == 0 ? 1 : 0);
        QRL_ADVANCE(2);
        QRL_NEXT();
      QRL_CASE(MOVSP) {
        const int32_t displacement = DecodeSigned32BE(ip + 2);
        const uint32_t k = static_cast<uint32_t>(-int64_t{displacement} >> 2);
        bool plain = (displacement & 3) == 0 && k - 1 < n && k <= 8 && !stack.guarded_;
        for (uint32_t i = 1; plain && i <= k; ++i) plain = IsPlain(tags[n - i]) || tags[n - i] == Stack::TAG_SAVED_BP;
        if (plain) [[likely]] {
          n -= k;
          stack.count_ = n;
          QRL_ADVANCE(6);
          QRL_NEXT_FAST();
        }
        stack.AddSP(displacement);
        QRL_ADVANCE(6);
        QRL_NEXT();
      }
      QRL_CASE(STORE_STATEALL)
        StoreState(run, pc(), ip[1], stack.GetBP(), stack.GetSP() - stack.GetBP());
        QRL_ADVANCE(2);
        QRL_NEXT();
      QRL_CASE(STORE_STATE)
        StoreState(run, pc(), ip[1], DecodeSigned32BE(ip + 2), DecodeSigned32BE(ip + 6));
        QRL_ADVANCE(10);
        QRL_NEXT();
      QRL_CASE(JMP) {
        const int32_t offset = DecodeSigned32BE(ip + 2);
        if (offset == 0) Raise("Trivial infinite loop (JMP) detected.");
        QRL_JUMP(offset);
        QRL_NEXT();
      }
      QRL_CASE(JSR) {
        const int32_t offset = DecodeSigned32BE(ip + 2);
        if (offset == 0) Raise("Trivial infinite loop (JSR) detected.");
        stack.SaveProgramCounter(pc() + 6);
        QRL_JUMP(offset);
        QRL_NEXT();
      }
      QRL_CASE(JZ)
        QRL_BRANCH(==, "Trivial infinite loop (JZ) detected.");
        QRL_NEXT();
      QRL_CASE(JNZ)
        QRL_BRANCH(!=, "Trivial infinite loop (JNZ) detected.");
        QRL_NEXT();
      QRL_CASE(RETN) {
        if (stack.return_addresses_.size() == start_depth) {
          QRL_ADVANCE(2);
          goto run_ended;
        }
        const uint32_t target = stack.RestoreProgramCounter();
        if (target > code_size) [[unlikely]] BadTarget();
        ip = code + target;
        // No stop test here: a loop always passes a jump (QRL_JUMP tests it).
        if (slack < 0) [[unlikely]] fast_end = code;
        QRL_NEXT();
      }
      QRL_CASE(DESTRUCT) {
        const uint16_t size = DecodeFixed16BE(ip + 2);
        const uint16_t keep_offset = DecodeFixed16BE(ip + 4);
        const uint16_t keep_size = DecodeFixed16BE(ip + 6);
        stack.CheckGuardZone(int64_t{stack.GetSP()} - size);
        stack.DestructElements(size, keep_offset, keep_size);
        QRL_ADVANCE(8);
        QRL_NEXT();
      }
      // INCISP / DECISP: n + (offset >> 2) is the entry's index exactly
      // when SP + offset is not negative, aligned or not (the stack divides
      // by 4 rounding toward zero); every other case takes the general path.
#define QRL_STEP_SP(step, general)                                                             \
  do {                                                                                         \
    if (ip[1] == TypeByte(kInt)) {                                                                       \
      const int32_t offset = DecodeSigned32BE(ip + 2);                                                    \
      const uint32_t index = n + static_cast<uint32_t>(offset >> 2);                           \
      if (index < n && !stack.guarded_ && (tags[index] & 0xC1) == Stack::TAG_INT) [[likely]] {  \
        cells[index] += (step);                                                                \
        QRL_ADVANCE(6);                                                                        \
        QRL_NEXT_FAST();                                                                       \
      }                                                                                        \
      const int64_t absolute = int64_t{stack.GetSP()} + offset;                                \
      stack.CheckGuardZone(absolute);                                                          \
      stack.general(AbsoluteOffset(absolute));                                                 \
    }                                                                                          \
    QRL_ADVANCE(6);                                                                            \
  } while (0)
#define QRL_STEP_BP(step, general)                                                             \
  do {                                                                                         \
    if (ip[1] == TypeByte(kInt)) {                                                                       \
      const int32_t offset = DecodeSigned32BE(ip + 2);                                                    \
      const uint32_t index = static_cast<uint32_t>((stack.bp_ + int64_t{offset}) >> 2);        \
      if ((offset & 3) == 0 && index < n && (tags[index] & 0xC1) == Stack::TAG_INT) [[likely]] { \
        cells[index] += (step);                                                                \
        QRL_ADVANCE(6);                                                                        \
        QRL_NEXT_FAST();                                                                       \
      }                                                                                        \
      stack.general(AbsoluteOffset(int64_t{stack.GetBP()} + offset));                         \
    }                                                                                          \
    QRL_ADVANCE(6);                                                                            \
  } while (0)
      QRL_CASE(INCISP)
        QRL_STEP_SP(1u, IncrementStackInt);
        QRL_NEXT();
      QRL_CASE(DECISP)
        QRL_STEP_SP(0xFFFFFFFFu, DecrementStackInt);
        QRL_NEXT();
      QRL_CASE(INCIBP)
        QRL_STEP_BP(1u, IncrementStackInt);
        QRL_NEXT();
      QRL_CASE(DECIBP)
        QRL_STEP_BP(0xFFFFFFFFu, DecrementStackInt);
        QRL_NEXT();
      QRL_CASE(SAVEBP)
        if (run.fixup_state == FixupState_WaitingForGlobals) {
          run.fixup_state = FixupState_WaitingForStartingConditional;
          LogRun(3, run.name, "Transitioning to FixupState_WaitingForStartingConditional.\n");
          preparing = true;
          fast_end = code;
        }
        stack.SaveBP();
        ++run.savebp_depth;
        QRL_ADVANCE(2);
        QRL_NEXT();
      QRL_CASE(RESTOREBP)
        if (run.deferred && !parameters->empty() && run.fixup_state == FixupState_Complete && run.savebp_depth == 1 &&
            (flags & ESF_IGNORE_STACK_MISMATCH) != 0) {
          RemoveExtraParameters(run);
        }
        stack.RestoreBP();
        --run.savebp_depth;
        QRL_ADVANCE(2);
        QRL_NEXT();
      QRL_CASE(NOP)
        QRL_ADVANCE(2);
        QRL_NEXT();
      QRL_DEFAULT
        // Unrecognised opcodes and the T opcode.
        RefuseAt(*this, run, pc());
    }
  }
  } catch (...) {
    // The local budget is stale when a host call that ran nested scripts
    // raised: the VM's counter already holds their instructions then (and
    // one above the limit once the limit was hit). Never count down.
    instruction_count_ = std::max(instruction_count_, MAX_INSTRUCTIONS - budget());
    throw;
  }
run_ended:
  instruction_count_ = MAX_INSTRUCTIONS - budget();
  return ReturnValue(run, start_sp, default_return);
}

// Both loops are instantiated here, where the options above apply to them.
template int32_t QRScriptVM::ExecuteInstructions<false>(const std::shared_ptr<QRScriptReader>&, uint32_t, ObjectId,
                                                        ObjectId, QRScriptStack&, const std::vector<std::string>*,
                                                        bool, int32_t, uint32_t, ScriptCounts*);
template int32_t QRScriptVM::ExecuteInstructions<true>(const std::shared_ptr<QRScriptReader>&, uint32_t, ObjectId,
                                                       ObjectId, QRScriptStack&, const std::vector<std::string>*,
                                                       bool, int32_t, uint32_t, ScriptCounts*);

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// ---- Rare paths, out of the loop

void QRScriptVM::PushNewEngineStructure(Run& run, uint32_t pc, uint8_t engine_type) {
  std::shared_ptr<EngineStructure> structure = host_->CreateEngineStructure(engine_type);
  if (!structure) {
    LogRunAt(1, run.name, pc, "Failed to create engine structure %lu.\n", static_cast<unsigned long>(engine_type));
    Raise("Failed to create engine structure.");
  }
  run.stack->PushEngineStructure(std::move(structure));
}

bool QRScriptVM::Equality(Run& run, uint32_t pc, const uint8_t* instruction, uint8_t type) {
  QRScriptStack& stack = *run.stack;
  switch (type) {
    case TypeByte(kFloatFloat): {
      const float b = stack.PopFloat();
      const float a = stack.PopFloat();
      return a == b;
    }
    case TypeByte(kObjectObject): {
      const ObjectId b = stack.PopObjectId();
      const ObjectId a = stack.PopObjectId();
      return SameObject(a, b);
    }
    case TypeByte(kStringString): {
      const std::string b = stack.PopString();
      const std::string a = stack.PopString();
      return a == b;
    }
    case TypeByte(kStructStruct): {
      const int32_t size = DecodeFixed16BE(instruction + 2);
      const int64_t sp = stack.GetSP();
      stack.CheckGuardZone(sp - 2 * int64_t{size});
      if (size == 0) return false;
      bool equal = false;
      for (int32_t i = 0; i < size; i += 4) {
        const int32_t right = i - size;
        const int32_t left = i - 2 * size;
        bool same = false;
        switch (stack.GetBaseType(AbsoluteOffset(sp - size + i))) {
          case Stack::BASE_TYPE_INT:
            same = stack.GetStackInt(left) == stack.GetStackInt(right);
            break;
          case Stack::BASE_TYPE_FLOAT:
            same = stack.GetStackFloat(left) == stack.GetStackFloat(right);
            break;
          case Stack::BASE_TYPE_OBJECT:
            same = SameObject(stack.GetStackObjectId(left), stack.GetStackObjectId(right));
            break;
          default:
            same = stack.GetStackString(left) == stack.GetStackString(right);
            break;
        }
        equal = same;
        if (!same) break;
      }
      stack.AddSP(-2 * size);
      return equal;
    }
    default:
      if (IsEnginePairByte(type)) {
        if (!engine_structure_equality_) UnsupportedType(*this, run.name, pc, instruction[0], type);
        // Both must be structures of the type (the right one on top); both
        // are read before either is removed.
        const uint8_t engine_type = EngineTypeOf(type);
        const bool equal = stack.GetStackEngineStructure(-8, engine_type)
                               ->IsEqual(*stack.GetStackEngineStructure(-4, engine_type));
        stack.AddSP(-8);
        return equal;
      }
      RefuseAt(*this, run, pc);  // "Illegal OP_EQUAL." / "Illegal OP_NEQUAL."
  }
}

namespace {

// Rounds a double result to single precision as IEEE does, overflowing to
// infinity explicitly.
float ToSingle(double value) {
  constexpr double kOverflow = 3.4028235677973366e38;  // FLT_MAX + half an ulp: rounds to infinity
  if (value >= kOverflow) return std::numeric_limits<float>::infinity();
  if (value <= -kOverflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

double Apply(uint8_t opcode, double a, double b) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::ADD: return a + b;
    case Opcode::SUB: return a - b;
    case Opcode::MUL: return a * b;
    default: return a / b;
  }
}

// The type bytes each arithmetic operator accepts besides II.
bool ArithmeticAccepts(uint8_t opcode, uint8_t type) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::ADD: return type == TypeByte(kFloatFloat) || type == TypeByte(kStringString) || type == TypeByte(kIntFloat) || type == TypeByte(kFloatInt) || type == TypeByte(kVectorVector);
    case Opcode::SUB: return type == TypeByte(kFloatFloat) || type == TypeByte(kIntFloat) || type == TypeByte(kFloatInt) || type == TypeByte(kVectorVector);
    default: return type == TypeByte(kFloatFloat) || type == TypeByte(kIntFloat) || type == TypeByte(kFloatInt) || type == TypeByte(kVectorFloat) || type == TypeByte(kFloatVector);
  }
}

ScriptVector Scale(const ScriptVector& v, double f) {
  return {ToSingle(v.x * f), ToSingle(v.y * f), ToSingle(v.z * f)};
}

}  // namespace

void QRScriptVM::Arithmetic(Run& run, uint32_t pc, uint8_t opcode, uint8_t type) {
  QRScriptStack& stack = *run.stack;
  if (!ArithmeticAccepts(opcode, type)) UnsupportedType(*this, run.name, pc, opcode, type);
  const bool divide = opcode == Op(Opcode::DIV);
  switch (type) {
    case TypeByte(kFloatFloat): {
      const float b = stack.PopFloat();
      const float a = stack.PopFloat();
      if (divide && b == 0.0f) ZeroDivisor(*this, run.name, pc, "DIVFF", "Attempted to DIVFF by zero.");
      stack.PushFloat(ToSingle(Apply(opcode, a, b)));
      break;
    }
    case TypeByte(kIntFloat): {
      const float b = stack.PopFloat();
      const int32_t a = stack.PopInt();
      if (divide) {
        if (b == 0.0f) ZeroDivisor(*this, run.name, pc, "DIVIF", "Attempted to DIVIF by zero.");
        stack.PushFloat(ToSingle(double{static_cast<float>(a)} / b));
      } else {
        stack.PushFloat(ToSingle(Apply(opcode, a, b)));
      }
      break;
    }
    case TypeByte(kFloatInt): {
      const int32_t b = stack.PopInt();
      const float a = stack.PopFloat();
      if (divide) {
        if (b == 0) ZeroDivisor(*this, run.name, pc, "DIVFI", "Attempted to DIVFI by zero.");
        stack.PushFloat(ToSingle(a / double{static_cast<float>(b)}));
      } else {
        stack.PushFloat(ToSingle(Apply(opcode, a, b)));
      }
      break;
    }
    case TypeByte(kStringString): {
      const std::string b = stack.PopString();
      std::string a = stack.PopString();
      // Refused before it is built when the sum would be too long a text, or
      // when the two operands and the sum would not fit in the text budget
      // beside the texts the stacks hold.
      const uint64_t sum = uint64_t{a.size()} + b.size();
      if (sum > QRScriptStack::MAX_TEXT_LENGTH ||
          QRScriptStack::GetTextBytesInUse() + 2 * sum > QRScriptStack::TEXT_BUDGET) {
        QRScriptStack::Throw(StackError::kStringSpace);
      }
      a += b;
      stack.PushString(std::move(a));
      break;
    }
    case TypeByte(kVectorVector): {
      const ScriptVector b = stack.PopVector();
      const ScriptVector a = stack.PopVector();
      stack.PushVector(ToSingle(Apply(opcode, a.x, b.x)), ToSingle(Apply(opcode, a.y, b.y)),
                       ToSingle(Apply(opcode, a.z, b.z)));
      break;
    }
    case TypeByte(kVectorFloat): {
      const float f = stack.PopFloat();
      const ScriptVector v = stack.PopVector();
      stack.PushVector(Scale(v, divide ? double{ToSingle(1.0 / f)} : double{f}));
      break;
    }
    default: {  // kFloatVector
      const ScriptVector v = stack.PopVector();
      const float f = stack.PopFloat();
      stack.PushVector(Scale(v, divide ? double{ToSingle(1.0 / f)} : double{f}));
      break;
    }
  }
}

void QRScriptVM::StoreState(Run& run, uint32_t pc, uint8_t type, int32_t globals_size, int32_t locals_size) {
  QRScriptStack saved;
  run.stack->SaveStack(saved, globals_size, locals_size, 0);
  saved_situation_.stack = std::move(saved);
  saved_situation_.program = *run.program_ref;
  saved_situation_.resume_pc = pc + type;
  saved_situation_.self_id = run.self_id;
  saved_situation_.invalid_id = run.invalid_id;
  saved_situation_.abort_flag = 0;
}

void QRScriptVM::RemoveExtraParameters(Run& run) {
  QRScriptStack& stack = *run.stack;
  if (stack.IsTopNotSavedBP() && debug_level_ >= 3) {
    LogRun(3, run.name, "Removing extra parameters for ESF_IGNORE_STACK_MISMATCH parameter underrun.\n");
  }
  while (stack.IsTopNotSavedBP()) stack.AddSP(-Stack::STACK_ENTRY_SIZE);
}

int32_t QRScriptVM::ReturnValue(Run& run, int32_t start_sp, int32_t default_return) {
  QRScriptStack& stack = *run.stack;
  const int32_t end_sp = stack.GetSP();
  const bool outermost_ignoring = recursion_level_ == 1 && (run.flags & ESF_IGNORE_STACK_MISMATCH) != 0;
  if (end_sp == start_sp) {
    if (outermost_ignoring) return default_return;
    if (run.conditional_pushed) {
      LogRun(1, run.name, "WARNING: StartingConditional appears to have not returned a value.\n");
      return default_return;
    }
    if (run.program->GetFixupMode() == NCSFixup_LoaderPatched) {
      try {
        return stack.PopInt();
      } catch (const std::exception& e) {
        LogRun(1, run.name, "Failed to retrieve return value (patched): Exception '%s'.\n", e.what());
        AbortScript();
        return default_return;
      }
    }
    return default_return;
  }
  if (int64_t{end_sp} == int64_t{start_sp} + Stack::STACK_ENTRY_SIZE) {
    if (run.non_conditional_pushed) {
      LogRun(1, run.name, "WARNING: Non-StartingConditional appears to be returning a value.\n");
    }
    try {
      return stack.PopInt();
    } catch (const std::exception& e) {
      LogRun(1, run.name, "Failed to retrieve return value: Exception '%s'.\n",
          e.what());
      AbortScript();
      return default_return;
    }
  }
  if (!run.conditional_pushed && outermost_ignoring) return default_return;
  LogRun(3, run.name, "Script StartSP (%d) / EndSP (%d) mismatch.\n", start_sp,
      end_sp);
  AbortScript();
  return default_return;
}
