// base/res_ref.h: resource names, the resource key, and the name check.
//
// A ResRef is the 32-byte name of a resource: a name shorter than 32 bytes is
// followed by NUL bytes to the end of the array, a name of exactly 32 bytes
// has no terminator. Two ResRefs are equal when all 32 bytes are. Text printed
// from a ResRef is cut at 32 characters ("%.32s").
//
// The resource key is the one form in which the manager looks resources up:
// the type in decimal (no sign, no leading zeros), the capital letter 'T',
// then the name (up to its first NUL, at most 32 bytes), compared as exact,
// case-sensitive text. Type 2010 and the name mytest give "2010Tmytest".
//
// All case folding is ASCII only (A to Z); no locale is involved. Header-only,
// like res_type.h: the container readers, the manager and the script host
// share one definition.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/res_type.h"

inline constexpr size_t RESREF_LENGTH = 32;

struct ResRef {
  char bytes[RESREF_LENGTH] = {};

  bool operator==(const ResRef& other) const {
    return std::memcmp(bytes, other.bytes, RESREF_LENGTH) == 0;
  }
};
static_assert(sizeof(ResRef) == RESREF_LENGTH, "a ResRef is exactly 32 bytes on disk and in memory");

// The name bytes of a ResRef as they are stored: up to the first NUL, or all
// 32 bytes when there is none. No case folding.
inline std::string_view ResRefView(const ResRef& ref) {
  const char* end = std::find(ref.bytes, ref.bytes + RESREF_LENGTH, '\0');
  return std::string_view(ref.bytes, static_cast<size_t>(end - ref.bytes));
}

// The first 32 bytes of `text` (fewer when it is shorter), folded to
// lowercase, the rest of the 32 bytes NUL.
inline ResRef StringToResRef(std::string_view text) {
  ResRef ref;
  size_t length = std::min(text.size(), RESREF_LENGTH);
  for (size_t i = 0; i < length; ++i) ref.bytes[i] = FoldResourceChar(text[i]);
  return ref;
}

// The bytes up to the first NUL (all 32 when there is none), folded to
// lowercase.
inline std::string ResRefToString(const ResRef& ref) {
  std::string text(ResRefView(ref));
  for (char& c : text) c = FoldResourceChar(c);
  return text;
}

// The resource key, appended to `key` (so a caller can reuse one buffer).
// The name is used exactly as given: no folding, no cut.
inline void AppendResourceKey(std::string& key, ResType type, std::string_view name) {
  char digits[8];
  auto result = std::to_chars(digits, digits + sizeof(digits), static_cast<unsigned>(type.value));
  key.append(digits, result.ptr);
  key.push_back('T');
  key.append(name);
}

inline std::string MakeResourceKey(ResType type, std::string_view name) {
  std::string key;
  key.reserve(6 + name.size());
  AppendResourceKey(key, type, name);
  return key;
}

// The key of a name taken from a ResRef: it stops at the first NUL or after
// 32 bytes, and keeps the letter case stored in the ResRef.
inline std::string MakeResourceKey(ResType type, const ResRef& name) {
  return MakeResourceKey(type, ResRefView(name));
}

// What keeps a resource name from being used: a path character ('\\', '/'
// or two consecutive dots anywhere) or a DOS device name (PRN, AUX, CON,
// NUL, CONIN$, CONOUT$, CLOCK$ as the whole name, and COM0..COM9, LPT0..LPT9
// as exactly four characters, in any letter case). The empty name is
// acceptable.
enum class ResourceNameFault { kNone, kPathCharacters, kDosDevice };

inline ResourceNameFault FindResourceNameFault(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '\\' || c == '/' || (c == '.' && i + 1 < name.size() && name[i + 1] == '.'))
      return ResourceNameFault::kPathCharacters;
  }
  auto equals_ignoring_case = [](std::string_view a, std::string_view upper) {
    if (a.size() != upper.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (FoldResourceChar(a[i]) != FoldResourceChar(upper[i])) return false;
    }
    return true;
  };
  static constexpr std::string_view kDevices[] = {"PRN", "AUX", "CON", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (std::string_view device : kDevices) {
    if (equals_ignoring_case(name, device)) return ResourceNameFault::kDosDevice;
  }
  if (name.size() == 4 && (equals_ignoring_case(name.substr(0, 3), "COM") || equals_ignoring_case(name.substr(0, 3), "LPT")) &&
      name[3] >= '0' && name[3] <= '9')
    return ResourceNameFault::kDosDevice;
  return ResourceNameFault::kNone;
}

// Keeps a resource name from naming a path or a device: returns when
// FindResourceNameFault finds nothing, otherwise raises std::runtime_error
// with "Resource name has path characters (illegal)." or "Resource name is a
// DOS device (illegal).". Nothing is logged.
inline void CheckResourceName(std::string_view name) {
  switch (FindResourceNameFault(name)) {
    case ResourceNameFault::kNone:
      return;
    case ResourceNameFault::kPathCharacters:
      throw std::runtime_error("Resource name has path characters (illegal).");
    case ResourceNameFault::kDosDevice:
      throw std::runtime_error("Resource name is a DOS device (illegal).");
  }
}
