#include "ncs_asm/listing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "support/temp_dir.h"
#include "support/realdata.h"

namespace {

using namespace ncs_asm;
using Bytes = std::vector<uint8_t>;

// A listing in the printer's own form, one line for each operand format and
// CONST kind, with the bytes it stands for.
const char kCanonical[] =
    "0000:  JSR loc_0016\n"
    "0006:  RETN\n"
    "loc_0008:\n"
    "0008:  CPDOWNSP.01 -8, 4\n"
    "0010:  JZ loc_0008\n"
    "loc_0016:\n"
    "0016:  CONSTI -7\n"
    "001C:  CONSTF 0.1\n"
    "0022:  CONSTF 0x7FC00001\n"
    "0028:  CONSTS \"a\\\"b\\\\\\n\\x01\\xFF\"\n"
    "0033:  CONSTO 0x7F000000\n"
    "0039:  CONSTE3 0x00000001\n"
    "003F:  RSADDE9\n"
    "0041:  ACTION 1017, 2\n"
    "0046:  EQUALTT 12\n"
    "004A:  NEQUALEE0\n"
    "004C:  ADDVV\n"
    "004E:  DESTRUCT 12, 4, 4\n"
    "0056:  STORE_STATE.0C 8, 0  ; resumes at loc_0062\n"
    "loc_0060:\n"
    "0060:  STORE_STATEALL.00  ; resumes at loc_0060\n"
    "loc_0062:\n"
    "0062:  MOVSP -4\n"
    "0068:  JMP loc_006E\n"
    "loc_006E:\n";

// Jump operands are big-endian and count from the start of the jump itself: JSR at 0000 plus 22
// gives 0016, and JZ at 0010 minus 8 gives 0008. The final JMP at 0068 plus 6 lands on 006E, the
// size of the code, which is why the listing ends with a label that has no instruction after it.
// Inserting a line in the middle shifts later PC fields and labels and any offset that spans it.
const Bytes kCanonicalCode = {
    0x1E, 0x00, 0x00, 0x00, 0x00, 0x16,                          // JSR +22
    0x20, 0x00,                                                  // RETN
    0x01, 0x01, 0xFF, 0xFF, 0xFF, 0xF8, 0x00, 0x04,              // CPDOWNSP.01 -8, 4
    0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xF8,                          // JZ -8
    0x04, 0x03, 0xFF, 0xFF, 0xFF, 0xF9,                          // CONSTI -7
    0x04, 0x04, 0x3D, 0xCC, 0xCC, 0xCD,                          // CONSTF 0.1
    0x04, 0x04, 0x7F, 0xC0, 0x00, 0x01,                          // CONSTF NaN bits
    0x04, 0x05, 0x00, 0x07, 'a', '"', 'b', '\\', '\n', 1, 0xFF,  // CONSTS
    0x04, 0x06, 0x7F, 0x00, 0x00, 0x00,                          // CONSTO
    0x04, 0x13, 0x00, 0x00, 0x00, 0x01,                          // CONSTE3
    0x02, 0x19,                                                  // RSADDE9
    0x05, 0x00, 0x03, 0xF9, 0x02,                                // ACTION 1017, 2
    0x0B, 0x24, 0x00, 0x0C,                                      // EQUALTT 12
    0x0C, 0x30,                                                  // NEQUALEE0
    0x14, 0x3A,                                                  // ADDVV
    0x21, 0x00, 0x00, 0x0C, 0x00, 0x04, 0x00, 0x04,              // DESTRUCT
    0x2C, 0x0C, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,  // STORE_STATE
    0x1C, 0x00,                                                  // STORE_STATEALL
    0x1B, 0x00, 0xFF, 0xFF, 0xFF, 0xFC,                          // MOVSP -4
    0x1D, 0x00, 0x00, 0x00, 0x00, 0x06,                          // JMP to the end
};

TEST(ListingTest, CanonicalListingAssemblesToItsBytesAndPrintsBackTheSame) {
  EXPECT_EQ(AssembleListing(kCanonical), kCanonicalCode);
  DisassemblyStats stats;
  EXPECT_EQ(DisassembleCode(kCanonicalCode, &stats), kCanonical);
  // Label lines are not counted, only the 20 decoded instructions.
  EXPECT_EQ(stats.instructions, 20u);
  EXPECT_EQ(stats.data_bytes, 0u);
}

// Hand-written forms: no PC field, own label names, lower case, labels on
// the instruction's line, comments, hex numbers, spaces around commas.
TEST(ListingTest, AcceptsTheHandWrittenForms) {
  // The first three instructions take 6, 2 and 6 bytes, so main is at 8 and loop at 14. CONSTF,
  // CONSTS and CPTOPSP add 6, 7 and 8 bytes, putting jnz at 35, and 14 - 35 = -21 is the FFFFFFEB
  // expected below. The jsr uses main before its definition, so labels must resolve forwards as
  // well as backwards.
  const char listing[] =
      "; the entry code\n"
      "        jsr main        ; call\n"
      "        RETN\n"
      "main:   CONSTI 0x10\n"
      "loop:\n"
      "        CONSTF 2        ; an integer literal is the float 2.0\n"
      "        CONSTS \"x;y\"   ; ';' inside a string is no comment\n"
      "        CPTOPSP -4 ,4\n"
      "        jnz loop\n"
      "        DB 2e, 00 42\n"
      "\n";
  const Bytes expected = {
      0x1E, 0x00, 0x00, 0x00, 0x00, 0x08,              //
      0x20, 0x00,                                      //
      0x04, 0x03, 0x00, 0x00, 0x00, 0x10,              // main
      0x04, 0x04, 0x40, 0x00, 0x00, 0x00,              // loop
      0x04, 0x05, 0x00, 0x03, 'x', ';', 'y',           //
      0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFC, 0x00, 0x04,  //
      0x25, 0x00, 0xFF, 0xFF, 0xFF, 0xEB,              // back to loop: -21
      0x2E, 0x00, 0x42,
  };
  EXPECT_EQ(AssembleListing(listing), expected);
}

// Every opcode with every type byte that decodes: the printed word reads
// back as the same two bytes, so no word is ambiguous.
TEST(ListingTest, EveryInstructionWordReadsBackAsItsOpcodeAndType) {
  // Counts the pairs that were really compared, because the two skips below would otherwise let
  // the test pass without checking anything.
  size_t checked = 0;
  for (int opcode = 0; opcode < 256; ++opcode) {
    const script_vm::OpcodeInfo info = script_vm::LookupOpcode(static_cast<uint8_t>(opcode));
    if (info.mnemonic.empty()) continue;
    for (int type = 0; type < 256; ++type) {
      // Sixteen bytes exceed the longest fixed form, the 10 bytes of STORE_STATE. The zeros serve
      // as operands, and for CONSTS they are a length of 0, giving an empty string of 4 bytes in
      // all.
      Bytes code(16, 0);
      code[0] = static_cast<uint8_t>(opcode);
      code[1] = static_cast<uint8_t>(type);
      Instruction in;
      std::string error;
      // A type byte the opcode does not accept, such as EQUAL with 0x25, has no word to test.
      if (!DecodeInstruction(code, 0, in, error)) continue;
      // Cut the padding off, or the unused zeros would be listed as DB lines after the
      // instruction.
      code.resize(in.length);
      const std::string listing = DisassembleCode(code);
      ASSERT_EQ(AssembleListing(listing), code) << listing;
      ++checked;
    }
  }
  EXPECT_GT(checked, 44u * 200);
}

struct WordCase {
  uint8_t opcode;
  uint8_t type;
  const char* word;
};

// The suffix depends on the opcode as well as the type byte: 0x10 is E0 after RSADD but .10 after
// STORE_STATEALL. A type without letters for its opcode falls back to two hex digits, as in
// ADD.07, so no type byte is lost in print.
TEST(ListingTest, InstructionWordsAreTheTraceSpellings) {
  const WordCase cases[] = {
      {0x14, 0x20, "ADDII"},        {0x14, 0x26, "ADDFI"},       {0x04, 0x05, "CONSTS"},
      {0x20, 0x00, "RETN"},         {0x2D, 0x01, "NOP.01"},      {0x14, 0x07, "ADD.07"},
      {0x02, 0x10, "RSADDE0"},      {0x0B, 0x39, "EQUALEE9"},    {0x1C, 0x10, "STORE_STATEALL.10"},
      {0x2C, 0x20, "STORE_STATE.20"}, {0x0C, 0x24, "NEQUALTT"},  {0x14, 0xFF, "ADD.FF"},
  };
  for (const WordCase& c : cases) EXPECT_EQ(InstructionWord(c.opcode, c.type), c.word);
}

// The line counts from 1 and includes blank lines; the message is the text without the "line N: "
// prefix.
struct ErrorCase {
  const char* listing;
  size_t line;
  const char* message;
};

// Each listing is refused with its line and message.
void ExpectListingErrors(std::span<const ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    try {
      AssembleListing(c.listing);
      ADD_FAILURE() << c.listing << ": accepted";
    } catch (const ListingError& error) {
      EXPECT_EQ(error.line(), c.line) << c.listing;
      EXPECT_EQ(error.message(), c.message) << c.listing;
      EXPECT_EQ(std::string(error.what()), "line " + std::to_string(c.line) + ": " + c.message);
    }
  }
}

