// ncs_asm/assembler.h: builds compiled scripts (NCS files) in code, for the
// tests, the benchmarks and the listing assembler.
//
// A program is written as a chain of calls, one instruction each; labels stand
// for code offsets and may be used before they are bound:
//
//   using enum script_vm::Opcode;
//   using enum script_vm::TypeCode;
//   ncs_asm::Assembler a;
//   ncs_asm::Label main = a.NewLabel("main");
//   a.Jsr(main).Retn();                     // the entry code of a script
//   a.Bind(main)
//       .Const(5).Const(7).Op(ADD, kIntInt)  // 12 on top
//       .Action(4 /* PrintInteger */, 1)
//       .Retn();
//   std::vector<uint8_t> file = a.Build();   // "NCS V1.0", T 0x42, size, code
//
// Every instruction goes through Op(opcode, type, operands), which encodes
// the operands by the opcode's format (script_vm/opcodes.h): one number for
// kInt32 (or a label: the offset from this instruction to the label), offset
// and size for kInt32Size16, the constant for CONST, and so on. The helpers
// (Const, Action, Jmp, CpTopSp, ...) are short forms of Op. Operands that do
// not fit the format (count, range, a CONST or EQUAL type the VM refuses, the
// T opcode) raise std::invalid_argument naming the instruction; broken
// programs are written with Bytes().
//
// Code offsets (PCs) count from the first byte after the 13-byte header, as
// the VM counts them. All operands are stored big-endian.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "script_vm/opcodes.h"

namespace ncs_asm {

// A code position, bound once with Assembler::Bind. Belongs to the Assembler
// that made it.
struct Label {
  uint32_t id = UINT32_MAX;
};

// One operand as written: a number, a label, a float or a text. Which kinds
// an instruction takes depends on its format and type.
struct Operand {
  enum class Kind { kNumber, kLabel, kFloat, kText };

  template <typename Integer>
    requires std::is_integral_v<Integer>
  Operand(Integer value) : kind(Kind::kNumber), number(static_cast<int64_t>(value)) {}  // NOLINT: implicit on purpose
  Operand(Label target) : kind(Kind::kLabel), label(target) {}                          // NOLINT
  Operand(float value) : kind(Kind::kFloat), real(value) {}                             // NOLINT
  Operand(double value) : kind(Kind::kFloat), real(static_cast<float>(value)) {}        // NOLINT
  Operand(std::string_view value) : kind(Kind::kText), text(value) {}                   // NOLINT
  Operand(const char* value) : kind(Kind::kText), text(value) {}                        // NOLINT
  // A float given by its bits (NaN payloads, exact patterns).
  static Operand FloatBits(uint32_t bits);

  Kind kind;
  int64_t number = 0;
  Label label;
  float real = 0;
  std::string text;
};

// The 13-byte file header. Defaults make a valid file; tests change single
// fields to make broken ones.
struct NcsHeader {
  std::string signature = "NCS V1.0";  // cut or padded with spaces to 8 bytes
  uint8_t t_opcode = script_vm::kHeaderOpcode;
  std::optional<uint32_t> size;        // default: the real file size
};

inline constexpr size_t kNcsHeaderSize = script_vm::kFileHeaderSize;

// The whole file: header, then `code`.
std::vector<uint8_t> MakeNcsFile(std::span<const uint8_t> code, const NcsHeader& header = {});

// Writes `bytes` to `path`, replacing the file whole once written (a failed
// write leaves the old one). Raises std::runtime_error "cannot write
// '<path>': <the system's reason>" on failure.
void WriteBytes(const std::string& path, std::span<const uint8_t> bytes);

class Assembler {
 public:
  using Opcode = script_vm::Opcode;
  using TypeCode = script_vm::TypeCode;

  // Labels. The name only appears in error messages.
  Label NewLabel(std::string name = {});
  // Binds `label` to the current PC. Binding twice raises std::logic_error.
  Assembler& Bind(Label label);
  // A new label bound to the current PC (a backward jump target).
  Label Here(std::string name = {});
  bool IsBound(Label label) const;

  // The PC the next instruction gets.
  uint32_t Pc() const { return static_cast<uint32_t>(code_.size()); }

