// A module's own description decides its view, run with the real binary:
// module.ifo in the module archive names two HAKs, a campaign and a custom
// talk table, and the script prints what each of them changes. -nohaks
// drops the HAKs only; a damaged module.ifo is one warning and the module
// loads as it would without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/res_type.h"
#include "ncs_asm/assembler.h"
#include "support/game_tree.h"
#include "support/run_program.h"
#include "support/tlk_writer.h"

namespace {

using ncs_asm::Assembler;
using ncs_asm::Label;
using script_vm::TypeCode;

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";

constexpr uint16_t kPrintString = 1;
constexpr uint16_t kGetStringByStrRef = 239;
constexpr uint16_t kGet2DAString = 710;
constexpr ResType kIfo = ResType{2014};

// "void main() { PrintString(Get2DAString(...)); ... }" for the three
// tables and the alternate talk table's entry 1.
std::string ShowScript() {
  Assembler a;
  Label main = a.NewLabel("main");
  a.Jsr(main).Retn();
  a.Bind(main);
  for (const char* table : {"src", "order", "camp"})
    a.Const(0).Const("Label").Const(table).Action(kGet2DAString, 3).Action(kPrintString, 1);
  a.Const(0).Const(0x01000001).Action(kGetStringByStrRef, 2).Action(kPrintString, 1);
  a.Retn();
  std::vector<uint8_t> bytes = a.Build();
  return std::string(bytes.begin(), bytes.end());
}

std::string Table(const std::string& value) { return "2DA V2.0\n\nLabel\n0 \"" + value + "\"\n"; }

const std::string kGuid = "0123456789abcdef";

std::string ModuleInfo() {
  qrl_test::GffWriter info("IFO ");
  size_t first = info.AddStruct(8);
  info.AddString(first, "Mod_Hak", "H1");
  size_t second = info.AddStruct(8);
  info.AddString(second, "Mod_Hak", "h2");
  info.AddList(0, "Mod_HakList", {first, second});
  info.AddString(0, "Mod_Hak", "ignored_when_the_list_is_there");
  info.AddVoid(0, "Campaign_ID", kGuid);
  info.AddString(0, "Mod_CustomTlk", "custom");
  return info.Build();
}

class ModuleViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.Directory("tmp");
    tree.Directory("work");
    qrl_test::TlkWriter base;
    base.Add("base zero").Add("base text");
    tree.File("install/dialog.tlk", base.Build());
    qrl_test::TlkWriter custom;
    custom.Add("custom zero").Add("custom text");
    tree.File("install/tlk/custom.tlk", custom.Build());
    tree.Erf("home/hak/h1.hak", {{"src", RESTYPE_2DA, Table("from hak")}, {"order", RESTYPE_2DA, Table("h1")}});
    tree.Erf("home/hak/h2.hak", {{"order", RESTYPE_2DA, Table("h2")}});
    tree.Descriptor("home/Campaigns/c1/campaign.cam", kGuid);
    tree.File("home/Campaigns/c1/camp.2da", Table("from campaign"));
    tree.Descriptor("home/Campaigns/c2/campaign.cam", "fedcba9876543210");
    tree.Zip("install/Data/base.zip", {{"camp.2da", Table("from data")}, {"order.2da", Table("data")}});
  }

  void WriteModule(const std::string& info) {
    std::vector<qrl_test::TreeResource> resources = {{"show", RESTYPE_NCS, ShowScript()},
                                                      {"src", RESTYPE_2DA, Table("from module")}};
    if (!info.empty()) resources.push_back({"module", kIfo, info});
    tree.Erf("home/Modules/m1.mod", resources);
  }

  qrl_test::RunResult Run(std::vector<std::string> options) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = {"-nologo", "-installdir", tree.Install(), "-home", tree.Home(), "-module", "m1"};
    request.args.insert(request.args.end(), options.begin(), options.end());
    request.args.push_back("show");
    request.environment = {"HOME=" + tree.Path("home"), "WINEPREFIX=" + tree.Path("no-wine-prefix"),
                           "TMPDIR=" + tree.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    request.working_directory = tree.Path("work");
    qrl_test::RunResult run = qrl_test::RunCommand(request);
    EXPECT_TRUE(run.exited) << "signal " << run.signal;
    EXPECT_EQ(run.err, "");
    return run;
  }

  qrl_test::GameTree tree;
};

// The output less the lines every run of this tree writes: the install
// folder's discovery warning and the missing granny2.dll.
std::string Clean(const std::string& out) {
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    std::string line = out.substr(start, end - start);
    if (line.find("registry key") == std::string::npos && line.find("manually set the install path") == std::string::npos &&
        line.find("granny2") == std::string::npos)
      kept += line;
    start = end;
  }
  return kept;
}

