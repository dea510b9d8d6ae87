/*
 * Opens an ERF archive, reads its key and entry lists once, and serves resource contents from the
 * file on demand. The constructor opens the file, takes its size and then loads both lists, so the
 * entry bounds checks have a size to compare with. Lookups turn a name or an index into a handle
 * that is just a position plus 1, and the size, type and read calls turn it back through EntryOf.
 * Content reads share one file position, tracked in read_position_, so calls on different handles
 * affect each other's seeking but not their results.
 */
#include "formats/erf_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"

namespace {

// ERF numbers are little-endian.
uint32_t U32At(const uint8_t* bytes) { return byte_order::DecodeFixed32LE(bytes); }
uint16_t U16At(const uint8_t* bytes) { return byte_order::DecodeFixed16LE(bytes); }

// Gives a list that is too short the ReadFile wording with its label; snprintf cuts the message at
// 63 characters.
std::runtime_error ReadFailed(const char* label) {
  char message[64];
  std::snprintf(message, sizeof(message), "ReadFile( %s ) failed.", label);
  return std::runtime_error(message);
}

// How many of `count` records of `record_size` bytes the file holds from
// its position on (memory is reserved for no more).
uint32_t Readable(const MappedFile& file, uint32_t count, uint32_t record_size) {
  // Division drops a partial last record, and a position at or past the end gives 0 instead of
  // wrapping. With 1000 bytes, position 160 and 40-byte records, a count of 5000 becomes 840 / 40
  // = 21.
  uint64_t size = file.GetSize();
  uint64_t position = file.GetPosition();
  uint64_t available = position < size ? (size - position) / record_size : 0;
  return static_cast<uint32_t>(std::min<uint64_t>(count, available));
}

// Reads the `readable` records of `record_size` bytes (at most a key's) the
// file holds from its position on, in batches, handing each to `take` in
// order; when that is fewer than `count`, the read then fails with `label`,
// after the records before (so that an error they raise comes first), as a
// record-by-record read would.
template <typename Take>
void ReadRecords(MappedFile& file, uint32_t count, uint32_t readable, uint32_t record_size, const char* label,
                 Take take) {
  constexpr uint32_t kBatchRecords = 1024;
  // Sized for the larger of the two record kinds, 1024 * 40 = 40960 bytes on the stack; a record
  // type bigger than a key would overrun it. 2500 records are read as 1024, 1024 and 452.
  uint8_t batch[kBatchRecords * ErfReader::kKeySize];
  for (uint32_t done = 0; done < readable;) {
    uint32_t records = std::min(readable - done, kBatchRecords);
    file.Read(batch, records * record_size, label);
    // `done + i` is the record's position in the whole list, not in the batch; the key check
    // depends on that.
    for (uint32_t i = 0; i < records; ++i) take(done + i, batch + static_cast<size_t>(i) * record_size);
    done += records;
  }
  if (readable < count) throw ReadFailed(label);
}

}  // namespace

ErfReader::ErfReader(const std::string& path) {
  file_ = platform::File::OpenRead(path, platform::AccessHint::kSequential);
  if (!file_) {
    throw std::runtime_error(platform::LastOpenLackedDescriptors() ? "Failed to open ERF file (too many open files)."
                                                                    : "Failed to open ERF file.");
  }
  mapped_.Attach(file_, false);
  try {
    file_size_ = static_cast<uint32_t>(mapped_.GetSize());
  } catch (const std::runtime_error&) {
    throw std::runtime_error("Failed to read file size.");
  }
  LoadLists();  // on failure file_ closes as the half-built reader unwinds
}

ErfReader::~ErfReader() = default;

