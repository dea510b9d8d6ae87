// formats/resource_accessor.h: the interface of one resource container.
//
// A container holds a numbered list of resources, each named by a ResRef and
// a ResType, and hands out the bytes of any of them. ErfReader, ZipReader and
// DirectoryAccessor implement it, and so does ResourceManager over its merged
// index, so that the manager can stand wherever a container is expected.
//
// FileHandle and FileIndex are both 64-bit numbers, so they are distinct
// types: a handle names one opened resource of the accessor that issued it
// (0 always means "no file"; each accessor picks its own non-zero values); an
// index is the 0-based position of an entry, fixed for the accessor's life.
//
// Calling order: construct (each implementation has its own constructor),
// then any mix of the operations, then destroy. A handle is used between its
// open and its CloseFile. Every implementation must support reading one
// resource strictly in order from offset 0, each read starting where the
// previous one ended, at most 4096 bytes at a time (the manager's pattern; the
// zip reader accepts nothing else).
//
// Lookups report failure through their results (0, false, INVALID_RESTYPE)
// and do not raise, except where an implementation says otherwise (the
// directory accessor's size query raises "GetFileSize failed", the zip
// reader's "unzGetCurrentFileInfo failed"). Construction
// failures raise std::runtime_error. An accessor is used by one thread at a
// time.
#pragma once

#include <compare>
#include <cstdint>

#include "base/res_ref.h"
#include "base/res_type.h"

class EntryList;

struct FileHandle {
  uint64_t value = 0;

  constexpr FileHandle() = default;
  constexpr explicit FileHandle(uint64_t v) : value(v) {}
  constexpr bool IsValid() const { return value != 0; }
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr auto operator<=>(const FileHandle&, const FileHandle&) = default;
};

// "No file".
inline constexpr FileHandle INVALID_FILE_HANDLE{};

struct FileIndex {
  uint64_t value = 0;

  constexpr FileIndex() = default;
  constexpr explicit FileIndex(uint64_t v) : value(v) {}
  friend constexpr auto operator<=>(const FileIndex&, const FileIndex&) = default;
};

class ResourceAccessor {
 public:
  // Releases what the accessor owns. Whether handles still open are closed
  // is each implementation's rule.
  virtual ~ResourceAccessor() = default;

  ResourceAccessor() = default;
  ResourceAccessor(const ResourceAccessor&) = delete;
  ResourceAccessor& operator=(const ResourceAccessor&) = delete;

  // The handle of an entry with that name and type, or 0 when there is none
  // or it cannot be opened.
  virtual FileHandle OpenFile(const ResRef& name, ResType type) = 0;

  // The handle of the entry at `index`, or 0 when the index is not below the
  // count or the entry cannot be opened.
  virtual FileHandle OpenFileByIndex(FileIndex index) = 0;

  // Ends the use of a handle; false for 0 or a handle the accessor does not
  // know.
  virtual bool CloseFile(FileHandle handle) = 0;

  // Copies up to `length` bytes of the resource, starting at `offset`, into
  // `buffer` and stores the count in `bytes_read`; false on any failure.
  virtual bool ReadEncapsulatedFile(FileHandle handle, uint32_t offset, uint32_t length,
                                    uint32_t& bytes_read, void* buffer) = 0;

  // Size of the resource in bytes; 0 for a handle that names nothing.
  virtual uint32_t GetEncapsulatedFileSize(FileHandle handle) = 0;

  // Type of the opened resource; INVALID_RESTYPE when it has none or the
  // handle names nothing.
  virtual ResType GetEncapsulatedFileType(FileHandle handle) = 0;

  // Name and type of the entry at `index`; false, with both outputs left as
  // they were, when the index is not below the count.
  virtual bool GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) = 0;

  // Number of entries.
  virtual uint64_t GetEncapsulatedFileCount() = 0;

  // The names and types of all entries, in index order, when the accessor
  // keeps them as one list (entry_list.h); null otherwise. What it holds is
  // what GetEncapsulatedFileEntry reports, entry by entry.
  virtual const EntryList* Entries() const { return nullptr; }
};
