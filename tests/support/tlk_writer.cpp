/*
 * Collects texts and flags, then lays them out as header, entry table and text block, using the
 * offset methods for every position.
 */
#include "support/tlk_writer.h"

#include <fstream>

#include "support/erf_writer.h"

namespace qrl_test {

TlkWriter& TlkWriter::Add(std::string_view text, uint32_t flags) {
  entries_.push_back(Entry{std::string(text), flags});
  return *this;
}

size_t TlkWriter::TextOffset(size_t i) const {
  // With texts "abc" and "de" the text block starts at 20 + 2 * 40 = 100, so entry 1 gives 103;
  // Build stores the relative 3.
  size_t offset = StringEntriesOffset();
  for (size_t k = 0; k < i; ++k) offset += entries_[k].text.size();
  return offset;
}

std::string TlkWriter::Build() const {
  // Zeros cover the header and the entry table, so fields not set below read as 0.
  std::string bytes(StringEntriesOffset(), '\0');
  bytes.replace(0, 8, "TLK V3.0");
  PutU32(bytes, kCountOffset, static_cast<uint32_t>(Count()));
  PutU32(bytes, kStringEntriesOffsetField, static_cast<uint32_t>(StringEntriesOffset()));
  uint32_t relative = 0;
  for (size_t i = 0; i < Count(); ++i) {
    const Entry& entry = entries_[i];
    PutU32(bytes, EntryOffset(i) + kFlagsInEntry, entry.flags);
    PutU32(bytes, EntryOffset(i) + kTextOffsetInEntry, relative);
    PutU32(bytes, EntryOffset(i) + kTextSizeInEntry, static_cast<uint32_t>(entry.text.size()));
    relative += static_cast<uint32_t>(entry.text.size());
  }
  // The order must match the loop above, which summed the sizes into offsets.
  for (const Entry& entry : entries_) bytes += entry.text;
  return bytes;
}

std::string TlkWriter::WriteTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string bytes = Build();
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

}  // namespace qrl_test
