// support/call_log_text.h: the records of a -calllog file as short texts
// that a test compares: "Action(arguments) -> result", each argument and
// the result as the JSON of its value.
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace qrl_test {

// One call-log record as "Action(arguments) -> result" (no result for void).
inline std::string CallText(const nlohmann::json& record) {
  std::string text = record.at("action").get<std::string>() + "(";
  for (size_t i = 0; i < record.at("args").size(); ++i) {
    text += (i == 0 ? "" : ", ") + record.at("args")[i].begin().value().dump();
  }
  text += ")";
  const nlohmann::json& result = record.at("result");
  if (!result.is_null()) text += " -> " + result.begin().value().dump();
  return text;
}

// Every record of a call log's text, one a line, as CallText.
inline std::vector<std::string> CallTexts(const std::string& log) {
  std::vector<std::string> calls;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) calls.push_back(CallText(nlohmann::json::parse(line)));
  return calls;
}

}  // namespace qrl_test
