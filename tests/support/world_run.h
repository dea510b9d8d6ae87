// support/world_run.h: runs of the real binary in a folder of their own, as
// the end-to-end scenario tests make them: home and temp folders inside it,
// scripts written from a listing of void main()'s body, and a scenario run
// with a world file, its saved world and its call log.
//
// For end-to-end tests only (QRL_BINARY_DIR names the build).
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"
#include "support/action_names.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace qrl_test {

// What every run without an install folder writes first.
inline const std::string kInstallWarning =
    "AppParameters::FindCriticalDirectories: WARNING: Exception 'Unable to open QRL2 registry key' detecting "
    "install directory.\nYou may need to manually set the install path with -installdir <path>.\n";

class WorldRunFolder {
 public:
  WorldRunFolder() {
    dir.MakeDirectory("home");
    dir.MakeDirectory("tmp");
    environment = {"HOME=" + dir.Path("home"), "WINEPREFIX=" + dir.Path("no-wine-prefix"),
                   "TMPDIR=" + dir.Path("tmp"), "PATH=/usr/bin:/bin", "LC_ALL=C"};
  }

  // `name`.ncs: "JSR main / RETN", then main: `body` (its actions named or
  // numbered) and its RETN.
  void WriteMainScript(const std::string& name, const std::string& body) const {
    const std::string listing = NumberActions("        JSR main\n        RETN\nmain:\n" + body + "        RETN\n");
    ncs_asm::WriteBytes(dir.Path(name + ".ncs"), ncs_asm::MakeNcsFile(ncs_asm::AssembleListing(listing)));
  }

  // The program with `args`, run in the folder.
  RunResult Run(const std::vector<std::string>& args) const {
    RunRequest request;
    request.program = QRL_BINARY_DIR "/QRLScriptConsole";
    request.args = args;
    request.environment = environment;
    request.working_directory = dir.Path();
    return RunCommand(request);
  }

  struct ScenarioRun {
    RunResult run;
    nlohmann::json saved;                 // the world at the end
    std::vector<nlohmann::json> calls;    // the call log's records
  };
  // The script of `listing` (void main()'s body) run with -fasttime in the
  // world of `world_file`, saved and logged.
  ScenarioRun RunScenario(const std::string& world_file, const std::string& listing) const {
    WriteMainScript("scenario", listing);
    ScenarioRun result;
    result.run = Run({"-nologo", "-fasttime", "-world", world_file, "-saveworld", "saved.json", "-calllog",
                      "calls.log", "scenario"});
    result.saved = nlohmann::json::parse(ReadFile(dir.Path("saved.json")), nullptr, false);
    std::istringstream lines(ReadFile(dir.Path("calls.log")));
    for (std::string line; std::getline(lines, line);) result.calls.push_back(nlohmann::json::parse(line));
    return result;
  }

  TempDir dir;
  std::vector<std::string> environment;
};

}  // namespace qrl_test
