// platform/mapping.h: read-only memory mapping of a whole file, and the
// guarded copy out of a mapping.
//
// A mapped file's pages are read when first touched; if the file was cut
// short after mapping or its storage went away, touching them raises SIGBUS.
// GuardedCopy catches exactly that and reports it, so the process lives on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

class File;

class Mapping {
 public:
  Mapping() = default;
  ~Mapping();
  Mapping(Mapping&& other) noexcept;
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  // Maps all of `file` read-only. A zero-length file, a file that is not open
  // and any mmap failure give an empty Mapping (IsMapped() false); callers
  // then read through the file instead.
  static Mapping MapWholeFile(const File& file);

  bool IsMapped() const { return data_ != nullptr; }
  const uint8_t* Data() const { return data_; }
  uint64_t Size() const { return size_; }

  // Unmaps now. Safe on an empty Mapping.
  void Release();

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
};

// Copies `length` bytes from `source`, which lies in a Mapping, to
// `destination`. Returns false when reading the mapped pages raised SIGBUS
// (the in-page I/O error); `destination` then holds an unspecified prefix.
// Any other fault is not caught.
bool GuardedCopy(void* destination, const void* source, size_t length);

}  // namespace platform
