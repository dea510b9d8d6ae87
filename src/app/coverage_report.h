// app/coverage_report.h: the coverage report of a ScriptCoverage
// (script_vm/coverage.h), written into a folder:
//
//   summary.txt        per script (name, CRC-32): instructions run of all
//                      instructions, branches taken of all branches, as
//                      counts and percentages; then the totals
//   listings/<script>.<crc32>.lst
//                      the script's listing (ncsdis's, action names added)
//                      with the execution count of each instruction in a
//                      column before it ("#####": never ran) and, beside
//                      each JZ / JNZ, how often it jumped and fell through
//   coverage.info      an lcov tracefile whose source files are those
//                      listings: DA per instruction line, BRDA per
//                      conditional jump (branch 0 jumped, 1 fell through),
//                      FN / FNDA for the script's start and every JSR target
//                      (named by the listing's labels), so that genhtml
//                      renders an HTML report from it
//   counts.json        the counts themselves (ScriptCoverage::Save), for
//                      merging with later runs
//
// A branch is one way of a conditional jump: each JZ / JNZ has two. An
// instruction is an instruction of the listing (bytes that do not decode,
// the listing's DB lines, are none).
//
// The folder is created when missing (its parent must exist); files of an
// earlier report there are replaced, other files are left alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script_vm/coverage.h"

// The figures of one script, or of all of them.
struct CoverageFigures {
  uint64_t instructions = 0;
  uint64_t instructions_run = 0;
  uint64_t branches = 0;
  uint64_t branches_taken = 0;
  uint64_t functions = 0;
  uint64_t functions_run = 0;
};

// One script's part of the report.
struct ScriptCoverageReport {
  std::string listing_name;  // the file name under listings/
  std::string listing;       // the annotated listing
  std::string tracefile;     // its lcov record (SF: the listing at `listing_path`)
  CoverageFigures figures;
};

// The report of `counts`, its listing to be written at `listing_path` (the
// SF line of the record).
ScriptCoverageReport ReportScript(const ScriptCounts& counts, const std::string& listing_name,
                                  const std::string& listing_path);

// The summary table of the scripts' reports, in the order given.
std::string CoverageSummary(const std::vector<const ScriptCounts*>& scripts,
                            const std::vector<CoverageFigures>& figures);

// Writes the whole report into `folder`. False, with the reason in `error`,
// when the folder or one of its files cannot be written.
bool WriteCoverageReport(const ScriptCoverage& coverage, const std::string& folder, std::string& error);
