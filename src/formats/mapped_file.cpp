#include "formats/mapped_file.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/file.h"

namespace {

// The system formats labelled messages into 64 bytes; longer texts are cut.
[[noreturn]] void ThrowLabelled(const char* format, const char* label) {
  char message[64];
  std::snprintf(message, sizeof(message), format, label != nullptr ? label : "");
  throw std::runtime_error(message);
}

}  // namespace

MappedFile::MappedFile(platform::File& file) : MappedFile(&file) {}

MappedFile::MappedFile(platform::File* file) : file_(file) {
  if (HasFile()) position_ = GetPosition();
}

bool MappedFile::HasFile() const { return file_ != nullptr && file_->IsOpen(); }

void MappedFile::Attach(platform::File& file, bool map) { Attach(&file, map); }

void MappedFile::Attach(platform::File* file, bool map) {
  ReleaseView();
  file_ = file;
  if (!map || !HasFile()) return;
  platform::Mapping view = platform::Mapping::MapWholeFile(*file_);
  if (!view.IsMapped()) return;
  // Both come from the file itself while still unmapped; if either raises,
  // the local view is released on the way out.
  const uint64_t position = GetPosition();
  const uint64_t size = GetSize();
  position_ = position;
  size_ = size < view.Size() ? size : view.Size();
  view_ = std::move(view);
  data_ = view_.Data();
}

void MappedFile::AttachMemory(const uint8_t* data, uint64_t size) {
  ReleaseView();
  file_ = nullptr;
  position_ = 0;
  size_ = size;
  data_ = data;
}

uint64_t MappedFile::GetSize() const {
  if (IsMapped()) return size_;
  std::optional<uint64_t> size = HasFile() ? file_->Size() : std::nullopt;
  if (!size) throw std::runtime_error("GetFileSize failed");
  return *size;
}

uint64_t MappedFile::GetPosition() const {
  if (IsMapped()) return position_;
  std::optional<uint64_t> position = HasFile() ? file_->Position() : std::nullopt;
  if (!position) throw std::runtime_error("SetFilePointerEx failed");
  return *position;
}

void MappedFile::Seek(uint64_t offset, const char* label) {
  if (IsMapped()) {
    if (offset >= size_) ThrowLabelled("SeekOffset( %s ) failed.", label);
    position_ = offset;
    return;
  }
  if (!HasFile() || !file_->Seek(offset)) ThrowLabelled("SeekOffset( %s ) failed.", label);
}

void MappedFile::Read(void* buffer, uint32_t length, const char* label) {
  if (length == 0) return;
  if (IsMapped()) {
    // Written so that nothing wraps: the position may lie past the size when
    // the file's position was there before mapping.
    if (position_ > size_ || length > size_ - position_) ThrowLabelled("ReadFile( %s ) failed.", label);
    if (!platform::GuardedCopy(buffer, data_ + position_, length))
      throw std::runtime_error("In-page I/O error accessing file");
    position_ += length;
    return;
  }
  if (!HasFile() || file_->Read(buffer, length) != int64_t{length}) ThrowLabelled("ReadFile( %s ) failed.", label);
}
