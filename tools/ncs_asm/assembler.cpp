/*
 * Turns instructions into the big-endian byte stream of a compiled script and wraps it in a file
 * header. Each instruction passes through Emit, which appends the opcode and type byte and lets an
 * Encoder check and append the operands. A label operand is written as four zero bytes and
 * remembered as a fixup, because its position may not be known yet. Code() fills these in on a
 * copy of the stream once the labels are bound; Build and WriteFile work from that result. A
 * label's PC is simply the length of the stream when it is bound.
 */
#include "ncs_asm/assembler.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"
#include "platform/output_file.h"
#include "script_vm/instruction.h"

namespace ncs_asm {
namespace {

using script_vm::LookupOpcode;
using script_vm::OpcodeInfo;
using script_vm::OperandFormat;

// Keeps only the low `bytes` bytes of `value`, so range checks belong to the callers. A negative
// number arrives converted to unsigned: -1 stored in 4 bytes gives FF FF FF FF.
void PutBig(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  switch (bytes) {
    case 1: byte_order::AppendFixed8(out, static_cast<uint8_t>(value)); break;
    case 2: byte_order::AppendFixed16BE(out, static_cast<uint16_t>(value)); break;
    default: byte_order::AppendFixed32BE(out, static_cast<uint32_t>(value)); break;
  }
}

// What an instruction's operands are, for messages.
std::string_view OperandNames(OperandFormat format, uint8_t type) {
  switch (format) {
    case OperandFormat::kNone: return "";
    case OperandFormat::kInt32: return "offset";
    case OperandFormat::kInt32Size16: return "offset, size";
    case OperandFormat::kConst: return "value";
    case OperandFormat::kAction: return "action number, argument count";
    // Of the EQUAL types only the struct pair has an operand, the size to compare.
    case OperandFormat::kEqual: return type == static_cast<uint8_t>(script_vm::TypeCode::kStructStruct) ? "size" : "";
    case OperandFormat::kDestruct: return "size, keep offset, keep size";
    case OperandFormat::kStoreState: return "globals size, locals size";
    case OperandFormat::kHeaderSize: return "file size";
  }
  return "";
}

// Counts commas plus one, so a name may not contain a comma itself: "size, keep offset, keep size"
// gives 3. The empty list needs its own case, or it would count as 1.
size_t OperandCount(std::string_view names) {
  if (names.empty()) return 0;
  size_t count = 1;
  for (char c : names) count += c == ',';
  return count;
}

// Encodes one instruction's operands, checking them against the format.
class Encoder {
 public:
  // Keeps references to the code and the opcode info, so both must outlive the encoder; Emit uses
  // it within one statement.
  Encoder(std::vector<uint8_t>& code, const OpcodeInfo& info, uint8_t type, std::span<const Operand> operands)
      : code_(code), info_(info), type_(type), operands_(operands) {}

  // Appends the operands; `on_label(field, label)` is called for every
  // 32-bit field given as a label, to be filled in once labels are bound.
  template <typename OnLabel>
  void Run(OnLabel on_label) {
    using script_vm::TypeCode;
    const std::string_view names = OperandNames(info_.format, type_);
    const script_vm::OperandLayout layout = script_vm::OperandLayoutOf(info_.format, type_);
    // The layout decides how many operands are right, while the message takes its count from the
    // names, so a change to a format has to be made in both.
    if (operands_.size() != layout.count) {
      std::string message(info_.mnemonic);
      const size_t count = OperandCount(names);
      if (count == 0) {
        message += " takes no operands";
      } else {
        message += " takes " + std::to_string(count) + (count == 1 ? " operand (" : " operands (");
        message += std::string(names) + ")";
      }
      Fail(message);
    }
    if (info_.format == OperandFormat::kHeaderSize)
      Fail("T is the opcode of the file header; write it in code as raw bytes");
    if (info_.format == OperandFormat::kConst && !script_vm::IsConstType(type_))
      Fail("CONST takes the type I, F, S, O or E0 to E9");
    if (info_.format == OperandFormat::kEqual && !script_vm::IsEqualType(type_))
      Fail(std::string(info_.mnemonic) + " takes a pair type: II, FF, OO, SS, TT or EE0 to EE9");
    // Offsets may be labels; a constant is always written out.
    const bool labels = info_.format != OperandFormat::kConst;
    // Each operand is appended as soon as it passes its check. A later one may therefore fail with
    // earlier ones already written; Emit cuts them off.
    for (size_t i = 0; i < layout.count; ++i) {
      switch (layout.kinds[i]) {
        case script_vm::OperandKind::kUint8: Unsigned(i, 0xFF, 1); break;
        case script_vm::OperandKind::kUint16: Unsigned(i, 0xFFFF, 2); break;
        case script_vm::OperandKind::kInt32:
          if (labels) {
            Int32(i, on_label);
          } else {
            // A label given to CONST ends up here and is refused as not being a number.
            Field32(i);
          }
          break;
        case script_vm::OperandKind::kUint32: Field32(i); break;
        case script_vm::OperandKind::kFloat: Float(i); break;
        case script_vm::OperandKind::kText: Text(i); break;
      }
    }
  }

