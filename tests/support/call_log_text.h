// support/call_log_text.h: one call-log record as a short line for tests to
// compare: "Action(arguments) -> result", "@<ms> " before a call made after
// script time 0, an `action` argument as the word action.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace qrl_test
