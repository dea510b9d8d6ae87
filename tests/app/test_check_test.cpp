// A case's expectations held against a made-up run: the diff of lines, call
// patterns in order, actions that must not be called, the world's fields,
// the stubbed calls, and runs that did not end by themselves.
#include "app/test_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/test_case.h"

namespace {

using Json = nlohmann::ordered_json;

// Builds call records and made-up runs by hand and holds them against expectations through
// UnifiedDiff, MatchesPattern and CheckCase, without running a script. CheckCase takes a case and
// a run and returns a list of findings, empty when everything agrees. Several tests first provoke
// a finding, then change the same run by one call and expect an empty list, which shows that this
// call alone made the difference. Runs that are to be judged on their content set exited first,
// since a run that did not end by itself yields just one finding about its end.
Json Call(int seq, const char* action, Json args, const char* mode = "simulated") {
  return Json{{"seq", seq}, {"action", action}, {"args", std::move(args)}, {"mode", mode}};
}

// Joins the details of all findings, so a test can look for a message without depending on which
// finding carries it. No findings give an empty string.
std::string AllDetails(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& finding : findings) text += finding.details;
  return text;
}

TEST(TestCheckTest, UnifiedDiffHasHunksWithThreeLinesOfContext) {
  std::vector<std::string> expected;
  for (int i = 1; i <= 20; ++i) expected.push_back("line " + std::to_string(i));
  std::vector<std::string> actual = expected;
  actual[1] = "changed 2";
  actual.erase(actual.begin() + 15);  // "line 16"
  actual.push_back("added");
  EXPECT_EQ(UnifiedDiff(expected, actual),
            "--- expected\n+++ actual\n"
            "@@ -1,5 +1,5 @@\n line 1\n-line 2\n+changed 2\n line 3\n line 4\n line 5\n"
            "@@ -13,8 +13,8 @@\n line 13\n line 14\n line 15\n-line 16\n line 17\n line 18\n line 19\n line 20\n+added\n");
  EXPECT_EQ(UnifiedDiff(expected, expected), "");
  EXPECT_EQ(UnifiedDiff({}, {"only"}), "--- expected\n+++ actual\n@@ -0,0 +1,1 @@\n+only\n");
}

// A pattern is a partial record: fields it leaves out are not compared, and an empty object
// matches anything in its place, even inside args. Numbers compare by value, so 3.0 matches the
// integer 3. A null in the pattern does not stand for a missing field.
TEST(TestCheckTest, PatternsMatchTheFieldsTheyGive) {
  const Json call = Call(3, "SendMessageToPC", Json::array({{{"object", "aria"}}, {{"string", "Welcome"}}}));
  struct Row {
    Json pattern;
    bool matches;
  };
  const Row rows[] = {
      {Json::object(), true},
      {{{"action", "SendMessageToPC"}}, true},
      {{{"action", "SendMessageToPC"}, {"args", Json::array({Json::object(), {{"string", "Welcome"}}})}}, true},
      {{{"args", Json::array({Json::object()})}}, false},  // a list matches only at its length
      {{{"args", Json::array({{{"object", "bob"}}, Json::object()})}}, false},
      {{{"seq", 3.0}}, true},
      {{{"result", nullptr}}, false},  // a field the record lacks
  };
  for (const Row& row : rows) EXPECT_EQ(MatchesPattern(row.pattern, call), row.matches) << row.pattern.dump();
}

