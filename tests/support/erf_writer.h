// support/erf_writer.h: builds ERF archives in memory for tests, so that
// fixtures are made in code and can be broken in one named way.
//
// Layout written (all integers little-endian):
//   0                      header, 160 bytes: "MOD " "V1.0", EntryCount at 16,
//                          OffsetToKeyList at 24, OffsetToResourceList at 28
//   KeyListOffset()        EntryCount keys of 40 bytes: name[32], ResourceID
//                          (u32, = position), type (u16), reserved (u16)
//   ResourceListOffset()   EntryCount entries of 8 bytes: OffsetToResource,
//                          ResourceSize (u32 each)
//   then the resource data, in entry order, back to back
// Helpers patch single fields of the built bytes afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/res_type.h"

namespace qrl_test {

class ErfWriter {
 public:
  static constexpr size_t kHeaderSize = 160;
  static constexpr size_t kKeySize = 40;
  static constexpr size_t kEntrySize = 8;

  // `name` is stored as given (no case folding), cut or NUL-padded to 32
  // bytes.
  ErfWriter& Add(std::string_view name, ResType type, std::string_view data);

  size_t Count() const { return resources_.size(); }
  size_t KeyListOffset() const { return kHeaderSize; }
  size_t ResourceListOffset() const { return kHeaderSize + kKeySize * Count(); }
  size_t KeyOffset(size_t i) const { return KeyListOffset() + kKeySize * i; }
  size_t EntryOffset(size_t i) const { return ResourceListOffset() + kEntrySize * i; }
  // Offset of resource i's data in the built archive.
  size_t DataOffset(size_t i) const;

  std::string Build() const;
  // Builds and writes the archive to `path`. Returns `path`.
  std::string WriteTo(const std::string& path) const;

 private:
  struct Resource {
    std::string name;
    ResType type;
    std::string data;
  };
  std::vector<Resource> resources_;
};

// Little-endian field patches on built bytes.
void PutU32(std::string& bytes, size_t offset, uint32_t value);
void PutU16(std::string& bytes, size_t offset, uint16_t value);

}  // namespace qrl_test
