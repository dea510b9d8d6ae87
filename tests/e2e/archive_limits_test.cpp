// Copies out of archives with the real binary: a zip in the install folder's
// Data folder holds a 2DA that a module script looks up. A member that
// declares a huge size (a zip bomb, small on disk), one over a lowered
// -maxresourcesize, and one that does not fit the temporary folder are each
// refused with their warning before anything is written; the run goes on and
// leaves the temporary folder empty.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/res_type.h"
#include "ncs_asm/assembler.h"
#include "support/game_tree.h"
#include "support/run_program.h"
#include "support/zip_writer.h"

namespace {

using ncs_asm::Assembler;
using ncs_asm::Label;
using script_vm::TypeCode;

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

constexpr uint16_t kPrintString = 1;
constexpr uint16_t kGet2DAString = 710;

// "void main() { PrintString(Get2DAString("huge", "Label", 1)); }"
std::vector<uint8_t> LookupScript() {
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  a.Const(1).Const("Label").Const("huge").Action(kGet2DAString, 3).Action(kPrintString, 1);
  a.Retn();
  return a.Build();
}

// A table of about `rows` * 24 bytes whose row 1 is labelled "found".
std::string LargeTable(size_t rows) {
  std::string table = "2DA V2.0\n\nLabel    Cost\n0 first 1\n1 found 2\n";
  for (size_t row = 2; row < rows; ++row) table += std::to_string(row) + " padding_row 1234567\n";
  return table;
}

class ArchiveLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Directory("tmp");
    tree_.Directory("work");
    const std::vector<uint8_t> script = LookupScript();
    tree_.Erf("home/Modules/m1.mod", {{"lookup", RESTYPE_NCS, std::string(script.begin(), script.end())}});
  }

  qrl_test::RunRequest Request(const std::vector<std::string>& options) const {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = {"-nologo", "-installdir", tree_.Install(), "-home", tree_.Home()};
    request.args.insert(request.args.end(), options.begin(), options.end());
    for (const char* word : {"-module", "m1", "lookup"}) request.args.push_back(word);
    request.environment = {"HOME=" + tree_.Path("home"), "WINEPREFIX=" + tree_.Path("no-wine-prefix"),
                           "TMPDIR=" + tree_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    request.working_directory = tree_.Path("work");
    return request;
  }

  static qrl_test::RunResult Run(const qrl_test::RunRequest& request) {
    qrl_test::RunResult run = qrl_test::RunCommand(request);
    EXPECT_TRUE(run.started) << request.program;
    EXPECT_TRUE(run.exited) << "signal " << run.signal << (run.timed_out ? ", timed out" : "");
    EXPECT_EQ(run.err, "");
    return run;
  }

  // The two warnings of a refused copy, then the empty cell.
  static std::string Refused(const std::string& message) {
    return "WARNING: Exception '" + message + "' loading resource 'huge'.\n" +
           "WARNING: Failed to access 2DA 'huge' ('Label'/1): exception '" + message + "'.\n" +
           "PrintString: \n";
  }

  qrl_test::GameTree tree_;
};

TEST_F(ArchiveLimitsTest, MembersOverTheLimitAreRefusedBeforeAnythingIsWritten) {
  const std::string table = LargeTable(80000);  // about 1.9 MB, 200 KB deflated
  struct Case {
    std::string what;
    qrl_test::ZipMember member;
    std::vector<std::string> options;
    std::string printed;
  };
  const Case cases[] = {
      {"a member declaring 2 GiB", {"Tables/huge.2da", table, true, 0x80000000u}, {},
       Refused("Resource size 2147483648 exceeds the limit of 268435456 bytes (-maxresourcesize)")},
      {"a real table over a lowered limit", {"Tables/huge.2da", table}, {"-maxresourcesize", "1"},
       Refused("Resource size " + std::to_string(table.size()) +
               " exceeds the limit of 1048576 bytes (-maxresourcesize)")},
      {"the same table within the default limit", {"Tables/huge.2da", table}, {}, "PrintString: found\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(tree_.Zip("install/Data/bomb.zip", {c.member}).empty());
    ASSERT_LT(std::filesystem::file_size(tree_.Path("install/Data/bomb.zip")), 300000u);
    qrl_test::RunResult run = Run(Request(c.options));
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_GE(run.out.size(), c.printed.size()) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - c.printed.size()), c.printed) << run.out;
    EXPECT_TRUE(std::filesystem::is_empty(tree_.Path("tmp")));
  }
}

// The temporary folder is a 64 KiB file system of its own (a tmpfs mounted
// in a private mount namespace): a 1.9 MB copy does not fit and is refused
// with the folder's name.
TEST_F(ArchiveLimitsTest, CopyThatDoesNotFitTheTemporaryFolderIsRefused) {
  const std::string tmp = tree_.Path("tmp") + "/";
  const std::string mount = "mount -t tmpfs -o size=64k qrltmp \"$0\" && exec \"$@\"";
  qrl_test::RunRequest probe;
  probe.program = "/usr/bin/unshare";
  probe.args = {"-rm", "/bin/sh", "-c", mount, tmp, "/bin/true"};
  probe.environment = {"PATH=/usr/bin:/bin"};
  qrl_test::RunResult probed = qrl_test::RunCommand(probe);
  if (!probed.exited || probed.exit_code != 0)
    GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here (unshare -rm): " << probed.err;

  const std::string table = LargeTable(80000);
  ASSERT_FALSE(tree_.Zip("install/Data/tables.zip", {{"huge.2da", table}}).empty());
  qrl_test::RunRequest request = Request({});
  request.args.insert(request.args.begin(), request.program);
  request.args.insert(request.args.begin(), {"-rm", "/bin/sh", "-c", mount, tmp});
  request.program = probe.program;
  qrl_test::RunResult run = Run(request);
  EXPECT_EQ(run.exit_code, 0);
  const std::string printed =
      Refused("Not enough free space in '" + tmp + "' for a copy of " + std::to_string(table.size()) + " bytes");
  ASSERT_GE(run.out.size(), printed.size()) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - printed.size()), printed) << run.out;
}

}  // namespace
