// app/test_report.h: a suite's results as the reports CI servers read:
// JUnit XML and TAP version 14.
#pragma once

#include <string>
#include <vector>

#include "app/test_case.h"
#include "app/test_check.h"

struct CaseResult {
  const TestCase* test_case = nullptr;
  CaseRun run;
  std::vector<Finding> findings;
  bool Passed() const { return findings.empty(); }
  // Could not be run at all (counted as an error, not a failure).
  bool IsError() const { return !run.setup_error.empty(); }
  bool IsSkipped() const { return !run.skipped.empty(); }
};

// <testsuites> with one <testsuite> per case file (in the order of first
// appearance), a <testcase> per case with its time, a <failure> (message:
// the findings' summaries; text: their details) or an <error> for a case
// that could not be run, and the case's output as <system-out>. Text that
// XML cannot hold (control characters, bytes that are not UTF-8) is written
// as U+FFFD.
std::string JUnitXml(const std::vector<CaseResult>& results);

// TAP: the plan, then one test line per case. A failing case's line is
// followed by a YAML block with "message" and "details". Every line is of
// TAP version 14's grammar and of version 13's, and the stream says 13: the
// harnesses of version 14 read it as well, and Debian's prove (TAP::Harness
// 3.44) refuses a stream that says 14.
std::string TapHeader(size_t case_count);
std::string TapLine(size_t number, const CaseResult& result);

// The report of one failure for the console: a header line and the details
// of each finding, indented.
std::string FailureReport(const CaseResult& result);
