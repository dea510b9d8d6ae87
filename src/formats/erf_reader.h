// formats/erf_reader.h: ERF-family archives (modules, HAKs) as a resource
// container.
//
// On-disk layout, all integers little-endian and unsigned:
//   header, 160 bytes at 0: type tag [4], version tag [4], two u32 not used,
//     EntryCount u32 @16, localized strings offset u32 @20 (not used),
//     OffsetToKeyList u32 @24, OffsetToResourceList u32 @28, 128 bytes not used
//   key, 40 bytes, EntryCount of them from OffsetToKeyList: name [32] (a
//     ResRef), ResourceID u32 @32 (must equal the key's position), type u16
//     @36, reserved u16 @38
//   resource entry, 8 bytes, EntryCount of them from OffsetToResourceList:
//     OffsetToResource u32, ResourceSize u32; entry i belongs to key i
// The tags, localized strings and build date are neither read nor checked.
//
// The key and resource lists are read once at construction; resources are
// read on demand, and the reader remembers where the last read ended so that
// sequential reads of one resource seek only once. A FileHandle is the
// entry's index plus 1 (high 32 bits ignored); a FileIndex is the entry's
// index. Lookups are linear scans over the keys.
//
// Construction fails with std::runtime_error: "Failed to open ERF file.",
// "Failed to read file size.", "ReadFile( Header ) failed.",
// "ReadFile( Key ) failed.", "ReadFile( Entry ) failed." (a list that runs
// past the end of the file), "Key.ResourceID mismatch",
// "Entry.OffsetToResource overflow", "ERF entry exceeds file size". No count
// read from the file is trusted before it is checked against the bytes the
// file holds, and the file is closed before the error leaves. After
// construction nothing raises: I/O failures make ReadEncapsulatedFile return
// false and the reader stays usable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/entry_list.h"
#include "formats/mapped_file.h"
#include "formats/resource_accessor.h"
#include "platform/file.h"

class ErfReader final : public ResourceAccessor {
 public:
  explicit ErfReader(const std::string& path);
  ~ErfReader() override;

  FileHandle OpenFile(const ResRef& name, ResType type) override;
  FileHandle OpenFileByIndex(FileIndex index) override;
  bool CloseFile(FileHandle handle) override;
  bool ReadEncapsulatedFile(FileHandle handle, uint32_t offset, uint32_t length, uint32_t& bytes_read,
                            void* buffer) override;
  uint32_t GetEncapsulatedFileSize(FileHandle handle) override;
  ResType GetEncapsulatedFileType(FileHandle handle) override;
  bool GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) override;
  uint64_t GetEncapsulatedFileCount() override;
  const EntryList* Entries() const override { return &keys_; }

  // How many seeks the content reads have made so far (for tests and
  // benchmarks of the read-position tracking).
  uint64_t ContentSeekCount() const { return content_seeks_; }

  static constexpr uint32_t kHeaderSize = 160;
  static constexpr uint32_t kKeySize = 40;
  static constexpr uint32_t kEntrySize = 8;

 private:
  struct Entry {
    uint32_t offset_to_resource;
    uint32_t resource_size;
  };

  void LoadLists();
  // The entry a handle names, or null.
  const Entry* EntryOf(FileHandle handle) const;

  platform::File file_;
  uint32_t file_size_ = 0;
  MappedFile mapped_;  // over file_, never mapped: the archive is read through the file
  std::optional<uint64_t> read_position_;  // just past the last content read
  EntryList keys_;  // key i names entry i (its ResourceID is checked to be i)
  std::vector<Entry> entries_;
  uint64_t content_seeks_ = 0;
};
