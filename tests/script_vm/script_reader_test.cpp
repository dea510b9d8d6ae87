// Tests of QRScriptReader: loading NCS files, the cursor operations, the
// instruction length rule and HasGlobals, with the exact messages.
#include "script_vm/script_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "support/temp_dir.h"

namespace {

using ncs_asm::Assembler;
using script_vm::Opcode;
using script_vm::TypeCode;

void ExpectError(const std::function<void()>& body, const std::string& message) {
  try {
    body();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

std::string WriteFile(const qrl_test::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  return dir.WriteFile(name, std::string(bytes.begin(), bytes.end()));
}

TEST(ScriptReader, LoadsFileAndReadsBigEndianOperands) {
  qrl_test::TempDir dir;
  Assembler a;
  a.Const(0x01020304).Const(1.5f).Const("hi").Action(0x1234, 7);
  const std::string path = WriteFile(dir, "t.ncs", a.Build());
  QRScriptReader r(path);
  EXPECT_EQ(r.GetCodeSize(), 6u + 6u + 6u + 5u);
  EXPECT_EQ(r.GetName(), "");
  EXPECT_EQ(r.GetFixupMode(), NCSFixup_Unanalysed);
  uint8_t op, type;
  r.ReadInstruction(op, type);
  EXPECT_EQ(op, 0x04);
  EXPECT_EQ(type, 0x03);
  EXPECT_EQ(r.ReadINT32(), 0x01020304u);
  r.ReadInstruction(op, type);
  EXPECT_EQ(r.ReadFLOAT(), 1.5f);
  r.ReadInstruction(op, type);
  EXPECT_EQ(r.ReadINT16(), 2);
  EXPECT_EQ(r.ReadString(2), "hi");
  r.ReadInstruction(op, type);
  EXPECT_EQ(r.ReadINT16(), 0x1234);
  EXPECT_EQ(r.ReadINT8(), 7);
  EXPECT_EQ(r.GetRemaining(), 0u);
  EXPECT_EQ(r.ReadString(0), "");  // length 0 at the very end
  ExpectError([&] { r.ReadINT8(); }, "QRScriptReader::ReadINT8: Read failed.");
  ExpectError([&] { r.ReadINT16(); }, "QRScriptReader::ReadINT16: Read failed.");
  ExpectError([&] { r.ReadINT32(); }, "QRScriptReader::ReadINT32: Read failed.");
  ExpectError([&] { r.ReadFLOAT(); }, "QRScriptReader::ReadFLOAT: Read failed.");
  ExpectError([&] { r.ReadString(1); }, "QRScriptReader::ReadString: Read failed.");
  ExpectError([&] { r.ReadInstruction(op, type); }, "QRScriptReader::ReadInstruction: Read past end of file for Opcode.");
}

TEST(ScriptReader, HeaderChecks) {
  qrl_test::TempDir dir;
  const std::vector<uint8_t> code = {0x2D, 0x00};
  // Any signature is accepted.
  ncs_asm::NcsHeader odd;
  odd.signature = "\x01\x02zzzzzz";
  EXPECT_EQ(QRScriptReader(WriteFile(dir, "odd.ncs", ncs_asm::MakeNcsFile(code, odd))).GetCodeSize(), 2u);
  // A 13-byte file is a program with empty code.
  QRScriptReader empty(WriteFile(dir, "empty.ncs", ncs_asm::MakeNcsFile({})));
  EXPECT_EQ(empty.GetCodeSize(), 0u);
  EXPECT_EQ(empty.GetCode(), nullptr);
  ExpectError([&] { empty.ReadINT8(); }, "QRScriptReader::ReadINT8: Read failed.");

  std::vector<uint8_t> twelve = ncs_asm::MakeNcsFile({});
  twelve.pop_back();
  const std::string short_path = WriteFile(dir, "short.ncs", twelve);
  ExpectError([&] { QRScriptReader r(short_path); }, "Too short header in NCS file '" + short_path + "'.");

  ncs_asm::NcsHeader bad_t;
  bad_t.t_opcode = 0x43;
  const std::string t_path = WriteFile(dir, "t.ncs", ncs_asm::MakeNcsFile(code, bad_t));
  ExpectError([&] { QRScriptReader r(t_path); }, "Invalid T opcode in NCS file '" + t_path + "'.");

  ncs_asm::NcsHeader bad_size;
  bad_size.size = 16;  // the file is 15 bytes
  const std::string size_path = WriteFile(dir, "size.ncs", ncs_asm::MakeNcsFile(code, bad_size));
  ExpectError([&] { QRScriptReader r(size_path); }, "Invalid opcode T size operand in NCS file '" + size_path + "'.");

  const std::string missing = dir.Path("missing.ncs");
  ExpectError([&] { QRScriptReader r(missing); }, "Error opening NCS file '" + missing + "'.");

  // A path longer than the message buffer is cut to 299 characters.
  const std::string long_name = std::string(400, 'n');
  std::string expected = "Error opening NCS file '" + dir.Path(long_name);
  expected.resize(299);
  ExpectError([&] { QRScriptReader r(dir.Path(long_name)); }, expected);

  // The in-memory form checks the same.
  std::vector<uint8_t> image = ncs_asm::MakeNcsFile(code, bad_size);
  ExpectError([&] { QRScriptReader::FromFileImage(image, "mem"); }, "Invalid opcode T size operand in NCS file 'mem'.");
  image = ncs_asm::MakeNcsFile(code);
  EXPECT_EQ(QRScriptReader::FromFileImage(image, "mem")->GetCodeSize(), 2u);
}

TEST(ScriptReader, CursorOperations) {
  auto r = QRScriptReader::FromCode({1, 2, 3, 4});
  r->SetInstructionPointer(4);  // the end is valid
  EXPECT_EQ(r->GetRemaining(), 0u);
  ExpectError([&] { r->SetInstructionPointer(5); }, "QRScriptReader::SetInstructionPointer: Illegal InstructionPointer.");
  r->SetInstructionPointer(1);
  EXPECT_EQ(r->ReadINT8(), 2);
  ExpectError([&] { r->AdvanceInstructionPointer(3); }, "QRScriptReader::AdvanceInstructionPointer: Illegal Increment.");
  ExpectError([&] { r->AdvanceInstructionPointer(0xFFFFFFFFu); },
              "QRScriptReader::AdvanceInstructionPointer: Illegal Increment.");
  EXPECT_EQ(r->GetInstructionPointer(), 2u);  // a failed skip moves nothing
  r->PatchBYTE(3, 9);                          // the last byte
  r->SetInstructionPointer(3);
  EXPECT_EQ(r->ReadINT8(), 9);
  ExpectError([&] { r->PatchBYTE(4, 0); }, "QRScriptReader::PatchBYTE: Illegal Offset.");
  auto empty = QRScriptReader::FromCode({});
  ExpectError([&] { empty->PatchBYTE(0, 0); }, "QRScriptReader::PatchBYTE: Illegal Offset.");

  // Only the type byte missing: the opcode has been consumed.
  auto one = QRScriptReader::FromCode({0x2D});
  uint8_t op, type;
  ExpectError([&] { one->ReadInstruction(op, type); },
              "QRScriptReader::ReadInstruction: Read past end of file for TypeOpcode.");
  EXPECT_EQ(one->GetRemaining(), 0u);
}

struct LengthCase {
  std::vector<uint8_t> bytes;
  uint32_t length;     // 0: an error
  uint32_t consumed;
  const char* error;
};

TEST(ScriptReader, InstructionLengths) {
  const LengthCase cases[] = {
      {{0x01, 0x01}, 8, 2, nullptr},
      {{0x02, 0x03}, 2, 2, nullptr},
      {{0x04, 0x03}, 6, 2, nullptr},
      {{0x04, 0x05, 0x00, 0x03}, 7, 4, nullptr},
      {{0x04, 0x15}, 6, 2, nullptr},
      {{0x05, 0x00}, 5, 2, nullptr},
      {{0x0B, 0x24}, 4, 2, nullptr},
      {{0x0C, 0x20}, 2, 2, nullptr},
      {{0x0B, 0x39}, 2, 2, nullptr},
      {{0x1B, 0x00}, 6, 2, nullptr},
      {{0x21, 0x01}, 8, 2, nullptr},
      {{0x2C, 0x10}, 10, 2, nullptr},
      {{0x2D, 0x00}, 2, 2, nullptr},
      {{0x42, 0x00}, 5, 2, nullptr},
      {{0x04, 0x07}, 0, 0, "Illegal OP_CONST."},
      {{0x04, 0x1A}, 0, 0, "Illegal OP_CONST."},
      {{0x04, 0x05, 0x00}, 0, 0, "QRScriptReader::ReadINT16: Read failed."},
      {{0x0B, 0x25}, 0, 0, "Illegal OP_EQUAL."},
      {{0x0C, 0x03}, 0, 0, "Illegal OP_NEQUAL."},
      {{0x00, 0x00}, 0, 0, "Unrecognized opcode."},
      {{0x2E, 0x00}, 0, 0, "Unrecognized opcode."},
      {{0xFF, 0x00}, 0, 0, "Unrecognized opcode."},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    auto r = QRScriptReader::FromCode(c.bytes);
    uint8_t op, type;
    uint32_t consumed = 0;
    if (c.error == nullptr) {
      EXPECT_EQ(GetInstructionLength(*r, op, type, consumed), c.length);
      EXPECT_EQ(consumed, c.consumed);
      EXPECT_EQ(r->GetInstructionPointer(), c.consumed);
      EXPECT_EQ(op, c.bytes[0]);
    } else {
      ExpectError([&] { GetInstructionLength(*r, op, type, consumed); }, c.error);
    }
  }
}

TEST(ScriptReader, HasGlobals) {
  Assembler with;
  with.Const(1).Const("text").Op(Opcode::SAVEBP).Retn();
  auto a = QRScriptReader::FromCode(with.Code());
  EXPECT_TRUE(HasGlobals(*a));
  Assembler without;
  without.Const(1).Op(Opcode::EQUAL, TypeCode::kStructStruct, {8}).Retn();
  auto b = QRScriptReader::FromCode(without.Code());
  EXPECT_FALSE(HasGlobals(*b));
  EXPECT_FALSE(HasGlobals(*QRScriptReader::FromCode({})));
  // A SAVEBP hidden behind undecodable bytes is not reached.
  Assembler broken;
  broken.Const(1).Bytes({0x77, 0x00}).SaveBp();
  ExpectError([&] { HasGlobals(*QRScriptReader::FromCode(broken.Code())); }, "Unrecognized opcode.");
  // A cut-off instruction at the end fails the skip.
  ExpectError([&] { HasGlobals(*QRScriptReader::FromCode({0x1D, 0x00, 0x00})); },
              "QRScriptReader::AdvanceInstructionPointer: Illegal Increment.");
}

// HasGlobals as the length rule states it, through the reader's checked
// operations only; the quick scan must agree with it on any bytes.
std::string ReferenceHasGlobals(QRScriptReader& program) {
  try {
    program.SetInstructionPointer(0);
    while (program.GetRemaining() != 0) {
      uint8_t op, type;
      uint32_t consumed;
      const uint32_t length = GetInstructionLength(program, op, type, consumed);
      if (op == 0x2A) return "true";
      program.AdvanceInstructionPointer(length - consumed);
    }
    return "false";
  } catch (const std::runtime_error& e) {
    return e.what();
  }
}

TEST(ScriptReader, QuickHasGlobalsAgreesWithTheLengthRule) {
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    std::vector<uint8_t> code(random() % 24);
    for (uint8_t& byte : code) {
      const uint32_t r = random();
      byte = (r & 1) ? static_cast<uint8_t>((r >> 8) % 0x2F) : static_cast<uint8_t>((r >> 8) % 0x3D);
    }
    auto reference = QRScriptReader::FromCode(code);
    auto quick = QRScriptReader::FromCode(code);
    const std::string expected = ReferenceHasGlobals(*reference);
    std::string actual;
    try {
      actual = HasGlobals(*quick) ? "true" : "false";
    } catch (const std::runtime_error& e) {
      actual = e.what();
    }
    ASSERT_EQ(actual, expected) << testing::PrintToString(code);
    if (expected == "true" || expected == "false") {
      EXPECT_EQ(quick->GetInstructionPointer(), reference->GetInstructionPointer());
    }
  }
}

}  // namespace