TEST_F(ModuleViewTest, HaksCampaignAndCustomTalkTableComeFromModuleInfo) {
  std::string damaged = ModuleInfo();
  damaged.replace(4, 4, "V3.3");
  struct Case {
    std::string what;
    std::string info;
    std::vector<std::string> options;
    std::string printed;
  };
  const Case cases[] = {
      {"module.ifo",
       ModuleInfo(),
       {},
       "PrintString: from hak\nPrintString: h1\nPrintString: from campaign\nPrintString: custom text\n"},
      {"-nohaks",
       ModuleInfo(),
       {"-nohaks"},
       "PrintString: from module\nPrintString: data\nPrintString: from campaign\nPrintString: custom text\n"},
      {"no module.ifo",
       "",
       {},
       "PrintString: from module\nPrintString: data\nPrintString: from data\nPrintString: base text\n"},
      {"damaged module.ifo",
       damaged,
       {},
       "WARNING: Exception 'Unrecognized GFF version.' reading module.ifo of module 'm1'.  The module's HAKs, "
       "campaign and custom talk table are not loaded.\n"
       "PrintString: from module\nPrintString: data\nPrintString: from data\nPrintString: base text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteModule(c.info);
    qrl_test::RunResult run = Run(c.options);
    EXPECT_EQ(Clean(run.out), c.printed);
    EXPECT_EQ(run.exit_code, 0);
  }
}

// A field of an unexpected type is one warning and only that field is left
// out: here the HAK list (the single Mod_Hak then counts) and the talk
// table.
TEST_F(ModuleViewTest, AFieldOfAnotherTypeIsIgnoredAlone) {
  qrl_test::GffWriter info("IFO ");
  info.AddString(0, "Mod_HakList", "not a list");
  info.AddString(0, "Mod_Hak", "h2");
  info.AddVoid(0, "Campaign_ID", kGuid);
  info.AddField(0, 5, "Mod_CustomTlk", 7);
  WriteModule(info.Build());
  qrl_test::RunResult run = Run({});
  EXPECT_EQ(Clean(run.out),
      "WARNING: Field 'Mod_HakList' of module.ifo has type 10, not 15; it is ignored.\n"
      "WARNING: Field 'Mod_CustomTlk' of module.ifo has type 5, not 10; it is ignored.\n"
      "PrintString: from module\nPrintString: h2\nPrintString: from campaign\nPrintString: base text\n");
}

// A run that copies nothing out of an archive (its script and tables are
// loose files of a module folder) creates and removes nothing in the
// temporary folder: not even the clean-up of a defunct instance's directory
// runs. A run that copies its script out of the module archive makes the
// work directory, cleans up the defunct one, and leaves nothing behind.
TEST_F(ModuleViewTest, OnlyACopyMakesTheWorkDirectory) {
  tree.File("tmp/QRL2CliExt_77/left.ncs", "old");
  Assembler hello;
  Label main = hello.NewLabel("main");
  hello.Jsr(main).Retn();
  hello.Bind(main).Const("hi").Action(kPrintString, 1).Retn();
  std::vector<uint8_t> script = hello.Build();
  tree.File("home/Modules/m2/show.ncs", std::string(script.begin(), script.end()));
  qrl_test::RunRequest request;
  request.program = kProgram;
  request.args = {"-nologo", "-installdir", tree.Install(), "-home", tree.Home(), "-module", "m2", "show"};
  request.environment = {"HOME=" + tree.Path("home"), "WINEPREFIX=" + tree.Path("no-wine-prefix"),
                         "TMPDIR=" + tree.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  request.working_directory = tree.Path("work");
  qrl_test::RunResult run = qrl_test::RunCommand(request);
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_EQ(Clean(run.out), "PrintString: hi\n");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tree.Path("tmp"))) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"QRL2CliExt_77"});

  WriteModule("");
  run = Run({});
  EXPECT_NE(run.out.find("Cleaning up defunct resource manager instance 'QRL2CliExt_77'...\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(tree.Path("tmp")));
}

// A HAK listed again and again is opened once: 1,100 listings of one HAK
// run under a limit of 1,024 descriptors as one listing does, every data zip
// and the copy out of the module included. A HAK that is missing is warned
// about at each of its listings, as before.
TEST_F(ModuleViewTest, AHakListedManyTimesIsOpenedOnce) {
  qrl_test::GffWriter info("IFO ");
  std::vector<size_t> listings;
  auto list = [&](const char* name) {
    const size_t entry = info.AddStruct(8);
    info.AddString(entry, "Mod_Hak", name);
    listings.push_back(entry);
  };
  list("gone");
  for (int i = 0; i < 1100; ++i) list(i % 2 == 0 ? "h1" : "H1");
  list("h2");
  list("gone");
  info.AddList(0, "Mod_HakList", listings);
  WriteModule(info.Build());
  for (int i = 0; i < 20; ++i) {
    tree.Zip("install/Data/more" + std::to_string(i) + ".zip", {{"x" + std::to_string(i) + ".2da", Table("x")}});
  }

  qrl_test::RunRequest request;
  request.program = "/bin/sh";
  request.args = {"-c", "ulimit -n 1024 && exec \"$0\" \"$@\"", kProgram, "-nologo", "-installdir", tree.Install(),
                  "-home", tree.Home(), "-module", "m1", "show"};
  request.environment = {"HOME=" + tree.Path("home"), "WINEPREFIX=" + tree.Path("no-wine-prefix"),
                         "TMPDIR=" + tree.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  request.working_directory = tree.Path("work");
  qrl_test::RunResult run = qrl_test::RunCommand(request);
  const std::string gone =
      "WARNING: Failed to load HAK file 'gone' (exception 'Failed to open ERF file.').  Certain module resources "
      "may be unavailable.\n";
  EXPECT_EQ(Clean(run.out),
            gone + gone + "PrintString: from hak\nPrintString: h1\nPrintString: from data\nPrintString: base text\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
}

}  // namespace
