// ncs_asm/listing.h: the text listing of a compiled script, its parser
// (listing -> code bytes) and its printer (code bytes -> listing).
//
// A listing has one instruction per line:
//
//   ; comment to the end of the line
//   0000:  JSR loc_0008       <- optional PC field, written by the printer,
//   0006:  RETN                  ignored by the parser
//   loc_0008:                 <- a label: an identifier and ':'
//   0008:  CONSTS "Hello\n"
//   000F:  ACTION 1, 1
//   0014:  ACTION PrintString (1), 1 arg -> void   <- the same, named
//   main:  CPTOPSP -4, 4      <- a label may precede an instruction
//          DB 2E 00           <- raw bytes (two hex digits each)
//
// An instruction word is the mnemonic followed by the type suffix exactly as
// the VM's trace prints it (CONSTI, ADDII, EQUALTT, RETN); engine types carry
// their number (RSADDE3, EQUALEE0); any other type byte is written as '.'
// and two hex digits (STORE_STATE.10, ADD.07, NOP.01). Operands follow,
// separated by commas: decimal or 0x-hex numbers, floats (1.5, -0, inf,
// nan, or 0x-hex bits), double-quoted strings with \" \\ \n \r \t \xHH, and
// labels wherever a 32-bit offset is taken (the offset from the instruction
// to the label). An ACTION's operands are its number and argument count, or
// the named form "Name (number), count args -> type", of which the parser
// takes the number and the count (the name and type are not checked). See
// the README's listing section for every form.
//
// The printer writes the PC field as hex digits (at least four, always
// starting with a digit), labels named loc_<PC> for every jump or call target
// and every resume point of STORE_STATE / STORE_STATEALL that is an
// instruction start or the end of the code (a resume point also in a comment
// on its instruction), and bytes that do not decode as an instruction as DB
// lines with the reason in a comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "script_vm/instruction.h"
#include "script_vm/opcodes.h"

namespace ncs_asm {

// A listing error: the line (counting from 1) and the message without it.
// what() gives "line N: message".
class ListingError : public std::runtime_error {
 public:
  ListingError(size_t line, const std::string& message);
  size_t line() const { return line_; }
  const std::string& message() const { return message_; }

 private:
  size_t line_;
  std::string message_;
};

// Assembles a listing into code bytes (no file header). Raises ListingError.
std::vector<uint8_t> AssembleListing(std::string_view listing);

using script_vm::Instruction;

// Decodes the instruction at `pc` (script_vm::DecodeInstruction). On failure
// returns false with the reason in `error`: "Unrecognized opcode.", "Illegal
// OP_CONST.", "Illegal OP_EQUAL.", "Illegal OP_NEQUAL." (the VM's own
// messages), "T opcode inside the code" or "instruction runs past the end
// of the code".
bool DecodeInstruction(std::span<const uint8_t> code, uint32_t pc, Instruction& out, std::string& error);

// The instruction word: mnemonic and type suffix ("ADDII", "RSADDE3",
// "STORE_STATE.10"). The parser reads back exactly this.
std::string InstructionWord(uint8_t opcode, uint8_t type);

struct DisassemblyStats {
  size_t instructions = 0;
  size_t data_bytes = 0;  // bytes shown as DB: not decodable
};

// What a listing shows of an action: its name, and its return type and
// parameters as the prototypes write them ("object", "int nNth=1;object
// oTarget=OBJECT_SELF").
struct ActionName {
  std::string name;
  std::string return_type;
  std::string parameters;
};

struct DisassemblyOptions {
  // Names the action of an ACTION instruction (false: unknown, the number is
  // shown alone). Named, the instruction reads "ACTION GetEnteringObject
  // (238), 0 args -> object", with the parameters in a comment. Empty: every
  // action is a number.
  std::function<bool(uint32_t action, ActionName& name)> name_action;
};

// The listing of code bytes; never fails.
std::string DisassembleCode(std::span<const uint8_t> code, DisassemblyStats* stats = nullptr,
                            const DisassemblyOptions& options = {});

// The listing of a whole NCS file: a header comment, then DisassembleCode of
// the bytes after the header. A wrong T opcode or size is noted in the
// comment. A file shorter than the 13-byte header raises std::runtime_error
// "not an NCS file: <n> bytes, shorter than the 13-byte header".
std::string DisassembleFile(std::span<const uint8_t> file, DisassemblyStats* stats = nullptr,
                            const DisassemblyOptions& options = {});

}  // namespace ncs_asm
