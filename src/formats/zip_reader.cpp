#include "formats/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include <minizip/unzip.h>

#include "formats/zip_stream.h"
#include "platform/winrt.h"

namespace {

constexpr size_t kNameBufferSize = 260;  // MAX_PATH
constexpr size_t kDrivePrefixLength = 3;  // "Z:\"
constexpr size_t kNameSize = 260;
constexpr size_t kExtensionSize = 32;
constexpr size_t kMaxInitialRows = 102400;

// The member's name, received right after a "Z:\" prefix so that it splits
// as a path below a drive root.
struct NameBuffer {
  char text[kNameBufferSize] = {'Z', ':', '\\'};
  char* member() { return text + kDrivePrefixLength; }
  static constexpr uLong kMemberRoom = kNameBufferSize - kDrivePrefixLength;
};

bool ReceiveName(unzFile archive, NameBuffer& buffer) {
  // This minizip writes the information block even when it is not asked
  // for, so one is always passed.
  unz_file_info info;
  return unzGetCurrentFileInfo(archive, &info, buffer.member(), NameBuffer::kMemberRoom, nullptr, 0, nullptr, 0) ==
         UNZ_OK;
}

enum class NameKind { kResource, kDirectory, kUnusable };

// Steps shared by the scan and the type query: terminate, lowercase the whole
// buffer (prefix included), split into base name and extension.
NameKind ClassifyName(NameBuffer& buffer, platform::winrt::SplitPathParts& parts) {
  buffer.text[kNameBufferSize - 1] = '\0';
  size_t length = std::strlen(buffer.text);
  for (size_t i = 0; i < length; ++i) buffer.text[i] = FoldResourceChar(buffer.text[i]);  // _strlwr: A to Z only
  std::string_view path(buffer.text, length);
  if (platform::winrt::splitpath(path, parts, 3, kNameBufferSize, kNameSize, kExtensionSize) &&
      !parts.extension.empty())
    return NameKind::kResource;
  if (length > 0 && path.back() == '/') return NameKind::kDirectory;
  return NameKind::kUnusable;
}

}  // namespace

ZipReader::ZipReader(const std::string& path) {
  zlib_filefunc_def functions = ZipStreamFileFunctions();
  archive_ = unzOpen2(path.c_str(), &functions);
  if (archive_ == nullptr) {
    std::string message;
    try {
      message = "Failed to open .zip archive '" + path + "'.";
    } catch (const std::bad_alloc&) {
      throw std::runtime_error("Failed to open .zip archive.");
    }
    throw std::runtime_error(message);
  }
  try {
    Scan();
  } catch (...) {
    unzClose(archive_);
    archive_ = nullptr;
    throw;
  }
}

ZipReader::~ZipReader() {
  if (archive_ == nullptr) return;
  if (member_open_) unzCloseCurrentFile(archive_);
  unzClose(archive_);
}

void ZipReader::Scan() {
  NameBuffer buffer;
  if (unzGoToFirstFile(archive_) != UNZ_OK || !ReceiveName(archive_, buffer))
    throw std::runtime_error("unzGoToFirstFile failed");

  unz_global_info global;
  if (unzGetGlobalInfo(archive_, &global) != UNZ_OK) throw std::runtime_error("unzGetGlobalInfo failed");
  rows_.reserve(std::min<size_t>(global.number_entry, kMaxInitialRows));

  platform::winrt::SplitPathParts parts;
  for (;;) {
    switch (ClassifyName(buffer, parts)) {
      case NameKind::kResource: {
        unz_file_pos position;
        if (unzGetFilePos(archive_, &position) != UNZ_OK) throw std::runtime_error("unzGetFilePos failed");
        Row row{};
        row.handle = uint64_t{position.pos_in_zip_directory} + 1;
        std::memcpy(row.name.bytes, parts.name.data(), std::min(parts.name.size(), RESREF_LENGTH));
        row.type = ExtToResType(std::string_view(parts.extension).substr(1));
        rows_.push_back(row);
        break;
      }
      case NameKind::kDirectory:
        break;
      case NameKind::kUnusable: {
        std::string message;
        try {
          message = std::string("_splitpath_s '") + buffer.text + "'. failed";
        } catch (const std::bad_alloc&) {
          throw std::runtime_error("splitpath_s failed");
        }
        throw std::runtime_error(message);
      }
    }

    int result = unzGoToNextFile(archive_);
    if (result == UNZ_END_OF_LIST_OF_FILE) return;
    if (result != UNZ_OK || !ReceiveName(archive_, buffer)) throw std::runtime_error("unzGoToNextFile failed");
  }
}

