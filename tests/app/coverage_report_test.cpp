// The coverage report: the annotated listing, the summary's figures, the
// lcov tracefile's records matching the listing's lines, the files of the
// folder, and genhtml (Debian's lcov) reading the tracefile.
#include "app/coverage_report.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "script_vm/vm_test_host.h"
#include "support/realdata.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

using namespace vm_test;

// main: a loop printing 3, 2, 1 (its JNZ jumps twice, falls through once),
// a JZ that never jumps, a subroutine called twice and one never called.
constexpr const char* kScript =
    "        JSR twice\n"          // 0000
    "        JSR twice\n"          // 0006
    "        CONSTI 3\n"           // 000C
    "loop:   CPTOPSP -4, 4\n"      // 0012
    "        ACTION 1, 1\n"        // 001A
    "        DECISPI -4\n"         // 001F
    "        CPTOPSP -4, 4\n"      // 0025
    "        JNZ loop\n"           // 002D
    "        CONSTI 1\n"           // 0033
    "        JZ never\n"           // 0039
    "        MOVSP -4\n"           // 003F
    "        RETN\n"               // 0045
    "never:  JSR unused\n"         // 0047
    "        RETN\n"               // 004D
    "twice:  RETN\n"               // 004F
    "unused: RETN\n";              // 0051

