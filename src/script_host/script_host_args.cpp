// script_host/script_host_args.cpp: the helpers shared by the action
// handlers: dice, float layout and the bounded formatter.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "script_host/action_helpers.h"

// Each roll advances the shared generator once, so the number of rolls shifts every later random
// result. `sides` must not be 0 unless `count` is.
uint32_t QRScriptHost::RollDice(uint32_t count, uint32_t sides) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += static_cast<uint32_t>(random_.Next()) % sides + 1;
  return sum;
}

namespace script_host {
namespace {

// Keeps what vsnprintf produced within the buffer; `length` is its result.
bool KeepFormatted(std::string& text, const std::vector<char>& buffer, int length) {
  text.clear();
  if (length < 0) return false;
  // `length` is what the full text needed, not what was stored: 12 characters into an 8-byte
  // buffer keep 7, and a cut text still returns true.
  text.assign(buffer.data(), std::min(static_cast<size_t>(length), buffer.size() - 1));
  return true;
}

}  // namespace

bool FormatBounded(std::string& text, size_t buffer_size, const char* format, ...) {
  // At least one byte, since KeepFormatted subtracts 1 from the size for the terminator.
  std::vector<char> buffer(std::max<size_t>(buffer_size, 1));
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  return KeepFormatted(text, buffer, length);
}

// `format` is built at run time and must consume exactly one double.
bool FormatFloatWith(std::string& text, size_t buffer_size, const std::string& format, double value) {
  std::vector<char> buffer(std::max<size_t>(buffer_size, 1));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int length = std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
#pragma GCC diagnostic pop
  return KeepFormatted(text, buffer, length);
}

FloatLayout PopFloatLayout(QRScriptStack& stack, uint32_t argc) {
  // Width comes off the stack before decimals; out-of-range values are clamped, so 25 and -1
  // become 18 and 0.
  int32_t width = PopOptionalInt(stack, argc, 2, 18);
  int32_t decimals = PopOptionalInt(stack, argc, 3, 9);
  return FloatLayout{std::clamp(width, 0, 18), std::clamp(decimals, 0, 9)};
}

}  // namespace script_host
