// The real binary on the real module folders of ../shared/realdata/moddir
// (skipped without them): with -module and -stubs the world is the one the
// module's files describe, so the module's name and start date answer from
// module.ifo and lookups by tag find the objects the .git files place.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"
#include "support/action_names.h"
#include "support/gff_writer.h"
#include "support/realdata.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kProgram = QRL_BINARY_DIR "/QRLScriptConsole";
const fs::path kModules = fs::path(QRL_REALDATA_DIR) / "moddir";

class RealModuleWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module folders are seen in place, as home/Modules/<name>.
    dir_.MakeDirectory("home/Modules");
    dir_.MakeDirectory("install");
    dir_.MakeDirectory("tmp");
    for (const char* name : {"md01", "md02"}) {
      if (fs::exists(kModules / name)) fs::create_directory_symlink(kModules / name, dir_.path() / "home/Modules" / name);
    }
  }

  void WriteScript(const std::string& name, const std::string& body) {
    const std::string listing = "        JSR main\n        RETN\nmain:\n" + body + "        RETN\n";
    ncs_asm::WriteBytes(dir_.Path(name + ".ncs"),
                        ncs_asm::MakeNcsFile(ncs_asm::AssembleListing(qrl_test::NumberActions(listing))));
  }

  qrl_test::RunResult Run(const std::string& module, std::vector<std::string> options, const std::string& script) {
    qrl_test::RunRequest request;
    request.program = kProgram;
    request.args = {"-nologo", "-module", module, "-home", dir_.Path("home"), "-installdir", dir_.Path("install")};
    request.args.insert(request.args.end(), options.begin(), options.end());
    request.args.push_back(script);
    request.environment = {"HOME=" + dir_.Path("home"), "WINEPREFIX=" + dir_.Path("no-wine-prefix"),
                           "TMPDIR=" + dir_.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
    request.working_directory = dir_.Path();
    qrl_test::RunResult run = qrl_test::RunCommand(request);
    EXPECT_TRUE(run.exited);
    return run;
  }

  qrl_test::TempDir dir_;
};

TEST_F(RealModuleWorldTest, ModuleFactsAndPlacedObjectsAnswerFromTheModulesFiles) {
  QRL_REQUIRE_REALDATA("moddir/md01");
  WriteScript("probe", R"(
        ACTION GetModuleName, 0           ; PrintString(GetModuleName())
        ACTION PrintString, 1
        ACTION GetModule, 0           ; PrintString(GetName(GetModule()))
        ACTION GetName, 1
        ACTION PrintString, 1
        ACTION GetModule, 0           ; PrintString(GetTag(GetModule()))
        ACTION GetTag, 1
        ACTION PrintString, 1
        ACTION GetCalendarYear, 0            ; PrintInteger(GetCalendarYear()), month, day, hour
        ACTION PrintInteger, 1
        ACTION GetCalendarMonth, 0
        ACTION PrintInteger, 1
        ACTION GetCalendarDay, 0
        ACTION PrintInteger, 1
        ACTION GetTimeHour, 0
        ACTION PrintInteger, 1
        CONSTS "ai_planner_forced_combat"
        ACTION GetWaypointByTag, 1           ; PrintString(GetTag(GetWaypointByTag(...)))
        ACTION GetTag, 1
        ACTION PrintString, 1
        CONSTI 0                ; PrintString(GetTag(GetArea(GetObjectByTag("dt_ho06_to_ext"))))
        CONSTS "dt_ho06_to_ext"
        ACTION GetObjectByTag, 2
        ACTION GetArea, 1
        ACTION GetTag, 1
        ACTION PrintString, 1
)");
  const qrl_test::RunResult run = Run("md01", {"-stubs"}, dir_.Path("probe.ncs"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("PrintString: ActionPlanning\nPrintString: ActionPlanning\nPrintString: \n"
                         "PrintInteger: 1372\nPrintInteger: 6\nPrintInteger: 1\nPrintInteger: 13\n"
                         "PrintString: ai_planner_forced_combat\nPrintString: home06\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Module file"), std::string::npos) << run.out;
}

// md01's e_mod_load, run as the module, finds its storage objects and ends
// in the calls that do its job (it rebuilt storage in a loop, 1,874 calls,
// in an empty world).
TEST_F(RealModuleWorldTest, ModuleLoadScriptFindsItsStorage) {
  QRL_REQUIRE_REALDATA("moddir/md01");
  dir_.WriteFile("self.json", R"({"self": "module"})");
  const qrl_test::RunResult run =
      Run("md01", {"-fasttime", "-world", dir_.Path("self.json"), "-calllog", dir_.Path("calls.txt")}, "e_mod_load");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  std::vector<Json> calls;
  std::string text = qrl_test::ReadFile(dir_.Path("calls.txt"));
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    calls.push_back(Json::parse(text.substr(start, end - start)));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  EXPECT_LE(calls.size(), 700u);
  bool found_cache = false;
  for (const Json& call : calls) {
    if (call["action"] == "GetObjectByTag" && call["args"][0]["string"] == "2DA_CACHE") {
      found_cache = call["result"]["object"] == "area1/2DA_CACHE";
      break;
    }
  }
  EXPECT_TRUE(found_cache);
}

// md02's trees, placed as a Position structure, and creatures, placed with
// XPosition... are in the saved world under their keys; a tree is found by
// tag and has no object type of a script's (OBJECT_TYPE_INVALID).
TEST_F(RealModuleWorldTest, EveryPlacedKindIsInTheSavedWorld) {
  QRL_REQUIRE_REALDATA("moddir/md02");
  WriteScript("tree", R"(
        CONSTI 0                ; object o = GetObjectByTag("SugarPine")
        CONSTS "SugarPine"
        ACTION GetObjectByTag, 2
        CPTOPSP -4, 4           ; PrintString(GetTag(o))
        ACTION GetTag, 1
        ACTION PrintString, 1
        ACTION GetObjectType, 1           ; PrintInteger(GetObjectType(o))
        ACTION PrintInteger, 1
)");
  const qrl_test::RunResult run = Run("md02", {"-stubs", "-saveworld", dir_.Path("saved.json")}, dir_.Path("tree.ncs"));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("PrintString: SugarPine\nPrintInteger: 32767\n"), std::string::npos) << run.out;
  const Json saved = Json::parse(qrl_test::ReadFile(dir_.Path("saved.json")));
  EXPECT_EQ(saved["module"]["entry_area"], "exterior");
  size_t trees = 0;
  size_t creatures = 0;
  for (const Json& object : saved["objects"]) {
    trees += object["type"] == "tree";
    creatures += object["type"] == "creature";
    EXPECT_EQ(object["key"].get<std::string>().rfind("exterior/", 0), 0u) << object;
  }
  EXPECT_EQ(trees, 49u);
  EXPECT_EQ(creatures, 10u);
}

