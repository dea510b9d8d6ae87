// support/call_log_text.h: call-log records as short lines for tests to
// compare: "Action(arguments) -> result", "@<ms> " before a call made after
// script time 0, an `action` argument as the word action.
#pragma once

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace qrl_test {

inline std::string CallText(const nlohmann::json& record) {
  std::string text;
  const int64_t time = record.at("time_ms").get<int64_t>();
  if (time != 0) text += "@" + std::to_string(time) + " ";
  text += record.at("action").get<std::string>() + "(";
  bool first = true;
  for (const nlohmann::json& argument : record.at("args")) {
    if (!first) text += ", ";
    first = false;
    const auto entry = argument.begin();
    text += entry.key() == "action" ? std::string("action") : entry.value().dump();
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
