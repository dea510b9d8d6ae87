// formats/tlk_reader.h: a talk table (TLK file): the game's localized
// strings, addressed by index.
//
// Layout (integers little-endian, unsigned 32-bit):
//   0   header, 20 bytes: file type tag, version tag, language (none of them
//       checked), StringCount at 12, StringEntriesOffset at 16 (absolute
//       offset of the block holding the texts)
//   20  StringCount entries of 40 bytes: StringFlags at 0 (bit value 1: the
//       entry has text), OffsetToString at 28 (relative to
//       StringEntriesOffset), StringSize at 32; the rest is not used
// A text is StringSize bytes with no terminator, returned as stored.
//
// The entry table is checked at construction and stays in a mapping of the
// file: an entry is read from it when its string is looked up (nothing is
// copied at open). Only the entries lying wholly inside the file count.
// Texts are read on demand from the mapped file.
//
// Construction raises std::runtime_error ("Failed to open TLK file.",
// "Failed to read file size.", or the MappedFile message for a header that
// cannot be read). A StringCount too large for 32-bit arithmetic, or a file
// that cannot be mapped a second time, gives an empty table. GetString
// raises the MappedFile messages ("SeekOffset( Seek to String ) failed.",
// "ReadFile( Read String ) failed.") for a text lying outside the file, and
// "In-page I/O error accessing file" when the file was cut short (or its
// storage went away) after it was opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "formats/mapped_file.h"
#include "platform/mapping.h"
#include "platform/file.h"

struct TlkHeader {
  char file_type[4];
  char version[4];
  uint32_t language_id;
  uint32_t string_count;
  uint32_t string_entries_offset;
};
static_assert(sizeof(TlkHeader) == 20, "the TLK header is 20 bytes on disk");

struct TlkEntry {
  uint32_t string_flags;
  uint8_t unused1[24];
  uint32_t offset_to_string;
  uint32_t string_size;
  uint32_t unused2;
};
static_assert(sizeof(TlkEntry) == 40, "a TLK entry is 40 bytes on disk");

class TlkReader {
 public:
  static constexpr uint32_t kTextPresent = 1;

  explicit TlkReader(const std::string& path);
  TlkReader(const TlkReader&) = delete;
  TlkReader& operator=(const TlkReader&) = delete;

  // Empties `text`; false when `index` is not below EntryCount(). True with
  // an empty text when the entry has no text flag or a size of 0; otherwise
  // reads the text's bytes into `text`.
  bool GetString(uint32_t index, std::string& text);

  size_t EntryCount() const { return entry_count_; }

 private:
  platform::File file_;
  uint32_t file_size_ = 0;
  MappedFile mapped_;
  uint64_t string_entries_offset_ = 0;
  // The entry table's mapping (the whole file); entries are read from it.
  platform::Mapping table_;
  size_t entry_count_ = 0;
};