TEST(ListingTest, BadListingsNameTheLineAndTheFault) {
  const ErrorCase cases[] = {
      {"RETN\nFOO 1\n", 2, "unknown instruction 'FOO'"},
      {"ADDXX\n", 1, "unknown instruction 'ADDXX'"},
      {"T 13\n", 1, "unknown instruction 'T'"},
      {"NOP\n\nJMP nowhere\nJMP away\n", 3, "undefined label 'nowhere'"},
      {"a:\nNOP\na: RETN\n", 3, "label 'a' defined twice (first on line 1)"},
      {"CPTOPSP -4\n", 1, "CPTOPSP takes 2 operands (offset, size)"},
      {"CPTOPSP -4, 70000\n", 1, "operand 2 of CPTOPSP must be 0 to 65535"},
      {"CONSTI 12x\n", 1, "bad number '12x'"},
      {"CONSTF 1.5.2\n", 1, "bad float '1.5.2'"},
      {"CONSTF 1e39\n", 1, "float '1e39' out of range"},
      {"CONSTS \"abc\n", 1, "unterminated string"},
      {"CONSTS \"a\\qb\"\n", 1, "bad escape '\\q' in string"},
      {"CONSTS \"a\\x4\"\n", 1, "\\x takes two hex digits"},
      {"CONSTI \"a\"\n", 1, "operand 1 of CONST must be a number"},
      {"CONST.07 1\n", 1, "CONST takes the type I, F, S, O or E0 to E9"},
      {"EQUALI\n", 1, "EQUAL takes a pair type: II, FF, OO, SS, TT or EE0 to EE9"},
      {"ACTION 1,\n", 1, "empty operand"},
      {"DB 123\n", 1, "DB takes bytes of two hex digits each, not '123'"},
      {"12 RETN\n", 1, "a line starts with a PC field ('0010:'), a label or an instruction"},
      {"JMP 1abc\n", 1, "bad number '1abc'"},
  };
  ExpectListingErrors(cases);
}

