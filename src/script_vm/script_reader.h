// script_vm/script_reader.h: a compiled script (NCS file) held in memory, the
// cursor over its instructions, and the instruction decoding.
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
// format (script_vm/opcodes.h), big-endian.
//
// Ownership: a QRScriptReader owns its instruction bytes and its one cursor.
// Programs are shared by reference count (the host's cache, running VM
// executions, saved situations). What the VM stores in a program (bytes
// patched by the parameter analysis, the fixup mode) lives as long as the
// program and is seen by every later run.
//
// Failures: loading raises ScriptLoadError (a std::runtime_error) with the
// file messages below, telling a file that cannot be read from one that is
// no valid NCS file; every read raises std::runtime_error "QRScriptReader::<operation>: ..."
// and leaves the cursor where it was (except ReadInstruction after a
// consumed opcode byte).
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

// A byte cursor over memory it does not own. Each operation either does all
// its work or changes nothing and returns false / null.
class InstructionStream {
 public:
  InstructionStream(const uint8_t* base, uint32_t length)
      : base_(base), length_(length), current_(base), remaining_(length) {}

  // Copies n bytes to `destination` (nothing when it is null) and advances.
  bool Read(uint32_t n, void* destination);
  // The next n bytes in place, advancing past them; null when fewer remain.
  const uint8_t* ReadPointer(uint32_t n);
  bool Skip(uint32_t n);
  uint32_t Position() const { return static_cast<uint32_t>(current_ - base_); }
  uint32_t Remaining() const { return remaining_; }
  void Reset() {
    current_ = base_;
    remaining_ = length_;
  }

 private:
  const uint8_t* base_;  // null when the code is empty
  uint32_t length_;
  const uint8_t* current_;
  uint32_t remaining_;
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

  // ---- Reads at the cursor; each raises its "QRScriptReader::..." message.
  // Opcode then type byte: "QRScriptReader::ReadInstruction: Read past end
  // of file for Opcode." / "... for TypeOpcode." (opcode consumed).
  void ReadInstruction(uint8_t& opcode, uint8_t& type);
  uint8_t ReadINT8();
  uint16_t ReadINT16();
  uint32_t ReadINT32();
  float ReadFLOAT();
  // Exactly `length` bytes as they are; length 0 never touches the cursor.
  std::string ReadString(uint32_t length);
  // Writes one code byte in place: "QRScriptReader::PatchBYTE: Illegal Offset.".
  void PatchBYTE(uint32_t offset, uint8_t value);
  // Moves the cursor to `pc` (the code size is valid): "QRScriptReader::
  // SetInstructionPointer: Illegal InstructionPointer.".
  void SetInstructionPointer(uint32_t pc);
  // "QRScriptReader::AdvanceInstructionPointer: Illegal Increment.".
  void AdvanceInstructionPointer(uint32_t n);
  uint32_t GetInstructionPointer() const { return stream_->Position(); }
  uint32_t GetRemaining() const { return stream_->Remaining(); }

  // The instruction bytes (null when empty) and their count.
  const uint8_t* GetCode() const { return code_size_ == 0 ? nullptr : code_.data(); }
  uint32_t GetCodeSize() const { return code_size_; }
  // The instruction bytes followed by CODE_PADDING zero bytes (never null):
  // the VM's loop reads the opcode byte at the end of the code without a
  // separate end check.
  static constexpr uint32_t CODE_PADDING = 8;
  const uint8_t* GetPaddedCode() const { return code_.data(); }
  const std::shared_ptr<InstructionStream>& GetStream() const { return stream_; }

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
  void LoadImage(std::span<const uint8_t> image, const std::string& path);
  void CreateStream();

  std::vector<uint8_t> code_;  // code_size_ bytes, then CODE_PADDING zeros
  uint32_t code_size_ = 0;
  std::shared_ptr<InstructionStream> stream_;
  NCSFixupMode fixup_mode_ = NCSFixup_Unanalysed;
  std::string name_;
};

// Reads an instruction's opcode and type (and, for CONST of a string, its
// 16-bit length) and returns its total length in bytes; `consumed` is set to
// the bytes read (2, or 4 for CONST S). Raises "Illegal OP_CONST.",
// "Illegal OP_EQUAL.", "Illegal OP_NEQUAL.", "Unrecognized opcode." or the
// reader's messages. The cursor stays after the consumed bytes.
uint32_t GetInstructionLength(QRScriptReader& program, uint8_t& opcode, uint8_t& type, uint32_t& consumed);

// Whether a SAVEBP occurs anywhere in the code, decoding from PC 0. Decoding
// errors propagate; the cursor is left where the scan stopped.
bool HasGlobals(QRScriptReader& program);
