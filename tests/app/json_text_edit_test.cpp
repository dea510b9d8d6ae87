// Values changed in JSON text in place: every byte around the value stays,
// keys are added as the last member of their object with the layout of
// their siblings, and missing objects on the way are made.
#include "app/json_text_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Rewrites one value in JSON text and compares the result byte by byte with the expected text.
// Each row gives the text before, a path of object keys and list indices, the new value and the
// text after. The table test edits a fresh copy per row, so rows cannot affect each other, while
// the refusal test reuses one text for three paths that cannot be followed.
struct Edit {
  const char* what;
  std::string before;
  std::vector<JsonStep> path;
  Json value;
  std::string after;
};

TEST(JsonTextEditTest, ChangesOnlyTheValueAndKeepsTheLayout) {
  const std::vector<Edit> edits = {
      {"a number in place, the odd spacing kept", "{ \"a\" :  1 , \"b\":2 }", {"a"}, 7, "{ \"a\" :  7 , \"b\":2 }"},
      {"a value inside a list", "[{\"x\": [1, 2]}, {\"x\": \"old\"}]", {size_t{1}, "x"}, "new",
       "[{\"x\": [1, 2]}, {\"x\": \"new\"}]"},
      {"an equal value leaves the text as it is", "{\"a\": 1.0}", {"a"}, 1, "{\"a\": 1.0}"},
      {"a key text with an escape", "{\"a\\\"b\": 1, \"a\": 2}", {"a"}, 3, "{\"a\\\"b\": 1, \"a\": 3}"},
      {"a string holding braces is skipped whole", "{\"s\": \"}{,\\\"\", \"t\": 0}", {"t"}, 1,
       "{\"s\": \"}{,\\\"\", \"t\": 1}"},
      {"a list of texts one per line, at the member's indent",
       "{\n  \"e\": {\n    \"output\": []\n  }\n}\n", {"e", "output"}, Json::array({"a", "b"}),
       "{\n  \"e\": {\n    \"output\": [\n      \"a\",\n      \"b\"\n    ]\n  }\n}\n"},
      {"a new key after the last member, indented as its siblings",
       "{\n\t\"a\": 1,\n\t\"b\": {\"c\": 2}\n}", {"d"}, true, "{\n\t\"a\": 1,\n\t\"b\": {\"c\": 2},\n\t\"d\": true\n}"},
      {"a new key in an object on one line", "{\"a\": 1}", {"b"}, Json::array({1, 2}), "{\"a\": 1, \"b\": [1,2]}"},
      {"a new key in an empty object", "{\n    \"e\": {}\n}", {"e", "status"}, 0,
       "{\n    \"e\": {\n        \"status\": 0\n    }\n}"},
      {"missing objects on the way are made", "{\n  \"name\": \"x\"\n}", {"expect", "world", "gold"}, 5,
       "{\n  \"name\": \"x\",\n  \"expect\": {\n    \"world\": {\n      \"gold\": 5\n    }\n  }\n}"},
  };
  for (const Edit& edit : edits) {
    std::string text = edit.before;
    // A refused edit ends the whole test here, while a wrong text only fails its row. The row
    // setting 1 over 1.0 must also return true, although nothing is rewritten.
    ASSERT_TRUE(SetJsonTextValue(text, edit.path, edit.value)) << edit.what;
    EXPECT_EQ(text, edit.after) << edit.what;
    // Parsing throws on malformed JSON, so this also catches an expected text that is itself
    // broken.
    EXPECT_EQ(Json::parse(text).dump(), Json::parse(edit.after).dump()) << edit.what;
  }
}

TEST(JsonTextEditTest, RefusesAPathThroughSomethingElse) {
  std::string text = "{\"a\": [1], \"b\": 2}";
  // Index 3 lies past the end of a one-element list, which is not extended the way an object gains
  // keys.
  EXPECT_FALSE(SetJsonTextValue(text, {"a", size_t{3}}, 0));
  EXPECT_FALSE(SetJsonTextValue(text, {"b", "c"}, 0));
  EXPECT_FALSE(SetJsonTextValue(text, {size_t{0}}, 0));
  EXPECT_EQ(text, "{\"a\": [1], \"b\": 2}");
}

}  // namespace
