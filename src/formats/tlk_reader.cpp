#include "formats/tlk_reader.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "platform/mapping.h"

static_assert(std::endian::native == std::endian::little,
              "TLK records are copied as stored: little-endian hosts only");

TlkReader::TlkReader(const std::string& path)
    : file_(platform::File::OpenRead(path, platform::AccessHint::kRandom)), mapped_(file_) {
  if (!file_) throw std::runtime_error("Failed to open TLK file.");
  mapped_.Attach(file_, true);

  std::optional<uint64_t> size = file_.Size();
  if (!size) throw std::runtime_error("Failed to read file size.");
  file_size_ = static_cast<uint32_t>(*size);

  TlkHeader header;
  mapped_.Read(&header, sizeof(header), "Header");

  const uint64_t table_end = uint64_t{sizeof(TlkEntry)} * header.string_count + sizeof(TlkHeader);
  if (table_end > UINT32_MAX) return;

  platform::Mapping table = platform::Mapping::MapWholeFile(file_);
  if (!table.IsMapped()) return;
  string_entries_offset_ = header.string_entries_offset;

  // Only the entries lying wholly inside the file count, so a count that
  // runs past the end never makes us read beyond it. They stay in the
  // mapping and are read when a string is looked up.
  const uint64_t fitting = table.Size() < sizeof(TlkHeader) ? 0 : (table.Size() - sizeof(TlkHeader)) / sizeof(TlkEntry);
  entry_count_ = static_cast<size_t>(std::min<uint64_t>(header.string_count, fitting));
  table_ = std::move(table);
  // Everything is read from the mappings now: no descriptor is held for
  // them.
  if (mapped_.IsMapped()) file_.Close();
}

bool TlkReader::GetString(uint32_t index, std::string& text) {
  text.clear();
  if (index >= entry_count_) return false;
  TlkEntry entry;
  if (!platform::GuardedCopy(&entry, table_.Data() + sizeof(TlkHeader) + uint64_t{index} * sizeof(TlkEntry),
                             sizeof(entry)))
    throw std::runtime_error("In-page I/O error accessing file");
  if ((entry.string_flags & kTextPresent) == 0 || entry.string_size == 0) return true;

  mapped_.Seek(string_entries_offset_ + entry.offset_to_string, "Seek to String");
  // The size comes from the file: refuse a text that cannot be there before
  // making room for it.
  const uint64_t size = mapped_.GetSize();
  const uint64_t position = mapped_.GetPosition();
  if (position > size || entry.string_size > size - position) {
    char message[64];
    std::snprintf(message, sizeof(message), "ReadFile( %s ) failed.", "Read String");
    throw std::runtime_error(message);
  }
  text.resize(entry.string_size);
  mapped_.Read(text.data(), entry.string_size, "Read String");
  return true;
}
