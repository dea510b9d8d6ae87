#include "formats/zip_reader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <new>
#include <stdexcept>

#include <minizip/unzip.h>

#include "base/byte_order.h"
#include "formats/zip_stream.h"
#include "platform/file.h"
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

// The one-pass reading of the central directory.
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kHeaderSignature = 0x02014b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kHeaderSize = 46;
constexpr size_t kZip64LocatorSize = 20;
// How far from the end the end record is looked for: the largest comment.
constexpr uint64_t kEndSearchSpan = 0xFFFF;
// The name bytes a member's header gives the scan: minizip copies at most
// the room after the drive prefix, and the buffer's last byte then becomes
// the terminator.
constexpr size_t kNameBytesKept = NameBuffer::kMemberRoom - 1;

// Zip numbers are little-endian.
uint16_t U16(const uint8_t* p) { return byte_order::DecodeFixed16LE(p); }
uint32_t U32(const uint8_t* p) { return byte_order::DecodeFixed32LE(p); }

// Position of the last end-record signature at or after `from` in
// [data, data + size) that has four bytes, or npos.
size_t LastEndSignature(const uint8_t* data, size_t size) {
  for (size_t i = size >= 4 ? size - 4 + 1 : 0; i-- > 0;) {
    if (data[i] == 0x50 && data[i + 1] == 0x4b && data[i + 2] == 0x05 && data[i + 3] == 0x06) return i;
  }
  return std::string_view::npos;
}

// The scan's reading of one member name, as ClassifyName reads it, without
// building any text: the name as stored (at most kNameBytesKept bytes of it
// count, up to a NUL) is classified on its own bytes (folding changes no
// separator, dot or NUL), and only the base name's first 32 bytes are
// folded, into `folded`.
struct FastName {
  NameKind kind;
  std::string_view base;       // resource: the base name (lowercased, cut to 32 bytes)
  std::string_view extension;  // resource: the extension without its dot (as stored)
};

// Room after the name that the folding below may write (and, in the
// directory buffer, read): it works eight bytes at a time.
constexpr size_t kFoldSlack = 8;

// A to Z become a to z in each of the eight bytes, nothing else changes.
uint64_t FoldWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low7 = word & (0x7F * kOnes);
  const uint64_t at_least_a = low7 + (0x80 - 'A') * kOnes;  // high bit: >= 'A'
  const uint64_t above_z = low7 + (0x80 - 'Z' - 1) * kOnes;  // high bit: > 'Z'
  const uint64_t upper = (at_least_a ^ above_z) & ~word & (0x80 * kOnes);
  return word | (upper >> 2);
}

// The position after the last `c` among the `length` bytes at `text`, or 0.
size_t After(const char* text, size_t length, char c) {
  const void* found = memrchr(text, c, length);
  return found == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(found) - text) + 1;
}

FastName ClassifyStoredName(const uint8_t* stored, size_t stored_length,
                            char (&folded)[RESREF_LENGTH + kFoldSlack]) {
  const char* name = reinterpret_cast<const char*>(stored);
  size_t length = std::min(stored_length, kNameBytesKept);
  if (const void* nul = std::memchr(name, '\0', length); nul != nullptr)
    length = static_cast<size_t>(static_cast<const char*>(nul) - name);
  // The base name starts after the last separator (the drive prefix's
  // backslash at the latest); the extension at its last dot.
  const size_t base = std::max(After(name, length, '/'), After(name, length, '\\'));
  const size_t dot_after = After(name + base, length - base, '.');
  if (dot_after != 0 && length - (base + dot_after - 1) < kExtensionSize) {
    const size_t base_length = std::min(dot_after - 1, RESREF_LENGTH);
    for (size_t i = 0; i < base_length; i += 8) {
      uint64_t word;
      std::memcpy(&word, name + base + i, sizeof(word));
      word = FoldWord(word);
      std::memcpy(folded + i, &word, sizeof(word));
    }
    return {NameKind::kResource, std::string_view(folded, base_length),
            std::string_view(name + base + dot_after, length - base - dot_after)};
  }
  if (length > 0 && name[length - 1] == '/') return {NameKind::kDirectory, {}, {}};
  return {NameKind::kUnusable, {}, {}};
}

// The room a thread reads central directories into, kept for the next
// archive it reads: a large load reads dozens on each of a few threads, and
// fresh memory for each would be paid for in page faults. Room beyond
// kKeptBytes is given back when the read is done.
class DirectoryBuffer {
 public:
  static constexpr size_t kKeptBytes = size_t{1} << 20;

