// app/test_runner.h: -test, a suite of script cases run in parallel, each in
// a process of its own.
//
// The case files are found on the paths given (folders searched for
// *.test.json at any depth, in name order) and read first: a bad one ends
// the suite with status 2 before anything runs. The cases (those whose names
// contain -filter's text) are grouped by their module setting; each
// group's module is loaded once in this process and the cases are run in
// forked children (platform/child_process.h), at most -jobs at once, each
// with a work folder of its own under $TMPDIR/QRLTest_<pid>/ that is
// removed when the child has ended, however it ended. A child runs in its
// case file's folder, as `QRLScriptConsole -nologo -fasttime ...` would
// with the case's settings, its call log and saved world going to its work
// folder. A child past its time limit is killed; a case that crashes or is
// killed fails and the suite goes on.
//
// The console gets one line per case in case order (ok or FAIL, its name,
// its time), then the report of each failure and a summary line; with -tap
// the console gets TAP instead (test_report.h). -junit writes JUnit XML.
// -update writes each case's results into its file's expectations
// (test_update.h).
//
// Returns 0 when every case passed, 1 when any failed or could not be run,
// 2 for a bad case file or command line; with -update 0 when every case ran
// and was recorded, 1 when some could not be (it crashed, timed out, or its
// file could not be written); 128 + n when signal n stopped the suite.
#pragma once

#include <cstdint>

class AppParameters;
class TextOutput;

int32_t RunTestSuite(const AppParameters& settings, TextOutput& output);
