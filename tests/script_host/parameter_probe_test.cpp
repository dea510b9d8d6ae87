// The probe of the parameters a script's main reads below its frame:
// hand-made programs of the shapes the compiler writes, and the game's real
// scripts.
#include "script_host/parameter_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ncs_asm/assembler.h"
#include "ncs_asm/listing.h"
#include "support/action_names.h"
#include "support/realdata.h"
#include "support/temp_dir.h"

namespace {

struct ProbeCase {
  const char* name;
  const char* listing;
  uint32_t parameters;
};

TEST(ParameterProbeTest, CountsTheDeepestCellMainReadsBelowItsFrame) {
  const ProbeCase cases[] = {
      {"nothing below the frame", "JSR main\nRETN\nmain: CONSTI 1\nCPTOPSP -4, 4\nMOVSP -8\nRETN\n", 0},
      {"the first and third parameter", "JSR main\nRETN\nmain: CPTOPSP -4, 4\nCPTOPSP -16, 4\nMOVSP -8\nRETN\n", 3},
      {"an increment in place", "JSR main\nRETN\nmain: CONSTI 1\nINCISPI -12\nMOVSP -4\nRETN\n", 2},
      // int StartingConditional(): the return slot is no parameter.
      {"a return value", "RSADDI\nJSR main\nRETN\nmain: CPTOPSP -4, 4\nCPDOWNSP -12, 4\nMOVSP -4\nRETN\n", 1},
      // #globals: main is called after SAVEBP; the globals are no parameters.
      {"globals", "JSR globals\nRETN\nglobals: CONSTI 7\nSAVEBP\nJSR main\nRESTOREBP\nMOVSP -4\nRETN\n"
                  "main: CPTOPSP -8, 4\nMOVSP -4\nRETN\n", 2},
      // An action takes its arguments' cells and pushes its result.
      {"through actions", "JSR main\nRETN\nmain: CONSTS \"x\"\nACTION PrintString, 1\nCONSTF 2.0\nCONSTI 1\n"
                          "ACTION FloatToString, 2\nCPTOPSP -8, 4\nMOVSP -8\nRETN\n", 1},
      // A called function pops its argument: its effect is followed.
      {"through a call", "JSR main\nRETN\nmain: CONSTI 1\nJSR f\nCPTOPSP -4, 4\nMOVSP -4\nRETN\n"
                         "f: MOVSP -4\nRETN\n", 1},
      // Both ways of a branch, each with its own depth.
      {"both branches", "JSR main\nRETN\nmain: CONSTI 0\nJZ other\nCPTOPSP -4, 4\nMOVSP -4\nRETN\n"
                        "other: CONSTI 5\nCPTOPSP -16, 4\nMOVSP -8\nRETN\n", 3},
      // Code the probe cannot follow ends it; what was read before counts.
      {"stops at bad code", "JSR main\nRETN\nmain: CPTOPSP -8, 4\nDB 00 00\nCPTOPSP -40, 4\nRETN\n", 2},
      {"no JSR at the entry", "CPTOPSP -4, 4\nRETN\n", 0},
      {"recursion", "JSR main\nRETN\nmain: JSR main\nCPTOPSP -4, 4\nRETN\n", 0},
  };
  for (const ProbeCase& c : cases) {
    const std::vector<uint8_t> code = ncs_asm::AssembleListing(qrl_test::NumberActions(c.listing));
    EXPECT_EQ(ParametersReadBelowMainFrame(code), c.parameters) << c.name;
  }
}

// The game's scripts that read parameters, with the count the probe finds:
// run with that many, each runs without a stack fault (s059 needs six: it
// reads its sixth only where the probe does not follow). No other script
// reads below its main's frame.
TEST(ParameterProbeRealDataTest, FindsTheScriptsThatReadParameters) {
  QRL_REQUIRE_REALDATA("ncs");
  const std::map<std::string, uint32_t> expected = {
      {"s018.NCS", 1}, {"s021.NCS", 1}, {"s024.NCS", 3}, {"s032.NCS", 5}, {"s043.NCS", 16},
      {"s044.NCS", 1}, {"s046.NCS", 7}, {"s047.NCS", 1}, {"s048.NCS", 2}, {"s049.NCS", 3},
      {"s055.NCS", 1}, {"s059.NCS", 5}, {"s060.NCS", 2}};
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(QRL_REALDATA_DIR "/ncs")) {
    const std::string contents = qrl_test::ReadFile(entry.path());
    ASSERT_GE(contents.size(), ncs_asm::kNcsHeaderSize);
    const std::vector<uint8_t> code(contents.begin() + ncs_asm::kNcsHeaderSize, contents.end());
    const auto found = expected.find(entry.path().filename().string());
    EXPECT_EQ(ParametersReadBelowMainFrame(code), found == expected.end() ? 0u : found->second) << entry.path();
    ++files;
  }
  EXPECT_EQ(files, 60u);
}

}  // namespace
