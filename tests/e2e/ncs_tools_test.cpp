// ncsasm and ncsdis as a user runs them: a listing assembled into a file in a
// temporary directory, the file listed again, and the failures of both.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/realdata.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// The directory macro has to expand to a string literal, because the program name is joined to it
// as an adjacent literal.
const std::string kAssembler = QRL_BINARY_DIR "/ncsasm";
const std::string kDisassembler = QRL_BINARY_DIR "/ncsdis";

// main(int n) prints "Hi" and returns n, in the printer's own form: jump
// targets are labels, actions named from the action table.
const char kListing[] =
    "0000:  RSADDI\n"
    "0002:  JSR loc_000A\n"
    "0008:  RETN\n"
    "loc_000A:\n"
    "000A:  CONSTS \"Hi\"\n"
    "0010:  ACTION PrintString (1), 1 arg -> void  ; (string sString)\n"
    "0015:  CPTOPSP -4, 4\n"
    "001D:  CPDOWNSP -12, 4\n"
    "0025:  MOVSP -8\n"
    "002B:  RETN\n";

// The lengths 13 and 45 are given because the bytes contain zeros, at which a plain C string would
// end. Numbers are big-endian: the header's last four bytes hold 0x3A = 58, the whole file, 13 +
// 45. Any change to the code must update the 45, the 0x3A and the "58 bytes" expected of the
// disassembler. The listing's offsets start after the header, and a jump counts from its own
// instruction: JSR at 0002 plus 8 gives L000A.
const std::string kFile = std::string("NCS V1.0\x42\x00\x00\x00\x3A", 13) +
                          std::string("\x02\x03"                               // RSADDI
                                      "\x1E\x00\x00\x00\x00\x08"               // JSR +8
                                      "\x20\x00"                               // RETN
                                      "\x04\x05\x00\x02Hi"                     // CONSTS "Hi"
                                      "\x05\x00\x00\x01\x01"                   // ACTION 1, 1
                                      "\x03\x00\xFF\xFF\xFF\xFC\x00\x04"       // CPTOPSP -4, 4
                                      "\x01\x00\xFF\xFF\xFF\xF4\x00\x04"       // CPDOWNSP -12, 4
                                      "\x1B\x00\xFF\xFF\xFF\xF8"               // MOVSP -8
                                      "\x20\x00",                              // RETN
                                      45);

// Runs one tool inside `directory`, so tests can pass bare file names and find them repeated
// unchanged in the messages. A tool that dies by a signal fails here, which keeps a crash from
// passing as an ordinary error status.
qrl_test::RunResult RunTool(const std::string& program, const std::vector<std::string>& args,
                            const std::string& directory) {
  qrl_test::RunRequest request;
  request.program = program;
  request.args = args;
  request.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  request.working_directory = directory;
  qrl_test::RunResult result = qrl_test::RunCommand(request);
  EXPECT_TRUE(result.started) << program;
  EXPECT_TRUE(result.exited) << program << ": signal " << result.signal;
  return result;
}

TEST(NcsToolsTest, AssembledFileListsBackAsTheListing) {
  qrl_test::TempDir dir;
  dir.WriteFile("main.nasm", kListing);
  qrl_test::RunResult assembled = RunTool(kAssembler, {"main.nasm", "main.ncs"}, dir.Path());
  EXPECT_EQ(assembled.exit_code, 0);
  // Joining both streams checks in one step that a successful assembly is silent.
  EXPECT_EQ(assembled.out + assembled.err, "");
  EXPECT_EQ(qrl_test::ReadFile(dir.Path("main.ncs")), kFile);

  qrl_test::RunResult listed = RunTool(kDisassembler, {"main.ncs"}, dir.Path());
  EXPECT_EQ(listed.exit_code, 0);
  // The listing serves as input and as expected output, so it must stay exactly as the
  // disassembler prints it, spacing and hexadecimal digits included.
  EXPECT_EQ(listed.out, std::string("; NCS file \"NCS V1.0\", 58 bytes\n") + kListing);
  EXPECT_EQ(listed.err, "");
}

