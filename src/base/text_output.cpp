/*
 * Routes the variadic forms and the form without an attribute into the pure virtual WriteTextV, so
 * an implementation has to supply only that one.
 */
#include "base/text_output.h"

void TextOutput::WriteText(uint16_t attributes, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteTextV(attributes, format, args);
  va_end(args);
}

void TextOutput::WriteText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteTextV(DEFAULT_TEXT_ATTRIBUTE, format, args);
  va_end(args);
}

void TextOutput::WriteTextV(const char* format, va_list args) {
  WriteTextV(DEFAULT_TEXT_ATTRIBUTE, format, args);
}
