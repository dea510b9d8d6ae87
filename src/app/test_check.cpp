// app/test_check.cpp: the expectations of a case held against its run.
#include "app/test_check.h"

#include <algorithm>

#include "app/test_case.h"

namespace {

using Json = nlohmann::ordered_json;

// Beyond this many lines on either side the diff compares line by line in
// place instead of finding the longest common subsequence.
constexpr size_t kMaxDiffLines = 4000;
// Unchanged lines kept before and after a change in UnifiedDiff. Changes with up to twice as many
// unchanged lines between them, 6, share one hunk.
constexpr size_t kContextLines = 3;
// How many calls are shown near a pattern that was not found.
constexpr size_t kNearbyCalls = 3;

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The edit script of the two lists: ' ' both, '-' expected only, '+'
// actual only, in order.
std::vector<std::pair<char, std::string>> EditScript(const std::vector<std::string>& a,
                                                     const std::vector<std::string>& b) {
  std::vector<std::pair<char, std::string>> script;
  // The table below grows with the product of the two lengths: at 4000 lines each it takes 4001 *
  // 4001 entries of 4 bytes, about 64 MB. Past the limit, lines are paired by position, so one
  // line inserted near the top can make all that follow show as changed.
  if (a.size() > kMaxDiffLines || b.size() > kMaxDiffLines) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
      if (a[i] == b[i]) {
        script.emplace_back(' ', a[i]);
      } else {
        script.emplace_back('-', a[i]);
        script.emplace_back('+', b[i]);
      }
    }
    for (size_t i = common; i < a.size(); ++i) script.emplace_back('-', a[i]);
    for (size_t i = common; i < b.size(); ++i) script.emplace_back('+', b[i]);
    return script;
  }
  // lengths[i][j]: the longest common subsequence of a[i..] and b[j..].
  const size_t n = a.size();
  const size_t m = b.size();
  // The extra row and column stand for the empty rest of a list and stay 0, so the reads at i + 1
  // and j + 1 need no bounds test.
  std::vector<uint32_t> lengths((n + 1) * (m + 1), 0);
  auto at = [m](size_t i, size_t j) { return i * (m + 1) + j; };
  // Runs backwards because each entry is made from those for the shorter rests.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      lengths[at(i, j)] = a[i] == b[j] ? lengths[at(i + 1, j + 1)] + 1
                                       : std::max(lengths[at(i + 1, j)], lengths[at(i, j + 1)]);
    }
  }
  size_t i = 0;
  size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[i] == b[j]) {
      script.emplace_back(' ', a[i++]);
      ++j;
    } else if (i < n && (j == m || lengths[at(i + 1, j)] >= lengths[at(i, j + 1)])) {
      script.emplace_back('-', a[i++]);
    } else {
      script.emplace_back('+', b[j++]);
    }
  }
  return script;
}

std::string Indented(const std::string& text) { return IndentedLines(text, "    "); }

// Each of the three output expectations is checked by itself, so one run can give up to three
// findings here. A finding holds a one-line summary, then the details.
void CheckOutput(const TestCase& c, const CaseRun& run, std::vector<Finding>& findings) {
  const std::vector<std::string> lines = SplitLines(run.output);
  // An expected output that is given but empty still counts: it demands that nothing was printed.
  if (c.output) {
    const std::string diff = UnifiedDiff(*c.output, lines);
    if (!diff.empty()) findings.push_back({"the output differs", "the output differs:\n" + Indented(diff)});
  }
  size_t from = 0;
  for (const std::string& wanted : c.output_contains) {
    auto found = std::find(lines.begin() + static_cast<ptrdiff_t>(std::min(from, lines.size())), lines.end(), wanted);
    if (found == lines.end()) {
      findings.push_back({"a line is not in the output: " + wanted,
                          "this line is not in the output" + std::string(from > 0 ? " after the lines before it" : "") +
                              ":\n    " + wanted + "\n  the output:\n" + Indented(run.output)});
      // Without a match there is no place to look for the next line from, so the search ends at
      // the first one missing.
      break;
    }
    // Continues behind the match, so one printed line cannot serve twice: expecting "a", "a" takes
    // two such lines. Other lines may stand between them.
    from = static_cast<size_t>(found - lines.begin()) + 1;
  }
  // Works on the raw output with its line breaks, so a pattern can span lines.
  if (c.output_matches && !OutputMatches(*c.output_matches, run.output)) {
    findings.push_back({"the output does not match /" + *c.output_matches + "/",
                        "the output does not match /" + *c.output_matches + "/:\n" + Indented(run.output)});
  }
}

