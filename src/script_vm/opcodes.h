// script_vm/opcodes.h: the NCS instruction set, written once.
//
// Encoding (all operands big-endian), every instruction:
//
//   +--------+--------+------------------------+
//   | opcode | type   | operands (by format)   |
//   | 1 byte | 1 byte | 0 to 6 bytes, or text  |
//   +--------+--------+------------------------+
//
// The program counter counts from the first byte after the 13-byte file
// header. The decoder, the trace line, the assembler and the disassembler all
// read the tables below; no opcode fact is written anywhere else.
#pragma once

#include <cstdint>
#include <string_view>

namespace script_vm {

// The operand layouts after the opcode and type bytes.
enum class OperandFormat : uint8_t {
  kNone,            // nothing
  kInt32,           // signed 32-bit offset or displacement
  kInt32Size16,     // signed 32-bit offset, unsigned 16-bit size
  kConst,           // by type: int32, float, object id, engine (4 bytes); string: uint16 L + L bytes
  kAction,          // unsigned 16-bit action number, unsigned 8-bit argument count
  kEqual,           // type 0x24: unsigned 16-bit size; other types: nothing
  kDestruct,        // uint16 size, uint16 offset of the part kept, uint16 size kept
  kStoreState,      // signed 32-bit globals size, signed 32-bit locals size
  kHeaderSize,      // the T opcode of the file header: unsigned 32-bit file size
};

// X(mnemonic, opcode, format, length): length is the whole instruction in
// bytes; the variable-length forms (CONST of a string, EQUAL/NEQUAL of
// structures) come from the decoder (script_vm/instruction.h). One line of
// meaning each.
#define QRL_NCS_OPCODES(X)                                                                 \
  X(CPDOWNSP, 0x01, kInt32Size16, 8)      /* copy top of stack down to SP + offset     */ \
  X(RSADD, 0x02, kNone, 2)                /* reserve a zero value of the type          */ \
  X(CPTOPSP, 0x03, kInt32Size16, 8)       /* copy SP + offset to the top               */ \
  X(CONST, 0x04, kConst, 6)               /* push a constant of the type               */ \
  X(ACTION, 0x05, kAction, 5)             /* call host action with argument count      */ \
  X(LOGAND, 0x06, kNone, 2)               /* logical and of two ints                   */ \
  X(LOGOR, 0x07, kNone, 2)                /* logical or of two ints                    */ \
  X(INCOR, 0x08, kNone, 2)                /* bitwise or                                */ \
  X(EXCOR, 0x09, kNone, 2)                /* bitwise exclusive or                      */ \
  X(BOOLAND, 0x0A, kNone, 2)              /* bitwise and                               */ \
  X(EQUAL, 0x0B, kEqual, 2)               /* equality of two values of the type        */ \
  X(NEQUAL, 0x0C, kEqual, 2)              /* inequality                                */ \
  X(GEQ, 0x0D, kNone, 2)                  /* left >= right                             */ \
  X(GT, 0x0E, kNone, 2)                   /* left > right                              */ \
  X(LT, 0x0F, kNone, 2)                   /* left < right                              */ \
  X(LEQ, 0x10, kNone, 2)                  /* left <= right                             */ \
  X(SHLEFT, 0x11, kNone, 2)               /* shift left                                */ \
  X(SHRIGHT, 0x12, kNone, 2)              /* arithmetic shift right                    */ \
  X(USHRIGHT, 0x13, kNone, 2)             /* logical shift right                       */ \
  X(ADD, 0x14, kNone, 2)                  /* sum, concatenation, vector sum            */ \
  X(SUB, 0x15, kNone, 2)                  /* difference                                */ \
  X(MUL, 0x16, kNone, 2)                  /* product, vector scaling                   */ \
  X(DIV, 0x17, kNone, 2)                  /* quotient                                  */ \
  X(MOD, 0x18, kNone, 2)                  /* remainder                                 */ \
  X(NEG, 0x19, kNone, 2)                  /* negation                                  */ \
  X(COMP, 0x1A, kNone, 2)                 /* ones' complement                          */ \
  X(MOVSP, 0x1B, kInt32, 6)               /* move the stack pointer (pop bytes)        */ \
  X(STORE_STATEALL, 0x1C, kNone, 2)       /* save a situation; type byte = resume offset */ \
  X(JMP, 0x1D, kInt32, 6)                 /* jump by offset                            */ \
  X(JSR, 0x1E, kInt32, 6)                 /* call subroutine at offset                 */ \
  X(JZ, 0x1F, kInt32, 6)                  /* pop int, jump when zero                   */ \
  X(RETN, 0x20, kNone, 2)                 /* return from subroutine                    */ \
  X(DESTRUCT, 0x21, kDestruct, 8)         /* drop a block, keeping one part of it      */ \
  X(NOT, 0x22, kNone, 2)                  /* logical not                               */ \
  X(DECISP, 0x23, kInt32, 6)              /* decrement int at SP + offset              */ \
  X(INCISP, 0x24, kInt32, 6)              /* increment int at SP + offset              */ \
  X(JNZ, 0x25, kInt32, 6)                 /* pop int, jump when not zero               */ \
  X(CPDOWNBP, 0x26, kInt32Size16, 8)      /* copy top of stack down to BP + offset     */ \
  X(CPTOPBP, 0x27, kInt32Size16, 8)       /* copy BP + offset to the top               */ \
  X(DECIBP, 0x28, kInt32, 6)              /* decrement int at BP + offset              */ \
  X(INCIBP, 0x29, kInt32, 6)              /* increment int at BP + offset              */ \
  X(SAVEBP, 0x2A, kNone, 2)               /* push BP, BP = SP (marks globals)          */ \
  X(RESTOREBP, 0x2B, kNone, 2)            /* pop BP                                    */ \
  X(STORE_STATE, 0x2C, kStoreState, 10)   /* save a situation; type byte = resume offset */ \
  X(NOP, 0x2D, kNone, 2)                  /* nothing                                   */

enum class Opcode : uint8_t {
#define QRL_NCS_OPCODE_ENUM(name, code, format, length) name = code,
  QRL_NCS_OPCODES(QRL_NCS_OPCODE_ENUM)
#undef QRL_NCS_OPCODE_ENUM
};

// The T opcode of the file header. The length rule accepts it (5 bytes); the
// VM has no handler for it.
inline constexpr uint8_t kHeaderOpcode = 0x42;
inline constexpr uint8_t kHeaderLength = 5;

// The file header: 8 bytes of signature and version, the T opcode and its
// big-endian 32-bit size of the whole file. PC 0 is the byte after it.
inline constexpr uint32_t kHeaderOpcodeOffset = 8;
inline constexpr uint32_t kHeaderSizeOffset = 9;
inline constexpr uint32_t kFileHeaderSize = kHeaderOpcodeOffset + kHeaderLength;

struct OpcodeInfo {
  std::string_view mnemonic;  // empty for an unrecognised opcode
  OperandFormat format;
  uint8_t length;             // fixed length; the decoder works out the variable forms
};

// Facts of one opcode byte; mnemonic empty when it is not an instruction.
constexpr OpcodeInfo LookupOpcode(uint8_t opcode) {
  switch (opcode) {
#define QRL_NCS_OPCODE_INFO(name, code, fmt, len) \
  case code:                                      \
    return {#name, OperandFormat::fmt, len};
    QRL_NCS_OPCODES(QRL_NCS_OPCODE_INFO)
#undef QRL_NCS_OPCODE_INFO
    case kHeaderOpcode:
      return {"T", OperandFormat::kHeaderSize, kHeaderLength};
    default:
      return {{}, OperandFormat::kNone, 0};
  }
}

// The mnemonic that trace and error messages print: "???" for any opcode of
// 0x2E or more (the T opcode included) and for 0x00.
constexpr std::string_view OpcodeMnemonic(uint8_t opcode) {
  if (opcode == 0 || opcode >= 0x2E) return "???";
  return LookupOpcode(opcode).mnemonic;
}

// What a type byte says a value, or each of a pair of values, is.
enum class ValueKind : uint8_t { kNone, kInt, kFloat, kString, kObject, kEngine, kStruct, kVector };

// X(name, first byte, last byte, suffix, left kind, right kind): the type
// bytes (the second byte of an instruction) and the suffix that trace
// messages print for them. A single value has only a left kind; in a pair
// the left operand was pushed first (deeper in the stack), the right one is
// on top. The engine rows span ten bytes, one per engine type (byte - first).
// Any byte not listed prints "??".
#define QRL_NCS_TYPES(X)                                                        \
  X(kNone0, 0x00, 0x00, "", kNone, kNone)                                       \
  X(kNone1, 0x01, 0x01, "", kNone, kNone)                                       \
  X(kNone2, 0x02, 0x02, "", kNone, kNone)                                       \
  X(kInt, 0x03, 0x03, "I", kInt, kNone)                                         \
  X(kFloat, 0x04, 0x04, "F", kFloat, kNone)                                     \
  X(kString, 0x05, 0x05, "S", kString, kNone)                                   \
  X(kObject, 0x06, 0x06, "O", kObject, kNone)                                   \
  X(kEngine0, 0x10, 0x19, "E", kEngine, kNone)                                  \
  X(kIntInt, 0x20, 0x20, "II", kInt, kInt)                                      \
  X(kFloatFloat, 0x21, 0x21, "FF", kFloat, kFloat)                              \
  X(kObjectObject, 0x22, 0x22, "OO", kObject, kObject)                          \
  X(kStringString, 0x23, 0x23, "SS", kString, kString)                          \
  X(kStructStruct, 0x24, 0x24, "TT", kStruct, kStruct) /* size operand follows */ \
  X(kIntFloat, 0x25, 0x25, "IF", kInt, kFloat)                                  \
  X(kFloatInt, 0x26, 0x26, "FI", kFloat, kInt)                                  \
  X(kEnginePair0, 0x30, 0x39, "EE", kEngine, kEngine)                           \
  X(kVectorVector, 0x3A, 0x3A, "VV", kVector, kVector)                          \
  X(kVectorFloat, 0x3B, 0x3B, "VF", kVector, kFloat)                            \
  X(kFloatVector, 0x3C, 0x3C, "FV", kFloat, kVector)

enum class TypeCode : uint8_t {
#define QRL_NCS_TYPE_ENUM(name, first, last, suffix, left, right) name = first,
  QRL_NCS_TYPES(QRL_NCS_TYPE_ENUM)
#undef QRL_NCS_TYPE_ENUM
  kEngine9 = 0x19,      // the last engine structure type
  kEnginePair9 = 0x39,  // the last engine structure pair
};

// The type byte of a type code, for comparing with the code bytes.
constexpr uint8_t TypeByte(TypeCode type) { return static_cast<uint8_t>(type); }

struct TypeInfo {
  std::string_view suffix;  // "??" for a byte not in the table
  ValueKind left;
  ValueKind right;
  uint8_t first;            // the row's first byte (the engine rows: engine type 0)
};

// Facts of one type byte.
constexpr TypeInfo LookupType(uint8_t type) {
#define QRL_NCS_TYPE_INFO(name, first_byte, last_byte, suffix, left, right) \
  if (type >= (first_byte) && type <= (last_byte)) return {suffix, ValueKind::left, ValueKind::right, first_byte};
  QRL_NCS_TYPES(QRL_NCS_TYPE_INFO)
#undef QRL_NCS_TYPE_INFO
  return {"??", ValueKind::kNone, ValueKind::kNone, type};
}

// The suffix that trace messages print for a type byte.
constexpr std::string_view TypeSuffix(uint8_t type) { return LookupType(type).suffix; }

// The engine type (0 to 9) of an engine structure type or pair, by its byte.
constexpr uint8_t EngineTypeOf(uint8_t type) { return static_cast<uint8_t>(type - LookupType(type).first); }

// Whether the type byte is an engine structure of type 0 to 9 (a single
// value, or a pair when `pair`).
constexpr bool IsEngineType(uint8_t type, bool pair = false) {
  const TypeInfo info = LookupType(type);
  return info.left == ValueKind::kEngine && (info.right == ValueKind::kEngine) == pair;
}

// Whether CONST accepts the type byte: one value of any kind (int, float,
// string, object, engine 0-9).
constexpr bool IsConstType(uint8_t type) {
  const TypeInfo info = LookupType(type);
  return info.left != ValueKind::kNone && info.right == ValueKind::kNone;
}

// Whether EQUAL / NEQUAL accept the type byte: a pair of one kind other than
// vectors (II, FF, OO, SS, TT, EE0-EE9).
constexpr bool IsEqualType(uint8_t type) {
  const TypeInfo info = LookupType(type);
  return info.left != ValueKind::kNone && info.left != ValueKind::kVector && info.left == info.right;
}

// Whether the instruction's int32 operand is a code offset counted from the
// instruction's own PC (the jumps and the subroutine call).
constexpr bool HasCodeOffset(uint8_t opcode) {
  switch (static_cast<Opcode>(opcode)) {
    case Opcode::JMP: case Opcode::JSR: case Opcode::JZ: case Opcode::JNZ: return true;
    default: return false;
  }
}

// Whether the instruction's type byte is no type but the distance from the
// instruction to the point where a saved situation resumes.
constexpr bool TypeIsResumeOffset(uint8_t opcode) {
  return opcode == static_cast<uint8_t>(Opcode::STORE_STATE) || opcode == static_cast<uint8_t>(Opcode::STORE_STATEALL);
}

}  // namespace script_vm
