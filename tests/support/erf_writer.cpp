/*
 * Collects resources in a list and serialises them into one byte string. Offsets are computed from
 * the list, not tracked while writing, so Build has to append keys, entries and data in exactly
 * the order the offset methods assume.
 */
#include "support/erf_writer.h"

#include <fstream>
#include <stdexcept>

namespace qrl_test {

ErfWriter& ErfWriter::Add(std::string_view name, ResType type, std::string_view data) {
  resources_.push_back(Resource{std::string(name), type, std::string(data)});
  return *this;
}

// Sums the data sizes before resource i. With two resources of 3 and 5 bytes the entry list starts
// at 240, so their data start at 256 and 259.
size_t ErfWriter::DataOffset(size_t i) const {
  size_t offset = ResourceListOffset() + kEntrySize * Count();
  for (size_t j = 0; j < i; ++j) offset += resources_[j].data.size();
  return offset;
}

void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  // Writing past the end grows the string with zeros, which lets Build append an entry by writing
  // at bytes.size().
  if (bytes.size() < offset + 4) bytes.resize(offset + 4, '\0');
  for (int i = 0; i < 4; ++i) bytes[offset + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutU16(std::string& bytes, size_t offset, uint16_t value) {
  if (bytes.size() < offset + 2) bytes.resize(offset + 2, '\0');
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

std::string ErfWriter::Build() const {
  std::string bytes(kHeaderSize, '\0');
  bytes.replace(0, 8, "MOD V1.0");
  PutU32(bytes, 16, static_cast<uint32_t>(Count()));
  PutU32(bytes, 20, static_cast<uint32_t>(kHeaderSize));
  PutU32(bytes, 24, static_cast<uint32_t>(KeyListOffset()));
  PutU32(bytes, 28, static_cast<uint32_t>(ResourceListOffset()));
  for (size_t i = 0; i < Count(); ++i) {
    std::string name = resources_[i].name.substr(0, 32);
    name.resize(32, '\0');
    bytes += name;
    size_t at = bytes.size();
    // The writes below fill six of these eight bytes; the last two stay zero and complete the
    // 40-byte key.
    bytes.resize(at + 8, '\0');
    PutU32(bytes, at, static_cast<uint32_t>(i));
    PutU16(bytes, at + 4, resources_[i].type.value);
  }
  for (size_t i = 0; i < Count(); ++i) {
    size_t at = bytes.size();
    PutU32(bytes, at, static_cast<uint32_t>(DataOffset(i)));
    PutU32(bytes, at + 4, static_cast<uint32_t>(resources_[i].data.size()));
  }
  for (const Resource& resource : resources_) bytes += resource.data;
  return bytes;
}

std::string ErfWriter::WriteTo(const std::string& path) const {
  std::string bytes = Build();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this check covers it too.
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace qrl_test
