// app/test_check.h: what a case's run gave, and how it is held against the
// case's expectations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct TestCase;

// The outcome of one case's process.
struct CaseRun {
  std::string skipped;       // not empty: why the case was not run (and counts as neither)
  std::string setup_error;   // not empty: the case could not be run at all
  bool exited = false;       // the run ended by itself
  int exit_status = 0;       // its status then
  int signal_number = 0;     // the signal that ended it otherwise
  bool timed_out = false;    // it was killed at its time limit
  uint32_t elapsed_ms = 0;
  std::string output;        // everything it printed
  std::vector<nlohmann::ordered_json> calls;  // its call log's records
  std::optional<nlohmann::ordered_json> world;  // the world it saved, when asked for
};

// One way the run differs from the case: a line for the summary, and what
// differed in full.
struct Finding {
  std::string summary;
  std::string details;
};

// Every difference between the run and the case's expectations (none: the
// case passed). A run that did not end by itself is one finding, and the
// expectations are not looked at.
std::vector<Finding> CheckCase(const TestCase& test_case, const CaseRun& run);

// The lines of a text; a last line without its line feed counts.
std::vector<std::string> SplitLines(const std::string& text);

// Each line of a text (as SplitLines finds them) after `indent`, each ended
// by a line feed.
std::string IndentedLines(const std::string& text, const std::string& indent);

// A unified diff of the two lists ("--- expected", "+++ actual", hunks with
// three lines of context), empty when they are equal.
std::string UnifiedDiff(const std::vector<std::string>& expected, const std::vector<std::string>& actual);

// True when `value` has every field of `pattern` with a matching value:
// objects match field by field (fields the pattern leaves out are not
// looked at), lists element by element and of the same length, everything
// else by equality.
bool MatchesPattern(const nlohmann::ordered_json& pattern, const nlohmann::ordered_json& value);

// The module, the areas and the objects of a saved world, by key.
nlohmann::ordered_json WorldObjectsByKey(const nlohmann::ordered_json& world);
