// base/json_text.cpp: the text rule of the program's JSON files.
#include "base/json_text.h"

#include <cstring>

namespace {

// The UTF-8 of U+10FF80 to U+10FFFF: F4 8F BE 80-BF and F4 8F BF 80-BF.
bool IsByteCodePoint(const unsigned char* s) { return s[0] == 0xF4 && s[1] == 0x8F && (s[2] & 0xFE) == 0xBE; }

}  // namespace

size_t JsonTextCharacterLength(const unsigned char* s, size_t left) {
  auto continuation = [&](size_t i) { return i < left && (s[i] & 0xC0) == 0x80; };
  const unsigned char c = s[0];
  if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (c == 0xE0 && s[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && s[1] >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (c == 0xF0 && s[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && s[1] >= 0x90) return 0;  // beyond U+10FFFF
    if (IsByteCodePoint(s)) return 0;
    return 4;
  }
  return 0;
}

void AppendJsonText(std::string& out, std::string_view text) {
  out += '"';
  AppendJsonTextEscaped(out, text);
  out += '"';
}

void JsonTextToBytes(std::string& text) {
  // A JSON reader gives valid UTF-8: F4 8F BE/BF is always followed by a
  // continuation byte.
  const size_t first = text.find('\xF4');
  if (first == std::string::npos) return;
  auto* const s = reinterpret_cast<unsigned char*>(text.data());
  const size_t size = text.size();
  size_t out = first;
  for (size_t i = first; i < size;) {
    if (s[i] == 0xF4 && i + 3 < size && IsByteCodePoint(s + i)) {
      s[out++] = static_cast<unsigned char>((s[i + 2] == 0xBE ? 0x80 : 0xC0) | (s[i + 3] & 0x3F));
      i += 4;
    } else {
      s[out++] = s[i++];
    }
  }
  text.resize(out);
}

std::string EscapedForMessage(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  AppendJsonTextEscaped(escaped, text, true);
  return escaped;
}

std::string QuotedForMessage(std::string_view text) { return '"' + EscapedForMessage(text) + '"'; }
