// script_vm/script_reader.cpp: loading NCS files and the scan for globals.
#include "script_vm/script_reader.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"
#include "formats/mapped_file.h"
#include "platform/file.h"
#include "script_vm/instruction.h"
#include "script_vm/opcodes.h"

namespace {

constexpr uint32_t kHeaderSize = script_vm::kFileHeaderSize;
constexpr uint8_t kTOpcode = script_vm::kHeaderOpcode;

using LoadFailure = ScriptLoadError::Kind;

// The loader's messages carry the path, cut to a 300-byte buffer.
[[noreturn]] void ThrowFileError(const char* format, const std::string& path,
                                 LoadFailure kind = LoadFailure::kNotValid) {
  char buffer[300];
  // snprintf cuts a long path and still terminates the buffer, so at most 299 characters survive.
  // Since format is a run-time argument, each caller must pass a literal with exactly one %s.
  std::snprintf(buffer, sizeof buffer, format, path.c_str());
  throw ScriptLoadError(kind, buffer);
}

// Checks the header bytes against the file size.
void CheckHeader(const uint8_t* header, uint64_t file_size, const std::string& path) {
  // Reads fixed offsets without a length check, so both callers refuse anything shorter than
  // kHeaderSize before they call CheckHeader.
  if (header[script_vm::kHeaderOpcodeOffset] != kTOpcode) ThrowFileError("Invalid T opcode in NCS file '%s'.", path);
  // The field counts the header too: 13 header bytes and 7 code bytes need the stored value 20. A
  // size of 2^32 or more cannot be expressed in the field and is refused outright.
  if (file_size >= (uint64_t{1} << 32) || byte_order::DecodeFixed32BE(header + script_vm::kHeaderSizeOffset) != file_size) {
    ThrowFileError("Invalid opcode T size operand in NCS file '%s'.", path);
  }
}

}  // namespace

// ---- Loading

QRScriptReader::QRScriptReader(const std::string& path) {
  platform::File::OpenFailure why = platform::File::OpenFailure::kNone;
  platform::File file = platform::File::OpenRead(path, platform::AccessHint::kSequential, &why);
  // Tested before the general failure below, which would otherwise report this case as a plain
  // opening error.
  if (!file && why == platform::File::OpenFailure::kNotRegular) {
    ThrowFileError("NCS file '%s' is not a regular file.", path, LoadFailure::kCannotRead);
  }
  if (!file) ThrowFileError("Error opening NCS file '%s'.", path, LoadFailure::kCannotRead);
  // The File closes the handle on every way out, errors included.
  MappedFile mapped(file);
  const uint64_t size = mapped.GetSize();
  // Must come before the subtraction that gives code_size_, which would wrap for a file shorter
  // than its header.
  if (size < kHeaderSize) ThrowFileError("Too short header in NCS file '%s'.", path);
  // Bounds the allocation below and keeps the later cast to 32 bits lossless.
  if (size > MAX_FILE_SIZE) ThrowFileError("NCS file '%s' is larger than 16 MiB.", path);
  try {
    uint8_t header[kHeaderSize];
    mapped.Read(header, kHeaderSize, "NCS_HEADER");
    CheckHeader(header, size, path);
    code_size_ = static_cast<uint32_t>(size - kHeaderSize);
    code_.assign(size_t{code_size_} + CODE_PADDING, 0);
    // A file that is only a header is accepted as an empty program; its buffer then holds just the
    // padding.
    if (code_size_ != 0) mapped.Read(code_.data(), code_size_, "NCS Instruction Stream");
  } catch (const ScriptLoadError&) {
    // ScriptLoadError derives from std::runtime_error, so without this handler the next one would
    // catch header errors and turn kNotValid into kCannotRead.
    throw;
  } catch (const std::runtime_error& e) {
    // A read that failed (an I/O error, a file cut short meanwhile).
    throw ScriptLoadError(LoadFailure::kCannotRead, e.what());
  }
}

// code_ is declared before code_size_ and so initialised first: the size is taken from the vector
// already moved in, before the body adds the padding.
QRScriptReader::QRScriptReader(FromCodeTag, std::vector<uint8_t> code)
    : code_(std::move(code)), code_size_(static_cast<uint32_t>(code_.size())) {
  code_.resize(size_t{code_size_} + CODE_PADDING, 0);
}

std::shared_ptr<QRScriptReader> QRScriptReader::FromFileImage(std::span<const uint8_t> image,
                                                              const std::string& path) {
  if (image.size() < kHeaderSize) ThrowFileError("Too short header in NCS file '%s'.", path);
  if (image.size() > MAX_FILE_SIZE) ThrowFileError("NCS file '%s' is larger than 16 MiB.", path);
  CheckHeader(image.data(), image.size(), path);
  // The code and its padding in one allocation.
  std::vector<uint8_t> code(image.size() - kHeaderSize + CODE_PADDING, 0);
  std::memcpy(code.data(), image.data() + kHeaderSize, image.size() - kHeaderSize);
  // Shrinking keeps the capacity, so the constructor's resize adds the zeros again without moving
  // the bytes.
  code.resize(image.size() - kHeaderSize);
  return FromCode(std::move(code));
}

std::shared_ptr<QRScriptReader> QRScriptReader::FromCode(std::vector<uint8_t> code) {
  return std::make_shared<QRScriptReader>(FromCodeTag{}, std::move(code));
}

void QRScriptReader::PatchBYTE(uint32_t offset, uint8_t value) {
  // An offset equal to code_size_ already lies in the padding, which must stay zero, so it is
  // refused.
  if (code_size_ == 0 || offset >= code_size_) throw std::runtime_error("QRScriptReader::PatchBYTE: Illegal Offset.");
  code_[offset] = value;
}

// ---- The scan for globals

bool HasGlobals(const QRScriptReader& program) {
  using script_vm::DecodeError;
  const std::span<const uint8_t> code = program.GetCodeSpan();
  script_vm::Instruction instruction;
  for (uint32_t pc = 0; pc < code.size(); pc += instruction.length) {
    const DecodeError error = script_vm::DecodeInstruction(code, pc, instruction);
    // Without a valid length the start of the next instruction is unknown, so the scan cannot go
    // on.
    if (script_vm::IsLengthRuleError(error)) throw std::runtime_error(script_vm::DecodeErrorMessage(error));
    // Tested before the cut-off check, so a SAVEBP that the code ends inside still counts as
    // found.
    if (instruction.opcode == static_cast<uint8_t>(script_vm::Opcode::SAVEBP)) return true;
    if (script_vm::IsCutOff(error)) throw std::runtime_error(kIllegalIncrement);
  }
  return false;
}
