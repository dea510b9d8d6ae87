// support/tlk_writer.h: builds talk tables (TLK files) in memory for tests.
//
// Layout written (all integers little-endian, unsigned 32-bit):
//   0    header, 20 bytes: "TLK " "V3.0", language 0, StringCount at 12,
//        StringEntriesOffset at 16 (= 20 + 40 * StringCount)
//   20   StringCount entries of 40 bytes: StringFlags at 0, zeros, the text's
//        offset (relative to StringEntriesOffset) at 28, its size at 32
//   then the texts, in entry order, back to back
// Fields of the built bytes can be patched afterwards with PutU32
// (support/erf_writer.h) at the offsets named here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qrl_test {

class TlkWriter {
 public:
  static constexpr size_t kHeaderSize = 20;
  static constexpr size_t kEntrySize = 40;
  static constexpr size_t kCountOffset = 12;
  static constexpr size_t kStringEntriesOffsetField = 16;
  static constexpr size_t kFlagsInEntry = 0;
  static constexpr size_t kTextOffsetInEntry = 28;
  static constexpr size_t kTextSizeInEntry = 32;
  static constexpr uint32_t kTextPresent = 1;

  // An entry whose text is stored after the entry table; its size field is
  // the text's length.
  TlkWriter& Add(std::string_view text, uint32_t flags = kTextPresent);

  size_t Count() const { return entries_.size(); }
  size_t EntryOffset(size_t i) const { return kHeaderSize + kEntrySize * i; }
  size_t StringEntriesOffset() const { return EntryOffset(Count()); }
  // Absolute offset of entry i's text in the built file.
  size_t TextOffset(size_t i) const;

  std::string Build() const;
  // Builds and writes the table to `path`. Returns `path`.
  std::string WriteTo(const std::string& path) const;

 private:
  struct Entry {
    std::string text;
    uint32_t flags;
  };
  std::vector<Entry> entries_;
};

}  // namespace qrl_test
