// script_vm/instruction.h: the one codec of NCS instructions.
//
// An instruction is an opcode byte, a type byte and the operands of its
// format (script_vm/opcodes.h), every number big-endian:
//
//   format         operands after opcode and type                   length
//   kNone          -                                                 2
//   kInt32         int32 offset or displacement                      6
//   kInt32Size16   int32 offset, uint16 size                         8
//   kConst         I: int32; F: float bits; O, E0-E9: uint32;        6
//                  S: uint16 L, then L text bytes                    4 + L
//   kAction        uint16 action number, uint8 argument count        5
//   kEqual         TT: uint16 size; other pairs: -                   4 / 2
//   kDestruct      uint16 size, uint16 keep offset, uint16 keep size 8
//   kStoreState    int32 globals size, int32 locals size             10
//   kHeaderSize    the header's T opcode: its uint32 file size       5
//                  starts at the type byte
//
// DecodeInstruction is the only reader of this layout: the program's
// parameter analysis, the VM's slow fetch and trace, and the disassembler
// use it; the VM's fast path reads the operands of instructions it has
// checked to be whole. The assembler writes the layout by OperandLayoutOf.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "script_vm/opcodes.h"

namespace script_vm {

// What the decoder found wrong, in the order a reader meets it. The first
// group is the length rule: the opcode, the type and (for a CONST of a
// string) the text length. Then the T opcode, which is no instruction of
// the code. Then the code ending inside the instruction, at an operand of
// the kind named.
enum class DecodeError : uint8_t {
  kNone,
  kNoOpcode,            // no byte left at the PC
  kNoType,              // only the opcode byte left
  kNoStringLength,      // CONST S without its whole 16-bit text length
  kUnrecognizedOpcode,
  kIllegalConst,        // a CONST type other than one value
  kIllegalEqual,        // an EQUAL type other than a pair of one kind
  kIllegalNequal,
  kTOpcode,             // the T opcode, whole
  kCutInt8,
  kCutInt16,
  kCutInt32,
  kCutFloat,
  kCutString,
};

// Whether the length rule refused the instruction (no length known).
constexpr bool IsLengthRuleError(DecodeError error) {
  return error >= DecodeError::kNoOpcode && error <= DecodeError::kIllegalNequal;
}
// Whether the code ends inside an instruction whose length is known.
constexpr bool IsCutOff(DecodeError error) { return error >= DecodeError::kCutInt8; }

// The system's message for an error (kNone: ""): the reader's read messages
// ("QRScriptReader::ReadINT32: Read failed." ...), "Unrecognized opcode.",
// "Illegal OP_CONST.", "Illegal OP_EQUAL.", "Illegal OP_NEQUAL.", and for
// the T opcode "Unimplemented instruction".
const char* DecodeErrorMessage(DecodeError error);

// The kinds of operand, as the layout above names them.
enum class OperandKind : uint8_t { kUint8, kUint16, kInt32, kUint32, kFloat, kText };

struct OperandLayout {
  uint8_t count = 0;
  OperandKind kinds[3] = {};
};

// The operands an instruction of `format` and `type` carries, in order.
constexpr OperandLayout OperandLayoutOf(OperandFormat format, uint8_t type) {
  using K = OperandKind;
  switch (format) {
    case OperandFormat::kNone: return {};
    case OperandFormat::kInt32: return {1, {K::kInt32}};
    case OperandFormat::kInt32Size16: return {2, {K::kInt32, K::kUint16}};
    case OperandFormat::kConst:
      switch (LookupType(type).left) {
        case ValueKind::kInt: return {1, {K::kInt32}};
        case ValueKind::kFloat: return {1, {K::kFloat}};
        case ValueKind::kString: return {1, {K::kText}};
        default: return {1, {K::kUint32}};
      }
    case OperandFormat::kAction: return {2, {K::kUint16, K::kUint8}};
    case OperandFormat::kEqual:
      if (type == TypeByte(TypeCode::kStructStruct)) return {1, {K::kUint16}};
      return {};
    case OperandFormat::kDestruct: return {3, {K::kUint16, K::kUint16, K::kUint16}};
    case OperandFormat::kStoreState: return {2, {K::kInt32, K::kInt32}};
    case OperandFormat::kHeaderSize: return {};  // its size field starts at the type byte
  }
  return {};
}

// The bytes an operand of a fixed-width kind takes (kText: its length field).
constexpr uint32_t OperandWidth(OperandKind kind) {
  switch (kind) {
    case OperandKind::kUint8: return 1;
    case OperandKind::kUint16: return 2;
    case OperandKind::kText: return 2;
    default: return 4;
  }
}

// The bytes of an instruction of `format` and `type` up to its end, or for
// a CONST of a string up to its text: opcode, type and the operand widths.
constexpr uint32_t FixedLengthOf(OperandFormat format, uint8_t type) {
  if (format == OperandFormat::kHeaderSize) return kHeaderLength;  // no type byte of its own
  const OperandLayout layout = OperandLayoutOf(format, type);
  uint32_t length = 2;
  for (uint8_t i = 0; i < layout.count; ++i) length += OperandWidth(layout.kinds[i]);
  return length;
}

// The opcode table's fixed lengths are the layouts' (the type byte of a
// CONST of an int stands for every fixed-size CONST).
constexpr bool LengthsMatchLayouts() {
  for (int opcode = 0; opcode < 256; ++opcode) {
    const OpcodeInfo info = LookupOpcode(static_cast<uint8_t>(opcode));
    if (info.mnemonic.empty()) continue;
    if (FixedLengthOf(info.format, TypeByte(TypeCode::kInt)) != info.length) return false;
  }
  return true;
}
static_assert(LengthsMatchLayouts());

// One decoded instruction.
struct Instruction {
  uint32_t pc = 0;
  uint8_t opcode = 0;
  uint8_t type = 0;
  uint32_t length = 0;  // the whole instruction in bytes
  OperandFormat format = OperandFormat::kNone;
  // The numeric operands in order: int32 kinds sign-extended, the others
  // zero-extended (a float by its bits).
  int64_t operands[3] = {0, 0, 0};
  std::string_view text;  // CONST S: the text, inside the code
};

// Decodes the instruction at `pc` of `code`, checking every byte against the
// end. Fills `out` as far as it got: the opcode once a byte was there, the
// type, the format and length once the length rule passed, the operands only
// when the instruction is whole (kNone or kTOpcode).
DecodeError DecodeInstruction(std::span<const uint8_t> code, uint32_t pc, Instruction& out);

// The operands of an ACTION instruction with the action named, as the
// disassembler and the trace write them: "GetEnteringObject (238), 0 args
// -> object" ("1 arg" for one). The assembler reads the number in the
// parentheses and the count; the name and the type are for the reader.
std::string ActionCallText(std::string_view name, uint32_t action, uint32_t argc, std::string_view return_type);

}  // namespace script_vm
