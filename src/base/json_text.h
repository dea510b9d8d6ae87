// base/json_text.h: how every JSON file the program reads or writes (the
// world file, a saved world, the call log) holds a text.
//
// Script texts are bytes, usually UTF-8 but not always (the game's 8-bit
// code page, or bytes a script made). The rule keeps every byte:
// - a valid UTF-8 sequence is written as its character;
// - the quote, the backslash and the control characters (0x00-0x1F, 0x7F)
//   are escaped: \", \\, \n, \r, \t, the others as \u00XX;
// - every other byte b (0x80-0xFF, not part of a valid UTF-8 sequence) is
//   written as the code point U+10FF00 + b, the escape "\udbff\udfXX" with
//   XX the byte in hex digits: "\xE9" is written "\udbff\udfe9".
// Those 128 code points, U+10FF80 to U+10FFFF, are the last of the private
// use plane 16 (no real text uses them); a text that holds one as UTF-8 is
// written byte by byte the same way. Reading turns each of them, escaped
// or not, back into its byte. Every JSON reader takes the escapes (a valid
// surrogate pair), so jq and Python read the files without error, and a
// text read and written again gives the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The most bytes the escaped form of one byte of text takes.
inline constexpr size_t JSON_TEXT_ESCAPE_MAX = 12;

// The length of the valid UTF-8 sequence that starts at `s` (with `left`
// bytes from there on) and stands for a character; 0 when there is none, or
// when the sequence is one of the code points that stand for bytes.
size_t JsonTextCharacterLength(const unsigned char* s, size_t left);

// Appends `text` escaped by the rule, without quotes. `Out` is a
// std::string or anything with its append(pointer, length) and push_back.
// With `keep_quotes`, the quote and the backslash stay as they are (a text
// shown in a message, where only the control characters and stray bytes
// need escaping).
template <typename Out>
void AppendJsonTextEscaped(Out& out, std::string_view text, bool keep_quotes = false) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  size_t plain = 0;  // the first byte not yet appended
  for (size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c >= 0x20 && c < 0x7F && ((c != '"' && c != '\\') || keep_quotes)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t length = JsonTextCharacterLength(bytes + i, size - i);
      if (length != 0) {
        i += length;
        continue;
      }
    }
    out.append(text.data() + plain, i - plain);
    if (c >= 0x80) {
      const char escape[12] = {'\\', 'u', 'd', 'b', 'f', 'f', '\\', 'u', 'd', 'f', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, 12);
    } else {
      switch (c) {
        case '"': out.append("\\\"", 2); break;
        case '\\': out.append("\\\\", 2); break;
        case '\n': out.append("\\n", 2); break;
        case '\r': out.append("\\r", 2); break;
        case '\t': out.append("\\t", 2); break;
        default: {
          const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(escape, 6);
        }
      }
    }
    plain = ++i;
  }
  out.append(text.data() + plain, size - plain);
}

// Appends `text` as a JSON string, quotes included.
void AppendJsonText(std::string& out, std::string_view text);

// The bytes a JSON string stands for, in place: `text` is the string's
// characters in UTF-8, as a JSON reader gives them; each of U+10FF80 to
// U+10FFFF becomes its byte.
void JsonTextToBytes(std::string& text);

// `text` quoted for a message: control characters and stray bytes escaped
// by the rule, so that no input reaches the terminal as a control sequence.
std::string QuotedForMessage(std::string_view text);
// The same without the quotes.
std::string EscapedForMessage(std::string_view text);