// With a namer, an ACTION names its action and its prototype; the parser
// reads that form back to the same bytes (the number in the parentheses
// counts, the name is for the reader), and an action the namer does not
// know stays a number.
TEST(ListingTest, NamedActionsPrintWithTheirPrototypeAndReadBack) {
  const Bytes code = {
      0x05, 0x00, 0x00, 0xEE, 0x00,  // ACTION 238, 0
      0x05, 0x00, 0x00, 0x01, 0x01,  // ACTION 1, 1
      0x05, 0x00, 0x10, 0x00, 0x02,  // ACTION 4096, 2
  };
  DisassemblyOptions options;
  options.name_action = [](uint32_t action, ActionName& name) {
    if (action == 238) name = {"GetEnteringObject", "object", ""};
    if (action == 1) name = {"PrintString", "void", "string sString;int nMore=0"};
    return action == 238 || action == 1;
  };
  const std::string listing = DisassembleCode(code, nullptr, options);
  EXPECT_EQ(listing,
            "0000:  ACTION GetEnteringObject (238), 0 args -> object\n"
            "0005:  ACTION PrintString (1), 1 arg -> void  ; (string sString, int nMore=0)\n"
            "000A:  ACTION 4096, 2\n");
  EXPECT_EQ(AssembleListing(listing), code);
  EXPECT_EQ(DisassembleCode(code), "0000:  ACTION 238, 0\n0005:  ACTION 1, 1\n000A:  ACTION 4096, 2\n");
  // Shorter hand-written forms of the same.
  EXPECT_EQ(AssembleListing("ACTION GetEnteringObject(238), 0\naction PrintString (1), 1 args\n"
                            "ACTION Anything ( 4096 ), 2 -> int\n"),
            code);
}