FileHandle ZipReader::OpenFile(const ResRef& name, ResType type) {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].type == type && rows_[i].name == name) return OpenFileByIndex(FileIndex(i));
  }
  return INVALID_FILE_HANDLE;
}

FileHandle ZipReader::OpenFileByIndex(FileIndex index) {
  if (member_open_ || index.value >= rows_.size()) return INVALID_FILE_HANDLE;
  const Row& row = rows_[static_cast<size_t>(index.value)];
  unz_file_pos position;
  position.pos_in_zip_directory = static_cast<uLong>(row.handle - 1);
  position.num_of_file = 0;
  if (unzGoToFilePos(archive_, &position) != UNZ_OK) return INVALID_FILE_HANDLE;
  // The declared size, from the header just read (no further reading);
  // minizip then hands out the stored bytes (it stops at the compressed
  // size), and ZipMemberData makes the data of them, to exactly that size.
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(archive_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    return INVALID_FILE_HANDLE;
  int method = 0;
  int level = 0;
  if (unzOpenCurrentFile2(archive_, &method, &level, 1) != UNZ_OK) return INVALID_FILE_HANDLE;
  unzFile archive = archive_;
  if (!data_.Start(method, info.uncompressed_size, [archive](uint8_t* buffer, uint32_t length) {
        return unzReadCurrentFile(archive, buffer, length);
      })) {
    unzCloseCurrentFile(archive_);
    return INVALID_FILE_HANDLE;
  }
  member_open_ = true;
  open_handle_ = FileHandle(row.handle);
  bytes_read_ = 0;
  return open_handle_;
}

bool ZipReader::CloseFile(FileHandle handle) {
  if (!IsOpenMember(handle)) return false;
  data_.Finish();
  unzCloseCurrentFile(archive_);
  member_open_ = false;
  return true;
}

bool ZipReader::ReadEncapsulatedFile(FileHandle handle, uint32_t offset, uint32_t length, uint32_t& bytes_read,
                                     void* buffer) {
  if (!IsOpenMember(handle) || offset != bytes_read_) return false;
  int64_t count = data_.Read(static_cast<uint8_t*>(buffer), length);
  if (count <= 0) return false;
  bytes_read = static_cast<uint32_t>(count);
  bytes_read_ += static_cast<uint32_t>(count);
  return true;
}

uint32_t ZipReader::GetEncapsulatedFileSize(FileHandle handle) {
  if (!IsOpenMember(handle)) return 0;
  // The member's header is read again from the archive; an archive cut
  // short since it was opened fails here, and a copy of 0 bytes would
  // silently stand for the member.
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(archive_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    throw std::runtime_error("unzGetCurrentFileInfo failed");
  // A zip64 size beyond 32 bits is not cut down to a small one.
  return static_cast<uint32_t>(std::min<ZPOS64_T>(info.uncompressed_size, UINT32_MAX));
}

ResType ZipReader::GetEncapsulatedFileType(FileHandle handle) {
  if (!IsOpenMember(handle)) return INVALID_RESTYPE;
  NameBuffer buffer;
  if (!ReceiveName(archive_, buffer)) return INVALID_RESTYPE;
  platform::winrt::SplitPathParts parts;
  if (ClassifyName(buffer, parts) != NameKind::kResource) return INVALID_RESTYPE;
  return ExtToResType(std::string_view(parts.extension).substr(1));
}

bool ZipReader::GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) {
  if (index.value >= rows_.size()) return false;
  const Row& row = rows_[static_cast<size_t>(index.value)];
  name = row.name;
  type = row.type;
  return true;
}

uint64_t ZipReader::GetEncapsulatedFileCount() { return rows_.size(); }
