// app/test_case.h: the cases of a script test suite, read from *.test.json
// files.
//
// A case file holds one case (an object), a list of cases (an array), or
// {"defaults": {...}, "cases": [...]}, where each case starts from the
// defaults and its own fields win ("expect" is merged key by key). A case:
//
//   "name"        its name (default: the file's, for a file of one case)
//   "script"      the script: a path without ".ncs", relative to the case
//                 file (the run is made in the case file's folder); with
//                 "module" the resource name
//   "args"        its string parameters
//   "module", "home", "installdir", "nohaks"
//                 the module run's settings (folders relative to the file)
//   "world"       a world file (relative to the case file) or a world inline
//   "self", "event", "pc", "until"
//                 handed to the run as -self, -event, -pc and -until
//   "seed"        the random numbers' seed, as -seed (default 1: every
//                 run of the case draws the same numbers)
//   "stubs"       -stubs (default false); "fasttime" (default true)
//   "timeout"     the wall-clock limit in seconds (default: the suite's)
//   "requires"    a path or a list of paths (relative to the case file)
//                 without which the case is skipped: data not every
//                 checkout has
//   "expect"      what the run must give, any of:
//     "status"             the exit status
//     "output"             the printed lines, exactly
//     "output_contains"    lines that must be printed, in this order
//     "output_matches"     a regular expression (ECMAScript, ^ and $ at
//                          line ends) that must match the output
//     "calls"              call patterns that must be in the call log in
//                          this order (a call record with only the fields
//                          that matter)
//     "not_called"         actions that must not be called
//     "world"              part of the world the run leaves: {"objects":
//                          {key: {fields}}, and other parts of the saved
//                          world}; only the fields given are compared, an
//                          object given as null must be gone
//     "max_stubbed_calls"  at most this many calls answered by a stub
//
// Reading is strict: an unknown field or a value of the wrong type is a
// CaseFileError naming the file and the path in it (cases[2].expect.status),
// a syntax error names the line and column.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class CaseFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TestCase {
  // Where it comes from.
  std::string file;            // the case file's path, as found
  std::string name;            // "<file>: <case name>", unique within a suite
  std::string json_path;       // its object in the file: "" (the whole file) or "cases[2]" or "[2]"
  bool has_own_expect = false; // the case's object has an "expect" of its own

  // What to run.
  std::string script;
  std::vector<std::string> args;
  std::string module;
  std::string home;
  std::string installdir;
  bool nohaks = false;
  std::string world_file;      // a path (relative to the case file), or empty
  std::string world_inline;    // the world's JSON text, or empty
  std::string self;
  std::string event;
  std::string pc;
  std::string until;
  uint32_t seed = 1;
  bool stubs = false;
  bool fasttime = true;
  uint32_t timeout_ms = 0;     // 0: the suite's limit
  std::vector<std::string> requires_paths;  // absolute; one missing: the case is skipped

  // What to expect.
  std::optional<int64_t> status;
  std::optional<std::vector<std::string>> output;
  std::vector<std::string> output_contains;
  std::optional<std::string> output_matches;
  std::vector<nlohmann::ordered_json> calls;
  std::vector<std::string> not_called;
  std::optional<nlohmann::ordered_json> world;
  std::optional<int64_t> max_stubbed_calls;

  // What sets the resources a case runs with apart: cases with equal keys
  // share one load.
  std::string ModuleKey() const;
};

// Reads every case of the file. Raises CaseFileError.
std::vector<TestCase> ReadCaseFile(const std::string& path);

// The regular-expression flags of "output_matches".
bool OutputMatches(const std::string& pattern, const std::string& output);