// -world over the module's world: a module object's key changes that
// object, another key adds one; the saved world read back with the same
// module saves the same again, nothing doubled.
TEST_F(RealModuleWorldTest, WorldFileOverTheModuleSavesAndReadsBack) {
  QRL_REQUIRE_REALDATA("moddir/md02");
  WriteScript("empty", "");
  dir_.WriteFile("over.json", R"({
    "objects": [
      {"key": "exterior/mod_animal_deer", "hit_points": 3, "locals": {"int": {"tamed": 1}}},
      {"key": "hunter", "type": "creature", "tag": "HUNTER", "area": "exterior", "pc": true}
    ]})");
  const qrl_test::RunResult over =
      Run("md02", {"-world", dir_.Path("over.json"), "-saveworld", dir_.Path("first.json")}, dir_.Path("empty.ncs"));
  ASSERT_EQ(over.exit_code, 0) << over.out;
  const qrl_test::RunResult again =
      Run("md02", {"-world", dir_.Path("first.json"), "-saveworld", dir_.Path("second.json")}, dir_.Path("empty.ncs"));
  ASSERT_EQ(again.exit_code, 0) << again.out;
  const Json first = Json::parse(qrl_test::ReadFile(dir_.Path("first.json")));
  const Json second = Json::parse(qrl_test::ReadFile(dir_.Path("second.json")));
  EXPECT_EQ(first, second);
  size_t hunters = 0;
  for (const Json& object : second["objects"]) {
    hunters += object["key"] == "hunter";
    if (object["key"] == "exterior/mod_animal_deer") {
      EXPECT_EQ(object["hit_points"], 3);
      EXPECT_EQ(object["locals"]["int"]["tamed"], 1);
      EXPECT_EQ(object["tag"], "mod_animal_deer");
    }
  }
  EXPECT_EQ(hunters, 1u);
}

// The world is built at the first world query: a run that asks it nothing
// reads none of the module's world files (a damaged one says nothing); the
// first query builds it, and reports the damaged file once.
TEST_F(RealModuleWorldTest, TheWorldIsBuiltAtTheFirstQuery) {
  qrl_test::GffWriter ifo("IFO ");
  ifo.AddLocString(0, "Mod_Name", 0xFFFFFFFF, {{0, "Tiny"}});
  const size_t entry = ifo.AddStruct(6);
  ifo.AddResRef(entry, "Area_Name", "hall");
  ifo.AddList(0, "Mod_Area_list", {entry});
  dir_.WriteFile("home/Modules/tiny/module.ifo", ifo.Build());
  qrl_test::GffWriter are("ARE ");
  are.AddString(0, "Tag", "HALL");
  dir_.WriteFile("home/Modules/tiny/hall.are", are.Build());
  dir_.WriteFile("home/Modules/tiny/hall.git", std::string(64, 'x'));
  WriteScript("quiet", "        CONSTS \"no world asked\"\n        ACTION PrintString, 1\n");
  WriteScript("asks", R"(
        ACTION GetModule, 0           ; PrintString(GetName(GetModule())), twice
        ACTION GetName, 1
        ACTION PrintString, 1
        ACTION GetModule, 0
        ACTION GetName, 1
        ACTION PrintString, 1
)");
  const std::string warning = "WARNING: Module file 'hall.git' cannot be read";
  qrl_test::RunResult quiet = Run("tiny", {"-stubs"}, dir_.Path("quiet.ncs"));
  EXPECT_NE(quiet.out.find("PrintString: no world asked\n"), std::string::npos) << quiet.out;
  EXPECT_EQ(quiet.out.find(warning), std::string::npos) << quiet.out;
  qrl_test::RunResult asks = Run("tiny", {"-stubs"}, dir_.Path("asks.ncs"));
  const size_t first = asks.out.find(warning);
  EXPECT_NE(first, std::string::npos) << asks.out;
  EXPECT_EQ(asks.out.find(warning, first + 1), std::string::npos) << asks.out;
  EXPECT_NE(asks.out.find("PrintString: Tiny\nPrintString: Tiny\n"), std::string::npos) << asks.out;
}

}  // namespace