TEST(ListingTest, BadNamedActionsNameTheFault) {
  const ErrorCase cases[] = {
      {"ACTION PrintString, 1\n", 1, "a named action is written 'Name (number), count args -> type', not 'PrintString'"},
      {"ACTION PrintString (1, 1\n", 1,
       "a named action is written 'Name (number), count args -> type', not 'PrintString (1'"},
      {"ACTION PrintString (x), 1 arg\n", 1, "operand 1 of ACTION must be a number"},
      {"ACTION PrintString (1), 1 arg -> void void\n", 1, "a named action's count is written 'count args -> type'"},
      {"ACTION PrintString (1), one arg\n", 1, "operand 2 of ACTION must be a number"},
  };
  ExpectListingErrors(cases);
}

struct DataCase {
  const char* name;
  Bytes code;
  const char* listing;
};

// Bytes that do not decode are shown, with the reason, and decoding goes on
// at the next byte.
TEST(ListingTest, UndecodableBytesAreListedAsData) {
  // Neighbouring bytes with the same reason share a DB line, and a new reason starts a new one. In
  // "string past the end", 04 claims a 5-byte text with one byte left, then 05 needs 5 bytes with
  // four left, so both fail alike and print as DB 04 05. The opcode is judged before the missing
  // type byte: a lone last 61 is unrecognized, while a lone last 0D runs past the end.
  const DataCase cases[] = {
      {"unknown opcodes", {0x2E, 0x00, 0x20, 0x00}, "0000:  DB 2E 00  ; Unrecognized opcode.\n0002:  RETN\n"},
      {"const type", {0x04, 0x2E, 0x20, 0x00},
       "0000:  DB 04  ; Illegal OP_CONST.\n0001:  DB 2E  ; Unrecognized opcode.\n0002:  RETN\n"},
      {"equal type", {0x0C, 0x00, 0x20, 0x00},
       "0000:  DB 0C  ; Illegal OP_NEQUAL.\n0001:  DB 00  ; Unrecognized opcode.\n0002:  RETN\n"},
      {"truncated", {0x20, 0x00, 0x1D, 0x00, 0x00},
       "0000:  RETN\n0002:  DB 1D  ; instruction runs past the end of the code\n"
       "0003:  DB 00 00  ; Unrecognized opcode.\n"},
      {"string past the end", {0x04, 0x05, 0x00, 0x05, 'a'},
       "0000:  DB 04 05  ; instruction runs past the end of the code\n0002:  DB 00  ; Unrecognized opcode.\n"
       "0003:  DB 05  ; instruction runs past the end of the code\n0004:  DB 61  ; Unrecognized opcode.\n"},
      {"T opcode", {0x42, 0x00, 0x00, 0x00, 0x0D},
       "0000:  DB 42  ; T opcode inside the code\n0001:  DB 00 00 00  ; Unrecognized opcode.\n"
       "0004:  DB 0D  ; instruction runs past the end of the code\n"},
  };
  for (const DataCase& c : cases) {
    DisassemblyStats stats;
    EXPECT_EQ(DisassembleCode(c.code, &stats), c.listing) << c.name;
    EXPECT_GT(stats.data_bytes, 0u) << c.name;
    EXPECT_EQ(AssembleListing(c.listing), c.code) << c.name;  // the listing still gives the bytes
  }
}

// Targets that are no instruction start (the VM allows jumping there) or lie
// outside the code keep their numeric offset.
TEST(ListingTest, JumpsToNoInstructionKeepTheirOffset) {
  // From their own starts the jumps aim at byte 3, at 6 - 16 = -10 and at 12 + 256 = 268, in a
  // code of 24 bytes. MOVSP 6 at 0x12 would reach 0x18, the end of the code, where a jump would
  // get a label, so it shows that stack offsets are never turned into labels.
  const Bytes code = {
      0x1D, 0x00, 0x00, 0x00, 0x00, 0x03,  // JMP into its own operand
      0x1E, 0x00, 0xFF, 0xFF, 0xFF, 0xF0,  // JSR before the start
      0x25, 0x00, 0x00, 0x00, 0x01, 0x00,  // JNZ past the end
      0x1B, 0x00, 0x00, 0x00, 0x00, 0x06,  // MOVSP 6: not a code offset
  };
  EXPECT_EQ(DisassembleCode(code),
            "0000:  JMP 3\n"
            "0006:  JSR -16\n"
            "000C:  JNZ 256\n"
            "0012:  MOVSP 6\n");
}