// Every compiled script of the game, listed by ncsdis with its actions
// named, assembles back with ncsasm to exactly its bytes.
TEST(NcsToolsTest, EveryRealScriptListsAndAssemblesBackToItsBytes) {
  QRL_REQUIRE_REALDATA("ncs");
  qrl_test::TempDir dir;
  size_t files = 0;
  size_t named_actions = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QRL_REALDATA_DIR "/ncs")) {
    qrl_test::RunResult listed = RunTool(kDisassembler, {entry.path().string()}, dir.Path());
    ASSERT_EQ(listed.exit_code, 0) << entry.path() << listed.err;
    // Every action of a real script is in the table: none is a bare number.
    for (size_t at = listed.out.find("ACTION "); at != std::string::npos; at = listed.out.find("ACTION ", at + 1)) {
      const char first = listed.out[at + 7];
      EXPECT_FALSE(first >= '0' && first <= '9') << entry.path() << ": " << listed.out.substr(at, 40);
      ++named_actions;
    }
    dir.WriteFile("listing.nasm", listed.out);
    qrl_test::RunResult assembled = RunTool(kAssembler, {"listing.nasm", "back.ncs"}, dir.Path());
    ASSERT_EQ(assembled.exit_code, 0) << entry.path() << assembled.err;
    EXPECT_EQ(qrl_test::ReadFile(dir.Path("back.ncs")), qrl_test::ReadFile(entry.path())) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 60u);
  EXPECT_GT(named_actions, 0u);
}

TEST(NcsToolsTest, BadListingFailsWithFileAndLineAndWritesNothing) {
  qrl_test::TempDir dir;
  dir.WriteFile("bad.nasm", "RETN\nCONSTI 1, 2\n");
  qrl_test::RunResult run = RunTool(kAssembler, {"bad.nasm", "bad.ncs"}, dir.Path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ncsasm: bad.nasm:2: CONST takes 1 operand (value)\n");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("bad.ncs")));

  run = RunTool(kAssembler, {"missing.nasm", "x.ncs"}, dir.Path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ncsasm: cannot read 'missing.nasm'\n");
  // A missing output name is a usage error with status 2, even though this listing would also fail
  // to assemble with status 1.
  EXPECT_EQ(RunTool(kAssembler, {"bad.nasm"}, dir.Path()).exit_code, 2);
}

TEST(NcsToolsTest, DisassemblerRefusesWhatIsNoNcsFile) {
  qrl_test::TempDir dir;
  // Eight characters of signature and one more byte make 9, so the file ends before the four size
  // bytes.
  dir.WriteFile("short.ncs", "NCS V1.0\x42");
  qrl_test::RunResult run = RunTool(kDisassembler, {"short.ncs"}, dir.Path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "ncsdis: short.ncs: not an NCS file: 9 bytes, shorter than the 13-byte header\n");
  run = RunTool(kDisassembler, {"missing.ncs"}, dir.Path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ncsdis: cannot read 'missing.ncs'\n");
  EXPECT_EQ(RunTool(kDisassembler, {}, dir.Path()).exit_code, 2);
}

// Inputs that are no file to read, or too large, fail with a message and
// status 1, never a crash or a run without end; an output file that exists
// is left as it was.
TEST(NcsToolsTest, UnreadableInputsFailWithAMessageAndTouchNoOutput) {
  qrl_test::TempDir dir;
  dir.MakeDirectory("folder");
  // Asserted, since without the FIFO its case below would test a missing file instead. Nothing
  // ever writes to it, so a tool that simply opened it for reading would block.
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  dir.WriteFile("keep.ncs", "old contents");
  // 16 MiB plus one byte, the smallest size over the limit.
  std::filesystem::resize_file(dir.WriteFile("huge.ncs", ""), (16u << 20) + 1);  // sparse
  struct Case {
    std::string input;
    std::string reason;
  };
  // /proc/self/mem reports itself as a regular file but cannot be read at offset 0, so it gets
  // past the file type check and reaches the read error.
  for (const Case& c : {Case{"folder", ": a directory"}, Case{"fifo", ": not a regular file"},
                        Case{"/dev/zero", ": not a regular file"}, Case{"/proc/self/mem", ": read error"}}) {
    SCOPED_TRACE(c.input);
    qrl_test::RunResult run = RunTool(kAssembler, {c.input, "keep.ncs"}, dir.Path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "ncsasm: cannot read '" + c.input + "'" + c.reason + "\n");
    // The old contents survive only if the output is not truncated before the input has been read.
    EXPECT_EQ(qrl_test::ReadFile(dir.Path("keep.ncs")), "old contents");
    run = RunTool(kDisassembler, {c.input}, dir.Path());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "ncsdis: cannot read '" + c.input + "'" + c.reason + "\n");
  }
  qrl_test::RunResult run = RunTool(kDisassembler, {"huge.ncs"}, dir.Path());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "ncsdis: cannot read 'huge.ncs': larger than 16 MiB\n");
}

}  // namespace
