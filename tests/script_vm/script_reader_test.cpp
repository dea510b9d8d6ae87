// Tests of QRScriptReader: loading NCS files, the code patch of the
// parameter analysis and HasGlobals, with the exact messages.
#include "script_vm/script_reader.h"

#include <gtest/gtest.h>

#include <functional>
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

TEST(ScriptReader, LoadsFileWithItsCodeAfterTheHeader) {
  qrl_test::TempDir dir;
  Assembler a;
  a.Const(0x01020304).Const("hi").Retn();
  const std::vector<uint8_t> code = a.Code();
  const std::string path = WriteFile(dir, "t.ncs", a.Build());
  QRScriptReader r(path);
  EXPECT_EQ(r.GetCodeSize(), 6u + 6u + 2u);
  EXPECT_EQ(std::vector<uint8_t>(r.GetCodeSpan().begin(), r.GetCodeSpan().end()), code);
  EXPECT_EQ(r.GetName(), "");
  EXPECT_EQ(r.GetFixupMode(), NCSFixup_Unanalysed);
  // The padding after the code reads as zeros.
  for (uint32_t i = 0; i < QRScriptReader::CODE_PADDING; ++i) EXPECT_EQ(r.GetPaddedCode()[r.GetCodeSize() + i], 0);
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
  EXPECT_TRUE(empty.GetCodeSpan().empty());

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

TEST(ScriptReader, PatchWritesOnlyInsideTheCode) {
  auto r = QRScriptReader::FromCode({1, 2, 3, 4});
  r->PatchBYTE(3, 9);  // the last byte
  EXPECT_EQ(r->GetCodeSpan()[3], 9);
  ExpectError([&] { r->PatchBYTE(4, 0); }, "QRScriptReader::PatchBYTE: Illegal Offset.");
  auto empty = QRScriptReader::FromCode({});
  EXPECT_EQ(empty->GetCode(), nullptr);
  ExpectError([&] { empty->PatchBYTE(0, 0); }, "QRScriptReader::PatchBYTE: Illegal Offset.");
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
  // A cut-off instruction at the end fails the skip over it; a lone opcode
  // byte and a cut-off text length fail their reads.
  ExpectError([&] { HasGlobals(*QRScriptReader::FromCode({0x1D, 0x00, 0x00})); },
              "QRScriptReader::AdvanceInstructionPointer: Illegal Increment.");
  ExpectError([&] { HasGlobals(*QRScriptReader::FromCode({0x20, 0x00, 0x04, 0x05, 0x00, 0x09, 'a'})); },
              "QRScriptReader::AdvanceInstructionPointer: Illegal Increment.");
  ExpectError([&] { HasGlobals(*QRScriptReader::FromCode({0x20, 0x00, 0x2A})); },
              "QRScriptReader::ReadInstruction: Read past end of file for TypeOpcode.");
  ExpectError([&] { HasGlobals(*QRScriptReader::FromCode({0x04, 0x05, 0x00})); },
              "QRScriptReader::ReadINT16: Read failed.");
  // The T opcode is skipped as five bytes.
  EXPECT_TRUE(HasGlobals(*QRScriptReader::FromCode({0x42, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00})));
}

}  // namespace
