/*
 * Checks the bytes that ncs_asm::Assembler emits, from single instructions up to whole files on
 * disk. Most tests write instructions into a fresh Assembler, then compare Code(), the bare
 * instruction bytes, or Build(), the same bytes behind a header, with bytes spelled out by hand.
 * Labels tie the steps together: they may be used before they are bound, and their offsets are
 * settled when the code is asked for, so every used label must be bound by then. Refused input
 * raises std::invalid_argument or std::logic_error, while a failed file write raises
 * std::runtime_error.
 */
#include "ncs_asm/assembler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_fault.h"
#include "support/temp_dir.h"

namespace {

using namespace ncs_asm;
using enum script_vm::Opcode;
using enum script_vm::TypeCode;
using Bytes = std::vector<uint8_t>;
using script_vm::TypeCode;

// The entry code of a compiled script: a call of main, then the end; main
// counts down from 3 with a backward jump, calling PrintInteger each time.
TEST(AssemblerTest, BuildsTheWholeFileWithForwardAndBackwardLabels) {
  Assembler a;
  // A forward label: the JSR uses it before Bind gives it a position, so its offset can't be known
  // when the JSR is written. The label from Here is bound at once, and the JNZ reaches back to it:
  // 0x0E - 0x29 = -27.
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main).Const(3);
  Label loop = a.Here("loop");
  // ACTION and JNZ each consume the value on top of the stack, so the counter is copied before
  // both. The last MOVSP drops the counter itself before returning.
  a.CpTopSp(-4, 4).Action(4, 1).Op(DECISP, kInt, {-4}).CpTopSp(-4, 4).Jnz(loop).MovSp(-4).Retn();

  const Bytes expected = {
      'N', 'C', 'S', ' ', 'V', '1', '.', '0', 0x42, 0x00, 0x00, 0x00, 0x44,  // header, size 68
      0x1E, 0x00, 0x00, 0x00, 0x00, 0x08,                                    // 0000 JSR +8
      0x20, 0x00,                                                            // 0006 RETN
      0x04, 0x03, 0x00, 0x00, 0x00, 0x03,                                    // 0008 CONSTI 3
      0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFC, 0x00, 0x04,                    // 000E CPTOPSP -4, 4
      0x05, 0x00, 0x00, 0x04, 0x01,                                          // 0016 ACTION 4, 1
      0x23, 0x03, 0xFF, 0xFF, 0xFF, 0xFC,                                    // 001B DECISPI -4
      0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFC, 0x00, 0x04,                        // 0021 CPTOPSP -4, 4
      0x25, 0x00, 0xFF, 0xFF, 0xFF, 0xE5,                                    // 0029 JNZ -27 (to 000E)
      0x1B, 0x00, 0xFF, 0xFF, 0xFF, 0xFC,                                    // 002F MOVSP -4
      0x20, 0x00,                                                            // 0035 RETN
  };
  EXPECT_EQ(a.Build(), expected);
  // Pc counts code bytes without the header: 0x37 is 55, and 55 plus the 13 header bytes gives the
  // 68 (0x44) stored in the size field.
  EXPECT_EQ(a.Pc(), 0x37u);
}

struct EncodingCase {
  const char* name;
  std::function<void(Assembler&)> write;
  // Code bytes without a header, since they are compared with Code().
  Bytes code;
};

