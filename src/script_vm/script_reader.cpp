// script_vm/script_reader.cpp: loading NCS files, the instruction cursor and
// the instruction decoding.
#include "script_vm/script_reader.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "formats/mapped_file.h"
#include "platform/file.h"
#include "script_vm/opcodes.h"

namespace {

constexpr uint32_t kHeaderSize = 13;
constexpr uint8_t kTOpcode = script_vm::kHeaderOpcode;

using LoadFailure = ScriptLoadError::Kind;

// The loader's messages carry the path, cut to a 300-byte buffer.
[[noreturn]] void ThrowFileError(const char* format, const std::string& path,
                                 LoadFailure kind = LoadFailure::kNotValid) {
  char buffer[300];
  std::snprintf(buffer, sizeof buffer, format, path.c_str());
  throw ScriptLoadError(kind, buffer);
}

uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Checks the 13 header bytes against the file size.
void CheckHeader(const uint8_t* header, uint64_t file_size, const std::string& path) {
  if (header[8] != kTOpcode) ThrowFileError("Invalid T opcode in NCS file '%s'.", path);
  if (file_size >= (uint64_t{1} << 32) || BigEndian32(header + 9) != file_size) {
    ThrowFileError("Invalid opcode T size operand in NCS file '%s'.", path);
  }
}

}  // namespace

// ---- InstructionStream

bool InstructionStream::Read(uint32_t n, void* destination) {
  if (remaining_ < n) return false;
  if (destination != nullptr && n != 0) std::memcpy(destination, current_, n);
  current_ += n;
  remaining_ -= n;
  return true;
}

const uint8_t* InstructionStream::ReadPointer(uint32_t n) {
  if (remaining_ < n) return nullptr;
  const uint8_t* p = current_;
  current_ += n;
  remaining_ -= n;
  return p;
}

bool InstructionStream::Skip(uint32_t n) {
  if (remaining_ < n) return false;
  current_ += n;
  remaining_ -= n;
  return true;
}

// ---- Loading

QRScriptReader::QRScriptReader(const std::string& path) {
  platform::File::OpenFailure why = platform::File::OpenFailure::kNone;
  platform::File file = platform::File::OpenRead(path, platform::AccessHint::kSequential, &why);
  if (!file && why == platform::File::OpenFailure::kNotRegular) {
    ThrowFileError("NCS file '%s' is not a regular file.", path, LoadFailure::kCannotRead);
  }
  if (!file) ThrowFileError("Error opening NCS file '%s'.", path, LoadFailure::kCannotRead);
  // The File closes the handle on every way out, errors included.
  MappedFile mapped(file);
  const uint64_t size = mapped.GetSize();
  if (size < kHeaderSize) ThrowFileError("Too short header in NCS file '%s'.", path);
  if (size > MAX_FILE_SIZE) ThrowFileError("NCS file '%s' is larger than 16 MiB.", path);
  try {
    uint8_t header[kHeaderSize];
    mapped.Read(header, kHeaderSize, "NCS_HEADER");
    CheckHeader(header, size, path);
    code_size_ = static_cast<uint32_t>(size - kHeaderSize);
    code_.assign(size_t{code_size_} + CODE_PADDING, 0);
    if (code_size_ != 0) mapped.Read(code_.data(), code_size_, "NCS Instruction Stream");
  } catch (const ScriptLoadError&) {
    throw;
  } catch (const std::runtime_error& e) {
    // A read that failed (an I/O error, a file cut short meanwhile).
    throw ScriptLoadError(LoadFailure::kCannotRead, e.what());
  }
  CreateStream();
}

QRScriptReader::QRScriptReader(FromCodeTag, std::vector<uint8_t> code)
    : code_(std::move(code)), code_size_(static_cast<uint32_t>(code_.size())) {
  code_.resize(size_t{code_size_} + CODE_PADDING, 0);
  CreateStream();
}

std::shared_ptr<QRScriptReader> QRScriptReader::FromFileImage(std::span<const uint8_t> image,
                                                              const std::string& path) {
  if (image.size() < kHeaderSize) ThrowFileError("Too short header in NCS file '%s'.", path);
  if (image.size() > MAX_FILE_SIZE) ThrowFileError("NCS file '%s' is larger than 16 MiB.", path);
  CheckHeader(image.data(), image.size(), path);
  // The code and its padding in one allocation.
  std::vector<uint8_t> code(image.size() - kHeaderSize + CODE_PADDING, 0);
  std::memcpy(code.data(), image.data() + kHeaderSize, image.size() - kHeaderSize);
  code.resize(image.size() - kHeaderSize);
  return FromCode(std::move(code));
}

std::shared_ptr<QRScriptReader> QRScriptReader::FromCode(std::vector<uint8_t> code) {
  return std::make_shared<QRScriptReader>(FromCodeTag{}, std::move(code));
}

void QRScriptReader::CreateStream() {
  stream_ = std::make_shared<InstructionStream>(GetCode(), GetCodeSize());
}

// ---- Reads

void QRScriptReader::ReadInstruction(uint8_t& opcode, uint8_t& type) {
  if (!stream_->Read(1, &opcode)) {
    throw std::runtime_error("QRScriptReader::ReadInstruction: Read past end of file for Opcode.");
  }
  if (!stream_->Read(1, &type)) {
    throw std::runtime_error("QRScriptReader::ReadInstruction: Read past end of file for TypeOpcode.");
  }
}

uint8_t QRScriptReader::ReadINT8() {
  uint8_t value;
  if (!stream_->Read(1, &value)) throw std::runtime_error("QRScriptReader::ReadINT8: Read failed.");
  return value;
}