TEST(TestCheckTest, CallPatternsAreFoundInOrderAndTheNearestCallsShown) {
  TestCase c;
  // Order is what fails here. Pattern 1 matches call 2, so the search for pattern 2 starts at call
  // 3, whose int is 1. Call 1 would fit pattern 2 but comes too early, though it is still listed
  // among the nearest calls.
  c.calls = {{{"action", "B"}}, {{"action", "A"}, {"args", Json::array({{{"int", 2}}})}}};
  CaseRun run;
  run.exited = true;
  run.calls = {Call(1, "A", Json::array({{{"int", 2}}})), Call(2, "B", Json::array()),
               Call(3, "A", Json::array({{{"int", 1}}}))};
  const std::vector<Finding> findings = CheckCase(c, run);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].details,
            "call pattern 2 of 2 not found after call 2 (the match of pattern 1):\n"
            "    {\"action\":\"A\",\"args\":[{\"int\":2}]}\n"
            "  the nearest calls:\n"
            "    {\"seq\":1,\"action\":\"A\",\"args\":[{\"int\":2}],\"mode\":\"simulated\"}\n"
            "    {\"seq\":3,\"action\":\"A\",\"args\":[{\"int\":1}],\"mode\":\"simulated\"}\n");
  run.calls.push_back(Call(4, "A", Json::array({{{"int", 2}}})));
  EXPECT_TRUE(CheckCase(c, run).empty());
}

TEST(TestCheckTest, NotCalledAndStubbedCallsCount) {
  TestCase c;
  c.not_called = {"DestroyObject"};
  c.max_stubbed_calls = 1;
  CaseRun run;
  run.exited = true;
  run.calls = {Call(1, "EffectHeal", Json::array(), "stubbed"), Call(2, "DestroyObject", Json::array(), "stubbed")};
  const std::string details = AllDetails(CheckCase(c, run));
  EXPECT_NE(details.find("DestroyObject must not be called, but was:\n    {\"seq\":2,"), std::string::npos) << details;
  EXPECT_NE(details.find("2 calls were answered by a stub, at most 1 may be:\n"), std::string::npos) << details;
  // Dropping the DestroyObject call settles both complaints: the forbidden call is gone, and the
  // one stubbed call left is exactly at the limit, which is allowed.
  run.calls.pop_back();
  EXPECT_TRUE(CheckCase(c, run).empty());
}

TEST(TestCheckTest, WorldFieldsAreComparedWhereTheCaseGivesThem) {
  TestCase c;
  // The case keys its objects by name, while the run lists them as records with a key field. A
  // null means the object must not exist, and "module" under objects is matched with the run's
  // separate top-level module.
  c.world = Json::parse(R"({"objects": {"aria": {"gold": 60, "locals": {"int": {"visits": 2}}},
                                        "gem#10": null, "module": {"tag": "m"}},
                            "globals": {"int": {"g": 1}}})");
  CaseRun run;
  run.exited = true;
  run.world = Json::parse(R"({"module": {"key": "module", "tag": "m"},
      "objects": [{"key": "aria", "gold": 10, "name": "Aria", "locals": {"int": {"visits": 2, "other": 5}}},
                  {"key": "gem#10", "type": "item"}]})");
  const std::string details = AllDetails(CheckCase(c, run));
  // Fields the case does not mention, such as name and the local "other", cause no line, nor do
  // equal ones such as visits. The missing globals are reported once at the highest absent level,
  // not as globals.int.g.
  EXPECT_EQ(details,
            "the world differs (expected, then what the run left):\n"
            "    objects.aria.gold: expected 60, got 10\n"
            "    objects.gem#10: expected none, got {\"key\":\"gem#10\",\"type\":\"item\"}\n"
            "    globals: expected {\"int\":{\"g\":1}}, absent\n");
}

// The output "half" differs from the expected "x", yet no diff is added: how the run ended
// replaces the other checks.
TEST(TestCheckTest, ARunThatDidNotEndByItselfIsOneFinding) {
  TestCase c;
  c.status = 0;
  c.output = std::vector<std::string>{"x"};
  CaseRun run;
  run.signal_number = 11;
  run.output = "half\n";
  std::vector<Finding> findings = CheckCase(c, run);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].summary, "ended by signal 11");
  EXPECT_EQ(findings[0].details, "the run ended by signal 11; its output:\n    half\n");
  // The signal number stays set, so this shows that the time limit takes precedence over the
  // signal in the message.
  run.timed_out = true;
  findings = CheckCase(c, run);
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].details.rfind("the run was killed at its time limit", 0), 0u);
}

}  // namespace
