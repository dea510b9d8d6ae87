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

// strtoul with a 32-bit unsigned long: saturates at 0xFFFFFFFF on overflow,
// a leading '-' negates modulo 2^32, base 0 detects 0x and 0 prefixes.
// `end` (when not null) receives the number of characters consumed.
uint32_t strtoul(const char* text, size_t* end, int base);
// strtol with a 32-bit long: saturates at INT32_MIN / INT32_MAX.
int32_t strtol(const char* text, size_t* end, int base);
// _strtoi64 and _strtoui64: 64-bit forms with saturation.
int64_t strtoi64(const char* text, size_t* end, int base);
uint64_t strtoui64(const char* text, size_t* end, int base);
// atoi: leading blanks, optional sign, decimal digits; the value wraps to
// 32 bits as the Windows runtime's does. _wtoi reads a wide string the same way.
int32_t atoi(const char* text);
int32_t wtoi(std::u16string_view text);
// atof: strtod's reading of the text as a double; 0.0 when nothing is read.
double atof(const char* text);

// Case functions that change only A to Z (and a to z).
char tolower(char c);
char toupper(char c);
void strlwr(std::string& text);
void strupr(std::string& text);
// _stricmp: compares after tolower of both sides; <0, 0 or >0.
int stricmp(std::string_view a, std::string_view b);

// _splitpath_s: splits `path` at the last separator ('\\' or '/') and the
// last dot after it. Each part must fit its buffer size (terminator
// included); when one does not, returns false and every part is empty.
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