  // Room for `size` bytes, not initialized.
  uint8_t* Room(size_t size) {
    if (size > capacity_) {
      bytes_.reset();
      capacity_ = 0;
      bytes_.reset(new uint8_t[size]);
      capacity_ = size;
    }
    return bytes_.get();
  }
  void Trim() {
    if (capacity_ <= kKeptBytes) return;
    bytes_.reset();
    capacity_ = 0;
  }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t capacity_ = 0;
};
thread_local DirectoryBuffer t_directory_buffer;

}  // namespace

ZipReader::ZipReader(const std::string& path, ZipDirectoryRead how) : path_(path) {
  platform::File file = platform::File::OpenRead(path, platform::AccessHint::kRandom);
  if (file) {
    if (how == ZipDirectoryRead::kOnePass && ReadDirectoryInOnePass(file)) return;
    file.Close();
    rows_ = EntryList();
    header_offsets_ = {};
    // Anything the one pass does not take as plainly well-formed (no end
    // record at the end, zip64, an odd count, a header out of place, a name
    // that does not split) is walked by minizip, which gives the rows or
    // the error it always gave for it.
    zlib_filefunc_def functions = ZipStreamFileFunctions();
    archive_ = unzOpen2(path.c_str(), &functions);
  }
  if (archive_ == nullptr) {
    std::string message;
    try {
      message = "Failed to open .zip archive '" + path + "'" +
                (platform::LastOpenLackedDescriptors() ? " (too many open files)." : ".");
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

// One positioned read of the end record (of the archive's tail when a
// comment follows it), one of the central directory, then its headers are
// walked in memory. Gives false, with no rows kept, for anything minizip
// might read otherwise than as a plain archive.
bool ZipReader::ReadDirectoryInOnePass(const platform::File& file) {
  std::optional<uint64_t> size = file.Size();
  if (!size || *size < kEndRecordSize) return false;
  const uint64_t file_size = *size;

  uint8_t last[kEndRecordSize];
  if (file.ReadAt(file_size - kEndRecordSize, last, sizeof(last)) != static_cast<int64_t>(sizeof(last))) return false;
  std::vector<uint8_t> tail;
  const uint8_t* end_record = nullptr;
  uint64_t end_position = 0;
  // minizip takes the signature nearest the end: none may start later
  // within the last 22 bytes.
  if (LastEndSignature(last, sizeof(last)) == 0) {
    end_record = last;
    end_position = file_size - kEndRecordSize;
  } else {
    // A comment follows the end record (or there is none): the tail that
    // minizip searches, in one read.
    const uint64_t from = file_size > kEndSearchSpan ? file_size - kEndSearchSpan : 0;
    tail.resize(static_cast<size_t>(file_size - from));
    if (file.ReadAt(from, tail.data(), tail.size()) != static_cast<int64_t>(tail.size())) return false;
    size_t found = LastEndSignature(tail.data(), tail.size());
    if (found == std::string_view::npos || tail.size() - found < kEndRecordSize) return false;
    end_record = tail.data() + found;
    end_position = from + found;
  }

  const uint16_t disk = U16(end_record + 4);
  const uint16_t directory_disk = U16(end_record + 6);
  const uint16_t entries_here = U16(end_record + 8);
  const uint16_t entries = U16(end_record + 10);
  const uint32_t directory_size = U32(end_record + 12);
  const uint32_t directory_offset = U32(end_record + 16);
  if (disk != 0 || directory_disk != 0 || entries_here != entries) return false;
  // No members, or the count that means "walk until the headers end", or a
  // zip64 field: minizip's own walk.
  if (entries == 0 || entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF)
    return false;
  if (uint64_t{directory_offset} + directory_size > end_position || directory_size < kHeaderSize) return false;

  // The directory ends where the end record begins (bytes before the
  // archive, as a self-extractor has, shift every offset alike).
  const uint64_t directory_start = end_position - directory_size;
  struct TrimWhenDone {
    ~TrimWhenDone() { t_directory_buffer.Trim(); }
  } trim_when_done;
  uint8_t* const directory = t_directory_buffer.Room(size_t{directory_size} + kFoldSlack);
  std::memset(directory + directory_size, 0, kFoldSlack);
  if (file.ReadAt(directory_start, directory, directory_size) != static_cast<int64_t>(directory_size)) return false;
  // A zip64 locator before the end record: minizip reads the zip64 record.
  if (U32(directory + directory_size - kZip64LocatorSize) == kZip64LocatorSignature) return false;

  // The base names take at most what the headers leave of the directory
  // (memory reserved and never written costs nothing).
  rows_.Reserve(std::min<size_t>(entries, kMaxInitialRows),
                std::min<size_t>(directory_size - std::min<size_t>(directory_size, size_t{entries} * kHeaderSize),
                                 size_t{entries} * RESREF_LENGTH));
  header_offsets_.reserve(std::min<size_t>(entries, kMaxInitialRows));
  first_header_ = directory_offset;
  const uint8_t* const base = directory;
  const size_t total = directory_size;
  char folded[RESREF_LENGTH + kFoldSlack];
  size_t at = 0;
  for (uint32_t k = 0; k < entries; ++k) {
    if (total - at < kHeaderSize) return false;
    const uint8_t* header = base + at;
    if (U32(header) != kHeaderSignature) return false;
    const uint32_t compressed = U32(header + 20);
    const uint32_t uncompressed = U32(header + 24);
    const size_t name_length = U16(header + 28);
    const size_t extra_length = U16(header + 30);
    const size_t comment_length = U16(header + 32);
    const uint16_t disk_start = U16(header + 34);
    const uint32_t local_offset = U32(header + 42);
    if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF || local_offset == 0xFFFFFFFF || disk_start == 0xFFFF)
      return false;
    const size_t record = kHeaderSize + name_length + extra_length + comment_length;
    if (total - at < record) return false;
    // minizip reads the extra field's sub-headers one by one (without
    // skipping the data of a zip64 one); every byte it touches must be here.
    if (extra_length != 0) {
      size_t stream = at + kHeaderSize + name_length;
      size_t consumed = 0;
      while (consumed < extra_length) {
        if (stream > total || total - stream < 4) return false;
        const uint16_t id = U16(base + stream);
        const uint16_t data_size = U16(base + stream + 2);
        stream += 4;
        if (id != 0x0001) stream += data_size;
        consumed += 4 + size_t{data_size};
      }
    }

    FastName name = ClassifyStoredName(header + kHeaderSize, name_length, folded);
    if (name.kind == NameKind::kUnusable) return false;
    if (name.kind == NameKind::kResource) {
      rows_.AddName(name.base.substr(0, RESREF_LENGTH), ExtToResType(name.extension));
      header_offsets_.push_back(static_cast<uint32_t>(at));
    }
    at += record;
  }
  one_pass_ = true;
  return true;
}

bool ZipReader::OpenArchive() {
  if (archive_ != nullptr) return true;
  zlib_filefunc_def functions = ZipStreamFileFunctions();
  archive_ = unzOpen2(path_.c_str(), &functions);
  return archive_ != nullptr;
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
  rows_.Reserve(std::min<size_t>(global.number_entry, kMaxInitialRows), 0);
  header_offsets_.reserve(std::min<size_t>(global.number_entry, kMaxInitialRows));

  platform::winrt::SplitPathParts parts;
  for (;;) {
    switch (ClassifyName(buffer, parts)) {
      case NameKind::kResource: {
        unz_file_pos position;
        if (unzGetFilePos(archive_, &position) != UNZ_OK) throw std::runtime_error("unzGetFilePos failed");
        // Positions are kept from the first header on: a directory of more
        // than 4 GiB is not read.
        if (header_offsets_.empty()) first_header_ = position.pos_in_zip_directory;
        const uint64_t offset = uint64_t{position.pos_in_zip_directory} - first_header_;
        if (position.pos_in_zip_directory < first_header_ || offset > UINT32_MAX)
          throw std::runtime_error("unzGetFilePos failed");
        rows_.Add(parts.name.data(), std::min(parts.name.size(), RESREF_LENGTH),
                  ExtToResType(std::string_view(parts.extension).substr(1)));
        header_offsets_.push_back(static_cast<uint32_t>(offset));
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
  for (size_t i = 0; i < rows_.Size(); ++i) {
    if (rows_.Type(i) == type && rows_.Name(i) == name) return OpenFileByIndex(FileIndex(i));
  }
  return INVALID_FILE_HANDLE;
}

FileHandle ZipReader::OpenFileByIndex(FileIndex index) {
  if (member_open_ || index.value >= rows_.Size()) return INVALID_FILE_HANDLE;
  // After the one-pass read minizip opens the archive for the first member.
  if (!OpenArchive()) return INVALID_FILE_HANDLE;
  const uint64_t handle = HandleOf(static_cast<size_t>(index.value));
  unz_file_pos position;
  position.pos_in_zip_directory = static_cast<uLong>(handle - 1);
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
  open_handle_ = FileHandle(handle);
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
  if (index.value >= rows_.Size()) return false;
  name = rows_.Name(static_cast<size_t>(index.value));
  type = rows_.Type(static_cast<size_t>(index.value));
  return true;
}

uint64_t ZipReader::GetEncapsulatedFileCount() { return rows_.Size(); }
