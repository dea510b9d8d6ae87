// support/capture_output.h: a TextOutput that keeps every message, for tests
// that check what a subsystem reports, word for word.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/text_output.h"

namespace qrl_test {

class CaptureOutput final : public TextOutput {
 public:
  using TextOutput::WriteText;
  using TextOutput::WriteTextV;
  void WriteTextV(uint16_t /*attributes*/, const char* format, va_list args) override {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, args);
    text += message;
    messages.push_back(std::move(message));
  }

  void Clear() {
    text.clear();
    messages.clear();
  }

  std::string text;                   // every message, concatenated
  std::vector<std::string> messages;  // one entry per WriteText call
};

}  // namespace qrl_test
