// formats/directory_accessor.h: loose files in a directory tree served as
// resources.
//
// At construction the tree below the directory is walked once, depth-first
// in the file system's order, and every file whose extension is in the
// extension table is listed with its full path, its base name (lowercased,
// cut to 32 bytes, a ResRef) and its type. The list is never refreshed.
// Unlike the archive readers, the accessor hands out the full path of a
// listed file (GetFilePath), so the manager can use it in place.
//
// Walk limits: directories 256 or more levels below the base are not entered
// (the walk reaches 255 levels), and symbolic links to directories are not
// followed, so a link cycle cannot make the walk explode. Files reached
// through a symbolic link are listed.
//
// Handles: each open file is an independent platform::File kept by the
// accessor under its own non-zero FileHandle value. Files still open at
// destruction are closed with the accessor.
//
// Failures: a base directory that is missing or unreadable gives an empty
// list; GetFilePath with a bad index raises "Illegal FileIndex"; a size
// query that fails raises "GetFileSize failed"; all other lookups report
// through their results.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "formats/entry_list.h"
#include "formats/resource_accessor.h"
#include "platform/file.h"

class DirectoryAccessor final : public ResourceAccessor {
 public:
  // Walks `directory` (letter case resolved as every path is). The base path
  // is that directory followed by "//".
  explicit DirectoryAccessor(const std::string& directory);
  ~DirectoryAccessor() override;

  // The listed file's full path: the directory path as built during the walk
  // followed by the file's name as the file system reports it. Raises
  // std::runtime_error "Illegal FileIndex" for an index not below the count.
  std::string GetFilePath(FileIndex index) const;

  // Opens base path + name (up to its first NUL) + "." + the type's
  // extension; only the top directory is tried and the list is not
  // consulted. A name holding a path separator or ".." opens nothing.
  FileHandle OpenFile(const ResRef& name, ResType type) override;
  FileHandle OpenFileByIndex(FileIndex index) override;
  bool CloseFile(FileHandle handle) override;
  // One read of up to `length` bytes at the file's current position; the
  // offset is ignored, so a file is read sequentially from its start. True
  // with the count read (0 at the end of the file); false on a read error,
  // `bytes_read` then untouched.
  bool ReadEncapsulatedFile(FileHandle handle, uint32_t offset, uint32_t length, uint32_t& bytes_read,
                            void* buffer) override;
  // The file's size (low 32 bits); 0 for an unknown handle.
  uint32_t GetEncapsulatedFileSize(FileHandle handle) override;
  // Always INVALID_RESTYPE: a handle does not remember its file.
  ResType GetEncapsulatedFileType(FileHandle handle) override;
  bool GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) override;
  uint64_t GetEncapsulatedFileCount() override;
  const EntryList* Entries() const override { return &names_; }

  // Directories this many levels below the base or deeper are not entered.
  static constexpr int kMaxDepth = 256;

 private:
  void Walk(const std::string& directory, int depth);
  FileHandle OpenPath(const std::string& path);

  std::string base_path_;
  std::vector<std::string> paths_;  // of each listed file
  EntryList names_;                 // its name and type
  std::map<uint64_t, platform::File> open_files_;
  uint64_t next_handle_ = 1;
};
