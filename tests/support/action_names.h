// support/action_names.h: tests name the actions they call, and the host's
// action table gives the number: ActionNumber("PrintString") in assembler
// calls, "ACTION PrintString, 1" in listings (NumberActions turns the name
// into the number the listing reader knows).
//
// For tests linked with qrl_script_host.
#pragma once

#include <cstdint>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "script_host/script_host.h"

namespace qrl_test {

// The number of the action named `name`; throws for a name the table lacks.
inline uint16_t ActionNumber(std::string_view name) {
  const uint32_t index = QRScriptHost::FindActionIndex(name);
  if (index >= QRScriptHost::ACTION_COUNT) throw std::invalid_argument("no action is named " + std::string(name));
  return static_cast<uint16_t>(index);
}

// `listing` with every "ACTION Name, n" written "ACTION number, n".
inline std::string NumberActions(const std::string& listing) {
  static const std::regex named(R"(^(\s*(?:\w+:\s*)?ACTION\s+)([A-Za-z_]\w*)(\s*,.*)$)");
  std::istringstream lines(listing);
  std::string result;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, named)) {
      line = match.str(1) + std::to_string(ActionNumber(match.str(2))) + match.str(3);
    }
    result += line + "\n";
  }
  return result;
}

}  // namespace qrl_test
