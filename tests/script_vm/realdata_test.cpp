// The compiled scripts made by the game's own compiler: every one loads and
// runs on a host that aborts at every action, to its end or its first
// action, with and without parameters and with the trace on.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "script_vm/script_reader.h"
#include "vm_test_host.h"

#include "support/realdata.h"

namespace {

std::vector<std::filesystem::path> RealScripts() {
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(QRL_REALDATA_DIR "/ncs")) {
    if (entry.is_regular_file()) paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(RealScripts, LoadAndRunToTheirFirstAction) {
  QRL_REQUIRE_REALDATA("ncs");
  const std::vector<std::filesystem::path> paths = RealScripts();
  ASSERT_EQ(paths.size(), 60u);
  size_t reached_action = 0;
  for (const std::filesystem::path& path : paths) {
    SCOPED_TRACE(path.string());
    const std::vector<std::vector<std::string>> parameter_lists = {{}, {"1", "text"}};
    for (const auto& parameters : parameter_lists) {
      for (int level : {1, 3}) {
        // A fresh program each time: the analysis depends on the first run.
        auto program = std::make_shared<QRScriptReader>(path.string());
        ASSERT_GT(program->GetCodeSize(), 0u);
        program->SetName(path.filename().string());
        vm_test::Machine m;
        m.host.abort_every_action = true;
        m.vm.SetDebugLevel(level);
        m.Run(program, parameters, 0, 0);
        EXPECT_LE(m.host.calls.size(), 1u);
        EXPECT_EQ(m.vm.GetRecursionLevel(), 0u);
        EXPECT_EQ(m.vm.GetStack().GetSP(), 0);
        if (level == 1 && parameters.empty() && !m.host.calls.empty()) ++reached_action;
      }
    }
  }
  // Nearly every real script calls an action early; the runs got that far.
  EXPECT_GT(reached_action, paths.size() / 2);
}

}  // namespace