  // The general form: any opcode of the table, any type byte, the operands
  // of its format.
  Assembler& Op(Opcode opcode, TypeCode type, std::initializer_list<Operand> operands = {});
  Assembler& Op(Opcode opcode, std::initializer_list<Operand> operands = {}) {
    return Op(opcode, TypeCode::kNone0, operands);
  }
  // The same with the operands in a sequence (the listing parser's form).
  Assembler& Emit(Opcode opcode, TypeCode type, std::span<const Operand> operands);

  // CONST of each kind. A double is rounded to a float, as CONSTF stores it.
  Assembler& Const(int32_t value) { return Op(Opcode::CONST, TypeCode::kInt, {value}); }
  Assembler& Const(float value) { return Op(Opcode::CONST, TypeCode::kFloat, {value}); }
  Assembler& Const(double value) { return Const(static_cast<float>(value)); }
  Assembler& Const(std::string_view text) { return Op(Opcode::CONST, TypeCode::kString, {text}); }
  Assembler& Const(const char* text) { return Const(std::string_view(text)); }
  Assembler& ConstObject(uint32_t id) { return Op(Opcode::CONST, TypeCode::kObject, {id}); }
  // CONST of engine type 0-9; `value` fills the four operand bytes.
  Assembler& ConstEngine(uint8_t engine_type, uint32_t value = 0);

  // ACTION: the action number and the count of arguments it pops.
  Assembler& Action(uint16_t number, uint8_t argument_count) {
    return Op(Opcode::ACTION, {number, argument_count});
  }

  // Short forms of frequent instructions.
  Assembler& Jmp(Label target) { return Op(Opcode::JMP, {target}); }
  Assembler& Jsr(Label target) { return Op(Opcode::JSR, {target}); }
  Assembler& Jz(Label target) { return Op(Opcode::JZ, {target}); }
  Assembler& Jnz(Label target) { return Op(Opcode::JNZ, {target}); }
  Assembler& Retn() { return Op(Opcode::RETN); }
  Assembler& RsAdd(TypeCode type) { return Op(Opcode::RSADD, type); }
  Assembler& MovSp(int32_t displacement) { return Op(Opcode::MOVSP, {displacement}); }
  Assembler& CpTopSp(int32_t offset, uint16_t size) { return Op(Opcode::CPTOPSP, {offset, size}); }
  Assembler& CpDownSp(int32_t offset, uint16_t size) { return Op(Opcode::CPDOWNSP, {offset, size}); }
  Assembler& CpTopBp(int32_t offset, uint16_t size) { return Op(Opcode::CPTOPBP, {offset, size}); }
  Assembler& CpDownBp(int32_t offset, uint16_t size) { return Op(Opcode::CPDOWNBP, {offset, size}); }
  Assembler& SaveBp() { return Op(Opcode::SAVEBP); }
  Assembler& RestoreBp() { return Op(Opcode::RESTOREBP); }
  // STORE_STATE / STORE_STATEALL: the type byte is the distance from this
  // instruction to the resume point.
  Assembler& StoreState(uint8_t resume_offset, int32_t globals_size, int32_t locals_size) {
    return Op(Opcode::STORE_STATE, TypeCode{resume_offset}, {globals_size, locals_size});
  }
  Assembler& StoreStateAll(uint8_t resume_offset) { return Op(Opcode::STORE_STATEALL, TypeCode{resume_offset}); }

  // Raw bytes, for programs the VM must refuse.
  Assembler& Bytes(std::initializer_list<uint8_t> bytes);
  Assembler& Bytes(std::span<const uint8_t> bytes);

  // The instruction stream. Raises std::logic_error when a label in use was
  // never bound.
  std::vector<uint8_t> Code() const;
  // The whole file (MakeNcsFile of Code()).
  std::vector<uint8_t> Build(const NcsHeader& header = {}) const;
  // Build() written to `path`; returns `path`.
  std::string WriteFile(const std::string& path, const NcsHeader& header = {}) const;

 private:
  struct LabelInfo {
    std::string name;
    std::optional<uint32_t> pc;
  };
  // A 32-bit field at `field` that receives label PC minus `base`.
  struct Fixup {
    uint32_t field;
    uint32_t base;
    Label label;
  };

  std::vector<uint8_t> code_;
  std::vector<LabelInfo> labels_;
  std::vector<Fixup> fixups_;
};

}  // namespace ncs_asm
