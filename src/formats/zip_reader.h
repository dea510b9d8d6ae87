// formats/zip_reader.h: the members of one zip archive served as resources.
//
// At construction the archive's central directory is walked once (through
// minizip, reading with the ZipStream file functions) into a table of rows,
// one per member with a usable name, in central-directory order:
//   handle  the member's central-directory position + 1 (its FileHandle)
//   name    the base name, lowercased, cut to 32 bytes, zero-padded;
//           directories inside the archive are dropped
//   type    from the extension (INVALID_RESTYPE when unknown)
// Directory entries (names ending in '/') are skipped; any other member
// without an extension makes the whole archive unusable. The row index is
// the FileIndex.
//
// One member is open at a time, and it is read strictly in order from
// offset 0: each read must start where the previous one ended. A member
// yields exactly the size its headers declare (zip_member.h): a read fails
// when the data ends before it or holds more.
//
// Construction raises std::runtime_error: "Failed to open .zip archive
// '<path>'.", "unzGoToFirstFile failed" (also for an archive with no
// members), "unzGetGlobalInfo failed", "unzGetFilePos failed",
// "_splitpath_s '<lowercased z:\ name>'. failed", "unzGoToNextFile failed".
// The operations report through their results and never raise, except the
// size query of the open member: "unzGetCurrentFileInfo failed" when its
// header can no longer be read (the archive was cut short or changed since
// it was opened). A size beyond 32 bits is reported as 0xFFFFFFFF.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/resource_accessor.h"
#include "formats/zip_member.h"

class ZipReader : public ResourceAccessor {
 public:
  explicit ZipReader(const std::string& path);
  ~ZipReader() override;

  FileHandle OpenFile(const ResRef& name, ResType type) override;
  FileHandle OpenFileByIndex(FileIndex index) override;
  bool CloseFile(FileHandle handle) override;
  bool ReadEncapsulatedFile(FileHandle handle, uint32_t offset, uint32_t length, uint32_t& bytes_read,
                            void* buffer) override;
  uint32_t GetEncapsulatedFileSize(FileHandle handle) override;
  ResType GetEncapsulatedFileType(FileHandle handle) override;
  bool GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) override;
  uint64_t GetEncapsulatedFileCount() override;

 private:
  struct Row {
    uint64_t handle;
    ResRef name;
    ResType type;
  };

  void Scan();
  bool IsOpenMember(FileHandle handle) const { return handle.IsValid() && member_open_ && handle == open_handle_; }

  std::vector<Row> rows_;
  void* archive_ = nullptr;  // minizip's unzFile
  ZipMemberData data_;  // the open member's data
  bool member_open_ = false;
  FileHandle open_handle_;
  uint64_t bytes_read_ = 0;
};