TEST(ListingTest, FloatsPrintShortestAndReadBackExactly) {
  // Entry i of patterns belongs to entry i of texts, and the loop runs to the length of patterns,
  // so extend both together. NaNs are expected as raw bits because a plain "nan" would lose the
  // sign and payload, and -0 must keep its sign to give back 0x80000000.
  const uint32_t patterns[] = {0x00000000, 0x80000000, 0x3F800000, 0x3DCCCCCD, 0x7F7FFFFF, 0x00000001,
                               0x7F800000, 0xFF800000, 0x7FC00000, 0xFFC12345, 0xC0490FDB};
  const char* texts[] = {"0", "-0", "1", "0.1", "3.4028235e+38", "1e-45", "inf", "-inf", "0x7FC00000", "0xFFC12345",
                         "-3.1415927"};
  for (size_t i = 0; i < std::size(patterns); ++i) {
    const uint32_t bits = patterns[i];
    const Bytes code = {0x04, 0x04, static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
                        static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    const std::string listing = DisassembleCode(code);
    EXPECT_EQ(listing, std::string("0000:  CONSTF ") + texts[i] + "\n");
    EXPECT_EQ(AssembleListing(listing), code) << listing;
  }
}

// The PC field always starts with a decimal digit, so it is never read as a
// label: a code of 0xA000 bytes or more gets five digits everywhere.
TEST(ListingTest, PcFieldWidthKeepsADigitFirst) {
  Bytes code;
  for (int i = 0; i < 0x5000; ++i) code.insert(code.end(), {0x2D, 0x00});
  code.insert(code.end(), {0x1D, 0x00, 0xFF, 0xFF, 0xFF, 0xFE});  // JMP back to the last NOP at 9FFE
  const std::string listing = DisassembleCode(code);
  EXPECT_EQ(listing.substr(0, 13), "00000:  NOP\n0");
  EXPECT_NE(listing.find("loc_09FFE:\n09FFE:  NOP\n0A000:  JMP loc_09FFE\n"), std::string::npos);
  EXPECT_EQ(AssembleListing(listing), code);
}

TEST(ListingTest, FileListingNotesABrokenHeader) {
  Assembler a;
  a.Retn();
  EXPECT_EQ(DisassembleFile(a.Build()), "; NCS file \"NCS V1.0\", 15 bytes\n0000:  RETN\n");
  // The signature is built with an explicit length because it contains a zero byte, and its 4
  // bytes come out padded with spaces to 8. Each wrong header field only adds a comment line, and
  // the code after the header is still listed. The true size is 15: 13 bytes of header and 2 of
  // RETN.
  NcsHeader broken;
  broken.signature = std::string("NC\0\xE9", 4);
  broken.t_opcode = 0x41;
  broken.size = 99;
  EXPECT_EQ(DisassembleFile(a.Build(broken)),
            "; NCS file \"NC\\x00\\xE9    \", 15 bytes\n"
            "; T opcode 0x41, not 0x42\n"
            "; T size operand 99, but the file has 15 bytes\n"
            "0000:  RETN\n");
  EXPECT_EQ(DisassembleFile(MakeNcsFile({})), "; NCS file \"NCS V1.0\", 13 bytes\n");
  // One byte short of a header is an error, whereas the bare 13-byte header above is a valid file
  // with no code.
  const Bytes short_file(12, 0);
  try {
    DisassembleFile(short_file);
    ADD_FAILURE() << "a 12-byte file was listed";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "not an NCS file: 12 bytes, shorter than the 13-byte header");
  }
}

// Every compiled script of the game decodes completely, and its listing
// assembles back to exactly its code.
TEST(ListingRealDataTest, EveryRealScriptDisassemblesCompletelyAndAssemblesBack) {
  QRL_REQUIRE_REALDATA("ncs");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QRL_REALDATA_DIR "/ncs")) {
    const std::string contents = qrl_test::ReadFile(entry.path());
    const Bytes file(contents.begin(), contents.end());
    ASSERT_GE(file.size(), kNcsHeaderSize) << entry.path();
    DisassemblyStats stats;
    const std::string listing = DisassembleFile(file, &stats);
    EXPECT_EQ(stats.data_bytes, 0u) << entry.path();
    EXPECT_GT(stats.instructions, 0u) << entry.path();
    // Both header complaints start with "; T ", so one search covers the wrong opcode and the
    // wrong size.
    EXPECT_EQ(listing.find("; T "), std::string::npos) << entry.path();  // a valid header
    // Compares the whole file, so the header that MakeNcsFile writes for the reassembled code must
    // match the original as well.
    EXPECT_EQ(MakeNcsFile(AssembleListing(listing)), file) << entry.path();
    ++files;
  }
  // An exact count makes an empty or incomplete directory fail instead of passing unnoticed; it
  // has to change whenever the set of scripts does.
  EXPECT_EQ(files, 60u);
}

}  // namespace