// One row per operand format and CONST kind: the bytes, big-endian.
TEST(AssemblerTest, EncodesEveryOperandFormat) {
  // Some rows hold derived values: engine type 3 becomes type byte 0x13, action 1017 is 0x03F9,
  // and the double 0.1 is rounded to the nearest float, 0x3DCCCCCD. FloatBits takes the bit
  // pattern itself, so a NaN keeps its exact bits. 0xFFFFFFFF is accepted for a signed field and
  // gives the same bytes as -1.
  const std::vector<EncodingCase> cases = {
      {"none", [](Assembler& a) { a.Op(ADD, kFloatFloat); }, {0x14, 0x21}},
      {"raw type byte", [](Assembler& a) { a.Op(RSADD, TypeCode{0x07}); }, {0x02, 0x07}},
      {"int32", [](Assembler& a) { a.MovSp(-8); }, {0x1B, 0x00, 0xFF, 0xFF, 0xFF, 0xF8}},
      {"int32 size16", [](Assembler& a) { a.CpDownBp(-0x10, 0x1234); },
       {0x26, 0x00, 0xFF, 0xFF, 0xFF, 0xF0, 0x12, 0x34}},
      {"const int", [](Assembler& a) { a.Const(-2); }, {0x04, 0x03, 0xFF, 0xFF, 0xFF, 0xFE}},
      {"const float", [](Assembler& a) { a.Const(1.5f); }, {0x04, 0x04, 0x3F, 0xC0, 0x00, 0x00}},
      {"const double rounds", [](Assembler& a) { a.Const(0.1); }, {0x04, 0x04, 0x3D, 0xCC, 0xCC, 0xCD}},
      {"const float bits", [](Assembler& a) { a.Op(CONST, kFloat, {Operand::FloatBits(0x7FC00001)}); },
       {0x04, 0x04, 0x7F, 0xC0, 0x00, 0x01}},
      {"const string", [](Assembler& a) { a.Const("ab"); }, {0x04, 0x05, 0x00, 0x02, 'a', 'b'}},
      {"const empty string", [](Assembler& a) { a.Const(""); }, {0x04, 0x05, 0x00, 0x00}},
      {"const object", [](Assembler& a) { a.ConstObject(0x7F000000); }, {0x04, 0x06, 0x7F, 0x00, 0x00, 0x00}},
      {"const engine", [](Assembler& a) { a.ConstEngine(3, 0x01020304); }, {0x04, 0x13, 0x01, 0x02, 0x03, 0x04}},
      {"action", [](Assembler& a) { a.Action(1017, 2); }, {0x05, 0x00, 0x03, 0xF9, 0x02}},
      {"equal pair", [](Assembler& a) { a.Op(NEQUAL, kStringString); }, {0x0C, 0x23}},
      {"equal structures", [](Assembler& a) { a.Op(EQUAL, kStructStruct, {12}); }, {0x0B, 0x24, 0x00, 0x0C}},
      {"destruct", [](Assembler& a) { a.Op(DESTRUCT, TypeCode{0x01}, {12, 4, 4}); },
       {0x21, 0x01, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x04}},
      {"store state", [](Assembler& a) { a.StoreState(0x10, 8, 0); },
       {0x2C, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}},
      {"store state all", [](Assembler& a) { a.StoreStateAll(0x0C); }, {0x1C, 0x0C}},
      {"unsigned as int32", [](Assembler& a) { a.Op(CONST, kInt, {0xFFFFFFFFu}); },
       {0x04, 0x03, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"raw bytes", [](Assembler& a) { a.Bytes({0x2E, 0x00, 0x42}); }, {0x2E, 0x00, 0x42}},
  };
  for (const EncodingCase& c : cases) {
    Assembler a;
    c.write(a);
    EXPECT_EQ(a.Code(), c.code) << c.name;
  }
}

// A label operand is the distance from the instruction's own first byte,
// wherever the label is: before, at, after, or at the end of the code.
TEST(AssemblerTest, LabelOffsetsCountFromTheInstruction) {
  Assembler a;
  Label start = a.Here();
  Label self = a.NewLabel();
  Label end = a.NewLabel();
  // The NOP takes two bytes, which puts the JMP at 2, the JZ at 8 and the JSR at 14. So the JZ to
  // the start is 0 - 8 = -8, and the JSR to the end at 20 is 20 - 14 = 6.
  a.Op(NOP);
  a.Bind(self).Jmp(self);
  a.Jz(start);
  a.Op(JSR, {end});
  // Bound after the last instruction, the label points one past the code, which is still a valid
  // target.
  a.Bind(end);
  const Bytes expected = {0x2D, 0x00,                                //
                          0x1D, 0x00, 0x00, 0x00, 0x00, 0x00,        // JMP 0
                          0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xF8,        // JZ -8
                          0x1E, 0x00, 0x00, 0x00, 0x00, 0x06};       // JSR +6, to the end
  EXPECT_EQ(a.Code(), expected);
}

// Header fields that a caller sets are written as given, even when they contradict the file: the
// size says 16 although the file has 13 + 2 = 15 bytes. A signature shorter than eight characters
// is padded with spaces.
TEST(AssemblerTest, HeaderFieldsCanBeBroken) {
  Assembler a;
  a.Retn();
  NcsHeader header;
  header.signature = "XY";
  header.t_opcode = 0x41;
  header.size = 16;
  const Bytes expected = {'X', 'Y', ' ', ' ', ' ', ' ', ' ', ' ', 0x41, 0, 0, 0, 16, 0x20, 0x00};
  EXPECT_EQ(a.Build(header), expected);
  EXPECT_EQ(MakeNcsFile({}).size(), kNcsHeaderSize);
  // Byte 12 is the low byte of the big-endian size, which counts the header too, so a file without
  // code has size 13.
  EXPECT_EQ(MakeNcsFile({})[12], 13);
}

// The message is compared whole, so a change of wording in the assembler has to be made here as
// well.
struct RefusedCase {
  const char* name;
  std::function<void(Assembler&)> write;
  std::string message;
};

// Refused operands name the instruction, and nothing of the instruction is
// left in the code.
TEST(AssemblerTest, RefusesOperandsThatDoNotFitTheFormat) {
  // The numeric rows use the first value past the limit: 65536 for 16 bits, 256 for 8 bits and
  // 2^32 for 32 bits, where both signed and unsigned values fit. The label made in the DESTRUCT
  // row is never bound, yet Code() must still succeed below because the refused instruction
  // doesn't count as a use.
  const std::vector<RefusedCase> cases = {
      {"missing", [](Assembler& a) { a.Op(CPTOPSP, {-4}); }, "CPTOPSP takes 2 operands (offset, size)"},
      {"extra", [](Assembler& a) { a.Op(RETN, {1}); }, "RETN takes no operands"},
      {"one", [](Assembler& a) { a.Op(JMP); }, "JMP takes 1 operand (offset)"},
      {"size16", [](Assembler& a) { a.Op(CPTOPSP, {-4, 65536}); }, "operand 2 of CPTOPSP must be 0 to 65535"},
      {"uint8", [](Assembler& a) { a.Op(ACTION, {1, 256}); }, "operand 2 of ACTION must be 0 to 255"},
      {"int32", [](Assembler& a) { a.Op(MOVSP, {int64_t{1} << 32}); },
       "operand 1 of MOVSP must be a 32-bit number (-2147483648 to 4294967295)"},
      {"label as size", [](Assembler& a) { a.Op(DESTRUCT, {4, a.NewLabel(), 0}); },
       "operand 2 of DESTRUCT must be a number"},
      {"const type", [](Assembler& a) { a.Op(CONST, TypeCode{0x07}, {1}); },
       "CONST takes the type I, F, S, O or E0 to E9"},
      {"const string", [](Assembler& a) { a.Op(CONST, kString, {1}); }, "operand 1 of CONST must be a string"},
      {"long string", [](Assembler& a) { a.Const(std::string(65536, 'x')); },
       "a string constant holds at most 65535 bytes"},
      {"equal type", [](Assembler& a) { a.Op(EQUAL, kInt); },
       "EQUAL takes a pair type: II, FF, OO, SS, TT or EE0 to EE9"},
      {"structure size", [](Assembler& a) { a.Op(NEQUAL, kStructStruct); }, "NEQUAL takes 1 operand (size)"},
      {"engine type", [](Assembler& a) { a.ConstEngine(10); }, "engine types are 0 to 9"},
  };
  for (const RefusedCase& c : cases) {
    Assembler a;
    // An accepted instruction comes first, so the check after the catch shows both that nothing
    // was added and that earlier code was kept.
    a.Op(NOP);
    try {
      c.write(a);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), c.message) << c.name;
    }
    EXPECT_EQ(a.Code(), (Bytes{0x2D, 0x00})) << c.name;
  }
}