uint16_t QRScriptReader::ReadINT16() {
  uint8_t b[2];
  if (!stream_->Read(2, b)) throw std::runtime_error("QRScriptReader::ReadINT16: Read failed.");
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t QRScriptReader::ReadINT32() {
  uint8_t b[4];
  if (!stream_->Read(4, b)) throw std::runtime_error("QRScriptReader::ReadINT32: Read failed.");
  return BigEndian32(b);
}

float QRScriptReader::ReadFLOAT() {
  uint8_t b[4];
  if (!stream_->Read(4, b)) throw std::runtime_error("QRScriptReader::ReadFLOAT: Read failed.");
  return std::bit_cast<float>(BigEndian32(b));
}

std::string QRScriptReader::ReadString(uint32_t length) {
  if (length == 0) return {};
  const uint8_t* p = stream_->ReadPointer(length);
  if (p == nullptr) throw std::runtime_error("QRScriptReader::ReadString: Read failed.");
  return std::string(reinterpret_cast<const char*>(p), length);
}

void QRScriptReader::PatchBYTE(uint32_t offset, uint8_t value) {
  if (code_size_ == 0 || offset >= code_size_) throw std::runtime_error("QRScriptReader::PatchBYTE: Illegal Offset.");
  code_[offset] = value;
}

void QRScriptReader::SetInstructionPointer(uint32_t pc) {
  if (pc == stream_->Position()) return;
  stream_->Reset();
  if (!stream_->Skip(pc)) {
    throw std::runtime_error("QRScriptReader::SetInstructionPointer: Illegal InstructionPointer.");
  }
}

void QRScriptReader::AdvanceInstructionPointer(uint32_t n) {
  if (!stream_->Skip(n)) throw std::runtime_error("QRScriptReader::AdvanceInstructionPointer: Illegal Increment.");
}

// ---- Decoding

uint32_t GetInstructionLength(QRScriptReader& program, uint8_t& opcode, uint8_t& type, uint32_t& consumed) {
  using script_vm::OperandFormat;
  consumed = 2;
  program.ReadInstruction(opcode, type);
  const script_vm::OpcodeInfo info = script_vm::LookupOpcode(opcode);
  if (info.mnemonic.empty()) throw std::runtime_error("Unrecognized opcode.");
  switch (info.format) {
    case OperandFormat::kConst:
      if (!script_vm::IsConstType(type)) throw std::runtime_error("Illegal OP_CONST.");
      if (type == 0x05) {
        const uint16_t length = program.ReadINT16();
        consumed += 2;
        return uint32_t{length} + 4;
      }
      return info.length;
    case OperandFormat::kEqual:
      if (!script_vm::IsEqualType(type)) {
        throw std::runtime_error(opcode == static_cast<uint8_t>(script_vm::Opcode::EQUAL) ? "Illegal OP_EQUAL."
                                                                                           : "Illegal OP_NEQUAL.");
      }
      return type == 0x24 ? 4 : 2;
    default:
      return info.length;
  }
}

// The careful scan through the reader, from `pc`: its messages for a bad or
// cut-off instruction are the ones callers see.
static bool HasGlobalsFrom(QRScriptReader& program, uint32_t pc) {
  program.SetInstructionPointer(pc);
  while (program.GetRemaining() != 0) {
    uint8_t opcode;
    uint8_t type;
    uint32_t consumed;
    const uint32_t length = GetInstructionLength(program, opcode, type, consumed);
    if (opcode == static_cast<uint8_t>(script_vm::Opcode::SAVEBP)) return true;
    program.AdvanceInstructionPointer(length - consumed);
  }
  return false;
}

// A quick scan over the bytes with the length rule; at the first instruction
// it cannot take as it is (an error, a cut-off end) the careful scan takes
// over from there.
// The opcode table by opcode byte, for the quick scan.
constexpr std::array<script_vm::OpcodeInfo, 256> kOpcodeInfo = [] {
  std::array<script_vm::OpcodeInfo, 256> table{};
  for (int op = 0; op < 256; ++op) table[static_cast<size_t>(op)] = script_vm::LookupOpcode(static_cast<uint8_t>(op));
  return table;
}();

bool HasGlobals(QRScriptReader& program) {
  using script_vm::OperandFormat;
  const uint8_t* const code = program.GetPaddedCode();
  const uint32_t size = program.GetCodeSize();
  uint32_t pc = 0;
  while (pc < size) {
    const uint8_t opcode = code[pc];
    if (size - pc < 2) break;
    if (opcode == static_cast<uint8_t>(script_vm::Opcode::SAVEBP)) {
      program.SetInstructionPointer(pc + 2);
      return true;
    }
    const script_vm::OpcodeInfo& info = kOpcodeInfo[opcode];
    if (info.mnemonic.empty()) break;
    const uint8_t type = code[pc + 1];
    uint32_t length = info.length;
    if (info.format == OperandFormat::kConst) {
      if (!script_vm::IsConstType(type)) break;
      if (type == 0x05) {
        if (size - pc < 4) break;
        length = ((uint32_t{code[pc + 2]} << 8) | code[pc + 3]) + 4;
      }
    } else if (info.format == OperandFormat::kEqual) {
      if (!script_vm::IsEqualType(type)) break;
      length = type == 0x24 ? 4 : 2;
    }
    if (size - pc < length) break;
    pc += length;
  }
  if (pc == size) {
    program.SetInstructionPointer(size);
    return false;
  }
  return HasGlobalsFrom(program, pc);
}