std::string CallsAround(const std::vector<Json>& calls, const Json& pattern, size_t from) {
  std::vector<size_t> shown;
  // Calls of the same action are the likeliest near misses.
  if (pattern.contains("action")) {
    // Looks through the whole log, not just from `from`, so a call of the right action made too
    // early is shown as well.
    for (size_t i = 0; i < calls.size() && shown.size() < kNearbyCalls; ++i) {
      if (calls[i].contains("action") && calls[i]["action"] == pattern["action"]) shown.push_back(i);
    }
  }
  if (shown.empty()) {
    // With no call of that action, shows the first calls after the last match, where the search
    // began.
    for (size_t i = from; i < calls.size() && shown.size() < kNearbyCalls; ++i) shown.push_back(i);
  }
  if (shown.empty()) return "  no call was made" + std::string(from > 0 ? " after it" : "") + "\n";
  std::string text = "  the nearest calls:\n";
  for (size_t i : shown) text += "    " + calls[i].dump() + "\n";
  return text;
}

// Matches the patterns in order, each with the earliest fitting call after the one before. Taking
// the earliest leaves the most calls for the rest, so an ordered match is found whenever there is
// one. Calls in between are ignored.
void CheckCalls(const TestCase& c, const CaseRun& run, std::vector<Finding>& findings) {
  size_t from = 0;
  for (size_t p = 0; p < c.calls.size(); ++p) {
    const Json& pattern = c.calls[p];
    size_t i = from;
    while (i < run.calls.size() && !MatchesPattern(pattern, run.calls[i])) ++i;
    if (i == run.calls.size()) {
      // `from` is one past the last match, so from - 1 is that call, and p, counted from 0, is the
      // previous pattern's number counted from 1. value() needs an object, which the call is
      // because it matched an object pattern. Without a "seq" field it prints null.
      std::string where = from == 0 ? std::string("in the call log")
                                    : "after call " + run.calls[from - 1].value("seq", Json()).dump() +
                                          " (the match of pattern " + std::to_string(p) + ")";
      findings.push_back({"call pattern " + std::to_string(p + 1) + " not found: " + pattern.dump(),
                          "call pattern " + std::to_string(p + 1) + " of " + std::to_string(c.calls.size()) +
                              " not found " + where + ":\n    " + pattern.dump() + "\n" +
                              CallsAround(run.calls, pattern, from)});
      break;
    }
    from = i + 1;
  }
  for (const std::string& action : c.not_called) {
    for (const Json& call : run.calls) {
      if (call.contains("action") && call["action"] == action) {
        findings.push_back({action + " was called", action + " must not be called, but was:\n    " + call.dump() + "\n"});
        // One finding per action is enough, however often it was called.
        break;
      }
    }
  }
  if (c.max_stubbed_calls) {
    std::vector<const Json*> stubbed;
    for (const Json& call : run.calls) {
      if (call.contains("mode") && call["mode"] == "stubbed") stubbed.push_back(&call);
    }
    // The cast keeps the value because ReadExpect admits no negative limit. A limit of 0 forbids
    // every stubbed call.
    if (stubbed.size() > static_cast<size_t>(*c.max_stubbed_calls)) {
      std::string details = Plural(stubbed.size(), "call was", "calls were") + " answered by a stub, at most " +
                            std::to_string(*c.max_stubbed_calls) + " may be:\n";
      // At most ten calls are listed, while the count above them covers all.
      for (size_t i = 0; i < stubbed.size() && i < 10; ++i) details += "    " + stubbed[i]->dump() + "\n";
      if (stubbed.size() > 10) details += "    ...\n";
      findings.push_back({Plural(stubbed.size(), "call", "calls") + " answered by a stub (at most " +
                              std::to_string(*c.max_stubbed_calls) + ")",
                          details});
    }
  }
}

