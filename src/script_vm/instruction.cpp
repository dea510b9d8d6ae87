// script_vm/instruction.cpp: decoding one NCS instruction.
#include "script_vm/instruction.h"

#include "base/byte_order.h"

namespace script_vm {

// Decodes one instruction from a span of code bytes and supplies the texts for its errors and for
// action calls. DecodeInstruction looks up the opcode, checks the type byte, works out the length
// and then reads the operands in layout order. Failures come back as DecodeError values, not
// exceptions, and DecodeErrorMessage maps them to text, with an empty string for success or an
// unlisted value.
const char* DecodeErrorMessage(DecodeError error) {
  switch (error) {
    case DecodeError::kNone: return "";
    case DecodeError::kNoOpcode: return "QRScriptReader::ReadInstruction: Read past end of file for Opcode.";
    case DecodeError::kNoType: return "QRScriptReader::ReadInstruction: Read past end of file for TypeOpcode.";
    case DecodeError::kUnrecognizedOpcode: return "Unrecognized opcode.";
    case DecodeError::kIllegalConst: return "Illegal OP_CONST.";
    case DecodeError::kIllegalEqual: return "Illegal OP_EQUAL.";
    case DecodeError::kIllegalNequal: return "Illegal OP_NEQUAL.";
    case DecodeError::kTOpcode: return "Unimplemented instruction";
    case DecodeError::kCutInt8: return "QRScriptReader::ReadINT8: Read failed.";
    case DecodeError::kNoStringLength:  // the text length is a 16-bit read too
    case DecodeError::kCutInt16: return "QRScriptReader::ReadINT16: Read failed.";
    case DecodeError::kCutInt32: return "QRScriptReader::ReadINT32: Read failed.";
    case DecodeError::kCutFloat: return "QRScriptReader::ReadFLOAT: Read failed.";
    case DecodeError::kCutString: return "QRScriptReader::ReadString: Read failed.";
  }
  return "";
}

namespace {

// Names the error for an operand that runs past the end of the code. Both 32-bit integer kinds
// take the default.
DecodeError CutAt(OperandKind kind) {
  switch (kind) {
    case OperandKind::kUint8: return DecodeError::kCutInt8;
    case OperandKind::kUint16: return DecodeError::kCutInt16;
    case OperandKind::kFloat: return DecodeError::kCutFloat;
    case OperandKind::kText: return DecodeError::kCutString;
    default: return DecodeError::kCutInt32;
  }
}

}  // namespace

// `out` is reset first and filled step by step, so after an error it still holds what was read up
// to then, such as the pc and opcode.
DecodeError DecodeInstruction(std::span<const uint8_t> code, uint32_t pc, Instruction& out) {
  out = Instruction{};
  out.pc = pc;
  if (pc >= code.size()) return DecodeError::kNoOpcode;
  const uint8_t* const p = code.data() + pc;
  const size_t left = code.size() - pc;
  out.opcode = p[0];
  if (left < 2) return DecodeError::kNoType;
  out.type = p[1];
  const OpcodeInfo info = LookupOpcode(out.opcode);
  if (info.mnemonic.empty()) return DecodeError::kUnrecognizedOpcode;
  if (info.format == OperandFormat::kConst && !IsConstType(out.type)) return DecodeError::kIllegalConst;
  if (info.format == OperandFormat::kEqual && !IsEqualType(out.type)) {
    // Both comparison opcodes share the kEqual format, so the opcode decides which error is
    // reported.
    return out.opcode == static_cast<uint8_t>(Opcode::EQUAL) ? DecodeError::kIllegalEqual : DecodeError::kIllegalNequal;
  }
  uint32_t length = FixedLengthOf(info.format, out.type);
  if (info.format == OperandFormat::kConst && out.type == TypeByte(TypeCode::kString)) {
    // The 16-bit text length follows the opcode and type bytes, so it must lie inside the code
    // before it is read.
    if (left < length) return DecodeError::kNoStringLength;
    length += byte_order::DecodeFixed16BE(p + 2);
  }
  out.format = info.format;
  out.length = length;

  // The operands in order; the first one the code does not hold whole names
  // the error.
  const OperandLayout layout = OperandLayoutOf(info.format, out.type);
  uint32_t at = 2;
  for (uint8_t i = 0; i < layout.count; ++i) {
    const OperandKind kind = layout.kinds[i];
    if (kind == OperandKind::kText) at += 2;  // the text length, read above
    // A text takes what remains of the instruction: with a fixed part of 4 bytes and a text of 5,
    // length is 9, `at` is 4 and the width is 5.
    const uint32_t width = kind == OperandKind::kText ? length - at : OperandWidth(kind);
    // `at` never exceeds `left` here, because each earlier operand passed this check, so the
    // unsigned subtraction cannot wrap.
    if (left - at < width) return CutAt(kind);
    const uint8_t* const field = p + at;
    switch (kind) {
      case OperandKind::kUint8: out.operands[i] = field[0]; break;
      case OperandKind::kUint16: out.operands[i] = byte_order::DecodeFixed16BE(field); break;
      case OperandKind::kInt32: out.operands[i] = byte_order::DecodeSigned32BE(field); break;
      case OperandKind::kUint32:
      // A float goes through the same 32-bit read as an unsigned integer; no conversion to a float
      // value happens here.
      case OperandKind::kFloat: out.operands[i] = byte_order::DecodeFixed32BE(field); break;
      // The view points into `code` and copies nothing, so it is valid only while those bytes stay
      // in place.
      case OperandKind::kText: out.text = std::string_view(reinterpret_cast<const char*>(field), width); break;
    }
    at += width;
  }
  // This format never decodes as kNone: even a complete one gives kTOpcode, though its fields in
  // `out` are filled by then.
  if (info.format == OperandFormat::kHeaderSize) return left < length ? DecodeError::kCutInt32 : DecodeError::kTOpcode;
  return DecodeError::kNone;
}

// For the name "Foo", action 12, one argument and return type "int" the text is "Foo (12), 1 arg
// -> int"; a count of 0 reads "0 args".
std::string ActionCallText(std::string_view name, uint32_t action, uint32_t argc, std::string_view return_type) {
  std::string text(name);
  text += " (" + std::to_string(action) + "), " + std::to_string(argc) + (argc == 1 ? " arg" : " args");
  text += " -> ";
  text += return_type;
  return text;
}

}  // namespace script_vm
