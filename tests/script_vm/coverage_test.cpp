// Coverage counts of the VM: instructions and conditional jumps of loops,
// nested runs and saved situations, the key of a script, and count files
// saved, loaded and merged.
#include "script_vm/coverage.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temp_dir.h"
#include "vm_test_host.h"

namespace {

using namespace vm_test;

// The nonzero counts of a record, by PC.
std::map<uint32_t, uint64_t> Hits(const ScriptCounts& counts) {
  std::map<uint32_t, uint64_t> hits;
  for (uint32_t pc = 0; pc < counts.hits.size(); ++pc) {
    if (counts.hits[pc] != 0) hits[pc] = counts.hits[pc];
  }
  return hits;
}

const ScriptCounts& Only(const ScriptCoverage& coverage) {
  EXPECT_EQ(coverage.Scripts().size(), 1u);
  return coverage.Scripts().begin()->second;
}

// i = 3; do { print i; } while (--i != 0): the body runs three times, the
// JNZ jumps twice and falls through once; the JZ never jumps.
constexpr const char* kLoop =
    "        CONSTI 3\n"          // 0000
    "loop:   CPTOPSP -4, 4\n"     // 0006
    "        ACTION 1, 1\n"       // 000E
    "        DECISPI -4\n"        // 0013
    "        CPTOPSP -4, 4\n"     // 0019
    "        JNZ loop\n"          // 0021
    "        CONSTI 1\n"          // 0027
    "        JZ never\n"          // 002D
    "        MOVSP -4\n"          // 0033
    "        RETN\n"              // 0039
    "never:  RETN\n";             // 003B

TEST(Coverage, CountsEveryInstructionAndBothWaysOfEachBranch) {
  // Counting, not counting, and counting while every instruction takes the
  // slow fetch (the trace of debug level 3).
  for (const int mode : {0, 1, 2}) {
    const bool counting = mode != 0;
    SCOPED_TRACE(mode);
    Machine m;
    ScriptCoverage coverage;
    if (counting) m.vm.SetCoverage(&coverage);
    if (mode == 2) m.vm.SetDebugLevel(3);
    auto program = Program(kLoop, "loop");
    m.Run(program);
    m.Run(program);
    // The run is the same either way.
    EXPECT_EQ(m.host.transcript, "i:3 i:2 i:1 i:3 i:2 i:1 ");
    if (mode != 2) {
      EXPECT_EQ(m.output.text, "");
    }
    if (!counting) {
      EXPECT_TRUE(coverage.Empty());
      continue;
    }
    const ScriptCounts& counts = Only(coverage);
    EXPECT_EQ(counts.name, "loop");
    EXPECT_EQ(counts.code, ncs_asm::AssembleListing(kLoop));
    const std::map<uint32_t, uint64_t> expected = {{0x00, 2}, {0x06, 6}, {0x0E, 6}, {0x13, 6}, {0x19, 6},
                                                   {0x21, 6}, {0x27, 2}, {0x2D, 2}, {0x33, 2}, {0x39, 2}};
    EXPECT_EQ(Hits(counts), expected);
    EXPECT_EQ(counts.jumped[0x21], 4u);
    EXPECT_EQ(counts.fell_through[0x21], 2u);
    EXPECT_EQ(counts.jumped[0x2D], 0u);
    EXPECT_EQ(counts.fell_through[0x2D], 2u);
  }
}

TEST(Coverage, AFailingInstructionCountsAndTheRestDoesNot) {
  Machine m;
  ScriptCoverage coverage;
  m.vm.SetCoverage(&coverage);
  // The JZ pops a float: the run ends there, no way of it is counted.
  m.Run("CONSTF 1.0\nJZ end\nCONSTI 1\nend:\nRETN");
  const ScriptCounts& counts = Only(coverage);
  EXPECT_EQ(Hits(counts), (std::map<uint32_t, uint64_t>{{0x00, 1}, {0x06, 1}}));
  EXPECT_EQ(counts.jumped[0x06] + counts.fell_through[0x06], 0u);
}

TEST(Coverage, NestedRunsAndSavedSituationsCountIntoTheirOwnScripts) {
  Machine m;
  ScriptCoverage coverage;
  m.vm.SetCoverage(&coverage);
  // The outer script stores a situation (resuming at the CONSTI 7) and calls
  // action 9, which runs the inner script twice and then the situation.
  auto outer = Program("STORE_STATE.10 0, 0\nJMP after\nCONSTI 7\nACTION 1, 1\nRETN\nafter:\nACTION 9, 0\n", "outer");
  auto inner = Program("CONSTI 1\nACTION 1, 1\n", "inner");
  m.host.on_action = [&](QRScriptVM& vm, QRScriptStack&, uint32_t action, uint32_t) {
    if (action != 9) return;
    vm.ExecuteScript(inner, ObjectId{1}, INVALID_OBJECT_ID, {}, 0, 0);
    vm.ExecuteScript(inner, ObjectId{1}, INVALID_OBJECT_ID, {}, 0, 0);
    ScriptSituation deferred = vm.GetSavedSituation();
    vm.ExecuteScriptSituation(deferred);
  };
  m.Run(outer);
  EXPECT_EQ(m.host.transcript, "i:1 i:1 i:7 ");
  ASSERT_EQ(coverage.Scripts().size(), 2u);
  const ScriptCounts& inner_counts = coverage.Scripts().at({"inner", ScriptCoverage::HashCode(inner->GetCodeSpan())});
  EXPECT_EQ(Hits(inner_counts), (std::map<uint32_t, uint64_t>{{0x00, 2}, {0x06, 2}}));
  const ScriptCounts& outer_counts = coverage.Scripts().at({"outer", ScriptCoverage::HashCode(outer->GetCodeSpan())});
  // STORE_STATE 0, JMP 0A, CONSTI 10, ACTION 16, RETN 1B, ACTION 1D.
  EXPECT_EQ(Hits(outer_counts),
            (std::map<uint32_t, uint64_t>{{0x00, 1}, {0x0A, 1}, {0x10, 1}, {0x16, 1}, {0x1B, 1}, {0x1D, 1}}));
}

TEST(Coverage, KeyedByNameAndCodeAsLoaded) {
  Machine m;
  ScriptCoverage coverage;
  m.vm.SetCoverage(&coverage);
  // Two programs of one name and different code, and one more load of the
  // first: two records, the second load adding to the first record.
  auto first = Program("CONSTI 1\nMOVSP -4", "same");
  auto second = Program("CONSTI 2\nMOVSP -4", "same");
  auto first_again = Program("CONSTI 1\nMOVSP -4", "same");
  m.Run(first);
  m.Run(second);
  m.Run(first_again);
  ASSERT_EQ(coverage.Scripts().size(), 2u);
  EXPECT_EQ(coverage.Scripts().at({"same", ScriptCoverage::HashCode(first->GetCodeSpan())}).hits[0], 2u);
  EXPECT_EQ(coverage.Scripts().at({"same", ScriptCoverage::HashCode(second->GetCodeSpan())}).hits[0], 1u);

  // The parameter analysis patches a leading RSADDI into a NOP: the record
  // keeps the code as it was loaded, and a run after the patch counts into
  // the same record.
  ScriptCoverage patched_coverage;
  m.vm.SetCoverage(&patched_coverage);
  auto patched = Program("RSADDI\nCPTOPSP -8, 4\nCPDOWNSP -8, 4\nMOVSP -8\nRETN", "main");
  const std::vector<uint8_t> loaded(patched->GetCode(), patched->GetCode() + patched->GetCodeSize());
  m.Run(patched, {"5"});
  m.Run(patched, {"6"});
  const ScriptCounts& counts = Only(patched_coverage);
  const std::vector<uint8_t> now(patched->GetCode(), patched->GetCode() + patched->GetCodeSize());
  ASSERT_EQ(now.size(), loaded.size());
  EXPECT_NE(now.front(), loaded.front());
  EXPECT_EQ(counts.code, loaded);
  EXPECT_EQ(counts.hash, ScriptCoverage::HashCode(loaded));
  EXPECT_EQ(counts.hits[0], 2u);
}

TEST(Coverage, SavedFilesLoadAndMergeByAddingCounts) {
  qrl_test::TempDir dir;
  auto loop = Program(kLoop, "loop");
  auto other = Program("CONSTI 1\nMOVSP -4", "other");
  // Two processes' worth of runs: one ran the loop once, the other the loop
  // twice and another script.
  ScriptCoverage a;
  ScriptCoverage b;
  {
    Machine m;
    m.vm.SetCoverage(&a);
    m.Run(loop);
    m.vm.SetCoverage(&b);
    m.Run(loop);
    m.Run(loop);
    m.Run(other);
  }
  std::string error;
  ASSERT_TRUE(a.Save(dir.Path("a.json"), error)) << error;
  ASSERT_TRUE(b.Save(dir.Path("b.json"), error)) << error;

  ScriptCoverage merged;
  ASSERT_TRUE(merged.Load(dir.Path("a.json"), error)) << error;
  ASSERT_TRUE(merged.Load(dir.Path("b.json"), error)) << error;
  ASSERT_EQ(merged.Scripts().size(), 2u);
  const ScriptCounts& counts = merged.Scripts().at({"loop", ScriptCoverage::HashCode(loop->GetCodeSpan())});
  EXPECT_EQ(counts.hits[0x06], 9u);
  EXPECT_EQ(counts.jumped[0x21], 6u);
  EXPECT_EQ(counts.fell_through[0x21], 3u);
  EXPECT_EQ(counts.fell_through[0x2D], 3u);
  EXPECT_EQ(counts.code, a.Scripts().begin()->second.code);

  // Merge in memory gives the same as the files.
  ScriptCoverage in_memory;
  in_memory.Merge(a);
  in_memory.Merge(b);
  for (const auto& [key, record] : merged.Scripts()) {
    const ScriptCounts& same = in_memory.Scripts().at(key);
    EXPECT_EQ(same.hits, record.hits);
    EXPECT_EQ(same.jumped, record.jumped);
    EXPECT_EQ(same.fell_through, record.fell_through);
  }
}

TEST(Coverage, BadCountFilesAreRefusedAndChangeNothing) {
  qrl_test::TempDir dir;
  ScriptCoverage held;
  {
    Machine m;
    m.vm.SetCoverage(&held);
    m.Run(Program("CONSTI 1\nMOVSP -4", "held"));
  }
  const std::string code = "0301000000011bfffffffc";  // CONSTI 1; MOVSP -4
  const std::string good_prefix = R"({"format":"QRLScriptConsole coverage","version":1,"scripts":[)";
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"no JSON", "{"},
      {"another format", R"({"format":"x","version":1,"scripts":[]})"},
      {"another version", R"({"format":"QRLScriptConsole coverage","version":2,"scripts":[]})"},
      {"odd hex", good_prefix + R"({"name":"a","crc32":"00000000","code":"030","hits":[],"branches":[]}]})"},
      {"wrong crc", good_prefix + R"({"name":"a","crc32":"00000000","code":")" + code +
                        R"(","hits":[],"branches":[]}]})"},
      {"count outside the code",
       good_prefix + R"({"name":"held","crc32":")" + [&] {
         char hex[9];
         std::snprintf(hex, sizeof hex, "%08x", held.Scripts().begin()->second.hash);
         return std::string(hex);
       }() + R"(","code":")" + code + R"(","hits":[[11,1]],"branches":[]}]})"},
      {"a negative count", good_prefix + R"({"name":"held","crc32":"x","code":")" + code +
                               R"(","hits":[[0,-1]],"branches":[]}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.WriteFile("bad.json", c.text);
    std::string error;
    EXPECT_FALSE(held.Load(path, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(held.Scripts().size(), 1u);
    EXPECT_EQ(held.Scripts().begin()->second.hits[0], 1u);
  }
  std::string error;
  EXPECT_FALSE(held.Load(dir.Path("missing.json"), error));
}

}  // namespace
