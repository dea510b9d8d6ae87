// platform/winrt.h: the Windows C runtime's results where they differ from
// glibc's.
//
// On Windows `long` and `unsigned long` are 32 bits, and the case functions
// change only the letters A to Z. Scripts observe these results (string to
// number conversions, case-insensitive compares, random numbers), so they are
// reproduced exactly here rather than taken from the local C library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::winrt {

// The integer readers follow the Windows runtime: leading white space (space,
// \t \n \v \f \r), an optional '+' or '-', then digits of `base` (2 to 36;
// letters in either case). Base 0 takes "0x"/"0X" as hexadecimal, a leading
// "0" as octal, else decimal; base 16 also skips a "0x" prefix. When no digit
// is read (also for "0x" with no hex digit after it, and for a bad base) the
// result is 0 and nothing counts as consumed. `end` (when not null) receives
// the number of characters consumed.
//
// strtoul with a 32-bit unsigned long: saturates at 0xFFFFFFFF on overflow
// (for either sign), a leading '-' negates modulo 2^32.
uint32_t strtoul(const char* text, size_t* end, int base);
// strtol with a 32-bit long: saturates at INT32_MIN / INT32_MAX.
int32_t strtol(const char* text, size_t* end, int base);
// _strtoi64 and _strtoui64: the 64-bit forms, saturating the same way.
int64_t strtoi64(const char* text, size_t* end, int base);
uint64_t strtoui64(const char* text, size_t* end, int base);
// atoi: strtol(text, base 10) with the 32-bit long, so a value out of range
// saturates at INT32_MAX / INT32_MIN (the runtime's atoi is built on strtol).
// _wtoi reads a wide string the same way; only the ASCII blanks and digits
// count, any other character ends the number.
int32_t atoi(const char* text);
int32_t wtoi(std::u16string_view text);
// atof as the Windows runtime reads a number: blanks, an optional sign,
// decimal digits with an optional '.', and an optional exponent introduced by
// 'e', 'E', 'd' or 'D'. Nothing else ("inf", "nan", hexadecimal) is a number.
// The value is rounded as strtod rounds it (the "C" locale's '.' always);
// 0.0 when nothing is read, +-HUGE_VAL when too large.
double atof(const char* text);

// printf's "%g" of `value` as the Windows runtime prints it: the exponent has
// at least three digits ("1e+006", "1.5e-005"; glibc writes "1e+06").
std::string format_g(double value);

// Case functions that change only A to Z (and a to z).
char tolower(char c);
char toupper(char c);
void strlwr(std::string& text);
void strupr(std::string& text);
// _stricmp: compares after tolower of both sides; <0, 0 or >0.
int stricmp(std::string_view a, std::string_view b);

// _splitpath_s: takes a drive ("X:") when the second character is ':', then
// splits the rest at the last separator ('\\' or '/') and the last dot after
// it. Each part must fit its buffer size (terminator included); when one does
// not, returns false and every part is empty. A size of 0 stands for a part
// the caller does not ask for (a null buffer): it stays empty and never fails.
struct SplitPathParts {
  std::string drive;      // "C:" or empty
  std::string directory;  // up to and including the last separator
  std::string name;       // file name without extension
  std::string extension;  // from the last dot, dot included
};
bool splitpath(std::string_view path, SplitPathParts& parts,
               size_t drive_size, size_t directory_size, size_t name_size,
               size_t extension_size);

// The Windows runtime's rand(): state starts at 1; each call sets
// state = state * 214013 + 2531011 (mod 2^32) and returns (state >> 16) & 0x7FFF.
class Rand {
 public:
  static constexpr int kRandMax = 0x7FFF;
  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
  }
  void Seed(uint32_t seed) { state_ = seed; }

 private:
  uint32_t state_ = 1;
};

}  // namespace platform::winrt