// The expected fields that differ from the actual ones, one line each with
// both values.
void WorldDifferences(const Json& expected, const Json* actual, const std::string& path, std::string& out) {
  // Goes down only while both sides are objects, and only through the expected keys: {"hp": 5}
  // against {"hp": 3, "x": 1} reports hp and says nothing of x.
  if (actual != nullptr && expected.is_object() && actual->is_object()) {
    for (const auto& [key, value] : expected.items()) {
      const std::string at = path.empty() ? key : path + "." + key;
      WorldDifferences(value, actual->contains(key) ? &(*actual)[key] : nullptr, at, out);
    }
    return;
  }
  if (actual == nullptr) {
    // An expected null is met by a missing field, unlike in MatchesPattern, where the key must be
    // there.
    if (!expected.is_null()) out += "    " + path + ": expected " + expected.dump() + ", absent\n";
    return;
  }
  // Everything else is compared as a whole, so an array that differs gives one line, not one for
  // each element.
  if (!MatchesPattern(expected, *actual)) {
    out += "    " + path + ": expected " + expected.dump() + ", got " + actual->dump() + "\n";
  }
}

void CheckWorld(const TestCase& c, const CaseRun& run, std::vector<Finding>& findings) {
  if (!c.world) return;
  // A case that expects something of the world fails when none was saved, even if it only expects
  // objects to be gone.
  if (!run.world) {
    findings.push_back({"no world was saved", "the run saved no world to compare\n"});
    return;
  }
  std::string differences;
  for (const auto& [part, expected] : c.world->items()) {
    if (part != "objects") {
      WorldDifferences(expected, run.world->contains(part) ? &(*run.world)[part] : nullptr, part, differences);
      continue;
    }
    // The saved world holds its objects in lists, while the expectation names them by key, so they
    // are indexed first.
    const Json objects = WorldObjectsByKey(*run.world);
    for (const auto& [key, fields] : expected.items()) {
      const std::string at = "objects." + key;
      if (!objects.contains(key)) {
        // Null means the object must be gone, so its absence is a difference only when fields were
        // expected.
        if (!fields.is_null()) differences += "    " + at + ": expected an object, there is none\n";
      } else if (fields.is_null()) {
        differences += "    " + at + ": expected none, got " + objects[key].dump() + "\n";
      } else {
        WorldDifferences(fields, &objects[key], at, differences);
      }
    }
  }
  if (!differences.empty()) {
    // Each difference is written as one line, dump() without an indent adding no line breaks, so
    // the line breaks count the differences.
    const size_t count = static_cast<size_t>(std::count(differences.begin(), differences.end(), '\n'));
    findings.push_back({"the world differs in " + Plural(count, "field", "fields"),
                        "the world differs (expected, then what the run left):\n" + differences});
  }
}

}  // namespace