void ErfReader::LoadLists() {
  uint8_t header[kHeaderSize];
  mapped_.Read(header, sizeof(header), "Header");
  uint32_t entry_count = U32At(header + 16);
  uint32_t key_list = U32At(header + 24);
  uint32_t resource_list = U32At(header + 28);

  mapped_.Seek(key_list, "OffsetToKeyList");
  // Names are mostly far shorter than 32 bytes: reserved memory that is
  // never written costs nothing.
  const uint32_t keys = Readable(mapped_, entry_count, kKeySize);
  keys_.Reserve(keys, size_t{keys} * RESREF_LENGTH);
  ReadRecords(mapped_, entry_count, keys, kKeySize, "Key", [this](uint32_t i, const uint8_t* record) {
    // This equality is what lets key i and entry i be paired by position alone, with no mapping
    // kept.
    if (U32At(record + 32) != i) throw std::runtime_error("Key.ResourceID mismatch");
    keys_.Add(reinterpret_cast<const char*>(record), RESREF_LENGTH, ResType{U16At(record + 36)});
  });

  mapped_.Seek(resource_list, "OffsetToResourceList");
  const uint32_t entries = Readable(mapped_, entry_count, kEntrySize);
  entries_.reserve(entries);
  ReadRecords(mapped_, entry_count, entries, kEntrySize, "Entry", [this](uint32_t, const uint8_t* record) {
    Entry entry{U32At(record), U32At(record + 4)};
    // Summed in 64 bits so that a wrap shows: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010
    // and is refused, where a 32-bit sum would give 0x10 and pass.
    uint64_t end = static_cast<uint64_t>(entry.offset_to_resource) + entry.resource_size;
    if (end > UINT32_MAX) throw std::runtime_error("Entry.OffsetToResource overflow");
    if (end > file_size_) throw std::runtime_error("ERF entry exceeds file size");
    entries_.push_back(entry);
  });
}

const ErfReader::Entry* ErfReader::EntryOf(FileHandle handle) const {
  // Position plus 1 keeps 0 free to mean no entry: with 3 entries the accepted low halves are 1, 2
  // and 3.
  uint32_t low = static_cast<uint32_t>(handle.value);
  if (low == 0 || low > entries_.size()) return nullptr;
  return &entries_[low - 1];
}

FileHandle ErfReader::OpenFile(const ResRef& name, ResType type) {
  // When keys repeat, the lowest index wins.
  for (size_t i = 0; i < keys_.Size() && i < entries_.size(); ++i) {
    if (keys_.Type(i) == type && keys_.Name(i) == name) return FileHandle(i + 1);
  }
  return INVALID_FILE_HANDLE;
}

FileHandle ErfReader::OpenFileByIndex(FileIndex index) {
  if (index.value >= entries_.size()) return INVALID_FILE_HANDLE;
  return FileHandle(index.value + 1);
}

// Opening allocates nothing, so there is nothing to release, and the handle's entry is not looked
// up.
bool ErfReader::CloseFile(FileHandle handle) { return handle.IsValid(); }

bool ErfReader::ReadEncapsulatedFile(FileHandle handle, uint32_t offset, uint32_t length, uint32_t& bytes_read,
                                     void* buffer) {
  bytes_read = 0;
  const Entry* entry = EntryOf(handle);
  // An offset equal to the size also fails, so a caller reading in pieces sees false at the end,
  // and an empty resource never reads successfully.
  if (entry == nullptr || offset >= entry->resource_size) return false;
  // Cannot underflow after the check above. Size 100, offset 90 and length 50 give 10 bytes.
  length = std::min(length, entry->resource_size - offset);
  uint64_t position = static_cast<uint64_t>(entry->offset_to_resource) + offset;
  try {
    // The seek is skipped when this read starts where the last one ended; the first read finds no
    // remembered position and seeks.
    if (!read_position_ || *read_position_ != position) {
      ++content_seeks_;
      mapped_.Seek(position, "OffsetToResource + Offset");
    }
    mapped_.Read(buffer, length, "File Contents");
  } catch (const std::exception&) {
    // After a failure the file's position is unknown, so forgetting it makes the next read seek
    // again.
    read_position_.reset();
    return false;
  }
  read_position_ = position + length;
  bytes_read = length;
  return true;
}

uint32_t ErfReader::GetEncapsulatedFileSize(FileHandle handle) {
  const Entry* entry = EntryOf(handle);
  return entry == nullptr ? 0 : entry->resource_size;
}

ResType ErfReader::GetEncapsulatedFileType(FileHandle handle) {
  return EntryOf(handle) == nullptr ? INVALID_RESTYPE : keys_.Type(static_cast<uint32_t>(handle.value) - 1);
}

// The entry count bounds both lists here, since construction succeeds only when each holds
// EntryCount records.
bool ErfReader::GetEncapsulatedFileEntry(FileIndex index, ResRef& name, ResType& type) {
  if (index.value >= entries_.size()) return false;
  name = keys_.Name(static_cast<size_t>(index.value));
  type = keys_.Type(static_cast<size_t>(index.value));
  return true;
}

uint64_t ErfReader::GetEncapsulatedFileCount() { return keys_.Size(); }
