/*
 * Parses numbers, formats a double, folds case and splits paths with results that do not follow
 * the process locale's letter or blank tables. The integer readers share one path: a character
 * accessor (CharsOf for a terminated string, a lambda for a view) feeds ReadInteger, which yields
 * sign, magnitude and length, and ToUnsigned or ToSigned then fits that into the result type. atof
 * instead copies the characters it accepts into a string and leaves the rounding to the C library.
 * The lasting state here is the locale object that CLocale creates on first use.
 */
#include "platform/winrt.h"

#include <cstdio>

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>

namespace platform::winrt {
namespace {

template <typename Char>
bool IsBlank(Char c) {
  // Tab, line feed, vertical tab, form feed and carriage return are the contiguous codes 9 to 13,
  // so one range covers them.
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of digit `c` in bases up to 36, or 36 when it is no digit.
template <typename Char>
unsigned DigitValue(Char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a') + 10u;
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A') + 10u;
  return 36u;
}

struct Reading {
  uint64_t magnitude = 0;  // saturated at the limit when `overflow`
  bool negative = false;
  bool overflow = false;
  size_t consumed = 0;
};

// Reads an unsigned magnitude up to `limit` the way the runtime's strtox does.
// `at(i)` gives character i, 0 past the end.
template <typename At>
Reading ReadInteger(At at, int base, uint64_t limit) {
  Reading reading;
  // A bad base returns the default Reading, so callers see 0 with nothing consumed.
  if (base < 0 || base == 1 || base > 36) return reading;
  size_t i = 0;
  while (IsBlank(at(i))) ++i;
  if (at(i) == '-') {
    reading.negative = true;
    ++i;
  } else if (at(i) == '+') {
    ++i;
  }
  if (base == 0) {
    if (at(i) != '0') {
      base = 10;
    } else if (at(i + 1) == 'x' || at(i + 1) == 'X') {
      base = 16;
    } else {
      base = 8;
    }
  }
  // Runs for an explicit base 16 and also after base 0 has resolved to 16. The accessor is asked
  // for i + 1 only once at(i) is known to be '0', so it is not read past the terminator.
  if (base == 16 && at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) i += 2;
  const uint64_t radix = static_cast<uint64_t>(base);
  bool read_digit = false;
  for (;; ++i) {
    unsigned digit = DigitValue(at(i));
    // A non-digit, the terminator included, has value 36 and so stops the loop for every allowed
    // radix.
    if (digit >= radix) break;
    read_digit = true;
    // After an overflow the remaining digits are still walked, so that `consumed` covers the whole
    // number.
    if (reading.overflow) continue;
    // Tests for overflow before multiplying, so the arithmetic cannot wrap. With limit 4294967295
    // and radix 10, magnitude 429496729 accepts digit 5, as (limit - 5) / 10 is 429496729, but
    // digit 6 gives 429496728 and overflows.
    if (reading.magnitude > (limit - digit) / radix) {
      reading.overflow = true;
      reading.magnitude = limit;
    } else {
      reading.magnitude = reading.magnitude * radix + digit;
    }
  }
  // Drops the sign and position already gathered, so "-" or "0x" alone consumes nothing.
  if (!read_digit) return Reading{};
  reading.consumed = i;
  return reading;
}

auto CharsOf(const char* text) {
  // Reads stop at the terminator, so `i` never passes it.
  return [text](size_t i) { return text == nullptr ? '\0' : text[i]; };
}

template <typename Unsigned, typename At>
Unsigned ToUnsigned(At at, size_t* end, int base) {
  constexpr uint64_t kMax = std::numeric_limits<Unsigned>::max();
  Reading reading = ReadInteger(at, base, kMax);
  if (end != nullptr) *end = reading.consumed;
  // Comes before the sign is looked at, so a negative number that overflows also gives the
  // maximum. For uint32_t, "-1" is in range and becomes 4294967295.
  if (reading.overflow) return static_cast<Unsigned>(kMax);
  Unsigned value = static_cast<Unsigned>(reading.magnitude);
  return reading.negative ? static_cast<Unsigned>(Unsigned{0} - value) : value;
}

template <typename Signed, typename At>
Signed ToSigned(At at, size_t* end, int base) {
  using Unsigned = std::make_unsigned_t<Signed>;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<Signed>::max());
  // Reads against the full 64-bit limit, because the negative range reaches one further than the
  // positive one; the checks below apply the bound for each sign.
  Reading reading = ReadInteger(at, base, std::numeric_limits<uint64_t>::max());
  if (end != nullptr) *end = reading.consumed;
  if (reading.negative) {
    if (reading.overflow || reading.magnitude > kMax + 1) return std::numeric_limits<Signed>::min();
    // Negating in the unsigned type avoids signed overflow. For int32_t, "-2147483648" has
    // magnitude kMax + 1, which passes the check and wraps to the minimum.
    return static_cast<Signed>(Unsigned{0} - static_cast<Unsigned>(reading.magnitude));
  }
  if (reading.overflow || reading.magnitude > kMax) return std::numeric_limits<Signed>::max();
  return static_cast<Signed>(reading.magnitude);
}

locale_t CLocale() {
  // Created once, on the first call, and kept for the life of the process. It is null if newlocale
  // fails, which atof checks for.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c_locale;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

uint32_t strtoul(const char* text, size_t* end, int base) { return ToUnsigned<uint32_t>(CharsOf(text), end, base); }
int32_t strtol(const char* text, size_t* end, int base) { return ToSigned<int32_t>(CharsOf(text), end, base); }
int64_t strtoi64(const char* text, size_t* end, int base) { return ToSigned<int64_t>(CharsOf(text), end, base); }
uint64_t strtoui64(const char* text, size_t* end, int base) {
  return ToUnsigned<uint64_t>(CharsOf(text), end, base);
}

int32_t atoi(const char* text) { return ToSigned<int32_t>(CharsOf(text), nullptr, 10); }

int32_t wtoi(std::u16string_view text) {
  // A view need not end in a terminator, so the accessor supplies the 0 that ends the scan.
  auto at = [text](size_t i) { return i < text.size() ? text[i] : u'\0'; };
  return ToSigned<int32_t>(at, nullptr, 10);
}

std::string format_g(double value) {
  char buffer[48];
  int length = std::snprintf(buffer, sizeof buffer, "%g", value);
  std::string text(buffer, length > 0 ? static_cast<size_t>(length) : 0);
  size_t e = text.find('e');
  if (e != std::string::npos && e + 1 < text.size()) {
    // For "1e+06", e is 1 and the size 5, which leaves 2 digits; one '0' inserted at index 3 gives
    // "1e+006". "inf" and "nan" hold no 'e' and pass through.
    size_t digits = text.size() - (e + 2);  // after the exponent's sign
    if (digits < 3) text.insert(e + 2, 3 - digits, '0');
  }
  return text;
}

double atof(const char* text) {
  if (text == nullptr) return 0.0;
  size_t i = 0;
  while (IsBlank(text[i])) ++i;
  std::string number;
  if (text[i] == '+' || text[i] == '-') number += text[i++];
  // Counts digits on both sides of the point, so ".5" and "5." are numbers while "." gives 0.0.
  size_t digits = 0;
  while (IsDigit(text[i])) {
    number += text[i++];
    ++digits;
  }
  if (text[i] == '.') {
    number += text[i++];
    while (IsDigit(text[i])) {
      number += text[i++];
      ++digits;
    }
  }
  if (digits == 0) return 0.0;
  char marker = text[i];
  if (marker == 'e' || marker == 'E' || marker == 'd' || marker == 'D') {
    size_t j = i + 1;
    // The marker is rewritten as 'e', since strtod does not know 'd': "2.5d3" is passed on as
    // "2.5e3". Without a digit after the marker the exponent is left out, and "2.5d" reads as 2.5.
    std::string exponent = "e";
    if (text[j] == '+' || text[j] == '-') exponent += text[j++];
    if (IsDigit(text[j])) {
      while (IsDigit(text[j])) exponent += text[j++];
      number += exponent;
    }
  }
  locale_t c_locale = CLocale();
  // Without a C locale object this falls back to strtod, which takes its decimal point from the
  // current locale.
  double value = c_locale != static_cast<locale_t>(nullptr) ? ::strtod_l(number.c_str(), nullptr, c_locale)
                                                             : ::strtod(number.c_str(), nullptr);
  return value;
}

char tolower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char toupper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

void strlwr(std::string& text) {
  for (char& c : text) c = tolower(c);
}

void strupr(std::string& text) {
  for (char& c : text) c = toupper(c);
}

int stricmp(std::string_view a, std::string_view b) {
  size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    // Going through unsigned char makes bytes above 0x7F sort after ASCII even where char is
    // signed.
    int left = static_cast<unsigned char>(tolower(a[i]));
    int right = static_cast<unsigned char>(tolower(b[i]));
    if (left != right) return left - right;
  }
  // The shorter text ends with its terminator, which compares as 0.
  if (a.size() == b.size()) return 0;
  // The result is the longer text's next byte, lowered and signed: "ab" against "ABC" gives -99,
  // from 'c'.
  return a.size() < b.size() ? -static_cast<unsigned char>(tolower(b[common]))
                             : static_cast<unsigned char>(tolower(a[common]));
}

bool splitpath(std::string_view path, SplitPathParts& parts, size_t drive_size, size_t directory_size,
               size_t name_size, size_t extension_size) {
  // Clears the parts before `path` is read, so `path` must not view one of these strings.
  parts = SplitPathParts{};
  std::string_view rest = path;
  std::string_view drive;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  size_t last_separator = rest.find_last_of("\\/");
  std::string_view directory;
  if (last_separator != std::string_view::npos) {
    directory = rest.substr(0, last_separator + 1);
    rest.remove_prefix(last_separator + 1);
  }
  // The directory is already cut off, so a dot in a folder name does not count. "C:\dir\a.tar.gz"
  // gives "C:", "\dir\", "a.tar" and ".gz"; ".rc" gives an empty name and extension ".rc".
  size_t dot = rest.rfind('.');
  std::string_view name = rest;
  std::string_view extension;
  if (dot != std::string_view::npos) {
    name = rest.substr(0, dot);
    extension = rest.substr(dot);
  }
  // The strict comparison leaves room for the terminator: the drive "C:" needs a size of 3.
  auto fits = [](std::string_view part, size_t size) { return size == 0 || part.size() < size; };
  if (!fits(drive, drive_size) || !fits(directory, directory_size) || !fits(name, name_size) ||
      !fits(extension, extension_size)) {
    return false;
  }
  if (drive_size != 0) parts.drive = drive;
  if (directory_size != 0) parts.directory = directory;
  if (name_size != 0) parts.name = name;
  if (extension_size != 0) parts.extension = extension;
  return true;
}

}  // namespace platform::winrt