  [[noreturn]] void Fail(const std::string& message) const { throw std::invalid_argument(message); }

 private:
  // Indexes count from 0, messages from 1.
  std::string Which(size_t index) const {
    return "operand " + std::to_string(index + 1) + " of " + std::string(info_.mnemonic);
  }

  const Operand& Number(size_t index) const {
    const Operand& operand = operands_[index];
    if (operand.kind != Operand::Kind::kNumber) Fail(Which(index) + " must be a number");
    return operand;
  }

  // A 32-bit field: a number from -2^31 to 2^32-1, stored modulo 2^32.
  void Field32(size_t index) {
    // Signed and unsigned spellings of the same bits are both accepted: -1 and 4294967295 store
    // the same four bytes.
    const int64_t value = Number(index).number;
    if (value < INT32_MIN || value > int64_t{UINT32_MAX})
      Fail(Which(index) + " must be a 32-bit number (-2147483648 to 4294967295)");
    PutBig(code_, static_cast<uint64_t>(value), 4);
  }

  template <typename OnLabel>
  void Int32(size_t index, OnLabel on_label) {
    if (operands_[index].kind == Operand::Kind::kLabel) {
      // Called before the placeholder is appended, while the code size is still the offset of the
      // field. The placeholder has the field's full width, so later PCs do not move when it is
      // filled in.
      on_label(static_cast<uint32_t>(code_.size()), operands_[index].label);
      PutBig(code_, 0, 4);
      return;
    }
    Field32(index);
  }

  // `max` must be the largest value that fits in `bytes`, since PutBig would cut off anything
  // above it.
  void Unsigned(size_t index, int64_t max, int bytes) {
    const int64_t value = Number(index).number;
    if (value < 0 || value > max) Fail(Which(index) + " must be 0 to " + std::to_string(max));
    PutBig(code_, static_cast<uint64_t>(value), bytes);
  }

  void Float(size_t index) {
    const Operand& operand = operands_[index];
    float value = operand.real;
    // A whole number is accepted for a float and converted: 3 becomes 3.0, stored as 40 40 00 00.
    if (operand.kind == Operand::Kind::kNumber) {
      value = static_cast<float>(operand.number);
    } else if (operand.kind != Operand::Kind::kFloat) {
      Fail(Which(index) + " must be a float");
    }
    PutBig(code_, std::bit_cast<uint32_t>(value), 4);
  }

  void Text(size_t index) {
    const Operand& operand = operands_[index];
    if (operand.kind != Operand::Kind::kText) Fail(Which(index) + " must be a string");
    if (operand.text.size() > 0xFFFF) Fail("a string constant holds at most 65535 bytes");
    // The length comes first and no terminator follows: "abc" is stored as 00 03 61 62 63, an
    // empty string as 00 00.
    PutBig(code_, operand.text.size(), 2);
    code_.insert(code_.end(), operand.text.begin(), operand.text.end());
  }

  std::vector<uint8_t>& code_;
  const OpcodeInfo& info_;
  uint8_t type_;
  std::span<const Operand> operands_;
};

}  // namespace

Operand Operand::FloatBits(uint32_t bits) { return Operand(std::bit_cast<float>(bits)); }

std::vector<uint8_t> MakeNcsFile(std::span<const uint8_t> code, const NcsHeader& header) {
  std::vector<uint8_t> file;
  file.reserve(kNcsHeaderSize + code.size());
  std::string signature = header.signature;
  signature.resize(script_vm::kHeaderOpcodeOffset, ' ');
  file.insert(file.end(), signature.begin(), signature.end());
  file.push_back(header.t_opcode);
  // The size counts the header too, so 10 bytes of code give 23. A size set by the caller is
  // written unchecked, which lets tests make broken files.
  PutBig(file, header.size.value_or(static_cast<uint32_t>(kNcsHeaderSize + code.size())), 4);
  file.insert(file.end(), code.begin(), code.end());
  return file;
}

void WriteBytes(const std::string& path, std::span<const uint8_t> bytes) {
  // Replaced whole: a failed write leaves the old file as it was.
  std::string reason;
  // The view carries its length, so zero bytes in the script do not end it early.
  if (!platform::ReplaceUserFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                 reason)) {
    throw std::runtime_error("cannot write '" + path + "': " + reason);
  }
}