// Jmp accepts an unbound label; the error comes from Code(). std::invalid_argument is also a
// std::logic_error, so the message is compared to tell which error was raised.
TEST(AssemblerTest, UnboundOrTwiceBoundLabelsAreProgrammingErrors) {
  Assembler a;
  Label nowhere = a.NewLabel("nowhere");
  a.Jmp(nowhere);
  try {
    a.Code();
    ADD_FAILURE() << "built with an unbound label";
  } catch (const std::logic_error& error) {
    EXPECT_STREQ(error.what(), "label 'nowhere' is used but never bound");
  }
  // The failed Code() leaves the assembler usable: binding the label now completes the same JMP.
  // The refused second Bind changes nothing, and the code is that one six-byte instruction.
  a.Bind(nowhere);
  EXPECT_THROW(a.Bind(nowhere), std::logic_error);
  EXPECT_EQ(a.Code().size(), 6u);
}

TEST(AssemblerTest, WriteFileWritesTheBuiltFile) {
  qrl_test::TempDir temp;
  Assembler a;
  a.Const("Hello").Action(1, 1).Retn();
  const std::string path = a.WriteFile(temp.Path("hello.ncs"));
  const std::string contents = qrl_test::ReadFile(path);
  const Bytes built = a.Build();
  // The text is converted to unsigned bytes before comparing, because char may be signed.
  EXPECT_EQ(Bytes(contents.begin(), contents.end()), built);
  EXPECT_THROW(a.WriteFile(temp.Path("missing/dir/x.ncs")), std::runtime_error);
}

// The output replaces the old file whole or not at all: a write that fails
// leaves the old file and no other.
TEST(AssemblerTest, AFailedWriteLeavesTheOldFile) {
  qrl_test::TempDir temp;
  const std::string path = temp.WriteFile("out.ncs", "the old program");
  Assembler a;
  a.Retn();
  {
    // The inner block ends the fault's scope before the checks and the later write, so that write
    // fails because of its path and not because of the fault.
    platform::ScopedFileFault failing(platform::FileFault::kWrite);
    EXPECT_THROW(a.WriteFile(path), std::runtime_error);
  }
  EXPECT_EQ(qrl_test::ReadFile(path), "the old program");
  // One entry in the folder means that no partly written or temporary file stayed beside the old
  // one.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.Path()), std::filesystem::directory_iterator()), 1);
  try {
    a.WriteFile(temp.Path("missing/dir/x.ncs"));
    ADD_FAILURE() << "wrote into a missing folder";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot write '" + temp.Path("missing/dir/x.ncs") + "': no such file or directory");
  }
}

}  // namespace
