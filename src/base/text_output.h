// base/text_output.h: the formatted-output interface every subsystem writes
// its messages through.
//
// Objects that report messages receive a TextOutput pointer at construction
// and never own it. Formats are printf formats; the program's one
// implementation (ConsoleTextOutput) writes to the console and copies each
// message to the log file when one is open. No operation fails or returns a
// result.
#pragma once

#include <cstdarg>
#include <cstdint>

// Light grey on black: red, green and blue foreground bits. Every message of
// the program uses this attribute.
inline constexpr uint16_t DEFAULT_TEXT_ATTRIBUTE = 7;

class TextOutput {
 public:
  virtual ~TextOutput() = default;

  // A printf-style message with a console text attribute.
  [[gnu::format(printf, 3, 4)]] virtual void WriteText(uint16_t attributes, const char* format, ...);
  // The same with DEFAULT_TEXT_ATTRIBUTE.
  [[gnu::format(printf, 2, 3)]] virtual void WriteText(const char* format, ...);
  // The forms above with an already started argument list.
  [[gnu::format(printf, 3, 0)]] virtual void WriteTextV(uint16_t attributes, const char* format, va_list args) = 0;
  [[gnu::format(printf, 2, 0)]] virtual void WriteTextV(const char* format, va_list args);
};