// The id is the index into labels_, which never shrinks, so ids stay valid.
Label Assembler::NewLabel(std::string name) {
  labels_.push_back({std::move(name), std::nullopt});
  return Label{static_cast<uint32_t>(labels_.size() - 1)};
}

Assembler& Assembler::Bind(Label label) {
  // This also catches a default-made Label, whose id is UINT32_MAX.
  if (label.id >= labels_.size()) throw std::logic_error("Bind: label of another assembler");
  LabelInfo& info = labels_[label.id];
  if (info.pc) throw std::logic_error("label '" + info.name + "' bound twice");
  info.pc = Pc();
  return *this;
}

Label Assembler::Here(std::string name) {
  Label label = NewLabel(std::move(name));
  Bind(label);
  return label;
}

bool Assembler::IsBound(Label label) const { return label.id < labels_.size() && labels_[label.id].pc.has_value(); }

Assembler& Assembler::Op(Opcode opcode, TypeCode type, std::initializer_list<Operand> operands) {
  return Emit(opcode, type, std::span<const Operand>(operands.begin(), operands.size()));
}

Assembler& Assembler::Emit(Opcode opcode, TypeCode type, std::span<const Operand> operands) {
  const OpcodeInfo info = LookupOpcode(static_cast<uint8_t>(opcode));
  // Thrown before anything is appended, so there is nothing to undo.
  if (info.mnemonic.empty()) throw std::invalid_argument("not an opcode");
  const size_t start = code_.size();
  const size_t fixups = fixups_.size();
  code_.push_back(static_cast<uint8_t>(opcode));
  code_.push_back(static_cast<uint8_t>(type));
  try {
    // The offset counts from the opcode byte, not from the field: for a jump at PC 10 the base is
    // 10 and the field 12.
    Encoder(code_, info, static_cast<uint8_t>(type), operands).Run([&](uint32_t field, Label label) {
      if (label.id >= labels_.size()) throw std::invalid_argument("label of another assembler");
      fixups_.push_back({field, static_cast<uint32_t>(start), label});
    });
  } catch (...) {
    code_.resize(start);  // a refused instruction leaves nothing behind
    // A label offset followed by a size out of range has already recorded its fixup; left in
    // place, it would make Code() overwrite bytes of later instructions.
    fixups_.resize(fixups);
    throw;
  }
  return *this;
}

Assembler& Assembler::ConstEngine(uint8_t engine_type, uint32_t value) {
  if (engine_type > 9) throw std::invalid_argument("engine types are 0 to 9");
  // Engine type 3 gives the type byte 0x13.
  return Op(Opcode::CONST, TypeCode{static_cast<uint8_t>(0x10 + engine_type)}, {value});
}

// Nothing is checked, but the bytes count towards the PC like any others.
Assembler& Assembler::Bytes(std::initializer_list<uint8_t> bytes) {
  code_.insert(code_.end(), bytes.begin(), bytes.end());
  return *this;
}

Assembler& Assembler::Bytes(std::span<const uint8_t> bytes) {
  code_.insert(code_.end(), bytes.begin(), bytes.end());
  return *this;
}

std::vector<uint8_t> Assembler::Code() const {
  // Patching a copy leaves the assembler unchanged, so more code can be added and Code() called
  // again.
  std::vector<uint8_t> code = code_;
  for (const Fixup& fixup : fixups_) {
    const LabelInfo& info = labels_[fixup.label.id];
    // Only labels with a fixup are looked at; one that is never used may stay unbound.
    if (!info.pc) throw std::logic_error("label '" + info.name + "' is used but never bound");
    // A label at 4 used by an instruction at 10 gives FFFFFFFA, which is -6.
    const uint32_t offset = *info.pc - fixup.base;  // modulo 2^32: backward offsets are negative
    byte_order::EncodeFixed32BE(code.data() + fixup.field, offset);
  }
  return code;
}

std::vector<uint8_t> Assembler::Build(const NcsHeader& header) const { return MakeNcsFile(Code(), header); }

std::string Assembler::WriteFile(const std::string& path, const NcsHeader& header) const {
  // Build runs first, so an unbound label raises its error before the file is touched.
  WriteBytes(path, Build(header));
  return path;
}

}  // namespace ncs_asm
