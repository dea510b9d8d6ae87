// formats/zip_reader.h: the members of one zip archive served as resources.
//
// At construction the archive's central directory is read in one pass: one
// positioned read of the end record (of the last 64 KiB when a comment
// follows it), one of the whole directory, and a walk over its headers in
// memory. An archive that is not plainly well-formed that way (zip64, no end
// record at the end, a count of 0 or 0xFFFF, a header that is out of place
// or runs past the directory, a name that does not split) is walked through
// minizip instead, reading with the ZipStream file functions, exactly as
// minizip reads it; both give the same table of rows, one per member with a
// usable name, in central-directory order:
//   handle  the member's central-directory position + 1 (its FileHandle)
//   name    the base name, lowercased, cut to 32 bytes, zero-padded;
//           directories inside the archive are dropped
//   type    from the extension (INVALID_RESTYPE when unknown)
// Directory entries (names ending in '/') are skipped; any other member
// without an extension makes the whole archive unusable. The row index is
// the FileIndex.
//
// Members are read through minizip, which opens the archive when the first
// member is opened (at construction when minizip walked the directory).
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

#include "formats/entry_list.h"
#include "formats/resource_accessor.h"
#include "formats/zip_member.h"

namespace platform {
class File;
}

// How the central directory is read: in one pass (minizip only for what the
// pass does not take), or by minizip's walk alone (to compare the two).
enum class ZipDirectoryRead { kOnePass, kMinizipWalk };

class ZipReader : public ResourceAccessor {
 public:
  explicit ZipReader(const std::string& path, ZipDirectoryRead how = ZipDirectoryRead::kOnePass);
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
  const EntryList* Entries() const override { return &rows_; }

  // True when the directory was read in one pass (not walked by minizip).
  bool ReadInOnePass() const { return one_pass_; }

 private:
  bool ReadDirectoryInOnePass(const platform::File& file);
  uint64_t HandleOf(size_t row) const { return first_header_ + header_offsets_[row] + 1; }
  bool OpenArchive();
  void Scan();
  bool IsOpenMember(FileHandle handle) const { return handle.IsValid() && member_open_ && handle == open_handle_; }

  // One row per member: its name and type, and where its header lies (the
  // FileHandle is that position + 1), from the first header on.
  EntryList rows_;
  std::vector<uint32_t> header_offsets_;
  uint64_t first_header_ = 0;
  std::string path_;
  bool one_pass_ = false;
  void* archive_ = nullptr;  // minizip's unzFile; null until a member is opened after a one-pass read
  ZipMemberData data_;  // the open member's data
  bool member_open_ = false;
  FileHandle open_handle_;
  uint64_t bytes_read_ = 0;
};
