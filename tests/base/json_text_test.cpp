// The text rule of the JSON files: what each byte becomes, and that every
// byte string reads back as itself through a standard JSON reader.
#include "base/json_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace {

std::string Written(std::string_view text) {
  std::string out;
  AppendJsonText(out, text);
  return out;
}

std::string ReadBack(const std::string& json) {
  std::string text = nlohmann::json::parse(json).get<std::string>();
  JsonTextToBytes(text);
  return text;
}

TEST(JsonText, EachKindOfByte) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                          // UTF-8 kept as characters
      {"\xF0\x9F\x99\x82", "\"\xF0\x9F\x99\x82\""},                 // four bytes, too
      {"caf\xE9", "\"caf\\udbff\\udfe9\""},                         // a code-page byte
      {"\x80", "\"\\udbff\\udf80\""},
      {"\xFF", "\"\\udbff\\udfff\""},
      {"\xC3", "\"\\udbff\\udfc3\""},                               // a sequence cut short
      {"\xE0\x80\x80", "\"\\udbff\\udfe0\\udbff\\udf80\\udbff\\udf80\""},  // overlong
      {"\xED\xA0\x80", "\"\\udbff\\udfed\\udbff\\udfa0\\udbff\\udf80\""},  // a surrogate
      {"\xF4\x8F\xBE\x80", "\"\\udbff\\udff4\\udbff\\udf8f\\udbff\\udfbe\\udbff\\udf80\""},  // U+10FF80 itself
      {"\xF4\x8F\xBD\xBF", "\"\xF4\x8F\xBD\xBF\""},                 // U+10FF7F is a character
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\u0008\\u000c\""},
      {std::string("\0\x1B[2J\x7F", 6), "\"\\u0000\\u001b[2J\\u007f\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Written(c.text), c.json);
    EXPECT_EQ(ReadBack(c.json), c.text) << c.json;
  }
}

TEST(JsonText, TheByteCodePointsReadAsBytesEscapedOrNot) {
  EXPECT_EQ(ReadBack("\"\\udbff\\udf80\\uDBFF\\uDFFF\""), "\x80\xFF");
  EXPECT_EQ(ReadBack("\"a\xF4\x8F\xBF\xA9z\""), "a\xE9z");
  EXPECT_EQ(ReadBack("\"\\udbff\\udf7f\""), "\xF4\x8F\xBD\xBF");  // the code point below them stays
}

TEST(JsonText, RandomBytesReadBackAsThemselves) {
  std::mt19937 random(7);
  // Mostly bytes near the UTF-8 lead and continuation ranges, where the
  // cases are.
  const unsigned char pool[] = {'a', '"', '\\', 0x00, 0x1F, 0x7F, 0x80, 0x8F, 0xBE, 0xBF,
                                0xC2, 0xC3, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA9};
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 12, '\0');
    for (char& c : text) c = static_cast<char>(pool[random() % sizeof pool]);
    const std::string json = Written(text);
    ASSERT_EQ(ReadBack(json), text) << json;
    ASSERT_EQ(Written(ReadBack(json)), json);
  }
}

TEST(JsonText, MessagesShowNoControlCharacter) {
  EXPECT_EQ(QuotedForMessage("a\x1B]0;x\x07\"b\\\xE9"), "\"a\\u001b]0;x\\u0007\"b\\\\udbff\\udfe9\"");
  EXPECT_EQ(EscapedForMessage("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