ScriptCoverage RunScript() {
  ScriptCoverage coverage;
  Machine m;
  m.vm.SetCoverage(&coverage);
  m.Run(Program(kScript, "/scripts/main"));
  EXPECT_EQ(m.host.transcript, "i:3 i:2 i:1 ");
  return coverage;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The listing line that shows the instruction at `pc` ("002D:  JNZ ...").
std::string LineAt(const std::string& listing, const std::string& pc) {
  for (const std::string& line : LinesOf(listing)) {
    if (line.find("  " + pc + ":  ") != std::string::npos) return line;
  }
  return {};
}

TEST(CoverageReport, ListingShowsCountsBranchesAndActionNames) {
  const ScriptCoverage coverage = RunScript();
  const ScriptCounts& counts = coverage.Scripts().begin()->second;
  const ScriptCoverageReport report = ReportScript(counts, "main.lst", "/report/listings/main.lst");
  const std::string& listing = report.listing;
  // The count column, right-aligned, then the listing's own line.
  EXPECT_EQ(LineAt(listing, "0012").substr(0, 18), "         3  0012: ");
  EXPECT_EQ(LineAt(listing, "0000").substr(0, 12), "         1  ");
  EXPECT_EQ(LineAt(listing, "004F").substr(0, 12), "         2  ");
  EXPECT_EQ(LineAt(listing, "0047").substr(0, 12), "     #####  ");
  EXPECT_EQ(LineAt(listing, "0051").substr(0, 12), "     #####  ");
  // Both ways of each conditional jump that ran.
  EXPECT_NE(LineAt(listing, "002D").find("; jumped 2, fell through 1"), std::string::npos) << listing;
  EXPECT_NE(LineAt(listing, "0039").find("; jumped 0, fell through 1"), std::string::npos) << listing;
  // The action's name, from the host's table.
  EXPECT_NE(LineAt(listing, "001A").find("PrintString"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Coverage of '/scripts/main'"), std::string::npos);

  // 16 instructions, of which 13 ran (not the JSR and RETN at never:, nor
  // the unused RETN); 2 conditional jumps, 3 of their 4 ways taken; functions: the
  // start and the two JSR targets, one never called.
  const CoverageFigures& f = report.figures;
  EXPECT_EQ(f.instructions, 16u);
  EXPECT_EQ(f.instructions_run, 13u);
  EXPECT_EQ(f.branches, 4u);
  EXPECT_EQ(f.branches_taken, 3u);
  EXPECT_EQ(f.functions, 3u);
  EXPECT_EQ(f.functions_run, 2u);
}

TEST(CoverageReport, TracefileRecordsPointAtTheListingsLines) {
  const ScriptCoverage coverage = RunScript();
  const ScriptCounts& counts = coverage.Scripts().begin()->second;
  const ScriptCoverageReport report = ReportScript(counts, "main.lst", "/report/listings/main.lst");
  const std::vector<std::string> listing = LinesOf(report.listing);
  const std::vector<std::string> info = LinesOf(report.tracefile);
  ASSERT_GE(info.size(), 3u);
  EXPECT_EQ(info[0], "TN:");
  EXPECT_EQ(info[1], "SF:/report/listings/main.lst");
  EXPECT_EQ(info.back(), "end_of_record");

  std::map<std::string, std::string> totals;
  std::map<std::string, uint64_t> function_lines;
  std::map<std::string, std::string> function_counts;
  std::vector<std::string> branches;
  size_t da = 0;
  for (const std::string& line : info) {
    if (line == "end_of_record") continue;
    const size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line;
    const std::string tag = line.substr(0, colon);
    const std::string value = line.substr(colon + 1);
    if (tag == "DA") {
      // DA:<line>,<count>: that line of the listing shows that count.
      ++da;
      const size_t comma = value.find(',');
      const size_t number = std::stoul(value.substr(0, comma));
      const std::string count = value.substr(comma + 1);
      ASSERT_LE(number, listing.size());
      const std::string shown = count == "0" ? "#####" : count;
      EXPECT_EQ(listing[number - 1].substr(10 - shown.size(), shown.size() + 2), shown + "  ")
          << listing[number - 1];
    } else if (tag == "BRDA") {
      branches.push_back(value);
    } else if (tag == "FN") {
      const size_t comma = value.find(',');
      function_lines[value.substr(comma + 1)] = std::stoul(value.substr(0, comma));
    } else if (tag == "FNDA") {
      const size_t comma = value.find(',');
      function_counts[value.substr(comma + 1)] = value.substr(0, comma);
    } else if (tag != "TN" && tag != "SF" && tag != "end_of_record") {
      totals[tag] = value;
    }
  }
  EXPECT_EQ(da, 16u);
  EXPECT_EQ(totals["LF"], "16");
  EXPECT_EQ(totals["LH"], "13");
  EXPECT_EQ(totals["BRF"], "4");
  EXPECT_EQ(totals["BRH"], "3");
  EXPECT_EQ(totals["FNF"], "3");
  EXPECT_EQ(totals["FNH"], "2");
  // The functions are named by the listing's labels; FN points at the
  // function's first instruction.
  ASSERT_EQ(function_lines.size(), 3u);
  for (const auto& [name, line] : function_lines) {
    SCOPED_TRACE(name);
    ASSERT_LE(line, listing.size());
    if (name != "start") {
      EXPECT_NE(listing[line - 2].find(name + ":"), std::string::npos);  // the label line above it
    }
  }
  EXPECT_EQ(function_counts["start"], "1");
  EXPECT_EQ(function_counts[std::string("L004F")], "2");
  EXPECT_EQ(function_counts[std::string("L0051")], "0");
  // Two per conditional jump: branch 0 jumped, branch 1 fell through.
  ASSERT_EQ(branches.size(), 4u);
  EXPECT_EQ(branches[0].substr(branches[0].find(',')), ",0,0,2");
  EXPECT_EQ(branches[1].substr(branches[1].find(',')), ",0,1,1");
  EXPECT_EQ(branches[2].substr(branches[2].find(',')), ",0,0,0");
  EXPECT_EQ(branches[3].substr(branches[3].find(',')), ",0,1,1");

  // A conditional jump that never ran has no counts ("-"), not zeros.
  ScriptCoverage unrun;
  {
    Machine m;
    m.vm.SetCoverage(&unrun);
    m.Run(Program("JMP end\nCONSTI 1\nJZ end\nend:\nRETN", "unrun"));
  }
  const std::string tracefile = ReportScript(unrun.Scripts().begin()->second, "u.lst", "/u.lst").tracefile;
  EXPECT_NE(tracefile.find(",0,0,-\n"), std::string::npos) << tracefile;
  EXPECT_NE(tracefile.find(",0,1,-\n"), std::string::npos) << tracefile;
}

TEST(CoverageReport, SummaryTableAndFolder) {
  qrl_test::TempDir dir;
  ScriptCoverage coverage = RunScript();
  {
    // A second script of the same name and other code, and one without
    // branches that never ran anything but its first instruction.
    Machine m;
    m.vm.SetCoverage(&coverage);
    m.Run(Program("CONSTI 5\nACTION 1, 1", "/scripts/main"));
    m.Run(Program("RETN\nRETN", "other"));
  }
  const std::string folder = dir.Path("report");
  std::string error;
  ASSERT_TRUE(WriteCoverageReport(coverage, folder, error)) << error;

  const std::vector<std::string> summary = LinesOf(qrl_test::ReadFile(folder + "/summary.txt"));
  ASSERT_EQ(summary.size(), 5u);
  EXPECT_EQ(summary[0].substr(0, 6), "Script");
  // Per script: name, CRC-32, instructions run/all and percent, branches.
  const auto fields = [](const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
  };
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 1; i < summary.size(); ++i) rows.push_back(fields(summary[i]));
  // The records are in key order: the two of /scripts/main by CRC-32, then other.
  int found_loop = 0;
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(rows[i].size(), 6u) << summary[i + 1];
    EXPECT_EQ(rows[i][0], "/scripts/main");
    if (rows[i][2] == "13/16") {
      ++found_loop;
      EXPECT_EQ(rows[i][3], "81.2%");
      EXPECT_EQ(rows[i][4], "3/4");
      EXPECT_EQ(rows[i][5], "75.0%");
    } else {
      EXPECT_EQ(rows[i][2], "2/2");
      EXPECT_EQ(rows[i][3], "100.0%");
      EXPECT_EQ(rows[i][4], "0/0");
      EXPECT_EQ(rows[i][5], "-");
    }
  }
  EXPECT_EQ(found_loop, 1);
  EXPECT_EQ(rows[2], (std::vector<std::string>{"other", rows[2][1], "1/2", "50.0%", "0/0", "-"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"Total", "16/20", "80.0%", "3/4", "75.0%"}));

  // One listing per record, named by the script's last name part and CRC-32.
  size_t listings = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/listings")) {
    ++listings;
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.rfind("main.", 0) == 0 || name.rfind("other.", 0) == 0) << name;
    EXPECT_EQ(entry.path().extension(), ".lst");
  }
  EXPECT_EQ(listings, 3u);

  // The counts file merges back into the same records.
  ScriptCoverage loaded;
  ASSERT_TRUE(loaded.Load(folder + "/counts.json", error)) << error;
  ASSERT_EQ(loaded.Scripts().size(), 3u);
  for (const auto& [key, counts] : coverage.Scripts()) EXPECT_EQ(loaded.Scripts().at(key).hits, counts.hits);

  // A folder whose parent is missing cannot be made.
  EXPECT_FALSE(WriteCoverageReport(coverage, dir.Path("missing/report"), error));
  EXPECT_NE(error.find("cannot be created"), std::string::npos);
}

