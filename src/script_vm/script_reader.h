// script_vm/script_reader.h: a compiled script (NCS file) held in memory,
// and the scan for globals of the parameter analysis.
//
// NCS file layout, all multi-byte numbers big-endian:
//
//   offset  size      field
//   0       8         signature and version text (not checked)
//   8       1         the T opcode, 0x42
//   9       4         unsigned size of the whole file, header included
//   13      size-13   instruction stream; PC 0 is its first byte
//
// Every instruction is an opcode byte, a type byte and the operands of its
// format, big-endian; script_vm/instruction.h decodes them.
//
// Ownership: a QRScriptReader owns its instruction bytes. It keeps no read
// position: every run of the VM reads the bytes with a cursor of its own, so
// nested runs of one program never disturb each other. Programs are shared
// by reference count (the host's cache, running VM executions, saved
// situations). What the VM stores in a program (bytes patched by the
// parameter analysis, the fixup mode) lives as long as the program and is
// seen by every later run.
//
// Failures: loading raises ScriptLoadError (a std::runtime_error) with the
// file messages below, telling a file that cannot be read from one that is
// no valid NCS file. Decoding errors carry the reader's messages
// (DecodeErrorMessage and the two below).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <stdexcept>
#include <vector>

// Why a script file could not be loaded: it cannot be found or read (also
// when it is no regular file), or what was read is no valid NCS file (a bad
// header, a size the format does not allow, larger than MAX_FILE_SIZE).
class ScriptLoadError : public std::runtime_error {
 public:
  enum class Kind { kCannotRead, kNotValid };
  ScriptLoadError(Kind kind, const char* message) : std::runtime_error(message), kind_(kind) {}
  Kind GetKind() const { return kind_; }

 private:
  Kind kind_;
};

// How a program takes its parameters, decided once by the VM's
// ApplyNCSFixups and kept in the program.
enum NCSFixupMode : int32_t {
  NCSFixup_Unanalysed = 0,           // not analysed yet (set at load)
  NCSFixup_None = 1,                 // parameters pushed before the first instruction
  NCSFixup_DeferredParameters = 2,   // pushed inside the run, after the #globals code
  NCSFixup_LoaderPatched = 3,        // first RSADD of an int replaced by NOP; the VM pushes it
};

class QRScriptReader {
 public:
  // Loads the NCS file at `path`. Raises "Error opening NCS file '%s'.",
  // "Too short header in NCS file '%s'.", "ReadFile( NCS_HEADER ) failed.",
  // "Invalid T opcode in NCS file '%s'.", "Invalid opcode T size operand in
  // NCS file '%s'." or "ReadFile( NCS Instruction Stream ) failed." (the
  // path messages cut to 299 characters), "NCS file '%s' is not a regular
  // file." (a FIFO, a device; a directory gives the opening error), and
  // "NCS file '%s' is larger than 16 MiB." for a file above MAX_FILE_SIZE. The file is closed either way.
  explicit QRScriptReader(const std::string& path);

  // The largest NCS file loaded: far above any real script (the largest
  // known is about 113 KiB), far below what the 32-bit size field allows.
  static constexpr uint64_t MAX_FILE_SIZE = uint64_t{16} << 20;

  // A program from the bytes of a whole NCS file already in memory, checked
  // as the loader checks a file (`path` only names it in the messages).
  static std::shared_ptr<QRScriptReader> FromFileImage(std::span<const uint8_t> image,
                                                       const std::string& path);
  // A program over bare instruction bytes (no header).
  static std::shared_ptr<QRScriptReader> FromCode(std::vector<uint8_t> code);

  QRScriptReader(const QRScriptReader&) = delete;
  QRScriptReader& operator=(const QRScriptReader&) = delete;

  // Writes one code byte in place (the parameter analysis patches the
  // entry code): "QRScriptReader::PatchBYTE: Illegal Offset.".
  void PatchBYTE(uint32_t offset, uint8_t value);

  // The instruction bytes (null when empty) and their count.
  const uint8_t* GetCode() const { return code_size_ == 0 ? nullptr : code_.data(); }
  uint32_t GetCodeSize() const { return code_size_; }
  // The instruction bytes followed by CODE_PADDING zero bytes (never null):
  // the VM's loop reads the opcode byte at the end of the code without a
  // separate end check.
  static constexpr uint32_t CODE_PADDING = 8;
  const uint8_t* GetPaddedCode() const { return code_.data(); }
  // The instruction bytes without the padding.
  std::span<const uint8_t> GetCodeSpan() const { return {code_.data(), code_size_}; }

  NCSFixupMode GetFixupMode() const { return fixup_mode_; }
  void SetFixupMode(NCSFixupMode mode) { fixup_mode_ = mode; }
  const std::string& GetName() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  struct FromCodeTag {};

 public:
  // For FromCode (make_shared); the tag keeps it private in effect.
  QRScriptReader(FromCodeTag, std::vector<uint8_t> code);

 private:
  std::vector<uint8_t> code_;  // code_size_ bytes, then CODE_PADDING zeros
  uint32_t code_size_ = 0;
  NCSFixupMode fixup_mode_ = NCSFixup_Unanalysed;
  std::string name_;
};

// The reader's message for a PC outside the code (a jump target, a resume
// point) and for an instruction that the code ends inside.
inline constexpr const char* kIllegalInstructionPointer =
    "QRScriptReader::SetInstructionPointer: Illegal InstructionPointer.";
inline constexpr const char* kIllegalIncrement = "QRScriptReader::AdvanceInstructionPointer: Illegal Increment.";

// Whether a SAVEBP occurs in the code, decoding from PC 0 up to the first
// one. An instruction the length rule refuses raises its DecodeErrorMessage;
// one the code ends inside raises kIllegalIncrement (std::runtime_error).
bool HasGlobals(const QRScriptReader& program);
