// Tests of the instruction decoder: the length rule, the operands of every
// format and the error of each way an instruction can be wrong, with the
// messages the VM raises for them.
#include "script_vm/instruction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ncs_asm/assembler.h"

namespace {

using script_vm::DecodeError;
using script_vm::DecodeErrorMessage;
using script_vm::DecodeInstruction;
using script_vm::Instruction;

struct LengthCase {
  std::vector<uint8_t> bytes;
  uint32_t length;      // when it decodes
  const char* message;  // "" when it decodes
};

// Bytes beyond the length rule's need are zeros, so the instructions with
// fixed-size operands decode whole.
TEST(InstructionDecoder, LengthRuleAndItsMessages) {
  const LengthCase cases[] = {
      {{0x01, 0x01, 0, 0, 0, 0, 0, 0}, 8, ""},
      {{0x02, 0x03}, 2, ""},
      {{0x04, 0x03, 0, 0, 0, 0}, 6, ""},
      {{0x04, 0x05, 0x00, 0x03, 'a', 'b', 'c'}, 7, ""},
      {{0x04, 0x15, 0, 0, 0, 0}, 6, ""},
      {{0x05, 0x00, 0, 0, 0}, 5, ""},
      {{0x0B, 0x24, 0, 0}, 4, ""},
      {{0x0C, 0x20}, 2, ""},
      {{0x0B, 0x39}, 2, ""},
      {{0x1B, 0x00, 0, 0, 0, 0}, 6, ""},
      {{0x21, 0x01, 0, 0, 0, 0, 0, 0}, 8, ""},
      {{0x2C, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}, 10, ""},
      {{0x2D, 0x00}, 2, ""},
      {{}, 0, "QRScriptReader::ReadInstruction: Read past end of file for Opcode."},
      {{0x2D}, 0, "QRScriptReader::ReadInstruction: Read past end of file for TypeOpcode."},
      {{0x04, 0x07}, 0, "Illegal OP_CONST."},
      {{0x04, 0x1A}, 0, "Illegal OP_CONST."},
      {{0x04, 0x05, 0x00}, 0, "QRScriptReader::ReadINT16: Read failed."},
      {{0x0B, 0x25}, 0, "Illegal OP_EQUAL."},
      {{0x0B, 0x3A}, 0, "Illegal OP_EQUAL."},  // vectors have no equality
      {{0x0C, 0x03}, 0, "Illegal OP_NEQUAL."},
      {{0x00, 0x00}, 0, "Unrecognized opcode."},
      {{0x2E, 0x00}, 0, "Unrecognized opcode."},
      {{0xFF, 0x00}, 0, "Unrecognized opcode."},
      // The code ends inside the instruction: the first operand missing.
      {{0x1D, 0x00, 0x00, 0x00}, 6, "QRScriptReader::ReadINT32: Read failed."},
      {{0x26, 0x00, 0, 0, 0, 0, 0}, 8, "QRScriptReader::ReadINT16: Read failed."},
      {{0x04, 0x04, 0, 0, 0}, 6, "QRScriptReader::ReadFLOAT: Read failed."},
      {{0x04, 0x06, 0, 0, 0}, 6, "QRScriptReader::ReadINT32: Read failed."},
      {{0x04, 0x05, 0x00, 0x05, 'a'}, 9, "QRScriptReader::ReadString: Read failed."},
      {{0x05, 0x00, 0x00}, 5, "QRScriptReader::ReadINT16: Read failed."},
      {{0x05, 0x00, 0x00, 0x01}, 5, "QRScriptReader::ReadINT8: Read failed."},
      {{0x0B, 0x24, 0x00}, 4, "QRScriptReader::ReadINT16: Read failed."},
      {{0x21, 0x00, 0, 0, 0, 0, 0}, 8, "QRScriptReader::ReadINT16: Read failed."},
      {{0x2C, 0x10, 0, 0, 0, 0, 0, 0, 0}, 10, "QRScriptReader::ReadINT32: Read failed."},
      // The T opcode decodes to its five bytes and is refused as an
      // instruction of the code.
      {{0x42, 0x00, 0, 0, 0}, 5, "Unimplemented instruction"},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    Instruction in;
    const DecodeError error = DecodeInstruction(c.bytes, 0, in);
    EXPECT_EQ(DecodeErrorMessage(error), std::string(c.message));
    if (!script_vm::IsLengthRuleError(error)) {
      EXPECT_EQ(in.length, c.length);
      EXPECT_EQ(in.opcode, c.bytes[0]);
      EXPECT_EQ(in.type, c.bytes[1]);
    }
  }
}

TEST(InstructionDecoder, OperandsOfEveryFormatAreBigEndian) {
  using enum script_vm::Opcode;
  using enum script_vm::TypeCode;
  ncs_asm::Assembler a;
  a.Op(CPTOPSP, {-8, 0x1234})
      .Const(-2)
      .Const(1.5f)
      .Const(std::string_view("a\0b", 3))
      .ConstObject(0x7F000001)
      .Action(0x0102, 7)
      .Op(EQUAL, kStructStruct, {0x0C08})
      .Op(DESTRUCT, {0x10, 0x0204, 0x0306})
      .StoreState(0x10, -4, 0x01020304)
      .Op(JMP, {-6});
  const std::vector<uint8_t> code = a.Code();
  struct Expected {
    uint8_t opcode;
    std::vector<int64_t> operands;
  };
  const Expected expected[] = {
      {0x03, {-8, 0x1234}},          {0x04, {-2}},
      {0x04, {0x3FC00000}},          {0x04, {}},
      {0x04, {0x7F000001}},          {0x05, {0x0102, 7}},
      {0x0B, {0x0C08}},              {0x21, {0x10, 0x0204, 0x0306}},
      {0x2C, {-4, 0x01020304}},      {0x1D, {-6}},
  };
  uint32_t pc = 0;
  for (const Expected& e : expected) {
    SCOPED_TRACE(pc);
    Instruction in;
    ASSERT_EQ(DecodeInstruction(code, pc, in), DecodeError::kNone);
    EXPECT_EQ(in.pc, pc);
    EXPECT_EQ(in.opcode, e.opcode);
    for (size_t i = 0; i < e.operands.size(); ++i) EXPECT_EQ(in.operands[i], e.operands[i]) << i;
    if (e.opcode == 0x04 && e.operands.empty()) {
      EXPECT_EQ(in.text, std::string_view("a\0b", 3));
    }
    pc += in.length;
  }
  EXPECT_EQ(pc, code.size());
  // An instruction at a PC inside the code decodes there, not from the start.
  Instruction last;
  EXPECT_EQ(DecodeInstruction(code, pc - 6, last), DecodeError::kNone);
  EXPECT_EQ(last.operands[0], -6);
}

}  // namespace