Json WorldObjectsByKey(const Json& world) {
  Json objects = Json::object();
  // The module is entered under the fixed key "module", whatever key it may carry itself.
  if (world.contains("module") && world["module"].is_object()) objects["module"] = world["module"];
  for (const char* list : {"areas", "objects"}) {
    if (!world.contains(list) || !world[list].is_array()) continue;
    for (const Json& object : world[list]) {
      if (object.is_object() && object.contains("key") && object["key"].is_string()) {
        // Entries without a text as key are passed over. If a key occurs twice, the later entry
        // replaces the earlier, and "objects" comes after "areas".
        objects[object["key"].get<std::string>()] = object;
      }
    }
  }
  return objects;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A line break ends a line and does not start another: "a\n\nb\n" gives "a", "" and "b", and "a"
  // splits the same with or without its final break. Empty text gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Every line comes out with a line break, also a last one that had none, so further text can be
// appended directly.
std::string IndentedLines(const std::string& text, const std::string& indent) {
  std::string indented;
  for (const std::string& line : SplitLines(text)) indented += indent + line + "\n";
  return indented;
}

std::string UnifiedDiff(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
  // Equal lists give an empty text, which CheckOutput takes as no difference.
  if (expected == actual) return "";
  const auto script = EditScript(expected, actual);
  std::string diff = "--- expected\n+++ actual\n";
  size_t k = 0;
  while (k < script.size()) {
    // The next change, and the hunk around it up to the point where more
    // than twice the context lines stand unchanged.
    while (k < script.size() && script[k].first == ' ') ++k;
    if (k == script.size()) break;
    // Near the start there may be fewer lines than the context, and the unsigned subtraction would
    // wrap below 0.
    size_t begin = k >= kContextLines ? k - kContextLines : 0;
    size_t end = k;
    size_t unchanged = 0;
    while (end < script.size()) {
      unchanged = script[end].first == ' ' ? unchanged + 1 : 0;
      // Stops at the seventh unchanged line in a row. The trimming below then leaves three, so the
      // next hunk's leading context starts after this one's end and no line is printed twice.
      if (unchanged > 2 * kContextLines) break;
      ++end;
    }
    // Of the unchanged lines the hunk ends with, the context stays.
    size_t trailing = 0;
    while (trailing < end - k && script[end - 1 - trailing].first == ' ') ++trailing;
    if (trailing > kContextLines) end -= trailing - kContextLines;
    // Line numbers of the hunk's start on each side.
    size_t old_line = 1;
    size_t new_line = 1;
    // A removed line counts only on the expected side, an added one only on the actual side, and
    // an unchanged one on both.
    for (size_t i = 0; i < begin; ++i) {
      if (script[i].first != '+') ++old_line;
      if (script[i].first != '-') ++new_line;
    }
    size_t old_count = 0;
    size_t new_count = 0;
    std::string body;
    for (size_t i = begin; i < end; ++i) {
      if (script[i].first != '+') ++old_count;
      if (script[i].first != '-') ++new_count;
      body += script[i].first + script[i].second + "\n";
    }
    // A side without lines is given the number of the line before it, as the unified format has
    // it: nothing expected and two lines printed gives "@@ -0,0 +1,2 @@".
    diff += "@@ -" + std::to_string(old_count == 0 ? old_line - 1 : old_line) + "," + std::to_string(old_count) +
            " +" + std::to_string(new_count == 0 ? new_line - 1 : new_line) + "," + std::to_string(new_count) +
            " @@\n" + body;
    k = end;
  }
  return diff;
}

// A pattern object asks only for its own fields and ignores others in the value, at every depth.
// Arrays must agree in length and order, though their elements are patterns again: [{"a": 1}]
// matches [{"a": 1, "b": 2}], but [1] does not match [1, 2].
bool MatchesPattern(const Json& pattern, const Json& value) {
  if (pattern.is_object()) {
    if (!value.is_object()) return false;
    for (const auto& [key, wanted] : pattern.items()) {
      if (!value.contains(key) || !MatchesPattern(wanted, value[key])) return false;
    }
    return true;
  }
  if (pattern.is_array()) {
    if (!value.is_array() || value.size() != pattern.size()) return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
      if (!MatchesPattern(pattern[i], value[i])) return false;
    }
    return true;
  }
  return pattern == value;
}

// An empty result means that no expectation was broken. Runs that did not end by themselves give a
// single finding and return early, since their output, calls and world may be incomplete.
std::vector<Finding> CheckCase(const TestCase& c, const CaseRun& run) {
  std::vector<Finding> findings;
  // A skipped case gives no findings either, so a caller has to look at run.skipped to tell it
  // from a passed one.
  if (!run.skipped.empty()) return findings;
  if (!run.setup_error.empty()) {
    findings.push_back({"the case could not be run: " + run.setup_error, run.setup_error + "\n"});
    return findings;
  }
  if (run.timed_out) {
    // Five characters of the seconds are kept: 12340 ms is "12.340000" and prints as "12.34".
    findings.push_back({"timed out after " + std::to_string(run.elapsed_ms / 1000.0).substr(0, 5) + " s (killed)",
                        "the run was killed at its time limit; its output:\n" + Indented(run.output)});
    return findings;
  }
  if (!run.exited) {
    findings.push_back({"ended by signal " + std::to_string(run.signal_number),
                        "the run ended by signal " + std::to_string(run.signal_number) + "; its output:\n" +
                            Indented(run.output)});
    return findings;
  }
  // A wrong status does not end the checks, so the output, calls and world are reported along with
  // it. Without an expected status any exit status is accepted.
  if (c.status && *c.status != run.exit_status) {
    findings.push_back({"exit status " + std::to_string(run.exit_status) + ", expected " + std::to_string(*c.status),
                        "exit status: expected " + std::to_string(*c.status) + ", got " +
                            std::to_string(run.exit_status) + "\n"});
  }
  CheckOutput(c, run, findings);
  CheckCalls(c, run, findings);
  CheckWorld(c, run, findings);
  return findings;
}