// genhtml of Debian's lcov; empty when it is not installed.
std::string Genhtml() {
  for (const char* candidate : {"/usr/bin/genhtml", "/usr/local/bin/genhtml"}) {
    if (std::filesystem::exists(candidate)) return candidate;
  }
  return {};
}

qrl_test::RunResult RunGenhtml(const std::string& genhtml, const std::string& tracefile, const std::string& html) {
  qrl_test::RunRequest request;
  request.program = genhtml;
  request.args = {"--branch-coverage", "--output-directory", html, tracefile};
  request.environment = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  return qrl_test::RunCommand(request);
}

TEST(CoverageReport, GenhtmlRendersTheTracefile) {
  const std::string genhtml = Genhtml();
  if (genhtml.empty()) GTEST_SKIP() << "genhtml is not installed (Debian package lcov)";
  qrl_test::TempDir dir;
  const ScriptCoverage coverage = RunScript();
  std::string error;
  ASSERT_TRUE(WriteCoverageReport(coverage, dir.Path("report"), error)) << error;
  const qrl_test::RunResult result = RunGenhtml(genhtml, dir.Path("report/coverage.info"), dir.Path("html"));
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("13 of 16 lines"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("2 of 3 functions"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("3 of 4 branches"), std::string::npos) << result.out;
  EXPECT_TRUE(std::filesystem::exists(dir.Path("html/index.html")));
  // The listing's page holds its text.
  bool page = false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path("html"))) {
    if (entry.path().filename().string().find(".lst.gcov.html") != std::string::npos) {
      page = qrl_test::ReadFile(entry.path()).find("JNZ") != std::string::npos;
    }
  }
  EXPECT_TRUE(page);
}

// Every real compiled script: the report counts the instructions the
// disassembler decodes, and genhtml takes the tracefile of all of them.
TEST(CoverageReport, RealScriptsAgreeWithTheDisassembler) {
  QRL_REQUIRE_REALDATA("ncs");
  ScriptCoverage coverage;
  size_t scripts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(QRL_REALDATA_DIR) / "ncs")) {
    auto program = std::make_shared<QRScriptReader>(entry.path().string());
    program->SetName(entry.path().filename().string());
    ScriptCounts& counts = coverage.CountsFor(program);
    ++scripts;
    ncs_asm::DisassemblyStats stats;
    ncs_asm::DisassembleCode(counts.code, &stats);
    const ScriptCoverageReport report = ReportScript(counts, "x.lst", "/x.lst");
    EXPECT_EQ(report.figures.instructions, stats.instructions) << entry.path();
    EXPECT_EQ(report.figures.instructions_run, 0u);
    EXPECT_GE(report.figures.functions, 1u);  // the start at least
  }
  ASSERT_GT(scripts, 0u);
  const std::string genhtml = Genhtml();
  if (genhtml.empty()) GTEST_SKIP() << "genhtml is not installed (Debian package lcov)";
  qrl_test::TempDir dir;
  std::string error;
  ASSERT_TRUE(WriteCoverageReport(coverage, dir.Path("report"), error)) << error;
  const qrl_test::RunResult result = RunGenhtml(genhtml, dir.Path("report/coverage.info"), dir.Path("html"));
  ASSERT_TRUE(result.exited) << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
}

}  // namespace
