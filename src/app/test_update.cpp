// app/test_update.cpp: the edits of -update.
#include "app/test_update.h"

namespace {

using Json = nlohmann::ordered_json;

// The steps to the case's object from its path in the file: "" the file
// itself, "[2]" or "cases[2]".
std::vector<JsonStep> CaseSteps(const std::string& json_path) {
  std::vector<JsonStep> steps;
  const size_t bracket = json_path.find('[');
  if (bracket == std::string::npos) return steps;
  // A path that starts with the bracket has no key step: "[2]" gives the single step 2, while
  // "cases[2]" gives "cases" and then 2.
  if (bracket > 0) steps.emplace_back(json_path.substr(0, bracket));
  // std::stoul stops at the closing bracket, so the tail "2]" reads as 2.
  steps.emplace_back(static_cast<size_t>(std::stoul(json_path.substr(bracket + 1))));
  return steps;
}

// Each field the expectation lists gets what the run left, where the run
// has it.
void WorldEdits(const Json& expected, const Json& actual, std::vector<JsonStep> steps, std::vector<JsonEdit>& edits) {
  // Only non-empty objects are descended into; an array, a scalar or an empty object is compared
  // and replaced whole. Expected {"a":1,"b":2} against a run's {"a":1,"b":5,"c":9} gives one edit,
  // b to 5: a is equal and c is not listed.
  if (expected.is_object() && !expected.empty() && actual.is_object()) {
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key)) continue;
      // Each key extends its own copy of the path, so siblings do not inherit each other's steps.
      std::vector<JsonStep> inner = steps;
      inner.emplace_back(key);
      WorldEdits(value, actual[key], std::move(inner), edits);
    }
    return;
  }
  // An expected null stays as written, whatever the run left.
  if (!expected.is_null() && expected != actual) edits.emplace_back(std::move(steps), actual);
}

}  // namespace

std::vector<JsonEdit> ExpectationEdits(const TestCase& c, const CaseRun& run) {
  std::vector<JsonEdit> edits;
  std::vector<JsonStep> expect = CaseSteps(c.json_path);
  expect.emplace_back(std::string("expect"));
  auto at = [&expect](const std::string& key) {
    std::vector<JsonStep> steps = expect;
    steps.emplace_back(key);
    return steps;
  };
  // Expectations that are never rewritten count here too: a case listing only not_called gains
  // neither status nor output.
  const bool expects_anything = c.status || c.output || !c.output_contains.empty() || c.output_matches ||
                                !c.calls.empty() || !c.not_called.empty() || c.world || c.max_stubbed_calls;
  if (c.status || !expects_anything) edits.emplace_back(at("status"), run.exit_status);
  if (c.output || !expects_anything) edits.emplace_back(at("output"), SplitLines(run.output));
  if (c.world && run.world) {
    for (const auto& [part, expected] : c.world->items()) {
      if (part == "objects") {
        const Json objects = WorldObjectsByKey(*run.world);
        std::vector<JsonStep> steps = at("world");
        steps.emplace_back(std::string("objects"));
        WorldEdits(expected, objects, steps, edits);
      } else if (run.world->contains(part)) {
        std::vector<JsonStep> steps = at("world");
        steps.emplace_back(part);
        WorldEdits(expected, (*run.world)[part], steps, edits);
      }
    }
  }
  return edits;
}

bool ApplyJsonEdits(std::string& text, const std::vector<JsonEdit>& edits) {
  // Edits go into the same text in turn, so after a false return it may already hold the earlier
  // ones.
  for (const auto& [steps, value] : edits) {
    if (!SetJsonTextValue(text, steps, value)) return false;
  }
  return true;
}
