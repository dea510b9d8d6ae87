// formats/mapped_file.h: a read-only view of one already opened file, read
// either from a memory mapping of the whole file or through the file itself.
//
// Ownership: the platform::File is the caller's. MappedFile never opens or
// closes it; the caller keeps it open for as long as the MappedFile is
// attached to it (the mapping itself stays valid even after the file is
// closed, but the unmapped reads need the file). The mapping is MappedFile's
// own and is released by ReleaseView, by Attach and at destruction.
//
// Mapped (after Attach(file, true) succeeded): Seek, Read, GetPosition and
// GetSize work on the view with a position and a size of their own; the
// file's position is not moved. Unmapped: every operation goes to the file
// and its position. Mapping failures are silent (a zero-length file is never
// mapped); the object then reads through the file.
//
// Failures raise std::runtime_error with exactly these texts:
//   "GetFileSize failed"            size query failed (or there is no file)
//   "SetFilePointerEx failed"       position query failed (or no file)
//   "SeekOffset( <label> ) failed." mapped: offset >= size; unmapped: the
//                                   file refused the seek
//   "ReadFile( <label> ) failed."   not exactly `length` bytes available
//   "In-page I/O error accessing file"  the mapped pages could not be read
//                                   (file cut short after mapping, storage
//                                   gone)
// Messages with a label are cut to 63 characters. A failed mapped Read or
// Seek changes nothing; a failed unmapped one leaves the file position where
// the kernel left it. Positions and sizes are 64-bit and never wrap.
//
// One thread at a time; no read allocates memory.
#pragma once

#include <cstdint>

#include "platform/mapping.h"

namespace platform {
class File;
}

class MappedFile {
 public:
  // No file: every operation fails until Attach gives one.
  MappedFile() = default;
  // Unmapped over `file`. If `file` is open, the position is taken from it
  // (raises "SetFilePointerEx failed" when that is refused).
  explicit MappedFile(platform::File& file);
  explicit MappedFile(platform::File* file);
  ~MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Releases the current view, stores `file` (null or a closed File means no
  // file) and, if `map` is true and the file is open, maps the whole file and
  // takes the position and size from it (may raise their errors).
  void Attach(platform::File& file, bool map);
  void Attach(platform::File* file, bool map);

  uint64_t GetSize() const;
  uint64_t GetPosition() const;
  // Absolute seek from the start of the file.
  void Seek(uint64_t offset, const char* label);
  // Reads exactly `length` bytes into `buffer` or raises. Length 0 does nothing.
  void Read(void* buffer, uint32_t length, const char* label);

  // Reads the `size` bytes at `data` as a mapped file's view (the bytes are
  // the caller's and outlive the object, or the next Attach). No file.
  void AttachMemory(const uint8_t* data, uint64_t size);

  // Unmaps the view, if any (and forgets attached bytes). Never touches the
  // file.
  void ReleaseView() {
    view_.Release();
    data_ = nullptr;
  }

  bool IsMapped() const { return data_ != nullptr; }

 private:
  bool HasFile() const;

  platform::File* file_ = nullptr;
  platform::Mapping view_;
  const uint8_t* data_ = nullptr;  // the view's bytes, or attached memory
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};
