// base/res_type.h: resource types and the extension table.
//
// A ResType is the 16-bit number that stands for the kind of data a resource
// holds. Each known type corresponds one to one with a three-letter file
// extension; kExtensionTable below is the only place that pairing is written
// down, and both conversions read it. Everything here is header-only: the
// container readers (formats) and the manager (resources) share it from the
// base below both.
//
// Nothing here fails: an extension outside the table gives INVALID_RESTYPE,
// a type outside the table gives "???".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// A type of its own, so that no other number (a size, an index, a count) can
// stand where a resource type is meant, nor a type where a number is: a type
// is made from its number explicitly, and `value` is the number as containers
// store it and messages print it.
struct ResType {
  uint16_t value = 0;

  constexpr ResType() = default;
  constexpr explicit ResType(uint16_t v) : value(v) {}
  friend constexpr bool operator==(ResType, ResType) = default;
  friend constexpr auto operator<=>(ResType, ResType) = default;
};
static_assert(sizeof(ResType) == 2, "a ResType is its 16-bit number");

// No type: an extension that is not in the table, or a request for the type
// of something that has none.
inline constexpr ResType INVALID_RESTYPE{0xFFFF};

// The types the system itself asks for by number.
inline constexpr ResType RESTYPE_NCS{2010};  // compiled scripts
inline constexpr ResType RESTYPE_2DA{2017};  // 2DA tables
inline constexpr ResType RESTYPE_CAM{3008};  // campaign descriptor

struct ExtensionTableRow {
  char extension[4];  // three lowercase letters and a NUL
  ResType type;
};

// The 39 known extensions. Containers (module, HAK, talk table, zip) are not
// resources and have no row.
inline constexpr std::array<ExtensionTableRow, 39> kExtensionTable{{
    {"wav", ResType{4}}, {"bmu", ResType{8}}, {"nss", ResType{2009}}, {"ncs", ResType{2010}},
    {"are", ResType{2012}}, {"ifo", ResType{2014}}, {"bic", ResType{2015}}, {"2da", ResType{2017}},
    {"git", ResType{2023}}, {"uti", ResType{2025}}, {"utc", ResType{2027}}, {"dlg", ResType{2029}},
    {"uts", ResType{2035}}, {"gff", ResType{2037}}, {"ute", ResType{2040}}, {"utd", ResType{2042}},
    {"utp", ResType{2044}}, {"utm", ResType{2051}}, {"utw", ResType{2058}}, {"ssf", ResType{2060}},
    {"usc", ResType{3001}}, {"trn", ResType{3002}}, {"utr", ResType{3003}}, {"uen", ResType{3004}},
    {"ult", ResType{3005}}, {"sef", ResType{3006}}, {"pfx", ResType{3007}}, {"cam", ResType{3008}},
    {"upe", ResType{3011}}, {"wlk", ResType{3020}}, {"xml", ResType{3021}}, {"trx", ResType{3035}},
    {"tro", ResType{3036}}, {"try", ResType{3037}}, {"mdb", ResType{4000}}, {"spt", ResType{4002}},
    {"gr2", ResType{4003}}, {"pwc", ResType{4008}},
    {"fac", ResType{2038}},  // a module's factions (repute.fac)
}};

// ASCII-only lowercase: A to Z become a to z, every other byte stays.
constexpr char FoldResourceChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The type of an extension given without its dot, in any letter case, or
// INVALID_RESTYPE. The extension is read up to its first NUL or its fourth
// byte, folded to lowercase into a zero-filled 4-byte buffer, and compared
// with all four bytes of each row: only exactly three characters can match.
namespace res_type_detail {

constexpr uint32_t PackExtension(const char (&folded)[4]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(folded[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(folded[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(folded[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(folded[3])) << 24;
}
constexpr size_t ExtensionBucket(uint32_t packed) { return (packed * 0x9E3779B1u) >> 26; }  // 0 to 63

// The extension table hashed on the four folded bytes (linear probing; a
// row's position + 1, 0 for an empty bucket).
struct ExtensionIndex {
  uint8_t row_plus_one[64] = {};
};
constexpr ExtensionIndex MakeExtensionIndex() {
  ExtensionIndex index;
  for (size_t row = 0; row < kExtensionTable.size(); ++row) {
    const char(&extension)[4] = kExtensionTable[row].extension;
    size_t at = ExtensionBucket(PackExtension(extension));
    while (index.row_plus_one[at] != 0) at = (at + 1) % 64;
    index.row_plus_one[at] = static_cast<uint8_t>(row + 1);
  }
  return index;
}
inline constexpr ExtensionIndex kExtensionIndex = MakeExtensionIndex();

}  // namespace res_type_detail

constexpr ResType ExtToResType(std::string_view extension) {
  char folded[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && i < extension.size(); ++i) {
    if (extension[i] == '\0') break;
    folded[i] = FoldResourceChar(extension[i]);
  }
  const uint32_t packed = res_type_detail::PackExtension(folded);
  for (size_t at = res_type_detail::ExtensionBucket(packed);; at = (at + 1) % 64) {
    const uint8_t row = res_type_detail::kExtensionIndex.row_plus_one[at];
    if (row == 0) return INVALID_RESTYPE;
    if (res_type_detail::PackExtension(kExtensionTable[row - 1].extension) == packed) return kExtensionTable[row - 1].type;
  }
}

// The three lowercase letters of a type, or "???" for any type outside the
// table. The result is a constant string; callers append it after a dot.
constexpr const char* ResTypeToExt(ResType type) {
  for (const ExtensionTableRow& row : kExtensionTable) {
    if (row.type == type) return row.extension;
  }
  return "???";
}
